#include "SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

/** Turns powers into levels in place: 10 log10 (power), and exactly the floor for a power at or
    below kPowerFloor. A logarithm from the float's exponent and a short series for its mantissa
    (within 1e-5 dB of the library's), in integer and float steps that vectorise: the library's log10
    on 8194 bins per tick cost more than the four transforms together. */
void powersToLevels (std::array<float, SpectrumAnalyser::binCount>& values) noexcept
{
    constexpr auto floorPower = static_cast<float> (kPowerFloor);
    constexpr float floorLevel = SpectrumAnalyser::floorDb;
    constexpr float dbPerOctave = 3.0102999566f; // 10 log10 (2)
    constexpr float dbPerNeper = 4.3429448190f;  // 10 / ln (10)
    constexpr std::int32_t mantissaMask = 0x007fffff;
    constexpr std::int32_t mantissaOfSqrt2 = 0x003504f3; // above it, the mantissa is halved
    std::int32_t floorPowerBits = 0;
    std::int32_t floorLevelBits = 0;
    std::memcpy (&floorPowerBits, &floorPower, sizeof (float));
    std::memcpy (&floorLevelBits, &floorLevel, sizeof (float));

    for (auto& value : values)
    {
        // Powers are never negative, so their bits order as their values. Selections by masks, so
        // the loop has no branch.
        std::int32_t raw = 0;
        std::memcpy (&raw, &value, sizeof (float));
        const std::int32_t onFloor = (raw - floorPowerBits - 1) >> 31;
        const std::int32_t bits = (floorPowerBits & onFloor) | (raw & ~onFloor);

        // power = 2^exponent × m with m in [sqrt(1/2), sqrt(2)).
        const std::int32_t mantissa = bits & mantissaMask;
        const std::int32_t halved = ((mantissaOfSqrt2 - mantissa) >> 31) & 1;
        const std::int32_t exponent = (bits >> 23) + halved - 127;
        const std::int32_t mBits = mantissa | ((127 - halved) << 23);
        float m = 0.0f;
        std::memcpy (&m, &mBits, sizeof (float));

        // ln m = 2 atanh t with t = (m - 1) / (m + 1), |t| < 0.172: five terms reach float's precision.
        const float t = (m - 1.0f) / (m + 1.0f);
        const float t2 = t * t;
        const float lnM =
            2.0f * t
            * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f)))));
        const float level = dbPerOctave * static_cast<float> (exponent) + dbPerNeper * lnM;

        std::int32_t levelBits = 0;
        std::memcpy (&levelBits, &level, sizeof (float));
        const std::int32_t resultBits = (floorLevelBits & onFloor) | (levelBits & ~onFloor);
        std::memcpy (&value, &resultBits, sizeof (float));
    }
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
        powersToLevels (powers[t]);

        for (std::size_t k = 0; k < kBins; ++k)
        {
            // The series may land a hair below the floor just above it; no level goes below.
            const float level = std::max (powers[t][k], floorDb);
            const float merged = std::max (traces[t][k] - amount, level);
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
