/*
 * Produces a wet signal by oversampling each band's driven samples, shaping them into a
 * per-channel sum, and decimating back to the base rate. setInstructionSet picks the kernels, and
 * prepare must run before process, since it sets the factor, steep choice, latency and padding
 * from the sample rate. Each band and channel keeps its own upsampling lane, each channel keeps
 * its own decimation chain, and state carries across calls. delayDry delays the dry signal by the
 * same latency so it lines up with the wet.
 */
#include "engine/AntialiasedCurveStage.h"

#include "engine/Avx2Kernels.h"

#include <algorithm>

namespace tamarind
{
namespace
{
constexpr float drivenLimit = 1.0e6f;
} // namespace

AntialiasedCurveStage::AntialiasedCurveStage() noexcept = default;

// Without AVX2 kernels, shape falls back to addAntialiasedShape, and the filter stages are handed
// null interpolate and decimate kernels.
void AntialiasedCurveStage::setInstructionSet (InstructionSet set) noexcept
{
#if RUZO_AVX2_KERNELS
    if (set == InstructionSet::avx2)
    {
        shape = avx2::addAntialiasedShape;
        interpolate = avx2::interpolateHalfBand;
        decimate = avx2::decimate;
        return;
    }
#endif

    (void) set;
    shape = addAntialiasedShape;
    interpolate = nullptr;
    decimate = nullptr;
}

// Any change of factor or padding resets all state, because the old history no longer fits the new
// layout.
void AntialiasedCurveStage::prepare (double sampleRate) noexcept
{
    factor = factorFor (sampleRate);
    steep = steepFor (sampleRate);
    latency = latencyAt (factor, steep);
    padding = static_cast<int> (paddingAt (factor, steep));
    reset();
}

void AntialiasedCurveStage::reset() noexcept
{
    resetShaping();

    for (auto& channel : channelState)
        channel.dry.fill (0.0f);
}

// Clears upsampling, shaping and decimation history but keeps the dry delay lines, which reset
// also clears.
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
        channel.steepFirst.reset();
        channel.padded.fill (0.0f);
    }
}

void AntialiasedCurveStage::process (const Chunk& chunk, int perFrame, int numFrames, float* wet) noexcept
{
    // Out-of-range arguments leave wet untouched.
    if (numFrames <= 0 || numFrames > maxFrames || perFrame < 1 || perFrame > maxChannels)
        return;

    constexpr int most = maxFactor * maxFrames;
    const int values = factor * numFrames;
    // Per channel, the first padding values are the previous call's tail; new sums go after them.
    float sum[maxChannels][most + maxFactor];

    for (int c = 0; c < perFrame; ++c)
        std::fill (sum[c] + padding, sum[c] + padding + values, 0.0f);

    for (int k = 0; k < numBands; ++k)
    {
        // A silent band's lane is not run, so its filter state and previous value stay as they
        // were.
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

            // For example, factor 4 with 64 frames gives 128 values after the first stage and 256
            // after the second, which equals values.
            if (factor == 8)
            {
                lane.first.process (driven, twice, numFrames, interpolate);
                lane.second.process (twice, fourTimes, 2 * numFrames, interpolate);
                lane.third.process (fourTimes, upsampled, 4 * numFrames, interpolate);
            }
            else if (factor == 4)
            {
                lane.first.process (driven, twice, numFrames, interpolate);
                lane.second.process (twice, upsampled, 2 * numFrames, interpolate);
            }
            else
            {
                lane.first.process (driven, upsampled, numFrames, interpolate);
            }

            for (int j = 0; j < chunk.numCurvesUsed; ++j)
            {
                float gain[maxFrames];
                const float* weight = chunk.curveWeights[j];

                for (int i = 0; i < numFrames; ++i)
                    gain[i] = chunk.gain[k][i] * weight[i];

                // Each used curve adds into the same sum, weighted per frame by the band gain
                // times that curve's weight.
                shape (curveIntegrals[static_cast<std::size_t> (chunk.curves[j])], lane.previous, upsampled,
                       gain, sum[c] + padding, numFrames, factor);
            }

            // The last oversampled value is kept for the next call's shaping.
            lane.previous = upsampled[values - 1];
        }
    }

    for (int c = 0; c < perFrame; ++c)
    {
        Channel& channel = channelState[static_cast<std::size_t> (c)];
        float* padded = sum[c];
        // The first padding values are refilled from the saved tail, then the last padding sums
        // are saved. The decimators read values samples from the start, so the output lags by
        // padding oversampled samples.
        std::copy (channel.padded.begin(), channel.padded.begin() + padding, padded);
        std::copy (padded + values, padded + values + padding, channel.padded.begin());

        float fourTimes[4 * maxFrames];
        float twice[2 * maxFrames];
        float out[maxFrames];
        const auto toBaseRate = [&]
        {
            if (steep)
                channel.steepFirst.process (twice, out, numFrames, decimate);
            else
                channel.first.process (twice, out, numFrames, decimate);
        };

        if (factor == 8)
        {
            channel.third.process (padded, fourTimes, 4 * numFrames, decimate);
            channel.second.process (fourTimes, twice, 2 * numFrames, decimate);
            toBaseRate();
        }
        else if (factor == 4)
        {
            channel.third.process (padded, twice, 2 * numFrames, decimate);
            toBaseRate();
        }
        else
        {
            channel.third.process (padded, out, numFrames, decimate);
        }

        for (int i = 0; i < numFrames; ++i)
            wet[i * perFrame + c] = out[i];
    }
}

// Writes each channel at latency + i, reads from i, then moves the unread part to the front. With
// latency 3 and 2 frames, the input goes to slots 3 and 4, slots 0 and 1 are returned, and slots 2
// to 4 become 0 to 2.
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
