#pragma once

#include "engine/InstructionSet.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tamarind
{

inline constexpr int numCurves = 5;
inline constexpr int curveTableSize = 256;

/** The lookup position of a driven magnitude a within full scale is a times this. It is 254, not
    255: each curve is stretched by 255/254, so entry 255 is only ever read as the upper neighbour. */
inline constexpr double curveLookupScale = 254.0;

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

    if (! (a <= 1.0))
    {
        // NaN would otherwise reach the float-to-int conversion below, which is undefined.
        t = a > 1.0 ? 1.0 : 0.0;
    }
    else
    {
        const float u = static_cast<float> (a * curveLookupScale);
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

/** Entry v of a curve as the interpolation reads it: the entry and the rise to entry v+1, both in
    double. Two table entries are either 0 or within a factor 2^8 of each other, so their difference
    is exact in double and equals the difference shapeSample forms, in any rounding mode. */
struct alignas (16) CurveSegment
{
    double lower = 0.0;
    double rise = 0.0;
};

using CurveSegments = std::array<CurveSegment, curveTableSize - 1>;

/** The segments of the five curves, by curve index; constant data like curveTables. */
extern const std::array<CurveSegments, numCurves> curveSegments;

/** A run of band samples driven into curve `curve` and scaled by the band level:
    out[i] = float (level * shapeSample (curve, drive * double (in[i]))), bit for bit. */
void shapeBlock (int curve, double drive, double level, const float* in, float* out, int numValues) noexcept;

/** The same with the drive and level given per frame (as the ramps' float values), for frames of
    `channels` (1 or 2) interleaved values: value i belongs to frame i / channels. */
void shapeBlock (int curve, const float* drivePerFrame, const float* levelPerFrame, int channels,
                 const float* in, float* out, int numValues) noexcept;

/** The curve blend of a run: for each value, a sum in double that starts at 0 and adds, for
    each of the `numBlended` curves in order whose frame weight w is not 0, double (b) * double (w),
    where b is that curve's float band value as shapeBlock gives it; out is the sum as float.
    weightsPerFrame[j] holds the weights of curves[j]. */
void blendCurvesBlock (const int* curves, const float* const* weightsPerFrame, int numBlended,
                       const float* drivePerFrame, const float* levelPerFrame, int channels, const float* in,
                       float* out, int numValues) noexcept;

/** The most runs shapeAndSumBands takes. */
inline constexpr int maxSummedRuns = 4;

/** The band sum of runs shaped with fixed gains, without the shaped runs in between: for each
    value, b_k = float (level[k] * shapeSample (curve, drive[k] * double (runs[k][i]))) as shapeBlock
    gives it, summed in float as ((b_1 + b_0) + b_2) + b_3 for numRuns (1 to maxSummedRuns) runs. */
void shapeAndSumBands (int curve, const double* drive, const double* level, const float* const* runs,
                       int numRuns, float* out, int numValues) noexcept;

/** shapeBlock, blendCurvesBlock and shapeAndSumBands as built for one instruction set; every set
    gives the same results, bit for bit. */
struct CurveKernels
{
    void (*shapeFixed) (int curve, double drive, double level, const float* in, float* out,
                        int numValues) noexcept;
    void (*shapePerFrame) (int curve, const float* drivePerFrame, const float* levelPerFrame, int channels,
                           const float* in, float* out, int numValues) noexcept;
    void (*blend) (const int* curves, const float* const* weightsPerFrame, int numBlended,
                   const float* drivePerFrame, const float* levelPerFrame, int channels, const float* in,
                   float* out, int numValues) noexcept;
    void (*shapeAndSum) (int curve, const double* drive, const double* level, const float* const* runs,
                         int numRuns, float* out, int numValues) noexcept;
};

/** The kernels for `set`, which must be available. Constant data. */
const CurveKernels& curveKernelsFor (InstructionSet set) noexcept;

} // namespace tamarind
