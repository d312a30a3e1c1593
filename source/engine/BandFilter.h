#pragma once

#include <array>

namespace tamarind
{

/** How a band's eighth-order band-pass is realised. */
enum class FilterForm
{
    fourthOrderPair, // two fourth-order direct-form-I sections in series
    biquadCascade,   // four band-pass biquads in series, each direct form I
    silent           // no filter: the band outputs zero
};

/** One fourth-order section, normalised so that a0 = 1. b1 and b3 are always 0 and b0 = b4 = -b2/2;
    the per-sample code never reads b1 and b3. */
struct FourthOrderSection
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, b4 = 0.0;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0;
};

/** g (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2). */
struct BandBiquad
{
    double g = 0.0, a1 = 0.0, a2 = 0.0;
};

/** A band-pass design, tagged by `form`; only the coefficients of that form mean anything. */
struct BandFilterDesign
{
    FilterForm form = FilterForm::silent;
    std::array<FourthOrderSection, 2> sections {};
    std::array<BandBiquad, 4> biquads {};
};

/** Designs the eighth-order Butterworth band-pass between two edges (the lower one raised by 15 %),
    proven stable exactly, falling back to biquads, a widened band and finally silence.
    Throws std::invalid_argument for a non-finite edge or a sample rate that is not finite and
    positive. */
BandFilterDesign designBandFilter (double sampleRate, double lowerEdge, double upperEdge);

/** One band of one channel: its design and running state. A plain value; copying it hands over the
    design together with the state. */
class BandFilter
{
public:
    /** Newest first: x[0] is the previous input, y[0] the previous output. */
    struct SectionState
    {
        std::array<double, 4> x {};
        std::array<double, 4> y {};
    };

    struct BiquadState
    {
        std::array<double, 2> x {};
        std::array<double, 2> y {};
    };

    /** Installs a new design; the state is always cleared with it. */
    void redesign (double sampleRate, double lowerEdge, double upperEdge);
    void setDesign (const BandFilterDesign& newDesign) noexcept;

    /** Filters one finite sample. An overflow clears the whole state and gives 0 for this sample. */
    float processSample (float input) noexcept;

    /** The same as calling processSample for each sample in turn, with the state kept in locals.
        `output` may alias `input`. */
    void processBlock (const float* input, float* output, int numSamples) noexcept;

    /** processBlock for two filters at once (the two channels of one band), two lanes of the same
        arithmetic side by side, on interleaved frames (first, second, first, ...). Each filter gives
        exactly what its own processBlock would. `output` must not alias `input`. */
    static void processBlockInterleaved (BandFilter& first, BandFilter& second, const float* input,
                                         float* output, int numFrames) noexcept;

    void resetState() noexcept;

    /** Clears the output history of a fourth-order section that has decayed to almost nothing, so
        it cannot linger in subnormal arithmetic. */
    void flushTinyState() noexcept;

    const BandFilterDesign& getDesign() const noexcept { return design; }
    FilterForm getForm() const noexcept { return design.form; }
    const std::array<SectionState, 2>& getSectionState() const noexcept { return sectionState; }
    const std::array<BiquadState, 4>& getBiquadState() const noexcept { return biquadState; }

private:
    BandFilterDesign design;
    std::array<SectionState, 2> sectionState {};
    std::array<BiquadState, 4> biquadState {};
};

} // namespace tamarind
