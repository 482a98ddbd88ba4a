// Parameters. The host reads infos, values and texts on the main thread;
// input events arrive in process() on the audio thread, or in flush() on
// either thread but never at the same time as process(). The plug-in's own
// changes (editor, state) reach the host as output events through a lock-free
// queue, drained by the next process() or flush().

#include "ClapPlugin.h"
#include "ClapSupport.h"

#include "ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace velmora::sorbane::clap
{

namespace
{
    // Must come from the same function that init() uses to fill parameterIds, or the comparison in
    // getParameterInfo never matches and the host sees no bypass parameter.
    constexpr clap_id bypassParameterId = parameterIdFor ("bypass");
} // namespace

// Maps a host id to the position shared by parameters, parameterIds and hostGestureOpen. It relies
// on init() having sorted parameterIndexById; an unknown id gives -1, which callers must check
// before indexing.
int ClapPlugin::indexForId (clap_id id) const noexcept
{
    const auto found = std::lower_bound (parameterIndexById.begin(), parameterIndexById.end(), id,
        [] (const auto& entry, clap_id key) { return entry.first < key; });

    // lower_bound stops at the first id that is not smaller, which may be a different one. With
    // ids 5 and 9, a search for 7 lands on 9, so only the equality test turns it into -1.
    return found != parameterIndexById.end() && found->first == id ? found->second : -1;
}

bool ClapPlugin::getParameterInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= parameters.size())
        return false;

    const auto& parameter = *parameters[index];
    const auto& range = parameter.getNormalisableRange();

    // Clears every field first, so the flags and text not set below reach the host as zero rather
    // than leftover memory.
    info = {};
    info.id = parameterIds[index];
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (parameter.isDiscrete() || parameter.isBoolean())
        info.flags |= CLAP_PARAM_IS_STEPPED;

    // The host's bypass button then uses the plug-in's own, latency-aligned bypass.
    if (info.id == bypassParameterId)
        info.flags |= CLAP_PARAM_IS_BYPASS;

    info.cookie = nullptr;
    copyString (parameter.getName (CLAP_NAME_SIZE), info.name, sizeof (info.name));
    info.module[0] = '\0';
    // The host works in plain units taken from the range, while the framework stores 0 to 1. Each
    // crossing in this class therefore converts, including the default value below.
    info.min_value = range.start;
    info.max_value = range.end;
    info.default_value = parameter.convertFrom0to1 (parameter.getDefaultValue());
    return true;
}

bool ClapPlugin::getParameterValue (clap_id id, double& value) const
{
    const auto index = indexForId (id);
    if (index < 0)
        return false;

    const auto& parameter = *parameters[static_cast<size_t> (index)];
    value = parameter.convertFrom0to1 (parameter.getValue());
    return true;
}

// Goes from plain to normalised to text, because getText expects the 0 to 1 form. A size of zero
// is refused up front, since size - 1 is used as a length below.
bool ClapPlugin::valueToText (clap_id id, double value, char* display, uint32_t size) const
{
    const auto index = indexForId (id);
    if (index < 0 || display == nullptr || size == 0)
        return false;

    const auto& parameter = *parameters[static_cast<size_t> (index)];
    const auto normalised = parameter.convertTo0to1 (static_cast<float> (value));
    // The length passed to getText leaves room for the terminator. It is copyString that enforces
    // the limit in bytes, as one character can take several in UTF-8.
    copyString (parameter.getText (normalised, static_cast<int> (size) - 1), display, size);
    return true;
}

bool ClapPlugin::textToValue (clap_id id, const char* display, double& value) const
{
    const auto index = indexForId (id);
    if (index < 0 || display == nullptr)
        return false;

    const auto text = juce::String::fromUTF8 (display).trim();
    // Text made only of spaces is empty after the trim and is refused, so value keeps what the
    // caller had in it.
    if (text.isEmpty())
        return false;

    const auto& parameter = *parameters[static_cast<size_t> (index)];
    value = parameter.convertFrom0to1 (parameter.getValueForText (text));
    return true;
}

// Sets one parameter from a plain host value. Unknown ids are ignored without an error, since the
// event list has no way to answer.
void ClapPlugin::applyHostValue (clap_id id, double plainValue)
{
    const auto index = indexForId (id);
    // NaN and infinity stop here, before they can reach the range conversion and the processor's
    // parameters.
    if (index < 0 || ! std::isfinite (plainValue))
        return;

    auto& parameter = *parameters[static_cast<size_t> (index)];
    const auto normalised = parameter.convertTo0to1 (static_cast<float> (plainValue));

    // The framework's listeners (parameter state, editor, processor) hear of it as
    // from any host; our own listener ignores it, so the host gets no echo.
    const ScopedHostChange fromHost (hostChanges);
    // Both calls must stay inside the lifetime of fromHost. Listeners run synchronously on this
    // thread, and queueOutgoing recognises the change as the host's by finding this thread in
    // hostChanges.
    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
}

// Called by process() before any audio is rendered, and by flush. Events are applied in list
// order, so the last value for a parameter wins.
void ClapPlugin::applyInputEvents (const clap_input_events_t* events)
{
    if (events == nullptr)
        return;

    const auto count = events->size (events);

    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = events->get (events, i);
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;

        // A header claiming fewer bytes than its event type has is not read past.
        if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof (clap_event_param_value_t))
        {
            // The cast works because the header is the first member of each CLAP event struct; the
            // type and size checks above decide which struct it is.
            const auto* event = reinterpret_cast<const clap_event_param_value_t*> (header);
            applyHostValue (event->param_id, event->value);
        }
        else if (header->type == CLAP_EVENT_TRANSPORT && header->size >= sizeof (clap_event_transport_t))
        {
            // Replaces the transport that process() set just before calling this method.
            playHead.setTransport (reinterpret_cast<const clap_event_transport_t*> (header));
        }
    }
}

// Turns queued ParameterEvents into CLAP events. Without an output list it returns before popping,
// so the changes stay queued for the next call that brings one.
void ClapPlugin::emitOutputEvents (const clap_output_events_t* events)
{
    if (events == nullptr)
        return;

    auto pushGesture = [events] (uint16_t type, clap_id id)
    {
        clap_event_param_gesture_t gesture{};
        gesture.header = {sizeof (gesture), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
        gesture.param_id = id;
        events->try_push (events, &gesture.header);
    };

    ParameterEvent event;

    while (outgoing.pop (event))
    {
        // Needs no range check here, because queueOutgoing drops events whose index is outside
        // parameters before they enter the queue.
        const auto index = static_cast<size_t> (event.parameterIndex);
        const auto id = parameterIds[index];

        switch (event.kind)
        {
            case ParameterEvent::Kind::gestureBegin:
                // hostGestureOpen keeps begin and end paired for the host. Begin, begin, value,
                // end in the queue goes out as begin, value, end.
                if (! hostGestureOpen[index])
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_BEGIN, id);
                hostGestureOpen[index] = 1;
                break;

            case ParameterEvent::Kind::gestureEnd:
                // An end with no open gesture is swallowed, so the host never gets an end without
                // its begin.
                if (hostGestureOpen[index])
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_END, id);
                hostGestureOpen[index] = 0;
                break;

            case ParameterEvent::Kind::value:
            {
                // A change outside a gesture still reaches the host as one complete edit.
                const auto inGesture = hostGestureOpen[index] != 0;
                // A lone value goes out as begin, value, end. The flag stays 0 throughout, so the
                // next lone value is wrapped again.
                if (! inGesture)
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_BEGIN, id);

                clap_event_param_value_t value{};
                value.header = {sizeof (value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
                value.param_id = id;
                value.cookie = nullptr;
                // In CLAP, -1 is the wildcard for note, port, channel and key: the change applies
                // to the parameter as a whole, not to a single voice.
                value.note_id = -1;
                value.port_index = -1;
                value.channel = -1;
                value.key = -1;
                // The queue carries normalised values, the host expects plain ones. On a linear
                // range from -12 to 12, 0.75 is sent as 6.
                value.value = parameters[index]->convertFrom0to1 (event.normalisedValue);
                events->try_push (events, &value.header);

                if (! inGesture)
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_END, id);
                break;
            }
        }
    }
}

// The host check is per thread: while the audio thread applies a host value, an editor change on
// the message thread is still queued.
void ClapPlugin::queueOutgoing (const ParameterEvent& event)
{
    if (hostChanges.containsCurrentThread() || event.parameterIndex < 0
        || static_cast<size_t> (event.parameterIndex) >= parameters.size())
        return;

    // Pushed before the flush request, so a flush that follows at once already finds the event.
    outgoing.push (event);

    // Without running blocks the host has to call flush to collect the change.
    if (! processing.load() && hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
}

void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    queueOutgoing ({ParameterEvent::Kind::value, parameterIndex, newValue});
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    // The 0.0f is a filler; emitOutputEvents reads normalisedValue for value events only.
    queueOutgoing ({ParameterEvent::Kind::gestureBegin, parameterIndex, 0.0f});
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    queueOutgoing ({ParameterEvent::Kind::gestureEnd, parameterIndex, 0.0f});
}

// Lambdas without captures convert to the C function pointers of the table. Null result pointers
// are refused here, because the methods behind them take references.
const clap_plugin_params_t ClapPlugin::paramsExtension{
    [] (const clap_plugin_t* p) { return static_cast<uint32_t> (from (p).parameters.size()); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    { return info != nullptr && from (p).getParameterInfo (index, *info); },
    [] (const clap_plugin_t* p, clap_id id, double* value)
    { return value != nullptr && from (p).getParameterValue (id, *value); },
    [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    { return from (p).valueToText (id, value, display, size); },
    [] (const clap_plugin_t* p, clap_id id, const char* display, double* value)
    { return value != nullptr && from (p).textToValue (id, display, *value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        auto& self = from (p);
        // Same order as in process(): host values are applied first, then the plug-in's own
        // changes are sent.
        self.applyInputEvents (in);
        self.emitOutputEvents (out);
    },
};

} // namespace velmora::sorbane::clap
