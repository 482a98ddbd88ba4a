// Saving and loading through juce::AudioProcessor: the byte layout of a save,
// the learned hits in it, migration of older states, an exact round trip of
// every parameter, and hostile blobs that must leave a working instance.

#include "ProcessorHarness.h"
#include "support/StateFixtures.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>

using namespace velmora::sorbane;
using namespace velmora::sorbane::testing;
using namespace sorbane_fixtures;

namespace
{
// Returns the plain value, such as milliseconds or dB, not the normalised 0 to 1 one. The id must
// exist, as JUCE returns a null pointer for an unknown one and it is dereferenced here.
float valueOf (SorbaneProcessor& processor, const std::string& id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}

// Cuts off the 8 header bytes, magic and length, and the zero that ends the text. The blob must
// therefore hold at least 9 bytes.
std::string text (const std::vector<std::uint8_t>& blob) { return { blob.begin() + 8, blob.end() - 1 }; }

// Counts the notices that flag a program change. A load that takes effect is expected to send
// exactly one and a refused load none; other processor changes, such as a new latency, do not
// count.
struct ChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        programChanges += details.programChanged ? 1 : 0;
    }
    int programChanges = 0;
};

} // namespace

TEST (SavedState, DefaultSaveHasTheDocumentedLayout)
{
    SorbaneProcessor processor;
    const auto blob = save (processor);
    const auto expected = defaultStateBlob();
    // Compares the whole blob, header included, while other tests compare just the text. Strings
    // make a mismatch readable in the failure output.
    ASSERT_EQ (std::string (blob.begin(), blob.end()), std::string (expected.begin(), expected.end()));
    EXPECT_EQ (text (blob).find ("KeyModel"), std::string::npos);
}

TEST (SavedState, LearnedHitsAreSavedPerSlot)
{
    const auto hit0 = testHit (700), hit1 = testHit (901, -0.25f);
    // The count decides what is saved, not the size of the copy: in the first case slot 0 holds
    // 700 samples but a count of 0, so no entry is written for it. In the last case the count is
    // raised to 5000 and the save must stop at the 700 samples that exist.
    const struct
    {
        const char* name;
        std::size_t count0, count1;
        std::string keyModel;
    } cases[] = {
        { "slot 1 only", 0, 901, keyModelXml ("48000.0", { { "1", hitText (hit1) } }) },
        { "both slots, slot 0 first", 700, 901,
            keyModelXml ("48000.0", { { "0", hitText (hit0) }, { "1", hitText (hit1) } }) },
        { "a count beyond the copy is limited", 700, 0, keyModelXml ("48000.0", { { "0", hitText (hit0) } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SorbaneProcessor processor;
        auto& exchange = processor.learnedHitExchange;
        exchange.learnedHitRate = 48000.0;
        exchange.learnedHitCopies[0] = hit0;
        exchange.learnedHitCopies[1] = hit1;
        exchange.learnedHitCounts = { c.count0, c.count1 };
        if (std::string (c.name).find ("beyond") != std::string::npos)
            exchange.learnedHitCounts[0] = 5000;

        const auto expected = stateBlob (stateXml (defaultParams(), c.keyModel));
        const auto blob = save (processor);
        EXPECT_EQ (text (blob), text (expected));
    }
}

TEST (SavedState, LoadedHitsArePendingAndSavedAgainBeforeAnyBlock)
{
    const auto hit0 = testHit (800), hit1 = testHit (1200, 0.5f);
    // The entries come out of order and slot 0 appears twice, first with 10 samples and then with
    // 800. The load has to go by the key, and the save further down puts slot 0 first again.
    const auto blob = stateBlob (stateXml (defaultParams(),
        keyModelXml ("44100.0", { { "1", hitText (hit1) }, { "0", hitText (testHit (10)) }, { "0", hitText (hit0) } })));

    ProcessorHarness host;
    host.prepare();
    auto& processor = host.processor;
    auto& exchange = processor.learnedHitExchange;
    const auto capacity = exchange.learnedHitCopies[0].size();
    // 22050 samples are half a second at 44100 Hz, the room that preparing sets aside for each
    // slot.
    ASSERT_EQ (capacity, 22050u);
    ChangeCounter changes;
    processor.addListener (&changes);
    load (processor, blob);
    processor.removeListener (&changes);
    EXPECT_EQ (changes.programChanges, 1);

    // A load fills both sides of the exchange: the pending slots, and the learned copies that a
    // save reads. That is why the save below finds the hits although no block has run since the
    // load.
    EXPECT_TRUE (exchange.pendingHitsValid);
    EXPECT_EQ (exchange.pendingHitRate, 44100.0);
    EXPECT_EQ (exchange.pendingHits[0], hit0); // the later hit for slot 0 wins
    EXPECT_EQ (exchange.pendingHits[1], hit1);
    EXPECT_EQ (exchange.pendingHitCounts[0], 800u);
    EXPECT_EQ (exchange.learnedHitCounts[1], 1200u);
    EXPECT_EQ (exchange.learnedHitCopies[0].size(), capacity); // never shrunk below the preparation's size

    const auto expected = stateBlob (
        stateXml (defaultParams(), keyModelXml ("44100.0", { { "0", hitText (hit0) }, { "1", hitText (hit1) } })));
    EXPECT_EQ (text (save (processor)), text (expected));

    // A state without a key model empties both copies and the pending slots.
    load (processor, defaultStateBlob());
    // The flag stays set with both counts at zero: a load without hits is itself pending, which is
    // different from no load at all.
    EXPECT_TRUE (exchange.pendingHitsValid);
    EXPECT_EQ (exchange.pendingHitCounts[0] + exchange.pendingHitCounts[1], 0u);
    EXPECT_EQ (exchange.learnedHitCounts[0] + exchange.learnedHitCounts[1], 0u);
    EXPECT_EQ (text (save (processor)), text (defaultStateBlob()));
}

TEST (SavedState, HitTextsThatDoNotDecodeAreIgnored)
{
    const auto good = hitText (testHit (100));
    auto nonFinite = testHit (100);
    nonFinite[57] = std::numeric_limits<float>::quiet_NaN();
    // This part begins with the dot, so a case can put another count in front of it, or drop the
    // dot with substr (1) and write its own.
    const auto goodCharacters = good.substr (good.find ('.'));

    // The number before the dot counts bytes, 4 per sample: 100 samples give 400, so 404 claims
    // one sample more than the text holds. The limit of half a second at 768 kHz is 384000 samples
    // or 1536000 bytes, and 1536004 is one sample above it. A hit that decodes but holds a NaN
    // also discards the good one loaded before it. Keys are read by their leading digits, so "
    // 1xyz" means slot 1 and "abc" slot 0. A missing or unreadable rate becomes 0 without losing
    // the hit.
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> hits;
        std::string rate;
        std::size_t count0, count1;
        double loadedRate;
    } cases[] = {
        { "a negative count", { { "0", "-1." + goodCharacters.substr (1) } }, "48000", 0, 0, 48000 },
        { "a count of 2 GB", { { "0", "2000000000." + goodCharacters.substr (1) } }, "48000", 0, 0, 48000 },
        { "beyond half a second at 768 kHz", { { "0", "1536004." } }, "48000", 0, 0, 48000 },
        { "a count the text disagrees with", { { "0", "404" + goodCharacters } }, "48000", 0, 0, 48000 },
        { "a character outside the alphabet", { { "1", good.substr (0, good.size() - 1) + "=" } }, "48000", 0, 0,
            48000 },
        { "no dot", { { "0", "400" } }, "48000", 0, 0, 48000 },
        { "a non-finite sample empties the slot", { { "0", good }, { "0", hitText (nonFinite) } }, "48000", 0, 0,
            48000 },
        { "a key of 2 or -1", { { "2", good }, { "-1", good } }, "48000", 0, 0, 48000 },
        { "a huge key", { { "99999999999999999999999", good } }, "48000", 0, 0, 48000 },
        { "a key read by its leading digits", { { " 1xyz", good }, { "abc", good } }, "48000", 100, 100, 48000 },
        { "an empty hit", { { "1", "0." } }, "48000", 0, 0, 48000 },
        { "no rate", { { "0", good } }, "", 100, 0, 0 },
        { "a rate that is no number", { { "0", good } }, "nan", 100, 0, 0 },
        { "spaces around the text", { { "1", "\n  " + good + "  " } }, "96000", 0, 100, 96000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto keyModel = keyModelXml (c.rate, c.hits);
        if (c.rate.empty())
            keyModel.replace (keyModel.find (" rate=\"\""), 8, "");
        SorbaneProcessor processor;
        load (processor, stateBlob (stateXml (defaultParams(), keyModel)));
        const auto& exchange = processor.learnedHitExchange;

        EXPECT_EQ (exchange.pendingHitCounts[0], c.count0);
        EXPECT_EQ (exchange.pendingHitCounts[1], c.count1);
        EXPECT_EQ (exchange.pendingHitRate, c.loadedRate);
        for (const auto& hit : exchange.pendingHits)
            for (const float x : hit)
                ASSERT_TRUE (std::isfinite (x));
    }
}

TEST (SavedState, OlderStatesAreMigrated)
{
    for (const auto& c : migrationCases())
    {
        SCOPED_TRACE (c.name);
        SorbaneProcessor processor;
        // Moving these two first shows that the migration sets them itself. On a fresh processor a
        // default left untouched could pass for a migrated value.
        processor.parameterState.getParameter ("stereo_balance")->setValueNotifyingHost (0.9f);
        processor.parameterState.getParameter ("hi_slope")->setValueNotifyingHost (0.77f);
        load (processor, stateBlob (stateXml (c.params, {}, c.root)));

        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR (valueOf (processor, id), value, 1e-3) << id;

        // What is saved next holds neither the legacy nor the obsolete ids.
        const auto saved = text (save (processor));
        // The quotes around detector and track limit the search to those exact ids, so longer ids
        // that contain the words are not mistaken for them.
        for (const char* gone : { "shape", "\"detector\"", "protect_", "limiter", "gr_warning", "\"track\"" })
            EXPECT_EQ (saved.find (gone), std::string::npos) << gone;
        EXPECT_EQ (saved.find ("<PARAM"), saved.find ("<PARAM id=\"attack\""));
    }
}

TEST (SavedState, EveryParameterRoundTripsExactly)
{
    SorbaneProcessor source;
    for (const auto& [id, value] : nonDefaultValues())
    {
        auto* parameter = source.parameterState.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        // The table holds plain values, while setValueNotifyingHost takes a normalised one, hence
        // the conversion.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (value)));
    }
    const auto first = save (source);

    SorbaneProcessor restored;
    load (restored, first);
    // Equality is exact, so the saved text must carry enough digits to give back the same float.
    for (const auto& [id, value] : nonDefaultValues())
        EXPECT_EQ (valueOf (restored, id), valueOf (source, id)) << id;
    const auto second = save (restored);
    EXPECT_EQ (text (second), text (first));

    // A third generation shows that saving and loading has settled and values do not drift with
    // each pass.
    SorbaneProcessor again;
    load (again, second);
    EXPECT_EQ (text (save (again)), text (first));
}

TEST (SavedState, ValuesAreCheckedBeforeTheyReachAParameter)
{
    // Text that is not entirely a finite number leaves the parameter alone, so "12abc" and "1e"
    // keep 640. A finite number out of range is clamped to 0.1 or 2000. The check happens before
    // narrowing to float: 1e39 is too large for a float but finite as a double, so it clamps to
    // 2000, while 1e999 overflows the double too and is refused.
    const struct
    {
        const char* value;
        float expected; // release, in ms; 640 is the value before the load
    } cases[] = {
        { "nan", 640.0f }, { "-nan", 640.0f }, { "inf", 640.0f }, { "-inf", 640.0f }, { "abc", 640.0f },
        { "", 640.0f }, { "0x10", 640.0f }, { "1e", 640.0f }, { "12abc", 640.0f }, { ".", 640.0f },
        { "1e39", 2000.0f }, { "1e308", 2000.0f }, { "1e999", 640.0f }, { "-892064.4", 0.1f }, { "0", 0.1f },
        { "  250.5 ", 250.5f }, { "+3e2", 300.0f }, { "1.5E+2", 150.0f },
    };

    ProcessorHarness host;
    host.prepare();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("value \"") + c.value + "\"");
        // Both values are set again for each case; otherwise a refused text would keep the
        // previous case's result instead of 640.
        host.set ("release", 640.0f);
        host.set ("output", -3.0f);
        load (host.processor, stateBlob (stateXml (paramsWith ({ { "release", c.value }, { "output", c.value } }))));

        EXPECT_FLOAT_EQ (valueOf (host.processor, "release"), c.expected);
        const float output = valueOf (host.processor, "output");
        // The same text goes to output, whose range is -18 to 18 dB, so clamping has to use each
        // parameter's own limits. A NaN fails both comparisons.
        EXPECT_TRUE (output >= -18.0f && output <= 18.0f) << output;

        // Rendering shows that the loaded value also leaves the audio finite, not just the
        // parameter.
        const auto out = host.render (4096, [] (int, int i) { return 0.25f * std::sin (0.05f * i); });
        for (std::size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
    }
}

TEST (SavedState, WhatIsSavedIsWhatIsHeard)
{
    // Two "value" attributes, two entries for one id, an unknown id and a stray element.
    // A choice between two of its indices, too.
    const std::string params = "<PARAM id=\"lookahead\" value=\"0.1000000014901161\"/><PARAM id=\"curve\" value=\"1.5\"/>"
                               "<PARAM id=\"release\" value=\"300.0\" value=\"900.0\"/>"
                               "<PARAM id=\"release\" value=\"1200.0\"/><PARAM id=\"attack\" value=\"nan\"/>"
                               "<PARAM id=\"attack\" value=\"40.0\"/><PARAM id=\"no_such\" value=\"1.0\"/>"
                               "<Other id=\"knee\" value=\"9.0\"/><PARAM value=\"3.0\"/>";
    SorbaneProcessor processor;
    load (processor, stateBlob (xmlDeclaration + "<VelmoraSorbane>" + params + "</VelmoraSorbane>"));

    // The first value attribute of the first entry wins, so neither 900 nor 1200 gets through.
    EXPECT_EQ (valueOf (processor, "release"), 300.0f);
    EXPECT_EQ (valueOf (processor, "attack"), 5.0f); // its first entry is unreadable: it keeps its value
    EXPECT_EQ (valueOf (processor, "knee"), 0.0f);
    // Choices snap to the nearest index: 0.1 becomes 0, and the halfway value 1.5 for curve goes
    // up to 2.
    EXPECT_EQ (valueOf (processor, "lookahead"), 0.0f);
    EXPECT_EQ (valueOf (processor, "curve"), 2.0f);

    // Parameters the state left out are saved at their defaults, each with
    // its value, so a reload saves the same bytes again.
    const auto saved = save (processor);
    EXPECT_EQ (text (saved).find ("no_such"), std::string::npos);
    EXPECT_NE (text (saved).find ("<PARAM id=\"stereo_link\" value=\"1.0\"/>"), std::string::npos);
    SorbaneProcessor reloaded;
    load (reloaded, saved);
    for (const auto& p : defaultParams())
        EXPECT_EQ (valueOf (reloaded, p.id), valueOf (processor, p.id)) << p.id;
    // The strange input has been reduced to plain entries by now, so saving what was reloaded must
    // change nothing more.
    EXPECT_EQ (text (save (reloaded)), text (saved));
}

TEST (SavedState, HostileBlobsLeaveAWorkingInstance)
{
    const auto good = defaultStateBlob();
    auto withTrailer = stateBlob (stateXml (paramsWith ({ { "release", "300.0" } })));
    // The VST3 client's own trailer after the blob, damaged.
    static constexpr char trailer[] = "\0\0\0\0\0\0\0\0<garbage>\xff\xff\xff\xff\xff\xff\xff\x7fJUCEPrivateData";
    // The size is passed explicitly because the trailer begins with zero bytes, at which a plain
    // string conversion would stop. The - 1 drops the terminator the literal adds.
    for (const char c : std::string (trailer, sizeof (trailer) - 1))
        withTrailer.push_back (static_cast<std::uint8_t> (c));

    // Opens 200000 elements and closes none; a parser that recurses once per level would run out
    // of stack.
    std::string deep = xmlDeclaration + "<VelmoraSorbane>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    // 9 << 20 is 9437184 spaces, which takes the text above the 8 MB limit while the rest of it
    // stays well formed.
    std::string wide = stateXml (defaultParams(), std::string (9u << 20, ' '));
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "<x/>";

    // Builds a blob from raw bytes, header included, for cases that stateBlob does not produce.
    const auto bytes = [] (std::initializer_list<int> list) {
        std::vector<std::uint8_t> v;
        for (int b : list)
            v.push_back (static_cast<std::uint8_t> (b));
        return v;
    };

    // A refused blob must change nothing at all, and an accepted one sets release to 300. A length
    // of zero or one with the sign bit set is refused, but one larger than the blob is accepted as
    // long as the text is there. The text ends at its first zero byte: bad bytes after it do no
    // harm, while a zero before the parameters cuts the XML short and the load is refused. For the
    // element limit, 900 of the 4-character elements still fit beside the parameters and 1000 do
    // not.
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> blob;
        bool changes; // release becomes 300
    } cases[] = {
        { "empty", {}, false },
        { "eight bytes", std::vector<std::uint8_t> (good.begin(), good.begin() + 8), false },
        { "truncated", std::vector<std::uint8_t> (good.begin(), good.begin() + 300), false },
        { "wrong magic", [&] { auto b = good; b[3] = 'X'; return b; }(), false },
        { "zero length", stateBlob (stateXml (defaultParams()), 0), false },
        { "negative length", stateBlob (stateXml (defaultParams()), 0x80000000), false },
        { "another root", stateBlob (stateXml (paramsWith ({ { "release", "300.0" } }), {}, "SomethingElse")), false },
        { "a damaged trailer after the blob", withTrailer, true },
        { "length beyond the blob", stateBlob (stateXml (paramsWith ({ { "release", "300.0" } })), 1 << 30), true },
        { "a dangling UTF-8 lead byte", bytes ({ 0x56, 0x43, 0x32, 0x21, 0x78, 0x06, 0x00, 0x0a, 0x3c, 0x62, 0x3e, 0xc5 }), false },
        { "a processing instruction inside an element",
            bytes ({ 0x56, 0x43, 0x32, 0x21, 0x08, 0, 0, 0, 0x3c, 0x61, 0x3e, 0x3c, 0x3f, 0x3f, 0x3e, 0x62 }), false },
        // Found by the fuzzer: inside what looks like a tag, the parser still took it for markup and hung.
        { "a processing instruction inside a broken tag",
            stateBlob (xmlDeclaration + "<VelmoraSorbane><PARAM id=\"release\" value=\"300.0\"/><PARreo_bala####&##"
                + xmlDeclaration + "=m_t\"ietil\" value=\"0.0\"/><PARAM id=\"tran/VelmoraSorbane>"), false },
        { "a processing instruction after the root",
            stateBlob (stateXml (paramsWith ({ { "release", "300.0" } }), "<?pi x?>text")), false },
        { "an overlong sequence in a tag name",
            stateBlob (stateXml (paramsWith ({ { "release", "300.0" } }), "<\xc1\xa1/>")), false },
        { "a surrogate in a value", stateBlob (stateXml (paramsWith ({ { "release", "3\xed\xa0\x80" } }))), false },
        { "bytes after a zero byte are not text", stateBlob (stateXml (paramsWith ({ { "release", "300.0" } })) + std::string (1, '\0') + "\xff<?x"), true },
        { "a zero byte inside the text", stateBlob (xmlDeclaration + "<VelmoraSorbane>" + std::string (1, '\0') + paramsXml (paramsWith ({ { "release", "300.0" } })) + "</VelmoraSorbane>"), false },
        { "elements nested 200000 deep", stateBlob (deep), false },
        { "more than 8 MB of text", stateBlob (wide), false },
        { "more than 1024 elements", stateBlob (stateXml (paramsWith ({ { "release", "300.0" } }), many)), false },
        { "a thousand elements in all", stateBlob (stateXml (paramsWith ({ { "release", "300.0" } }), many.substr (0, 4 * 900))), true },
        { "a document type", stateBlob (xmlDeclaration + "<!DOCTYPE a [<!ENTITY e \"&e;\">]><VelmoraSorbane>" + paramsXml (paramsWith ({ { "release", "300.0" } })) + "</VelmoraSorbane>"), true },
        { "text that is no XML", stateBlob ("<VelmoraSorbane><PARAM id=\"release\" value=\"300.0\"/>"), false },
    };

    // One prepared host serves the whole table, so damage left by one blob would also show in the
    // cases after it.
    ProcessorHarness host;
    host.prepare();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A value other than 300 and the default makes both outcomes visible: an accepted load
        // moves it, and a refused one must leave it at 640.
        host.set ("release", 640.0f);
        ChangeCounter changes;
        // The listener is added after the value is set, so the counter sees just the load. It must
        // be removed again within the pass, since it is a local object and the processor outlives
        // it.
        host.processor.addListener (&changes);

        const auto start = std::chrono::steady_clock::now();
        load (host.processor, c.blob);
        // The time limit catches input that is refused correctly but only after work that grows
        // far faster than its size.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
        host.processor.removeListener (&changes);

        EXPECT_EQ (valueOf (host.processor, "release"), c.changes ? 300.0f : 640.0f);
        EXPECT_EQ (changes.programChanges, c.changes ? 1 : 0);
        for (auto* parameter : host.processor.getParameters())
        {
            const float v = parameter->getValue();
            // Normalised values must stay within 0 to 1. Written this way round the check also
            // fails for a NaN, which compares false with everything.
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << parameter->getName (40);
        }
        // Rendering after each load, refused or not, shows that the instance still processes
        // audio.
        const auto out = host.render (2048, [] (int, int i) { return 0.25f * std::sin (0.05f * i); });
        for (std::size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
    }
}
