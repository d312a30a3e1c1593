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
float levelOf (float power) noexcept
{
    return 10.0f * std::log10 (std::max (power, static_cast<float> (kPowerFloor)));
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

    floored = true;
}

bool SpectrumAnalyser::fall (float elapsedSeconds) noexcept
{
    // At rest, with both traces on the floor, a tick costs nothing here.
    if (floored)
        return false;

    return mergeUniformLevel (floorDb, elapsedSeconds);
}

bool SpectrumAnalyser::mergeUniformLevel (float uniformLevel, float elapsedSeconds) noexcept
{
    const float amount = fallFor (elapsedSeconds);
    bool changed = false;
    bool allOnFloor = true;

    for (auto& trace : traces)
    {
        for (auto& level : trace)
        {
            const float merged = std::max (level - amount, uniformLevel);
            changed = changed || merged != level;
            allOnFloor = allOnFloor && merged == floorDb;
            level = merged;
        }
    }

    floored = allOnFloor;
    return changed;
}

const float* SpectrumAnalyser::transformWindowed (const float* samples) noexcept
{
    // Every input sample is written, so nothing needs clearing first.
    float* input = transform.input();

    for (std::size_t j = 0; j < kSize; ++j)
        input[j] = samples[j] * window[j];

    // The bins from DC to Nyquist as interleaved real and imaginary parts. Only the squared magnitude
    // is needed, so it is taken from the parts directly: the magnitude transform's square root (a
    // hypot per bin) would cost a fifth of the whole analysis.
    return transform.perform();
}

void SpectrumAnalyser::addChannelPower (const float* samples, PowerSpectrum& power, double share) noexcept
{
    const float* bins = transformWindowed (samples);

    // Single-sided amplitudes, (magnitude × weight / windowSum)², where every bin but DC and Nyquist
    // also stands for its negative twin (weight 2); the constant part is worked out once. In double:
    // the renderer sums these over whole files.
    const double edgeScale = share / (windowSum * windowSum);
    const double innerScale = 4.0 * edgeScale;

    for (std::size_t k = 0; k < kBins; ++k)
    {
        const auto re = static_cast<double> (bins[2 * k]);
        const auto im = static_cast<double> (bins[2 * k + 1]);
        power[k] += (re * re + im * im) * ((k == 0 || k == kBins - 1) ? edgeScale : innerScale);
    }
}

void SpectrumAnalyser::takeChannelPower (const float* samples, std::array<float, binCount>& power,
                                         float share, bool first) noexcept
{
    const float* bins = transformWindowed (samples);

    // The same scaling as addChannelPower's, in float: at most two channels are summed, and a level
    // needs no more than float's precision.
    const auto edgeScale = static_cast<float> (static_cast<double> (share) / (windowSum * windowSum));
    const float innerScale = 4.0f * edgeScale;
    const auto squared = [bins] (std::size_t k)
    { return bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1]; };

    if (first)
    {
        for (std::size_t k = 1; k < kBins - 1; ++k)
            power[k] = squared (k) * innerScale;

        power[0] = squared (0) * edgeScale;
        power[kBins - 1] = squared (kBins - 1) * edgeScale;
        return;
    }

    for (std::size_t k = 1; k < kBins - 1; ++k)
        power[k] += squared (k) * innerScale;

    power[0] += squared (0) * edgeScale;
    power[kBins - 1] += squared (kBins - 1) * edgeScale;
}

bool SpectrumAnalyser::analyse (const CaptureExcerpt& excerpt, float elapsedSeconds) noexcept
{
    // Another rate moves every bin along the frequency axis.
    const bool moved = excerpt.sampleRate != analysedSampleRate;
    analysedSampleRate = excerpt.sampleRate;

    // Silence transforms to zero power in every bin, so its levels are known without a transform: a
    // stopped transport or a silent track costs next to nothing while the editor is open.
    if (isSilent (excerpt))
        return analyseSilence (excerpt.sampleRate, elapsedSeconds) || moved;

    // Each channel's share, so that a trace is the mean of its channels' powers.
    const float share = 1.0f / static_cast<float> (std::max (excerpt.channelCount, 1));

    for (std::size_t t = 0; t < 2; ++t)
    {
        // A trace of no channel (a count below 1) has no power at all; otherwise the first channel's
        // power replaces the last analysis's, so nothing is cleared.
        if (excerpt.channelCount < 1)
            powers[t].fill (0.0f);

        for (std::size_t channel = 0; channel < 2; ++channel)
            if (static_cast<int> (channel) < excerpt.channelCount)
                takeChannelPower (excerpt.samples[2 * t + channel].data(), powers[t], share, channel == 0);
    }

    const float amount = fallFor (elapsedSeconds);
    bool changed = moved;

    for (std::size_t t = 0; t < 2; ++t)
    {
        for (std::size_t k = 0; k < kBins; ++k)
        {
            const float merged = std::max (traces[t][k] - amount, levelOf (powers[t][k]));
            changed = changed || merged != traces[t][k];
            traces[t][k] = merged;
        }
    }

    floored = false;
    return changed;
}

bool SpectrumAnalyser::analyseSilence (double sampleRate, float elapsedSeconds) noexcept
{
    const bool moved = sampleRate != analysedSampleRate;
    analysedSampleRate = sampleRate;

    // Silence's level is the floor, so merging it is falling.
    return fall (elapsedSeconds) || moved;
}

} // namespace tamarind::ui
