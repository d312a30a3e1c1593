#pragma once

#include "editor/CaptureExcerpt.h"
#include "editor/RealTransform.h"

#include <array>

namespace tamarind::ui
{

/** The two smoothed spectrum traces of the spectrum view: the levels of the bins of an 8192-point
    transform of the input (trace 0) and the output (trace 1), in decibels, rising at once to each new
    analysis and otherwise falling by 35 dB per second down to -100 dB.

    Message thread only. Large (about 160 KB): keep it as a member. */
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = RealTransform::order;
    static constexpr int fftSize = RealTransform::size;
    static constexpr int binCount = RealTransform::binCount;
    static constexpr float floorDb = -100.0f;
    static constexpr float fallDbPerSecond = 35.0f;

    /** Level of each bin from 0 (DC) to fftSize / 2 (half the sample rate); bin k lies at
        k × analysedSampleRate / fftSize Hz. */
    using Trace = std::array<float, binCount>;

    /** Power per bin, 1.0 for a full-scale sine centred on the bin. */
    using PowerSpectrum = std::array<double, binCount>;

    SpectrumAnalyser();

    /** Transforms the excerpt's channels, averages their powers per trace and merges the levels into
        the traces, which first fall by the elapsed time. False when no level changed. */
    bool analyse (const CaptureExcerpt& excerpt, float elapsedSeconds) noexcept;

    /** What `analyse` gives for an excerpt of silence at this rate, without one. */
    bool analyseSilence (double sampleRate, float elapsedSeconds) noexcept;

    /** Windows fftSize samples, transforms them and adds their single-sided power per bin, times
        `share`, into `power`. The one spectrum measurement of both the editor's traces and the
        renderer's long-term spectrum. */
    void addChannelPower (const float* samples, PowerSpectrum& power, double share) noexcept;

    /** Lets both traces fall for the elapsed time, as on a tick without new frames. False when no
        level changed (both traces at the floor). */
    bool fall (float elapsedSeconds) noexcept;

    /** Back to the floor, as after a capture restart. */
    void clear() noexcept;

    const std::array<Trace, 2>& getTraces() const noexcept { return traces; }
    /** The rate of the audio last analysed: it places the bins on the frequency axis. */
    double getAnalysedSampleRate() const noexcept { return analysedSampleRate; }
    const std::array<float, fftSize>& getWindow() const noexcept { return window; }
    double getWindowSum() const noexcept { return windowSum; }

private:
    /** The powers of both traces, accumulated in float (their levels need no more), then turned
        into levels in place. */
    using TracePowers = std::array<std::array<float, binCount>, 2>;

    /** Merges one level, the same for every bin, into both traces. */
    bool mergeUniformLevel (float level, float elapsedSeconds) noexcept;

    /** Windows and transforms one channel; its power per bin, times `share`, goes into `power`,
        replacing what is there when `first`. */
    void takeChannelPower (const float* samples, std::array<float, binCount>& power, float share,
                           bool first) noexcept;

    /** Windows fftSize samples into the transform's input and transforms them. */
    const float* transformWindowed (const float* samples) noexcept;

    std::array<Trace, 2> traces;
    bool floored = true; // every level of both traces on the floor: falling changes nothing
    double analysedSampleRate = 48000.0;
    double windowSum = 0.0;
    std::array<float, fftSize> window;
    RealTransform transform;
    TracePowers powers {};
};

} // namespace tamarind::ui
