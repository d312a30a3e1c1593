#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tamarind
{

inline constexpr int numCurves = 5;
inline constexpr int curveTableSize = 256;

/** The positive half of one transfer curve: entry i belongs to the input i / 255. */
using CurveTable = std::array<float, curveTableSize>;

/** The five curves, by curve index. Constant data, complete before any code runs. */
extern const std::array<CurveTable, numCurves> curveTables;

/** Level compensation in decibels by curve index; the engine lowers every band's level by it. */
extern const std::array<float, numCurves> curveCompensationDb;

/** Applies curve `curve` (0-4) to the driven value m; the result lies in -1...1 and is odd in m.
    Inputs beyond +-1 give exactly +-1 without touching the table; a NaN gives 0. */
inline double shapeSample (int curve, double m) noexcept
{
    const double a = std::fabs (m);
    double t;

    if (!(a <= 1.0))
    {
        // NaN would otherwise reach the float-to-int conversion below, which is undefined.
        t = a > 1.0 ? 1.0 : 0.0;
    }
    else
    {
        // The lookup scale is 254, not 255: each curve is stretched by 255/254, so entry 255 is only
        // ever read as the upper neighbour.
        const float u = static_cast<float> (a * 254.0);
        const int n = static_cast<int> (u);
        const double f = static_cast<double> (u) - static_cast<double> (n);
        // Branch-free: the fraction is effectively random from sample to sample.
        const int v = n + static_cast<int> ((f > 0.5) | ((f == 0.5) & ((n & 1) != 0)));
        const CurveTable& table = curveTables[static_cast<std::size_t> (curve)];
        const double lower = static_cast<double> (table[static_cast<std::size_t> (v)]);
        const double upper = static_cast<double> (table[static_cast<std::size_t> (v) + 1]);

        // A negative fraction reads the segment v..v+1 backwards rather than the segment v-1..v.
        t = (static_cast<double> (u) - static_cast<double> (v)) * (upper - lower) + lower;
    }

    return m < 0.0 ? -t : t;
}

} // namespace tamarind
