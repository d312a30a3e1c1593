#pragma once

// The long-term spectrum of a whole render (Hann-windowed frames, power averaged over time and
// channels) and the picture that sets input against output on a log-frequency axis. Each frame is
// measured exactly as the editor's spectrum view measures the captured audio: same window, same
// transform, same scaling.

#include "editor/SpectrumAnalyser.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tamarind::render
{

class LongTermSpectrum
{
public:
    static constexpr int frameSize = tamarind::ui::SpectrumAnalyser::fftSize;

    LongTermSpectrum (int channels, double sampleRate);

    void add (const float* interleaved, int frames);

    /** Mean power per bin in decibels, 0 dB for a full-scale sine; a render shorter than one
        frame is analysed as one zero-padded frame. */
    std::vector<double> levelsDb() const;

    double sampleRate() const { return rate; }

private:
    using PowerSpectrum = tamarind::ui::SpectrumAnalyser::PowerSpectrum;

    /** Adds the power of one interleaved frame (each channel's share 1 / channels) into `sums`. */
    void analyseFrame (const std::vector<float>& frame, PowerSpectrum& sums) const;

    int channels;
    double rate;
    std::vector<float> pending; ///< interleaved, up to frameSize frames
    int pendingFrames = 0;
    std::unique_ptr<PowerSpectrum> powerSum = std::make_unique<PowerSpectrum>();
    long frameCount = 0;
    // Window, transform and work buffer; used from const members too, as scratch space.
    std::unique_ptr<tamarind::ui::SpectrumAnalyser> analyser =
        std::make_unique<tamarind::ui::SpectrumAnalyser>();
    std::unique_ptr<std::array<float, frameSize>> channel = std::make_unique<std::array<float, frameSize>>();
};

struct SpectrumLabels
{
    std::string title;
    std::array<double, 5> edges {};
};

/** Draws the picture with JUCE's software renderer and returns it as PNG. */
juce::MemoryBlock drawSpectrumPicture (const LongTermSpectrum& input, const LongTermSpectrum& output,
                                       const SpectrumLabels& labels);

} // namespace tamarind::render
