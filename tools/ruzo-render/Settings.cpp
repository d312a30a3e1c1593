/*
 * Resolves command-line parameter and program choices against the hosted plug-in and prints their
 * listings. Parameters are addressed by their position in parameterIdentifiers. findParameter maps
 * an identifier or shown name to that index, valueForTypedText checks typed text against the range
 * or choice names the plug-in displays, and applySetting chains the two. Because hosted parameters
 * are reached only as text, ranges, choices and band edges are all recovered by asking a parameter
 * to format values and parsing the result.
 */
#include "Settings.h"

#include "Options.h"

#include <cmath>
#include <iomanip>
#include <optional>
#include <regex>
#include <sstream>

namespace tamarind::render
{

namespace
{
constexpr int edgeParameterIndex = 12;

struct TypedNumber
{
    double value = 0.0;
    std::string unit;
};

/** A plain decimal number, optionally followed by a unit; nothing else. */
std::optional<TypedNumber> parseTypedNumber (const std::string& text)
{
    // Accepts 12, -3.5, .5, 2e3 or 2.5 kHz, with spaces around them. Group 1 is the number and
    // group 2 the unit letters or %, so "2.5 kHz" gives 2.5 and "kHz". The pattern is static, so
    // it is compiled only once.
    static const std::regex form (
        R"(^\s*([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)\s*([A-Za-z%]*)\s*$)");
    std::smatch match;

    if (! std::regex_match (text, match, form))
        return std::nullopt;

    const auto value = std::strtod (match[1].str().c_str(), nullptr);

    // An exponent can overflow, as in 1e999, and that is refused like any text that is not a
    // number.
    if (! std::isfinite (value))
        return std::nullopt;

    return TypedNumber { value, match[2].str() };
}

std::string joined (const juce::StringArray& names)
{
    return names.joinIntoString (", ").toStdString();
}

juce::String identifierOf (int index)
{
    return parameterIdentifiers[static_cast<size_t> (index)];
}

/** The range as the host shows it, in the units a user types. */
std::pair<double, double> shownRange (juce::AudioProcessorParameter& parameter)
{
    // The texts at normalised 0 and 1 are the shown ends. Both must parse as a number, optionally
    // followed by a unit, or the parameter is reported as unexpected.
    const auto low = parseTypedNumber (parameter.getText (0.0f, 64).toStdString());
    const auto high = parseTypedNumber (parameter.getText (1.0f, 64).toStdString());

    if (! low || ! high)
        throw UserError ("the plug-in shows an unexpected range for " + parameter.getName (64).toStdString());

    return { low->value, high->value };
}

std::string numberText (double value)
{
    std::ostringstream text;
    // Nine significant digits in default notation keep messages short: 20000 prints as 20000 and
    // 0.1 as 0.1. The same text is also handed to getValueForText.
    text << std::setprecision (9) << value;
    return text.str();
}

constexpr int mostChoices = 64;

/** JUCE's hosted VST3 parameters list no value strings, so the names are asked for step by step. */
juce::StringArray choiceNames (juce::AudioProcessorParameter& parameter)
{
    const auto steps = parameter.getNumSteps();

    // Only discrete parameters with 2 to 64 steps count as choices; every other parameter is
    // treated as numeric.
    if (! parameter.isDiscrete() || steps < 2 || steps > mostChoices)
        return {};

    juce::StringArray names;

    for (int step = 0; step < steps; ++step)
        names.add (parameter.getText (static_cast<float> (step) / static_cast<float> (steps - 1), 64));

    return names;
}

bool isChoice (juce::AudioProcessorParameter& parameter)
{
    return ! choiceNames (parameter).isEmpty();
}
} // namespace

juce::AudioProcessorParameter& ruzoParameter (juce::AudioProcessor& plugin, int index)
{
    // Relies on the plug-in's own parameters being the first parameterCount entries of the host's
    // list.
    return *plugin.getParameters()[index];
}

int findParameter (juce::AudioProcessor& plugin, const std::string& identifierOrName)
{
    const juce::String wanted (identifierOrName);

    // Every exact match is tried before any case-insensitive one. This way an exact name is never
    // shadowed by an earlier parameter that matches only when case is ignored.
    for (int index = 0; index < parameterCount; ++index)
        if (wanted == identifierOf (index) || wanted == ruzoParameter (plugin, index).getName (64))
            return index;

    for (int index = 0; index < parameterCount; ++index)
        if (wanted.equalsIgnoreCase (identifierOf (index))
            || wanted.equalsIgnoreCase (ruzoParameter (plugin, index).getName (64)))
            return index;

    throw UserError ("unknown parameter \"" + identifierOrName + "\" (see --list-parameters)");
}

float valueForTypedText (juce::AudioProcessor& plugin, int index, const std::string& text)
{
    auto& parameter = ruzoParameter (plugin, index);
    const auto identifier = identifierOf (index).toStdString();

    if (isChoice (parameter))
    {
        const auto names = choiceNames (parameter);
        const auto trimmed = juce::String (text).trim();

        // The plug-in's own spelling of the name is passed on, not the user's casing, so the
        // plug-in parses text it produced itself.
        for (const auto& name : names)
            if (trimmed.equalsIgnoreCase (name))
                return parameter.getValueForText (name);

        throw UserError (identifier + " cannot take \"" + text + "\": choose one of " + joined (names));
    }

    const auto label = parameter.getLabel().trim();
    const auto [low, high] = shownRange (parameter);
    const auto expected = identifier + " takes a number"
                          + (label.isEmpty() ? "" : " in " + label.toStdString()) + " from "
                          + numberText (low) + " to " + numberText (high);
    const auto typed = parseTypedNumber (text);

    if (! typed)
        throw UserError (identifier + " cannot take \"" + text + "\": " + expected);

    auto value = typed->value;
    const juce::String unit (typed->unit);

    // A unit is optional; if one is given, it must equal the shown label, ignoring case. For a Hz
    // parameter, kHz or k scales the number, so "2.5k" becomes 2500 before the inclusive range
    // check.
    if (unit.isNotEmpty() && ! unit.equalsIgnoreCase (label))
    {
        if (label == "Hz" && (unit.equalsIgnoreCase ("kHz") || unit.equalsIgnoreCase ("k")))
            value *= 1000.0;
        else
            throw UserError (identifier + " cannot take \"" + text + "\": " + expected);
    }

    if (! (value >= low && value <= high))
        throw UserError (identifier + " cannot take " + text + ": " + expected);

    // The checked number goes back through the plug-in's own text parser, so the mapping to 0..1
    // is the plug-in's own.
    return parameter.getValueForText (numberText (value));
}

void applySetting (juce::AudioProcessor& plugin, const std::string& identifierOrName, const std::string& text)
{
    const auto index = findParameter (plugin, identifierOrName);
    // The text is validated fully before anything is set, so a rejected --set leaves the parameter
    // as it was.
    ruzoParameter (plugin, index).setValueNotifyingHost (valueForTypedText (plugin, index, text));
}

int findProgram (juce::AudioProcessor& plugin, const std::string& indexOrName)
{
    const auto count = plugin.getNumPrograms();

    // Only all-digit strings shorter than six characters are read as indices, which keeps stoi
    // within range. Any other string, such as a longer run of digits, is looked up as a name.
    if (! indexOrName.empty() && indexOrName.size() < 6
        && indexOrName.find_first_not_of ("0123456789") == std::string::npos)
    {
        const auto index = std::stoi (indexOrName);

        if (index >= count)
            throw UserError ("there is no program " + indexOrName + "; programs are numbered 0 to "
                             + std::to_string (count - 1));

        return index;
    }

    const juce::String wanted (indexOrName);

    for (int index = 0; index < count; ++index)
        if (plugin.getProgramName (index) == wanted)
            return index;

    for (int index = 0; index < count; ++index)
        if (plugin.getProgramName (index).equalsIgnoreCase (wanted))
            return index;

    throw UserError ("unknown program \"" + indexOrName + "\" (see --list-programs)");
}

std::vector<float> settingsSnapshot (juce::AudioProcessor& plugin)
{
    std::vector<float> values;

    for (int index = 0; index < parameterCount; ++index)
        values.push_back (ruzoParameter (plugin, index).getValue());

    // The program number is appended as a float, so comparing one vector compares both the
    // parameter values and the program.
    values.push_back (static_cast<float> (plugin.getCurrentProgram()));
    return values;
}

std::array<double, 5> bandEdges (juce::AudioProcessor& plugin)
{
    std::array<double, 5> edges {};

    // The five edges come from consecutive parameters starting at index 12. getDoubleValue takes
    // the leading number of the shown text, so "250 Hz" would give 250.
    for (size_t k = 0; k < edges.size(); ++k)
    {
        const auto text =
            ruzoParameter (plugin, edgeParameterIndex + static_cast<int> (k)).getCurrentValueAsText();
        edges[k] = text.getDoubleValue();
    }

    return edges;
}

void listPrograms (juce::AudioProcessor& plugin, std::ostream& out)
{
    const auto current = plugin.getCurrentProgram();

    for (int index = 0; index < plugin.getNumPrograms(); ++index)
        out << std::setw (3) << index << "  " << plugin.getProgramName (index)
            << (index == current ? "  (current)" : "") << "\n";
}

void listParameters (juce::AudioProcessor& plugin, std::ostream& out)
{
    struct Row
    {
        std::string identifier, name, range, defaultText, current;
    };

    // The heading is the first row, so the column widths also cover the titles.
    std::vector<Row> rows { { "ID", "NAME", "RANGE", "DEFAULT", "CURRENT" } };

    for (int index = 0; index < parameterCount; ++index)
    {
        auto& parameter = ruzoParameter (plugin, index);
        const auto label = parameter.getLabel().trim();
        auto withLabel = [&] (const juce::String& text)
        { return (label.isEmpty() ? text : text + " " + label).toStdString(); };

        Row row;
        row.identifier = identifierOf (index).toStdString();
        row.name = parameter.getName (64).toStdString();
        // A numeric range shows the label once, after the upper end, as in "20 to 20000 Hz".
        row.range = isChoice (parameter) ? joined (choiceNames (parameter))
                                         : parameter.getText (0.0f, 64).toStdString() + " to "
                                               + withLabel (parameter.getText (1.0f, 64));
        row.defaultText = withLabel (parameter.getText (parameter.getDefaultValue(), 64));
        row.current = withLabel (parameter.getCurrentValueAsText());
        rows.push_back (row);
    }

    // Only the first four columns are padded, each to its longest entry plus two spaces; the last
    // column stays ragged.
    std::array<size_t, 4> widths {};

    for (const auto& row : rows)
    {
        widths[0] = std::max (widths[0], row.identifier.size());
        widths[1] = std::max (widths[1], row.name.size());
        widths[2] = std::max (widths[2], row.range.size());
        widths[3] = std::max (widths[3], row.defaultText.size());
    }

    for (const auto& row : rows)
        out << std::left << std::setw (static_cast<int> (widths[0] + 2)) << row.identifier
            << std::setw (static_cast<int> (widths[1] + 2)) << row.name
            << std::setw (static_cast<int> (widths[2] + 2)) << row.range
            << std::setw (static_cast<int> (widths[3] + 2)) << row.defaultText << row.current << "\n";
}

} // namespace tamarind::render
