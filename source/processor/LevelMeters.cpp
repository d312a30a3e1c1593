#include "LevelMeters.h"

#include "ChannelPointers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tamarind
{

namespace
{
constexpr double kHoldSeconds = 0.1;
constexpr double kAveragingSeconds = 0.3;
constexpr double kLn10 = 2.302585092994045684;
constexpr double kSilenceFloor = 1e-7;

double averagingCoefficientFor (double rate) noexcept
{
    // -expm1 keeps the tiny per-sample coefficient accurate where 1 - exp would cancel.
    return -std::expm1 (-1.0 / (kAveragingSeconds * rate));
}

/** One metered channel of one block. */
struct Lane
{
    const float* data;
    ChannelLevel* level;
    float blockPeak;
};

/** Runs the mean-square recurrence and the block peak of `count` channels side by side. The
    recurrence is a serial chain of dependent double operations per channel, so its speed is set by
    their latency; interleaving channels lets their chains overlap while keeping each channel's
    operations, and so its rounding, exactly as they would be alone. */
template <int count>
void accumulate (Lane* lanes, int numSamples, double coefficient) noexcept
{
    double meanSquare[count];
    float peak[count];
    const float* data[count];

    for (int c = 0; c < count; ++c)
    {
        meanSquare[c] = lanes[c].level->meanSquare;
        peak[c] = 0.0f;
        data[c] = lanes[c].data;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < count; ++c)
        {
            const float s = data[c][i];
            const float magnitude = std::fabs (s);
            const bool finite = magnitude <= FLT_MAX; // false for NaN and both infinities
            const double v = finite ? static_cast<double> (s) : 1.0;
            meanSquare[c] = meanSquare[c] + (v * v - meanSquare[c]) * coefficient;
            const float a = finite ? magnitude : 1.0f;
            peak[c] = a > peak[c] ? a : peak[c];
        }
    }

    for (int c = 0; c < count; ++c)
    {
        lanes[c].level->meanSquare = meanSquare[c];
        lanes[c].blockPeak = peak[c];
    }
}

void applyBallistics (ChannelLevel& level, float blockPeak, double blockSeconds) noexcept
{
    const double fallSeconds = std::max (blockSeconds - level.holdSeconds, 0.0);
    level.holdSeconds = std::max (level.holdSeconds - blockSeconds, 0.0);
    level.heldPeak =
        static_cast<float> (static_cast<double> (level.heldPeak) * std::exp (-kLn10 * fallSeconds));

    if (blockPeak >= level.heldPeak && blockPeak > 0.0f)
    {
        level.heldPeak = blockPeak;
        level.holdSeconds = kHoldSeconds;
    }

    if (static_cast<double> (level.heldPeak) < kSilenceFloor)
        level.heldPeak = 0.0f;
}

float publishedRms (double meanSquare) noexcept
{
    // Samples are finite floats, so the root stays within float range; the min only guards the
    // last rounding step.
    return static_cast<float> (
        std::min (std::sqrt (std::max (meanSquare, 0.0)), static_cast<double> (FLT_MAX)));
}
} // namespace

MeterReadings::Values MeterReadings::load() const noexcept
{
    Values values;
    values.sequence = sequence.load (std::memory_order_acquire);

    for (std::size_t c = 0; c < 2; ++c)
    {
        values.inputPeak[c] = inputPeak[c].load (std::memory_order_relaxed);
        values.outputPeak[c] = outputPeak[c].load (std::memory_order_relaxed);
        values.inputRms[c] = inputRms[c].load (std::memory_order_relaxed);
        values.outputRms[c] = outputRms[c].load (std::memory_order_relaxed);
    }

    values.channelCount = channelCount.load (std::memory_order_relaxed);
    return values;
}

LevelMeters::LevelMeters() noexcept
    : averagingCoefficient (averagingCoefficientFor (defaultSampleRate))
{
}

void LevelMeters::prepare (double newSampleRate) noexcept
{
    // The processor validates the rate; a rate that slipped through would make the block duration
    // and the coefficient meaningless, so it falls back to the construction rate.
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : defaultSampleRate;
    averagingCoefficient = averagingCoefficientFor (sampleRate);
    clear();
}

void LevelMeters::clear() noexcept
{
    // A deferred input block was measured before the clear, so it is simply dropped with the levels.
    deferredInputSamples = 0;
    inputLevels = {};
    outputLevels = {};
    publish (2);
}

void LevelMeters::measureInput (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // An empty block carries no time and no samples: it leaves every level as it was, including those
    // of channels it does not read.
    if (numSamples <= 0)
        return;

    settleInput();
    const int count = readableChannels (channels, numChannels);

    if (numSamples > deferredCapacity)
    {
        measureSides (inputLevels, channels, count, nullptr, nullptr, 0, numSamples);
        return;
    }

    // The engine processes the block in place, so the input is kept until the output of the same
    // block can be measured alongside it.
    for (int c = 0; c < count; ++c)
        std::copy (channels[c], channels[c] + numSamples, deferredInput[static_cast<std::size_t> (c)].data());

    deferredInputChannels = count;
    deferredInputSamples = numSamples;
}

void LevelMeters::measureOutput (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const int count = readableChannels (channels, numChannels);

    if (deferredInputSamples != numSamples)
    {
        settleInput();
        measureSides (outputLevels, channels, count, nullptr, nullptr, 0, numSamples);
        return;
    }

    const float* input[2] = { deferredInput[0].data(), deferredInput[1].data() };
    deferredInputSamples = 0;
    measureSides (inputLevels, input, deferredInputChannels, &outputLevels, channels, count, numSamples);
}

const std::array<ChannelLevel, 2>& LevelMeters::getInputLevels() noexcept
{
    settleInput();
    return inputLevels;
}

void LevelMeters::settleInput() noexcept
{
    if (deferredInputSamples == 0)
        return;

    const float* input[2] = { deferredInput[0].data(), deferredInput[1].data() };
    const int samples = deferredInputSamples;
    deferredInputSamples = 0;
    measureSides (inputLevels, input, deferredInputChannels, nullptr, nullptr, 0, samples);
}

void LevelMeters::measureSides (std::array<ChannelLevel, 2>& first, const float* const* firstChannels,
                                int firstCount, std::array<ChannelLevel, 2>* second,
                                const float* const* secondChannels, int secondCount, int numSamples) noexcept
{
    Lane lanes[4] {};
    int laneCount = 0;

    for (int c = 0; c < firstCount; ++c)
        lanes[laneCount++] = { firstChannels[c], &first[static_cast<std::size_t> (c)], 0.0f };

    for (int c = 0; c < secondCount; ++c)
        lanes[laneCount++] = { secondChannels[c], &(*second)[static_cast<std::size_t> (c)], 0.0f };

    switch (laneCount)
    {
        case 4:
            accumulate<4> (lanes, numSamples, averagingCoefficient);
            break;
        case 3:
            accumulate<3> (lanes, numSamples, averagingCoefficient);
            break;
        case 2:
            accumulate<2> (lanes, numSamples, averagingCoefficient);
            break;
        case 1:
            accumulate<1> (lanes, numSamples, averagingCoefficient);
            break;
        default:
            break;
    }

    const double blockSeconds = static_cast<double> (numSamples) / sampleRate;

    const auto finish = [&] (std::array<ChannelLevel, 2>& levels, int count, const Lane* sideLanes)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto& level = levels[static_cast<std::size_t> (c)];

            if (c >= count)
                level = {};
            else
                applyBallistics (level, sideLanes[c].blockPeak, blockSeconds);
        }
    };

    finish (first, firstCount, lanes);

    if (second != nullptr)
        finish (*second, secondCount, lanes + firstCount);
}

void LevelMeters::publish (int channelCount) noexcept
{
    settleInput();

    for (std::size_t c = 0; c < 2; ++c)
    {
        readings.inputPeak[c].store (inputLevels[c].heldPeak, std::memory_order_relaxed);
        readings.outputPeak[c].store (outputLevels[c].heldPeak, std::memory_order_relaxed);
        readings.inputRms[c].store (publishedRms (inputLevels[c].meanSquare), std::memory_order_relaxed);
        readings.outputRms[c].store (publishedRms (outputLevels[c].meanSquare), std::memory_order_relaxed);
    }

    readings.channelCount.store (std::clamp (channelCount, 0, 2), std::memory_order_relaxed);

    // Wraps instead of overflowing after 2^31 publications (weeks of small blocks); readers only look
    // for a change.
    readings.publishCount = static_cast<int> (static_cast<unsigned> (readings.publishCount) + 1u);
    readings.sequence.store (readings.publishCount, std::memory_order_release);
}

} // namespace tamarind
