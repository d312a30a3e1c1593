#include "engine/AntialiasedCurveStage.h"

#include <algorithm>

namespace tamarind
{
namespace
{
constexpr float drivenLimit = 1.0e6f;
} // namespace

AntialiasedCurveStage::AntialiasedCurveStage() noexcept = default;

void AntialiasedCurveStage::reset() noexcept
{
    resetShaping();

    for (auto& channel : channelState)
        channel.dry.fill (0.0f);
}

void AntialiasedCurveStage::resetShaping() noexcept
{
    for (auto& lane : laneState)
    {
        lane.first.reset();
        lane.second.reset();
        lane.third.reset();
        lane.previous = 0.0f;
    }

    for (auto& channel : channelState)
    {
        channel.third.reset();
        channel.second.reset();
        channel.first.reset();
        channel.padded.fill (0.0f);
    }
}

void AntialiasedCurveStage::process (const Chunk& chunk, int perFrame, int numFrames, float* wet) noexcept
{
    if (numFrames <= 0 || numFrames > maxFrames || perFrame < 1 || perFrame > maxChannels)
        return;

    constexpr int most = factor * maxFrames;
    const int values = factor * numFrames;
    float sum[maxChannels][most + factor];

    for (int c = 0; c < perFrame; ++c)
        std::fill (sum[c] + padding, sum[c] + padding + values, 0.0f);

    for (int k = 0; k < numBands; ++k)
    {
        if (chunk.silent[k])
            continue;

        for (int c = 0; c < perFrame; ++c)
        {
            Lane& lane = laneState[static_cast<std::size_t> (k * maxChannels + c)];
            float driven[maxFrames];
            float twice[2 * maxFrames];
            float fourTimes[4 * maxFrames];
            float upsampled[most];

            // Far beyond full scale every curve is flat, so nothing is lost by bounding the driven
            // value; unbounded, a huge band sample times the drive could overflow and leave a
            // non-finite value in the filters' history for good.
            for (int i = 0; i < numFrames; ++i)
                driven[i] = std::clamp (chunk.drive[k][i] * chunk.filtered[k][i * perFrame + c], -drivenLimit,
                                        drivenLimit);

            lane.first.process (driven, twice, numFrames);
            lane.second.process (twice, fourTimes, 2 * numFrames);
            lane.third.process (fourTimes, upsampled, 4 * numFrames);

            for (int j = 0; j < chunk.numCurvesUsed; ++j)
            {
                float gain[maxFrames];
                const float* weight = chunk.curveWeights[j];

                for (int i = 0; i < numFrames; ++i)
                    gain[i] = chunk.gain[k][i] * weight[i];

                addAntialiasedShape (curveIntegrals[static_cast<std::size_t> (chunk.curves[j])],
                                     lane.previous, upsampled, gain, sum[c] + padding, numFrames);
            }

            lane.previous = upsampled[values - 1];
        }
    }

    for (int c = 0; c < perFrame; ++c)
    {
        Channel& channel = channelState[static_cast<std::size_t> (c)];
        float* padded = sum[c];
        std::copy (channel.padded.begin(), channel.padded.begin() + padding, padded);
        std::copy (padded + values, padded + values + padding, channel.padded.begin());

        float fourTimes[4 * maxFrames];
        float twice[2 * maxFrames];
        float out[maxFrames];
        channel.third.process (padded, fourTimes, 4 * numFrames);
        channel.second.process (fourTimes, twice, 2 * numFrames);
        channel.first.process (twice, out, numFrames);

        for (int i = 0; i < numFrames; ++i)
            wet[i * perFrame + c] = out[i];
    }
}

void AntialiasedCurveStage::delayDry (float* x, int perFrame, int numFrames, int firstLine) noexcept
{
    if (numFrames <= 0 || numFrames > maxFrames || perFrame < 1 || firstLine < 0
        || firstLine + perFrame > maxChannels)
        return;

    for (int c = 0; c < perFrame; ++c)
    {
        auto& line = channelState[static_cast<std::size_t> (firstLine + c)].dry;

        for (int i = 0; i < numFrames; ++i)
            line[static_cast<std::size_t> (latency + i)] = x[i * perFrame + c];

        for (int i = 0; i < numFrames; ++i)
            x[i * perFrame + c] = line[static_cast<std::size_t> (i)];

        std::copy (line.begin() + numFrames, line.begin() + numFrames + latency, line.begin());
    }
}

} // namespace tamarind
