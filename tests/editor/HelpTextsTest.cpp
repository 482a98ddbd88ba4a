// Every parameter with a control has its help text, named like the control.

#include "editor/HelpTexts.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <set>

using velmora::sorbane::helpText;

namespace
{
    // Parameters kept only for older projects, without a control or a text.
    const std::set<juce::String> withoutText { "balance", "route", "stereo_link" };

    void expectTextFor (const char* id)
    {
        SCOPED_TRACE (id);
        const auto text = helpText (id);
        if (withoutText.count (id) != 0)
        {
            EXPECT_TRUE (text.isEmpty());
            return;
        }
        // The part before the first colon names the control for the card's heading.
        EXPECT_GT (text.indexOf (": "), 0) << text;
        EXPECT_GT (text.length(), text.indexOf (": ") + 2) << text;
    }
}

TEST (HelpTexts, EveryParameterOutsideTheLegacyThreeHasANamedText)
{
    namespace p = velmora::sorbane::parameters;
    for (const auto& row : p::continuousTable)
        expectTextFor (row.id);
    expectTextFor (p::stereoBalance.id);
    for (const auto& row : p::steppedTable)
        expectTextFor (row.id);
    for (const auto& row : p::modeSelectors)
        expectTextFor (row.id);
}

TEST (HelpTexts, LookupIsExactAndStable)
{
    EXPECT_TRUE (helpText ("Mode").isEmpty());
    EXPECT_TRUE (helpText ("mode ").isEmpty());
    EXPECT_TRUE (helpText ("").isEmpty());
    EXPECT_TRUE (helpText ("range").startsWith ("Depth: the most any band"));
    EXPECT_TRUE (helpText ("depth").startsWith ("Depth Scale: scales every band's cut"));
    EXPECT_TRUE (helpText ("curve").startsWith ("Curve: "));
    EXPECT_TRUE (helpText ("bio").startsWith ("Bio: "));
    EXPECT_EQ (helpText ("mix"), helpText ("mix"));
    EXPECT_EQ (helpText ("mix"), "Mix: blend of the processed track with the dry one, which is delayed by the same "
                                 "latency. 0% is the dry track, 100% the processed one only, with Gain.");
}
