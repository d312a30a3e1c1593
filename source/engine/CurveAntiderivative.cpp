/*
 * Builds, at load time, quadratic pieces of each curve's antiderivative and uses them to
 * anti-alias a run of driven values. addAntialiasedShape widens the previous value and the inputs
 * to double and evaluates the antiderivative at each one, two at a time with SSE2 and the rest
 * with curveAntiderivative. It then divides successive differences by the input steps. If any step
 * fell within closeInputs, takeMidpointValues overwrites those quotients, and each mean is finally
 * scaled by its frame's level and added into out.
 */
#include "engine/CurveAntiderivative.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAMARIND_ANTIDERIVATIVE_SSE2 1
#endif

namespace tamarind
{
namespace
{

// Accumulates the integral from centre to centre. Example: with every entry equal to c, each rise
// is 0 and each step adds c/2 + c/2 = c, so atCentre at segment v is c·v.
constexpr CurveIntegralSegments integralOf (const CurveTable& table)
{
    CurveIntegralSegments segments {};
    // The lookup on segment v is g(u) = T[v] + (u - v) R[v] with R[v] = T[v+1] - T[v]. From its
    // centre to the next centre it covers half of segment v and half of segment v+1:
    // integral = T[v]/2 + R[v]/8 + T[v+1]/2 - R[v+1]/8. Segment 0 starts at u = 0, its centre.
    double atCentre = 0.0;

    for (std::size_t v = 0; v + 1 < curveTableSize; ++v)
    {
        const double entry = static_cast<double> (table[v]);
        const double rise = static_cast<double> (table[v + 1]) - entry;
        // halfRise is the d² coefficient, since the integral of entry + d·rise over d is d·entry +
        // d²·rise/2.
        segments[v] = CurveIntegralSegment { atCentre, entry, 0.5 * rise, rise };

        // The last segment has no next segment, so there is no further centre to advance to.
        if (v + 2 < curveTableSize)
        {
            const double next = static_cast<double> (table[v + 1]);
            const double nextRise = static_cast<double> (table[v + 2]) - next;
            atCentre += 0.5 * entry + 0.125 * rise + 0.5 * next - 0.125 * nextRise;
        }
    }

    return segments;
}

constexpr std::array<CurveIntegralSegments, numCurves> buildCurveIntegrals()
{
    return { integralOf (curveTables[0]), integralOf (curveTables[1]), integralOf (curveTables[2]),
             integralOf (curveTables[3]), integralOf (curveTables[4]) };
}

} // namespace

// The curve tables are constant-initialised in their own file, so they are complete when this
// runs, at load time, before any audio.
const std::array<CurveIntegralSegments, numCurves> curveIntegrals = buildCurveIntegrals();

void takeMidpointValues (const CurveIntegralSegments& segments, const double* inputs, double* means,
                         int numValues) noexcept
{
    // The negated test also treats a NaN step as close, as both quotient passes do.
    for (int j = 0; j < numValues; ++j)
        if (! (std::fabs (inputs[j + 1] - inputs[j]) > closeInputs))
            means[j] = curveValue (segments, 0.5 * (inputs[j + 1] + inputs[j]));
}

void addAntialiasedShape (const CurveIntegralSegments& segments, double previous, const float* x,
                          const float* level, float* out, int numFrames, int factor) noexcept
{
    // Three passes, so that the first two run without branches (the integrals, then the quotients,
    // both vectorisable) and only the rare close pairs take the midpoint value afterwards.
    constexpr int most = maxAntialiasedFactor * maxAntialiasedFrames;
    // Clamps to maxAntialiasedFrames frames and to most values. Example: factor 8 with 100 frames
    // gives 8·64 = 512.
    const int numValues = std::min (factor * std::min (numFrames, maxAntialiasedFrames), most);
    // One slot more than the number of values, because inputs[0] holds previous.
    double inputs[most + 1];
    double integrals[most + 1];

    inputs[0] = previous;

    for (int i = 0; i < numValues; ++i)
        inputs[i + 1] = static_cast<double> (x[i]);

    int first = 0;
    double means[most];
    int close = 0;

#if TAMARIND_ANTIDERIVATIVE_SSE2
    // Two values at a time; the same arithmetic as curveAntiderivative, value for value.
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d scale = _mm_set1_pd (curveLookupScale);
    const __m128d half = _mm_set1_pd (0.5);
    const __m128d unscale = _mm_set1_pd (1.0 / curveLookupScale);

    // Each pair must stay within the numValues + 1 entries. With numValues 4, pairs start at 0 and
    // 2, and entry 4 goes to the scalar loop below.
    for (; first + 1 <= numValues; first += 2)
    {
        const __m128d m = _mm_loadu_pd (inputs + first);
        const __m128d a = _mm_and_pd (m, magnitude);
        const __m128d inside = _mm_min_pd (a, one);
        const __m128d u = _mm_mul_pd (inside, scale);
        // u is never negative, so adding 0.5 and truncating picks the nearest entry.
        const __m128i v = _mm_cvttpd_epi32 (_mm_add_pd (u, half));
        const __m128d d = _mm_sub_pd (u, _mm_cvtepi32_pd (v));
        const CurveIntegralSegment& s0 = segments[static_cast<std::size_t> (_mm_cvtsi128_si32 (v))];
        const CurveIntegralSegment& s1 =
            segments[static_cast<std::size_t> (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (v, 1)))];
        // atCentre and entry are the first two doubles of the segment, so one load fetches both.
        const __m128d lo = _mm_loadu_pd (&s0.atCentre);
        const __m128d hi = _mm_loadu_pd (&s1.atCentre);
        const __m128d atCentre = _mm_unpacklo_pd (lo, hi);
        const __m128d entry = _mm_unpackhi_pd (lo, hi);
        const __m128d halfRise = _mm_loadh_pd (_mm_load_sd (&s0.halfRise), &s1.halfRise);
        const __m128d inner = _mm_add_pd (entry, _mm_mul_pd (d, halfRise));
        const __m128d outer = _mm_add_pd (atCentre, _mm_mul_pd (d, inner));
        // The added a - inside is the linear growth past full scale, and it is zero inside.
        _mm_storeu_pd (integrals + first, _mm_add_pd (_mm_mul_pd (outer, unscale), _mm_sub_pd (a, inside)));
    }
#endif

    for (int i = first; i <= numValues; ++i)
        integrals[i] = curveAntiderivative (segments, inputs[i]);

    int i = 0;

#if TAMARIND_ANTIDERIVATIVE_SSE2
    const __m128d closeness = _mm_set1_pd (closeInputs);
    __m128i closeCount = _mm_setzero_si128();

    for (; i + 2 <= numValues; i += 2)
    {
        const __m128d step = _mm_sub_pd (_mm_loadu_pd (inputs + i + 1), _mm_loadu_pd (inputs + i));
        const __m128d apart = _mm_cmpgt_pd (_mm_and_pd (step, magnitude), closeness);
        // The mask is all ones (−1) in each close lane, so subtracting it counts those lanes.
        closeCount = _mm_sub_epi64 (
            closeCount, _mm_castpd_si128 (_mm_andnot_pd (apart, _mm_castsi128_pd (_mm_set1_epi64x (-1)))));
        // Close lanes divide by 1 to avoid a tiny or zero divisor, and their quotient is replaced
        // later.
        const __m128d divisor = _mm_or_pd (_mm_and_pd (apart, step), _mm_andnot_pd (apart, one));
        const __m128d rise = _mm_sub_pd (_mm_loadu_pd (integrals + i + 1), _mm_loadu_pd (integrals + i));
        _mm_storeu_pd (means + i, _mm_div_pd (rise, divisor));
    }

    {
        alignas (16) long long counts[2];
        _mm_store_si128 (reinterpret_cast<__m128i*> (counts), closeCount);
        close = static_cast<int> (counts[0] + counts[1]);
    }
#endif

    for (; i < numValues; ++i)
    {
        const double step = inputs[i + 1] - inputs[i];
        const bool apart = std::fabs (step) > closeInputs;
        close += apart ? 0 : 1;
        means[i] = (integrals[i + 1] - integrals[i]) / (apart ? step : 1.0);
    }

    // The midpoint pass rescans every value, so it runs only when some pair was close.
    if (close > 0)
        takeMidpointValues (segments, inputs, means, numValues);

    // Value i takes level[i / factor].
    for (int frame = 0; frame < numValues / factor; ++frame)
    {
        const double gain = static_cast<double> (level[frame]);

        for (int j = 0; j < factor; ++j)
            out[factor * frame + j] += static_cast<float> (gain * means[factor * frame + j]);
    }
}

} // namespace tamarind
