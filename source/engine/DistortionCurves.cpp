#include "engine/DistortionCurves.h"

#include "engine/Avx2Kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAMARIND_CURVES_SSE2 1
#endif

namespace tamarind
{
namespace
{

constexpr int numKnots = 32;

using KnotColumn = std::array<float, numKnots>;

constexpr std::array<int, numKnots> knotEntries { 0,   1,   2,   3,   4,   6,   8,   10,  12,  16,  20,
                                                  24,  28,  32,  40,  48,  56,  64,  80,  96,  112, 128,
                                                  144, 160, 176, 192, 208, 224, 240, 248, 254, 255 };

// Knot values are float literals so that the table holds exactly these 32-bit values at the knots.
constexpr std::array<KnotColumn, 4> knotValues { {
    { 0.0f,       0.01550105f, 0.03082082f, 0.04596074f, 0.06092224f, 0.09031554f, 0.119012f,  0.1470226f,
      0.1743586f, 0.22705f,    0.2771727f,  0.3248118f,  0.3700508f,  0.4129721f,  0.4921827f, 0.5630724f,
      0.6262471f, 0.6822897f,  0.7751949f,  0.8459916f,  0.898516f,   0.9362365f,  0.9622541f, 0.9793022f,
      0.989747f,  0.9955866f,  0.9984521f,  0.9996068f,  0.9999467f,  0.9999904f,  0.9999998f, 1.0f },
    { 0.0f,       0.02316105f, 0.04587244f, 0.06814118f, 0.0899742f, 0.1323604f, 0.1730848f, 0.2122f,
      0.2497572f, 0.3203968f,  0.3853894f,  0.445102f,   0.4998837f, 0.5500657f, 0.6378714f, 0.7108407f,
      0.7710515f, 0.8203555f,  0.8926209f,  0.9385602f,  0.9665009f, 0.982623f,  0.9913638f, 0.9957805f,
      0.9978689f, 0.9988383f,  0.9993445f,  0.9996782f,  0.9999113f, 0.999979f,  0.9999995f, 1.0f },
    { 0.0f,       0.06525772f, 0.1264676f, 0.183495f,  0.2362851f, 0.3292607f, 0.4061144f, 0.4681676f,
      0.5170952f, 0.5829355f,  0.6179708f, 0.6343731f, 0.6411631f, 0.6442719f, 0.6512426f, 0.6644572f,
      0.6814749f, 0.6980464f,  0.7208881f, 0.7299873f, 0.7339935f, 0.7424424f, 0.7630557f, 0.8013288f,
      0.8571525f, 0.9193639f,  0.9686457f, 0.9934013f, 0.9996412f, 0.9999837f, 0.9999999f, 1.0f },
    { 0.0f,       0.129355f,  0.242196f,  0.3405811f, 0.4263181f, 0.566004f,  0.6717602f, 0.7516642f,
      0.8119144f, 0.8913204f, 0.9360065f, 0.9610494f, 0.9750997f, 0.9830672f, 0.9905393f, 0.9937185f,
      0.9955717f, 0.9968879f, 0.9985845f, 0.9994248f, 0.9997827f, 0.9999189f, 0.9999679f, 0.9999858f,
      0.9999931f, 0.9999965f, 0.9999985f, 0.9999996f, 0.9999999f, 1.0f,       1.0f,       1.0f },
} };

constexpr double absolute (double x)
{
    return x < 0.0 ? -x : x;
}
constexpr bool sameSign (double a, double b)
{
    return (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0);
}

// Shape-preserving one-sided slope at an end knot (the usual three-point estimate, limited so the
// cubic cannot overshoot).
constexpr double endSlope (double h0, double h1, double d0, double d1)
{
    const double slope = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);

    if (! sameSign (slope, d0))
        return 0.0;

    if (! sameSign (d0, d1) && absolute (slope) > absolute (3.0 * d0))
        return 3.0 * d0;

    return slope;
}

/** Monotone piecewise-cubic Hermite fill (Fritsch-Carlson slopes with the weighted harmonic mean at
    interior knots) over the entry number: passes through every knot, never decreases between
    non-decreasing knots, continuous first derivative. */
constexpr CurveTable fillFromKnots (const KnotColumn& values)
{
    std::array<double, numKnots - 1> widths {};
    std::array<double, numKnots - 1> secants {};

    for (std::size_t i = 0; i + 1 < numKnots; ++i)
    {
        widths[i] = static_cast<double> (knotEntries[i + 1] - knotEntries[i]);
        secants[i] = (static_cast<double> (values[i + 1]) - static_cast<double> (values[i])) / widths[i];
    }

    std::array<double, numKnots> slopes {};
    slopes[0] = endSlope (widths[0], widths[1], secants[0], secants[1]);
    slopes[numKnots - 1] =
        endSlope (widths[numKnots - 2], widths[numKnots - 3], secants[numKnots - 2], secants[numKnots - 3]);

    for (std::size_t i = 1; i + 1 < numKnots; ++i)
    {
        const double before = secants[i - 1];
        const double after = secants[i];

        if (! sameSign (before, after))
        {
            slopes[i] = 0.0;
            continue;
        }

        const double w1 = 2.0 * widths[i] + widths[i - 1];
        const double w2 = widths[i] + 2.0 * widths[i - 1];
        slopes[i] = (w1 + w2) / (w1 / before + w2 / after);
    }

    CurveTable table {};

    for (std::size_t k = 0; k + 1 < numKnots; ++k)
    {
        const int first = knotEntries[k];
        const double h = widths[k];
        const double y0 = static_cast<double> (values[k]);
        const double y1 = static_cast<double> (values[k + 1]);
        table[static_cast<std::size_t> (first)] = values[k];

        for (int entry = first + 1; entry < knotEntries[k + 1]; ++entry)
        {
            const double t = static_cast<double> (entry - first) / h;
            const double t2 = t * t;
            const double t3 = t2 * t;
            const double value = (2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + t) * h * slopes[k]
                                 + (-2.0 * t3 + 3.0 * t2) * y1 + (t3 - t2) * h * slopes[k + 1];
            table[static_cast<std::size_t> (entry)] = static_cast<float> (value);
        }
    }

    table[curveTableSize - 1] = values[numKnots - 1];
    return table;
}

constexpr CurveTable cubicCurve()
{
    CurveTable table {};

    for (int i = 0; i < curveTableSize; ++i)
    {
        const double x = static_cast<double> (i) / 255.0;
        table[static_cast<std::size_t> (i)] = static_cast<float> (1.5 * x - 0.5 * x * x * x);
    }

    return table;
}

constexpr std::array<CurveTable, numCurves> buildCurveTables()
{
    return { cubicCurve(), fillFromKnots (knotValues[0]), fillFromKnots (knotValues[1]),
             fillFromKnots (knotValues[2]), fillFromKnots (knotValues[3]) };
}

} // namespace

// Built by the compiler: no start-up work and nothing that could run lazily on the audio thread.
constexpr std::array<CurveTable, numCurves> curveTables = buildCurveTables();

constexpr std::array<float, numCurves> curveCompensationDb { 2.0f, 6.1f, 7.4f, 6.9f, 10.2f };

namespace
{

constexpr std::array<CurveSegments, numCurves> buildCurveSegments()
{
    std::array<CurveSegments, numCurves> segments {};

    for (std::size_t c = 0; c < numCurves; ++c)
    {
        for (std::size_t v = 0; v + 1 < curveTableSize; ++v)
        {
            const double lower = static_cast<double> (curveTables[c][v]);
            const double upper = static_cast<double> (curveTables[c][v + 1]);
            segments[c][v] = CurveSegment { lower, upper - lower };
        }
    }

    return segments;
}

/** Drive and level fixed for the whole run. */
struct FixedGains
{
    double drive, level;

    double driveAt (int) const noexcept { return drive; }
    double levelAt (int) const noexcept { return level; }
};

/** Drive and level per frame of `channels` interleaved values. */
template <int channels>
struct FrameGains
{
    const float* drive;
    const float* level;

    double driveAt (int value) const noexcept { return static_cast<double> (drive[value / channels]); }
    double levelAt (int value) const noexcept { return static_cast<double> (level[value / channels]); }
};

/** The band value of one curve, exactly as the engine forms it. */
template <typename Gains>
float shapedValue (int curve, const Gains& gains, const float* in, int value) noexcept
{
    return static_cast<float> (
        gains.levelAt (value) * shapeSample (curve, gains.driveAt (value) * static_cast<double> (in[value])));
}

/** The curve blend of one value: a sum in double, starting at 0, of each curve's band value times
    its frame weight, skipping weights of 0, in curve order. */
template <typename Gains>
float blendedValue (const int* curves, const float* const* weights, int numBlended, int channels,
                    const Gains& gains, const float* in, int value) noexcept
{
    double sum = 0.0;

    for (int j = 0; j < numBlended; ++j)
    {
        const float w = weights[j][value / channels];

        if (w != 0.0f)
            sum = sum
                  + static_cast<double> (shapedValue (curves[j], gains, in, value)) * static_cast<double> (w);
    }

    return static_cast<float> (sum);
}

#if TAMARIND_CURVES_SSE2

/** Gains of values v...v+3 as two pairs of doubles. */
inline void gainPairs (const FixedGains& g, int, __m128d (&drive)[2], __m128d (&level)[2]) noexcept
{
    drive[0] = drive[1] = _mm_set1_pd (g.drive);
    level[0] = level[1] = _mm_set1_pd (g.level);
}

inline void gainPairs (const FrameGains<2>& g, int v, __m128d (&drive)[2], __m128d (&level)[2]) noexcept
{
    for (int p = 0; p < 2; ++p)
    {
        drive[p] = _mm_set1_pd (static_cast<double> (g.drive[v / 2 + p]));
        level[p] = _mm_set1_pd (static_cast<double> (g.level[v / 2 + p]));
    }
}

inline void gainPairs (const FrameGains<1>& g, int v, __m128d (&drive)[2], __m128d (&level)[2]) noexcept
{
    const __m128 d = _mm_loadu_ps (g.drive + v);
    const __m128 l = _mm_loadu_ps (g.level + v);
    drive[0] = _mm_cvtps_pd (d);
    drive[1] = _mm_cvtps_pd (_mm_movehl_ps (d, d));
    level[0] = _mm_cvtps_pd (l);
    level[1] = _mm_cvtps_pd (_mm_movehl_ps (l, l));
}

/** Weights of the frames of values v...v+3 as two pairs of doubles (widening is exact, so a
    widened weight is 0 exactly when the float one is). */
inline void weightPairs (const float* w, int channels, int v, __m128d (&weight)[2]) noexcept
{
    if (channels == 2)
    {
        weight[0] = _mm_set1_pd (static_cast<double> (w[v / 2]));
        weight[1] = _mm_set1_pd (static_cast<double> (w[v / 2 + 1]));
        return;
    }

    const __m128 f = _mm_loadu_ps (w + v);
    weight[0] = _mm_cvtps_pd (f);
    weight[1] = _mm_cvtps_pd (_mm_movehl_ps (f, f));
}

/** What four values share whatever the curve: the table entries, the fractions and how the
    result is finished. Every lane does shapeSample's operations on the same operands, so it
    rounds exactly as shapeSample does. */
struct FourValues
{
    alignas (16) std::int32_t entry[4];
    __m128d fraction[2];
    __m128d inTable[2]; // |m| <= 1
    __m128d beyond[2];  // 1 where |m| > 1, else 0
    __m128d sign[2];    // the sign bit where m < 0
    __m128d level[2];
};

template <typename Gains>
inline void prepareFour (const Gains& gains, const float* in, int v, FourValues& four) noexcept
{
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d signBit = _mm_set1_pd (-0.0);
    __m128d drive[2];
    gainPairs (gains, v, drive, four.level);

    const __m128 f = _mm_loadu_ps (in + v);
    const __m128d m[2] { _mm_mul_pd (drive[0], _mm_cvtps_pd (f)),
                         _mm_mul_pd (drive[1], _mm_cvtps_pd (_mm_movehl_ps (f, f))) };
    __m128d a[2];

    for (int p = 0; p < 2; ++p)
    {
        a[p] = _mm_andnot_pd (signBit, m[p]);
        four.inTable[p] = _mm_cmple_pd (a[p], one);
        four.beyond[p] = _mm_and_pd (_mm_cmpgt_pd (a[p], one), one);
        four.sign[p] = _mm_and_pd (_mm_cmplt_pd (m[p], _mm_setzero_pd()), signBit);
    }

    // Beyond 1 (or NaN) the table is not read; min (a, 1) only keeps that lane's entry inside the
    // table, and its result is replaced.
    const __m128d scale = _mm_set1_pd (curveLookupScale);
    const __m128 u = _mm_movelh_ps (_mm_cvtpd_ps (_mm_mul_pd (_mm_min_pd (a[0], one), scale)),
                                    _mm_cvtpd_ps (_mm_mul_pd (_mm_min_pd (a[1], one), scale)));

    // Nearest entry, ties to even. Truncation does not depend on the rounding mode, and u - n is
    // exact in float (u < 256), so the tests against 0.5 see the fraction shapeSample forms.
    const __m128i n = _mm_cvttps_epi32 (u);
    const __m128 rest = _mm_sub_ps (u, _mm_cvtepi32_ps (n));
    const __m128i oneInt = _mm_set1_epi32 (1);
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 odd = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (n, oneInt), oneInt));
    const __m128 up = _mm_or_ps (_mm_cmpgt_ps (rest, half), _mm_and_ps (_mm_cmpeq_ps (rest, half), odd));
    const __m128i entry = _mm_sub_epi32 (n, _mm_castps_si128 (up)); // up is -1 where rounding up
    _mm_store_si128 (reinterpret_cast<__m128i*> (four.entry), entry);

    four.fraction[0] = _mm_sub_pd (_mm_cvtps_pd (u), _mm_cvtepi32_pd (entry));
    four.fraction[1] =
        _mm_sub_pd (_mm_cvtps_pd (_mm_movehl_ps (u, u)), _mm_cvtepi32_pd (_mm_shuffle_epi32 (entry, 0x4e)));
}

/** float (level * t) of one curve for the values of pair p, in the low half. */
inline __m128 shapePair (const CurveSegments& segments, const FourValues& four, int p) noexcept
{
    const __m128d s0 = _mm_load_pd (&segments[static_cast<std::size_t> (four.entry[2 * p])].lower);
    const __m128d s1 = _mm_load_pd (&segments[static_cast<std::size_t> (four.entry[2 * p + 1])].lower);
    const __m128d lower = _mm_unpacklo_pd (s0, s1);
    const __m128d rise = _mm_unpackhi_pd (s0, s1);

    __m128d t = _mm_add_pd (_mm_mul_pd (four.fraction[p], rise), lower);
    t = _mm_or_pd (_mm_and_pd (four.inTable[p], t), four.beyond[p]);
    t = _mm_xor_pd (t, four.sign[p]);
    return _mm_cvtpd_ps (_mm_mul_pd (four.level[p], t));
}

template <typename Gains>
void shapeRun (int curve, const Gains& gains, const float* in, float* out, int numValues) noexcept
{
    const CurveSegments& segments = curveSegments[static_cast<std::size_t> (curve)];
    int v = 0;

    for (; v + 4 <= numValues; v += 4)
    {
        FourValues four;
        prepareFour (gains, in, v, four);
        _mm_storeu_ps (out + v, _mm_movelh_ps (shapePair (segments, four, 0), shapePair (segments, four, 1)));
    }

    for (; v < numValues; ++v)
        out[v] = shapedValue (curve, gains, in, v);
}

template <typename Gains>
void blendRun (const int* curves, const float* const* weights, int numBlended, int channels,
               const Gains& gains, const float* in, float* out, int numValues) noexcept
{
    int v = 0;

    for (; v + 4 <= numValues; v += 4)
    {
        FourValues four;
        prepareFour (gains, in, v, four);
        __m128d sum[2] { _mm_setzero_pd(), _mm_setzero_pd() };

        for (int j = 0; j < numBlended; ++j)
        {
            const CurveSegments& segments = curveSegments[static_cast<std::size_t> (curves[j])];
            __m128d weight[2];
            weightPairs (weights[j], channels, v, weight);

            // A weight of 0 adds +0 instead of being skipped. That leaves the sum exactly as it is in
            // every rounding mode: x + (+0) is x unless x is -0, and the sum, which starts at +0, can
            // only become -0 by rounding downwards, where -0 + (+0) stays -0.
            for (int p = 0; p < 2; ++p)
            {
                const __m128d product = _mm_mul_pd (_mm_cvtps_pd (shapePair (segments, four, p)), weight[p]);
                const __m128d used = _mm_cmpneq_pd (weight[p], _mm_setzero_pd());
                sum[p] = _mm_add_pd (sum[p], _mm_and_pd (used, product));
            }
        }

        _mm_storeu_ps (out + v, _mm_movelh_ps (_mm_cvtpd_ps (sum[0]), _mm_cvtpd_ps (sum[1])));
    }

    for (; v < numValues; ++v)
        out[v] = blendedValue (curves, weights, numBlended, channels, gains, in, v);
}

void sumRun (int curve, const double* drive, const double* level, const float* const* runs, int numRuns,
             float* out, int numValues) noexcept
{
    // Band by band through a buffer: with sixteen registers, shaping four bands in one pass would
    // spill more than the buffer costs.
    constexpr int piece = 128;
    alignas (16) float shaped[piece];

    for (int start = 0; start < numValues; start += piece)
    {
        const int n = std::min (piece, numValues - start);
        float* const sum = out + start;
        shapeBlock (curve, drive[0], level[0], runs[0] + start, sum, n);

        for (int k = 1; k < numRuns; ++k)
        {
            shapeBlock (curve, drive[k], level[k], runs[k] + start, shaped, n);

            if (k == 1)
                for (int v = 0; v < n; ++v)
                    sum[v] = shaped[v] + sum[v];
            else
                for (int v = 0; v < n; ++v)
                    sum[v] = sum[v] + shaped[v];
        }
    }
}

#else

/** Value i of the band sum: each run's band value with its fixed gains, added in the sum's order. */
float summedValue (int curve, const double* drive, const double* level, const float* const* runs, int numRuns,
                   int value) noexcept
{
    float sum = shapedValue (curve, FixedGains { drive[0], level[0] }, runs[0], value);

    for (int k = 1; k < numRuns; ++k)
    {
        const float b = shapedValue (curve, FixedGains { drive[k], level[k] }, runs[k], value);
        sum = k == 1 ? b + sum : sum + b;
    }

    return sum;
}

void sumRun (int curve, const double* drive, const double* level, const float* const* runs, int numRuns,
             float* out, int numValues) noexcept
{
    for (int v = 0; v < numValues; ++v)
        out[v] = summedValue (curve, drive, level, runs, numRuns, v);
}

template <typename Gains>
void shapeRun (int curve, const Gains& gains, const float* in, float* out, int numValues) noexcept
{
    for (int v = 0; v < numValues; ++v)
        out[v] = shapedValue (curve, gains, in, v);
}

template <typename Gains>
void blendRun (const int* curves, const float* const* weights, int numBlended, int channels,
               const Gains& gains, const float* in, float* out, int numValues) noexcept
{
    for (int v = 0; v < numValues; ++v)
        out[v] = blendedValue (curves, weights, numBlended, channels, gains, in, v);
}

#endif

} // namespace

constexpr std::array<CurveSegments, numCurves> curveSegments = buildCurveSegments();

void shapeBlock (int curve, double drive, double level, const float* in, float* out, int numValues) noexcept
{
    shapeRun (curve, FixedGains { drive, level }, in, out, numValues);
}

void shapeBlock (int curve, const float* drivePerFrame, const float* levelPerFrame, int channels,
                 const float* in, float* out, int numValues) noexcept
{
    if (channels == 2)
        shapeRun (curve, FrameGains<2> { drivePerFrame, levelPerFrame }, in, out, numValues);
    else
        shapeRun (curve, FrameGains<1> { drivePerFrame, levelPerFrame }, in, out, numValues);
}

void blendCurvesBlock (const int* curves, const float* const* weightsPerFrame, int numBlended,
                       const float* drivePerFrame, const float* levelPerFrame, int channels, const float* in,
                       float* out, int numValues) noexcept
{
    if (channels == 2)
        blendRun (curves, weightsPerFrame, numBlended, 2, FrameGains<2> { drivePerFrame, levelPerFrame }, in,
                  out, numValues);
    else
        blendRun (curves, weightsPerFrame, numBlended, 1, FrameGains<1> { drivePerFrame, levelPerFrame }, in,
                  out, numValues);
}

void shapeAndSumBands (int curve, const double* drive, const double* level, const float* const* runs,
                       int numRuns, float* out, int numValues) noexcept
{
    sumRun (curve, drive, level, runs, numRuns, out, numValues);
}

namespace
{

constexpr CurveKernels sse2Kernels { shapeBlock, shapeBlock, blendCurvesBlock, shapeAndSumBands };

#if RUZO_AVX2_KERNELS
constexpr CurveKernels avx2Kernels { avx2::shapeBlock, avx2::shapeBlock, avx2::blendCurvesBlock,
                                     avx2::shapeAndSumBands };
#endif

} // namespace

const CurveKernels& curveKernelsFor (InstructionSet set) noexcept
{
#if RUZO_AVX2_KERNELS
    if (set == InstructionSet::avx2)
        return avx2Kernels;
#endif

    (void) set;
    return sse2Kernels;
}

} // namespace tamarind
