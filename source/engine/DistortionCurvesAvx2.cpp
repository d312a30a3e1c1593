// Compiled for AVX2 (and only called where it is available). The leftover values of a run go to the
// plain functions, so nothing inline from the curves' header is compiled here.

#include "engine/Avx2Kernels.h"
#include "engine/DistortionCurves.h"

#include <cstdint>
#include <immintrin.h>

namespace tamarind::avx2
{
namespace
{

/** Drive and level fixed for the whole run. */
struct FixedGains
{
    __m256d drive, level;

    FixedGains() noexcept = default;
    FixedGains (double d, double l) noexcept
        : drive (_mm256_set1_pd (d))
        , level (_mm256_set1_pd (l))
    {
    }

    void load (int, __m256d& d, __m256d& l) const noexcept
    {
        d = drive;
        l = level;
    }
};

/** Drive and level per frame of two values: four values are two frames. */
struct StereoGains
{
    const float* drive;
    const float* level;

    static __m256d twoFrames (const float* x) noexcept
    {
        const __m128 pair = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (x)));
        return _mm256_cvtps_pd (_mm_unpacklo_ps (pair, pair));
    }

    void load (int v, __m256d& d, __m256d& l) const noexcept
    {
        d = twoFrames (drive + v / 2);
        l = twoFrames (level + v / 2);
    }
};

/** Drive and level per frame of one value. */
struct MonoGains
{
    const float* drive;
    const float* level;

    void load (int v, __m256d& d, __m256d& l) const noexcept
    {
        d = _mm256_cvtps_pd (_mm_loadu_ps (drive + v));
        l = _mm256_cvtps_pd (_mm_loadu_ps (level + v));
    }
};

/** Weights of the frames of values v...v+3 (widening is exact, so a widened weight is 0 exactly
    when the float one is). */
inline __m256d weightsOf (const float* w, int channels, int v) noexcept
{
    return channels == 2 ? StereoGains::twoFrames (w + v / 2) : _mm256_cvtps_pd (_mm_loadu_ps (w + v));
}

constexpr int segmentShift = 4;
static_assert (sizeof (CurveSegment) == 1 << segmentShift);

/** What four values share whatever the curve, lane by lane the values the SSE2 code computes. */
struct FourValues
{
    alignas (16) std::uint32_t offset[4]; // of each value's segment, in bytes (unsigned: no widening)
    __m256d fraction;
    __m256d inTable; // |m| <= 1
    __m256d beyond;  // 1 where |m| > 1, else 0
    __m256d sign;    // the sign bit where m < 0
    __m256d level;
};

template <typename Gains>
inline void prepareFour (const Gains& gains, const float* in, int v, FourValues& four) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d signBit = _mm256_set1_pd (-0.0);
    __m256d drive;
    gains.load (v, drive, four.level);

    const __m256d m = _mm256_mul_pd (drive, _mm256_cvtps_pd (_mm_loadu_ps (in + v)));
    const __m256d a = _mm256_andnot_pd (signBit, m);
    four.inTable = _mm256_cmp_pd (a, one, _CMP_LE_OS);
    four.beyond = _mm256_and_pd (_mm256_cmp_pd (a, one, _CMP_GT_OS), one);
    four.sign = _mm256_and_pd (_mm256_cmp_pd (m, _mm256_setzero_pd(), _CMP_LT_OS), signBit);

    // min (a, 1) gives 1 for a NaN, as the SSE2 minimum does.
    const __m128 u =
        _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_min_pd (a, one), _mm256_set1_pd (curveLookupScale)));

    // The nearest entry, ties to even, as the SSE2 code finds it from the truncation; the rounding
    // here is named in the instruction, so the rounding mode does not matter. u - entry is exact in
    // float (the two are within a half of each other, or entry is 0), so widening it gives the
    // fraction the SSE2 code forms in double, and a subnormal u gives 0 there exactly when it does
    // here.
    const __m128 nearest = _mm_round_ps (u, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m128i entry = _mm_cvttps_epi32 (nearest);
    _mm_store_si128 (reinterpret_cast<__m128i*> (four.offset), _mm_slli_epi32 (entry, segmentShift));
    four.fraction = _mm256_cvtps_pd (_mm_sub_ps (u, nearest));
}

/** float (level * t) of one curve for the four values. */
inline __m128 shapeFour (const CurveSegment* segments, const FourValues& four) noexcept
{
    const char* const base = reinterpret_cast<const char*> (segments);
    const auto segment = [&] (int lane)
    { return _mm_load_pd (reinterpret_cast<const double*> (base + four.offset[lane])); };
    const __m256d s02 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (segment (0)), segment (2), 1);
    const __m256d s13 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (segment (1)), segment (3), 1);
    const __m256d lower = _mm256_unpacklo_pd (s02, s13);
    const __m256d rise = _mm256_unpackhi_pd (s02, s13);

    __m256d t = _mm256_add_pd (_mm256_mul_pd (four.fraction, rise), lower);
    t = _mm256_or_pd (_mm256_and_pd (four.inTable, t), four.beyond);
    t = _mm256_xor_pd (t, four.sign);
    return _mm256_cvtpd_ps (_mm256_mul_pd (four.level, t));
}

const CurveSegment* segmentsOf (int curve) noexcept
{
    return curveSegments.data()[curve].data();
}

template <typename Gains>
int shapeRun (int curve, const Gains& gains, const float* in, float* out, int numValues) noexcept
{
    const CurveSegment* const segments = segmentsOf (curve);
    int v = 0;

    for (; v + 4 <= numValues; v += 4)
    {
        FourValues four;
        prepareFour (gains, in, v, four);
        _mm_storeu_ps (out + v, shapeFour (segments, four));
    }

    return v;
}

template <typename Gains>
int blendRun (const int* curves, const float* const* weights, int numBlended, int channels,
              const Gains& gains, const float* in, float* out, int numValues) noexcept
{
    int v = 0;

    for (; v + 4 <= numValues; v += 4)
    {
        FourValues four;
        prepareFour (gains, in, v, four);
        __m256d sum = _mm256_setzero_pd();

        for (int j = 0; j < numBlended; ++j)
        {
            const __m256d weight = weightsOf (weights[j], channels, v);
            const __m256d product =
                _mm256_mul_pd (_mm256_cvtps_pd (shapeFour (segmentsOf (curves[j]), four)), weight);
            // A weight of 0 adds +0, which leaves the sum as it is (see the SSE2 code).
            const __m256d used = _mm256_cmp_pd (weight, _mm256_setzero_pd(), _CMP_NEQ_UQ);
            sum = _mm256_add_pd (sum, _mm256_and_pd (used, product));
        }

        _mm_storeu_ps (out + v, _mm256_cvtpd_ps (sum));
    }

    return v;
}

int sumRun (int curve, const double* drive, const double* level, const float* const* runs, int numRuns,
            float* out, int numValues) noexcept
{
    const CurveSegment* const segments = segmentsOf (curve);
    FixedGains gains[maxSummedRuns];

    for (int k = 0; k < numRuns; ++k)
        gains[k] = FixedGains (drive[k], level[k]);

    const auto shapedFour = [&] (int k, int v)
    {
        FourValues four;
        prepareFour (gains[k], runs[k], v, four);
        return shapeFour (segments, four);
    };

    int v = 0;

    for (; v + 4 <= numValues; v += 4)
    {
        __m128 sum = shapedFour (0, v);

        if (numRuns > 1)
            sum = _mm_add_ps (shapedFour (1, v), sum);

        for (int k = 2; k < numRuns; ++k)
            sum = _mm_add_ps (sum, shapedFour (k, v));

        _mm_storeu_ps (out + v, sum);
    }

    return v;
}

} // namespace

void shapeBlock (int curve, double drive, double level, const float* in, float* out, int numValues) noexcept
{
    const int done = shapeRun (curve, FixedGains (drive, level), in, out, numValues);
    tamarind::shapeBlock (curve, drive, level, in + done, out + done, numValues - done);
}

void shapeBlock (int curve, const float* drivePerFrame, const float* levelPerFrame, int channels,
                 const float* in, float* out, int numValues) noexcept
{
    const int done = channels == 2
                         ? shapeRun (curve, StereoGains { drivePerFrame, levelPerFrame }, in, out, numValues)
                         : shapeRun (curve, MonoGains { drivePerFrame, levelPerFrame }, in, out, numValues);
    const int frames = done / channels;
    tamarind::shapeBlock (curve, drivePerFrame + frames, levelPerFrame + frames, channels, in + done,
                          out + done, numValues - done);
}

void blendCurvesBlock (const int* curves, const float* const* weightsPerFrame, int numBlended,
                       const float* drivePerFrame, const float* levelPerFrame, int channels, const float* in,
                       float* out, int numValues) noexcept
{
    const int done = channels == 2
                         ? blendRun (curves, weightsPerFrame, numBlended, 2,
                                     StereoGains { drivePerFrame, levelPerFrame }, in, out, numValues)
                         : blendRun (curves, weightsPerFrame, numBlended, 1,
                                     MonoGains { drivePerFrame, levelPerFrame }, in, out, numValues);

    if (done == numValues)
        return;

    const int frames = done / channels;
    const float* rest[numCurves] {};

    for (int j = 0; j < numBlended && j < numCurves; ++j)
        rest[j] = weightsPerFrame[j] + frames;

    tamarind::blendCurvesBlock (curves, rest, numBlended, drivePerFrame + frames, levelPerFrame + frames,
                                channels, in + done, out + done, numValues - done);
}

void shapeAndSumBands (int curve, const double* drive, const double* level, const float* const* runs,
                       int numRuns, float* out, int numValues) noexcept
{
    const int done = sumRun (curve, drive, level, runs, numRuns, out, numValues);

    if (done == numValues)
        return;

    const float* rest[maxSummedRuns] {};

    for (int k = 0; k < numRuns && k < maxSummedRuns; ++k)
        rest[k] = runs[k] + done;

    tamarind::shapeAndSumBands (curve, drive, level, rest, numRuns, out + done, numValues - done);
}

} // namespace tamarind::avx2
