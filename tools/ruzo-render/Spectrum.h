#pragma once

// The long-term spectrum of a whole render (Hann-windowed frames, power averaged over time and
// channels) and the picture that sets input against output on a log-frequency axis.

#include <array>
#include <complex>
#include <string>
#include <vector>

namespace tamarind::render
{

class LongTermSpectrum
{
public:
    static constexpr int frameSize = 8192;

    LongTermSpectrum (int channels, double sampleRate);

    void add (const float* interleaved, int frames);

    /** Mean power per bin in decibels, 0 dB for a full-scale sine; a render shorter than one
        frame is analysed as one zero-padded frame. */
    std::vector<double> levelsDb() const;

    double sampleRate() const { return rate; }

private:
    void analyseFrame();

    int channels;
    double rate;
    std::vector<float> window;
    std::vector<float> pending; ///< interleaved, up to frameSize frames
    int pendingFrames = 0;
    std::vector<double> powerSum;
    long frameCount = 0;
    std::vector<std::complex<double>> work;
    std::vector<std::complex<double>> twiddles;
};

struct SpectrumLabels
{
    std::string title;
    std::array<double, 5> edges {};
};

/** Draws the picture with JUCE's software renderer and writes it as PNG to `path`. Throws
    UserError when the file cannot be written. */
void writeSpectrumPicture (const LongTermSpectrum& input, const LongTermSpectrum& output,
                           const SpectrumLabels& labels, const std::string& path);

} // namespace tamarind::render
