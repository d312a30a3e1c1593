// A plain, sample-by-sample band engine written from the engine's rules (settings and smoothing,
// band processing), with nothing taken from the optimised engine but the per-sample band filter and
// the per-sample curve. The optimised engine must give the same output, bit for bit, over random
// settings changes: steady blocks, ramps, curve and solo blends, crossfades, restarts.

#include "SettingsWalk.h"
#include "engine/BandEngine.h"
#include "engine/BandFilter.h"
#include "engine/DistortionCurves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace tamarind
{
namespace
{

// Follows the engine's rules one sample and one channel at a time. Settings are sanitised, then
// either applied at once or ramped. Band-edge changes cross-fade between two filter sets. Each
// sample is filtered per band, driven, shaped, summed and mixed with the dry signal. Every
// rounding and addition order is written so the result can be compared with BandEngine bit for
// bit.
class ReferenceEngine
{
public:
    // A non-finite rate leaves the previous rate, initially 44100, unchanged. Finite rates are
    // clamped to the range 8000 to 384000.
    void setSampleRate (double rate)
    {
        if (std::isfinite (rate))
            sampleRate = std::min (std::max (rate, 8000.0), 384000.0);
    }

    void restart()
    {
        // Clearing both flags makes the next applySettings bypass the same-settings shortcut and
        // jump to its values without ramps.
        initialised = false;
        processedSinceRestart = false;
        const EngineSettings settings = applied;
        // The sanitised settings are re-applied, not the raw ones kept in last.
        applySettings (settings);
    }

    void applySettings (const EngineSettings& s)
    {
        // last holds the raw settings. Because sameAs compares with ==, a NaN field never matches,
        // so such settings are always re-applied.
        if (initialised && sameAs (s, last))
            return;

        last = s;
        const EngineSettings w = sanitised (s);
        // Ramps happen only once a block has been processed since the last restart. Before that,
        // every value jumps straight to its target.
        const bool ramped = processedSinceRestart;

        if (! ramped)
        {
            for (std::size_t k = 0; k < 4; ++k)
            {
                // Only bands whose two edges changed are redesigned. On the first call after a
                // restart every band is redesigned.
                if (initialised && w.edges[k] == applied.edges[k] && w.edges[k + 1] == applied.edges[k + 1])
                    continue;

                for (auto& channel : active)
                    channel[k].redesign (sampleRate, w.edges[k], w.edges[k + 1]);

                // The crossfade record is set inactive with the new edges. process then sees no
                // mismatch and starts no crossfade.
                edges[k] = { false, 0, 1, w.edges[k], w.edges[k + 1] };
            }
        }

        // Ramps last one hundredth of a second, at least one sample. At 48000 Hz that is 480
        // samples.
        const auto length = std::max (1, static_cast<int> (0.01 * sampleRate));
        const float outputGain = gain (w.outputGain);
        const float compensation = gain (-curveCompensationDb[static_cast<std::size_t> (w.curve)]);

        mix.set (w.mix, ramped, length);
        dryGain.set (outputGain, ramped, length);

        for (std::size_t k = 0; k < 4; ++k)
        {
            drive[k].set (gain (w.drive[k]) * gain (w.inputGain), ramped, length);
            // The wet path carries the output gain and the curve's compensation. The dry path,
            // through dryGain, carries only the output gain.
            level[k].set (gain (w.level[k]) * (outputGain * compensation), ramped, length);
            // With soloBand equal to -1 every band has weight 1. Otherwise only the soloed band
            // has weight 1.
            solo[k].set (w.soloBand == -1 || w.soloBand == static_cast<int> (k) ? 1.0f : 0.0f, ramped,
                         length);
        }

        for (std::size_t c = 0; c < 5; ++c)
            curve[c].set (w.curve == static_cast<int> (c) ? 1.0f : 0.0f, ramped, length);

        applied = w;
        initialised = true;
    }

    void process (float* const* channels, int numChannels, int numSamples)
    {
        // Calls on an uninitialised engine, a null array, a channel count other than 1 or 2, or no
        // samples leave the buffer untouched.
        if (! initialised || channels == nullptr || (numChannels != 1 && numChannels != 2) || numSamples <= 0)
            return;

        for (std::size_t k = 0; k < 4; ++k)
        {
            EdgeCrossfade& e = edges[k];

            // A band whose crossfade is still running keeps it running. A further edge change
            // waits until that crossfade ends.
            if (e.active || (e.lower == applied.edges[k] && e.upper == applied.edges[k + 1]))
                continue;

            e.lower = applied.edges[k];
            e.upper = applied.edges[k + 1];

            for (auto& channel : incoming)
                channel[k].redesign (sampleRate, e.lower, e.upper);

            // Edge crossfades last 0.03 s, for example 1440 samples at 48000 Hz.
            e.remaining = e.total = std::max (1, static_cast<int> (0.03 * sampleRate));
            e.active = true;
        }

        // Decided once per block. If the ramps end mid-block, the rest of the block still takes
        // the ramping path with settled values.
        const bool ramping = anyRampRunning();

        for (int i = 0; i < numSamples; ++i)
        {
            Frame frame;

            if (ramping)
            {
                for (const auto& w : curve)
                    frame.curvesMoving = frame.curvesMoving || w.remaining != 0;

                for (const auto& w : solo)
                    frame.soloMoving = frame.soloMoving || w.remaining != 0;

                for (std::size_t k = 0; k < 4; ++k)
                {
                    if (! edges[k].active)
                        continue;

                    const double c = static_cast<double> (edges[k].total - edges[k].remaining)
                                     / static_cast<double> (edges[k].total);
                    // Smoothstep 3c² - 2c³ of the elapsed fraction c. For total 4: remaining 4
                    // gives 0, and remaining 2 gives c = 0.5 and a weight of 0.5.
                    frame.crossfade[k] = (3.0 - 2.0 * c) * (c * c);
                }
            }

            // A null channel is skipped, but the ramps still advance once per frame, so both
            // channels stay on the same timeline.
            for (int c = 0; c < numChannels; ++c)
                if (channels[c] != nullptr)
                    channels[c][i] =
                        processSample (channels[c][i], static_cast<std::size_t> (c), ramping, frame);

            if (ramping)
                advanceRamps();
        }

        for (int c = 0; c < numChannels; ++c)
        {
            for (std::size_t k = 0; k < 4; ++k)
            {
                // Called on the active filters after each block, and on the incoming ones only
                // while their crossfade is still running.
                active[static_cast<std::size_t> (c)][k].flushTinyState();

                if (ramping && edges[k].active)
                    incoming[static_cast<std::size_t> (c)][k].flushTinyState();
            }
        }

        processedSinceRestart = true;
    }

private:
    struct Ramp
    {
        float current = 0.0f, target = 0.0f, start = 0.0f;
        std::int32_t remaining = 0, total = 1;

        // Setting the same target again leaves a running ramp alone. A new target restarts the
        // ramp from the current value, not from the old start.
        void set (float v, bool ramped, std::int32_t length)
        {
            if (! ramped)
            {
                current = target = start = v;
                remaining = 0;
            }
            else if (! (v == target))
            {
                start = current;
                target = v;
                remaining = total = length;
            }
        }

        void advance()
        {
            const std::int32_t r = remaining;

            if (r == 0)
                return;

            remaining = r - 1;
            // Steps are linear, computed in double, and the final step lands exactly on the
            // target. With start 0, target 1 and total 4, the values are 0.25, 0.5, 0.75, then
            // exactly 1.
            current = r == 1 ? target
                             : static_cast<float> (
                                 static_cast<double> (start)
                                 + (static_cast<double> (target) - static_cast<double> (start))
                                       * static_cast<double> (total - r + 1) / static_cast<double> (total));
        }
    };

    // lower and upper are the edges the incoming filters were designed for. total is the crossfade
    // length, and remaining counts down to its end.
    struct EdgeCrossfade
    {
        bool active = false;
        std::int32_t remaining = 0, total = 1;
        double lower = 0.0, upper = 0.0;
    };

    /** What every channel of one frame shares, noted at the start of the frame. */
    struct Frame
    {
        bool curvesMoving = false;
        bool soloMoving = false;
        std::array<double, 4> crossfade {};
    };

    static float gain (float decibels)
    {
        // Converts decibels to a linear factor as 10^(dB / 20). For example, 20 dB gives 10.
        return static_cast<float> (std::pow (10.0, static_cast<double> (decibels) * 0.05));
    }

    static bool sameAs (const EngineSettings& a, const EngineSettings& b)
    {
        for (std::size_t k = 0; k < 4; ++k)
            if (! (a.drive[k] == b.drive[k] && a.level[k] == b.level[k]))
                return false;

        for (std::size_t i = 0; i < 5; ++i)
            if (! (a.edges[i] == b.edges[i]))
                return false;

        return a.inputGain == b.inputGain && a.outputGain == b.outputGain && a.curve == b.curve
               && a.soloBand == b.soloBand && a.mix == b.mix;
    }

    // Decibel values are clamped to ±24, and non-finite ones become 0. A non-finite edge keeps the
    // edge last applied. Edges are capped at 0.49 times the rate and then raised to at least
    // 24.99999. Out-of-range curve or solo values fall back to 0 and -1. Mix is clamped to 0 to 1,
    // and a non-finite mix becomes 1.
    EngineSettings sanitised (EngineSettings s) const
    {
        const auto decibels = [] (float& v)
        { v = std::isfinite (v) ? std::min (std::max (v, -24.0f), 24.0f) : 0.0f; };

        for (std::size_t k = 0; k < 4; ++k)
        {
            decibels (s.drive[k]);
            decibels (s.level[k]);
        }

        decibels (s.inputGain);
        decibels (s.outputGain);

        for (std::size_t i = 0; i < 5; ++i)
        {
            if (! std::isfinite (s.edges[i]))
                s.edges[i] = applied.edges[i];

            if (s.edges[i] > 0.49 * sampleRate)
                s.edges[i] = 0.49 * sampleRate;

            if (s.edges[i] < 24.99999)
                s.edges[i] = 24.99999;
        }

        if (s.curve < 0 || s.curve > 4)
            s.curve = 0;

        if (s.soloBand < -1 || s.soloBand > 3)
            s.soloBand = -1;

        s.mix = std::isfinite (s.mix) ? std::min (std::max (s.mix, 0.0f), 1.0f) : 1.0f;
        return s;
    }

    bool anyRampRunning() const
    {
        bool running = mix.remaining != 0 || dryGain.remaining != 0;

        for (std::size_t k = 0; k < 4; ++k)
            running = running || edges[k].active || drive[k].remaining != 0 || level[k].remaining != 0
                      || solo[k].remaining != 0;

        for (const auto& w : curve)
            running = running || w.remaining != 0;

        return running;
    }

    float processSample (float sample, std::size_t c, bool ramping, const Frame& frame)
    {
        // A non-finite input sample enters the filters as 0.
        const float x = std::isfinite (sample) ? sample : 0.0f;
        std::array<float, 4> b {};

        for (std::size_t k = 0; k < 4; ++k)
        {
            float f = active[c][k].processSample (x);

            if (ramping && edges[k].active)
            {
                const float g = incoming[c][k].processSample (x);
                // Blends the outgoing and incoming filter outputs in double, weighted by the
                // smoothstep for this frame.
                f = static_cast<float> (static_cast<double> (f)
                                        + (static_cast<double> (g) - static_cast<double> (f))
                                              * frame.crossfade[k]);
            }

            const double m = static_cast<double> (drive[k].current) * static_cast<double> (f);
            const double bandLevel = static_cast<double> (level[k].current);

            if (ramping && frame.curvesMoving)
            {
                double sum = 0.0;

                for (std::size_t j = 0; j < 5; ++j)
                {
                    if (curve[j].current == 0.0f)
                        continue;

                    // Each shaped term is rounded to float before it is weighted by its curve's
                    // ramp. Curves with weight 0 are skipped entirely.
                    const auto shaped =
                        static_cast<float> (bandLevel * shapeSample (static_cast<int> (j), m));
                    sum = sum + static_cast<double> (shaped) * static_cast<double> (curve[j].current);
                }

                b[k] = static_cast<float> (sum);
            }
            else
            {
                // When the curves are steady, only the applied curve shapes the sample.
                b[k] = static_cast<float> (bandLevel * shapeSample (applied.curve, m));
            }
        }

        float wet = 0.0f;

        // The addition order differs between the branches, for example (b1 + b0) when no band is
        // soloed. That order is part of what must match bit for bit.
        if (ramping && frame.soloMoving)
            wet = ((solo[0].current * b[0] + b[1] * solo[1].current) + b[2] * solo[2].current)
                  + b[3] * solo[3].current;
        else if (applied.soloBand >= 0)
            wet = b[static_cast<std::size_t> (applied.soloBand)];
        else
            wet = ((b[1] + b[0]) + b[2]) + b[3];

        const float m = mix.current;
        float y = wet;

        // A mix of exactly 1 skips the dry path entirely, and a mix of exactly 0 returns the dry
        // signal alone. A dry gain of exactly 1 skips its multiply.
        if (m != 1.0f)
        {
            const float d = dryGain.current == 1.0f ? x : x * dryGain.current;
            y = m == 0.0f ? d : (1.0f - m) * d + m * wet;
        }

        // Overflow or NaN from shaping leaves the engine as 0.
        return std::isfinite (y) ? y : 0.0f;
    }

    void advanceRamps()
    {
        mix.advance();
        dryGain.advance();

        for (auto& r : drive)
            r.advance();

        for (auto& r : level)
            r.advance();

        for (auto& r : curve)
            r.advance();

        for (auto& r : solo)
            r.advance();

        for (std::size_t k = 0; k < 4; ++k)
        {
            EdgeCrossfade& e = edges[k];

            if (! e.active || --e.remaining != 0)
                continue;

            // At the end of a crossfade the incoming filters, with their state, replace the active
            // ones for both channels.
            for (std::size_t c = 0; c < 2; ++c)
                active[c][k] = incoming[c][k];

            e.active = false;
        }
    }

    double sampleRate = 44100.0;
    bool initialised = false;
    bool processedSinceRestart = false;
    // applied holds the sanitised settings in force, while last holds the raw settings from the
    // last call that was not skipped.
    EngineSettings applied;
    EngineSettings last;
    std::array<EdgeCrossfade, 4> edges {};
    std::array<Ramp, 4> drive {}, level {}, solo {};
    std::array<Ramp, 5> curve {};
    Ramp mix, dryGain;
    // Indexed by channel and then band. incoming is used only while that band's crossfade is
    // active.
    std::array<std::array<BandFilter, 4>, 2> incoming {}, active {};
};

// Compares bit patterns rather than values, so +0 and -0 count as different, and so do NaNs with
// different bits.
std::uint32_t bitsOf (float value)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

struct RandomRun
{
    double sampleRate;
    std::uint64_t seed;
    int blocks;
};

/** Drives the engine and the reference through the same calls and compares every output sample. */
void compareOverRandomChanges (const RandomRun& run)
{
    SCOPED_TRACE (::testing::Message() << "fs " << run.sampleRate << " seed " << run.seed);
    test::SettingsWalk walk (run.seed);
    // The noise is seeded from the same run seed, cut to 32 bits.
    std::mt19937 noise (static_cast<std::uint32_t> (run.seed));
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

    BandEngine engine;
    ReferenceEngine reference;
    EngineSettings settings;

    // The engine under test and the reference receive the identical sequence of calls.
    engine.setSampleRate (run.sampleRate);
    reference.setSampleRate (run.sampleRate);
    engine.restart();
    reference.restart();
    engine.applySettings (settings);
    reference.applySettings (settings);

    int rampingBlocks = 0;

    for (int b = 0; b < run.blocks; ++b)
    {
        settings = walk.next (settings, run.sampleRate);

        // Now and then as the processor does at a stop or a bypass: start over from the settings.
        if (walk.chance (0.02))
        {
            engine.restart();
            reference.restart();
        }

        engine.applySettings (settings);
        reference.applySettings (settings);
        // Counts blocks that begin with the engine not settled, for the final check on coverage.
        rampingBlocks += engine.isSettled() ? 0 : 1;

        const int sizes[] { 1, 2, 63, 64, 65, 128, 200, 511, 1024 };
        // Half the blocks take a size from the list, which includes 1 and sizes on both sides of
        // 64. The other half take any size from 1 to 700.
        const int size = walk.chance (0.5) ? sizes[walk.pick (9)] : 1 + static_cast<int> (walk.pick (700));
        const int numChannels = walk.chance (0.25) ? 1 : 2;
        // Values near the float maximum can overflow through the gains. Values around 1e-20 reach
        // the tiny-state flushing.
        const float amplitude = walk.chance (0.03) ? 3e38f : (walk.chance (0.1) ? 1e-20f : 1.0f);

        std::vector<float> left (static_cast<std::size_t> (size)), right (left.size());

        for (std::size_t i = 0; i < left.size(); ++i)
        {
            left[i] = amplitude * sample (noise);
            right[i] = amplitude * sample (noise);
        }

        // One NaN is placed in the left channel of some blocks, checking the handling of
        // non-finite input.
        if (walk.chance (0.1))
            left[walk.pick (left.size())] = std::numeric_limits<float>::quiet_NaN();

        std::vector<float> expectedLeft = left, expectedRight = right;
        // A two-channel block may pass a null pointer for one channel.
        const bool dropOne = numChannels == 2 && walk.chance (0.05);
        const bool dropLeft = dropOne && walk.chance (0.5);
        float* channels[] { dropLeft ? nullptr : left.data(),
                            dropOne && ! dropLeft ? nullptr : right.data() };
        float* expectedChannels[] { dropLeft ? nullptr : expectedLeft.data(),
                                    dropOne && ! dropLeft ? nullptr : expectedRight.data() };

        engine.process (channels, numChannels, size);
        reference.process (expectedChannels, numChannels, size);

        for (std::size_t i = 0; i < left.size(); ++i)
        {
            // ASSERT stops at the first mismatching sample, reporting the block, its size and the
            // channel count.
            ASSERT_EQ (bitsOf (left[i]), bitsOf (expectedLeft[i]))
                << "block " << b << " (" << size << " frames, " << numChannels << " channels) left sample "
                << i << ": " << left[i] << " vs " << expectedLeft[i];
            ASSERT_EQ (bitsOf (right[i]), bitsOf (expectedRight[i]))
                << "block " << b << " (" << size << " frames, " << numChannels << " channels) right sample "
                << i << ": " << right[i] << " vs " << expectedRight[i];
        }
    }

    // Most blocks must have run the ramping path, or this compared little of it.
    EXPECT_GT (rampingBlocks, run.blocks / 2);
}

TEST (BandEngineReference, RampingAndSteadyPathsMatchThePerSampleRulesBitForBit)
{
    // The rates include both ends of the allowed range, 8000 and 384000, with fewer blocks at the
    // highest rate.
    const RandomRun runs[] {
        { 44100.0, 1, 600 }, { 48000.0, 2, 600 },  { 8000.0, 3, 400 },
        { 96000.0, 4, 400 }, { 384000.0, 5, 150 }, { 22050.0, 6, 400 },
    };

    for (const auto& run : runs)
        compareOverRandomChanges (run);
}

} // namespace
} // namespace tamarind
