// The CLAP file at the host boundary: audio-thread calls that allocate
// nothing, even the first on a fresh thread; a reset that forgets the audio
// before it; the calls a host may get wrong, each answered as the CLAP
// headers document; the bypass flag; and the framework's event loop handed
// to a host that watches descriptors.

#include "PluginFixture.h"
#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace sorbane_test;

namespace
{

struct PortsCase
{
    clap_id config;
    uint32_t sidechainChannels;
};

// Configuration 0 has a stereo key, 1 a mono key and 2 none. The channel count has to agree with
// the id, since Buffers describes the key port from it while the plugin goes by the selected
// configuration.
constexpr PortsCase portsCases[]{{0, 2}, {1, 1}, {2, 0}};

/** Host buffers for one activation: main in place, key separate, any block up to maxFrames. */
struct Buffers
{
    // The port structs point into this object's own arrays, which point into data. A copied or
    // moved Buffers would still refer to the old object, and resizing a channel could leave its
    // pointer dangling, so build it once and leave it in place.
    Buffers (uint32_t maxFrames, uint32_t sidechainChannels)
        : data (4, std::vector<float> (maxFrames))
    {
        mainChannels[0] = data[0].data();
        mainChannels[1] = data[1].data();
        keyChannels[0] = data[2].data();
        keyChannels[1] = data[3].data();
        inputs[0] = {mainChannels, nullptr, 2, 0, 0};
        inputs[1] = {keyChannels, nullptr, sidechainChannels, 0, 0};
        // The same pointers as the main input, so each block's output overwrites what was fed in.
        // A caller has to refill the channels before the next block or it feeds the plugin its own
        // output.
        outputs[0] = {mainChannels, nullptr, 2, 0, 0};
        // With no key the second port is left out of the count altogether, rather than being
        // passed with zero channels.
        inputCount = sidechainChannels > 0 ? 2 : 1;
    }

    std::vector<std::vector<float>> data;
    float* mainChannels[2]{};
    float* keyChannels[2]{};
    clap_audio_buffer_t inputs[2]{};
    clap_audio_buffer_t outputs[1]{};
    uint32_t inputCount = 1;
};

class ClapBoundary : public PluginFixture
{
};

//==============================================================================
// Every block moves three parameters to new values inside their ranges, so
// that over the run every parameter is automated; the quality choice is left
// out, since changing it prepares the engine again by design. Each case runs
// on a thread of its own, so the first call is a fresh thread's first call.
TEST_F (ClapBoundary, AudioThreadCallsAllocateNothingFromAFreshThreadsFirstCall)
{
    // Under a sanitizer its own allocator stays: the blocks still run, for the
    // real-time sanitizer to check, but nothing is counted.
    const auto counted = allocationCounterAvailable();
    // One deliberate malloc has to be counted as exactly one. Without this check a counter that is
    // not hooked in would report zero below and the test would pass without proving anything.
    if (counted)
        ASSERT_EQ (countedAllocationsOfOneMalloc(), 1) << "the allocation counter is not in place";

    for (const auto& ports : portsCases)
        for (const uint32_t blockSize : {1u, 37u, 500u, 1023u})
        {
            SCOPED_TRACE ("sidechain channels " + std::to_string (ports.sidechainChannels) + ", blocks of "
                          + std::to_string (blockSize));
            Instance plugin (library, host);
            // The port configuration is chosen before activate, because the port layout must not
            // change while the plugin is active.
            ASSERT_TRUE (plugin.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG)
                             ->select (plugin.get(), ports.config));
            ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 1024));

            const auto infos = infosOf (plugin);
            constexpr int blocks = 120;
            // The event lists are filled here, before the audio thread starts, so that memory they
            // need is not taken inside the counted stretch.
            std::vector<InputEvents> events (blocks);
            for (int block = 0; block < blocks; ++block)
                for (int k = 0; k < 3; ++k)
                {
                    // Consecutive triples walk the parameter list and wrap at its end: block 0
                    // takes entries 0 to 2, block 1 entries 3 to 5. With 120 blocks that makes 360
                    // picks, so the list must not grow beyond that if every parameter is to be
                    // reached.
                    const auto& info = infos[static_cast<size_t> (block * 3 + k) % infos.size()];
                    if (info.id == idOf ("mode"))
                        continue;
                    // A fraction from 0 up to but not including 1, so the value stays inside the
                    // parameter's range. Block 0 gives 0.37, 0.48 and 0.59; block 2 starts at
                    // 1.11, which wraps to 0.11.
                    const auto position = std::fmod (0.37 * (block + 1) + 0.11 * k, 1.0);
                    events[static_cast<size_t> (block)].addParamValue (info.id,
                        info.min_value + position * (info.max_value - info.min_value),
                        static_cast<uint32_t> (k) % blockSize);
                }

            Buffers buffers (1024, ports.sidechainChannels);
            OutputEvents out;
            // Both containers are appended to on the audio thread, so their room is reserved now:
            // a vector growing there would be counted against the plugin.
            out.events.reserve (4096);
            long allocations = 0;
            std::vector<clap_process_status> statuses;
            statuses.reserve (blocks + 1);

            std::thread audio ([&]
            {
                // Counting begins before start_processing and is read after stop_processing, so it
                // takes in both calls, every block and the reset halfway. Creating the thread
                // itself stays outside.
                CountAllocations counter;
                plugin->start_processing (plugin.get());
                for (int block = 0; block < blocks; ++block)
                {
                    for (auto& channel : buffers.data)
                        for (uint32_t i = 0; i < blockSize; ++i)
                            channel[i] = block % 10 < 7 ? 0.25f * std::sin (0.01f * static_cast<float> (i + block)) : 0.0f;

                    // The steady time is the number of frames already processed, for example 1500
                    // for block 3 at 500 frames. Statuses are only stored here and checked after
                    // the join, which keeps the test's own assertions out of the count.
                    statuses.push_back (processBlock (plugin, buffers.inputs, buffers.inputCount, buffers.outputs,
                        blockSize, block * static_cast<int64_t> (blockSize), events[static_cast<size_t> (block)], out));
                    if (block == blocks / 2)
                        plugin->reset (plugin.get());
                }
                plugin->stop_processing (plugin.get());
                allocations = counter.count();
            });
            audio.join();

            if (counted)
                EXPECT_EQ (allocations, 0);
            EXPECT_TRUE (std::all_of (statuses.begin(), statuses.end(),
                [] (clap_process_status s) { return s == CLAP_PROCESS_CONTINUE; }));
            plugin->deactivate (plugin.get());
        }
}

//==============================================================================
TEST_F (ClapBoundary, ResetForgetsTheAudioBeforeIt)
{
    Instance plugin (library, host);
    ASSERT_TRUE (plugin->activate (plugin.get(), 44100.0, 1, 256));
    ASSERT_TRUE (plugin->start_processing (plugin.get()));
    const auto latency = plugin.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY)->get (plugin.get());
    // The impulse sits at frame 10 of a 256-frame block, so a latency above 256 means its delayed
    // copy is still inside the plugin when reset is called. With a shorter latency it could
    // already have come out, and the silence afterwards would prove nothing.
    ASSERT_GT (latency, 256u);

    Buffers buffers (256, 2);
    InputEvents none;
    OutputEvents out;

    // An impulse, then a reset well within the latency, then silence for longer than the latency.
    auto& left = buffers.data[0];
    std::fill (left.begin(), left.end(), 0.0f);
    left[10] = 1.0f;
    ASSERT_EQ (processBlock (plugin, buffers.inputs, 2, buffers.outputs, 256, 0, none, out), CLAP_PROCESS_CONTINUE);
    plugin->reset (plugin.get());

    float peak = 0.0f;
    // Covers four times the latency, rounded up to whole blocks: a latency of 1000 gives 16
    // blocks, or 4096 frames. The steady time carries on from 256 across the reset.
    for (uint32_t start = 256; start < 256 + 4 * latency; start += 256)
    {
        // Cleared before every block because the main channels also receive the output; anything
        // left in them would go back in as new input.
        for (auto& channel : buffers.data)
            std::fill (channel.begin(), channel.end(), 0.0f);
        ASSERT_EQ (processBlock (plugin, buffers.inputs, 2, buffers.outputs, 256, start, none, out),
            CLAP_PROCESS_CONTINUE);
        for (int c = 0; c < 2; ++c)
            for (const auto sample : buffers.data[static_cast<size_t> (c)])
                peak = std::max (peak, std::abs (sample));
    }

    // The comparison is exact: silence in after a reset has to give true zeros, so even a tiny
    // residue or added noise fails.
    EXPECT_EQ (peak, 0.0f) << "audio from before the reset came out after it";
    plugin->stop_processing (plugin.get());
    plugin->deactivate (plugin.get());
}

//==============================================================================
// Calls out of order or with bad data, each answered as the CLAP headers say.
TEST_F (ClapBoundary, LifecycleAndBadCallsAreAnsweredAsDocumented)
{
    Instance plugin (library, host);
    Buffers buffers (64, 2);
    InputEvents none;
    OutputEvents out;

    EXPECT_FALSE (plugin->start_processing (plugin.get())) << "processing started while inactive";
    EXPECT_EQ (processBlock (plugin, buffers.inputs, 2, buffers.outputs, 64, 0, none, out), CLAP_PROCESS_ERROR);
    // A zero sample rate and a zero maximum block are refused, and a refusal has to leave the
    // plugin inactive, since the valid activation that follows must succeed.
    EXPECT_FALSE (plugin->activate (plugin.get(), 0.0, 1, 64));
    EXPECT_FALSE (plugin->activate (plugin.get(), 48000.0, 1, 0));
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 64));
    EXPECT_FALSE (plugin->activate (plugin.get(), 48000.0, 1, 64)) << "activated twice";
    ASSERT_TRUE (plugin->start_processing (plugin.get()));

    struct BadBlock
    {
        const char* name;
        // Captureless lambdas convert to this plain function pointer, so each case can be one
        // table row. A case alters the process struct or the first input or output port.
        void (*spoil) (clap_process_t&, clap_audio_buffer_t& in, clap_audio_buffer_t& outBuffer);
    };

    const BadBlock badBlocks[]{
        {"no main output", [] (clap_process_t& p, clap_audio_buffer_t&, clap_audio_buffer_t&) { p.audio_outputs_count = 0; }},
        {"64-bit main output only",
            [] (clap_process_t&, clap_audio_buffer_t&, clap_audio_buffer_t& o)
            {
                // The address is only relabelled and still leads to 64 floats, half the bytes that
                // 64 doubles would take. The plugin therefore has to refuse the block before
                // touching the samples.
                o.data64 = reinterpret_cast<double**> (o.data32);
                o.data32 = nullptr;
            }},
        {"64-bit main input only",
            [] (clap_process_t&, clap_audio_buffer_t& i, clap_audio_buffer_t&)
            {
                i.data64 = reinterpret_cast<double**> (i.data32);
                i.data32 = nullptr;
            }},
        {"mono main output", [] (clap_process_t&, clap_audio_buffer_t&, clap_audio_buffer_t& o) { o.channel_count = 1; }},
    };

    for (const auto& bad : badBlocks)
    {
        // Fresh copies for every case, so one case's damage neither reaches the next nor spoils
        // buffers, which later steps use again.
        clap_audio_buffer_t inputs[2]{buffers.inputs[0], buffers.inputs[1]};
        clap_audio_buffer_t outputs[1]{buffers.outputs[0]};
        clap_process_t process{};
        process.frames_count = 64;
        process.audio_inputs = inputs;
        process.audio_outputs = outputs;
        process.audio_inputs_count = 2;
        process.audio_outputs_count = 1;
        process.in_events = none.get();
        process.out_events = out.get();
        // Applied once all fields are set; otherwise the normal output count would overwrite the
        // zero of the first case.
        bad.spoil (process, inputs[0], outputs[0]);
        EXPECT_EQ (plugin->process (plugin.get(), &process), CLAP_PROCESS_ERROR) << bad.name;
    }

    // Event headers that claim fewer bytes than their type has are skipped, not read past.
    {
        clap_event_param_value_t truncated{};
        // The size covers the header alone, although a complete event lies behind it. A plugin
        // that ignored the size would read valid memory and set release to 900, which the check
        // below notices instead of relying on a crash. This needs a release that is not 900
        // beforehand.
        truncated.header = {sizeof (clap_event_header_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        truncated.param_id = idOf ("release");
        truncated.value = 900.0;
        clap_event_transport_t transport{};
        transport.header = {sizeof (clap_event_header_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};

        const clap_event_header_t* headers[]{&truncated.header, &transport.header};
        clap_input_events_t list{};
        // The context is the pointer array itself, and get indexes it without a bounds check, so
        // the fixed size of 2 must match the number of headers.
        list.ctx = headers;
        list.size = [] (const clap_input_events_t*) { return 2u; };
        list.get = [] (const clap_input_events_t* l, uint32_t index)
        { return static_cast<const clap_event_header_t* const*> (l->ctx)[index]; };

        clap_process_t process{};
        process.frames_count = 64;
        process.audio_inputs = buffers.inputs;
        process.audio_outputs = buffers.outputs;
        process.audio_inputs_count = 2;
        process.audio_outputs_count = 1;
        process.in_events = &list;
        process.out_events = out.get();
        EXPECT_EQ (plugin->process (plugin.get(), &process), CLAP_PROCESS_CONTINUE);

        double release = 0.0;
        ASSERT_TRUE (paramsOf (plugin)->get_value (plugin.get(), idOf ("release"), &release));
        EXPECT_NE (release, 900.0) << "a truncated event was applied";
    }

    // Deactivating ends processing too: starting again needs a new activation.
    plugin->deactivate (plugin.get());
    EXPECT_FALSE (plugin->start_processing (plugin.get()));
    EXPECT_EQ (processBlock (plugin, buffers.inputs, 2, buffers.outputs, 64, 0, none, out), CLAP_PROCESS_ERROR);
    plugin->deactivate (plugin.get()); // a second deactivate is harmless

    // A state that is not ours is refused and changes nothing.
    const auto* state = plugin.extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t> (64, 0x5a)})
    {
        ChunkedReader reader (bytes, 16);
        EXPECT_FALSE (state->load (plugin.get(), reader.get())) << bytes.size() << " bytes accepted";
    }
    ChunkedWriter writer (1 << 20);
    ASSERT_TRUE (state->save (plugin.get(), writer.get()));
    // The counterpart to the refusals: the plugin's own save has to load through the same call,
    // which rules out a load that simply rejects everything. All of this happens while the plugin
    // is deactivated.
    ChunkedReader own (writer.data, 1 << 20);
    EXPECT_TRUE (state->load (plugin.get(), own.get()));

    EXPECT_EQ (plugin->get_extension (plugin.get(), "clap.unknown"), nullptr);
    EXPECT_EQ (plugin->get_extension (plugin.get(), nullptr), nullptr);
}

//==============================================================================
TEST_F (ClapBoundary, OnlyTheBypassParameterCarriesTheBypassFlag)
{
    Instance plugin (library, host);

    // The equality works both ways: bypass without the flag fails, and so does any other parameter
    // that has it.
    for (const auto& info : infosOf (plugin))
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, info.id == idOf ("bypass")) << info.name;
}

//==============================================================================
// A host that watches descriptors gets the framework's, answers them through
// on_fd, and no timer; they are all withdrawn on destroy. A host without that
// support gets a timer.
TEST_F (ClapBoundary, EventLoopRunsThroughTheHostsDescriptorsOrItsTimer)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows delivers the framework's messages through the host's own message loop";
#endif
    // A test host with descriptor support laid over it. The copied host table and the callbacks
    // find this object through host_data, so it must stay at its address and outlive the plugin,
    // which still calls unregister_fd while being destroyed.
    struct DescriptorHost
    {
        TestHost base;
        clap_host_t host{};
        clap_host_posix_fd_support_t support{};
        std::vector<int> fds;

        DescriptorHost()
        {
            host = *base.get();
            host.host_data = this;
            host.get_extension = [] (const clap_host_t* h, const char* id) -> const void*
            {
                auto& self = *static_cast<DescriptorHost*> (h->host_data);
                if (std::string (id) == CLAP_EXT_POSIX_FD_SUPPORT)
                    return &self.support;
                // Other extensions are asked of the base with its own host struct, because the
                // host_data in the copy points to this object instead.
                return self.base.get()->get_extension (self.base.get(), id);
            };
            host.request_callback = [] (const clap_host_t*) {};
            host.request_restart = [] (const clap_host_t*) {};
            support.register_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
            {
                // Read interest is required, since the test later reports each descriptor as
                // readable.
                EXPECT_NE (flags & CLAP_POSIX_FD_READ, 0u);
                static_cast<DescriptorHost*> (h->host_data)->fds.push_back (fd);
                return true;
            };
            support.modify_fd = [] (const clap_host_t*, int, clap_posix_fd_flags_t) { return true; };
            support.unregister_fd = [] (const clap_host_t* h, int fd)
            {
                auto& fds = static_cast<DescriptorHost*> (h->host_data)->fds;
                // Removes one entry per call, so a descriptor registered twice has to be withdrawn
                // twice before the list is empty. An unknown one is answered with false.
                const auto found = std::find (fds.begin(), fds.end(), fd);
                if (found == fds.end())
                    return false;
                fds.erase (found);
                return true;
            };
        }
    };

    {
        DescriptorHost watching;
        const auto* factory = library.getFactory();
        const auto* plugin = factory->create_plugin (factory, &watching.host, "com.velmora.sorbane");
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->init (plugin));

        EXPECT_FALSE (watching.fds.empty()) << "no descriptor registered";
        EXPECT_TRUE (watching.base.timers.empty()) << "a timer although the host watches descriptors";

        const auto* onFd = static_cast<const clap_plugin_posix_fd_support_t*> (
            plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT));
        ASSERT_NE (onFd, nullptr);
        // Each descriptor is reported readable whether or not anything is waiting, so on_fd has to
        // cope with an idle one. The loop walks the live list and relies on on_fd leaving the
        // registrations unchanged.
        for (const auto fd : watching.fds)
            onFd->on_fd (plugin, fd, CLAP_POSIX_FD_READ);

        plugin->destroy (plugin);
        EXPECT_TRUE (watching.fds.empty()) << "descriptors left registered after destroy";
    }

    Instance timed (library, host);
    EXPECT_EQ (host.timers.size(), 1u);
}

} // namespace
