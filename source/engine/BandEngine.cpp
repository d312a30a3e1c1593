#include "engine/BandEngine.h"

#include "engine/DistortionCurves.h"

#include <algorithm>
#include <cmath>

namespace tamarind
{
namespace
{

constexpr double rampSeconds = 0.01;
constexpr double crossfadeSeconds = 0.03;
constexpr float gainLimitDb = 24.0f;
constexpr double lowestEdge = 24.99999;
constexpr double highestEdgeFraction = 0.49;
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 384000.0;

// The steady path filters band by band over chunks of this many frames, keeping each filter's state
// in registers; per-sample results are the same as frame by frame.
constexpr int steadyChunk = 64;

std::int32_t framesFor (double seconds, double sampleRate) noexcept
{
    return std::max<std::int32_t> (1, static_cast<std::int32_t> (seconds * sampleRate));
}

float decibelsToGain (float decibels) noexcept
{
    return static_cast<float> (std::pow (10.0, static_cast<double> (decibels) * 0.05));
}

float sanitisedGainDb (float decibels) noexcept
{
    if (!std::isfinite (decibels))
        return 0.0f;

    return std::clamp (decibels, -gainLimitDb, gainLimitDb);
}

bool sameSettings (const EngineSettings& a, const EngineSettings& b) noexcept
{
    // Compared as numbers, so a NaN anywhere always counts as a change.
    for (std::size_t k = 0; k < a.drive.size(); ++k)
        if (!(a.drive[k] == b.drive[k]) || !(a.level[k] == b.level[k]))
            return false;

    for (std::size_t i = 0; i < a.edges.size(); ++i)
        if (!(a.edges[i] == b.edges[i]))
            return false;

    return a.inputGain == b.inputGain && a.outputGain == b.outputGain && a.curve == b.curve
           && a.soloBand == b.soloBand && a.mix == b.mix;
}

inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

} // namespace

//==============================================================================
void RampedValue::setTarget (float value, bool ramped, std::int32_t length) noexcept
{
    if (!ramped)
    {
        current = target = start = value;
        remaining = 0;
        return;
    }

    if (value == target)
        return;

    start = current;
    target = value;
    remaining = total = length;
}

void RampedValue::advance() noexcept
{
    const std::int32_t r = remaining;

    if (r == 0)
        return;

    remaining = r - 1;

    if (r == 1)
    {
        current = target;
        return;
    }

    const double from = static_cast<double> (start);
    current = static_cast<float> (from
                                  + (static_cast<double> (target) - from)
                                        * static_cast<double> (total - r + 1) / static_cast<double> (total));
}

double EdgeRamp::crossfadeWeight() const noexcept
{
    const double c = static_cast<double> (total - remaining) / static_cast<double> (total);
    return (3.0 - 2.0 * c) * (c * c);
}

//==============================================================================
BandEngine::BandEngine() noexcept = default;

void BandEngine::setSampleRate (double newSampleRate) noexcept
{
    // Filter design only accepts a finite, positive rate; keeping it in the supported range here
    // means no design on the audio thread can ever be refused.
    if (!std::isfinite (newSampleRate))
        return;

    sampleRate = std::clamp (newSampleRate, lowestSampleRate, highestSampleRate);
}

void BandEngine::restart() noexcept
{
    initialised = false;
    processedSinceRestart = false;
    const EngineSettings settings = appliedSettings;
    applySettings (settings);
}

EngineSettings BandEngine::sanitise (const EngineSettings& settings) const noexcept
{
    EngineSettings s = settings;

    for (std::size_t k = 0; k < s.drive.size(); ++k)
    {
        s.drive[k] = sanitisedGainDb (s.drive[k]);
        s.level[k] = sanitisedGainDb (s.level[k]);
    }

    s.inputGain = sanitisedGainDb (s.inputGain);
    s.outputGain = sanitisedGainDb (s.outputGain);

    const double highestEdge = highestEdgeFraction * sampleRate;

    for (std::size_t i = 0; i < s.edges.size(); ++i)
    {
        double edge = s.edges[i];

        if (!std::isfinite (edge))
            edge = appliedSettings.edges[i];

        if (edge > highestEdge)
            edge = highestEdge;

        if (edge < lowestEdge)
            edge = lowestEdge;

        s.edges[i] = edge;
    }

    if (s.curve < 0 || s.curve >= numCurves)
        s.curve = 0;

    if (s.soloBand < -1 || s.soloBand >= numBands)
        s.soloBand = -1;

    s.mix = std::isfinite (s.mix) ? std::clamp (s.mix, 0.0f, 1.0f) : 1.0f;
    return s;
}

void BandEngine::applySettings (const EngineSettings& settings) noexcept
{
    if (initialised && sameSettings (settings, lastSettings))
        return;

    lastSettings = settings;
    const EngineSettings s = sanitise (settings);
    const bool ramped = processedSinceRestart;

    if (!ramped)
    {
        for (std::size_t k = 0; k < numBands; ++k)
        {
            const double lower = s.edges[k];
            const double upper = s.edges[k + 1];

            if (initialised && lower == appliedSettings.edges[k] && upper == appliedSettings.edges[k + 1])
                continue;

            // One design serves both channels.
            const BandFilterDesign design = designBandFilter (sampleRate, lower, upper);

            for (auto& channelFilters : activeFilters)
                channelFilters[k].setDesign (design);

            edgeRamps[k] = EdgeRamp { false, 0, 1, lower, upper };
        }
    }

    const std::int32_t length = framesFor (rampSeconds, sampleRate);
    const float outputGain = decibelsToGain (s.outputGain);
    const float inputGain = decibelsToGain (s.inputGain);
    const float compensation = decibelsToGain (-curveCompensationDb[index (s.curve)]);

    mixRamp.setTarget (s.mix, ramped, length);
    outputGainRamp.setTarget (outputGain, ramped, length);

    for (std::size_t k = 0; k < numBands; ++k)
    {
        driveRamp[k].setTarget (decibelsToGain (s.drive[k]) * inputGain, ramped, length);
        levelRamp[k].setTarget (decibelsToGain (s.level[k]) * (outputGain * compensation), ramped, length);
        const bool heard = s.soloBand == -1 || s.soloBand == static_cast<int> (k);
        soloWeight[k].setTarget (heard ? 1.0f : 0.0f, ramped, length);
    }

    for (std::size_t c = 0; c < curveWeight.size(); ++c)
        curveWeight[c].setTarget (s.curve == static_cast<int> (c) ? 1.0f : 0.0f, ramped, length);

    appliedSettings = s;
    initialised = true;
}

bool BandEngine::isSettled() const noexcept
{
    if (mixRamp.remaining != 0 || outputGainRamp.remaining != 0)
        return false;

    for (const auto& ramp : edgeRamps)
        if (ramp.active)
            return false;

    for (std::size_t k = 0; k < numBands; ++k)
        if (driveRamp[k].remaining != 0 || levelRamp[k].remaining != 0 || soloWeight[k].remaining != 0)
            return false;

    for (const auto& weight : curveWeight)
        if (weight.remaining != 0)
            return false;

    return true;
}

void BandEngine::startEdgeCrossfades() noexcept
{
    for (std::size_t k = 0; k < numBands; ++k)
    {
        EdgeRamp& ramp = edgeRamps[k];
        const double lower = appliedSettings.edges[k];
        const double upper = appliedSettings.edges[k + 1];

        // A band in a crossfade ignores edge changes until it ends.
        if (ramp.active || (ramp.lowerEdge == lower && ramp.upperEdge == upper))
            continue;

        ramp.lowerEdge = lower;
        ramp.upperEdge = upper;

        const BandFilterDesign design = designBandFilter (sampleRate, lower, upper);

        for (auto& channelFilters : incomingFilters)
            channelFilters[k].setDesign (design);

        ramp.remaining = ramp.total = framesFor (crossfadeSeconds, sampleRate);
        ramp.active = true;
    }
}

void BandEngine::advanceRamps() noexcept
{
    mixRamp.advance();
    outputGainRamp.advance();

    for (auto& ramp : driveRamp)
        ramp.advance();

    for (auto& ramp : levelRamp)
        ramp.advance();

    for (auto& ramp : curveWeight)
        ramp.advance();

    for (auto& ramp : soloWeight)
        ramp.advance();

    // The hand-over of the incoming filters to the active set, due when a countdown reaches 0,
    // has already been made by filterRampingChunk at exactly this frame.
    for (auto& ramp : edgeRamps)
        if (ramp.active && --ramp.remaining == 0)
            ramp.active = false;
}

void BandEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (!initialised || channels == nullptr || (numChannels != 1 && numChannels != 2) || numSamples <= 0)
        return;

    startEdgeCrossfades();

    // The path holds for the whole block even if every ramp ends inside it.
    if (isSettled())
        processSteady (channels, numChannels, numSamples);
    else
        processRamping (channels, numChannels, numSamples);

    processedSinceRestart = true;
}

//==============================================================================
template <bool allBands, int mixCase>
void BandEngine::processSteadyBlock (const std::array<float*, maxChannels>& channels, int numSamples) noexcept
{
    const int curve = appliedSettings.curve;
    const int soloBand = appliedSettings.soloBand;
    const float mix = mixRamp.current;
    const float dryGain = outputGainRamp.current;
    const float dryShare = 1.0f - mix;
    const bool bothChannels = channels[0] != nullptr && channels[1] != nullptr;

    for (int offset = 0; offset < numSamples; offset += steadyChunk)
    {
        const int n = std::min (steadyChunk, numSamples - offset);
        float x[maxChannels][steadyChunk];
        float filtered[maxChannels][steadyChunk];
        float wet[maxChannels][steadyChunk];

        for (std::size_t c = 0; c < maxChannels; ++c)
            if (channels[c] != nullptr)
                for (int i = 0; i < n; ++i)
                    x[c][i] = finiteOrZero (channels[c][offset + i]);

        // Every band is filtered, soloed or not, so its state stays current.
        for (std::size_t k = 0; k < numBands; ++k)
        {
            if (bothChannels)
                BandFilter::processBlockPair (activeFilters[0][k], activeFilters[1][k], x[0], x[1],
                                              filtered[0], filtered[1], n);
            else
                for (std::size_t c = 0; c < maxChannels; ++c)
                    if (channels[c] != nullptr)
                        activeFilters[c][k].processBlock (x[c], filtered[c], n);

            if (!allBands && static_cast<int> (k) != soloBand)
                continue;

            const double drive = static_cast<double> (driveRamp[k].current);
            const double level = static_cast<double> (levelRamp[k].current);

            for (std::size_t c = 0; c < maxChannels; ++c)
            {
                if (channels[c] == nullptr)
                    continue;

                for (int i = 0; i < n; ++i)
                {
                    const float b = static_cast<float> (
                        level * shapeSample (curve, drive * static_cast<double> (filtered[c][i])));

                    // The band sum is ((b1 + b0) + b2) + b3 in float.
                    if (!allBands || k == 0)
                        wet[c][i] = b;
                    else if (k == 1)
                        wet[c][i] = b + wet[c][i];
                    else
                        wet[c][i] = wet[c][i] + b;
                }
            }
        }

        for (std::size_t c = 0; c < maxChannels; ++c)
        {
            if (channels[c] == nullptr)
                continue;

            for (int i = 0; i < n; ++i)
            {
                float y;

                if constexpr (mixCase == 1)
                    y = wet[c][i];
                else if constexpr (mixCase == 0)
                    y = x[c][i] * dryGain;
                else
                    y = dryShare * (x[c][i] * dryGain) + mix * wet[c][i];

                channels[c][offset + i] = finiteOrZero (y);
            }
        }
    }
}

void BandEngine::processSteady (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Nothing on this path couples samples or channels except the filters' own histories, so the
    // work is reordered band by band over chunks; the per-sample arithmetic is unchanged.
    std::array<float*, maxChannels> present {};

    for (int c = 0; c < numChannels; ++c)
        present[index (c)] = channels[c];

    const bool allBands = appliedSettings.soloBand < 0;
    const float mix = mixRamp.current;
    const int mixCase = mix == 1.0f ? 1 : (mix == 0.0f ? 0 : 2);

    if (allBands)
    {
        if (mixCase == 1)
            processSteadyBlock<true, 1> (present, numSamples);
        else if (mixCase == 0)
            processSteadyBlock<true, 0> (present, numSamples);
        else
            processSteadyBlock<true, 2> (present, numSamples);
    }
    else
    {
        if (mixCase == 1)
            processSteadyBlock<false, 1> (present, numSamples);
        else if (mixCase == 0)
            processSteadyBlock<false, 0> (present, numSamples);
        else
            processSteadyBlock<false, 2> (present, numSamples);
    }

    for (int c = 0; c < numChannels; ++c)
        for (auto& filter : activeFilters[index (c)])
            filter.flushTinyState();
}

void BandEngine::filterRampingChunk (float* const* channels, int numChannels, int numFrames,
                                     RampingScratch& scratch) noexcept
{
    // The filters do not depend on any ramp, so each band runs over the whole chunk in one go. A
    // crossfade that ends inside the chunk hands its incoming filters over after the frame where
    // its countdown reaches 0; the new active filter carries on from there.
    bool processed[maxChannels] {};

    for (std::size_t c = 0; c < maxChannels; ++c)
        processed[c] = static_cast<int> (c) < numChannels && channels[c] != nullptr;

    const auto run =
        [&] (FilterSet& set, std::size_t k, int first, int count, float (*out)[numBands][rampingChunk])
    {
        if (count <= 0)
            return;

        if (processed[0] && processed[1])
        {
            BandFilter::processBlockPair (set[0][k], set[1][k], scratch.input[0] + first,
                                          scratch.input[1] + first, out[0][k] + first, out[1][k] + first,
                                          count);
            return;
        }

        for (std::size_t c = 0; c < maxChannels; ++c)
            if (processed[c])
                set[c][k].processBlock (scratch.input[c] + first, out[c][k] + first, count);
    };

    for (std::size_t k = 0; k < numBands; ++k)
    {
        const EdgeRamp& ramp = edgeRamps[k];
        const int crossfading = ramp.active ? std::min (numFrames, static_cast<int> (ramp.remaining)) : 0;

        run (activeFilters, k, 0, crossfading, scratch.active);
        run (incomingFilters, k, 0, crossfading, scratch.incoming);

        // Both channels hand over, whatever the block's channel count.
        if (ramp.active && ramp.remaining <= numFrames)
            for (std::size_t c = 0; c < maxChannels; ++c)
                activeFilters[c][k] = incomingFilters[c][k];

        run (activeFilters, k, crossfading, numFrames - crossfading, scratch.active);
    }
}

void BandEngine::processRamping (float* const* channels, int numChannels, int numSamples) noexcept
{
    RampingScratch scratch;

    for (int offset = 0; offset < numSamples; offset += rampingChunk)
    {
        const int n = std::min (rampingChunk, numSamples - offset);
        std::array<float*, maxChannels> chunk {};

        for (int c = 0; c < numChannels; ++c)
        {
            if (channels[c] == nullptr)
                continue;

            chunk[index (c)] = channels[c] + offset;

            for (int i = 0; i < n; ++i)
                scratch.input[c][i] = finiteOrZero (chunk[index (c)][i]);
        }

        filterRampingChunk (chunk.data(), numChannels, n, scratch);

        for (int i = 0; i < n; ++i)
        {
            // Every channel of a frame sees the same ramp values.
            bool curvesMoving = false;
            bool soloMoving = false;

            for (const auto& weight : curveWeight)
                curvesMoving = curvesMoving || weight.remaining != 0;

            for (const auto& weight : soloWeight)
                soloMoving = soloMoving || weight.remaining != 0;

            std::array<double, numBands> crossfade {};

            for (std::size_t k = 0; k < numBands; ++k)
                if (edgeRamps[k].active)
                    crossfade[k] = edgeRamps[k].crossfadeWeight();

            const float mix = mixRamp.current;
            const float dryGain = outputGainRamp.current;

            for (std::size_t c = 0; c < static_cast<std::size_t> (numChannels); ++c)
            {
                if (chunk[c] == nullptr)
                    continue;

                const float x = scratch.input[c][i];
                std::array<float, numBands> b {};

                for (std::size_t k = 0; k < numBands; ++k)
                {
                    float f = scratch.active[c][k][i];

                    if (edgeRamps[k].active)
                    {
                        const float g = scratch.incoming[c][k][i];
                        const double from = static_cast<double> (f);
                        f = static_cast<float> (from + (static_cast<double> (g) - from) * crossfade[k]);
                    }

                    const double m = static_cast<double> (driveRamp[k].current) * static_cast<double> (f);
                    const double level = static_cast<double> (levelRamp[k].current);

                    if (!curvesMoving)
                    {
                        b[k] = static_cast<float> (level * shapeSample (appliedSettings.curve, m));
                        continue;
                    }

                    double sum = 0.0;

                    for (std::size_t j = 0; j < curveWeight.size(); ++j)
                    {
                        const float weight = curveWeight[j].current;

                        if (weight == 0.0f)
                            continue;

                        const float shaped =
                            static_cast<float> (level * shapeSample (static_cast<int> (j), m));
                        sum = sum + static_cast<double> (shaped) * static_cast<double> (weight);
                    }

                    b[k] = static_cast<float> (sum);
                }

                float wet;

                if (soloMoving)
                    wet = ((soloWeight[0].current * b[0] + b[1] * soloWeight[1].current)
                           + b[2] * soloWeight[2].current)
                          + b[3] * soloWeight[3].current;
                else if (appliedSettings.soloBand >= 0)
                    wet = b[index (appliedSettings.soloBand)];
                else
                    wet = ((b[1] + b[0]) + b[2]) + b[3];

                float y;

                if (mix == 1.0f)
                {
                    y = wet;
                }
                else
                {
                    const float dry = dryGain == 1.0f ? x : x * dryGain;
                    y = mix == 0.0f ? dry : (1.0f - mix) * dry + mix * wet;
                }

                chunk[c][i] = finiteOrZero (y);
            }

            advanceRamps();
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        for (std::size_t k = 0; k < numBands; ++k)
        {
            activeFilters[index (c)][k].flushTinyState();

            if (edgeRamps[k].active)
                incomingFilters[index (c)][k].flushTinyState();
        }
    }
}

} // namespace tamarind
