// Compiled for AVX2 without FMA (and only called where AVX2 is available): every lane does the
// plain loop's float operations in its order, so the results are the same bit for bit.

#include "engine/Avx2Kernels.h"

#include <immintrin.h>

namespace tamarind::avx2
{

void interpolateHalfBand (const float* pairs, int K, const float* x, float* out, int numInput) noexcept
{
    const int span = 2 * K - 1;
    int i = 0;

    for (; i + 8 <= numInput; i += 8)
    {
        __m256 sum = _mm256_setzero_ps();

        for (int a = 0; a < K; ++a)
            sum = _mm256_add_ps (sum, _mm256_mul_ps (_mm256_set1_ps (pairs[a]),
                                                     _mm256_add_ps (_mm256_loadu_ps (x + i - a),
                                                                    _mm256_loadu_ps (x + i + a - span))));

        // Interleave the sums with the inputs half a filter back: sum, copy, sum, copy, ...
        const __m256 copies = _mm256_loadu_ps (x + i + 1 - K);
        const __m256 low = _mm256_unpacklo_ps (sum, copies);  // pairs 0, 1 | 4, 5
        const __m256 high = _mm256_unpackhi_ps (sum, copies); // pairs 2, 3 | 6, 7
        _mm256_storeu_ps (out + 2 * i, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (out + 2 * i + 8, _mm256_permute2f128_ps (low, high, 0x31));
    }

    for (; i < numInput; ++i)
    {
        float sum = 0.0f;

        for (int a = 0; a < K; ++a)
            sum += pairs[a] * (x[i - a] + x[i + a - span]);

        out[2 * i] = sum;
        out[2 * i + 1] = x[i + 1 - K];
    }
}

namespace
{

/** p[0], p[2], ... p[14], read from p[-1] ... p[14] so that nothing past the last one is read. */
inline __m256 everySecond (const float* p) noexcept
{
    const __m256 pairs = _mm256_shuffle_ps (_mm256_loadu_ps (p - 1), _mm256_loadu_ps (p + 7), 0xdd);
    return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (pairs), 0xd8));
}

} // namespace

void decimate (const float* taps, int length, const float* x, float* out, int numOutput) noexcept
{
    const bool halfBand = length % 4 == 3;
    const int centre = (length - 1) / 2;
    const int step = halfBand ? 2 : 1;
    const int pairs = halfBand ? centre : length / 2;
    const bool odd = length % 2 == 1;
    int i = 0;

    for (; i + 8 <= numOutput; i += 8)
    {
        const float* const v = x + 2 * i;
        __m256 sum = _mm256_setzero_ps();

        for (int j = 0; j < pairs; j += step)
            sum = _mm256_add_ps (
                sum, _mm256_mul_ps (_mm256_set1_ps (taps[j]),
                                    _mm256_add_ps (everySecond (v - j), everySecond (v + j - (length - 1)))));

        if (odd)
            sum =
                _mm256_add_ps (sum, _mm256_mul_ps (_mm256_set1_ps (taps[centre]), everySecond (v - centre)));

        _mm256_storeu_ps (out + i, sum);
    }

    for (; i < numOutput; ++i)
    {
        const float* const v = x + 2 * i;
        float sum = 0.0f;

        for (int j = 0; j < pairs; j += step)
            sum += taps[j] * (v[-j] + v[j - (length - 1)]);

        if (odd)
            sum += taps[centre] * v[-centre];

        out[i] = sum;
    }
}

} // namespace tamarind::avx2
