#pragma once

// One CLAP plug-in instance around one processor. The host talks C through
// clap_plugin_t and the extension tables; this class turns those calls into
// the framework's processor, parameter and editor calls.
//
// Threads, as CLAP defines them: everything runs on the host's main thread
// (which is also JUCE's message thread here) except process() and flush()
// while active, which run on the audio thread and never allocate or wait.

#include "ClapApi.h"
#include "ClapPlayHead.h"
#include "ClapSupport.h"
#include "engine/Realtime.h"
#include "ParameterEventQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::sorbane::clap
{

extern const clap_plugin_descriptor_t descriptor;

class EditorHost;
class EventLoopDescriptors;

class ClapPlugin : private juce::AudioProcessorListener
{
public:
    explicit ClapPlugin (const clap_host_t* host);
    ~ClapPlugin() override;

    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }

    /** The wrapped processor; null before init. */
    juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }
    static ClapPlugin* fromPlugin (const clap_plugin_t* p) noexcept
    {
        return static_cast<ClapPlugin*> (p->plugin_data);
    }

private:
    static ClapPlugin& from (const clap_plugin_t* p) noexcept { return *static_cast<ClapPlugin*> (p->plugin_data); }
    template <typename Extension> const Extension* hostExtension (const char* id) const;

    // Lifecycle and process (ClapPlugin.cpp). Main thread, except process and
    // reset: audio thread while active, never allocating or waiting.
    bool init();
    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    void reset();
    clap_process_status process (const clap_process_t& process) SORBANE_NONBLOCKING;
    const void* getExtension (const char* id) const;
    void onMainThread();

    // Parameters (ClapParams.cpp). Infos, values and texts: main thread.
    // Events: audio thread in process, or flush (never both at once).
    int indexForId (clap_id id) const noexcept;
    bool getParameterInfo (uint32_t index, clap_param_info_t& info) const;
    bool getParameterValue (clap_id id, double& value) const;
    bool valueToText (clap_id id, double value, char* display, uint32_t size) const;
    bool textToValue (clap_id id, const char* display, double& value) const;
    void applyInputEvents (const clap_input_events_t* events);
    void emitOutputEvents (const clap_output_events_t* events);
    void applyHostValue (clap_id id, double plainValue);
    void queueOutgoing (const ParameterEvent& event); // any thread, lock-free

    // Audio ports and configurations (ClapAudioPorts.cpp). Main thread; select only while inactive.
    uint32_t portCount (bool isInput) const;
    bool getPort (uint32_t index, bool isInput, clap_audio_port_info_t& info) const;
    bool selectPortsConfig (clap_id configId);

    // State (ClapState.cpp). Main thread.
    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);
    /** Tells the host that the saved state changed, when that was flagged from any thread. */
    void reportStateChange();

    // Latency (ClapLatency.cpp). Main thread: tells the host of a change flagged from any thread.
    void reportLatencyChange();

    // Editor and event loop (ClapGui.cpp). Main thread.
    bool createEditor();
    void destroyEditor();
    bool setEditorParent (const clap_window_t& window);
    bool getEditorSize (uint32_t& width, uint32_t& height) const;
    bool adjustEditorSize (uint32_t& width, uint32_t& height) const;
    bool setEditorSize (uint32_t width, uint32_t height);
    bool setEditorScale (double scale);
    bool canResizeEditor() const;
    bool getResizeHints (clap_gui_resize_hints_t& hints) const;
    void startEventLoop();
    void stopEventLoop();

    // juce::AudioProcessorListener: the plug-in's side of parameter changes
    // (ClapParams.cpp) and its latency changes (ClapLatency.cpp).
    // Any thread, usually the message thread.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    static const clap_plugin_params_t paramsExtension;
    static const clap_plugin_audio_ports_t audioPortsExtension;
    static const clap_plugin_audio_ports_config_t audioPortsConfigExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_timer_support_t timerExtension;
    static const clap_plugin_posix_fd_support_t descriptorExtension;
    static const clap_plugin_gui_t guiExtension;

    clap_plugin_t plugin;
    const clap_host_t* host;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_posix_fd_support_t* hostDescriptors = nullptr;
    clap_id messageTimer = CLAP_INVALID_ID;

    // Declared first so that JUCE outlives the processor and the editor.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<EditorHost> editorHost;
    std::unique_ptr<EventLoopDescriptors> eventLoopDescriptors; // Linux, with a host that watches descriptors

    std::vector<juce::RangedAudioParameter*> parameters;
    std::vector<clap_id> parameterIds;                       // by parameter index
    std::vector<std::pair<clap_id, int>> parameterIndexById; // sorted by id
    std::vector<uint8_t> hostGestureOpen;                    // audio side of the outgoing queue
    ParameterEventQueue outgoing;

    ClapPlayHead playHead;
    juce::AudioBuffer<float> processBuffer; // refers to host memory and the scratch below
    juce::AudioBuffer<float> sidechainScratch;
    juce::AudioBuffer<float> discardScratch;
    juce::MidiBuffer midi;
    uint32_t preparedMaxFrames = 0;
    int sidechainChannels = 2;

    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};
    std::atomic<bool> latencyChanged{false}; // set on any thread, taken by the main thread
    std::atomic<bool> stateChanged{false};   // likewise: a learned hit changed what a save writes
    bool latencyRestartPending = false;      // main thread: tell the host at the next activation
    int latencyAtActivation = 0;
    HostChangeThreads hostChanges;
    double guiScale = 1.0;

    friend class EditorHost;

    JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
};

} // namespace velmora::sorbane::clap
