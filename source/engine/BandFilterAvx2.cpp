// Compiled for AVX2 (and only called where it is available). Calls nothing inline from elsewhere, so
// no AVX2 copy of a shared inline function can take the place of the plain one.

#include "engine/Avx2Kernels.h"

#include <immintrin.h>

namespace tamarind::avx2
{
namespace
{

constexpr int history = 4;
constexpr double largestFloat = 3.4028234663852886e38; // FLT_MAX

/** One fourth-order section's coefficients for the four lanes. */
struct SectionLanes
{
    __m256d b0, b2, b4, a1, a2, a3, a4;
};

SectionLanes loadSection (const PairLanes& lanes, int s) noexcept
{
    const FourthOrderSection& c0 = lanes.sections[0][s];
    const FourthOrderSection& c1 = lanes.sections[1][s];
    const FourthOrderSection& c2 = lanes.sections[2][s];
    const FourthOrderSection& c3 = lanes.sections[3][s];
    return { _mm256_set_pd (c3.b0, c2.b0, c1.b0, c0.b0), _mm256_set_pd (c3.b2, c2.b2, c1.b2, c0.b2),
             _mm256_set_pd (c3.b4, c2.b4, c1.b4, c0.b4), _mm256_set_pd (c3.a1, c2.a1, c1.a1, c0.a1),
             _mm256_set_pd (c3.a2, c2.a2, c1.a2, c0.a2), _mm256_set_pd (c3.a3, c2.a3, c1.a3, c0.a3),
             _mm256_set_pd (c3.a4, c2.a4, c1.a4, c0.a4) };
}

/** y = b0*u + b4*x4 + b2*x2 - a4*y4 - a3*y3 - a2*y2 - a1*y1 in this order, as the SSE2 code does;
    y4 receives the result and the caller rotates the names. */
inline __m256d sectionStep (const SectionLanes& c, const __m256d* in, __m256d y1, __m256d y2, __m256d y3,
                            __m256d& y4) noexcept
{
    __m256d y = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (c.b0, in[0]), _mm256_mul_pd (c.b4, in[-4])),
                               _mm256_mul_pd (c.b2, in[-2]));
    y = _mm256_sub_pd (y, _mm256_mul_pd (c.a4, y4));
    y = _mm256_sub_pd (y, _mm256_mul_pd (c.a3, y3));
    y = _mm256_sub_pd (y, _mm256_mul_pd (c.a2, y2));
    y = _mm256_sub_pd (y, _mm256_mul_pd (c.a1, y1));
    y4 = y;
    return y;
}

/** Four rows of four doubles become four columns: element k of row l moves to element l of row k. */
inline void transpose (__m256d (&rows)[4]) noexcept
{
    const __m256d t0 = _mm256_unpacklo_pd (rows[0], rows[1]);
    const __m256d t1 = _mm256_unpackhi_pd (rows[0], rows[1]);
    const __m256d t2 = _mm256_unpacklo_pd (rows[2], rows[3]);
    const __m256d t3 = _mm256_unpackhi_pd (rows[2], rows[3]);
    rows[0] = _mm256_permute2f128_pd (t0, t2, 0x20);
    rows[1] = _mm256_permute2f128_pd (t1, t3, 0x20);
    rows[2] = _mm256_permute2f128_pd (t0, t2, 0x31);
    rows[3] = _mm256_permute2f128_pd (t1, t3, 0x31);
}

/** One state field (a section's inputs or outputs, newest first) of the four lanes: value k of
    every lane in fields[k], lane 0 lowest. */
inline void loadState (const PairLanes& lanes, int section, bool outputs, __m256d (&fields)[4]) noexcept
{
    for (int l = 0; l < 4; ++l)
    {
        const BandFilter::SectionState& s = lanes.state[l][section];
        fields[l] = _mm256_loadu_pd ((outputs ? s.y : s.x).data());
    }

    transpose (fields);
}

/** The inverse of loadState. */
inline void storeState (const PairLanes& lanes, int section, bool outputs, __m256d (&fields)[4]) noexcept
{
    transpose (fields);

    for (int l = 0; l < 4; ++l)
    {
        BandFilter::SectionState& s = lanes.state[l][section];
        _mm256_storeu_pd ((outputs ? s.y : s.x).data(), fields[l]);
    }
}

/** Lane l's result of frame f to output[l][f * perFrame]. Stereo lanes usually pair up as the two
    channels of one run, side by side in memory, and mono lanes hold four runs: both are written a
    register at a time. */
void writeResults (const PairLanes& lanes, const float (*results)[4], int perFrame, int numFrames) noexcept
{
    float* const* const out = lanes.output;
    int f = 0;

    if (perFrame == 2 && out[1] == out[0] + 1 && out[3] == out[2] + 1)
    {
        for (; f + 2 <= numFrames; f += 2)
        {
            const __m128 r0 = _mm_load_ps (results[f]);
            const __m128 r1 = _mm_load_ps (results[f + 1]);
            _mm_storeu_ps (out[0] + 2 * f, _mm_movelh_ps (r0, r1));
            _mm_storeu_ps (out[2] + 2 * f, _mm_movehl_ps (r1, r0));
        }
    }
    else if (perFrame == 1)
    {
        for (; f + 4 <= numFrames; f += 4)
        {
            __m128 r0 = _mm_load_ps (results[f]);
            __m128 r1 = _mm_load_ps (results[f + 1]);
            __m128 r2 = _mm_load_ps (results[f + 2]);
            __m128 r3 = _mm_load_ps (results[f + 3]);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (out[0] + f, r0);
            _mm_storeu_ps (out[1] + f, r1);
            _mm_storeu_ps (out[2] + f, r2);
            _mm_storeu_ps (out[3] + f, r3);
        }
    }

    for (int l = 0; l < 4; ++l)
        for (int g = f; g < numFrames; ++g)
            out[l][g * perFrame] = results[g][l];
}

} // namespace

bool filterPairLanes (const PairLanes& lanes, const float* input, int perFrame, int numFrames) noexcept
{
    const SectionLanes c1 = loadSection (lanes, 0);
    const SectionLanes c2 = loadSection (lanes, 1);

    // Section inputs with their last four values ahead of them, oldest first.
    alignas (32) __m256d u[history + pairLaneSpan];
    alignas (32) __m256d v[history + pairLaneSpan];
    alignas (16) float results[pairLaneSpan][4];
    __m256d y[4], z[4];

    __m256d inputs[2][4];
    loadState (lanes, 0, false, inputs[0]);
    loadState (lanes, 1, false, inputs[1]);
    loadState (lanes, 0, true, y);
    loadState (lanes, 1, true, z);

    for (int i = 0; i < history; ++i)
    {
        u[history - 1 - i] = inputs[0][i];
        v[history - 1 - i] = inputs[1][i];
    }

    if (perFrame == 2)
    {
        int i = 0;

        for (; i + 2 <= numFrames; i += 2)
        {
            const __m128 frames = _mm_loadu_ps (input + 2 * i);
            u[history + i] = _mm256_cvtps_pd (_mm_movelh_ps (frames, frames));
            u[history + i + 1] = _mm256_cvtps_pd (_mm_movehl_ps (frames, frames));
        }

        if (i < numFrames)
        {
            const __m128 frame =
                _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (input + 2 * i)));
            u[history + i] = _mm256_cvtps_pd (_mm_movelh_ps (frame, frame));
        }
    }
    else
    {
        for (int i = 0; i < numFrames; ++i)
            u[history + i] = _mm256_cvtps_pd (_mm_set1_ps (input[i]));
    }

    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    __m256d peak1 = _mm256_setzero_pd();
    __m256d peak2 = _mm256_setzero_pd();

    const auto frame = [&] (int i, __m256d& y1, __m256d& y2, __m256d& y3, __m256d& y4, __m256d& z1,
                            __m256d& z2, __m256d& z3, __m256d& z4)
    {
        const __m256d first = sectionStep (c1, u + history + i, y1, y2, y3, y4);
        peak1 = _mm256_max_pd (_mm256_and_pd (first, magnitude), peak1);
        // The second section sees the first one's output rounded to float.
        v[history + i] = _mm256_cvtps_pd (_mm256_cvtpd_ps (first));
        const __m256d second = sectionStep (c2, v + history + i, z1, z2, z3, z4);
        peak2 = _mm256_max_pd (_mm256_and_pd (second, magnitude), peak2);
        _mm_store_ps (results[i], _mm256_cvtpd_ps (second));
    };

    int i = 0;

    for (; i + 4 <= numFrames; i += 4)
    {
        frame (i, y[0], y[1], y[2], y[3], z[0], z[1], z[2], z[3]);
        frame (i + 1, y[3], y[0], y[1], y[2], z[3], z[0], z[1], z[2]);
        frame (i + 2, y[2], y[3], y[0], y[1], z[2], z[3], z[0], z[1]);
        frame (i + 3, y[1], y[2], y[3], y[0], z[1], z[2], z[3], z[0]);
    }

    for (; i < numFrames; ++i)
    {
        frame (i, y[0], y[1], y[2], y[3], z[0], z[1], z[2], z[3]);
        const __m256d newestY = y[3], newestZ = z[3];
        y[3] = y[2], y[2] = y[1], y[1] = y[0], y[0] = newestY;
        z[3] = z[2], z[2] = z[1], z[1] = z[0], z[0] = newestZ;
    }

    // As in the SSE2 code: the peaks catch every finite overflow and infinity, the last outputs a
    // NaN.
    const __m256d limit = _mm256_set1_pd (largestFloat);
    const __m256d lastFits =
        _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (y[0], magnitude), limit, _CMP_LE_OQ),
                       _mm256_cmp_pd (_mm256_and_pd (z[0], magnitude), limit, _CMP_LE_OQ));
    const __m256d fits = _mm256_and_pd (lastFits, _mm256_and_pd (_mm256_cmp_pd (peak1, limit, _CMP_LE_OQ),
                                                                 _mm256_cmp_pd (peak2, limit, _CMP_LE_OQ)));

    if (_mm256_movemask_pd (fits) != 15)
        return false;

    writeResults (lanes, results, perFrame, numFrames);

    __m256d newest[2][4];

    for (int k = 0; k < history; ++k)
    {
        newest[0][k] = u[history + numFrames - 1 - k];
        newest[1][k] = v[history + numFrames - 1 - k];
    }

    storeState (lanes, 0, false, newest[0]);
    storeState (lanes, 1, false, newest[1]);
    storeState (lanes, 0, true, y);
    storeState (lanes, 1, true, z);

    return true;
}

} // namespace tamarind::avx2
