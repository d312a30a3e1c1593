#pragma once

#include "engine/BandFilter.h"
#include "engine/CurveAntiderivative.h"
#include "engine/OversamplingFilters.h"

namespace tamarind::avx2
{

// The engine's inner loops built for AVX2, in their own translation units compiled for it. They are
// only called once isAvailable (InstructionSet::avx2) has said yes. Every lane does the rounding
// operations of the SSE2 code on the same operands in the same order (no fused multiply-add), and
// any step done another way (finding a curve's nearest table entry) is exact, so the results are
// the same bit for bit.

/** The most frames filterPairLanes takes in one call. */
inline constexpr int pairLaneSpan = 64;

/** Four fourth-order-pair filters side by side, one per lane of a register. With frames of two
    values (stereo) lanes 0 and 2 read the first value of each frame, lanes 1 and 3 the second;
    with one value per frame every lane reads it. Lane l writes frame i's result to
    output[l][i * perFrame]. */
struct PairLanes
{
    const FourthOrderSection* sections[4]; // each lane's two sections
    BandFilter::SectionState* state[4];    // each lane's two sections' state
    float* output[4];
};

/** Runs the lanes over numFrames (<= pairLaneSpan) frames. False, with nothing written, if any
    lane's output might not fit a float (the caller then runs the filters one by one, which handle
    the overflow as specified). */
bool filterPairLanes (const PairLanes& lanes, const float* input, int perFrame, int numFrames) noexcept;

/** As shapeBlock, blendCurvesBlock and shapeAndSumBands. */
void shapeBlock (int curve, double drive, double level, const float* in, float* out, int numValues) noexcept;
void shapeBlock (int curve, const float* drivePerFrame, const float* levelPerFrame, int channels,
                 const float* in, float* out, int numValues) noexcept;
void blendCurvesBlock (const int* curves, const float* const* weightsPerFrame, int numBlended,
                       const float* drivePerFrame, const float* levelPerFrame, int channels, const float* in,
                       float* out, int numValues) noexcept;
void shapeAndSumBands (int curve, const double* drive, const double* level, const float* const* runs,
                       int numRuns, float* out, int numValues) noexcept;

/** As addAntialiasedShape, for the high quality only: four values per step, with fused
    multiply-adds (compiled with FMA too, which every AVX2 processor has), so its results differ from
    the SSE2 code's by roundings. */
void addAntialiasedShape (const CurveIntegralSegments& segments, double previous, const float* x,
                          const float* level, float* out, int numFrames, int factor) noexcept;

/** A HalfBandKernel: eight outputs of the filter at a time, each lane the plain loop's
    arithmetic, so the results are the same bit for bit. */
void interpolateHalfBand (const float* pairs, int K, const float* x, float* out, int numInput) noexcept;

/** A DecimatorKernel: eight outputs at a time, each lane the plain loop's arithmetic. */
void decimate (const float* taps, int length, const float* x, float* out, int numOutput) noexcept;

} // namespace tamarind::avx2
