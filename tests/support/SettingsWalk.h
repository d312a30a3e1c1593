#pragma once

// The engine tests' random automation: settings changes a user (or a broken host) could make.

#include "parameters/EngineSettings.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace tamarind::test
{

/** Random settings changes from small to wild, each kind of change often enough to overlap the
    others: one edge or a pair, curve, solo, mix (with its exact 0 and 1), gains, now and then a
    value the sanitising must repair, and often nothing at all. */
class SettingsWalk
{
public:
    explicit SettingsWalk (std::uint64_t seed)
        : random (seed)
    {
    }

    EngineSettings next (EngineSettings s, double sampleRate)
    {
        if (chance (0.3))
            return s;

        if (chance (0.35))
        {
            const auto edge = pick (5);
            s.edges[edge] = chance (0.1) ? wildEdge() : 20.0 * std::pow (0.6 * sampleRate / 20.0, unit());

            if (chance (0.3))
                s.edges[(edge + 1) % 5] = 20.0 * std::pow (0.6 * sampleRate / 20.0, unit());
        }

        if (chance (0.25))
            s.curve = chance (0.05) ? static_cast<int> (pick (9)) - 2 : static_cast<int> (pick (5));

        if (chance (0.25))
            s.soloBand = chance (0.05) ? static_cast<int> (pick (9)) - 3 : static_cast<int> (pick (5)) - 1;

        if (chance (0.3))
        {
            const float mixes[] { 0.0f, 1.0f, 0.5f, 0.25f, 0.9f, static_cast<float> (unit()) };
            s.mix = chance (0.03) ? std::numeric_limits<float>::quiet_NaN() : mixes[pick (6)];
        }

        if (chance (0.4))
        {
            const auto band = pick (4);
            s.drive[band] = decibels();
            s.level[band] = decibels();
        }

        if (chance (0.2))
            s.inputGain = decibels();

        if (chance (0.2))
            s.outputGain = chance (0.4) ? 0.0f : decibels();

        return s;
    }

    bool chance (double p) { return unit() < p; }
    std::size_t pick (std::size_t n) { return static_cast<std::size_t> (random() % n); }
    double unit() { return std::uniform_real_distribution<double> (0.0, 1.0) (random); }

private:
    float decibels()
    {
        if (chance (0.05))
        {
            const float wild[] { std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), -100.0f, 30.0f };
            return wild[pick (4)];
        }

        return static_cast<float> (unit() * 48.0 - 24.0);
    }

    double wildEdge()
    {
        const double wild[] { std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::infinity(),
                              -50.0,
                              0.0,
                              10.0,
                              1e9 };
        return wild[pick (6)];
    }

    std::mt19937_64 random;
};

} // namespace tamarind::test
