// Loads the built CLAP file the way a host does and checks what a host sees:
// identity, ports, parameters, state, latency, audio, events, unloading and
// the embedded editor.

#include "PluginFixture.h"

#include <gtest/gtest.h>

// After the test framework: Xlib's macros would clash with it.
#include "ParentWindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>

using namespace sorbane_test;

namespace
{

// Checks the plug-in file purely through its CLAP entry, factory and extensions, with the
// fixture's library and recording host standing in for a real one. A test creates an instance,
// asks it for an extension, acts on it and compares both the plug-in's answers and what the host
// recorded, such as rescans, restart requests and timers. Tests that process follow CLAP's order:
// activate, start processing, process, stop processing, deactivate. Port configurations are
// selected before activation, because the plug-in refuses them afterwards. The unload test closes
// the shared library itself, since an open handle would keep the file in memory.
const std::string pluginPath = SORBANE_CLAP_FILE;

class ClapHost : public PluginFixture
{
protected:
    /** Parameter infos by name, as a host shows them. */
    static std::map<std::string, clap_param_info_t> infosByName (const Instance& instance)
    {
        // A later parameter with the same name replaces an earlier one, so finding a name here
        // proves that it exists, not that it is unique.
        std::map<std::string, clap_param_info_t> infos;
        for (const auto& info : infosOf (instance))
            infos[info.name] = info;
        return infos;
    }
};

//==============================================================================
TEST_F (ClapHost, FactoryDescribesOnePluginWithItsIdentity)
{
    const auto* factory = library.getFactory();
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    // With one plug-in the only valid index is 0, so 1 is the first index past the end and has to
    // give null.
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* d = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->id, "com.velmora.sorbane");
    EXPECT_STREQ (d->name, "Velmora Sorbane");
    EXPECT_STREQ (d->vendor, "Velmora");
    EXPECT_STREQ (d->version, "1.40.8");
    EXPECT_STREQ (d->description, "Sidechain ducker for a bass under a kick");
    EXPECT_STREQ (d->url, "");
    EXPECT_STREQ (d->manual_url, "");
    EXPECT_STREQ (d->support_url, "");

    std::vector<std::string> features;
    // The feature list has no count; a null pointer ends it. The loop also copes with a list that
    // is itself null.
    for (auto** f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    // Comparing vectors checks the order as well as the contents, so a reordered or added feature
    // fails here.
    EXPECT_EQ (features, (std::vector<std::string>{"audio-effect", "compressor", "stereo"}));

    // Unknown identifiers have to come back as null, both for a factory and for a plug-in the
    // factory does not make.
    EXPECT_EQ (library.getEntry()->get_factory ("clap.unknown-factory"), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, host.get(), "com.velmora.other"), nullptr);
}

//==============================================================================
TEST_F (ClapHost, EachPortConfigurationShapesTheSidechainPort)
{
    Instance plugin (library, host);
    ASSERT_NE (plugin.get(), nullptr);

    const auto* ports = plugin.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    const auto* configs = plugin.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    ASSERT_NE (ports, nullptr);
    ASSERT_NE (configs, nullptr);
    ASSERT_EQ (configs->count (plugin.get()), 3u);

    // Run before any selection and again after each one, because changing the sidechain must leave
    // the main pair as it was.
    auto checkMainPorts = [&]
    {
        clap_audio_port_info_t in{}, out{};
        ASSERT_TRUE (ports->get (plugin.get(), 0, true, &in));
        ASSERT_TRUE (ports->get (plugin.get(), 0, false, &out));
        EXPECT_STREQ (in.name, "Input");
        EXPECT_STREQ (out.name, "Output");
        for (const auto& port : {in, out})
        {
            EXPECT_EQ (port.channel_count, 2u);
            EXPECT_STREQ (port.port_type, CLAP_PORT_STEREO);
            EXPECT_NE (port.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
            EXPECT_EQ (port.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS, 0u);
        }
        // Each port names the other as its partner, which is how a host learns that it may pass
        // one buffer for both. The in-place audio cases rely on this.
        EXPECT_EQ (in.in_place_pair, out.id);
        EXPECT_EQ (out.in_place_pair, in.id);
        EXPECT_EQ (ports->count (plugin.get(), false), 1u);
    };

    // Before any selection the host sees the default layout: a stereo sidechain.
    checkMainPorts();
    // The count covers the main input at index 0 and the sidechain at index 1.
    ASSERT_EQ (ports->count (plugin.get(), true), 2u);

    struct Expected
    {
        uint32_t sidechainChannels;
        const char* portType;
    };
    // Rows are looked up by configuration index: 0 is the stereo sidechain, 1 the mono one and 2
    // has none, so there is no port type to compare.
    const Expected expected[]{{2, CLAP_PORT_STEREO}, {1, CLAP_PORT_MONO}, {0, nullptr}};

    // Select in an order that changes the ports every time, ending back at stereo.
    for (const auto index : {2u, 1u, 0u, 1u, 2u, 0u})
    {
        SCOPED_TRACE ("configuration " + std::to_string (index));
        clap_audio_ports_config_t config{};
        ASSERT_TRUE (configs->get (plugin.get(), index, &config));
        const auto& want = expected[index];

        EXPECT_GT (std::strlen (config.name), 0u);
        EXPECT_EQ (config.input_port_count, want.sidechainChannels > 0 ? 2u : 1u);
        EXPECT_EQ (config.output_port_count, 1u);
        EXPECT_TRUE (config.has_main_input);
        EXPECT_TRUE (config.has_main_output);
        EXPECT_EQ (config.main_input_channel_count, 2u);
        EXPECT_EQ (config.main_output_channel_count, 2u);
        EXPECT_STREQ (config.main_input_port_type, CLAP_PORT_STEREO);
        EXPECT_STREQ (config.main_output_port_type, CLAP_PORT_STEREO);

        // Selection goes by the configuration's id, not its index, so the id has to be read from
        // the configuration first.
        ASSERT_TRUE (configs->select (plugin.get(), config.id));
        checkMainPorts();
        ASSERT_EQ (ports->count (plugin.get(), true), config.input_port_count);

        clap_audio_port_info_t sidechain{};
        if (want.sidechainChannels == 0)
        {
            // Without a sidechain the main input is the only input, and asking for index 1 has to
            // fail rather than describe a leftover port.
            EXPECT_FALSE (ports->get (plugin.get(), 1, true, &sidechain));
            continue;
        }

        ASSERT_TRUE (ports->get (plugin.get(), 1, true, &sidechain));
        EXPECT_STREQ (sidechain.name, "Sidechain");
        EXPECT_EQ (sidechain.channel_count, want.sidechainChannels);
        EXPECT_STREQ (sidechain.port_type, want.portType);
        EXPECT_EQ (sidechain.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        // The sidechain has no output to share a buffer with, so it reports the invalid id instead
        // of a partner.
        EXPECT_EQ (sidechain.in_place_pair, CLAP_INVALID_ID);
    }

    EXPECT_FALSE (configs->select (plugin.get(), 99));

    // Selecting is refused while active and leaves the ports alone.
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 256));
    // Configuration 2 would remove the sidechain, so a count that is still 2 shows that the
    // refused call had no effect.
    EXPECT_FALSE (configs->select (plugin.get(), 2));
    EXPECT_EQ (ports->count (plugin.get(), true), 2u);
    plugin->deactivate (plugin.get());
}

//==============================================================================
TEST_F (ClapHost, ParametersHaveStableIdsRangesAndDefaults)
{
    Instance plugin (library, host);
    const auto* params = paramsOf (plugin);
    ASSERT_NE (params, nullptr);
    // The exact count is fixed here and in the loop and index check below; adding or removing a
    // parameter means changing all of them.
    ASSERT_EQ (params->count (plugin.get()), 41u);

    std::vector<clap_id> ids;
    for (uint32_t i = 0; i < 41; ++i)
    {
        clap_param_info_t info{};
        ASSERT_TRUE (params->get_info (plugin.get(), i, &info));
        ids.push_back (info.id);

        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u) << info.name;
        EXPECT_STREQ (info.module, "") << info.name;
        EXPECT_GT (std::strlen (info.name), 0u);
        EXPECT_LT (info.min_value, info.max_value) << info.name;
        EXPECT_GE (info.default_value, info.min_value) << info.name;
        EXPECT_LE (info.default_value, info.max_value) << info.name;

        if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0)
        {
            // A stepped parameter counts in whole numbers from zero, so its value can serve as an
            // index into its choices.
            EXPECT_EQ (info.min_value, 0.0) << info.name;
            EXPECT_EQ (info.max_value, std::round (info.max_value)) << info.name;
        }

        // A fresh instance reports every default as its value.
        EXPECT_DOUBLE_EQ (valueOf (plugin, info.id), info.default_value) << info.name;
    }

    // 41 is one past the last index. The info pointer is null, so the index has to be rejected
    // before anything is written through it.
    EXPECT_FALSE (params->get_info (plugin.get(), 41, nullptr));
    // adjacent_find compares only neighbours, so equal ids must first be sorted next to each
    // other.
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (std::adjacent_find (ids.begin(), ids.end()), ids.end()) << "parameter ids collide";
    // CLAP reserves this id for "no parameter", so a real parameter must not have it.
    EXPECT_EQ (std::count (ids.begin(), ids.end(), CLAP_INVALID_ID), 0);

    struct Row
    {
        // The displayed name finds the row while the identifier gives the id, and the two can
        // differ: "Depth" is "range" and "Quality" is "mode". Renaming a display name therefore
        // keeps the id, but changing an identifier does not.
        const char* name;
        const char* identifier;
        double minimum, maximum, defaultValue;
        bool stepped;
    };

    // Ids are derived from the identifiers, so saved automation survives reordering.
    const Row rows[]{
        {"Release", "release", 0.1, 2000.0, 80.0, false},
        {"Threshold", "threshold", -60.0, 0.0, -18.0, false},
        {"Depth", "range", 0.0, 48.0, 6.0, false},
        {"Quality", "mode", 0.0, 1.0, 0.0, true},
        {"Detect", "detect", 0.0, 2.0, 0.0, true},
        {"Key Model", "key_model", 0.0, 1.0, 1.0, true},
        {"Timing Curve", "timing_curve", 0.0, 4.0, 0.0, true},
    };

    const auto infos = infosByName (plugin);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_EQ (infos.count (row.name), 1u);
        const auto& info = infos.at (row.name);
        EXPECT_EQ (info.id, idOf (row.identifier));
        EXPECT_NEAR (info.min_value, row.minimum, 1e-6);
        EXPECT_NEAR (info.max_value, row.maximum, 1e-6);
        EXPECT_NEAR (info.default_value, row.defaultValue, 1e-6);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, row.stepped);
    }

    double value = 0.0;
    // An id that belongs to no parameter has to be reported as a failure, not answered with some
    // value.
    EXPECT_FALSE (params->get_value (plugin.get(), 12345u, &value));
}

TEST_F (ClapHost, ParameterTextRoundTripsToTheValue)
{
    Instance plugin (library, host);
    const auto* params = paramsOf (plugin);

    for (uint32_t i = 0; i < params->count (plugin.get()); ++i)
    {
        clap_param_info_t info{};
        ASSERT_TRUE (params->get_info (plugin.get(), i, &info));
        // The allowed error grows with the range, as the text is rounded for display. A range of
        // -60 to 0 allows 0.06, while 0.1 to 2000 allows about 2.
        const auto span = info.max_value - info.min_value;
        const auto stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;

        // Both ends and one point off any round number are tried. For a range of 0.1 to 2000 the
        // middle one is 740.063; for a stepped 0 to 2 it is 0.74, which is rounded to 1 below.
        for (const auto fraction : {0.0, 0.37, 1.0})
        {
            auto value = info.min_value + fraction * span;
            if (stepped)
                value = std::round (value);

            char text[CLAP_NAME_SIZE]{};
            ASSERT_TRUE (params->value_to_text (plugin.get(), info.id, value, text, sizeof (text)));
            EXPECT_GT (std::strlen (text), 0u) << info.name;

            // NaN fails both comparisons below, so a call that reports success without writing a
            // value is caught.
            double parsed = std::nan ("");
            ASSERT_TRUE (params->text_to_value (plugin.get(), info.id, text, &parsed)) << info.name << ": " << text;

            if (stepped)
                EXPECT_EQ (parsed, value) << info.name << ": " << text;
            else
                EXPECT_NEAR (parsed, value, 1e-3 * span) << info.name << ": " << text;
        }
    }

    // A short display buffer gets a terminated, shortened text.
    char tiny[4];
    // The buffer starts without a terminator, so the length check passes only if the plug-in
    // writes one within the four bytes.
    std::memset (tiny, 'x', sizeof (tiny));
    ASSERT_TRUE (params->value_to_text (plugin.get(), idOf ("release"), 1234.5678, tiny, sizeof (tiny)));
    EXPECT_LT (std::strlen (tiny), sizeof (tiny));

    double parsed = 0.0;
    EXPECT_FALSE (params->text_to_value (plugin.get(), idOf ("release"), "", &parsed));
    EXPECT_FALSE (params->value_to_text (plugin.get(), 12345u, 1.0, tiny, sizeof (tiny)));
}

//==============================================================================
TEST_F (ClapHost, HostValuesApplyWithoutEchoInFlushAndProcess)
{
    Instance plugin (library, host);
    const auto* params = paramsOf (plugin);

    struct Case
    {
        const char* identifier;
        double sent, expected;
    };

    // Values outside the range are held to it; an unknown id is ignored.
    const Case inactive[]{{"release", 500.0, 500.0}, {"mode", 1.0, 1.0}, {"threshold", -90.0, -60.0}};
    // These go in during processing, while the list above goes through flush. The last one is
    // above its maximum, so 40 has to read back as 18.
    const Case active[]{{"release", 12.5, 12.5}, {"detect", 2.0, 2.0}, {"output", 40.0, 18.0}};

    // Only value and gesture events count as an echo; other kinds of output event are allowed.
    auto expectNoParameterEvents = [] (const OutputEvents& out)
    {
        for (const auto& event : out.events)
            EXPECT_TRUE (event.type != CLAP_EVENT_PARAM_VALUE && event.type != CLAP_EVENT_PARAM_GESTURE_BEGIN
                         && event.type != CLAP_EVENT_PARAM_GESTURE_END)
                << "the host's own value came back, type " << event.type;
    };

    {
        // The first path: the plug-in is not active yet, so flush is the way to hand it values.
        InputEvents in;
        for (const auto& c : inactive)
            in.addParamValue (idOf (c.identifier), c.sent);
        in.addParamValue (12345u, 1.0);

        OutputEvents out;
        params->flush (plugin.get(), in.get(), out.get());
        for (const auto& c : inactive)
            EXPECT_DOUBLE_EQ (valueOf (plugin, idOf (c.identifier)), c.expected) << c.identifier;
        expectNoParameterEvents (out);
    }

    ASSERT_TRUE (plugin->activate (plugin.get(), 44100.0, 1, 128));
    ASSERT_TRUE (plugin->start_processing (plugin.get()));

    std::vector<float> left (128), right (128), keyL (128), keyR (128);

    // Only the middle block carries events. The first shows that the values already flushed are
    // not sent back, and the last catches an echo that comes one block late.
    for (int block = 0; block < 3; ++block)
    {
        InputEvents in;
        if (block == 1)
        {
            in.addTransport (128.0, true);
            for (const auto& c : active)
                in.addParamValue (idOf (c.identifier), c.sent, 17);
        }

        OutputEvents out;
        EXPECT_EQ (
            processStereoInPlace (plugin, left.data(), right.data(), keyL.data(), keyR.data(), 128, block * 128, in, out),
            CLAP_PROCESS_CONTINUE);
        expectNoParameterEvents (out);
    }

    // Read while the plug-in is still processing, so the values have to be visible to the main
    // thread without a deactivation.
    for (const auto& c : active)
        EXPECT_DOUBLE_EQ (valueOf (plugin, idOf (c.identifier)), c.expected) << c.identifier;

    plugin->stop_processing (plugin.get());
    plugin->deactivate (plugin.get());
    // Values that came from the host leave the plug-in with nothing to tell it, so it has no
    // reason to ask for a flush.
    EXPECT_EQ (host.flushRequests.load(), 0);
}

//==============================================================================
TEST_F (ClapHost, StateMovesThroughPartialStreamsIntoASecondInstance)
{
    Instance source (library, host);
    // Each value differs from its parameter's default, so a load that did nothing could not pass.
    // The map is only walked, never searched, so it does not matter that its keys compare by
    // address.
    const std::map<const char*, double> changed{
        {"release", 640.0}, {"mode", 1.0}, {"threshold", -31.5}, {"key_model", 0.0}};

    {
        InputEvents in;
        for (const auto& [identifier, value] : changed)
            in.addParamValue (idOf (identifier), value);
        OutputEvents out;
        paramsOf (source)->flush (source.get(), in.get(), out.get());
    }

    const auto* state = source.extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    ASSERT_NE (state, nullptr);

    ChunkedWriter writer (3);
    ASSERT_TRUE (state->save (source.get(), writer.get()));
    ASSERT_GT (writer.data.size(), 8u);
    // The limit grows with the state's size: 100 bytes in pieces of three give 33, so at least 33
    // calls are needed.
    EXPECT_GT (writer.calls, static_cast<int> (writer.data.size() / 3) - 1) << "the plug-in must loop on short writes";

    // A host of its own keeps the rescans caused by loading apart from anything the source
    // instance did.
    TestHost otherHost;
    Instance restored (library, otherHost);
    ChunkedReader reader (writer.data, 3);
    ASSERT_TRUE (restored.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->load (restored.get(), reader.get()));

    for (const auto& [identifier, value] : changed)
        EXPECT_DOUBLE_EQ (valueOf (restored, idOf (identifier)), value) << identifier;

    // The host caches parameter values, so after a load it has to be told to read them again.
    ASSERT_FALSE (otherHost.paramRescans.empty());
    EXPECT_NE (otherHost.paramRescans.back() & CLAP_PARAM_RESCAN_VALUES, 0u);

    // Loading sends no parameter events: the host rescans instead.
    OutputEvents out;
    InputEvents none;
    paramsOf (restored)->flush (restored.get(), none.get(), out.get());
    EXPECT_TRUE (out.events.empty());

    // Bytes that are no state of ours change nothing.
    Instance untouched (library, host);
    // 300 equal bytes, handed out seven at a time. The result of load is left unchecked; what
    // counts is that the release still has its default of 80.
    ChunkedReader garbage (std::vector<uint8_t> (300, 0x5a), 7);
    untouched.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->load (untouched.get(), garbage.get());
    EXPECT_DOUBLE_EQ (valueOf (untouched, idOf ("release")), 80.0);

    // An endless stream is refused after a bounded read, not read until memory runs out.
    struct Endless
    {
        uint64_t bytesRead = 0;
        // Each call fills the whole request and reports it as read, never returning the 0 that
        // marks the end of a stream. The context is the object's own address, so the object must
        // stay where it was created.
        clap_istream_t stream { this, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                                   auto& self = *static_cast<Endless*> (s->ctx);
                                   std::memset (buffer, 'x', static_cast<size_t> (size));
                                   self.bytesRead += size;
                                   return static_cast<int64_t> (size);
                               } };
    } endless;
    EXPECT_FALSE (untouched.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->load (untouched.get(), &endless.stream));
    // The bound is 16 MiB. It limits how much the plug-in asked for in total, whatever the size of
    // its single reads.
    EXPECT_LT (endless.bytesRead, 16u << 20);
    EXPECT_DOUBLE_EQ (valueOf (untouched, idOf ("release")), 80.0);
}

//==============================================================================
TEST_F (ClapHost, LatencyIsReportedOnActivationWithoutARestart)
{
    Instance plugin (library, host);
    const auto* latency = plugin.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);

    // One instance is activated twice at different rates, so the second round also covers
    // preparing again after a deactivation.
    for (const auto rate : {44100.0, 96000.0})
    {
        ASSERT_TRUE (plugin->activate (plugin.get(), rate, 1, 512));
        const auto reported = latency->get (plugin.get());
        // Latency is counted in samples, so the sample rate as a number stands for one second.
        EXPECT_LT (reported, static_cast<uint32_t> (rate)) << "more than a second of latency";

        // A change notice may be put off to the main thread; these turns let it arrive before the
        // counters are read.
        for (int i = 0; i < 5; ++i)
            host.serviceMainThread (plugin.get());

        EXPECT_EQ (latency->get (plugin.get()), reported);
        plugin->deactivate (plugin.get());
    }

    // Preparation sets the latency itself; that must not look like a change to the host.
    EXPECT_EQ (host.restartRequests.load(), 0);
    // The counters cover both activations, so neither the first preparation nor the change of rate
    // may have raised them.
    EXPECT_EQ (host.latencyChanges.load(), 0);
}

//==============================================================================
struct AudioCase
{
    // The configuration's id and the channel count have to agree, because the test builds the
    // sidechain buffer from the count without asking the plug-in.
    clap_id config;
    int sidechainChannels;
    bool inPlace;
    // Serves both as the largest block announced on activation and as the size of the blocks sent.
    uint32_t blockSize;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// one as AudioCase.
void PrintTo (const AudioCase& c, std::ostream* os)
{
    *os << "config " << c.config << (c.inPlace ? ", in place" : ", separate buffers") << ", blocks of " << c.blockSize;
}

// Combines the fixture's library and host with a parameter for each case, which TEST_P needs for
// GetParam.
class ClapAudio : public ClapHost, public testing::WithParamInterface<AudioCase>
{
};

// Impulses on the left, the right and the key at different times: each main
// channel must come out alone, delayed by exactly the reported latency, and
// the key must not leak into the output. The impulses stay far below any
// threshold so that the ducking leaves them alone.
TEST_P (ClapAudio, OutputIsInputDelayedByTheReportedLatency)
{
    const auto c = GetParam();
    Instance plugin (library, host);
    // The order matters: selecting is refused once active, and the latency is read only after
    // activation because preparation sets it.
    ASSERT_TRUE (plugin.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG)
                     ->select (plugin.get(), c.config));
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, c.blockSize));

    const auto latency =
        static_cast<int> (plugin.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY)->get (plugin.get()));
    // The latest impulse goes in at 1333, so 4000 samples beyond the latency leave room for it to
    // come out in full.
    const int length = latency + 4000;
    constexpr float amplitude = 0.01f;
    constexpr int leftAt = 100, rightAt = 1333, keyAt = 700;

    std::vector<std::vector<float>> mainIn (2, std::vector<float> (static_cast<size_t> (length)));
    // The filler is far outside the signal's range, so a sample the plug-in never wrote fails the
    // final check for values below 1.
    std::vector<std::vector<float>> mainOut (2, std::vector<float> (static_cast<size_t> (length), 99.0f));
    std::vector<std::vector<float>> key (2, std::vector<float> (static_cast<size_t> (length)));
    mainIn[0][leftAt] = amplitude;
    mainIn[1][rightAt] = -amplitude;
    key[0][keyAt] = amplitude;
    // Both key channels are filled in each case; with a mono sidechain only the first is
    // announced, and with none neither is.
    key[1][keyAt] = amplitude;

    // In place, the output buffers start as a copy of the input and are then passed as both, so
    // the plug-in overwrites what it reads.
    if (c.inPlace)
        mainOut = mainIn;

    // The flag is shared while both threads run, so it is atomic. The plain bool below is read
    // only after the join and needs no such protection.
    std::atomic<bool> finished{false};
    bool allContinued = true;

    std::thread audio (
        [&]
        {
            plugin->start_processing (plugin.get());

            for (int start = 0; start < length; start += static_cast<int> (c.blockSize))
            {
                // The last block is cut to what is left, so no pointer runs past the end of the
                // buffers.
                const auto frames =
                    static_cast<uint32_t> (std::min<int> (static_cast<int> (c.blockSize), length - start));
                float* in[]{mainIn[0].data() + start, mainIn[1].data() + start};
                float* out[]{mainOut[0].data() + start, mainOut[1].data() + start};
                float* sc[]{key[0].data() + start, key[1].data() + start};

                // Only the 32-bit channel pointers are set and the 64-bit ones stay null, matching
                // ports that do not offer 64-bit audio. The two closing zeros are the buffer's
                // latency and its mask of constant channels.
                clap_audio_buffer_t inputs[2]{{c.inPlace ? out : in, nullptr, 2, 0, 0},
                    {sc, nullptr, static_cast<uint32_t> (c.sidechainChannels), 0, 0}};
                clap_audio_buffer_t outputs[1]{{out, nullptr, 2, 0, 0}};

                const auto transport = transportAt (124.0, true);

                InputEvents none;
                OutputEvents sink;
                // Without a sidechain only the first input is counted, so the second entry in the
                // array is not part of the call.
                const auto status = processBlock (plugin, inputs, c.sidechainChannels > 0 ? 2u : 1u, outputs, frames,
                    start, none, sink, &transport);
                // Once false, the result stays false, so one bad block among many is still noticed
                // at the end.
                allContinued = status == CLAP_PROCESS_CONTINUE && allContinued;
            }

            plugin->stop_processing (plugin.get());
            // Set only after processing has stopped, so the main thread goes on serving the
            // plug-in until the audio thread is done with it.
            finished = true;
        });

    // Meanwhile the main thread serves the plug-in's timers, as a host's event loop does.
    while (! finished)
    {
        host.serviceMainThread (plugin.get());
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // Deactivation has to wait for the audio thread to end, as the plug-in must not be deactivated
    // while it is processing.
    audio.join();
    plugin->deactivate (plugin.get());
    EXPECT_TRUE (allContinued);

    auto peakAt = [] (const std::vector<float>& signal)
    {
        // Finds the first sample of the largest magnitude. Comparing absolute values lets it find
        // the negative impulse on the right channel too.
        return static_cast<int> (std::max_element (signal.begin(), signal.end(),
                                     [] (float a, float b) { return std::abs (a) < std::abs (b); })
                                 - signal.begin());
    };

    // With a latency of 64, for example, the left peak belongs at 164 and the right one at 1397. A
    // swap of the channels or an error of one sample fails here.
    EXPECT_EQ (peakAt (mainOut[0]), leftAt + latency);
    EXPECT_EQ (peakAt (mainOut[1]), rightAt + latency);
    // The level may differ by one percent, and the sign is checked as well, so an inverted channel
    // would not pass.
    EXPECT_NEAR (mainOut[0][static_cast<size_t> (leftAt + latency)], amplitude, amplitude * 0.01f);
    EXPECT_NEAR (mainOut[1][static_cast<size_t> (rightAt + latency)], -amplitude, amplitude * 0.01f);

    for (const auto& channel : mainOut)
    {
        // Neither main channel has an impulse at this position, so a key of 0.01 would stand far
        // above the limit even if it leaked in at a thousandth of its level.
        EXPECT_LT (std::abs (channel[static_cast<size_t> (keyAt + latency)]), 1e-6f)
            << "the key leaked into the output";
        EXPECT_TRUE (std::all_of (
            channel.begin(), channel.end(), [] (float x) { return std::isfinite (x) && std::abs (x) < 1.0f; }));
    }
}

// Each port configuration runs once in place and once with separate buffers. Sizes such as 1, 37
// and 100 catch code that counts on large blocks or powers of two.
INSTANTIATE_TEST_SUITE_P (PortsAndBlocks, ClapAudio,
    testing::Values (AudioCase{0, 2, true, 512}, AudioCase{0, 2, false, 64}, AudioCase{1, 1, false, 100},
        AudioCase{1, 1, true, 1}, AudioCase{2, 0, true, 256}, AudioCase{2, 0, false, 37}),
    [] (const testing::TestParamInfo<AudioCase>& info)
    {
        const auto& c = info.param;
        // Test names have to be unique and may hold only letters, digits and underscores. The
        // first case becomes "sidechain2_in_place_block512".
        return "sidechain" + std::to_string (c.sidechainChannels) + (c.inPlace ? "_in_place_" : "_separate_") + "block"
               + std::to_string (c.blockSize);
    });

//==============================================================================
TEST_F (ClapHost, TwoLoadCyclesReallyUnloadTheFile)
{
    // The fixture has the same file open, and while that handle exists the file could not leave
    // memory.
    library.close();
    ASSERT_FALSE (PluginLibrary::isResident (pluginPath)) << "another test left the file loaded";

    // The second round shows that the file can be loaded and used again after a full unload.
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        PluginLibrary loaded (pluginPath);
        ASSERT_TRUE (loaded.isLoaded());

        // The host lives outside the inner scope so that it outlasts the instance and its timer
        // list can be checked once the instance is gone.
        TestHost cycleHost;
        {
            Instance plugin (loaded, cycleHost);
            ASSERT_NE (plugin.get(), nullptr);
#ifdef _WIN32
            // There the framework's messages come through the host's own message loop.
            EXPECT_TRUE (cycleHost.timers.empty());
#else
            EXPECT_FALSE (cycleHost.timers.empty()) << "no timer for the message loop";
#endif

            ASSERT_TRUE (plugin->activate (plugin.get(), 44100.0, 1, 64));
            // Running the main-thread work a few times puts the message loop to use, so the unload
            // is tried on a plug-in that has really run.
            for (int i = 0; i < 3; ++i)
                cycleHost.serviceMainThread (plugin.get());
            plugin->deactivate (plugin.get());
        }

        EXPECT_TRUE (cycleHost.timers.empty()) << "a timer outlived its plug-in";
        // The instance is already destroyed here. Closing first would take away the code that its
        // own destruction still has to run.
        loaded.close();
        EXPECT_FALSE (PluginLibrary::isResident (pluginPath)) << "dlclose left the plug-in file loaded";
    }
}

//==============================================================================
#if SORBANE_TEST_HAS_PARENT_WINDOW
TEST_F (ClapHost, EditorEmbedsIntoTheHostsWindowAndResizes)
{
    // Created before the instance's scope opens, so the window is still there when the editor and
    // the plug-in are torn down.
    const ParentWindow parent (1600, 1400);
    if (! parent.isOpen())
        GTEST_SKIP() << "no X display (set DISPLAY, e.g. run under Xvfb) - editor embedding not tested";

    {
        Instance plugin (library, host);
        const auto* gui = plugin.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);

        EXPECT_TRUE (gui->is_api_supported (plugin.get(), nativeWindowApi, false));
        // The last argument asks for a floating window. The editor can only be embedded, and only
        // through this platform's own window system.
        EXPECT_FALSE (gui->is_api_supported (plugin.get(), nativeWindowApi, true));
        EXPECT_FALSE (gui->is_api_supported (plugin.get(), foreignWindowApi, false));

        const char* api = nullptr;
        // Both variables start at the opposite of the expected answer, so a call that succeeds
        // without filling them in is caught.
        bool floating = true;
        ASSERT_TRUE (gui->get_preferred_api (plugin.get(), &api, &floating));
        EXPECT_STREQ (api, nativeWindowApi);
        EXPECT_FALSE (floating);

        ASSERT_TRUE (gui->create (plugin.get(), nativeWindowApi, false));

        const auto window = parent.clapWindow();
        ASSERT_TRUE (gui->set_parent (plugin.get(), &window));

        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (plugin.get(), &width, &height));
        EXPECT_GT (width, 0u);
        EXPECT_GT (height, 0u);

        ASSERT_TRUE (gui->show (plugin.get()));
        // The window system and the framework do their work through the event loop, so the child
        // window is counted only after some turns of it.
        for (int i = 0; i < 20; ++i)
            host.serviceMainThread (plugin.get());
        EXPECT_EQ (parent.childCount(), 1u) << "the editor is not a child of the host's window";

        ASSERT_TRUE (gui->can_resize (plugin.get()));
        {
            clap_gui_resize_hints_t hints{};
            EXPECT_TRUE (gui->get_resize_hints (plugin.get(), &hints));
            EXPECT_TRUE (hints.can_resize_horizontally || hints.can_resize_vertically);

            // The request need not fit the editor's fixed ratio: from 1120 x 988 it would be 1240
            // x 1068. adjust_size replaces both numbers with a size the editor accepts, and that
            // is the one set below.
            uint32_t wantWidth = width + 120, wantHeight = height + 80;
            ASSERT_TRUE (gui->adjust_size (plugin.get(), &wantWidth, &wantHeight));
            ASSERT_TRUE (gui->set_size (plugin.get(), wantWidth, wantHeight));

            uint32_t newWidth = 0, newHeight = 0;
            ASSERT_TRUE (gui->get_size (plugin.get(), &newWidth, &newHeight));
            EXPECT_EQ (newWidth, wantWidth);
            EXPECT_EQ (newHeight, wantHeight);

            // A size the host got from adjust_size is one the editor keeps.
            uint32_t again = newWidth, againHeight = newHeight;
            ASSERT_TRUE (gui->adjust_size (plugin.get(), &again, &againHeight));
            EXPECT_EQ (again, newWidth);
            EXPECT_EQ (againHeight, newHeight);
        }

        for (int i = 0; i < 5; ++i)
            host.serviceMainThread (plugin.get());

        EXPECT_TRUE (gui->hide (plugin.get()));
        // Hiding alone keeps the editor; destroy ends it. The turns that follow let the window's
        // removal get through before the children are counted.
        gui->destroy (plugin.get());

        for (int i = 0; i < 5; ++i)
            host.serviceMainThread (plugin.get());
        EXPECT_EQ (parent.childCount(), 0u) << "the editor window outlived destroy";

        // A second editor can be made after the first is gone.
        ASSERT_TRUE (gui->create (plugin.get(), nativeWindowApi, false));
        ASSERT_TRUE (gui->set_parent (plugin.get(), &window));
        // This editor is destroyed without ever being shown, which has to work as well, and before
        // the instance that owns it goes.
        gui->destroy (plugin.get());
    }
}
#endif

} // namespace
