#include "ClapPlugin.h"

#include "ParameterIds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// The framework's own Linux message dispatch (juce_events), which its plug-in
// clients call when the host drives the event loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace velmora::sorbane::clap
{

namespace
{
#if JUCE_WINDOWS
    constexpr const char* windowApi = CLAP_WINDOW_API_WIN32;
#elif JUCE_MAC
    constexpr const char* windowApi = CLAP_WINDOW_API_COCOA;
#else
    constexpr const char* windowApi = CLAP_WINDOW_API_X11;
#endif

    // Set while the wrapper itself changes parameters (host values, state
    // loads), so that those changes are not reported back to the host.
    thread_local bool applyingHostChange = false;

    struct ScopedHostChange
    {
        ScopedHostChange() noexcept
            : previous (applyingHostChange)
        {
            applyingHostChange = true;
        }
        ~ScopedHostChange() { applyingHostChange = previous; }
        bool previous;
    };

    struct PortsConfig
    {
        clap_id id;
        const char* name;
        int sidechainChannels;
    };

    constexpr PortsConfig portsConfigs[]{
        {0, "Stereo sidechain", 2},
        {1, "Mono sidechain", 1},
        {2, "No sidechain", 0},
    };

    constexpr uint32_t messageTimerPeriodMs = 16;
    constexpr int maxMessagesPerTick = 256;
    constexpr clap_id mainPortId = 0;
    constexpr clap_id sidechainPortId = 1;

    void copyString (const juce::String& text, char* destination, size_t size)
    {
        if (size == 0)
            return;

        // Cut on a character boundary so the host never sees half a UTF-8 sequence.
        auto shortened = text;
        while (std::strlen (shortened.toRawUTF8()) >= size)
            shortened = shortened.dropLastCharacters (1);

        std::strncpy (destination, shortened.toRawUTF8(), size - 1);
        destination[size - 1] = '\0';
    }

    void dispatchPendingMessages()
    {
#if JUCE_LINUX || JUCE_BSD
        for (int i = 0; i < maxMessagesPerTick; ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                break;
#endif
    }
} // namespace

//==============================================================================
// Holds the editor on the host's window: its own size is the editor's size
// after the host's scale, and the editor follows size changes from either side.
class EditorHost : public juce::Component
{
public:
    EditorHost (ClapPlugin& ownerIn, juce::AudioProcessorEditor* editorIn)
        : owner (ownerIn)
        , editor (editorIn)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        fitToEditor();
    }

    ~EditorHost() override { editor.reset(); }

    juce::AudioProcessorEditor& getEditor() const noexcept { return *editor; }

    void setScale (double scale)
    {
        editor->setScaleFactor (static_cast<float> (scale));
        fitToEditor();
    }

    /** Size in the host's pixels for an editor of the given logical size. */
    juce::Point<int> hostSizeFor (juce::Rectangle<int> logical) const
    {
        const auto scaled = logical.toDouble() * owner.guiScale;
        return {juce::roundToInt (scaled.getWidth()), juce::roundToInt (scaled.getHeight())};
    }

    juce::Rectangle<int> logicalBoundsFor (uint32_t width, uint32_t height) const
    {
        return {juce::roundToInt (width / owner.guiScale), juce::roundToInt (height / owner.guiScale)};
    }

    void setSizeFromHost (uint32_t width, uint32_t height)
    {
        const juce::ScopedValueSetter<bool> fromHost (resizingFromHost, true);
        const auto logical = logicalBoundsFor (width, height);
        editor->setSize (logical.getWidth(), logical.getHeight());
        fitToEditor();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child != editor.get())
            return;

        fitToEditor();

        // The editor resized itself (its corner, or its own layout): ask the host to follow.
        if (! resizingFromHost && owner.hostGui != nullptr && owner.hostGui->request_resize != nullptr)
            owner.hostGui->request_resize (
                owner.host, static_cast<uint32_t> (getWidth()), static_cast<uint32_t> (getHeight()));
    }

private:
    void fitToEditor()
    {
        editor->setTopLeftPosition (0, 0);
        const auto bounds = editor->getBoundsInParent();
        setSize (bounds.getWidth(), bounds.getHeight());
    }

    ClapPlugin& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool resizingFromHost = false;
};

//==============================================================================
ClapPlugin::ClapPlugin (const clap_host_t* hostIn)
    : host (hostIn)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { return from (p).init(); };
    plugin.destroy = [] (const clap_plugin_t* p) { delete &from (p); };
    plugin.activate = [] (const clap_plugin_t* p, double sampleRate, uint32_t, uint32_t maxFrames)
    { return from (p).activate (sampleRate, maxFrames); };
    plugin.deactivate = [] (const clap_plugin_t* p) { from (p).deactivate(); };
    plugin.start_processing = [] (const clap_plugin_t* p)
    {
        from (p).processing.store (true);
        return true;
    };
    plugin.stop_processing = [] (const clap_plugin_t* p) { from (p).processing.store (false); };
    plugin.reset = [] (const clap_plugin_t* p) { from (p).reset(); };
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
    { return process != nullptr ? from (p).process (*process) : CLAP_PROCESS_ERROR; };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return from (p).getExtension (id); };
    plugin.on_main_thread = [] (const clap_plugin_t* p) { from (p).onMainThread(); };
}

ClapPlugin::~ClapPlugin()
{
    editorHost.reset();

    if (messageTimer != CLAP_INVALID_ID && hostTimers != nullptr)
        hostTimers->unregister_timer (host, messageTimer);

    if (processor != nullptr)
    {
        if (active)
            processor->releaseResources();

        processor->removeListener (this);
        processor->setPlayHead (nullptr);
    }

    processor.reset();
    juceInitialiser.reset();
}

template <typename Extension> const Extension* ClapPlugin::hostExtension (const char* id) const
{
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;

    return static_cast<const Extension*> (host->get_extension (host, id));
}

bool ClapPlugin::init()
{
    // JUCE starts with the first instance and stops with the last, on the
    // host's main thread, which thereby becomes JUCE's message thread.
    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    processor.reset (createPluginFilter());
    if (processor == nullptr)
        return false;

    hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
    hostLatency = hostExtension<clap_host_latency_t> (CLAP_EXT_LATENCY);
    hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);
    hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);

    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            return false;

        parameters.push_back (ranged);
        parameterIds.push_back (parameterIdFor (ranged->getParameterID().toStdString()));
    }

    for (size_t i = 0; i < parameterIds.size(); ++i)
        parameterIndexById.emplace_back (parameterIds[i], static_cast<int> (i));

    std::sort (parameterIndexById.begin(), parameterIndexById.end());

    const auto collision = std::adjacent_find (parameterIndexById.begin(), parameterIndexById.end(),
        [] (const auto& a, const auto& b) { return a.first == b.first; });
    jassert (collision == parameterIndexById.end());
    if (collision != parameterIndexById.end())
        return false;

    hostGestureOpen.assign (parameters.size(), 0);

    sidechainChannels = processor->getChannelCountOfBus (true, 1);

    processor->setPlayHead (&playHead);
    processor->addListener (this);

#if JUCE_LINUX || JUCE_BSD
    if (hostTimers != nullptr && hostTimers->register_timer != nullptr)
        if (! hostTimers->register_timer (host, messageTimerPeriodMs, &messageTimer))
            messageTimer = CLAP_INVALID_ID;
#endif

    return true;
}

//==============================================================================
bool ClapPlugin::activate (double sampleRate, uint32_t maxFrames)
{
    if (active || maxFrames == 0 || sampleRate <= 0.0)
        return false;

    const auto maxBlock = static_cast<int> (maxFrames);
    sidechainChannels = processor->getChannelCountOfBus (true, 1);

    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor->prepareToPlay (sampleRate, maxBlock);

    // Everything process() touches is sized here.
    sidechainScratch.setSize (2, maxBlock);
    discardScratch.setSize (2, maxBlock);
    sidechainScratch.clear();
    discardScratch.clear();
    midi.ensureSize (256);
    preparedMaxFrames = maxFrames;

    // The host asks for the latency after activation; only later changes need a restart.
    latencyAtActivation = processor->getLatencySamples();
    latencyChanged.store (false);
    active.store (true);
    return true;
}

void ClapPlugin::deactivate()
{
    if (! active)
        return;

    active.store (false);
    processor->releaseResources();
}

void ClapPlugin::reset()
{
    processor->reset();
}

clap_process_status ClapPlugin::process (const clap_process_t& block)
{
    if (! active)
        return CLAP_PROCESS_ERROR;

    playHead.setTransport (block.transport);
    applyInputEvents (block.in_events);
    emitOutputEvents (block.out_events);

    const auto* mainIn = block.audio_inputs_count > 0 ? &block.audio_inputs[0] : nullptr;
    const auto* mainOut = block.audio_outputs_count > 0 ? &block.audio_outputs[0] : nullptr;
    const auto* sidechain = block.audio_inputs_count > 1 ? &block.audio_inputs[1] : nullptr;

    auto channelOf = [] (const clap_audio_buffer_t* buffer, int channel) -> float*
    {
        if (buffer == nullptr || buffer->data32 == nullptr || static_cast<uint32_t> (channel) >= buffer->channel_count)
            return nullptr;
        return buffer->data32[channel];
    };

    const auto numChannels = std::max (2 + sidechainChannels, 2);
    float* channels[4]{};

    // Hosts should never pass more than the activation's maximum; if one does, run it in pieces.
    for (uint32_t offset = 0; offset < block.frames_count; offset += preparedMaxFrames)
    {
        const auto frames = static_cast<int> (std::min (preparedMaxFrames, block.frames_count - offset));

        // Main bus in place on channels 0 and 1, in the host's output buffers.
        for (int c = 0; c < 2; ++c)
        {
            auto* out = channelOf (mainOut, c);
            out = out != nullptr ? out + offset : discardScratch.getWritePointer (c);
            auto* in = channelOf (mainIn, c);

            if (in == nullptr)
                juce::FloatVectorOperations::clear (out, frames);
            else if (in + offset != out)
                juce::FloatVectorOperations::copy (out, in + offset, frames);

            channels[c] = out;
        }

        // The key is copied, so the processor never writes into the host's input.
        for (int c = 0; c < sidechainChannels; ++c)
        {
            auto* scratch = sidechainScratch.getWritePointer (c);

            if (const auto* in = channelOf (sidechain, c))
                juce::FloatVectorOperations::copy (scratch, in + offset, frames);
            else
                juce::FloatVectorOperations::clear (scratch, frames);

            channels[2 + c] = scratch;
        }

        processBuffer.setDataToReferTo (channels, numChannels, frames);
        midi.clear();

        if (processor->isSuspended())
            processBuffer.clear();
        else
            processor->processBlock (processBuffer, midi);
    }

    playHead.setTransport (nullptr);
    return CLAP_PROCESS_CONTINUE;
}

const void* ClapPlugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_PARAMS))
        return &paramsExtension;
    if (is (CLAP_EXT_AUDIO_PORTS))
        return &audioPortsExtension;
    if (is (CLAP_EXT_AUDIO_PORTS_CONFIG))
        return &audioPortsConfigExtension;
    if (is (CLAP_EXT_STATE))
        return &stateExtension;
    if (is (CLAP_EXT_LATENCY))
        return &latencyExtension;
    if (is (CLAP_EXT_TIMER_SUPPORT))
        return &timerExtension;
    if (is (CLAP_EXT_GUI) && processor != nullptr && processor->hasEditor())
        return &guiExtension;

    return nullptr;
}

void ClapPlugin::onMainThread()
{
    if (! latencyChanged.exchange (false))
        return;

    if (hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (host);

    // The host may only take a new latency while inactive; a restart gets it there.
    if (active)
        host->request_restart (host);
}

//==============================================================================
int ClapPlugin::indexForId (clap_id id) const noexcept
{
    const auto found = std::lower_bound (parameterIndexById.begin(), parameterIndexById.end(), id,
        [] (const auto& entry, clap_id key) { return entry.first < key; });

    return found != parameterIndexById.end() && found->first == id ? found->second : -1;
}

bool ClapPlugin::getParameterInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= parameters.size())
        return false;

    const auto& parameter = *parameters[index];
    const auto& range = parameter.getNormalisableRange();

    info = {};
    info.id = parameterIds[index];
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (parameter.isDiscrete() || parameter.isBoolean())
        info.flags |= CLAP_PARAM_IS_STEPPED;

    info.cookie = nullptr;
    copyString (parameter.getName (CLAP_NAME_SIZE), info.name, sizeof (info.name));
    info.module[0] = '\0';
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

bool ClapPlugin::valueToText (clap_id id, double value, char* display, uint32_t size) const
{
    const auto index = indexForId (id);
    if (index < 0 || display == nullptr || size == 0)
        return false;

    const auto& parameter = *parameters[static_cast<size_t> (index)];
    const auto normalised = parameter.convertTo0to1 (static_cast<float> (value));
    copyString (parameter.getText (normalised, static_cast<int> (size) - 1), display, size);
    return true;
}

bool ClapPlugin::textToValue (clap_id id, const char* display, double& value) const
{
    const auto index = indexForId (id);
    if (index < 0 || display == nullptr)
        return false;

    const auto text = juce::String::fromUTF8 (display).trim();
    if (text.isEmpty())
        return false;

    const auto& parameter = *parameters[static_cast<size_t> (index)];
    value = parameter.convertFrom0to1 (parameter.getValueForText (text));
    return true;
}

void ClapPlugin::applyHostValue (clap_id id, double plainValue)
{
    const auto index = indexForId (id);
    if (index < 0 || ! std::isfinite (plainValue))
        return;

    auto& parameter = *parameters[static_cast<size_t> (index)];
    const auto normalised = parameter.convertTo0to1 (static_cast<float> (plainValue));

    // The framework's listeners (parameter state, editor, processor) hear of it as
    // from any host; our own listener ignores it, so the host gets no echo.
    const ScopedHostChange fromHost;
    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
}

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

        if (header->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* event = reinterpret_cast<const clap_event_param_value_t*> (header);
            applyHostValue (event->param_id, event->value);
        }
        else if (header->type == CLAP_EVENT_TRANSPORT)
        {
            playHead.setTransport (reinterpret_cast<const clap_event_transport_t*> (header));
        }
    }
}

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
        const auto index = static_cast<size_t> (event.parameterIndex);
        const auto id = parameterIds[index];

        switch (event.kind)
        {
            case ParameterEvent::Kind::gestureBegin:
                if (! hostGestureOpen[index])
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_BEGIN, id);
                hostGestureOpen[index] = 1;
                break;

            case ParameterEvent::Kind::gestureEnd:
                if (hostGestureOpen[index])
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_END, id);
                hostGestureOpen[index] = 0;
                break;

            case ParameterEvent::Kind::value:
            {
                // A change outside a gesture still reaches the host as one complete edit.
                const auto inGesture = hostGestureOpen[index] != 0;
                if (! inGesture)
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_BEGIN, id);

                clap_event_param_value_t value{};
                value.header = {sizeof (value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
                value.param_id = id;
                value.cookie = nullptr;
                value.note_id = -1;
                value.port_index = -1;
                value.channel = -1;
                value.key = -1;
                value.value = parameters[index]->convertFrom0to1 (event.normalisedValue);
                events->try_push (events, &value.header);

                if (! inGesture)
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_END, id);
                break;
            }
        }
    }
}

void ClapPlugin::queueOutgoing (const ParameterEvent& event)
{
    if (applyingHostChange || event.parameterIndex < 0
        || static_cast<size_t> (event.parameterIndex) >= parameters.size())
        return;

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
    queueOutgoing ({ParameterEvent::Kind::gestureBegin, parameterIndex, 0.0f});
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    queueOutgoing ({ParameterEvent::Kind::gestureEnd, parameterIndex, 0.0f});
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // May come from the audio thread: only flag it and let the main thread tell the host.
    if (! details.latencyChanged || ! active.load())
        return;

    if (processor->getLatencySamples() == latencyAtActivation)
        return;

    latencyChanged.store (true);
    host->request_callback (host);
}

//==============================================================================
uint32_t ClapPlugin::portCount (bool isInput) const
{
    if (isInput)
        return sidechainChannels > 0 ? 2u : 1u;

    return 1u;
}

bool ClapPlugin::getPort (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    if (index >= portCount (isInput))
        return false;

    const auto busIndex = static_cast<int> (index);
    const auto* bus = processor->getBus (isInput, busIndex);
    if (bus == nullptr)
        return false;

    const auto isMain = index == 0;
    const auto channels = isMain ? 2 : sidechainChannels;

    info = {};
    info.id = isMain ? mainPortId : sidechainPortId;
    copyString (bus->getName(), info.name, sizeof (info.name));
    info.flags = isMain ? static_cast<uint32_t> (CLAP_AUDIO_PORT_IS_MAIN) : 0u;
    info.channel_count = static_cast<uint32_t> (channels);
    info.port_type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info.in_place_pair = isMain ? mainPortId : CLAP_INVALID_ID;
    return true;
}

bool ClapPlugin::selectPortsConfig (clap_id configId)
{
    if (active)
        return false;

    const auto* config = std::find_if (std::begin (portsConfigs), std::end (portsConfigs),
        [configId] (const PortsConfig& c) { return c.id == configId; });
    if (config == std::end (portsConfigs))
        return false;

    auto layout = processor->getBusesLayout();
    if (layout.inputBuses.size() < 2)
        return false;

    layout.inputBuses.getReference (1) = config->sidechainChannels == 2   ? juce::AudioChannelSet::stereo()
                                         : config->sidechainChannels == 1 ? juce::AudioChannelSet::mono()
                                                                          : juce::AudioChannelSet::disabled();

    if (! processor->setBusesLayout (layout))
        return false;

    sidechainChannels = processor->getChannelCountOfBus (true, 1);
    return true;
}

//==============================================================================
bool ClapPlugin::saveState (const clap_ostream_t& stream)
{
    juce::MemoryBlock data;
    processor->getStateInformation (data);

    const auto* bytes = static_cast<const char*> (data.getData());
    const auto size = static_cast<uint64_t> (data.getSize());

    for (uint64_t written = 0; written < size;)
    {
        const auto result = stream.write (&stream, bytes + written, size - written);
        if (result <= 0)
            return false;

        written += static_cast<uint64_t> (result);
    }

    return true;
}

bool ClapPlugin::loadState (const clap_istream_t& stream)
{
    juce::MemoryOutputStream data;
    char chunk[4096];

    for (;;)
    {
        const auto result = stream.read (&stream, chunk, sizeof (chunk));
        if (result < 0)
            return false;
        if (result == 0)
            break;

        data.write (chunk, static_cast<size_t> (result));
    }

    {
        // The host rescans the values below, so the changes are not also sent as events.
        const ScopedHostChange fromHost;
        processor->setStateInformation (data.getData(), static_cast<int> (data.getDataSize()));
    }

    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);

    return true;
}

//==============================================================================
bool ClapPlugin::createEditor()
{
    if (editorHost != nullptr)
        return true;

    auto* editor = processor->createEditorIfNeeded();
    if (editor == nullptr)
        return false;

    editorHost = std::make_unique<EditorHost> (*this, editor);
    if (! juce::approximatelyEqual (guiScale, 1.0))
        editorHost->setScale (guiScale);

    return true;
}

void ClapPlugin::destroyEditor()
{
    editorHost.reset();
}

bool ClapPlugin::setEditorParent (const clap_window_t& window)
{
    if (editorHost == nullptr || window.api == nullptr || std::strcmp (window.api, windowApi) != 0)
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* native = reinterpret_cast<void*> (static_cast<uintptr_t> (window.x11));
#else
    auto* native = window.ptr;
#endif

    editorHost->addToDesktop (0, native);
    return true;
}

bool ClapPlugin::getEditorSize (uint32_t& width, uint32_t& height) const
{
    if (editorHost == nullptr)
        return false;

    width = static_cast<uint32_t> (editorHost->getWidth());
    height = static_cast<uint32_t> (editorHost->getHeight());
    return true;
}

bool ClapPlugin::canResizeEditor() const
{
    return editorHost != nullptr && editorHost->getEditor().isResizable();
}

bool ClapPlugin::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    if (editorHost == nullptr)
        return false;

    const auto resizable = canResizeEditor();
    const auto* constrainer = editorHost->getEditor().getConstrainer();
    const auto aspect = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;

    hints.can_resize_horizontally = resizable;
    hints.can_resize_vertically = resizable;
    hints.preserve_aspect_ratio = resizable && aspect > 0.0;
    hints.aspect_ratio_width =
        hints.preserve_aspect_ratio ? static_cast<uint32_t> (std::lround (aspect * 10000.0)) : 0u;
    hints.aspect_ratio_height = hints.preserve_aspect_ratio ? 10000u : 0u;
    return true;
}

bool ClapPlugin::adjustEditorSize (uint32_t& width, uint32_t& height) const
{
    if (editorHost == nullptr)
        return false;

    auto& editor = editorHost->getEditor();

    if (! editor.isResizable())
        return getEditorSize (width, height);

    auto bounds = editorHost->logicalBoundsFor (width, height);

    if (auto* constrainer = editor.getConstrainer())
    {
        const juce::Rectangle<int> limits{0, 0, 1 << 15, 1 << 15};
        constrainer->checkBounds (bounds, editor.getLocalBounds(), limits, false, false, true, true);
    }

    const auto size = editorHost->hostSizeFor (bounds.withZeroOrigin());
    width = static_cast<uint32_t> (std::max (1, size.x));
    height = static_cast<uint32_t> (std::max (1, size.y));
    return true;
}

bool ClapPlugin::setEditorSize (uint32_t width, uint32_t height)
{
    if (editorHost == nullptr || ! canResizeEditor())
        return false;

    auto adjustedWidth = width, adjustedHeight = height;
    adjustEditorSize (adjustedWidth, adjustedHeight);
    editorHost->setSizeFromHost (adjustedWidth, adjustedHeight);
    return true;
}

bool ClapPlugin::setEditorScale (double scale)
{
    if (! (scale > 0.0) || ! std::isfinite (scale))
        return false;

    guiScale = scale;
    if (editorHost != nullptr)
        editorHost->setScale (scale);

    return true;
}

//==============================================================================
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
        self.applyInputEvents (in);
        self.emitOutputEvents (out);
    },
};

const clap_plugin_audio_ports_t ClapPlugin::audioPortsExtension{
    [] (const clap_plugin_t* p, bool isInput) { return from (p).portCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    { return info != nullptr && from (p).getPort (index, isInput, *info); },
};

const clap_plugin_audio_ports_config_t ClapPlugin::audioPortsConfigExtension{
    [] (const clap_plugin_t*) { return static_cast<uint32_t> (std::size (portsConfigs)); },
    [] (const clap_plugin_t*, uint32_t index, clap_audio_ports_config_t* config)
    {
        if (config == nullptr || index >= std::size (portsConfigs))
            return false;

        const auto& entry = portsConfigs[index];
        *config = {};
        config->id = entry.id;
        copyString (entry.name, config->name, sizeof (config->name));
        config->input_port_count = entry.sidechainChannels > 0 ? 2u : 1u;
        config->output_port_count = 1;
        config->has_main_input = true;
        config->main_input_channel_count = 2;
        config->main_input_port_type = CLAP_PORT_STEREO;
        config->has_main_output = true;
        config->main_output_channel_count = 2;
        config->main_output_port_type = CLAP_PORT_STEREO;
        return true;
    },
    [] (const clap_plugin_t* p, clap_id configId) { return from (p).selectPortsConfig (configId); },
};

const clap_plugin_state_t ClapPlugin::stateExtension{
    [] (const clap_plugin_t* p, const clap_ostream_t* stream)
    { return stream != nullptr && from (p).saveState (*stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream)
    { return stream != nullptr && from (p).loadState (*stream); },
};

const clap_plugin_latency_t ClapPlugin::latencyExtension{
    [] (const clap_plugin_t* p)
    { return static_cast<uint32_t> (std::max (0, from (p).processor->getLatencySamples())); },
};

const clap_plugin_timer_support_t ClapPlugin::timerExtension{
    [] (const clap_plugin_t* p, clap_id timerId)
    {
        if (timerId == from (p).messageTimer)
            dispatchPendingMessages();
    },
};

const clap_plugin_gui_t ClapPlugin::guiExtension{
    // is_api_supported: embedded windows only
    [] (const clap_plugin_t*, const char* api, bool isFloating)
    { return ! isFloating && api != nullptr && std::strcmp (api, windowApi) == 0; },
    [] (const clap_plugin_t*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = windowApi;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        if (isFloating || api == nullptr || std::strcmp (api, windowApi) != 0)
            return false;
        return from (p).createEditor();
    },
    [] (const clap_plugin_t* p) { from (p).destroyEditor(); },
    [] (const clap_plugin_t* p, double scale) { return from (p).setEditorScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return width != nullptr && height != nullptr && from (p).getEditorSize (*width, *height); },
    [] (const clap_plugin_t* p) { return from (p).canResizeEditor(); },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    { return hints != nullptr && from (p).getResizeHints (*hints); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return width != nullptr && height != nullptr && from (p).adjustEditorSize (*width, *height); },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height) { return from (p).setEditorSize (width, height); },
    [] (const clap_plugin_t* p, const clap_window_t* window)
    { return window != nullptr && from (p).setEditorParent (*window); },
    // set_transient and suggest_title only concern floating windows.
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p)
    {
        if (from (p).editorHost == nullptr)
            return false;
        from (p).editorHost->setVisible (true);
        return true;
    },
    [] (const clap_plugin_t* p)
    {
        if (from (p).editorHost == nullptr)
            return false;
        from (p).editorHost->setVisible (false);
        return true;
    },
};

} // namespace velmora::sorbane::clap
