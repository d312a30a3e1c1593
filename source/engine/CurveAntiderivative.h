#pragma once

#include "engine/DistortionCurves.h"

#include <array>

namespace tamarind
{

/** One segment of a curve's antiderivative, in units of the lookup position u = curveLookupScale |m|:
    for the segment v (u within v - 1/2 ... v + 1/2, or 0 ... 1/2 for v = 0) and d = u - v,
    curveLookupScale F = atCentre + d * (entry + d * halfRise). atCentre is the integral of the lookup
    from 0 to u = v, so the pieces join continuously across the steps the lookup has between
    segments. */
struct CurveIntegralSegment
{
    double atCentre = 0.0;
    double entry = 0.0;
    double halfRise = 0.0;
    double rise = 0.0;
};

using CurveIntegralSegments = std::array<CurveIntegralSegment, curveTableSize - 1>;

/** The antiderivative tables of the five curves, by curve index; constant data. */
extern const std::array<CurveIntegralSegments, numCurves> curveIntegrals;

/** The antiderivative of shapeSample (curve, .) from 0 to m: even in m, piecewise quadratic up to
    full scale, then growing as |m| - 1 plus its value at full scale. Exact for the lookup as
    shapeSample reads it (the nearest-entry placement, the backwards reading of negative
    fractions, the steps between segments and at full scale), apart from the rounding of u to a
    32-bit float, which moves the result by far less than a float's resolution. */
inline double curveAntiderivative (const CurveIntegralSegments& segments, double m) noexcept
{
    const double a = std::fabs (m);
    const double inside = a < 1.0 ? a : 1.0;
    const double u = inside * curveLookupScale;
    // Any nearest entry will do, ties included: the pieces agree where they meet.
    const int v = static_cast<int> (u + 0.5);
    const CurveIntegralSegment& s = segments[static_cast<std::size_t> (v)];
    const double d = u - static_cast<double> (v);
    return (s.atCentre + d * (s.entry + d * s.halfRise)) * (1.0 / curveLookupScale) + (a - inside);
}

/** shapeSample read from the same tables (the value of the lookup at m, to the rounding of u). */
inline double curveValue (const CurveIntegralSegments& segments, double m) noexcept
{
    const double a = std::fabs (m);

    if (! (a <= 1.0))
        return a > 1.0 ? (m < 0.0 ? -1.0 : 1.0) : 0.0;

    const double u = a * curveLookupScale;
    const int v = static_cast<int> (u + 0.5);
    const CurveIntegralSegment& s = segments[static_cast<std::size_t> (v)];
    const double t = s.entry + (u - static_cast<double> (v)) * s.rise;
    return m < 0.0 ? -t : t;
}

/** Below this distance between successive driven values the quotient loses more to cancellation
    than the midpoint value differs from the mean of the curve. */
inline constexpr double closeInputs = 1.0e-6;

/** Replaces means[j] by the curve's value at the midpoint of inputs[j] and inputs[j + 1] wherever
    those two are closer than closeInputs. */
void takeMidpointValues (const CurveIntegralSegments& segments, const double* inputs, double* means,
                         int numValues) noexcept;

/** The most frames addAntialiasedShape takes in one call. */
inline constexpr int maxAntialiasedFrames = 64;

/** The most values per frame addAntialiasedShape takes (its oversampling factor). */
inline constexpr int maxAntialiasedFactor = 8;

/** First-order antiderivative anti-aliasing of a run of driven values through one curve, oversampled
    `factor` (2, 4 or 8) times: out[i] = level[i / factor] * (F (x[i]) - F (x[i-1])) / (x[i] - x[i-1]),
    the mean of the curve between successive inputs, with x[-1] = previous. Where successive
    inputs are too close for the quotient to be accurate, the curve's value at their midpoint
    stands in. The result is half a sample late. Adds into out. At most maxAntialiasedFrames
    frames. */
void addAntialiasedShape (const CurveIntegralSegments& segments, double previous, const float* x,
                          const float* level, float* out, int numFrames, int factor) noexcept;

} // namespace tamarind
