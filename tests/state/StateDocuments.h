#pragma once

// Saved-state documents the state tests build: a valid set that differs from the start-up values in
// every parameter, variations of it, blobs wrapped as hosts hand them over, and loading a blob into
// a fresh processor with the all-or-nothing checks.

#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ruzo::test
{
using tamarind::numParameters;

// A complete, valid set that differs from the start-up values in every parameter.
// clang-format off
inline const char* const identifiers[numParameters] = { "input", "output", "shape", "solo", "pre0", "post0", "pre1", "post1",
                                                 "pre2", "post2", "pre3", "post3", "edge0", "edge1", "edge2", "edge3",
                                                 "edge4", "mix" };
inline const char* const baseValues[numParameters] = { "6.5", "-11.5", "2", "3", "10.25", "8.5", "-3", "-12", "-0.5", "8.5",
                                                "18", "12", "59.82", "306.36", "752.64", "3754.15", "6835.23", "0.75" };
// clang-format on

struct Param
{
    juce::String id;
    juce::String value;
    bool hasValue = true;
};

inline std::vector<Param> baseParams()
{
    std::vector<Param> params;

    for (std::size_t i = 0; i < numParameters; ++i)
        params.push_back ({ identifiers[i], baseValues[i] });

    return params;
}

inline juce::String document (const juce::String& rootAttributes, const std::vector<Param>& params,
                              const juce::String& extraChildren = {})
{
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TamarindState" + rootAttributes + ">";

    for (const auto& p : params)
        text << "<PARAM id=\"" << p.id << "\"" << (p.hasValue ? " value=\"" + p.value + "\"" : juce::String())
             << "/>";

    return text + extraChildren + "</TamarindState>";
}

inline const juce::String current = " factoryProgram=\"7\" stateVersion=\"3\"";

inline juce::String withValue (const char* id, const juce::String& value)
{
    auto params = baseParams();

    for (auto& p : params)
        if (p.id == id)
            p.value = value;

    return document (current, params);
}

/** Applies a blob to a fresh processor and checks all-or-nothing: a rejection changes nothing
    at all, an acceptance publishes once, counts once and holds a complete set. */
inline std::optional<tamarind::ParameterSnapshot> load (const juce::MemoryBlock& blob,
                                                        const std::string& label)
{
    StateHost host;
    const auto before = observe (host);
    restore (host, blob);
    const auto after = observe (host);

    if (after.stateChanges == before.stateChanges)
    {
        EXPECT_TRUE (sameSnapshot (after.snapshot, before.snapshot)) << label;
        EXPECT_EQ (after.generation, before.generation) << label;
        return std::nullopt;
    }

    EXPECT_EQ (after.stateChanges, before.stateChanges + 1) << label;
    EXPECT_EQ (after.generation, before.generation + 1) << label << ": one publication for the whole set";
    EXPECT_EQ (host.getCurrentProgram(), after.snapshot.factoryProgram) << label;
    return after.snapshot;
}

inline std::optional<tamarind::ParameterSnapshot> load (const juce::String& text, const std::string& label)
{
    return load (wrapText (text), label);
}

inline juce::MemoryBlock withHeader (std::uint32_t magic, std::int32_t length, const std::string& payload)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (static_cast<int> (magic));
    out.writeInt (length);
    out.write (payload.data(), payload.size());
    out.flush();
    return block;
}

inline std::string repeat (const std::string& piece, std::size_t times)
{
    std::string result;
    result.reserve (piece.size() * times);

    for (std::size_t i = 0; i < times; ++i)
        result += piece;

    return result;
}

inline std::string validText()
{
    return document (current, baseParams()).toStdString();
}

/** The valid document with something put just before its closing tag. */
inline std::string validWithInside (const std::string& inside)
{
    auto text = validText();
    text.insert (text.rfind ("</TamarindState>"), inside);
    return text;
}

inline juce::MemoryBlock wrapRaw (const std::string& text)
{
    return withHeader (0x21324356, static_cast<std::int32_t> (text.size()), text + '\0');
}
} // namespace ruzo::test
