// Compiled for AVX2 and FMA (and only called where both are available). The rare close pairs go to
// the plain code, so nothing inline from the antiderivative's header is compiled here.

#include "engine/Avx2Kernels.h"

#include <immintrin.h>

namespace tamarind::avx2
{

void addAntialiasedShape (const CurveIntegralSegments& segments, double previous, const float* x,
                          const float* level, float* out, int numFrames, int factor) noexcept
{
    constexpr int most = maxAntialiasedFactor * maxAntialiasedFrames;
    const int frames = numFrames < maxAntialiasedFrames ? numFrames : maxAntialiasedFrames;
    const int numValues = factor * frames;
    const int whole = numValues - numValues % 4; // values in whole registers

    // The inputs with the previous value ahead, padded to whole registers.
    alignas (32) double inputs[most + 8];
    alignas (32) double integrals[most + 8];
    alignas (32) double means[most + 4];

    inputs[0] = previous;
    int i = 0;

    for (; i < whole; i += 4)
        _mm256_storeu_pd (inputs + 1 + i, _mm256_cvtps_pd (_mm_loadu_ps (x + i)));

    for (; i < numValues; ++i)
        inputs[1 + i] = static_cast<double> (x[i]);

    for (i = numValues + 1; i < numValues + 8; ++i)
        inputs[i] = 0.0;

    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d scale = _mm256_set1_pd (curveLookupScale);
    const __m256d half = _mm256_set1_pd (0.5);
    const __m256d unscale = _mm256_set1_pd (1.0 / curveLookupScale);
    const double* const table = &segments[0].atCentre;

    for (i = 0; i < numValues + 1; i += 4)
    {
        const __m256d m = _mm256_load_pd (inputs + i);
        const __m256d a = _mm256_and_pd (m, magnitude);
        const __m256d inside = _mm256_min_pd (a, one);
        const __m256d u = _mm256_mul_pd (inside, scale);
        const __m128i v = _mm256_cvttpd_epi32 (_mm256_add_pd (u, half));
        const __m256d d = _mm256_sub_pd (u, _mm256_cvtepi32_pd (v));

        // Each segment is four doubles (atCentre, entry, halfRise, rise): the lanes' segments as
        // rows, transposed into columns.
        const __m128i offsets = _mm_slli_epi32 (v, 2);
        const __m256d r0 = _mm256_loadu_pd (table + _mm_extract_epi32 (offsets, 0));
        const __m256d r1 = _mm256_loadu_pd (table + _mm_extract_epi32 (offsets, 1));
        const __m256d r2 = _mm256_loadu_pd (table + _mm_extract_epi32 (offsets, 2));
        const __m256d r3 = _mm256_loadu_pd (table + _mm_extract_epi32 (offsets, 3));
        const __m256d lo01 = _mm256_unpacklo_pd (r0, r1); // atCentre0 atCentre1 halfRise0 halfRise1
        const __m256d hi01 = _mm256_unpackhi_pd (r0, r1); // entry0 entry1 rise0 rise1
        const __m256d lo23 = _mm256_unpacklo_pd (r2, r3);
        const __m256d hi23 = _mm256_unpackhi_pd (r2, r3);
        const __m256d atCentre = _mm256_permute2f128_pd (lo01, lo23, 0x20);
        const __m256d halfRise = _mm256_permute2f128_pd (lo01, lo23, 0x31);
        const __m256d entry = _mm256_permute2f128_pd (hi01, hi23, 0x20);

        const __m256d inner = _mm256_fmadd_pd (d, halfRise, entry);
        const __m256d outer = _mm256_fmadd_pd (d, inner, atCentre);
        _mm256_store_pd (integrals + i, _mm256_fmadd_pd (outer, unscale, _mm256_sub_pd (a, inside)));
    }

    const __m256d closeness = _mm256_set1_pd (closeInputs);
    int close = 0;

    for (i = 0; i < numValues; i += 4)
    {
        const __m256d step = _mm256_sub_pd (_mm256_loadu_pd (inputs + i + 1), _mm256_load_pd (inputs + i));
        const __m256d apart = _mm256_cmp_pd (_mm256_and_pd (step, magnitude), closeness, _CMP_GT_OQ);
        // Lanes past the run are padding.
        const unsigned int valid = numValues - i >= 4 ? 15u : (1u << (numValues - i)) - 1u;
        close += __builtin_popcount (~static_cast<unsigned int> (_mm256_movemask_pd (apart)) & valid);
        const __m256d divisor = _mm256_blendv_pd (one, step, apart);
        const __m256d rise =
            _mm256_sub_pd (_mm256_loadu_pd (integrals + i + 1), _mm256_load_pd (integrals + i));
        _mm256_store_pd (means + i, _mm256_div_pd (rise, divisor));
    }

    if (close > 0)
        takeMidpointValues (segments, inputs, means, numValues);

    // Each value scaled by its frame's level, added in float. The factor is a power of two, so a
    // value's frame is a shift away: a division here, once a register, took a sixth of the time.
    const int frameShift = __builtin_ctz (static_cast<unsigned int> (factor));

    for (i = 0; i < whole; i += 4)
    {
        const __m256d gain = factor >= 4 ? _mm256_set1_pd (static_cast<double> (level[i >> frameShift]))
                                         : _mm256_set_pd (static_cast<double> (level[(i + 3) >> frameShift]),
                                                          static_cast<double> (level[(i + 2) >> frameShift]),
                                                          static_cast<double> (level[(i + 1) >> frameShift]),
                                                          static_cast<double> (level[i >> frameShift]));
        const __m128 scaled = _mm256_cvtpd_ps (_mm256_mul_pd (gain, _mm256_load_pd (means + i)));
        _mm_storeu_ps (out + i, _mm_add_ps (_mm_loadu_ps (out + i), scaled));
    }

    for (; i < numValues; ++i)
        out[i] += static_cast<float> (static_cast<double> (level[i / factor]) * means[i]);
}

} // namespace tamarind::avx2
