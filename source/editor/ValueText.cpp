#include "editor/ValueText.h"

#include <cmath>
#include <regex>
#include <string>

namespace velmora::sorbane
{

namespace
{
    // Typed numbers must be whole: "5", "5.", ".5" and "5.25", never "." alone,
    // blanks inside or a thousands separator. After a side prefix only an
    // unsigned number fits; elsewhere a sign and an exponent are allowed.
    const std::regex& unsignedNumber()
    {
        static const std::regex pattern{ R"(^[+]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$)" };
        return pattern;
    }

    const std::regex& signedNumber()
    {
        static const std::regex pattern{ R"(^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)" };
        return pattern;
    }

    bool matchesWhole (const std::regex& pattern, const juce::String& text)
    {
        return std::regex_match (text.toStdString(), pattern);
    }

    juce::String withDecimalPoint (const juce::String& text)
    {
        return text.replaceCharacter (',', '.');
    }

    struct SideReading
    {
        bool hasPrefix = false;
        std::optional<double> value; // empty when the text after the prefix is refused
    };

    // The balance's side prefix comes before the unit is stripped: "L 20%"
    // is the left side, not a number with a stray letter.
    SideReading readBalanceSide (const juce::String& trimmed, int mode)
    {
        const auto upper = withDecimalPoint (trimmed.toUpperCase());
        const juce::String left = mode == midSide ? "MID" : "L";
        const juce::String right = mode == midSide ? "SIDE" : "R";

        const auto isLeft = upper.startsWith (left);
        if (! isLeft && ! upper.startsWith (right))
            return {}; // no prefix: read as a signed number

        auto amount = upper.substring ((isLeft ? left : right).length()).trim();
        if (amount.endsWithChar ('%'))
            amount = amount.dropLastCharacters (1).trimEnd();

        if (! matchesWhole (unsignedNumber(), amount))
            return { true, std::nullopt };

        const auto v = amount.getDoubleValue();
        if (! std::isfinite (v) || v > 100.0)
            return { true, std::nullopt };

        return { true, isLeft ? -v : v };
    }
} // namespace

ValueTextRules ValueTextRules::forRow (const parameters::Continuous& row)
{
    const juce::String id{ row.id };

    ValueTextRules rules;
    rules.percent = id == "mix";
    rules.balance = id == "stereo_balance";
    rules.hasOff = id == "sc_hpf" || id == "sc_lpf";
    rules.offAtOrBelow = id == "sc_hpf";
    rules.offValue = id == "sc_hpf" ? row.minimum : row.maximum;
    rules.unitText = rules.percent ? juce::String ("%") : juce::String (row.unit);
    rules.milliseconds = rules.unitText == "ms";
    return rules;
}

juce::String formatValue (const ValueTextRules& rules, double value, int balanceMode)
{
    if (rules.hasOff)
    {
        const auto pastOff = rules.offAtOrBelow ? value < rules.offValue : value > rules.offValue;
        if (value == rules.offValue || pastOff)
            return "Off";
    }

    const auto x = rules.percent ? value * 100.0 : value;
    const auto decimals = rules.milliseconds ? 2 : 1;
    const auto smallestShown = rules.milliseconds ? 0.005 : 0.05;
    const auto magnitude = std::abs (x);

    // A value too small to show a digit is shown as plain zero, never "-0.0".
    auto text = magnitude < smallestShown ? juce::String (0.0, decimals) : juce::String (x, decimals);

    // Times read 1.5 and 5.0 rather than 1.50 and 5.00, but keep 1.25.
    if (rules.milliseconds && text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);

    if (rules.balance)
    {
        if (balanceMode == savedRouting)
            return "Saved";

        if (magnitude < 0.05)
            return "0.0%";

        const auto midSideMode = balanceMode == midSide;
        const auto* side = x < 0.0 ? (midSideMode ? "Mid " : "L ") : (midSideMode ? "Side " : "R ");
        return side + juce::String (magnitude, 1) + "%";
    }

    // The filters carry no slider suffix, so that "Off" stands alone.
    return rules.hasOff ? text + " Hz" : text;
}

std::optional<double> parseValue (const ValueTextRules& rules, const parameters::Continuous& row,
    const juce::String& text, int balanceMode, int stereoMode)
{
    auto t = text.trim();

    if (rules.balance)
    {
        // Between a change of "stereo_mode" and the knob following it, a typed
        // side could mean either form: refuse rather than guess.
        if (balanceMode == savedRouting || balanceMode != stereoMode)
            return std::nullopt;

        if (const auto side = readBalanceSide (t, balanceMode); side.hasPrefix)
            return side.value;
    }

    if (rules.unitText.isNotEmpty() && t.endsWithIgnoreCase (rules.unitText))
        t = t.dropLastCharacters (rules.unitText.length()).trimEnd();

    if (rules.hasOff && t.equalsIgnoreCase ("Off"))
        return rules.offValue;

    t = withDecimalPoint (t);
    if (! matchesWhole (signedNumber(), t))
        return std::nullopt;

    const auto v = t.getDoubleValue() / (rules.percent ? 100.0 : 1.0);

    if (rules.balance && (v < row.minimum || v > row.maximum))
        return std::nullopt;

    if (! std::isfinite (v))
        return std::nullopt;

    return v;
}

juce::String textValueSuffix (const ValueTextRules& rules)
{
    if (rules.hasOff || rules.balance || rules.unitText.isEmpty())
        return {};

    return " " + rules.unitText;
}

void installValueText (juce::Slider& slider, const parameters::Continuous& row, std::function<int()> balanceMode,
    std::function<int()> stereoMode)
{
    const auto rules = ValueTextRules::forRow (row);

    slider.textFromValueFunction = [rules, balanceMode] (double value)
    { return formatValue (rules, value, balanceMode()); };

    slider.valueFromTextFunction = [rules, row, balanceMode, stereoMode, &slider] (const juce::String& text)
    { return parseValue (rules, row, text, balanceMode(), stereoMode()).value_or (slider.getValue()); };

    slider.setTextValueSuffix (textValueSuffix (rules));
}

} // namespace velmora::sorbane
