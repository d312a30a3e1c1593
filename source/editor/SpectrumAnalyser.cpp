#include "SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tamarind::ui
{

namespace
{
constexpr auto kSize = static_cast<std::size_t> (SpectrumAnalyser::fftSize);
constexpr auto kBins = static_cast<std::size_t> (SpectrumAnalyser::binCount);

/** Power below this reads as the floor: -100 dB, so silence never becomes -infinity. */
constexpr double kPowerFloor = 1e-10;

float fallFor (float elapsedSeconds) noexcept
{
    // A NaN elapsed time must not poison the traces; it falls by nothing.
    return elapsedSeconds > 0.0f ? SpectrumAnalyser::fallDbPerSecond * elapsedSeconds : 0.0f;
}

/** The level of a bin with the given power, in float: a level needs no more than float's precision,
    and its logarithm costs less. */
float levelOf (double power) noexcept
{
    return 10.0f * std::log10 (static_cast<float> (std::max (power, kPowerFloor)));
}

bool isSilent (const CaptureExcerpt& excerpt) noexcept
{
    for (std::size_t ring = 0; ring < 4; ++ring)
    {
        if (static_cast<int> (ring % 2) >= excerpt.channelCount)
            continue;

        for (const float sample : excerpt.samples[ring])
            if (sample != 0.0f)
                return false;
    }

    return true;
}
} // namespace

SpectrumAnalyser::SpectrumAnalyser()
{
    clear();

    // Periodic Hann: the window of one period of a cosine over exactly fftSize points, so successive
    // bins stay orthogonal. Computed in float as the traces are.
    for (std::size_t i = 0; i < kSize; ++i)
    {
        const float phase =
            juce::MathConstants<float>::twoPi * static_cast<float> (i) / static_cast<float> (fftSize);
        window[i] = 0.5f - 0.5f * std::cos (phase);
        windowSum += static_cast<double> (window[i]);
    }
}

void SpectrumAnalyser::clear() noexcept
{
    for (auto& trace : traces)
        trace.fill (floorDb);
}

bool SpectrumAnalyser::fall (float elapsedSeconds) noexcept
{
    return mergeUniformLevel (floorDb, elapsedSeconds);
}

bool SpectrumAnalyser::mergeUniformLevel (float uniformLevel, float elapsedSeconds) noexcept
{
    const float amount = fallFor (elapsedSeconds);
    bool changed = false;

    for (auto& trace : traces)
    {
        for (auto& level : trace)
        {
            const float merged = std::max (level - amount, uniformLevel);
            changed = changed || merged != level;
            level = merged;
        }
    }

    return changed;
}

void SpectrumAnalyser::addChannelPower (const float* samples, PowerSpectrum& power, double share) noexcept
{
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);

    for (std::size_t j = 0; j < kSize; ++j)
        fftBuffer[j] = samples[j] * window[j];

    // The bins from DC to Nyquist as interleaved real and imaginary parts. Only the squared magnitude
    // is needed, so it is taken from the parts directly: the magnitude transform's square root (a
    // hypot per bin) would cost a fifth of the whole analysis.
    fft.performRealOnlyForwardTransform (fftBuffer.data(), true);

    // Single-sided amplitudes, (magnitude × weight / windowSum)², where every bin but DC and Nyquist
    // also stands for its negative twin (weight 2); the constant part is worked out once.
    const double edgeScale = share / (windowSum * windowSum);
    const double innerScale = 4.0 * edgeScale;

    for (std::size_t k = 0; k < kBins; ++k)
    {
        const auto re = static_cast<double> (fftBuffer[2 * k]);
        const auto im = static_cast<double> (fftBuffer[2 * k + 1]);
        power[k] += (re * re + im * im) * ((k == 0 || k == kBins - 1) ? edgeScale : innerScale);
    }
}

bool SpectrumAnalyser::analyse (const CaptureExcerpt& excerpt, float elapsedSeconds) noexcept
{
    // Another rate moves every bin along the frequency axis.
    const bool moved = excerpt.sampleRate != analysedSampleRate;
    analysedSampleRate = excerpt.sampleRate;

    // Silence transforms to zero power in every bin, so its levels are known without a transform: a
    // stopped transport or a silent track costs next to nothing while the editor is open.
    if (isSilent (excerpt))
        return mergeUniformLevel (levelOf (0.0), elapsedSeconds) || moved;

    // 64 KB of accumulators: temporary to one analysis on the message thread.
    std::array<PowerSpectrum, 2> power {};

    // Each channel's share, so that a trace is the mean of its channels' powers.
    const double share = 1.0 / static_cast<double> (std::max (excerpt.channelCount, 1));

    for (std::size_t ring = 0; ring < 4; ++ring)
        if (static_cast<int> (ring % 2) < excerpt.channelCount)
            addChannelPower (excerpt.samples[ring].data(), power[ring / 2], share);

    const float amount = fallFor (elapsedSeconds);
    bool changed = moved;

    for (std::size_t t = 0; t < 2; ++t)
    {
        for (std::size_t k = 0; k < kBins; ++k)
        {
            const float merged = std::max (traces[t][k] - amount, levelOf (power[t][k]));
            changed = changed || merged != traces[t][k];
            traces[t][k] = merged;
        }
    }

    return changed;
}

} // namespace tamarind::ui
