/*
 * Tests how BandFilter runs a design: recovery after a float overflow, flushing of tiny output
 * history, and equal results from sample, block and interleaved-pair processing. gainDesign and
 * cascadeDesign build hand-made stable designs whose gains let a single large input overflow. Most
 * tests copy a filter before processing and require the copy, fed the same input another way, to
 * give identical outputs and state.
 */
#include "engine/BandFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace tamarind
{
namespace
{

// Two sections with the b0, 0, -2 b0, 0, b0 numerator of a designed section and a denominator of
// 1, so the overall gain scales with firstGain × secondGain. Gains of 4 or 1e30 push a 1e38 input
// past the float range.
BandFilterDesign gainDesign (double firstGain, double secondGain)
{
    BandFilterDesign d;
    d.form = FilterForm::fourthOrderPair;
    d.sections[0] = { firstGain, 0.0, -2.0 * firstGain, 0.0, firstGain, 1.0, 0.0, 0.0, 0.0, 0.0 };
    d.sections[1] = { secondGain, 0.0, -2.0 * secondGain, 0.0, secondGain, 1.0, 0.0, 0.0, 0.0, 0.0 };
    return d;
}

// The four a1, a2 pairs all satisfy |a2| < 1 and |a1| < 1 + a2, so every pole lies inside the unit
// circle; only the first biquad's gain is chosen by the caller.
BandFilterDesign cascadeDesign (double gain)
{
    BandFilterDesign d;
    d.form = FilterForm::biquadCascade;
    d.biquads = { BandBiquad { gain, -0.5, 0.25 }, BandBiquad { 1.0, 0.1, 0.2 }, BandBiquad { 1.0, 0.0, 0.5 },
                  BandBiquad { 1.0, -0.3, 0.1 } };
    return d;
}

// Covers both forms and overflow from either section: 4 × 1e38 already exceeds the float maximum
// of about 3.4e38.
TEST (BandFilter, OverflowGivesZeroAndRestartsFromRest)
{
    for (const auto& design : { gainDesign (4.0, 1.0), gainDesign (1.0, 1e30), cascadeDesign (1e30) })
    {
        BandFilter filter;
        filter.setDesign (design);
        // A copy taken at rest, the reference for how the filter must behave once it has reset
        // itself.
        BandFilter fresh = filter;

        filter.processSample (0.5f);
        filter.processSample (-0.25f);
        // The overflowing sample must give exactly 0 rather than infinity or NaN.
        EXPECT_EQ (filter.processSample (1e38f), 0.0f);

        // Both state sets must be cleared, whichever form is active.
        for (const auto& s : filter.getSectionState())
        {
            EXPECT_EQ (s.x, (std::array<double, 4> {}));
            EXPECT_EQ (s.y, (std::array<double, 4> {}));
        }

        for (const auto& s : filter.getBiquadState())
        {
            EXPECT_EQ (s.x, (std::array<double, 2> {}));
            EXPECT_EQ (s.y, (std::array<double, 2> {}));
        }

        // After the reset, outputs must match the untouched copy bit for bit, including the
        // zero-input tail.
        for (const float x : { 1.0f, -0.5f, 0.25f, 0.0f, 0.0f, 0.0f })
            EXPECT_EQ (filter.processSample (x), fresh.processSample (x));
    }
}

TEST (BandFilter, BlockProcessingEqualsSampleBySample)
{
    // A fourth-order pair, the narrow-band biquad fallback, a silent design and two overflow
    // designs.
    std::vector<BandFilterDesign> designs { designBandFilter (44100.0, 25.0, 136.240784),
                                            designBandFilter (96000.0, 25.0, 28.8),
                                            designBandFilter (48000.0, 1000.0, 1150.0), gainDesign (4.0, 1.0),
                                            cascadeDesign (1e30) };
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (const auto& design : designs)
    {
        BandFilter bySample;
        bySample.setDesign (design);
        BandFilter byBlock = bySample;
        std::vector<float> input (2000);

        for (auto& x : input)
            x = noise (random);

        input[700] = 1e38f; // overflows the test designs
        std::vector<float> expected (input.size());

        for (std::size_t i = 0; i < input.size(); ++i)
            expected[i] = bySample.processSample (input[i]);

        std::vector<float> actual = input;
        // Two blocks of 1000 check that state carries across a block boundary exactly as it does
        // between single samples.
        byBlock.processBlock (actual.data(), actual.data(), 1000);
        byBlock.processBlock (actual.data() + 1000, actual.data() + 1000, 1000);

        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (actual[i], expected[i]) << i;

        // The final states must agree as well, not only the outputs.
        EXPECT_EQ (byBlock.getSectionState()[1].y, bySample.getSectionState()[1].y);
        EXPECT_EQ (byBlock.getBiquadState()[3].y, bySample.getBiquadState()[3].y);
    }
}

TEST (BandFilter, TinyOutputHistoryIsFlushedPerSection)
{
    BandFilter filter;
    // After an impulse, the first section's output history holds 1.0 and the second's only about
    // 1e-17. Flushing must clear just that small output history.
    filter.setDesign (gainDesign (1.0, 1e-17));
    filter.processSample (1.0f);
    filter.flushTinyState();

    const auto& state = filter.getSectionState();
    EXPECT_EQ (state[0].y[0], 1.0);
    EXPECT_EQ (state[0].x[0], 1.0);
    EXPECT_EQ (state[1].y, (std::array<double, 4> {}));
    EXPECT_EQ (state[1].x[0], 1.0); // the input history stays

    // A real band after an impulse decays to exact zero once flushed at block ends.
    BandFilter band;
    band.redesign (48000.0, 853.0, 4046.0);
    std::vector<float> block (512, 0.0f);
    block[0] = 1.0f;
    bool reachedZero = false;

    // Up to 200 blocks of 512 samples, an impulse followed by silence, with a flush after each
    // block, until both sections' output histories are exactly zero.
    for (int b = 0; b < 200 && ! reachedZero; ++b)
    {
        band.processBlock (block.data(), block.data(), 512);
        band.flushTinyState();
        std::fill (block.begin(), block.end(), 0.0f);
        reachedZero = band.getSectionState()[0].y == std::array<double, 4> {}
                      && band.getSectionState()[1].y == std::array<double, 4> {};
    }

    EXPECT_TRUE (reachedZero);

    // A biquad cascade is never flushed.
    BandFilter cascade;
    cascade.setDesign (cascadeDesign (1.0));
    // A 1e-30 input leaves non-zero history, which flushTinyState must leave untouched for this
    // form.
    cascade.processSample (1e-30f);
    const auto before = cascade.getBiquadState();
    cascade.flushTinyState();
    EXPECT_EQ (cascade.getBiquadState()[0].y, before[0].y);
    EXPECT_NE (cascade.getBiquadState()[0].y[0], 0.0);
}

TEST (BandFilter, InterleavedPairProcessingEqualsEachFilterOnItsOwn)
{
    // Equal designs, different rates, overflow designs, the biquad fallback and mixes of hand-made
    // and designed filters.
    const std::vector<std::pair<BandFilterDesign, BandFilterDesign>> pairs {
        { designBandFilter (48000.0, 25.0, 136.240784), designBandFilter (48000.0, 25.0, 136.240784) },
        { designBandFilter (44100.0, 4046.144531, 22049.998047), designBandFilter (96000.0, 700.0, 900.0) },
        { gainDesign (4.0, 1.0), designBandFilter (48000.0, 1000.0, 2000.0) },
        { gainDesign (1.0, 1e30), gainDesign (4.0, 1.0) },
        { designBandFilter (96000.0, 25.0, 28.8), designBandFilter (48000.0, 100.0, 150.0) },
    };
    std::mt19937 random (8);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (const auto& [firstDesign, secondDesign] : pairs)
    {
        BandFilter first, second;
        first.setDesign (firstDesign);
        second.setDesign (secondDesign);
        BandFilter firstAlone = first, secondAlone = second;

        std::vector<float> a (3000), b (3000);

        for (std::size_t i = 0; i < a.size(); ++i)
        {
            a[i] = noise (random);
            b[i] = noise (random);
        }

        // Overflows in one lane, in both, and in the other.
        a[500] = 1e38f;
        a[1500] = b[1500] = 3e38f;
        b[2500] = 1e38f;

        std::vector<float> expectedA (a.size()), expectedB (b.size());
        // Reference outputs from each filter processing its own lane alone.
        firstAlone.processBlock (a.data(), expectedA.data(), 3000);
        secondAlone.processBlock (b.data(), expectedB.data(), 3000);

        std::vector<float> interleaved (2 * a.size()), out (2 * a.size());

        for (std::size_t i = 0; i < a.size(); ++i)
        {
            interleaved[2 * i] = a[i];
            interleaved[2 * i + 1] = b[i];
        }

        // One long run, then the engine's chunk size, so an overflow falls both in a long run and
        // in a short one that has to be repeated with the per-frame handling.
        int done = 0;

        // The 1234-frame run takes the overflow at frame 500. After 1 and 63 more frames, the
        // remaining 1702 go in chunks of 64 ending with one of 38, so frames 1500 and 2500 fall in
        // chunks starting at 1490 and 2450.
        for (const int n : { 1234, 1, 63 })
        {
            BandFilter::processBlockInterleaved (first, second, interleaved.data() + 2 * done,
                                                 out.data() + 2 * done, n);
            done += n;
        }

        for (; done < 3000; done += 64)
        {
            const int n = std::min (64, 3000 - done);
            BandFilter::processBlockInterleaved (first, second, interleaved.data() + 2 * done,
                                                 out.data() + 2 * done, n);
        }

        // Splits the interleaved output so each lane can be compared whole with its reference.
        std::vector<float> outA (a.size()), outB (b.size());

        for (std::size_t i = 0; i < a.size(); ++i)
        {
            outA[i] = out[2 * i];
            outB[i] = out[2 * i + 1];
        }

        EXPECT_EQ (outA, expectedA);
        EXPECT_EQ (outB, expectedB);

        // Both filters' section state must also match their lone copies after the run.
        for (int s = 0; s < 2; ++s)
        {
            EXPECT_EQ (first.getSectionState()[s].x, firstAlone.getSectionState()[s].x);
            EXPECT_EQ (first.getSectionState()[s].y, firstAlone.getSectionState()[s].y);
            EXPECT_EQ (second.getSectionState()[s].y, secondAlone.getSectionState()[s].y);
        }
    }
}

} // namespace
} // namespace tamarind
