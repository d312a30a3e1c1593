#pragma once

// The long-term spectrum of a whole render (Hann-windowed frames, power averaged over time and
// channels) and the picture that sets input against output on a log-frequency axis. Each frame is
// measured exactly as the editor's spectrum view measures the captured audio: same window, same
// transform, same scaling.

#include "editor/SpectrumAnalyser.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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

/** The picture's log-frequency axis: from 20 Hz to the file's Nyquist frequency, so that what
    distortion adds above the audible range shows at high sample rates too. */
struct FrequencyAxis
{
    double lowestHz = 20.0;
    double highestHz = 24000.0;

    /** Where `hz` lies between the axis's ends, 0 … 1. */
    double position (double hz) const { return std::log (hz / lowestHz) / std::log (highestHz / lowestHz); }
};

FrequencyAxis frequencyAxisFor (double sampleRate);

/** The row (0 the lowest) of each label, given as (left, width) from left to right: the lowest
    row where it keeps `gap` from the label before it, or the top one of `rowCount`. */
std::vector<size_t> labelRows (const std::vector<std::pair<float, float>>& spans, float gap, size_t rowCount);

struct SpectrumPicture
{
    juce::MemoryBlock png;
    /** Why the picture shows little or nothing (an input too short or silent), as it says in
        the picture too; empty otherwise. */
    std::string notice;
};

/** What the picture says about the input it shows. */
struct InputFacts
{
    std::int64_t frames = 0; ///< the input's own, without the tail
    bool silent = false;     ///< every sample exactly zero
};

/** Draws the picture with JUCE's software renderer. */
SpectrumPicture drawSpectrumPicture (const LongTermSpectrum& input, const LongTermSpectrum& output,
                                     const SpectrumLabels& labels, const InputFacts& facts);

} // namespace tamarind::render
