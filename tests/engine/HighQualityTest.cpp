#include "AliasMeasurement.h"
#include "engine/BandEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace tamarind
{
namespace
{

constexpr int latency = BandEngine::latencyFor (EngineQuality::high, 48000.0);

std::vector<float> impulseThrough (BandEngine& engine, int frames)
{
    std::vector<float> l (static_cast<std::size_t> (frames)), r (l.size());
    l[0] = r[0] = 0.5f;
    float* channels[2] { l.data(), r.data() };
    engine.process (channels, 2, frames);
    return l;
}

TEST (HighQuality, AliasRatioMeetsTheGoalForEveryCurveAtFullBandDrive)
{
    struct Case
    {
        double frequency;
        double boundDb;
    };

    // At every common rate: the oversampling factor follows the rate, and at 44.1 kHz the ninth
    // harmonic of 2.7 kHz, at 24.3 kHz, is just above the Nyquist frequency and folds to 19.8 kHz
    // unless the decimation to the base rate removes it.
    for (const double fs : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const Case c : { Case { 2700.0, -60.0 }, Case { 6100.0, -55.0 } })
        {
            for (int curve = 0; curve < numCurves; ++curve)
            {
                BandEngine engine;
                test::prepareForSine (engine, EngineQuality::high, curve, c.frequency, 24.0f, fs);
                const double ratio =
                    test::aliasRatioDb (test::renderSine (engine, c.frequency), c.frequency, fs);
                EXPECT_LE (ratio, c.boundDb)
                    << fs << " Hz rate, " << c.frequency << " Hz, curve " << curve + 1;
            }
        }
    }
}

TEST (HighQuality, HarmonicsStayWithinATenthOfADecibelOfStandard)
{
    // 197 Hz divides neither rate, so aliases fall between the harmonics, not on them. 44.1 kHz
    // decimates through the steep filter, 48 kHz through the short one.
    constexpr double frequency = 197.0;

    for (const double fs : { 44100.0, 48000.0 })
    {
        for (int curve = 0; curve < numCurves; ++curve)
        {
            std::vector<double> power[2];

            for (int q = 0; q < 2; ++q)
            {
                BandEngine engine;
                test::prepareForSine (engine, q == 0 ? EngineQuality::standard : EngineQuality::high, curve,
                                      frequency, 12.0f, fs);
                power[q] = test::powerSpectrum (test::renderSine (engine, frequency));
            }

            const double fundamental = test::partialLevelDb (power[0], frequency, fs);

            for (int h = 1; h <= 10; ++h)
            {
                const double standard = test::partialLevelDb (power[0], h * frequency, fs);
                const double high = test::partialLevelDb (power[1], h * frequency, fs);

                // The curves are odd, so a sine gets no even harmonics: what Standard shows at an
                // even multiple, over 100 dB down, is aliasing that lands there, which High may
                // only lower.
                if (standard < fundamental - 100.0)
                    EXPECT_LE (high, standard + 0.1)
                        << fs << " Hz rate, curve " << curve + 1 << ", partial " << h;
                else
                    EXPECT_NEAR (high, standard, 0.1)
                        << fs << " Hz rate, curve " << curve + 1 << ", partial " << h;
            }
        }
    }
}

TEST (HighQuality, OutputIsStandardsDelayedByTheLatencyWhereNothingAliases)
{
    // Gentle drive keeps curve 1 close to a straight line, so there is little to alias and the two
    // modes differ by the filters' ripple and the remaining aliasing only, once aligned.
    for (double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        EngineSettings s;
        s.drive = { -12.0f, -12.0f, -12.0f, -12.0f };
        std::vector<float> out[2];

        for (int q = 0; q < 2; ++q)
        {
            BandEngine engine;
            engine.setSampleRate (fs);
            engine.setQuality (q == 0 ? EngineQuality::standard : EngineQuality::high);
            engine.restart();
            engine.applySettings (s);
            std::vector<float> l (8192), r (8192);

            for (std::size_t i = 0; i < l.size(); ++i)
                l[i] = r[i] = static_cast<float> (
                    0.5 * std::sin (2.0 * 3.14159265358979 * 1000.0 * static_cast<double> (i) / fs));

            float* channels[2] { l.data(), r.data() };
            engine.process (channels, 2, 8192);
            out[q] = l;
        }

        double error = 0.0, signal = 0.0;
        const auto delay = static_cast<std::size_t> (BandEngine::latencyFor (EngineQuality::high, fs));

        for (std::size_t i = 4096; i < out[0].size(); ++i)
        {
            const double d = static_cast<double> (out[1][i]) - static_cast<double> (out[0][i - delay]);
            error += d * d;
            signal += static_cast<double> (out[0][i - delay]) * static_cast<double> (out[0][i - delay]);
        }

        EXPECT_LT (10.0 * std::log10 (error / signal), -50.0) << fs;
    }
}

TEST (HighQuality, MixZeroIsTheInputDelayedBitForBit)
{
    EngineSettings s;
    s.drive = { 24.0f, 24.0f, 24.0f, 24.0f };
    s.inputGain = 12.0f;
    s.curve = 4;
    s.mix = 0.0f;
    BandEngine engine;
    engine.setSampleRate (48000.0);
    engine.setQuality (EngineQuality::high);
    engine.restart();
    engine.applySettings (s);

    std::vector<float> in (3000);

    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin (0.37f * static_cast<float> (i)) * 0.8f;

    std::vector<float> l = in, r = in;

    // Odd block sizes cross the engine's chunks at every phase.
    for (std::size_t done = 0; done < in.size();)
    {
        const std::size_t n = std::min<std::size_t> (in.size() - done, 1 + (done * 7) % 301);
        float* channels[2] { l.data() + done, r.data() + done };
        engine.process (channels, 2, static_cast<int> (n));
        done += n;
    }

    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const float expected = i < static_cast<std::size_t> (latency) ? 0.0f : in[i - latency];
        ASSERT_EQ (l[i], expected) << i;
        ASSERT_EQ (r[i], expected) << i;
    }
}

TEST (HighQuality, WetImpulsePeaksAtTheLatency)
{
    EngineSettings s;
    s.drive = { -20.0f, -20.0f, -20.0f, -20.0f };
    s.edges = { 25.0, 2000.0, 3000.0, 4000.0, 5000.0 };

    for (double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (auto quality : { EngineQuality::standard, EngineQuality::high })
        {
            // A single band around 1 kHz... the band filters delay it; what matters is that High
            // adds exactly the latency to whatever Standard does.
            BandEngine standard, high;

            for (auto* e : { &standard, &high })
            {
                e->setSampleRate (fs);
                e->setQuality (e == &high ? quality : EngineQuality::standard);
                e->restart();
                e->applySettings (s);
            }

            const auto a = impulseThrough (standard, 4096);
            const auto b = impulseThrough (high, 4096);
            const auto peak = [] (const std::vector<float>& v)
            {
                return std::max_element (v.begin(), v.end(),
                                         [] (float x, float y) { return std::fabs (x) < std::fabs (y); })
                       - v.begin();
            };
            EXPECT_EQ (peak (b) - peak (a), BandEngine::latencyFor (quality, fs)) << fs;
        }
    }
}

TEST (HighQuality, SwitchingModesIsSmoothAndFinite)
{
    EngineSettings s;
    s.drive = { 24.0f, 24.0f, 24.0f, 24.0f };
    s.curve = 4;
    s.mix = 0.5f;
    BandEngine engine;
    engine.setSampleRate (48000.0);
    engine.restart();
    engine.applySettings (s);

    constexpr int block = 256;
    std::vector<float> l (block), r (block);
    float* channels[2] { l.data(), r.data() };
    double phase = 0.0;
    float previous = 0.0f;
    float largestStep = 0.0f;
    float largestSteadyStep = 0.0f;

    // The last switch is let finish: a switch dips through some blocks.
    for (int b = 0; b < 200 || (engine.isSwitchingQuality() && b < 400); ++b)
    {
        // Switch back and forth, sometimes in the middle of a switch.
        const bool switches = b < 200;

        if (switches && b % 20 == 5)
            engine.setQuality (EngineQuality::high);
        if (switches && (b % 20 == 15 || b == 101))
            engine.setQuality (EngineQuality::standard);
        if (switches && b == 102)
            engine.setQuality (EngineQuality::high);

        for (int i = 0; i < block; ++i, phase += 2.0 * 3.14159265358979 * 110.0 / 48000.0)
            l[static_cast<std::size_t> (i)] = r[static_cast<std::size_t> (i)] =
                static_cast<float> (0.5 * std::sin (phase));

        engine.process (channels, 2, block);

        const bool switching = engine.isSwitchingQuality() || b % 20 == 5 || b % 20 == 15 || b > 100;

        for (int i = 0; i < block; ++i)
        {
            const float y = l[static_cast<std::size_t> (i)];
            ASSERT_TRUE (std::isfinite (y));
            const float step = std::fabs (y - previous);
            previous = y;
            (switching ? largestStep : largestSteadyStep) =
                std::max (switching ? largestStep : largestSteadyStep, step);
        }
    }

    EXPECT_FALSE (engine.isSwitchingQuality());
    // A click would be a step well beyond what the distorted signal itself makes.
    EXPECT_LT (largestStep, 1.5f * largestSteadyStep);
}

TEST (HighQuality, ARestartAppliesTheModeAtOnce)
{
    BandEngine engine;
    engine.setSampleRate (48000.0);
    engine.setQuality (EngineQuality::high);
    engine.restart();
    engine.applySettings (EngineSettings {});
    EXPECT_EQ (engine.getAppliedQuality(), EngineQuality::high);
    EXPECT_FALSE (engine.isSwitchingQuality());
    EXPECT_EQ (latency % 1, 0);
    EXPECT_GT (latency, 0);
}

} // namespace
} // namespace tamarind

namespace tamarind
{
namespace
{

TEST (CurveAntiderivative, ItsSlopeIsTheLookupAndItIsContinuousAcrossTheSteps)
{
    for (int curve = 0; curve < numCurves; ++curve)
    {
        const auto& segments = curveIntegrals[static_cast<std::size_t> (curve)];
        EXPECT_EQ (curveAntiderivative (segments, 0.0), 0.0);

        for (int i = -2600; i <= 2600; ++i)
        {
            // Quarter positions of the lookup, away from its steps at half positions.
            const double m = (static_cast<double> (i) * 0.25 + 0.125) / 254.0 * (1.0 + 1.0e-9);
            constexpr double h = 1.0e-7;
            const double slope =
                (curveAntiderivative (segments, m + h) - curveAntiderivative (segments, m - h)) / (2.0 * h);
            ASSERT_NEAR (slope, shapeSample (curve, m), 2.0e-6) << curve << " " << m;
            EXPECT_EQ (curveAntiderivative (segments, -m), curveAntiderivative (segments, m));
        }

        // At the steps (half positions, and full scale) the pieces meet.
        for (int v = 1; v <= 254; ++v)
        {
            const double m = (static_cast<double> (v) - 0.5) / 254.0;
            const double below = curveAntiderivative (segments, m * (1.0 - 1.0e-12));
            const double above = curveAntiderivative (segments, m * (1.0 + 1.0e-12));
            ASSERT_NEAR (below, above, 1.0e-11) << curve << " " << v;
        }

        EXPECT_NEAR (curveAntiderivative (segments, 3.0) - curveAntiderivative (segments, 2.0), 1.0, 1.0e-12);
        EXPECT_NEAR (curveAntiderivative (segments, 1.0 + 1.0e-12), curveAntiderivative (segments, 1.0),
                     1.0e-11);
    }
}

} // namespace
} // namespace tamarind

namespace tamarind
{
namespace
{

TEST (HighQuality, HugeSamplesNeverLeaveTheStageStuckOrNonFinite)
{
    EngineSettings s;
    s.drive = { 24.0f, 24.0f, 24.0f, 24.0f };
    s.inputGain = 24.0f;
    BandEngine engine;
    engine.setSampleRate (48000.0);
    engine.setQuality (EngineQuality::high);
    engine.restart();
    engine.applySettings (s);

    std::vector<float> l (512), r (512);
    float* channels[2] { l.data(), r.data() };

    for (int block = 0; block < 20; ++block)
    {
        for (std::size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = block < 4 ? (i % 2 == 0 ? 3.0e38f : -3.0e38f)
                                    : 0.3f * std::sin (0.05f * static_cast<float> (i));

        engine.process (channels, 2, 512);

        for (std::size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << block;
    }

    EXPECT_GT (*std::max_element (l.begin(), l.end()), 0.1f);
}

} // namespace
} // namespace tamarind
