/*
 * Tests the four-band engine from outside: settings are sanitised and turned into ramped gains and
 * weights plus filter crossfades, and process() runs each channel through per-band filters, drive,
 * a curve shaper, levels, solo and a dry/wet mix. Helpers build repeatable stereo noise blocks and
 * prepare every engine with setSampleRate, restart and applySettings in that order. A
 * sample-by-sample model built from copies of the engine's filters lets the block path be compared
 * for exact equality. Call order matters throughout: gain changes retarget ramps inside
 * applySettings, while edge changes are only designed when the next block is processed.
 */
#include "engine/BandEngine.h"
#include "engine/DistortionCurves.h"
#include "engine/ExactExpansion.h"

#include "ProvenStable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tamarind
{
namespace
{

// Non-finite inputs used to check that settings and samples are sanitised rather than passed on.
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();
constexpr double nanD = std::numeric_limits<double>::quiet_NaN();

// Decibels to linear amplitude as 10^(dB/20), computed in double and then cast to float; 6 dB
// gives about 1.995 and -1.5 dB about 0.841. Tests compare engine values against this with exact
// equality, so the cast is part of what they expect.
float gainOf (double decibels)
{
    return static_cast<float> (std::pow (10.0, decibels * 0.05));
}

// Length of a 10 ms ramp in frames, truncated and at least one: 48000 Hz gives 480, and 11025 Hz
// gives 110.25, truncated to 110.
std::int32_t rampFrames (double fs)
{
    return std::max (1, static_cast<int> (0.01 * fs));
}
// Length of a 30 ms edge crossfade, truncated and at least one: 44100 Hz gives 1323 and 48000 Hz
// gives 1440.
std::int32_t crossfadeFrames (double fs)
{
    return std::max (1, static_cast<int> (0.03 * fs));
}

// Each band gets a different drive and level, so a swapped band index shows up as a wrong value.
// Edges keep their defaults, there is no solo and the mix is fully wet.
EngineSettings typicalSettings()
{
    EngineSettings s;
    s.drive = { 6.0f, 12.0f, -3.0f, 18.0f };
    s.level = { -2.0f, 0.0f, 3.0f, -6.0f };
    s.inputGain = 3.0f;
    s.outputGain = -1.5f;
    s.curve = 2;
    s.soloBand = -1;
    s.mix = 1.0f;
    return s;
}

/** A stereo buffer of noise with a distinct signal per channel. */
struct StereoBlock
{
    // Both channels always have the same length.
    std::vector<float> left, right;

    // A fixed seed makes every block reproducible, so a copy taken before processing can serve as
    // the expected input; an amplitude of zero makes a silent block.
    StereoBlock (int numSamples, std::uint32_t seed, float amplitude = 1.0f)
        : left (static_cast<std::size_t> (numSamples))
        , right (left.size())
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-amplitude, amplitude);

        for (std::size_t i = 0; i < left.size(); ++i)
        {
            left[i] = noise (random);
            // Left and right draw alternately from one generator, and the right channel is at half
            // amplitude, so the two channels never carry the same signal.
            right[i] = 0.5f * noise (random);
        }
    }

    int size() const { return static_cast<int> (left.size()); }
    // The pointers belong to this block's own vectors, so each copy of a block has to be asked for
    // its own pointers.
    std::array<float*, 2> pointers() { return { left.data(), right.data() }; }
};

// Always passes two channels and the block's full length.
void process (BandEngine& engine, StereoBlock& block)
{
    auto channels = block.pointers();
    engine.process (channels.data(), 2, block.size());
}

/** Restarted at `fs` with `settings` applied, as the processor prepares it. */
void prepare (BandEngine& engine, double fs, const EngineSettings& settings)
{
    // The rate is set before restart so that restart works at the new rate. Applying settings
    // straight after restart puts them in force at once instead of ramping, as the first test
    // checks.
    engine.setSampleRate (fs);
    engine.restart();
    engine.applySettings (settings);
}

using test::provenStable;

/** Sample-by-sample model of a block on the steady path, written straight from the per-sample
    rules, using copies of the engine's filters. */
void referenceSteadyBlock (const BandEngine& engine, StereoBlock& block, int numChannels)
{
    // Copies, so that running the model leaves the engine's filter state untouched for the real
    // pass that follows. Both channels are always copied, even when only one is modelled.
    std::array<std::array<BandFilter, 4>, 2> filters;

    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            filters[c][k] = engine.getActiveFilter (c, k);

    const EngineSettings& applied = engine.getAppliedSettings();
    // Ramp values are read once and held for the whole block, which is only right while the engine
    // is settled; callers assert isSettled before relying on it.
    const float mix = engine.getMixRamp().current;
    const float dryGain = engine.getOutputGainRamp().current;
    auto channels = block.pointers();

    for (int i = 0; i < block.size(); ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const float input = channels[c][i];
            // A non-finite input is fed to the filters as zero and is also the dry signal used
            // below.
            const float x = std::isfinite (input) ? input : 0.0f;
            std::array<float, 4> b {};

            for (int k = 0; k < 4; ++k)
            {
                const float f = filters[c][k].processSample (x);
                // Drive and shaping run in double, and each band result is cast back to float
                // before summing.
                const double m = static_cast<double> (engine.getDriveRamp (k).current) * f;
                b[k] = static_cast<float> (static_cast<double> (engine.getLevelRamp (k).current)
                                           * shapeSample (applied.curve, m));
            }

            // The summation order is fixed because float addition is not associative and the
            // comparison is exact; a soloed band replaces the sum.
            const float wet = applied.soloBand >= 0 ? b[applied.soloBand] : ((b[1] + b[0]) + b[2]) + b[3];
            float y = wet;

            // A fully wet mix skips the dry path entirely, so the dry gain has no effect on the
            // output.
            if (mix != 1.0f)
            {
                // At unity dry gain the multiply is skipped. A mix of zero gives the scaled dry
                // signal alone, not a blend with a zero wet weight.
                const float d = dryGain == 1.0f ? x : x * dryGain;
                y = mix == 0.0f ? d : (1.0f - mix) * d + mix * wet;
            }

            // Any non-finite result, for example from extreme drive, is written as zero.
            channels[c][i] = std::isfinite (y) ? y : 0.0f;
        }
    }
}

//==============================================================================
TEST (BandEngine, AppliedSettingsAreInForceAtOnceAfterRestart)
{
    BandEngine engine;
    EngineSettings s = typicalSettings();
    s.soloBand = 1;
    s.mix = 0.5f;
    prepare (engine, 48000.0, s);

    ASSERT_TRUE (engine.isInitialised());
    // Restart clears the processed flag, and settings applied before any block leave every ramp at
    // rest.
    EXPECT_FALSE (engine.hasProcessedSinceRestart());
    EXPECT_TRUE (engine.isSettled());

    const float output = gainOf (-1.5);
    const float input = gainOf (3.0);
    // Level targets also carry a curve-dependent compensation; for curve 2 these expectations use
    // -7.4 dB.
    const float compensation = gainOf (-static_cast<double> (7.4f));

    for (int k = 0; k < 4; ++k)
    {
        // Input gain is folded into each drive, and output gain plus compensation into each level,
        // so neither gain has a ramp of its own.
        EXPECT_EQ (engine.getDriveRamp (k).current, gainOf (s.drive[k]) * input);
        EXPECT_EQ (engine.getLevelRamp (k).current, gainOf (s.level[k]) * (output * compensation));
        // With band 1 soloed, only its weight is one.
        EXPECT_EQ (engine.getSoloWeight (k).current, k == 1 ? 1.0f : 0.0f);
        EXPECT_FALSE (engine.getEdgeRamp (k).active);
        EXPECT_EQ (engine.getEdgeRamp (k).lowerEdge, s.edges[k]);
        EXPECT_EQ (engine.getEdgeRamp (k).upperEdge, s.edges[k + 1]);
        EXPECT_EQ (engine.getActiveFilter (0, k).getForm(), FilterForm::fourthOrderPair);
    }

    // Curve weights are one-hot on the selected curve.
    for (int c = 0; c < numCurves; ++c)
        EXPECT_EQ (engine.getCurveWeight (c).current, c == 2 ? 1.0f : 0.0f);

    EXPECT_EQ (engine.getMixRamp().current, 0.5f);
    EXPECT_EQ (engine.getOutputGainRamp().current, output);
}

// No settings have been applied, so the engine is not initialised and process() returns with the
// buffer unchanged and the flag clear.
TEST (BandEngine, NothingIsProcessedBeforeSettingsAreApplied)
{
    BandEngine engine;
    StereoBlock block (64, 1);
    const StereoBlock original = block;
    process (engine, block);
    EXPECT_EQ (block.left, original.left);
    EXPECT_FALSE (engine.hasProcessedSinceRestart());
}

TEST (BandEngine, RampsLastExactlyTenMillisecondsAndLandOnTarget)
{
    struct Case
    {
        double fs;
        std::int32_t frames;
    };

    for (const Case c : { Case { 8000.0, 80 }, Case { 11025.0, 110 }, Case { 44100.0, 441 },
                          Case { 48000.0, 480 }, Case { 96000.0, 960 }, Case { 384000.0, 3840 } })
    {
        // Checks the helper against the table first, so a wrong expectation is caught apart from
        // the engine.
        ASSERT_EQ (rampFrames (c.fs), c.frames);
        BandEngine engine;
        EngineSettings s = typicalSettings();
        prepare (engine, c.fs, s);
        // One processed block comes first, so that the next change ramps instead of jumping as it
        // does right after restart.
        StereoBlock first (16, 2);
        process (engine, first);

        const float start = engine.getDriveRamp (1).current;
        s.drive[1] = -9.0f;
        engine.applySettings (s);
        const RampedValue& ramp = engine.getDriveRamp (1);
        // The target is the new drive times the 3 dB input gain.
        const float target = gainOf (-9.0) * gainOf (3.0);
        EXPECT_EQ (ramp.target, target);
        EXPECT_EQ (ramp.total, c.frames);
        EXPECT_EQ (ramp.remaining, c.frames);
        EXPECT_FALSE (engine.isSettled());

        StereoBlock frame (1, 3);

        // Advancing one frame per call shows every step. Each step is start plus (target - start)
        // times j/total, computed in double; at 48000 Hz, frame 240 lies halfway. The last frame
        // is set to the target itself, not to the rounded interpolation.
        for (std::int32_t j = 1; j <= c.frames; ++j)
        {
            ASSERT_NE (ramp.current, target) << c.fs << " frame " << j;
            process (engine, frame);
            EXPECT_EQ (ramp.remaining, c.frames - j);

            if (j < c.frames)
            {
                // The final frame is left out here because it lands on the exact target, which the
                // check after the loop covers.
                ASSERT_EQ (ramp.current, static_cast<float> (
                                             start + (static_cast<double> (target) - start) * j / c.frames));
            }
        }

        EXPECT_EQ (ramp.current, target);
        EXPECT_TRUE (engine.isSettled());
    }
}

TEST (BandEngine, ANewTargetDuringARampStartsAFreshRampFromTheCurrentValue)
{
    BandEngine engine;
    EngineSettings s = typicalSettings();
    prepare (engine, 48000.0, s);
    StereoBlock block (100, 4);
    process (engine, block);

    // 100 samples into a 480-frame ramp, 380 frames remain.
    s.outputGain = 6.0f;
    engine.applySettings (s);
    process (engine, block);
    const float midway = engine.getOutputGainRamp().current;
    EXPECT_EQ (engine.getOutputGainRamp().remaining, 380);

    s.outputGain = -1.5f;
    // Retargeting mid-ramp restarts from the value already reached and resets both counts to the
    // full 480 frames, not to the 380 left.
    engine.applySettings (s);
    const RampedValue& ramp = engine.getOutputGainRamp();
    EXPECT_EQ (ramp.start, midway);
    EXPECT_EQ (ramp.remaining, 480);
    EXPECT_EQ (ramp.total, 480);

    // The levels carry the output gain too and follow the same way.
    EXPECT_EQ (engine.getLevelRamp (0).remaining, 480);
}

TEST (BandEngine, CurveAndSoloChangesRampTheirWeightsTogether)
{
    BandEngine engine;
    EngineSettings s = typicalSettings();
    prepare (engine, 44100.0, s);
    StereoBlock block (32, 5);
    process (engine, block);

    // Changes the curve from 2 to 4 and solos band 2 in one call.
    s.curve = 4;
    s.soloBand = 2;
    engine.applySettings (s);

    for (int c = 0; c < numCurves; ++c)
    {
        // Only the outgoing and incoming curve weights ramp; the others already sit at zero and
        // stay at rest.
        EXPECT_EQ (engine.getCurveWeight (c).remaining, c == 2 || c == 4 ? 441 : 0) << c;
        EXPECT_EQ (engine.getCurveWeight (c).target, c == 4 ? 1.0f : 0.0f);
    }

    for (int k = 0; k < 4; ++k)
    {
        // Every level ramps even though no level changed, because the levels carry the curve's
        // compensation.
        EXPECT_EQ (engine.getLevelRamp (k).remaining, 441);
        EXPECT_EQ (engine.getSoloWeight (k).target, k == 2 ? 1.0f : 0.0f);
        // Band 2's weight is already one when nothing is soloed, so it stays at rest while the
        // other three fade toward zero.
        EXPECT_EQ (engine.getSoloWeight (k).remaining, k == 2 ? 0 : 441);
    }

    StereoBlock rampBlock (441, 6);
    process (engine, rampBlock);
    EXPECT_TRUE (engine.isSettled());
    EXPECT_EQ (engine.getCurveWeight (4).current, 1.0f);
    EXPECT_EQ (engine.getCurveWeight (2).current, 0.0f);

    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (engine.getSoloWeight (k).current, k == 2 ? 1.0f : 0.0f);

    s.soloBand = -1;
    engine.applySettings (s);

    // Clearing the solo sends every band's weight back toward one.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (engine.getSoloWeight (k).target, 1.0f);
}

TEST (BandEngine, EdgeChangesCrossfadeForExactlyThirtyMilliseconds)
{
    for (const double fs : { 8000.0, 44100.0, 48000.0, 96000.0, 384000.0 })
    {
        BandEngine engine;
        EngineSettings s = typicalSettings();
        prepare (engine, fs, s);
        StereoBlock block (8, 7);
        process (engine, block);

        // Edge 2 is the upper edge of band 1 and the lower edge of band 2, so both bands must
        // crossfade.
        s.edges[2] = 1000.0;
        engine.applySettings (s);
        // Edges wait for the block; nothing is designed on the way in.
        EXPECT_FALSE (engine.getEdgeRamp (1).active);

        const std::int32_t frames = crossfadeFrames (fs);
        StereoBlock frame (1, 8);
        // The first processed frame designs the incoming filters and uses up one crossfade frame,
        // which leaves frames - 1.
        process (engine, frame);

        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (engine.getEdgeRamp (k).active, k == 1 || k == 2) << k;

        const EdgeRamp& ramp = engine.getEdgeRamp (1);
        EXPECT_EQ (ramp.total, frames);
        EXPECT_EQ (ramp.remaining, frames - 1);
        EXPECT_EQ (ramp.upperEdge, 1000.0);

        // The incoming filter must match a fresh design from the new edges bit for bit, for both
        // channels.
        const BandFilterDesign expected = designBandFilter (engine.getSampleRate(), s.edges[1], 1000.0);
        EXPECT_EQ (engine.getIncomingFilter (0, 1).getDesign().sections[0].a1, expected.sections[0].a1);
        EXPECT_EQ (engine.getIncomingFilter (1, 1).getDesign().sections[1].a4, expected.sections[1].a4);

        // Another change during the crossfade waits until it has ended.
        s.edges[2] = 2000.0;
        engine.applySettings (s);

        // A change made during the crossfade is held, so the fade runs its full length toward 1000
        // Hz and then swaps the incoming design into place as the active one.
        for (std::int32_t j = 1; j < frames; ++j)
        {
            ASSERT_TRUE (ramp.active);
            process (engine, frame);
        }

        EXPECT_FALSE (ramp.active);
        EXPECT_EQ (ramp.upperEdge, 1000.0);
        EXPECT_EQ (engine.getActiveFilter (1, 1).getDesign().sections[0].a2, expected.sections[0].a2);
        EXPECT_TRUE (engine.isSettled());

        // The held 2000 Hz change starts only on the next block and again uses one frame at once.
        process (engine, frame);
        EXPECT_TRUE (ramp.active);
        EXPECT_EQ (ramp.upperEdge, 2000.0);
        EXPECT_EQ (ramp.remaining, frames - 1);
    }
}

TEST (BandEngine, CrossfadeWeightIsASmoothstep)
{
    // Total and remaining are both 1323, a 30 ms fade at 44100 Hz, so the elapsed fraction is
    // zero.
    EdgeRamp ramp { true, 1323, 1323, 0.0, 0.0 };
    EXPECT_EQ (ramp.crossfadeWeight(), 0.0);
    ramp.remaining = 1;
    const double c = 1322.0 / 1323.0;
    // The weight is the smoothstep (3 - 2c)c², where c is the fraction elapsed: (1323 - 1)/1323
    // with one frame left.
    EXPECT_EQ (ramp.crossfadeWeight(), (3.0 - 2.0 * c) * (c * c));
    ramp.remaining = 1323 - 661;
    // 661 of 1323 frames elapsed gives c ≈ 0.4996 and a weight of about 0.4994, within 2e-3 of
    // 0.5.
    EXPECT_NEAR (ramp.crossfadeWeight(), 0.5, 2e-3);
}

TEST (BandEngine, TheSameSettingsChangeNothing)
{
    BandEngine engine;
    EngineSettings s = typicalSettings();
    prepare (engine, 48000.0, s);
    StereoBlock block (64, 9);
    process (engine, block);

    // Settings equal to the last ones retarget nothing and leave the engine settled.
    engine.applySettings (s);
    EXPECT_TRUE (engine.isSettled());

    // A NaN never equals itself, so it counts as a change; it is then used as 0 dB.
    EngineSettings withNan = s;
    withNan.drive[0] = nanF;
    engine.applySettings (withNan);
    EXPECT_TRUE (std::isnan (engine.getLastSettings().drive[0]));
    // The raw NaN is kept as the last settings, while the applied value becomes 0 dB, so the drive
    // target reduces to the 3 dB input gain alone.
    EXPECT_EQ (engine.getAppliedSettings().drive[0], 0.0f);
    EXPECT_EQ (engine.getDriveRamp (0).target, gainOf (3.0));
    EXPECT_EQ (engine.getDriveRamp (0).remaining, 480);

    process (engine, block);
    engine.applySettings (withNan);
    // Same targets: the running ramp carries on rather than restarting.
    EXPECT_EQ (engine.getDriveRamp (0).remaining, 480 - 64);
}

// Each case starts a fresh engine at 44100 Hz from default settings and changes one field. Gains
// clamp at ±24 dB and non-finite gains become 0 dB. Edges clamp between 24.99999 Hz and 0.49 times
// the sample rate, while a non-finite edge keeps the edge already applied. An out-of-range curve
// becomes 0, an out-of-range solo becomes -1, and the mix clamps to [0, 1] with a non-finite mix
// becoming 1.
TEST (BandEngine, SettingsAreSanitised)
{
    struct Case
    {
        const char* label;
        std::function<void (EngineSettings&)> change;
        std::function<void (const EngineSettings&)> check;
    };

    const Case cases[] {
        { "drive above range", [] (auto& s) { s.drive[0] = 30.0f; },
          [] (const auto& s) { EXPECT_EQ (s.drive[0], 24.0f); } },
        { "level below range", [] (auto& s) { s.level[3] = -100.0f; },
          [] (const auto& s) { EXPECT_EQ (s.level[3], -24.0f); } },
        { "drive infinite", [] (auto& s) { s.drive[2] = -infF; },
          [] (const auto& s) { EXPECT_EQ (s.drive[2], 0.0f); } },
        { "input NaN", [] (auto& s) { s.inputGain = nanF; },
          [] (const auto& s) { EXPECT_EQ (s.inputGain, 0.0f); } },
        { "output above range", [] (auto& s) { s.outputGain = 25.0f; },
          [] (const auto& s) { EXPECT_EQ (s.outputGain, 24.0f); } },
        { "edge above 0.49 fs", [] (auto& s) { s.edges[4] = 30000.0; },
          [] (const auto& s) { EXPECT_EQ (s.edges[4], 0.49 * 44100.0); } },
        { "edge below 25 Hz", [] (auto& s) { s.edges[0] = 10.0; },
          [] (const auto& s) { EXPECT_EQ (s.edges[0], 24.99999); } },
        { "edge negative", [] (auto& s) { s.edges[1] = -500.0; },
          [] (const auto& s) { EXPECT_EQ (s.edges[1], 24.99999); } },
        { "edge NaN keeps the applied edge", [] (auto& s) { s.edges[2] = nanD; },
          [] (const auto& s) { EXPECT_EQ (s.edges[2], 742.462036); } },
        { "edge infinite keeps the applied edge",
          [] (auto& s) { s.edges[3] = -std::numeric_limits<double>::infinity(); },
          [] (const auto& s) { EXPECT_EQ (s.edges[3], 4046.144531); } },
        { "curve too high", [] (auto& s) { s.curve = 5; }, [] (const auto& s) { EXPECT_EQ (s.curve, 0); } },
        { "curve negative", [] (auto& s) { s.curve = -1; }, [] (const auto& s) { EXPECT_EQ (s.curve, 0); } },
        { "solo too high", [] (auto& s) { s.soloBand = 4; },
          [] (const auto& s) { EXPECT_EQ (s.soloBand, -1); } },
        { "solo too low", [] (auto& s) { s.soloBand = -2; },
          [] (const auto& s) { EXPECT_EQ (s.soloBand, -1); } },
        { "solo in range", [] (auto& s) { s.soloBand = 3; },
          [] (const auto& s) { EXPECT_EQ (s.soloBand, 3); } },
        { "mix above one", [] (auto& s) { s.mix = 1.5f; }, [] (const auto& s) { EXPECT_EQ (s.mix, 1.0f); } },
        { "mix negative", [] (auto& s) { s.mix = -0.5f; }, [] (const auto& s) { EXPECT_EQ (s.mix, 0.0f); } },
        { "mix NaN", [] (auto& s) { s.mix = nanF; }, [] (const auto& s) { EXPECT_EQ (s.mix, 1.0f); } },
        { "mix infinite", [] (auto& s) { s.mix = -infF; }, [] (const auto& s) { EXPECT_EQ (s.mix, 1.0f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        BandEngine engine;
        prepare (engine, 44100.0, EngineSettings {});
        EngineSettings s;
        c.change (s);
        engine.applySettings (s);
        c.check (engine.getAppliedSettings());

        const auto& applied = engine.getAppliedSettings();

        // Whatever the case, every drive and level target stays finite.
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_TRUE (std::isfinite (engine.getDriveRamp (k).target));
            EXPECT_TRUE (std::isfinite (engine.getLevelRamp (k).target));
        }

        // Every edge, changed or not, ends up inside the allowed range; at 44100 Hz the top is
        // 21609 Hz.
        for (const double edge : applied.edges)
            EXPECT_TRUE (edge >= 24.99999 && edge <= 0.49 * 44100.0);
    }
}

TEST (BandEngine, SampleRateStaysInTheSupportedRange)
{
    BandEngine engine;
    // The rate starts at 44100 Hz, clamps to [8000, 384000] Hz, and a NaN leaves the previous rate
    // in place.
    EXPECT_EQ (engine.getSampleRate(), 44100.0);
    engine.setSampleRate (1000.0);
    EXPECT_EQ (engine.getSampleRate(), 8000.0);
    engine.setSampleRate (1e6);
    EXPECT_EQ (engine.getSampleRate(), 384000.0);
    engine.setSampleRate (nanD);
    EXPECT_EQ (engine.getSampleRate(), 384000.0);
    engine.setSampleRate (96000.0);
    EXPECT_EQ (engine.getSampleRate(), 96000.0);
}

TEST (BandEngine, UnusualBlocksAreLeftUntouched)
{
    BandEngine engine;
    prepare (engine, 48000.0, typicalSettings());
    StereoBlock block (32, 10);
    const StereoBlock original = block;
    std::vector<float> third = original.left;
    float* three[] { block.left.data(), block.right.data(), third.data() };

    // Three channels, zero channels, zero or negative lengths and a null channel array are all
    // ignored. The buffers stay as they were and the engine does not count them as processed.
    engine.process (three, 3, block.size());
    engine.process (three, 0, block.size());
    engine.process (three, 2, 0);
    engine.process (three, 2, -5);
    engine.process (nullptr, 2, 32);

    EXPECT_EQ (block.left, original.left);
    EXPECT_EQ (block.right, original.right);
    EXPECT_EQ (third, original.left);
    EXPECT_FALSE (engine.hasProcessedSinceRestart());
}

// Channels are processed independently: a null channel pointer skips only that channel, and the
// other must match the stereo engine exactly.
TEST (BandEngine, ANullChannelIsSkipped)
{
    EngineSettings s = typicalSettings();
    s.mix = 0.8f;
    BandEngine stereo, leftMissing, rightMissing;

    for (auto* engine : { &stereo, &leftMissing, &rightMissing })
        prepare (*engine, 48000.0, s);

    for (int b = 0; b < 3; ++b)
    {
        StereoBlock reference (256, 20 + static_cast<std::uint32_t> (b));
        StereoBlock a = reference, c = reference;
        process (stereo, reference);

        // Each engine is given its own copy of the block, so each one reads the same input.
        float* onlyRight[] { nullptr, a.right.data() };
        leftMissing.process (onlyRight, 2, a.size());
        float* onlyLeft[] { c.left.data(), nullptr };
        rightMissing.process (onlyLeft, 2, c.size());

        EXPECT_EQ (a.right, reference.right);
        EXPECT_EQ (c.left, reference.left);

        // A change of edges in the middle exercises the ramping path as well.
        s.edges[1] = 300.0 + 100.0 * b;
        for (auto* engine : { &stereo, &leftMissing, &rightMissing })
            engine->applySettings (s);
    }
}

TEST (BandEngine, SteadyPathMatchesASampleBySampleModel)
{
    struct Case
    {
        const char* label;
        double fs;
        int curve, soloBand;
        float mix, outputGain;
        int numChannels;
    };

    // The cases cover solo or no solo, mixes of 1, 0.5, 0 and in between, a nonzero output gain,
    // mono, and unity dry gain.
    const Case cases[] {
        { "all bands, wet", 44100.0, 0, -1, 1.0f, 0.0f, 2 },
        { "solo band 3", 48000.0, 1, 2, 1.0f, -3.0f, 2 },
        { "half mix", 96000.0, 3, -1, 0.5f, 4.0f, 2 },
        { "dry only", 48000.0, 4, 0, 0.0f, -6.0f, 2 },
        { "mono, curve 3", 22050.0, 2, -1, 0.25f, 0.0f, 1 },
        { "unity dry gain", 8000.0, 4, 3, 0.7f, 0.0f, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        BandEngine engine;
        EngineSettings s = typicalSettings();
        s.curve = c.curve;
        s.soloBand = c.soloBand;
        s.mix = c.mix;
        s.outputGain = c.outputGain;
        s.edges = { 40.0, 200.0, 900.0, 3000.0, 12000.0 };
        // Settings are applied straight after restart, so the engine is settled from the start and
        // stays settled because nothing changes afterwards.
        prepare (engine, c.fs, s);

        // Block sizes include a single sample, sizes either side of 64 and unaligned lengths;
        // filter state carries from one block to the next in both the engine and the model.
        for (const int size : { 1, 63, 64, 65, 512, 1000 })
        {
            StereoBlock block (size, static_cast<std::uint32_t> (size));
            // A NaN mid-block checks that the model and the engine replace it in the same way.
            block.left[static_cast<std::size_t> (size / 2)] = nanF;
            StereoBlock expected = block;
            // The model runs first, on a copy, because it copies the filter state from before this
            // block.
            referenceSteadyBlock (engine, expected, c.numChannels);
            ASSERT_TRUE (engine.isSettled());

            auto channels = block.pointers();
            engine.process (channels.data(), c.numChannels, size);

            for (int i = 0; i < size; ++i)
            {
                ASSERT_EQ (block.left[i], expected.left[i]) << "block " << size << " sample " << i;
                ASSERT_EQ (block.right[i], expected.right[i]) << "block " << size << " sample " << i;
            }
        }
    }
}

// Silence must stay exactly zero through gain, curve, solo and edge changes, so ramps and
// crossfades must not introduce any offset.
TEST (BandEngine, SilenceInGivesExactSilenceOut)
{
    BandEngine engine;
    EngineSettings s = typicalSettings();
    s.mix = 0.6f;
    prepare (engine, 44100.0, s);
    StereoBlock block (300, 0, 0.0f);

    for (int b = 0; b < 20; ++b)
    {
        if (b % 3 == 1)
        {
            // This branch only runs when b % 3 is 1, so it always scales edge 2, and the edge
            // grows by 1.3 on each of seven changes.
            s.edges[1 + b % 3] *= 1.3;
            s.curve = (s.curve + 1) % 5;
            s.soloBand = s.soloBand == -1 ? 2 : -1;
            s.drive[0] = -s.drive[0];
            engine.applySettings (s);
        }

        process (engine, block);

        for (int i = 0; i < block.size(); ++i)
        {
            ASSERT_EQ (block.left[i], 0.0f);
            ASSERT_EQ (block.right[i], 0.0f);
        }
    }
}

// With a mix of zero, the output is the raw input times the output gain, whether or not a band is
// soloed, and input gain and drive play no part.
TEST (BandEngine, MixZeroGivesTheInputTimesTheOutputGain)
{
    for (const int soloBand : { -1, 1 })
    {
        BandEngine engine;
        EngineSettings s = typicalSettings();
        s.mix = 0.0f;
        s.outputGain = -7.0f;
        s.inputGain = 20.0f;
        s.soloBand = soloBand;
        prepare (engine, 48000.0, s);
        const float gain = gainOf (-7.0);

        for (int b = 0; b < 4; ++b)
        {
            StereoBlock block (480, 30 + static_cast<std::uint32_t> (b));
            // A non-finite dry sample comes out as zero.
            block.right[7] = infF;
            const StereoBlock input = block;
            process (engine, block);

            for (int i = 0; i < block.size(); ++i)
            {
                // Exact equality means the dry path is a single float multiply of each input
                // sample by the output gain.
                ASSERT_EQ (block.left[i], input.left[i] * gain);
                ASSERT_EQ (block.right[i], i == 7 ? 0.0f : input.right[i] * gain);
            }

            // Drive, curve and edges change underneath without reaching the output.
            s.drive[b] = 24.0f;
            s.curve = b;
            s.edges[2] += 100.0;
            engine.applySettings (s);
        }
    }
}

TEST (BandEngine, BandsStayWithinTheirLevelsUnderFullDrive)
{
    // The expected ceiling for one band at a level of 0 dB is the inverse of curve 0's
    // compensation gain; with all bands summed it is four times that.
    const float bandLimit = gainOf (-static_cast<double> (curveCompensationDb[0]));

    for (const int soloBand : { -1, 0, 1, 2, 3 })
    {
        BandEngine engine;
        EngineSettings s;
        s.drive = { 24.0f, 24.0f, 24.0f, 24.0f };
        s.inputGain = 24.0f;
        s.soloBand = soloBand;
        prepare (engine, 48000.0, s);
        const float limit = soloBand < 0 ? 4.0f * bandLimit : bandLimit;

        for (int b = 0; b < 10; ++b)
        {
            // Odd blocks use an amplitude of 1e30, so the bound has to hold even for huge inputs
            // at full drive.
            StereoBlock block (512, 40 + static_cast<std::uint32_t> (b), b % 2 == 0 ? 1.0f : 1e30f);
            process (engine, block);

            for (int i = 0; i < block.size(); ++i)
            {
                // A relative tolerance of 1e-6 allows for float rounding in the sum.
                ASSERT_LE (std::fabs (block.left[i]), limit * 1.000001f);
                ASSERT_LE (std::fabs (block.right[i]), limit * 1.000001f);
            }
        }
    }
}

TEST (BandEngine, NonFiniteSamplesAreTreatedAsZero)
{
    EngineSettings s = typicalSettings();
    s.mix = 0.5f;
    BandEngine withBadSamples, withZeros;
    prepare (withBadSamples, 48000.0, s);
    prepare (withZeros, 48000.0, s);

    for (int b = 0; b < 6; ++b)
    {
        // The bad samples cover NaN, a NaN with its sign flipped, and both infinities, on both
        // channels.
        StereoBlock bad (256, 50 + static_cast<std::uint32_t> (b));
        bad.left[3] = nanF;
        bad.left[100] = infF;
        bad.right[5] = -infF;
        bad.right[200] = -nanF;
        StereoBlock zero = bad;
        zero.left[3] = zero.left[100] = zero.right[5] = zero.right[200] = 0.0f;

        process (withBadSamples, bad);
        process (withZeros, zero);
        // Equal outputs on later blocks too show that filter state never absorbs a non-finite
        // sample.
        ASSERT_EQ (bad.left, zero.left);
        ASSERT_EQ (bad.right, zero.right);

        // Alternate between steady and ramping blocks.
        if (b % 2 == 0)
        {
            s.level[1] += 2.0f;
            s.edges[3] *= 0.9;
            withBadSamples.applySettings (s);
            withZeros.applySettings (s);
        }
    }
}

TEST (BandEngine, RestartDropsCrossfadesAndJumpsToTheTargets)
{
    BandEngine engine;
    EngineSettings s = typicalSettings();
    prepare (engine, 48000.0, s);
    StereoBlock block (64, 60);
    process (engine, block);

    s.edges[2] = 500.0;
    s.drive[2] = 0.0f;
    engine.applySettings (s);
    process (engine, block);
    ASSERT_TRUE (engine.getEdgeRamp (1).active);
    ASSERT_NE (engine.getDriveRamp (2).remaining, 0);

    // Restart at a new rate with a crossfade and a drive ramp both still running.
    engine.setSampleRate (96000.0);
    engine.restart();
    EXPECT_TRUE (engine.isSettled());
    EXPECT_FALSE (engine.hasProcessedSinceRestart());
    EXPECT_EQ (engine.getDriveRamp (2).current, gainOf (0.0) * gainOf (3.0));
    // The pending edge becomes the active one straight away instead of finishing its crossfade.
    EXPECT_EQ (engine.getEdgeRamp (1).upperEdge, 500.0);

    const BandFilterDesign expected = designBandFilter (96000.0, s.edges[1], 500.0);
    // The active filter is redesigned for 96000 Hz, and its state is cleared.
    EXPECT_EQ (engine.getActiveFilter (0, 1).getDesign().sections[0].a1, expected.sections[0].a1);
    EXPECT_EQ (engine.getActiveFilter (0, 1).getSectionState()[0].y[0], 0.0);
}

// Randomised settings include out-of-range indices, non-finite and huge gains, edges outside any
// valid range, and NaN mixes. Output must always be finite, and every active and incoming filter
// design must pass provenStable.
TEST (BandEngine, HostileSettingsAndSamplesNeverGiveNonFiniteOutputOrUnstableFilters)
{
    std::mt19937_64 random (99);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const double rates[] { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 12345.0 };
    const double edgeChoices[] { nanD,    std::numeric_limits<double>::infinity(),
                                 -1e9,    0.0,
                                 10.0,    25.0,
                                 28.8,    1000.0,
                                 1150.0,  21000.0,
                                 30000.0, 1e12 };
    const float gainChoices[] { nanF, infF, -infF, -100.0f, -24.0f, 0.0f, 24.0f, 1e30f };

    for (const double fs : rates)
    {
        BandEngine engine;
        prepare (engine, fs, EngineSettings {});

        for (int b = 0; b < 40; ++b)
        {
            // Each round starts from the settings already applied, so fields not redrawn stay
            // valid.
            EngineSettings s = engine.getAppliedSettings();
            auto pickGain = [&]
            {
                return unit (random) < 0.3 ? gainChoices[random() % 8]
                                           : static_cast<float> (unit (random) * 48.0 - 24.0);
            };

            for (int k = 0; k < 4; ++k)
            {
                s.drive[k] = pickGain();
                s.level[k] = pickGain();
            }

            // About 40% of edges are redrawn, half from the extreme list and half spread
            // logarithmically between 20 Hz and fs/2.
            for (auto& edge : s.edges)
                if (unit (random) < 0.4)
                    edge = unit (random) < 0.5 ? edgeChoices[random() % 12]
                                               : 20.0 * std::pow (fs / 40.0, unit (random));

            s.inputGain = pickGain();
            s.outputGain = pickGain();
            // The curve ranges from -1 to 6 and the solo from -2 to 4, both straying outside the
            // valid ranges on purpose.
            s.curve = static_cast<int> (random() % 8) - 1;
            s.soloBand = static_cast<int> (random() % 7) - 2;
            s.mix = unit (random) < 0.2 ? nanF : static_cast<float> (unit (random) * 1.4 - 0.2);
            engine.applySettings (s);

            const int size = 1 + static_cast<int> (random() % 700);
            // Every fifth block uses an amplitude of 3e38, close to the largest float.
            StereoBlock block (size, static_cast<std::uint32_t> (b), b % 5 == 0 ? 3e38f : 1.0f);

            if (b % 3 == 0)
            {
                block.left[random() % block.left.size()] = nanF;
                block.right[random() % block.right.size()] = -infF;
            }

            process (engine, block);

            for (int i = 0; i < size; ++i)
            {
                ASSERT_TRUE (std::isfinite (block.left[i])) << fs << " block " << b;
                ASSERT_TRUE (std::isfinite (block.right[i])) << fs << " block " << b;
            }

            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 4; ++k)
                {
                    ASSERT_TRUE (provenStable (engine.getActiveFilter (c, k).getDesign()));
                    ASSERT_TRUE (provenStable (engine.getIncomingFilter (c, k).getDesign()));
                }
        }
    }
}

// takeFrames must write the same values and leave the same state as calling advance once per
// frame. It writes values only for the first numValues frames but advances the ramp over all
// numFrames.
TEST (BandEngine, RampFramesTakenAtOnceMatchAdvancingFrameByFrame)
{
    struct Case
    {
        float current, target, start;
        std::int32_t remaining, total;
        int numValues, numFrames;
    };

    // Ramps running through, ending inside, ending exactly at and long settled before the run;
    // runs that need fewer values than they advance.
    const Case cases[] {
        { 0.2f, 1.0f, 0.2f, 480, 480, 64, 64 }, { 0.31f, 0.0f, 0.9f, 30, 480, 64, 64 },
        { 0.5f, 2.0f, 0.1f, 64, 441, 64, 64 },  { 0.7f, 0.7f, 0.1f, 0, 480, 64, 64 },
        { 0.25f, 1.0f, 0.25f, 1, 3840, 5, 5 },  { 1.0f, 0.0f, 1.0f, 480, 480, 10, 64 },
        { 0.4f, 0.6f, 0.3f, 17, 80, 0, 64 },    { 3.98f, 0.25f, 3.98f, 3840, 3840, 1, 1 },
    };

    for (const auto& c : cases)
    {
        RampedValue batched;
        batched.current = c.current;
        batched.target = c.target;
        batched.start = c.start;
        batched.remaining = c.remaining;
        batched.total = c.total;
        RampedValue stepped = batched;

        std::vector<float> values (static_cast<std::size_t> (c.numFrames), -1.0f);
        // The buffer is filled with -1 beforehand, so values written past numValues would show up
        // if the checks were widened.
        batched.takeFrames (values.data(), c.numValues, c.numFrames);

        for (int i = 0; i < c.numFrames; ++i)
        {
            if (i < c.numValues)
            {
                EXPECT_EQ (values[static_cast<std::size_t> (i)], stepped.current)
                    << c.remaining << " frame " << i;
            }

            stepped.advance();
        }

        // After the batch, the current value and remaining count must match stepping by hand,
        // including for ramps that ended inside the run or were settled before it.
        EXPECT_EQ (batched.current, stepped.current) << c.remaining;
        EXPECT_EQ (batched.remaining, stepped.remaining) << c.remaining;
    }
}

} // namespace
} // namespace tamarind
