#pragma once

#include "engine/CurveAntiderivative.h"
#include "engine/OversamplingFilters.h"

#include <array>

namespace tamarind
{

/** The curve stage of the engine's high-quality mode: every band's driven signal is oversampled,
    shaped with first-order antiderivative anti-aliasing of its curve, scaled by the band's gain,
    summed per channel and brought back to the base rate, all through linear-phase filters. Its
    delay is a whole number of base-rate samples (`latency`), and it delays the dry signal by the
    same amount, so wet and dry keep the relation they have without it. Fixed-size state only:
    processing never allocates. */
class AntialiasedCurveStage
{
public:
    static constexpr int numBands = 4;
    static constexpr int maxChannels = 2;
    static constexpr int maxFrames = maxAntialiasedFrames; // per call
    static constexpr int factor = 8; // the anti-aliasing's level per frame is written for eight

    // Lengths: half-bands of 4 K - 1 taps from the base rate up, and an even-length last decimator
    // whose half sample makes up for the half sample of the anti-aliasing.
    static constexpr int firstK = 14;
    static constexpr int secondK = 4;
    static constexpr int thirdK = 2;
    static constexpr int lastDecimatorLength = 10;

    /** The delay at the highest rate before padding, and the padding that makes it whole at the
        base rate. */
    static constexpr double unpaddedDelay =
        4.0 * HalfBandInterpolator<firstK, 1>::delay + 2.0 * HalfBandInterpolator<secondK, 1>::delay
        + HalfBandInterpolator<thirdK, 1>::delay + 0.5 + FirDecimator<lastDecimatorLength, 1>::delay
        + 2.0 * FirDecimator<4 * secondK - 1, 1>::delay + 4.0 * FirDecimator<4 * firstK - 1, 1>::delay;
    static constexpr int latency = static_cast<int> ((unpaddedDelay + factor - 1) / factor);
    static constexpr double paddingDouble = latency * factor - unpaddedDelay;
    static constexpr int padding = static_cast<int> (paddingDouble);
    static_assert (paddingDouble == padding && padding >= 0 && padding < factor,
                   "the delays must add up to whole base-rate samples");

    AntialiasedCurveStage() noexcept;

    /** Forgets all history: filters, the previous driven values and the dry delay. */
    void reset() noexcept;

    /** Forgets the filters and the previous driven values, but the dry delay keeps what it holds. */
    void resetShaping() noexcept;

    /** What one call shapes: for each band its filtered values (frames of perFrame interleaved
        values), drive per frame, and gain per frame (level, times the band's solo weight); for
        each curve in use its weight per frame. A band whose gains are all 0 is skipped. */
    struct Chunk
    {
        const float* filtered[numBands] {};
        const float* drive[numBands] {};
        const float* gain[numBands] {};
        bool silent[numBands] {};
        int curves[numCurves] {};
        const float* curveWeights[numCurves] {};
        int numCurvesUsed = 0;
    };

    /** The wet signal of numFrames (<= maxFrames) frames of perFrame (1 or 2) values. */
    void process (const Chunk& chunk, int perFrame, int numFrames, float* wet) noexcept;

    /** Replaces x (frames of perFrame values) by the dry input `latency` frames earlier; the
        values of a frame take the delay lines from `firstLine` on. */
    void delayDry (float* x, int perFrame, int numFrames, int firstLine = 0) noexcept;

private:
    static constexpr int lanes = numBands * maxChannels;
    static constexpr double beta = 10.0;

    struct Lane
    {
        HalfBandInterpolator<firstK, maxFrames> first { beta };
        HalfBandInterpolator<secondK, 2 * maxFrames> second { beta };
        HalfBandInterpolator<thirdK, 4 * maxFrames> third { beta };
        float previous = 0.0f;
    };

    struct Channel
    {
        FirDecimator<lastDecimatorLength, 4 * maxFrames> third { beta };
        FirDecimator<4 * secondK - 1, 2 * maxFrames> second { beta };
        FirDecimator<4 * firstK - 1, maxFrames> first { beta };
        std::array<float, factor> padded {};
        std::array<float, latency + maxFrames> dry {};
    };

    std::array<Lane, lanes> laneState;
    std::array<Channel, maxChannels> channelState;
};

} // namespace tamarind
