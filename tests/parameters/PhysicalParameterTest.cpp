/*
 * Exercises single PhysicalParameter objects of a fresh processor: normalised writes from the
 * host, physical writes made as gestures, and the text a host shows or parses. The fixture looks
 * parameters up by identifier and dereferences the result, relying on findParameter not returning
 * null. The tests check that writes ignore non-finite input, clamp to the range and snap choices
 * to whole indices. They also check that a write publishes to the store only when the value
 * changes and leaves other entries and the current program as they were.
 */
#include "processor/TamarindAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tamarind::ParameterIndex::edge;
using tamarind::ParameterIndex::level;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct PhysicalParameterTest : ::testing::Test
{
    TamarindAudioProcessor processor;
    tamarind::Parameters& params = processor.params;

    // No null check is needed: an unknown identifier yields the first parameter.
    tamarind::PhysicalParameter& parameter (const char* identifier)
    {
        return *params.findParameter (identifier);
    }
};
} // namespace

TEST_F (PhysicalParameterTest, SetValueIgnoresNonFiniteAndClampsToTheRange)
{
    auto& drive = parameter ("pre0");
    drive.setPhysicalValue (6.0f);

    // Each non-finite normalised value is ignored, so the 6 dB set before survives.
    for (const auto bad : { notANumber, inf, -inf })
    {
        drive.setValue (bad);
        EXPECT_EQ (drive.getPhysicalValue(), 6.0f);
    }

    // The drive range is -24 to 24 dB, so normalised 1.5 clamps to the top and -0.2 to the bottom.
    drive.setValue (1.5f);
    EXPECT_EQ (drive.getPhysicalValue(), 24.0f);
    drive.setValue (-0.2f);
    EXPECT_EQ (drive.getPhysicalValue(), -24.0f);

    auto& shape = parameter ("shape");
    // Choices run 0 to 4, so normalised 0.6 gives 2.4, stored as index 2.
    shape.setValue (0.6f);
    EXPECT_EQ (shape.getPhysicalValue(), 2.0f) << "choices store whole indices";
}

TEST_F (PhysicalParameterTest, SettingTheCurrentValuePublishesNothing)
{
    auto& mix = parameter ("mix");
    // The store's generation counts publications; writing the value already held must not add one.
    const auto generation = params.store->generation();
    mix.setValue (mix.getValue());
    EXPECT_EQ (params.store->generation(), generation);

    mix.setValue (0.25f);
    EXPECT_EQ (params.store->generation(), generation + 1);
    // Mix's physical value equals its normalised one here, 0.25 in and 0.25 out.
    EXPECT_EQ (mix.getPhysicalValue(), 0.25f);
}

TEST_F (PhysicalParameterTest, SetValueKeepsOtherEntriesAndTheProgram)
{
    // A program is selected first so the check also covers factoryProgram staying 5 after a single
    // write.
    processor.setCurrentProgram (5);
    const auto before = params.store->read();
    parameter ("edge2").setValue (0.3f);
    const auto after = params.store->read();

    for (std::size_t i = 0; i < tamarind::numParameters; ++i)
    {
        if (i == edge (2))
            continue;

        EXPECT_EQ (after.values[i], before.values[i]) << i;
    }

    EXPECT_EQ (after.factoryProgram, 5);
}

TEST_F (PhysicalParameterTest, TextsForTheHost)
{
    struct Case
    {
        const char* identifier;
        float physical;
        int maximumLength;
        const char* text;
    };

    // Length 0 means no limit and 3 truncates the choice name. Levels show two decimals, Hz shows
    // up to three with trailing zeros dropped, and mix shows as a percentage.
    const Case cases[] = {
        { "shape", 2.0f, 0, "Curve 3" },
        { "solo", 0.0f, 0, "All bands" },
        { "edge2", 742.462036f, 0, "742.462" },
        { "edge4", 22049.998f, 0, "22050" },
        { "edge0", 25.0f, 0, "25" },
        { "edge1", 136.240784f, 0, "136.241" },
        { "post0", 0.0f, 0, "0.00" },
        { "input", -12.0f, 0, "-12.00" },
        { "output", 20.0f, 0, "20.00" },
        { "mix", 1.0f, 0, "100.00" },
        { "mix", 0.5f, 0, "50.00" },
        { "shape", 0.0f, 3, "Cur" },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (c.identifier);
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.physical), c.maximumLength), juce::String (c.text))
            << c.identifier << " at " << c.physical;
    }

    // Normalised 0.5 maps to index 2 ("Curve 3"), and NaN falls back to the first choice.
    EXPECT_EQ (parameter ("shape").getText (0.5f, 0), "Curve 3");
    EXPECT_EQ (parameter ("shape").getText (notANumber, 0), "Curve 1")
        << "a host passing NaN gets a text, not a crash";
}

TEST_F (PhysicalParameterTest, TextTypedByTheHostUser)
{
    struct Case
    {
        const char* identifier;
        const char* text;
        float physical;
    };

    // Choice text must match a name exactly, so "curve 5" gives 0, while a bare number is taken as
    // an index. Unparsable or empty text gives the range start for an edge and 0 dB for input.
    // Out-of-range numbers clamp: "1e9" gives the top edge and "40" the level's top of about 12
    // dB. Mix text is a percentage.
    const Case cases[] = {
        { "shape", "Curve 5", 4.0f },   { "shape", "curve 5", 0.0f },    { "shape", "2", 2.0f },
        { "shape", "Band 1", 0.0f },    { "solo", "Band 3", 3.0f },      { "edge1", "440 Hz", 440.0f },
        { "edge1", "", 24.9999905f },   { "edge1", "1e9", 22050.0098f }, { "mix", "50", 0.5f },
        { "input", "loud", 0.0f },      { "input", "", 0.0f },           { "pre0", "-6.5 dB", -6.5f },
        { "post0", "40", 12.0000029f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (c.identifier);
        const auto normalised = p.getValueForText (c.text);
        EXPECT_TRUE (std::isfinite (normalised));
        // A relative plus absolute tolerance, so zero targets still get a margin.
        EXPECT_NEAR (p.convertFrom0to1 (normalised), c.physical, std::abs (c.physical) * 1e-5f + 1e-5f)
            << c.identifier << " '" << c.text << "'";
    }

    // The last choice maps to exactly 1.
    EXPECT_EQ (parameter ("shape").getValueForText ("Curve 5"), 1.0f);
}

TEST_F (PhysicalParameterTest, GestureWriteStoresSnappedValueAndSkipsNonFinite)
{
    auto& shape = parameter ("shape");
    // A gesture write snaps a choice to the nearest whole index: 2.6 becomes 3.
    shape.setPhysicalValueAsGesture (2.6f);
    EXPECT_EQ (shape.getPhysicalValue(), 3.0f);

    const auto generation = params.store->generation();
    // A NaN gesture is dropped before it reaches the store.
    shape.setPhysicalValueAsGesture (notANumber);
    EXPECT_EQ (params.store->generation(), generation);

    auto& level0 = *params.parameters[level (0)];
    // The level range tops out just above 12 dB, so 100 clamps there.
    level0.setPhysicalValueAsGesture (100.0f);
    EXPECT_EQ (level0.getPhysicalValue(), 12.0000029f);
}
