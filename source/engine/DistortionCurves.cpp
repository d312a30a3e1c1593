#include "engine/DistortionCurves.h"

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

    if (!sameSign (slope, d0))
        return 0.0;

    if (!sameSign (d0, d1) && absolute (slope) > absolute (3.0 * d0))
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

        if (!sameSign (before, after))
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

/** Stores each shaped band value. */
struct StoreSink
{
    float* out;

    void put (int value, float shaped) const noexcept { out[value] = shaped; }
};

/** Adds each shaped band value times its frame's curve weight to a running sum in double, as the
    curve blend does; a weight of 0 leaves the sum as it is. */
template <int channels>
struct WeightedSink
{
    double* sum;
    const float* weight;

    void put (int value, float shaped) const noexcept
    {
        const float w = weight[value / channels];

        if (w != 0.0f)
            sum[value] = sum[value] + static_cast<double> (shaped) * static_cast<double> (w);
    }
};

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

/** Values v...v+3, as two pairs of float results in the low halves of `shaped`. */
inline void putFour (const StoreSink& sink, int v, const __m128 (&shaped)[2]) noexcept
{
    _mm_storeu_ps (sink.out + v, _mm_movelh_ps (shaped[0], shaped[1]));
}

template <int channels>
inline void putFour (const WeightedSink<channels>& sink, int v, const __m128 (&shaped)[2]) noexcept
{
    for (int p = 0; p < 2; ++p)
    {
        const int first = v + 2 * p;
        const __m128d weight = channels == 2 ? _mm_set1_pd (static_cast<double> (sink.weight[first / 2]))
                                             : _mm_set_pd (static_cast<double> (sink.weight[first + 1]),
                                                           static_cast<double> (sink.weight[first]));
        const __m128d sum = _mm_loadu_pd (sink.sum + first);
        const __m128d added = _mm_add_pd (sum, _mm_mul_pd (_mm_cvtps_pd (shaped[p]), weight));
        // Widening is exact, so comparing the widened weight with 0 is the float comparison.
        const __m128d used = _mm_cmpneq_pd (weight, _mm_setzero_pd());
        _mm_storeu_pd (sink.sum + first, _mm_or_pd (_mm_and_pd (used, added), _mm_andnot_pd (used, sum)));
    }
}

/** Four values of shapeSample at once, each lane doing the scalar code's operations on the same
    operands, so every lane rounds exactly as shapeSample does. */
template <typename Gains, typename Sink>
void shapeRun (const CurveSegments& segments, const Gains& gains, const float* in, const Sink& sink,
               int numValues) noexcept
{
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d scale = _mm_set1_pd (254.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128i oneInt = _mm_set1_epi32 (1);
    int v = 0;

    for (; v + 4 <= numValues; v += 4)
    {
        __m128d drive[2], level[2];
        gainPairs (gains, v, drive, level);
        const __m128 f = _mm_loadu_ps (in + v);
        const __m128d m[2] { _mm_mul_pd (drive[0], _mm_cvtps_pd (f)),
                             _mm_mul_pd (drive[1], _mm_cvtps_pd (_mm_movehl_ps (f, f))) };
        const __m128d a[2] { _mm_andnot_pd (signBit, m[0]), _mm_andnot_pd (signBit, m[1]) };

        // Above 1 (or NaN) the table is not read; min (a, 1) just keeps that lane's index inside
        // the table, and its result is replaced below.
        const __m128 u = _mm_movelh_ps (_mm_cvtpd_ps (_mm_mul_pd (_mm_min_pd (a[0], one), scale)),
                                        _mm_cvtpd_ps (_mm_mul_pd (_mm_min_pd (a[1], one), scale)));

        // Nearest entry, ties to even, as in shapeSample: truncation does not depend on the
        // rounding mode, and u - n is exact in float (u < 256), so the tests against 0.5 see the
        // same fraction shapeSample forms in double.
        const __m128i n = _mm_cvttps_epi32 (u);
        const __m128 fraction = _mm_sub_ps (u, _mm_cvtepi32_ps (n));
        const __m128 odd = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (n, oneInt), oneInt));
        const __m128 up =
            _mm_or_ps (_mm_cmpgt_ps (fraction, half), _mm_and_ps (_mm_cmpeq_ps (fraction, half), odd));
        const __m128i entry = _mm_sub_epi32 (n, _mm_castps_si128 (up)); // up is -1 where rounding up

        alignas (16) std::int32_t index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), entry);

        const __m128d uPair[2] { _mm_cvtps_pd (u), _mm_cvtps_pd (_mm_movehl_ps (u, u)) };
        const __m128d entryPair[2] { _mm_cvtepi32_pd (entry),
                                     _mm_cvtepi32_pd (_mm_shuffle_epi32 (entry, 0x4e)) };
        __m128 shaped[2];

        for (int p = 0; p < 2; ++p)
        {
            const __m128d s0 = _mm_load_pd (&segments[static_cast<std::size_t> (index[2 * p])].lower);
            const __m128d s1 = _mm_load_pd (&segments[static_cast<std::size_t> (index[2 * p + 1])].lower);
            const __m128d lower = _mm_unpacklo_pd (s0, s1);
            const __m128d rise = _mm_unpackhi_pd (s0, s1);

            __m128d t = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (uPair[p], entryPair[p]), rise), lower);
            t = _mm_or_pd (_mm_and_pd (_mm_cmple_pd (a[p], one), t),
                           _mm_and_pd (_mm_cmpgt_pd (a[p], one), one));
            t = _mm_xor_pd (t, _mm_and_pd (_mm_cmplt_pd (m[p], zero), signBit));
            shaped[p] = _mm_cvtpd_ps (_mm_mul_pd (level[p], t));
        }

        putFour (sink, v, shaped);
    }

    const int curve = static_cast<int> (&segments - curveSegments.data());

    for (; v < numValues; ++v)
        sink.put (
            v, static_cast<float> (gains.levelAt (v)
                                   * shapeSample (curve, gains.driveAt (v) * static_cast<double> (in[v]))));
}

#else

template <typename Gains, typename Sink>
void shapeRun (const CurveSegments& segments, const Gains& gains, const float* in, const Sink& sink,
               int numValues) noexcept
{
    const int curve = static_cast<int> (&segments - curveSegments.data());

    for (int v = 0; v < numValues; ++v)
        sink.put (
            v, static_cast<float> (gains.levelAt (v)
                                   * shapeSample (curve, gains.driveAt (v) * static_cast<double> (in[v]))));
}

#endif

} // namespace

constexpr std::array<CurveSegments, numCurves> curveSegments = buildCurveSegments();

void shapeBlock (int curve, double drive, double level, const float* in, float* out, int numValues) noexcept
{
    shapeRun (curveSegments[static_cast<std::size_t> (curve)], FixedGains { drive, level }, in,
              StoreSink { out }, numValues);
}

void shapeBlock (int curve, const float* drivePerFrame, const float* levelPerFrame, int channels,
                 const float* in, float* out, int numValues) noexcept
{
    const CurveSegments& segments = curveSegments[static_cast<std::size_t> (curve)];

    if (channels == 2)
        shapeRun (segments, FrameGains<2> { drivePerFrame, levelPerFrame }, in, StoreSink { out }, numValues);
    else
        shapeRun (segments, FrameGains<1> { drivePerFrame, levelPerFrame }, in, StoreSink { out }, numValues);
}

void shapeBlockWeighted (int curve, const float* drivePerFrame, const float* levelPerFrame,
                         const float* weightPerFrame, int channels, const float* in, double* sum,
                         int numValues) noexcept
{
    const CurveSegments& segments = curveSegments[static_cast<std::size_t> (curve)];

    if (channels == 2)
        shapeRun (segments, FrameGains<2> { drivePerFrame, levelPerFrame }, in,
                  WeightedSink<2> { sum, weightPerFrame }, numValues);
    else
        shapeRun (segments, FrameGains<1> { drivePerFrame, levelPerFrame }, in,
                  WeightedSink<1> { sum, weightPerFrame }, numValues);
}

} // namespace tamarind
