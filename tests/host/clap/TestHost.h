#pragma once

// A small CLAP host for tests: loads the plug-in file as a shared library, offers the
// host extensions the plug-in asks for, records what the plug-in requests,
// and provides event lists and byte streams.

#include "ClapApi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorbane_test
{

/** The plug-in file, opened and with its entry initialised. */
class PluginLibrary
{
public:
    explicit PluginLibrary (const std::string& path);
    ~PluginLibrary();

    bool isLoaded() const noexcept { return entry != nullptr && factory != nullptr; }
    const clap_plugin_factory_t* getFactory() const noexcept { return factory; }
    const clap_plugin_entry_t* getEntry() const noexcept { return entry; }

    /** Deinitialises the entry and unloads the file. */
    void close();

    static bool isResident (const std::string& path);

    /** Why the last load failed, as the system says it. */
    static std::string lastError();

private:
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
};

class TestHost
{
public:
    TestHost();

    const clap_host_t* get() const noexcept { return &host; }

    /** Main thread: fires every registered timer once and runs a requested callback. */
    void serviceMainThread (const clap_plugin_t* plugin);

    struct Timer
    {
        clap_id id;
        uint32_t periodMs;
    };

    std::vector<Timer> timers;
    std::vector<uint32_t> paramRescans;
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    std::atomic<int> restartRequests{0};
    std::atomic<int> callbackRequests{0};
    std::atomic<int> flushRequests{0};
    std::atomic<int> latencyChanges{0};
    std::atomic<int> dirtyMarks{0};
    std::atomic<bool> callbackPending{false};

private:
    static TestHost& from (const clap_host_t* h) { return *static_cast<TestHost*> (h->host_data); }

    clap_host_t host{};
    clap_host_params_t params{};
    clap_host_latency_t latency{};
    clap_host_timer_support_t timerSupport{};
    clap_host_gui_t gui{};
    clap_host_state_t state{};
    clap_host_audio_ports_t audioPorts{};
    clap_id nextTimerId = 1;
};

/** One plug-in instance, created and initialised; destroyed with the object. */
class Instance
{
public:
    Instance (const PluginLibrary& library, TestHost& host);
    Instance (const clap_plugin_factory_t* factory, TestHost& host);
    ~Instance();

    const clap_plugin_t* operator->() const noexcept { return plugin; }
    const clap_plugin_t* get() const noexcept { return plugin; }

    template <typename Extension> const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

private:
    const clap_plugin_t* plugin = nullptr;
};

/** A transport with a tempo, playing or stopped, in 4/4. */
clap_event_transport_t transportAt (double tempo, bool playing);

class InputEvents
{
public:
    InputEvents();

    void addParamValue (clap_id id, double value, uint32_t time = 0);
    void addTransport (double tempo, bool playing);
    const clap_input_events_t* get() const noexcept { return &list; }

private:
    std::vector<std::vector<uint8_t>> events;
    clap_input_events_t list{};
};

class OutputEvents
{
public:
    OutputEvents();

    struct Event
    {
        uint16_t type;
        clap_id paramId;
        double value;
    };

    std::vector<Event> events;
    const clap_output_events_t* get() const noexcept { return &list; }

private:
    clap_output_events_t list{};
};

/** One process call over the given ports, as a host's audio callback makes it. */
inline clap_process_status processBlock (const Instance& plugin, const clap_audio_buffer_t* inputs,
    uint32_t inputCount, clap_audio_buffer_t* outputs, uint32_t frames, int64_t steadyTime,
    const InputEvents& in, const OutputEvents& out, const clap_event_transport_t* transport = nullptr)
{
    clap_process_t process{};
    process.steady_time = steadyTime;
    process.frames_count = frames;
    process.transport = transport;
    process.audio_inputs = inputs;
    process.audio_outputs = outputs;
    process.audio_inputs_count = inputCount;
    process.audio_outputs_count = 1;
    process.in_events = in.get();
    process.out_events = out.get();
    return plugin->process (plugin.get(), &process);
}

/** One process call over stereo main channels, processed in place, with a stereo key:
    the ports and buffers most hosts use. */
inline clap_process_status processStereoInPlace (const Instance& plugin, float* left, float* right, float* keyLeft,
    float* keyRight, uint32_t frames, int64_t steadyTime, const InputEvents& in, const OutputEvents& out)
{
    float* mainChannels[]{ left, right };
    float* keyChannels[]{ keyLeft, keyRight };
    clap_audio_buffer_t inputs[2]{ { mainChannels, nullptr, 2, 0, 0 }, { keyChannels, nullptr, 2, 0, 0 } };
    clap_audio_buffer_t outputs[1]{ { mainChannels, nullptr, 2, 0, 0 } };
    return processBlock (plugin, inputs, 2, outputs, frames, steadyTime, in, out);
}

/** Streams that move at most maxChunk bytes per call, as some hosts do. */
class ChunkedWriter
{
public:
    explicit ChunkedWriter (size_t maxChunk);
    const clap_ostream_t* get() const noexcept { return &stream; }

    std::vector<uint8_t> data;
    int calls = 0;

private:
    size_t maxChunk;
    clap_ostream_t stream{};
};

class ChunkedReader
{
public:
    ChunkedReader (std::vector<uint8_t> data, size_t maxChunk);
    const clap_istream_t* get() const noexcept { return &stream; }

    int calls = 0;

private:
    std::vector<uint8_t> data;
    size_t position = 0, maxChunk;
    clap_istream_t stream{};
};

} // namespace sorbane_test
