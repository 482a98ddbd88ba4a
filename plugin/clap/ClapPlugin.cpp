// Lifecycle and process. init, destroy, activate, deactivate and
// on_main_thread come on the main thread; start_processing, stop_processing,
// reset and process on the audio thread, only while active, and never
// allocate or wait. The extension tables live in the file of their extension.

#include "ClapEditorHost.h"
#include "ClapEventLoop.h"

#include "ParameterIds.h"

#include <algorithm>
#include <cstring>

namespace velmora::sorbane::clap
{

// Only fills the C function table; the processor is created later, in init(). Each entry finds its
// instance through plugin_data.
ClapPlugin::ClapPlugin (const clap_host_t* hostIn)
    : host (hostIn)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { return from (p).init(); };
    // The clap_plugin_t is a member of the object deleted here, so the host's pointer is dead
    // after this call.
    plugin.destroy = [] (const clap_plugin_t* p) { delete &from (p); };
    plugin.activate = [] (const clap_plugin_t* p, double sampleRate, uint32_t, uint32_t maxFrames)
    { return from (p).activate (sampleRate, maxFrames); };
    plugin.deactivate = [] (const clap_plugin_t* p) { from (p).deactivate(); };
    plugin.start_processing = [] (const clap_plugin_t* p)
    {
        auto& self = from (p);
        if (! self.active)
            return false;
        // While this is set, queueOutgoing skips request_flush, as the next process() drains the
        // queue anyway.
        self.processing.store (true);
        return true;
    };
    plugin.stop_processing = [] (const clap_plugin_t* p) { from (p).processing.store (false); };
    plugin.reset = [] (const clap_plugin_t* p) { from (p).reset(); };
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
    { return process != nullptr ? from (p).process (*process) : CLAP_PROCESS_ERROR; };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return from (p).getExtension (id); };
    plugin.on_main_thread = [] (const clap_plugin_t* p) { from (p).onMainThread(); };
}

// Tears down from the outside in: editor and event loop, then the processor's links to this
// object, then the processor, and JUCE last.
ClapPlugin::~ClapPlugin()
{
    editorHost.reset();
    stopEventLoop();

    if (processor != nullptr)
    {
        // deactivate() has already released the resources if it ran, so this covers only an
        // instance destroyed while active.
        if (active)
            processor->releaseResources();

        processor->removeListener (this);
        processor->setPlayHead (nullptr);
    }

    processor.reset();
    juceInitialiser.reset();
}

// Returns nullptr when the host lacks the extension, which is why users of the stored pointers
// test them before calling.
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
    hostState = hostExtension<clap_host_state_t> (CLAP_EXT_STATE);
    hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);
    hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
    hostDescriptors = hostExtension<clap_host_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);

    for (auto* parameter : processor->getParameters())
    {
        // Plain values need the range conversions of RangedAudioParameter, so a single parameter
        // without them makes init() fail.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            return false;

        // Kept in the processor's own order, so that the parameterIndex given to the listener
        // callbacks can index these vectors directly.
        parameters.push_back (ranged);
        parameterIds.push_back (parameterIdFor (ranged->getParameterID().toStdString()));
    }

    for (size_t i = 0; i < parameterIds.size(); ++i)
        parameterIndexById.emplace_back (parameterIds[i], static_cast<int> (i));

    // Pairs compare by id first. That gives indexForId its search order and puts equal ids side by
    // side for adjacent_find.
    std::sort (parameterIndexById.begin(), parameterIndexById.end());

    const auto collision = std::adjacent_find (parameterIndexById.begin(), parameterIndexById.end(),
        [] (const auto& a, const auto& b) { return a.first == b.first; });
    jassert (collision == parameterIndexById.end());
    // The assertion above acts in debug builds only; this test also refuses duplicate ids in
    // release builds, where a lookup could reach just one of the two parameters.
    if (collision != parameterIndexById.end())
        return false;

    // Sized once here, since emitOutputEvents indexes it on the audio thread and must not
    // allocate.
    hostGestureOpen.assign (parameters.size(), 0);

    sidechainChannels = processor->getChannelCountOfBus (true, 1);

    processor->setPlayHead (&playHead);
    // Registered after the tables are complete, because a callback checks its index against
    // parameters.
    processor->addListener (this);

    startEventLoop();
    return true;
}

//==============================================================================
bool ClapPlugin::activate (double sampleRate, uint32_t maxFrames)
{
    // Zero frames must be refused: preparedMaxFrames is the step of the loop in process(), which
    // would never advance.
    if (active || maxFrames == 0 || sampleRate <= 0.0)
        return false;

    const auto maxBlock = static_cast<int> (maxFrames);
    // Read again because the port configuration can change between activations.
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

    // The host asks for the latency after activation; only later changes need a restart. A change that
    // asked for this restart is told now, the one time the host may take a new latency.
    latencyAtActivation = processor->getLatencySamples();
    // Cleared because the latency just read is the new reference, so a change flagged before this
    // point is already included.
    latencyChanged.store (false);

    // exchange takes the pending flag and clears it in one step, so the host is told once per
    // requested restart.
    if (std::exchange (latencyRestartPending, false) && hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (host);

    // Set last: process() and start_processing refuse to work until this is true, so they never
    // see half-prepared buffers.
    active.store (true);
    return true;
}

void ClapPlugin::deactivate()
{
    if (! active)
        return;

    // Both flags drop before the resources go, so a later process() call returns an error instead
    // of using a released processor.
    processing.store (false);
    active.store (false);
    processor->releaseResources();
}

void ClapPlugin::reset()
{
    processor->reset();
}

clap_process_status ClapPlugin::process (const clap_process_t& block) SORBANE_NONBLOCKING
{
    const auto* mainIn = block.audio_inputs_count > 0 ? &block.audio_inputs[0] : nullptr;
    const auto* mainOut = block.audio_outputs_count > 0 ? &block.audio_outputs[0] : nullptr;
    const auto* sidechain = block.audio_inputs_count > 1 ? &block.audio_inputs[1] : nullptr;

    // Only 32-bit ports are offered: a main port without 32-bit buffers is a host error.
    const auto has32BitChannels = [] (const clap_audio_buffer_t* buffer)
    { return buffer != nullptr && buffer->data32 != nullptr && buffer->channel_count >= 2; };

    // A missing main input is allowed and is rendered as silence, but one that is present must
    // have two 32-bit channels, like the output.
    if (! active || ! has32BitChannels (mainOut) || (mainIn != nullptr && ! has32BitChannels (mainIn)))
        return CLAP_PROCESS_ERROR;

    // Comes before the input events, so that a transport event among them overrides the block's
    // transport.
    playHead.setTransport (block.transport);
    applyInputEvents (block.in_events);
    emitOutputEvents (block.out_events);

    auto channelOf = [] (const clap_audio_buffer_t* buffer, int channel) -> float*
    {
        if (buffer == nullptr || buffer->data32 == nullptr || static_cast<uint32_t> (channel) >= buffer->channel_count)
            return nullptr;
        return buffer->data32[channel];
    };

    // Two main channels plus the sidechain: 2 without one, 3 for mono, 4 for stereo, which fills
    // the pointer array below.
    const auto numChannels = std::max (2 + sidechainChannels, 2);
    float* channels[4]{};

    // Hosts should never pass more than the activation's maximum; if one does, run it in pieces.
    for (uint32_t offset = 0; offset < block.frames_count; offset += preparedMaxFrames)
    {
        // The last piece takes the remainder. With a maximum of 512, a block of 1200 frames runs
        // as 512, 512 and 176.
        const auto frames = static_cast<int> (std::min (preparedMaxFrames, block.frames_count - offset));

        // Main bus in place on channels 0 and 1, in the host's output buffers.
        for (int c = 0; c < 2; ++c)
        {
            auto* out = channelOf (mainOut, c);
            // A channel without a host buffer is rendered into scratch and dropped. Scratch is
            // reused from its start for each piece, hence no offset.
            out = out != nullptr ? out + offset : discardScratch.getWritePointer (c);
            auto* in = channelOf (mainIn, c);

            // Without input the buffer must be cleared, since the processor would otherwise read
            // whatever the host left in its output. When input and output are the same memory, the
            // copy is skipped.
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
        // Cleared for each piece, so messages the processor wrote in one piece do not come back as
        // input to the next.
        midi.clear();

        if (processor->isSuspended())
            processBuffer.clear();
        else
            processor->processBlock (processBuffer, midi);
    }

    // The transport counts for this block only; afterwards getPosition() returns nothing until a
    // new one is set.
    playHead.setTransport (nullptr);
    return CLAP_PROCESS_CONTINUE;
}

const void* ClapPlugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    // Compares the text, not the pointers, because the host passes its own copy of the id string.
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
#if JUCE_LINUX || JUCE_BSD
    if (is (CLAP_EXT_POSIX_FD_SUPPORT))
        return &descriptorExtension;
#endif
    // Needs the processor, so the editor extension is offered only after init() has created one
    // that has an editor.
    if (is (CLAP_EXT_GUI) && processor != nullptr && processor->hasEditor())
        return &guiExtension;

    return nullptr;
}

// The callback does not say why it came, so both reports are tried; reportStateChange does nothing
// unless its flag was set.
void ClapPlugin::onMainThread()
{
    reportLatencyChange();
    reportStateChange();
}

} // namespace velmora::sorbane::clap
