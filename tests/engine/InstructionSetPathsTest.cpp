// Every instruction set the processor can run gives the standard quality's output bit for bit as the
// SSE2 code does. Sets the processor lacks are named as skipped.

#include "SettingsWalk.h"
#include "engine/Avx2Kernels.h"
#include "engine/BandEngine.h"
#include "engine/BandFilter.h"
#include "engine/DistortionCurves.h"
#include "engine/InstructionSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace tamarind
{
namespace
{

// The bit pattern of a float, so that comparisons tell -0 from +0 and can compare NaNs, which ==
// would not; memcpy reads the bytes without breaking aliasing rules.
std::uint32_t bitsOf (float value)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// The same for doubles, used on the filters' state values.
std::uint64_t bitsOf (double value)
{
    std::uint64_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

/** The sets to compare with SSE2 on this processor; the others are reported as skipped. */
std::vector<InstructionSet> widerSetsHere()
{
    // sets collects the wider sets that can run here; skipped collects the names of the others,
    // separated by commas.
    std::vector<InstructionSet> sets;
    std::string skipped;

    for (const auto set : allInstructionSets)
    {
        // SSE2 is the reference every other set is compared against, so it is never in the list.
        if (set == InstructionSet::sse2)
            continue;

        if (isAvailable (set))
            sets.push_back (set);
        else
            skipped += std::string (skipped.empty() ? "" : ", ") + nameOf (set);
    }

    // The message is printed on each call, and the filter test makes two calls.
    if (! skipped.empty())
        std::cout << "[ SKIPPED  ] not on this processor: " << skipped << std::endl;

    return sets;
}

/** Flush-to-zero and denormals-are-zero on or off for the scope, as a host may leave them. */
class FloatingPointMode
{
public:
    // Saves the whole control register and sets or clears only the two mode bits in ftzDaz, so
    // rounding and exception masks stay as they were.
    explicit FloatingPointMode (bool flushToZero)
    {
#if defined(__SSE2__)
        constexpr unsigned int ftzDaz = 0x8040;
        saved = _mm_getcsr();
        _mm_setcsr (flushToZero ? (saved | ftzDaz) : (saved & ~ftzDaz));
#else
        (void) flushToZero;
#endif
    }

    // Restores the register saved in the constructor, so the mode holds only while the object
    // lives.
    ~FloatingPointMode()
    {
#if defined(__SSE2__)
        _mm_setcsr (saved);
#endif
    }

private:
    // Stays 0 and is not used where SSE2 is not compiled in.
    unsigned int saved = 0;
};

// Compares every state value of two filters bit for bit: x and y of four entries in each of two
// sections, then of two entries in each of four biquads. A failed ASSERT returns from this helper
// only, so the caller goes on but the test is marked failed.
void expectSameState (const BandFilter& a, const BandFilter& b, const std::string& where)
{
    for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t i = 0; i < 4; ++i)
        {
            ASSERT_EQ (bitsOf (a.getSectionState()[s].x[i]), bitsOf (b.getSectionState()[s].x[i])) << where;
            ASSERT_EQ (bitsOf (a.getSectionState()[s].y[i]), bitsOf (b.getSectionState()[s].y[i])) << where;
        }

    for (std::size_t q = 0; q < 4; ++q)
        for (std::size_t i = 0; i < 2; ++i)
        {
            ASSERT_EQ (bitsOf (a.getBiquadState()[q].x[i]), bitsOf (b.getBiquadState()[q].x[i])) << where;
            ASSERT_EQ (bitsOf (a.getBiquadState()[q].y[i]), bitsOf (b.getBiquadState()[q].y[i])) << where;
        }
}

//==============================================================================
// The filters alone: runs of every form and length, sharing input and length or not, mono and
// stereo, some fed noise at the edge of the float range so that they overflow.

TEST (InstructionSetPaths, FilterRunsMatchTheSse2RunsBitForBit)
{
    // A fixed seed, so each run draws the same trials and a failure can be repeated.
    std::mt19937_64 random (5);
    const auto unit = [&] { return std::uniform_real_distribution<double> (0.0, 1.0) (random); };
    // Lengths around 4 and 64 and their neighbours, plus 1 and 130, to reach both whole registers
    // and leftover values.
    const int lengths[] { 1, 3, 4, 5, 17, 63, 64, 65, 130 };
    // How many filters took each form, indexed by the FilterForm value; checked at the end.
    int forms[3] {};
    int overflows = 0;

    for (const auto set : widerSetsHere())
    {
        for (int trial = 0; trial < 400; ++trial)
        {
            const std::string where = std::string (nameOf (set)) + " trial " + std::to_string (trial);
            // One value per frame on every third trial, two on the others.
            const int perFrame = trial % 3 == 0 ? 1 : 2;
            const int numRuns = 1 + static_cast<int> (random() % 8);
            // Every fourth trial scales the noise by the largest float, so that filtering it
            // overflows.
            const bool huge = trial % 4 == 0;
            const float amplitude = huge ? std::numeric_limits<float>::max() : 1.0f;

            std::vector<float> inputs[2];

            for (auto& input : inputs)
            {
                // 260 values, enough for the longest length, 130 frames, at two values per frame.
                input.resize (130 * 2);

                for (auto& x : input)
                    x = amplitude * static_cast<float> (2.0 * unit() - 1.0);
            }

            // Two filters per run: run r uses filters 2r and 2r + 1.
            std::vector<BandFilter> filters (static_cast<std::size_t> (2 * numRuns));

            for (auto& filter : filters)
            {
                // About 15% of filters get the biquad design, 10% the silent one, and the rest
                // random edges.
                const double pick = unit();

                if (pick < 0.15)
                    filter.redesign (96000.0, 25.0, 28.8); // biquads
                else if (pick < 0.25)
                    filter.redesign (48000.0, 1000.0, 1150.0); // silent
                else
                {
                    // lower runs on a log scale from 25 Hz (unit 0) to 25 * 800 = 20000 Hz (unit
                    // 1); the upper edge is 1.3 to 21.3 times it.
                    const double lower = 25.0 * std::pow (800.0, unit());
                    filter.redesign (48000.0, lower, lower * (1.3 + 20.0 * unit()));
                }

                ++forms[static_cast<int> (filter.getForm())];

                // Some history, so that the lanes start from different states.
                float warm[40];

                for (auto& x : warm)
                    x = static_cast<float> (2.0 * unit() - 1.0);

                // Processes in place after the form is counted, so each filter also has some state
                // before the comparison.
                filter.processBlock (warm, warm, 40);
            }

            // A copy taken after warming up, so both sides start from identical states and only
            // the instruction set differs.
            std::vector<BandFilter> reference = filters;
            std::vector<std::vector<float>> outputs (static_cast<std::size_t> (numRuns)),
                expected (static_cast<std::size_t> (numRuns));
            std::vector<BandFilter::Run> runs, referenceRuns;

            for (int r = 0; r < numRuns; ++r)
            {
                const auto i = static_cast<std::size_t> (r);
                // Each run picks its length and one of the two inputs on its own, so runs may
                // share inputs and lengths or not.
                const int frames = lengths[random() % 9];
                const float* input = inputs[random() % 2].data();
                // Both sides start from the same values, so only what the two paths write can
                // differ.
                outputs[i].assign (static_cast<std::size_t> (frames * perFrame), -1.0f);
                expected[i] = outputs[i];
                runs.push_back (
                    { { &filters[2 * i], &filters[2 * i + 1] }, input, outputs[i].data(), frames });
                referenceRuns.push_back (
                    { { &reference[2 * i], &reference[2 * i + 1] }, input, expected[i].data(), frames });
            }

            // The set under test and SSE2 each take all runs in one call, with their own filters
            // and outputs.
            BandFilter::processRuns (set, runs.data(), numRuns, perFrame);
            BandFilter::processRuns (InstructionSet::sse2, referenceRuns.data(), numRuns, perFrame);

            for (std::size_t r = 0; r < outputs.size(); ++r)
            {
                for (std::size_t v = 0; v < outputs[r].size(); ++v)
                {
                    // The first difference stops the test, naming the set, trial, run and value.
                    ASSERT_EQ (bitsOf (outputs[r][v]), bitsOf (expected[r][v]))
                        << where << " run " << r << " value " << v;

                    // Noise through a fourth-order pair gives exactly 0 only where it overflowed.
                    if (huge && expected[r][v] == 0.0f
                        && reference[2 * r + static_cast<std::size_t> (static_cast<int> (v) % perFrame)]
                                   .getForm()
                               == FilterForm::fourthOrderPair)
                        ++overflows;
                }
            }

            // Equal outputs need not mean equal states, so every filter's state is compared too.
            for (std::size_t f = 0; f < filters.size(); ++f)
                expectSameState (filters[f], reference[f], where + " filter " + std::to_string (f));
        }
    }

    // With no wider set the loops never ran and every count is zero, so the test skips rather than
    // fail the expectations below.
    if (widerSetsHere().empty())
        GTEST_SKIP() << "only SSE2 on this processor";

    // Each form and the overflow case must have come up often enough for the comparison to mean
    // something.
    EXPECT_GT (forms[static_cast<int> (FilterForm::fourthOrderPair)], 100);
    EXPECT_GT (forms[static_cast<int> (FilterForm::biquadCascade)], 10);
    EXPECT_GT (forms[static_cast<int> (FilterForm::silent)], 10);
    EXPECT_GT (overflows, 10);
}

//==============================================================================
// The curves alone: random values and the ones where lanes could part ways (the ties of the
// nearest-entry rounding, the ends of the table, beyond it, infinities, subnormals, signed zeros),
// with fixed and per-frame gains, every run length up to past a whole register, blends with
// weights of 0 and band sums of one to four runs, with flush-to-zero on and off.

std::vector<float> curveInputs (std::mt19937_64& random)
{
    // 765 grid values, 11 special ones and 2000 random ones, shuffled so that each window of 70
    // mixes the kinds.
    std::vector<float> values;

    for (int k = 0; k < 255; ++k)
    {
        // For k from 0 to 254: the halfway points (k + 0.5) / 254 and their negatives, and the
        // points k / 254, which end at exactly 1.
        values.push_back (static_cast<float> ((k + 0.5) / 254.0)); // ties
        values.push_back (-static_cast<float> ((k + 0.5) / 254.0));
        values.push_back (static_cast<float> (k / 254.0));
    }

    // Zeros of both signs, ±1, the float just above 1, values near the float maximum, subnormals
    // and both infinities; -1e-45f rounds to the smallest negative subnormal.
    const float special[] { 0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            std::nextafter (1.0f, 2.0f),
                            3e38f,
                            -3e38f,
                            1e-40f,
                            -1e-45f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() };
    values.insert (values.end(), std::begin (special), std::end (special));

    // Random values up to ±4, many of them beyond ±1.
    std::uniform_real_distribution<float> wide (-4.0f, 4.0f);

    for (int i = 0; i < 2000; ++i)
        values.push_back (wide (random));

    std::shuffle (values.begin(), values.end(), random);
    return values;
}

TEST (InstructionSetPaths, CurveKernelsMatchTheSse2OnesBitForBit)
{
    const auto sets = widerSetsHere();

    if (sets.empty())
        GTEST_SKIP() << "only SSE2 on this processor";

    std::mt19937_64 random (9);
    const auto in = curveInputs (random);
    // The SSE2 kernels, the reference for each wider set.
    const CurveKernels& plain = curveKernelsFor (InstructionSet::sse2);
    std::uniform_real_distribution<float> gain (0.0f, 16.0f);
    std::vector<float> drive (in.size()), level (in.size()), weights[numCurves];

    for (std::size_t i = 0; i < in.size(); ++i)
    {
        // Every seventh drive is exactly 1; the other drives and all levels are drawn from 0 to
        // 16.
        drive[i] = i % 7 == 0 ? 1.0f : gain (random);
        level[i] = gain (random);
    }

    for (auto& w : weights)
        for (std::size_t i = 0; i < in.size(); ++i)
            w.push_back (i % 3 == 0 ? 0.0f : gain (random) / 16.0f);

    // Subnormal inputs, and drives that make them so, reach the tables' lookup only with
    // flush-to-zero off.
    for (const bool flushToZero : { false, true })
        for (const auto set : sets)
        {
            // Set for one instruction set's comparisons and restored when the loop body ends.
            const FloatingPointMode mode (flushToZero);
            const CurveKernels& wide = curveKernelsFor (set);

            for (int curve = 0; curve < numCurves; ++curve)
            {
                // Every length from 0, which writes nothing, to 70, so each remainder after whole
                // registers is met.
                for (int length = 0; length <= 70; ++length)
                {
                    // Windows of 70 inputs starting at 0, 70, 140 and on, while a whole window
                    // fits.
                    for (std::size_t start = 0; start + 70 < in.size(); start += 70)
                    {
                        const std::string where = std::string (nameOf (set)) + " curve "
                                                  + std::to_string (curve) + " length "
                                                  + std::to_string (length) + " at " + std::to_string (start)
                                                  + (flushToZero ? " flush-to-zero" : " IEEE subnormals");
                        const float* x = in.data() + start;
                        float a[70], b[70];
                        // Compares the first length values of a and b and names the call that
                        // differed.
                        const auto same = [&] (const char* what)
                        {
                            for (int v = 0; v < length; ++v)
                                ASSERT_EQ (bitsOf (a[v]), bitsOf (b[v]))
                                    << where << " " << what << " value " << v;
                        };

                        // Gains taken from the window's first entry, the same for all its values.
                        wide.shapeFixed (curve, drive[start], level[start], x, a, length);
                        plain.shapeFixed (curve, drive[start], level[start], x, b, length);
                        same ("fixed gains");

                        // Each run's gains and values differ: four stretches of the inputs.
                        const int numRuns =
                            1 + static_cast<int> ((start / 70 + static_cast<std::size_t> (length)) % 4);
                        double runDrive[maxSummedRuns], runLevel[maxSummedRuns];
                        const float* runs[maxSummedRuns];

                        for (int k = 0; k < maxSummedRuns; ++k)
                        {
                            // Each run reads 70 inputs from its own place, 70 apart and shifted by
                            // 13; the remainder modulo in.size() - 70 keeps the whole stretch
                            // inside in.
                            const std::size_t at =
                                (start + 70 * static_cast<std::size_t> (k) + 13) % (in.size() - 70);
                            // The band sum takes double gains; widening the floats is exact.
                            runDrive[k] = static_cast<double> (drive[at]);
                            runLevel[k] = static_cast<double> (level[at]);
                            runs[k] = in.data() + at;
                        }

                        wide.shapeAndSum (curve, runDrive, runLevel, runs, numRuns, a, length);
                        plain.shapeAndSum (curve, runDrive, runLevel, runs, numRuns, b, length);
                        same ("band sum");

                        // The sum is the shaped runs added in the engine's order.
                        for (int k = 0; k < numRuns; ++k)
                        {
                            float shaped[70];
                            // The plain kernel shapes each run alone with the same gains, and b is
                            // rebuilt from those.
                            plain.shapeFixed (curve, runDrive[k], runLevel[k], runs[k], shaped, length);

                            for (int v = 0; v < length; ++v)
                                b[v] = k == 0 ? shaped[v] : (k == 1 ? shaped[v] + b[v] : b[v] + shaped[v]);
                        }

                        same ("band sum against the shaped runs");

                        for (int channels = 1; channels <= 2; ++channels)
                        {
                            // Whole frames only: length 7 with two channels gives 6 values.
                            const int values = length - length % channels;
                            // Gains per frame, taken from the window's own positions in drive and
                            // level.
                            wide.shapePerFrame (curve, drive.data() + start, level.data() + start, channels,
                                                x, a, values);
                            plain.shapePerFrame (curve, drive.data() + start, level.data() + start, channels,
                                                 x, b, values);
                            same ("per-frame gains");

                            // Up to three curves, two apart, wrapping past the last.
                            const int curves[] { curve, (curve + 2) % numCurves, (curve + 4) % numCurves };
                            const float* w[] { weights[0].data() + start, weights[1].data() + start,
                                               weights[2].data() + start };
                            // One, two or three curves depending on the window, with weights from
                            // the matching lists.
                            const int numBlended = 1 + static_cast<int> (start % 3);
                            wide.blend (curves, w, numBlended, drive.data() + start, level.data() + start,
                                        channels, x, a, values);
                            plain.blend (curves, w, numBlended, drive.data() + start, level.data() + start,
                                         channels, x, b, values);
                            same ("blend");
                        }
                    }
                }
            }
        }
}

//==============================================================================
// The high quality's half-band interpolators and decimators: the wide kernels give what the plain
// loops give, for every length of call (whole registers and the rest) and each filter the stage
// uses (and an odd length that is no half-band).

template <int K>
void expectSameInterpolation (HalfBandKernel kernel, std::mt19937_64& random)
{
    // Both sides are the same filter built alike, so they differ only in the kernel passed to
    // wide.
    HalfBandInterpolator<K, 64> plain { 10.0 }, wide { 10.0 };
    std::uniform_real_distribution<float> noise (-2.0f, 2.0f);

    for (int round = 0; round < 200; ++round)
    {
        // n from 1 to 64 inputs, giving 2n outputs.
        const int n = 1 + static_cast<int> (random() % 64);
        float in[64], a[128], b[128];

        for (auto& x : in)
            x = round % 7 == 0 ? 1e-41f * noise (random) : noise (random);

        plain.process (in, a, n);
        // This call takes the kernel to use; the call on plain runs the plain loops.
        wide.process (in, b, n, kernel);

        for (int v = 0; v < 2 * n; ++v)
            ASSERT_EQ (bitsOf (a[v]), bitsOf (b[v])) << "K " << K << " round " << round << " value " << v;
    }
}

template <int length>
void expectSameDecimation (DecimatorKernel kernel, std::mt19937_64& random)
{
    FirDecimator<length, 64> plain { 10.0 }, wide { 10.0 };
    std::uniform_real_distribution<float> noise (-2.0f, 2.0f);

    for (int round = 0; round < 200; ++round)
    {
        const int n = 1 + static_cast<int> (random() % 64);
        // in holds 128 values, twice the largest n; each call gives n outputs.
        float in[128], a[64], b[64];

        for (auto& x : in)
            x = round % 7 == 0 ? 1e-41f * noise (random) : noise (random);

        plain.process (in, a, n);
        wide.process (in, b, n, kernel);

        for (int v = 0; v < n; ++v)
            ASSERT_EQ (bitsOf (a[v]), bitsOf (b[v]))
                << "length " << length << " round " << round << " value " << v;
    }
}

TEST (InstructionSetPaths, OversamplingFiltersMatchThePlainLoopsBitForBit)
{
#if RUZO_AVX2_KERNELS
    // The kernels are compiled in but must not run on a processor without AVX2.
    if (! isAvailable (InstructionSet::avx2))
        GTEST_SKIP() << "not on this processor: avx2";

    std::mt19937_64 random (3);
    // All the sizes share one generator, so each draws different rounds.
    expectSameInterpolation<14> (avx2::interpolateHalfBand, random);
    expectSameInterpolation<4> (avx2::interpolateHalfBand, random);
    expectSameInterpolation<2> (avx2::interpolateHalfBand, random);
    expectSameDecimation<111> (avx2::decimate, random);
    expectSameDecimation<55> (avx2::decimate, random);
    expectSameDecimation<15> (avx2::decimate, random);
    expectSameDecimation<10> (avx2::decimate, random);
    expectSameDecimation<9> (avx2::decimate, random);
#else
    GTEST_SKIP() << "built without the AVX2 code";
#endif
}

//==============================================================================
// The high quality's anti-aliased shaping: each path does, value by value, the arithmetic written
// out here (the SSE2 code that of curveAntiderivative, the AVX2 code the same with its multiply-adds
// fused), whatever the run's length, factor and share of close pairs.

using ShapingKernel = void (*) (const CurveIntegralSegments&, double, const float*, const float*, float*, int,
                                int) noexcept;

// The antiderivative at m as a path computes it: the plain path by curveAntiderivative itself, the
// fused one spelled out here.
double integralByValue (const CurveIntegralSegments& segments, double m, bool fused)
{
    if (! fused)
        return curveAntiderivative (segments, m);

    const double a = std::fabs (m);
    // The lookup goes only up to |m| = 1; any excess a - inside is added unscaled at the end.
    const double inside = a < 1.0 ? a : 1.0;
    const double u = inside * curveLookupScale;
    // The nearest entry, found by truncating u + 0.5, which rounds halves up since u is never
    // negative; d is then the offset from that entry, within ±0.5.
    const int v = static_cast<int> (u + 0.5);
    const CurveIntegralSegment& s = segments[static_cast<std::size_t> (v)];
    const double d = u - static_cast<double> (v);
    // Horner's rule on d, each step one fused multiply-add: ((halfRise d + entry) d + atCentre),
    // times the reciprocal of the scale, plus the excess.
    return std::fma (std::fma (d, std::fma (d, s.halfRise, s.entry), s.atCentre), 1.0 / curveLookupScale,
                     a - inside);
}

void expectShapingByValue (ShapingKernel kernel, bool fused, std::mt19937_64& random)
{
    std::uniform_real_distribution<float> noise (-1.6f, 1.6f);
    std::uniform_real_distribution<float> gains (0.0f, 2.0f);
    // The most values one call can take, used to size the buffers.
    constexpr int most = maxAntialiasedFactor * maxAntialiasedFrames;

    for (int round = 0; round < 600; ++round)
    {
        // Factors 2, 4 and 8 in turn: 2 << 0, 2 << 1, 2 << 2.
        const int factor = 2 << (round % 3);
        const int frames = 1 + static_cast<int> (random() % maxAntialiasedFrames);
        const int values = factor * frames;
        // The curves are taken in turn, one per round.
        const auto& segments = curveIntegrals[static_cast<std::size_t> (round % numCurves)];
        // The value before the first input, which the first step starts from.
        const double previous = noise (random);
        float x[most], level[maxAntialiasedFrames], out[most + 1], expected[most + 1];

        // Some runs hold repeated and nearly repeated values, which take the midpoint instead; some
        // creep by steps just apart enough for the quotient, which magnify any difference in the
        // integrals' roundings into the float result.
        for (int i = 0; i < values; ++i)
            x[i] = round % 4 == 1 && i > 0 && random() % 3 == 0
                       ? x[i - 1] + (random() % 2 == 0 ? 0.0f : 4.0e-7f)
                       : (round % 4 == 3 && i > 0
                              ? x[i - 1] + 1.0e-6f * static_cast<float> (2 + random() % 6)
                              : (round % 5 == 2 ? 1.0e-3f * noise (random) : noise (random)));

        for (int i = 0; i < frames; ++i)
            level[i] = gains (random);

        // out and expected hold the same noise up to and including index values: the kernel adds
        // to what is there, and the extra entry shows any write past the run.
        for (int i = 0; i <= values; ++i)
            out[i] = expected[i] = noise (random);

        double before = previous;

        for (int i = 0; i < values; ++i)
        {
            const double now = x[i];
            const double step = now - before;
            // Inputs at most closeInputs apart use the curve's value at their midpoint instead of
            // the quotient of the antiderivatives.
            const double mean =
                std::fabs (step) > closeInputs
                    ? (integralByValue (segments, now, fused) - integralByValue (segments, before, fused))
                          / step
                    : curveValue (segments, 0.5 * (now + before));
            // Each frame's level covers its factor values: value i uses level[i / factor], so at
            // factor 4 values 4 to 7 use level 1.
            expected[i] += static_cast<float> (static_cast<double> (level[i / factor]) * mean);
            before = now;
        }

        // Run last, on out, with the same previous value, segments, levels and factor.
        kernel (segments, previous, x, level, out, frames, factor);

        for (int i = 0; i <= values; ++i)
            ASSERT_EQ (bitsOf (out[i]), bitsOf (expected[i]))
                << "round " << round << ", factor " << factor << ", " << frames << " frames, value " << i;
    }
}

TEST (InstructionSetPaths, AntialiasedShapingDoesItsArithmeticValueByValue)
{
    std::mt19937_64 random (5);
    // The SSE2 path runs on any processor, so it is checked before the AVX2 check can skip.
    expectShapingByValue (addAntialiasedShape, false, random);

#if RUZO_AVX2_KERNELS
    if (! isAvailable (InstructionSet::avx2))
        GTEST_SKIP() << "not on this processor: avx2";

    expectShapingByValue (avx2::addAntialiasedShape, true, random);
#else
    GTEST_SKIP() << "built without the AVX2 code";
#endif
}

//==============================================================================
// The whole engine on random automation: steady and ramping blocks, crossfades handing over inside
// a block, curve and solo blends, restarts, mono and stereo, with flush-to-zero on and off.

/** What a run went through, so that the test can tell it compared what it is meant to. */
struct Coverage
{
    // Counts per FilterForm of each band's active filter in channel 0, taken block by block.
    int forms[3] {};
    // Blocks in which a band's edge ramp ends inside the block, at a frame that is not a multiple
    // of 64.
    int handOversInsideAChunk = 0;
    int soloBlocks = 0;
    int monoBlocks = 0;
    int stereoBlocks = 0;
    // Blocks at 3e38 amplitude; tinyBlocks counts those at 1e-39.
    int hugeBlocks = 0;
    int tinyBlocks = 0;
};

/** Edge sets that give some bands other forms than the fourth-order pair: band 1 of the first is
    silent (its raised lower edge meets its upper one), the low bands of the second are narrow
    enough to need biquads. */
constexpr std::array<std::array<double, 5>, 2> specialEdges { {
    { 1000.0, 1150.0, 3000.0, 7000.0, 12000.0 },
    { 25.0, 28.8, 33.2, 400.0, 4000.0 },
} };

// Runs one engine on set and one on SSE2 through the same settings walk and the same noise, block
// by block. Output must match exactly, and so must filter states at the end; seen adds up what the
// blocks went through.
void compareWithSse2 (InstructionSet set, double sampleRate, std::uint64_t seed, int blocks, bool flushToZero,
                      Coverage& seen)
{
    SCOPED_TRACE (::testing::Message() << nameOf (set) << " fs " << sampleRate << " seed " << seed
                                       << (flushToZero ? " flush-to-zero" : " IEEE subnormals"));
    const FloatingPointMode mode (flushToZero);
    // Settings and noise both follow from seed, so a failing run can be repeated from the traced
    // seed.
    test::SettingsWalk walk (seed);
    std::mt19937 noise (static_cast<std::uint32_t> (seed));
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

    BandEngine engine, reference;
    // Fails at once if an engine refuses either set.
    ASSERT_TRUE (engine.setInstructionSet (set));
    ASSERT_TRUE (reference.setInstructionSet (InstructionSet::sse2));
    EngineSettings settings;

    for (auto* e : { &engine, &reference })
    {
        e->setSampleRate (sampleRate);
        e->restart();
        e->applySettings (settings);
    }

    for (int b = 0; b < blocks; ++b)
    {
        settings = walk.next (settings, sampleRate);

        // In about 8% of blocks the edges are replaced by one of specialEdges, to reach the silent
        // and biquad forms.
        if (walk.chance (0.08))
            settings.edges = specialEdges[walk.pick (2)];

        // In about 2% of blocks both engines restart at the same point.
        if (walk.chance (0.02))
        {
            engine.restart();
            reference.restart();
        }

        engine.applySettings (settings);
        reference.applySettings (settings);

        const int sizes[] { 1, 2, 63, 64, 65, 128, 200, 511, 1024 };
        // Half the blocks take a size from the list, around 64 and its multiples; the rest are 1
        // to 700 frames.
        const int size = walk.chance (0.5) ? sizes[walk.pick (9)] : 1 + static_cast<int> (walk.pick (700));
        const int numChannels = walk.chance (0.3) ? 1 : 2;
        const double level = walk.unit();
        // About 4% of blocks are near the float maximum, 6% at 1e-39 (below the smallest normal
        // float), 5% at 1e-20, and the rest at full scale.
        const float amplitude =
            level < 0.04 ? 3e38f : (level < 0.1 ? 1e-39f : (level < 0.15 ? 1e-20f : 1.0f));

        // Both engines run the same settings, so the reference's state says what the block went
        // through.
        for (int k = 0; k < BandEngine::numBands; ++k)
        {
            const EdgeRamp& ramp = reference.getEdgeRamp (k);
            // A ramp counts when it ends inside this block (remaining < size) at a frame that is
            // not a multiple of 64.
            seen.handOversInsideAChunk += ramp.active && ramp.remaining < size && ramp.remaining % 64 != 0;
            ++seen.forms[static_cast<int> (reference.getActiveFilter (0, k).getForm())];
        }

        // Blocks with a soloBand of 0 or more count as solo blocks.
        seen.soloBlocks += reference.getAppliedSettings().soloBand >= 0;
        (numChannels == 1 ? seen.monoBlocks : seen.stereoBlocks) += 1;
        seen.hugeBlocks += amplitude > 1.0f;
        seen.tinyBlocks += amplitude < 1e-30f;

        // Both channels are filled even for mono blocks, and the right channel is still compared.
        std::vector<float> left (static_cast<std::size_t> (size)), right (left.size());

        for (std::size_t i = 0; i < left.size(); ++i)
        {
            left[i] = amplitude * sample (noise);
            right[i] = amplitude * sample (noise);
        }

        // The reference processes identical copies of the input in place.
        std::vector<float> expectedLeft = left, expectedRight = right;
        float* channels[] { left.data(), right.data() };
        float* expectedChannels[] { expectedLeft.data(), expectedRight.data() };

        engine.process (channels, numChannels, size);
        reference.process (expectedChannels, numChannels, size);

        for (std::size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (bitsOf (left[i]), bitsOf (expectedLeft[i]))
                << "block " << b << " (" << size << " frames, " << numChannels << " channels) left " << i;
            ASSERT_EQ (bitsOf (right[i]), bitsOf (expectedRight[i]))
                << "block " << b << " (" << size << " frames, " << numChannels << " channels) right " << i;
        }
    }

    // After the last block, the active and incoming filters of every channel and band must hold
    // the same state.
    for (int c = 0; c < BandEngine::maxChannels; ++c)
        for (int k = 0; k < BandEngine::numBands; ++k)
        {
            expectSameState (engine.getActiveFilter (c, k), reference.getActiveFilter (c, k), "active");
            expectSameState (engine.getIncomingFilter (c, k), reference.getIncomingFilter (c, k), "incoming");
        }
}

TEST (InstructionSetPaths, EngineOutputMatchesTheSse2EngineBitForBit)
{
    const auto sets = widerSetsHere();

    if (sets.empty())
        GTEST_SKIP() << "only SSE2 on this processor";

    Coverage seen;
    // Eight runs per set with seeds 100 to 107; the odd runs, at 48000 and 22050 Hz, have
    // flush-to-zero on.
    const double rates[] { 44100.0, 48000.0, 96000.0, 22050.0 };

    for (const auto set : sets)
        for (int run = 0; run < 8; ++run)
            compareWithSse2 (set, rates[run % 4], static_cast<std::uint64_t> (100 + run), 250, run % 2 == 1,
                             seen);

    // The thresholds count all sets together; each kind of block must have come up often enough.
    EXPECT_GT (seen.forms[static_cast<int> (FilterForm::fourthOrderPair)], 1000);
    EXPECT_GT (seen.forms[static_cast<int> (FilterForm::biquadCascade)], 20);
    EXPECT_GT (seen.forms[static_cast<int> (FilterForm::silent)], 20);
    EXPECT_GT (seen.handOversInsideAChunk, 20);
    EXPECT_GT (seen.soloBlocks, 100);
    EXPECT_GT (seen.monoBlocks, 100);
    EXPECT_GT (seen.stereoBlocks, 100);
    EXPECT_GT (seen.hugeBlocks, 20);
    EXPECT_GT (seen.tinyBlocks, 20);
}

} // namespace
} // namespace tamarind
