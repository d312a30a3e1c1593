#pragma once

#include "engine/BandFilterDesign.h"
#include "engine/InstructionSet.h"

#include <array>

namespace tamarind
{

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

    /** One stretch of filtering: the filters of the channels present (`filters[1]` unused with one
        value per frame) over numFrames frames of `input`, into `output` (not aliasing it). */
    struct Run
    {
        BandFilter* filters[2];
        const float* input;
        float* output;
        int numFrames;
    };

    /** Each run exactly as processBlockInterleaved (two values per frame) or processBlock (one)
        gives it. Where `set` has wider registers than SSE2, runs over the same input and frames go
        side by side in them. No filter may appear in two runs. */
    static void processRuns (InstructionSet set, const Run* runs, int numRuns, int perFrame) noexcept;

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
