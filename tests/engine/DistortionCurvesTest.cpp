/*
 * Checks the distortion curve tables and the functions that shape samples through them. Curve 0
 * must follow 1.5x - 0.5x^3 within two ulp, curves 1 to 4 must hit the listed knot values exactly
 * and vary smoothly between them, and every table must rise from 0 to 1. shapeSample is probed for
 * index rounding, interpolation, saturation, odd symmetry and NaN. The block kernels shapeBlock
 * and blendCurvesBlock must then reproduce it bit for bit, compared through orderedBits.
 */
#include "engine/DistortionCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tamarind
{
namespace
{

// Maps a float's bits to an integer ordered like the float values. For negatives (sign bit set, so
// bits < 0), INT_MIN - bits turns -0.0 into 0, like +0.0, and the smallest negative into -1. Equal
// results therefore mean identical bits, except that both zeros match and a NaN matches a NaN with
// the same bits.
std::int32_t orderedBits (float value)
{
    std::int32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits < 0 ? std::numeric_limits<std::int32_t>::min() - bits : bits;
}

// The number of representable floats between a and b; 0 means equal and 1 means neighbours.
std::int32_t ulpDistance (float a, float b)
{
    return std::abs (orderedBits (a) - orderedBits (b));
}

// entry indexes the table, and values holds zero-based curves 1 to 4, which the messages print
// one-based as 2 to 5.
struct KnotRow
{
    int entry;
    float values[4]; // curves 2-5
};

// Knots are dense near the start of the table, mostly 16 apart from 64 to 240, and end at 255;
// each value must appear exactly.
const std::vector<KnotRow> knots {
    { 0, { 0.0f, 0.0f, 0.0f, 0.0f } },
    { 1, { 0.01550105f, 0.02316105f, 0.06525772f, 0.129355f } },
    { 2, { 0.03082082f, 0.04587244f, 0.1264676f, 0.242196f } },
    { 3, { 0.04596074f, 0.06814118f, 0.183495f, 0.3405811f } },
    { 4, { 0.06092224f, 0.0899742f, 0.2362851f, 0.4263181f } },
    { 6, { 0.09031554f, 0.1323604f, 0.3292607f, 0.566004f } },
    { 8, { 0.119012f, 0.1730848f, 0.4061144f, 0.6717602f } },
    { 10, { 0.1470226f, 0.2122f, 0.4681676f, 0.7516642f } },
    { 12, { 0.1743586f, 0.2497572f, 0.5170952f, 0.8119144f } },
    { 16, { 0.22705f, 0.3203968f, 0.5829355f, 0.8913204f } },
    { 20, { 0.2771727f, 0.3853894f, 0.6179708f, 0.9360065f } },
    { 24, { 0.3248118f, 0.445102f, 0.6343731f, 0.9610494f } },
    { 28, { 0.3700508f, 0.4998837f, 0.6411631f, 0.9750997f } },
    { 32, { 0.4129721f, 0.5500657f, 0.6442719f, 0.9830672f } },
    { 40, { 0.4921827f, 0.6378714f, 0.6512426f, 0.9905393f } },
    { 48, { 0.5630724f, 0.7108407f, 0.6644572f, 0.9937185f } },
    { 56, { 0.6262471f, 0.7710515f, 0.6814749f, 0.9955717f } },
    { 64, { 0.6822897f, 0.8203555f, 0.6980464f, 0.9968879f } },
    { 80, { 0.7751949f, 0.8926209f, 0.7208881f, 0.9985845f } },
    { 96, { 0.8459916f, 0.9385602f, 0.7299873f, 0.9994248f } },
    { 112, { 0.898516f, 0.9665009f, 0.7339935f, 0.9997827f } },
    { 128, { 0.9362365f, 0.982623f, 0.7424424f, 0.9999189f } },
    { 144, { 0.9622541f, 0.9913638f, 0.7630557f, 0.9999679f } },
    { 160, { 0.9793022f, 0.9957805f, 0.8013288f, 0.9999858f } },
    { 176, { 0.989747f, 0.9978689f, 0.8571525f, 0.9999931f } },
    { 192, { 0.9955866f, 0.9988383f, 0.9193639f, 0.9999965f } },
    { 208, { 0.9984521f, 0.9993445f, 0.9686457f, 0.9999985f } },
    { 224, { 0.9996068f, 0.9996782f, 0.9934013f, 0.9999996f } },
    { 240, { 0.9999467f, 0.9999113f, 0.9996412f, 0.9999999f } },
    { 248, { 0.9999904f, 0.999979f, 0.9999837f, 1.0f } },
    { 254, { 0.9999998f, 0.9999995f, 0.9999999f, 1.0f } },
    { 255, { 1.0f, 1.0f, 1.0f, 1.0f } },
};

// The table value widened to double, so differences and sums below are formed in double.
double entry (int curve, int i)
{
    return static_cast<double> (curveTables[curve][i]);
}

TEST (DistortionCurves, KnotCurvesPassThroughEveryKnotExactly)
{
    // Only curves 1 to 4 have knots; curve 0 is checked against its formula instead.
    for (const auto& row : knots)
        for (int c = 1; c < numCurves; ++c)
            EXPECT_EQ (curveTables[c][row.entry], row.values[c - 1])
                << "curve " << c + 1 << " entry " << row.entry;
}

TEST (DistortionCurves, FirstCurveFollowsItsFormulaWithinTwoUlp)
{
    for (int i = 0; i < curveTableSize; ++i)
    {
        // x = i / 255 maps entry 0 to 0 and entry 255 to 1, over which 1.5x - 0.5x^3 rises from 0
        // to 1 with zero slope at the top.
        const long double x = static_cast<long double> (i) / 255.0L;
        const float exact = static_cast<float> (1.5L * x - 0.5L * x * x * x);
        EXPECT_LE (ulpDistance (curveTables[0][i], exact), 2) << "entry " << i;
    }

    // Entry 127: x ≈ 0.49804, 1.5x ≈ 0.74706 and 0.5x^3 ≈ 0.06177, giving 0.68529.
    EXPECT_NEAR (entry (0, 127), 0.68529, 1e-5);
}

TEST (DistortionCurves, EveryTableRunsFromZeroToOneWithoutDecreasing)
{
    // Every table must start at exactly 0, end at exactly 1 and never decrease between neighbours.
    for (int c = 0; c < numCurves; ++c)
    {
        EXPECT_EQ (curveTables[c][0], 0.0f) << "curve " << c + 1;
        EXPECT_EQ (curveTables[c][255], 1.0f) << "curve " << c + 1;

        for (int i = 1; i < curveTableSize; ++i)
            EXPECT_GE (curveTables[c][i], curveTables[c][i - 1]) << "curve " << c + 1 << " entry " << i;
    }
}

TEST (DistortionCurves, FilledEntriesVarySmoothly)
{
    // A kink (a linear fill, or an overshooting cubic) shows as a second difference far above the
    // curvature the knots themselves imply; a smooth fill stays close to it.
    for (int c = 1; c < numCurves; ++c)
    {
        // The bound grows with the local slope, 0.3 times the larger neighbouring step plus 2e-4,
        // so steep regions may bend more than flat ones.
        for (int i = 1; i < 255; ++i)
        {
            const double secondDifference = entry (c, i + 1) - 2.0 * entry (c, i) + entry (c, i - 1);
            const double slope = std::fmax (entry (c, i + 1) - entry (c, i), entry (c, i) - entry (c, i - 1));
            EXPECT_LE (std::fabs (secondDifference), 0.3 * slope + 2e-4)
                << "curve " << c + 1 << " entry " << i;
        }
    }

    // Between knots the fill is no straight line: the midpoint of a long segment bends with the curve.
    const double straight = 0.5 * (entry (1, 128) + entry (1, 144));
    // The curve is concave here, so entry 136 must lie above the straight line between entries 128
    // and 144.
    EXPECT_GT (entry (1, 136), straight);
}

TEST (DistortionCurves, ShapeSampleReadsTheTable)
{
    for (int c = 0; c < numCurves; ++c)
    {
        // Zero maps to exactly zero.
        EXPECT_EQ (shapeSample (c, 0.0), 0.0);
        // m = 1 gives u = 254 exactly, so entry 254; anything above 1 gives exactly 1.
        EXPECT_EQ (shapeSample (c, 1.0), entry (c, 254));
        EXPECT_EQ (shapeSample (c, std::nextafter (1.0, 2.0)), 1.0);
        // Inputs beyond ±1 saturate to ±1 with the sign kept, infinities included.
        EXPECT_EQ (shapeSample (c, -1.5), -1.0);
        EXPECT_EQ (shapeSample (c, 1e300), 1.0);
        EXPECT_EQ (shapeSample (c, std::numeric_limits<double>::infinity()), 1.0);
        EXPECT_EQ (shapeSample (c, -std::numeric_limits<double>::infinity()), -1.0);
        // 0.5 × 254 = 127 exactly, so this reads entry 127 with no interpolation.
        EXPECT_EQ (shapeSample (c, 0.5), entry (c, 127));
        EXPECT_EQ (shapeSample (c, 32.0 / 254.0), entry (c, 32));

        // u = 1.5 rounds to the even 2 and reads backwards along the segment 2..3; u = 2.5 rounds
        // to 2 as well; u = 3.5 rounds to 4 and reads backwards along 4..5.
        EXPECT_EQ (shapeSample (c, 1.5 / 254.0), -0.5 * (entry (c, 3) - entry (c, 2)) + entry (c, 2));
        EXPECT_EQ (shapeSample (c, 2.5 / 254.0), 0.5 * (entry (c, 3) - entry (c, 2)) + entry (c, 2));
        EXPECT_EQ (shapeSample (c, 3.5 / 254.0), -0.5 * (entry (c, 5) - entry (c, 4)) + entry (c, 4));
        // A fraction just below one half stays on the lower entry.
        const double u = 10.25;
        EXPECT_EQ (shapeSample (c, u / 254.0), 0.25 * (entry (c, 11) - entry (c, 10)) + entry (c, 10));
    }

    EXPECT_EQ (shapeSample (1, 32.0 / 254.0), static_cast<double> (0.4129721f));
    EXPECT_EQ (shapeSample (2, 32.0 / 254.0), static_cast<double> (0.5500657f));
    EXPECT_EQ (shapeSample (3, 32.0 / 254.0), static_cast<double> (0.6442719f));
    EXPECT_EQ (shapeSample (4, 32.0 / 254.0), static_cast<double> (0.9830672f));
    // Curve 0 at 0.1: u = 25.4 rounds to 25, and entry 25 ≈ 0.14659 plus 0.4 of the step to entry
    // 26 ≈ 0.15241 gives about 0.14892.
    EXPECT_NEAR (shapeSample (0, 0.1), 0.1489, 5e-5);
    // m = 1 reads entry 254, where 1.5x - 0.5x^3 with x = 254/255 is about 0.99998.
    EXPECT_NEAR (shapeSample (0, 1.0), 0.99998, 1e-5);
}

TEST (DistortionCurves, ShapeSampleIsOddAndBounded)
{
    for (int c = 0; c < numCurves; ++c)
    {
        for (int step = -3000; step <= 3000; ++step)
        {
            // m runs from about -2 to 2 and is never exactly zero; negating the input must negate
            // the result exactly, and |t| must not exceed 1.
            const double m = step / 1500.0 + 1e-7;
            const double t = shapeSample (c, m);
            EXPECT_EQ (shapeSample (c, -m), -t);
            EXPECT_LE (std::fabs (t), 1.0);
        }
    }
}

TEST (DistortionCurves, NotANumberGivesZero)
{
    // A NaN input must yield 0, not a NaN.
    for (int c = 0; c < numCurves; ++c)
        EXPECT_EQ (shapeSample (c, std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST (DistortionCurves, CompensationPerCurve)
{
    const float expected[] { 2.0f, 6.1f, 7.4f, 6.9f, 10.2f };

    // Compared as exact floats, so a changed compensation value must be changed here as well.
    for (int c = 0; c < numCurves; ++c)
        EXPECT_EQ (curveCompensationDb[c], expected[c]);
}

TEST (DistortionCurves, BlockKernelsGiveShapeSampleBitForBit)
{
    // Values that probe every branch of the lookup: exact entries, ties between entries (both
    // parities), the neighbours of 1, beyond 1, zeros of both signs, tiny and non-finite values.
    std::vector<float> in;

    // For each i, i / 254 lands on an entry and -(i + 0.5) / 254 on a tie between two entries,
    // negative so the sign path is used too.
    for (int i = 0; i <= 254; ++i)
    {
        in.push_back (static_cast<float> (i) / 254.0f);
        in.push_back (-(static_cast<float> (i) + 0.5f) / 254.0f);
    }

    for (const float v : { 1.0f, std::nextafter (1.0f, 2.0f), std::nextafter (1.0f, 0.0f), 1.5f, -1e30f, 0.0f,
                           -0.0f, 1e-30f, -1e-42f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 0.3f, -0.77f })
        in.push_back (v);

    // An odd count, so that both the four-at-a-time part and the tail are used.
    if (in.size() % 2 == 0)
        in.push_back (0.1f);

    const int values = static_cast<int> (in.size());
    // Stereo processes 2 × frames values, one fewer than the odd mono count, so the last value is
    // used only in mono.
    const int frames = values / 2;
    std::vector<float> drive (in.size()), level (in.size());
    std::vector<std::vector<float>> weights (numCurves, std::vector<float> (in.size()));

    for (std::size_t i = 0; i < in.size(); ++i)
    {
        // Drive and level vary per frame, with drive 1 on every third. Weights are zero whenever i
        // + c is a multiple of 4, so frames drop different curves from the blend.
        drive[i] = i % 3 == 0 ? 1.0f : 0.37f + static_cast<float> (i % 7);
        level[i] = 0.5f + static_cast<float> (i % 5) * 0.25f;

        for (std::size_t c = 0; c < numCurves; ++c)
            weights[c][i] = (i + c) % 4 == 0 ? 0.0f : static_cast<float> ((i * 7 + c) % 10) / 9.0f;
    }

    // The reference applies shapeSample in double to drive × input, scales by level and rounds to
    // float once.
    const auto shaped = [&] (int curve, double d, double l, float x)
    { return static_cast<float> (l * shapeSample (curve, d * static_cast<double> (x))); };

    for (int curve = 0; curve < numCurves; ++curve)
    {
        std::vector<float> out (in.size());
        // One drive of 2.5 and one level of 0.8 for the whole block.
        shapeBlock (curve, 2.5, 0.8, in.data(), out.data(), values);

        for (std::size_t v = 0; v < in.size(); ++v)
            ASSERT_EQ (orderedBits (out[v]), orderedBits (shaped (curve, 2.5, 0.8, in[v])))
                << curve << " " << v;

        for (const int channels : { 1, 2 })
        {
            const int count = channels == 1 ? values : 2 * frames;
            shapeBlock (curve, drive.data(), level.data(), channels, in.data(), out.data(), count);

            for (int v = 0; v < count; ++v)
            {
                // Drive and level are per frame, so in stereo both samples of a frame share index
                // v / 2.
                const std::size_t f = static_cast<std::size_t> (v / channels);
                ASSERT_EQ (orderedBits (out[static_cast<std::size_t> (v)]),
                           orderedBits (shaped (curve, drive[f], level[f], in[static_cast<std::size_t> (v)])))
                    << curve << " " << channels << " " << v;
            }
        }
    }

    // Blends of three curves (as while the choice moves), each weight 0 somewhere.
    const int curves[] { 0, 2, 4 };
    const float* w[] { weights[0].data(), weights[2].data(), weights[4].data() };

    for (const int channels : { 1, 2 })
    {
        const int count = channels == 1 ? values : 2 * frames;
        std::vector<float> out (in.size());
        blendCurvesBlock (curves, w, 3, drive.data(), level.data(), channels, in.data(), out.data(), count);

        for (int v = 0; v < count; ++v)
        {
            const std::size_t f = static_cast<std::size_t> (v / channels);
            double sum = 0.0;

            // The reference skips zero weights and sums the float-rounded curve outputs times
            // their weights in curve order in double, rounding to float once at the end.
            for (int j = 0; j < 3; ++j)
                if (w[j][f] != 0.0f)
                    sum = sum
                          + static_cast<double> (
                                shaped (curves[j], drive[f], level[f], in[static_cast<std::size_t> (v)]))
                                * static_cast<double> (w[j][f]);

            ASSERT_EQ (orderedBits (out[static_cast<std::size_t> (v)]),
                       orderedBits (static_cast<float> (sum)))
                << channels << " " << v;
        }
    }
}

} // namespace
} // namespace tamarind
