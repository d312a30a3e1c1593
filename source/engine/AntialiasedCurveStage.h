#pragma once

#include "engine/CurveAntiderivative.h"
#include "engine/InstructionSet.h"
#include "engine/OversamplingFilters.h"

#include <array>

namespace tamarind
{

/** The oversampling of the high-quality stage: its factor and base-rate decimator by base rate,
    the filters' lengths and the delay they add up to. */
struct AntialiasingChain
{
    static constexpr int maxFactor = maxAntialiasedFactor;

    /** The oversampling factor at a base rate: 8 up to 48 kHz, 4 up to 96 kHz, 2 above, so that the
        shaping runs near 384 kHz whatever the rate. */
    static constexpr int factorFor (double sampleRate) noexcept
    {
        return sampleRate <= 48000.0 ? 8 : (sampleRate <= 96000.0 ? 4 : 2);
    }

    /** Whether the decimator down to the base rate is the steep one: below 48 kHz the short one's
        transition lets harmonics just above the Nyquist frequency fold back (docs/dsp.md, "The
        filters"). */
    static constexpr bool steepFor (double sampleRate) noexcept { return sampleRate < 48000.0; }

    // Half-bands of 4 K - 1 taps; the chain and its delays are in docs/dsp.md ("The stage", "How
    // the latency arises").
    static constexpr int firstK = 14;
    static constexpr int secondK = 4;
    static constexpr int thirdK = 2;
    static constexpr int lastDecimatorLength = 10;

    // The steep decimator, 111 taps (docs/dsp.md, "The filters").
    static constexpr int steepK = 28;
    static constexpr double steepBeta = 8.0;

    /** The delay at the highest rate of `factor`, with or without the steep decimator, before
        padding. */
    static constexpr double unpaddedDelay (int factor, bool steep) noexcept
    {
        constexpr double firstUp = HalfBandInterpolator<firstK, 1>::delay;
        constexpr double firstDown = FirDecimator<4 * firstK - 1, 1>::delay;
        constexpr double steepDown = FirDecimator<4 * steepK - 1, 1>::delay;
        const double first = firstUp + (steep ? steepDown : firstDown);
        constexpr double second =
            HalfBandInterpolator<secondK, 1>::delay + FirDecimator<4 * secondK - 1, 1>::delay;
        // The anti-aliasing's half sample and the last decimator.
        constexpr double top = 0.5 + FirDecimator<lastDecimatorLength, 1>::delay;

        if (factor == 8)
            return 4.0 * first + 2.0 * second + HalfBandInterpolator<thirdK, 1>::delay + top;

        if (factor == 4)
            return 2.0 * first + HalfBandInterpolator<secondK, 1>::delay + top;

        return firstUp + top;
    }

    /** The delay in base-rate samples at `factor`, with or without the steep decimator. */
    static constexpr int latencyAt (int factor, bool steep) noexcept
    {
        return static_cast<int> ((unpaddedDelay (factor, steep) + factor - 1) / factor);
    }

    /** The delay at the highest rate that makes the latency whole. */
    static constexpr double paddingAt (int factor, bool steep) noexcept
    {
        return latencyAt (factor, steep) * factor - unpaddedDelay (factor, steep);
    }

    /** The delay of the stage at a base rate. */
    static constexpr int latencyFor (double sampleRate) noexcept
    {
        return latencyAt (factorFor (sampleRate), steepFor (sampleRate));
    }
};

namespace antialiasing
{
constexpr bool wholePadding (int factor, bool steep) noexcept
{
    const double padding = AntialiasingChain::paddingAt (factor, steep);
    return padding == static_cast<int> (padding) && padding >= 0.0 && padding < factor;
}

static_assert (wholePadding (8, false) && wholePadding (8, true) && wholePadding (4, false)
                   && wholePadding (4, true) && wholePadding (2, false),
               "the delays must add up to whole base-rate samples");
static_assert (AntialiasingChain::latencyAt (8, true) >= AntialiasingChain::latencyAt (8, false)
                   && AntialiasingChain::latencyAt (8, true) >= AntialiasingChain::latencyAt (4, true)
                   && AntialiasingChain::latencyAt (8, true) >= AntialiasingChain::latencyAt (2, false),
               "the dry delay line is sized for eightfold with the steep decimator");
} // namespace antialiasing

/** The curve stage of the engine's high-quality mode: every band's driven signal is oversampled,
    shaped with first-order antiderivative anti-aliasing of its curve, scaled by the band's gain,
    summed per channel and brought back to the base rate, all through linear-phase filters. Its
    delay is a whole number of base-rate samples (getLatency()), and it delays the dry signal by
    the same amount, so wet and dry keep the relation they have without it. Fixed-size state only:
    processing never allocates. */
class AntialiasedCurveStage : public AntialiasingChain
{
public:
    static constexpr int numBands = 4;
    static constexpr int maxChannels = 2;
    static constexpr int maxFrames = maxAntialiasedFrames; // per call
    static constexpr int maxLatency = latencyAt (maxFactor, true);

    AntialiasedCurveStage() noexcept;

    /** The instruction set of the anti-aliased shaping; must be available. Not while processing. */
    void setInstructionSet (InstructionSet set) noexcept;

    /** Takes the factor and latency for the base rate and forgets all history. */
    void prepare (double sampleRate) noexcept;
    int getFactor() const noexcept { return factor; }
    int getLatency() const noexcept { return latency; }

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

    /** Replaces x (frames of perFrame values) by the dry input getLatency() frames earlier; the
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
        FirDecimator<4 * steepK - 1, maxFrames> steepFirst { steepBeta };
        std::array<float, maxFactor> padded {};
        std::array<float, maxLatency + maxFrames> dry {};
    };

    using Shaping = void (*) (const CurveIntegralSegments&, double, const float*, const float*, float*, int,
                              int) noexcept;
    Shaping shape = addAntialiasedShape;
    HalfBandKernel interpolate = nullptr;
    DecimatorKernel decimate = nullptr;
    int factor = maxFactor;
    bool steep = false;
    int latency = latencyAt (maxFactor, false);
    int padding = static_cast<int> (paddingAt (maxFactor, false));

    std::array<Lane, lanes> laneState;
    std::array<Channel, maxChannels> channelState;
};

} // namespace tamarind
