#include "engine/CurveAntiderivative.h"

namespace tamarind
{
namespace
{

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
        segments[v] = CurveIntegralSegment { atCentre, entry, 0.5 * rise, rise };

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

// Below this distance between successive driven values the quotient loses more to cancellation
// than the midpoint value differs from the mean of the curve.
constexpr double closeInputs = 1.0e-6;

} // namespace

// The curve tables are constant-initialised in their own file, so they are complete when this
// runs, at load time, before any audio.
const std::array<CurveIntegralSegments, numCurves> curveIntegrals = buildCurveIntegrals();

void addAntialiasedShape (const CurveIntegralSegments& segments, double previous, const float* x,
                          const float* level, float* out, int numFrames) noexcept
{
    double before = previous;
    double integralBefore = curveAntiderivative (segments, before);
    const int numValues = 8 * numFrames;

    for (int i = 0; i < numValues; ++i)
    {
        const double now = static_cast<double> (x[i]);
        const double integralNow = curveAntiderivative (segments, now);
        const double step = now - before;
        const double mean = std::fabs (step) > closeInputs ? (integralNow - integralBefore) / step
                                                           : curveValue (segments, 0.5 * (now + before));
        out[i] += static_cast<float> (static_cast<double> (level[i >> 3]) * mean);
        before = now;
        integralBefore = integralNow;
    }
}

} // namespace tamarind
