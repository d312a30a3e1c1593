/*
 * Checks how toEngineSettings turns a ParameterSnapshot's flat float values into typed engine
 * fields. It covers the default settings, which snapshot index feeds each field, and how the shape
 * and solo choices become integers.
 */
#include "parameters/EngineSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tamarind;

TEST (EngineSettings, DefaultsAreTheDocumentedOnes)
{
    const EngineSettings settings;
    EXPECT_EQ (settings.edges[1], 136.240784);
    EXPECT_EQ (settings.edges[4], 22049.998047);
    EXPECT_EQ (settings.soloBand, -1);
    EXPECT_EQ (settings.curve, 0);
    EXPECT_EQ (settings.mix, 1.0f);
}

TEST (EngineSettings, EveryFieldComesFromTheSnapshot)
{
    ParameterSnapshot snapshot;

    for (std::size_t i = 0; i < numParameters; ++i)
        snapshot.values[i] = static_cast<float> (i) + 0.25f;

    // These overwrite the i + 0.25 pattern with whole choices. A solo of 0 gives soloBand -1, one
    // below the parameter's value.
    snapshot.values[ParameterIndex::shape] = 2.0f;
    snapshot.values[ParameterIndex::solo] = 0.0f;

    const auto settings = toEngineSettings (snapshot);

    EXPECT_EQ (settings.inputGain, 0.25f);
    EXPECT_EQ (settings.outputGain, 1.25f);
    EXPECT_EQ (settings.curve, 2);
    EXPECT_EQ (settings.soloBand, -1);

    for (std::size_t band = 0; band < 4; ++band)
    {
        // Drive and level alternate per band from index 4. So band 2 reads drive from index 8
        // (8.25) and level from index 9 (9.25), with the edges at 12 to 16 and the mix at 17.
        EXPECT_EQ (settings.drive[band], static_cast<float> (4 + 2 * band) + 0.25f);
        EXPECT_EQ (settings.level[band], static_cast<float> (5 + 2 * band) + 0.25f);
    }

    for (std::size_t edge = 0; edge < 5; ++edge)
        EXPECT_EQ (settings.edges[edge], static_cast<double> (12 + edge) + 0.25);

    EXPECT_EQ (settings.mix, 17.25f);
}

TEST (EngineSettings, ChoicesTruncateTowardZero)
{
    struct Case
    {
        float shape, solo;
        std::int32_t curve, soloBand;
    };

    // Fractions truncate toward zero, and solo then drops by one (1.9 to 1 to 0). NaN, infinities
    // and ±1e30 give curve 0 and soloBand -1, not the nearest end of the range.
    const Case cases[] = {
        { 4.0f, 4.0f, 4, 3 },
        { 2.9f, 1.9f, 2, 0 },
        { -0.5f, -0.5f, 0, -1 },
        { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0, -1 },
        { 1e30f, -1e30f, 0, -1 },
    };

    for (const auto& c : cases)
    {
        ParameterSnapshot snapshot;
        snapshot.values[ParameterIndex::shape] = c.shape;
        snapshot.values[ParameterIndex::solo] = c.solo;
        const auto settings = toEngineSettings (snapshot);
        EXPECT_EQ (settings.curve, c.curve) << c.shape;
        EXPECT_EQ (settings.soloBand, c.soloBand) << c.solo;
    }
}
