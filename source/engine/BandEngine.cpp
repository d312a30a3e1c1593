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
// Not the edge rule's limits: EngineSettings.h says why.
constexpr double lowestEdge = 24.99999;
constexpr double highestEdgeFraction = 0.49;

// Both paths work band by band over chunks of this many frames, keeping each filter's state in
// registers; per-sample results are the same as frame by frame.
constexpr int chunkFrames = 64;

float sanitisedGainDb (float decibels) noexcept
{
    if (! std::isfinite (decibels))
        return 0.0f;

    return std::clamp (decibels, -gainLimitDb, gainLimitDb);
}

bool sameSettings (const EngineSettings& a, const EngineSettings& b) noexcept
{
    // Compared as numbers, so a NaN anywhere always counts as a change.
    for (std::size_t k = 0; k < a.drive.size(); ++k)
        if (! (a.drive[k] == b.drive[k]) || ! (a.level[k] == b.level[k]))
            return false;

    for (std::size_t i = 0; i < a.edges.size(); ++i)
        if (! (a.edges[i] == b.edges[i]))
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
double EdgeRamp::crossfadeWeight (std::int32_t framesAhead) const noexcept
{
    const double c = static_cast<double> (total - (remaining - framesAhead)) / static_cast<double> (total);
    return (3.0 - 2.0 * c) * (c * c);
}

//==============================================================================
BandEngine::BandEngine() noexcept
{
    highStage.setInstructionSet (instructionSet);
}

void BandEngine::setSampleRate (double newSampleRate) noexcept
{
    // Filter design only accepts a finite, positive rate; keeping it in the supported range here
    // means no design on the audio thread can ever be refused.
    if (! std::isfinite (newSampleRate))
        return;

    sampleRate = std::clamp (newSampleRate, lowestSampleRate, highestSampleRate);
    dip.setSampleRate (sampleRate);
}

void BandEngine::resetAppliedQuality() noexcept
{
    appliedQuality = lastRequestedQuality = requestedQuality;
    // The oversampling factor, and with it the latency, follows the rate set before this restart.
    highStage.prepare (sampleRate);
}

bool BandEngine::setInstructionSet (InstructionSet set) noexcept
{
    if (! isAvailable (set))
        return false;

    instructionSet = set;
    curveKernels = &curveKernelsFor (set);
    highStage.setInstructionSet (set);
    return true;
}

void BandEngine::restart() noexcept
{
    // A host may stop and restart the plug-in as soon as it learns of a new latency, in the middle
    // of the switch that caused it. Coming back at full level from an empty delay line would be
    // heard, so the output comes back from silence instead, once the host has caught up.
    const bool switching = dip.isRunning() || (timingContinues && requestedQuality != appliedQuality);

    if (switching)
        dip.startSilent();
    else
        dip.cancel();

    resetAppliedQuality();
    timingContinues = false;
    restartKeepingTiming();
}

void BandEngine::restartKeepingTiming() noexcept
{
    initialised = false;
    processedSinceRestart = false;
    highStage.resetShaping();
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

        if (! std::isfinite (edge))
            edge = appliedSettings.edges[i];

        if (edge > highestEdge)
            edge = highestEdge;

        if (edge < lowestEdge)
            edge = lowestEdge;

        s.edges[i] = edge;
    }

    if (s.curve < 0 || s.curve >= numCurves)
        s.curve = 0;

    if (s.soloBand < EngineSettings::allBands || s.soloBand >= numBands)
        s.soloBand = EngineSettings::allBands;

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

    if (! ramped)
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
        const bool heard = s.soloBand == EngineSettings::allBands || s.soloBand == static_cast<int> (k);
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

void BandEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! initialised || channels == nullptr || (numChannels != 1 && numChannels != 2) || numSamples <= 0)
        return;

    startEdgeCrossfades();
    followQuality();

    // The path holds for the whole block even if every ramp ends inside it. Only the standard mode
    // has a steady path; the high-quality stage and the switch's dip run inside the ramping one.
    if (isSettled() && appliedQuality == EngineQuality::standard && ! dip.isRunning())
        processSteady (channels, numChannels, numSamples);
    else
        processRamping (channels, numChannels, numSamples);

    processedSinceRestart = true;
    timingContinues = true;
}

void BandEngine::followQuality() noexcept
{
    if (! timingContinues)
    {
        resetAppliedQuality();
        dip.setAwaitingHost (! latencyReported);
        return;
    }

    dip.beginBlock();

    if (requestedQuality != lastRequestedQuality)
    {
        lastRequestedQuality = requestedQuality;
        dip.request();
    }

    // The mode changes only at the start of a block that the dip keeps silent throughout, so no
    // frame of either mode's output is heard next to the other's.
    if (dip.isSilent() && appliedQuality != requestedQuality)
    {
        appliedQuality = requestedQuality;
        highStage.reset();
    }

    // After the block's count, so that a hold started by the news counts whole blocks after it.
    dip.setAwaitingHost (! latencyReported);
}

void BandEngine::processBypassed (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || (numChannels != 1 && numChannels != 2) || numSamples <= 0)
        return;

    followQuality();
    timingContinues = true;

    if (appliedQuality == EngineQuality::standard && ! dip.isRunning())
        return;

    // The samples go through as they are, not made finite: a bypass changes nothing but their time.
    const ChunkLayout layout = layoutFor (channels, numChannels);
    const int perFrame = layout.perFrame;
    const bool delayed = appliedQuality == EngineQuality::high;

    for (int offset = 0; offset < numSamples; offset += chunkFrames)
    {
        const int n = std::min (chunkFrames, numSamples - offset);
        float gains[chunkFrames];
        dip.takeGains (gains, n);

        for (int c = 0; c < perFrame; ++c)
        {
            // The line a channel takes is the one the processed blocks give it.
            float* const channel = layout.channels[index (perFrame == 2 ? c : layout.first)] + offset;
            float x[chunkFrames];
            std::copy (channel, channel + n, x);

            if (delayed)
                highStage.delayDry (x, 1, n, c);

            for (int i = 0; i < n; ++i)
                channel[i] = gains[i] == 1.0f ? x[i] : x[i] * gains[i];
        }
    }
}

//==============================================================================
BandEngine::ChunkLayout BandEngine::layoutFor (float* const* channels, int numChannels) noexcept
{
    ChunkLayout layout;

    for (int c = 0; c < numChannels; ++c)
    {
        if (channels[c] == nullptr)
            continue;

        layout.channels[index (c)] = channels[c];

        if (layout.perFrame++ == 0)
            layout.first = c;
    }

    return layout;
}

BandFilter::Run BandEngine::runOf (FilterSet& set, std::size_t band, const ChunkLayout& layout,
                                   const float* input, float* output, int numFrames) noexcept
{
    if (layout.perFrame == 2)
        return { { &set[0][band], &set[1][band] }, input, output, numFrames };

    return { { &set[index (layout.first)][band], nullptr }, input, output, numFrames };
}

namespace
{

constexpr int chunkValues = chunkFrames * BandEngine::maxChannels;

static_assert (BandEngine::numBands <= maxSummedRuns, "the steady path sums every band in one pass");

/** The chunk's input, finite, in the layout's order. */
void gatherInput (const std::array<float*, BandEngine::maxChannels>& channels, int first, int perFrame,
                  int offset, int numFrames, float* x) noexcept
{
    if (perFrame == 2)
    {
        for (int i = 0; i < numFrames; ++i)
        {
            x[2 * i] = finiteOrZero (channels[0][offset + i]);
            x[2 * i + 1] = finiteOrZero (channels[1][offset + i]);
        }

        return;
    }

    const float* channel = channels[static_cast<std::size_t> (first)];

    for (int i = 0; i < numFrames; ++i)
        x[i] = finiteOrZero (channel[offset + i]);
}

/** Writes the chunk's results back in place; non-finite results become 0. */
void scatterOutput (const std::array<float*, BandEngine::maxChannels>& channels, int first, int perFrame,
                    int offset, int numFrames, const float* y) noexcept
{
    if (perFrame == 2)
    {
        for (int i = 0; i < numFrames; ++i)
        {
            channels[0][offset + i] = finiteOrZero (y[2 * i]);
            channels[1][offset + i] = finiteOrZero (y[2 * i + 1]);
        }

        return;
    }

    float* channel = channels[static_cast<std::size_t> (first)];

    for (int i = 0; i < numFrames; ++i)
        channel[offset + i] = finiteOrZero (y[i]);
}

/** The steady path's wet signal: the soloed band's value, or the sum of every band's. */
void shapeSteadyBands (const CurveKernels& kernels, int curve, int soloBand, const double* drive,
                       const double* level, const float* const* filtered, int numValues, float* wet) noexcept
{
    if (soloBand >= 0)
    {
        const auto k = static_cast<std::size_t> (soloBand);
        kernels.shapeFixed (curve, drive[k], level[k], filtered[k], wet, numValues);
        return;
    }

    // The band sum is ((b1 + b0) + b2) + b3 in float.
    kernels.shapeAndSum (curve, drive, level, filtered, BandEngine::numBands, wet, numValues);
}

} // namespace

void BandEngine::processSteady (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Nothing on this path couples samples or channels except the filters' own histories, so the
    // work is reordered: band by band over chunks, then the curves and the band sum over the chunk,
    // then the mix; the per-sample arithmetic is unchanged.
    const ChunkLayout layout = layoutFor (channels, numChannels);
    const int perFrame = layout.perFrame;

    if (perFrame > 0)
    {
        const int curve = appliedSettings.curve;
        const int soloBand = appliedSettings.soloBand;
        const float mix = mixRamp.current;
        const float dryGain = outputGainRamp.current;
        const float dryShare = 1.0f - mix;
        double drive[numBands], level[numBands];

        for (std::size_t k = 0; k < numBands; ++k)
        {
            drive[k] = static_cast<double> (driveRamp[k].current);
            level[k] = static_cast<double> (levelRamp[k].current);
        }

        for (int offset = 0; offset < numSamples; offset += chunkFrames)
        {
            const int n = std::min (chunkFrames, numSamples - offset);
            const int values = n * perFrame;
            float x[chunkValues];
            float filtered[numBands][chunkValues];
            float wet[chunkValues];

            gatherInput (layout.channels, layout.first, perFrame, offset, n, x);

            // Every band is filtered, soloed or not, so its state stays current.
            BandFilter::Run runs[numBands];

            for (std::size_t k = 0; k < numBands; ++k)
                runs[k] = runOf (activeFilters, k, layout, x, filtered[k], n);

            BandFilter::processRuns (instructionSet, runs, numBands, perFrame);

            // With the mix at 0 the wet signal is not heard: only the filters' states move on.
            if (mix == 0.0f)
            {
                for (int v = 0; v < values; ++v)
                    wet[v] = x[v] * dryGain;
            }
            else
            {
                const float* const bands[numBands] { filtered[0], filtered[1], filtered[2], filtered[3] };
                shapeSteadyBands (*curveKernels, curve, soloBand, drive, level, bands, values, wet);

                if (mix != 1.0f)
                    for (int v = 0; v < values; ++v)
                        wet[v] = dryShare * (x[v] * dryGain) + mix * wet[v];
            }

            scatterOutput (layout.channels, layout.first, perFrame, offset, n, wet);
        }
    }

    for (int c = 0; c < numChannels; ++c)
        for (auto& filter : activeFilters[index (c)])
            filter.flushTinyState();
}

namespace
{

/** One chunk of the ramping path after filtering: the filtered bands (in the layout's order) and
    every ramp's value for each frame of the chunk. */
struct RampingChunk
{
    float x[chunkValues];
    float active[BandEngine::numBands][chunkValues];
    float incoming[BandEngine::numBands][chunkValues];
    int crossfading[BandEngine::numBands];
    int curvesMoving;
    int soloMoving;
    float mix[chunkFrames];
    float dryGain[chunkFrames];
    float drive[BandEngine::numBands][chunkFrames];
    float level[BandEngine::numBands][chunkFrames];
    float curveWeights[numCurves][chunkFrames];
    float soloWeights[BandEngine::numBands][chunkFrames];
    double crossfade[BandEngine::numBands][chunkFrames];
    const double* crossfadeOf[BandEngine::numBands]; // a band's weights, possibly another band's array
};

/** The filter crossfades of one chunk, in place in the active bands. */
template <int perFrame>
void crossfadeBands (RampingChunk& chunk) noexcept
{
    for (std::size_t k = 0; k < BandEngine::numBands; ++k)
    {
        float* const f = chunk.active[k];

        for (int i = 0; i < chunk.crossfading[k]; ++i)
        {
            for (int c = 0; c < perFrame; ++c)
            {
                const int v = i * perFrame + c;
                const double from = static_cast<double> (f[v]);
                f[v] = static_cast<float> (
                    from + (static_cast<double> (chunk.incoming[k][v]) - from) * chunk.crossfadeOf[k][i]);
            }
        }
    }
}

/** The wet/dry mix of one chunk, in place in `wet`, with the dry signal scaled by the output gain;
    frames of mix 1 keep the wet value untouched and frames of mix 0 take the dry one exactly. */
void blendDry (const RampingChunk& chunk, const float* dry, int perFrame, int numFrames, float* wet) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        const float mix = chunk.mix[i];
        const float dryGain = chunk.dryGain[i];

        if (mix == 1.0f)
            continue;

        for (int c = 0; c < perFrame; ++c)
        {
            const int v = i * perFrame + c;
            const float x = dry[v];
            const float scaled = dryGain == 1.0f ? x : x * dryGain;
            wet[v] = mix == 0.0f ? scaled : (1.0f - mix) * scaled + mix * wet[v];
        }
    }
}

/** Curves, band sum and mix of one chunk (after its crossfades), for frames of `perFrame` values; each value
    is computed as the frame-by-frame order would compute it. */
template <int perFrame>
void shapeAndMix (const CurveKernels& kernels, RampingChunk& chunk, int numFrames, int curve, int soloBand,
                  float* wet) noexcept
{
    constexpr int numBands = BandEngine::numBands;
    const int values = numFrames * perFrame;
    const int blended = chunk.curvesMoving * perFrame;
    float bands[numBands][chunkValues];

    // A curve whose weight stays 0 over the blended frames adds nothing to any of them.
    int blendCurves[numCurves];
    const float* blendWeights[numCurves];
    int numBlended = 0;

    for (int j = 0; j < numCurves; ++j)
    {
        const float* const weights = chunk.curveWeights[j];

        if (std::any_of (weights, weights + chunk.curvesMoving, [] (float w) { return w != 0.0f; }))
        {
            blendCurves[numBlended] = j;
            blendWeights[numBlended++] = weights;
        }
    }

    for (std::size_t k = 0; k < numBands; ++k)
    {
        float* const f = chunk.active[k];

        // Frames whose curve weights are still moving blend the curves; the rest use the chosen one.
        if (blended > 0)
            kernels.blend (blendCurves, blendWeights, numBlended, chunk.drive[k], chunk.level[k], perFrame, f,
                           bands[k], blended);

        kernels.shapePerFrame (curve, chunk.drive[k] + chunk.curvesMoving,
                               chunk.level[k] + chunk.curvesMoving, perFrame, f + blended, bands[k] + blended,
                               values - blended);
    }

    const int weighted = chunk.soloMoving * perFrame;

    for (int i = 0; i < chunk.soloMoving; ++i)
    {
        const float* const s[numBands] { &chunk.soloWeights[0][i], &chunk.soloWeights[1][i],
                                         &chunk.soloWeights[2][i], &chunk.soloWeights[3][i] };

        for (int c = 0; c < perFrame; ++c)
        {
            const int v = i * perFrame + c;
            wet[v] =
                ((*s[0] * bands[0][v] + bands[1][v] * *s[1]) + bands[2][v] * *s[2]) + bands[3][v] * *s[3];
        }
    }

    if (soloBand >= 0)
        std::copy (bands[soloBand] + weighted, bands[soloBand] + values, wet + weighted);
    else
        for (int v = weighted; v < values; ++v)
            wet[v] = ((bands[1][v] + bands[0][v]) + bands[2][v]) + bands[3][v];

    blendDry (chunk, chunk.x, perFrame, numFrames, wet);
}

/** The high-quality curve stage of one chunk (after its crossfades), with the dry signal delayed
    to match. */
void shapeAntialiased (AntialiasedCurveStage& highStage, const RampingChunk& chunk, int curve, int soloBand,
                       int perFrame, int numFrames, float* wet) noexcept
{
    constexpr int numBands = BandEngine::numBands;
    AntialiasedCurveStage::Chunk stage;
    float gains[numBands][chunkFrames];
    float weights[numCurves][chunkFrames];

    for (std::size_t k = 0; k < numBands; ++k)
    {
        const bool heard = soloBand < 0 || soloBand == static_cast<int> (k);

        for (int i = 0; i < numFrames; ++i)
        {
            const float solo = i < chunk.soloMoving ? chunk.soloWeights[k][i] : (heard ? 1.0f : 0.0f);
            gains[k][i] = chunk.level[k][i] * solo;
        }

        stage.filtered[k] = chunk.active[k];
        stage.drive[k] = chunk.drive[k];
        stage.gain[k] = gains[k];
        stage.silent[k] = std::all_of (gains[k], gains[k] + numFrames, [] (float g) { return g == 0.0f; });
    }

    for (int j = 0; j < numCurves; ++j)
    {
        float* const w = weights[stage.numCurvesUsed];
        const float settled = j == curve ? 1.0f : 0.0f;

        for (int i = 0; i < numFrames; ++i)
            w[i] = i < chunk.curvesMoving ? chunk.curveWeights[j][i] : settled;

        if (std::any_of (w, w + numFrames, [] (float x) { return x != 0.0f; }))
        {
            stage.curves[stage.numCurvesUsed] = j;
            stage.curveWeights[stage.numCurvesUsed++] = w;
        }
    }

    highStage.process (stage, perFrame, numFrames, wet);

    // The dry signal is taken as late as the stage makes the wet one.
    float dry[chunkValues];
    std::copy (chunk.x, chunk.x + numFrames * perFrame, dry);
    highStage.delayDry (dry, perFrame, numFrames);

    blendDry (chunk, dry, perFrame, numFrames, wet);
}

} // namespace

void BandEngine::processRamping (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Frame by frame, every channel of a frame sees the same ramp values and the ramps move on
    // between frames. Nothing else couples frames except the filters' histories, so the work runs
    // in chunks: filters band by band, then every ramp's value for each frame of the chunk, then
    // the crossfades, curves, band sum and mix over the chunk.
    const ChunkLayout layout = layoutFor (channels, numChannels);
    const int perFrame = layout.perFrame;
    RampingChunk chunk;

    for (int offset = 0; offset < numSamples; offset += chunkFrames)
    {
        const int n = std::min (chunkFrames, numSamples - offset);

        if (perFrame > 0)
            gatherInput (layout.channels, layout.first, perFrame, offset, n, chunk.x);

        // The filters do not depend on any ramp, so each band runs over the whole chunk in one go. A
        // crossfade that ends inside the chunk hands its incoming filters over after the frame where
        // its countdown reaches 0; the new active filter carries on from there. Bands are
        // independent, so all the filtering before hand-overs runs first, then all after.
        BandFilter::Run runs[2 * numBands];
        int numRuns = 0;

        for (std::size_t k = 0; k < numBands; ++k)
        {
            const EdgeRamp& ramp = edgeRamps[k];
            const int crossfading = ramp.active ? std::min (n, static_cast<int> (ramp.remaining)) : 0;
            chunk.crossfading[k] = crossfading;

            if (crossfading > 0 && perFrame > 0)
            {
                runs[numRuns++] = runOf (activeFilters, k, layout, chunk.x, chunk.active[k], crossfading);
                runs[numRuns++] = runOf (incomingFilters, k, layout, chunk.x, chunk.incoming[k], crossfading);
            }
        }

        BandFilter::processRuns (instructionSet, runs, numRuns, perFrame);
        numRuns = 0;

        for (std::size_t k = 0; k < numBands; ++k)
        {
            const EdgeRamp& ramp = edgeRamps[k];

            // Both channels hand over, whatever the block's channel count.
            if (ramp.active && ramp.remaining <= n)
                for (std::size_t c = 0; c < maxChannels; ++c)
                    activeFilters[c][k] = incomingFilters[c][k];

            const int split = chunk.crossfading[k] * perFrame;

            if (n > chunk.crossfading[k] && perFrame > 0)
                runs[numRuns++] = runOf (activeFilters, k, layout, chunk.x + split, chunk.active[k] + split,
                                         n - chunk.crossfading[k]);
        }

        BandFilter::processRuns (instructionSet, runs, numRuns, perFrame);

        // A frame blends the curves (or weights the bands) while any curve (or solo) weight is still
        // ramping at its start: the first curvesMoving (soloMoving) frames of the chunk.
        chunk.curvesMoving = 0;
        chunk.soloMoving = 0;

        for (const auto& weight : curveWeight)
            chunk.curvesMoving =
                std::max (chunk.curvesMoving, std::min (n, static_cast<int> (weight.remaining)));

        for (const auto& weight : soloWeight)
            chunk.soloMoving = std::max (chunk.soloMoving, std::min (n, static_cast<int> (weight.remaining)));

        mixRamp.takeFrames (chunk.mix, n, n);
        outputGainRamp.takeFrames (chunk.dryGain, n, n);

        for (std::size_t k = 0; k < numBands; ++k)
        {
            driveRamp[k].takeFrames (chunk.drive[k], n, n);
            levelRamp[k].takeFrames (chunk.level[k], n, n);
        }

        for (std::size_t j = 0; j < numCurves; ++j)
            curveWeight[j].takeFrames (chunk.curveWeights[j], chunk.curvesMoving, n);

        for (std::size_t k = 0; k < numBands; ++k)
            soloWeight[k].takeFrames (chunk.soloWeights[k], chunk.soloMoving, n);

        for (std::size_t k = 0; k < numBands; ++k)
        {
            const EdgeRamp& ramp = edgeRamps[k];
            std::size_t same = 0;

            // Crossfades that started together (moving an edge starts both its bands) have the same
            // weights: computed once.
            while (same < k
                   && ! (edgeRamps[same].active && edgeRamps[same].remaining == ramp.remaining
                         && edgeRamps[same].total == ramp.total))
                ++same;

            chunk.crossfadeOf[k] = chunk.crossfade[same];

            for (int i = same < k ? chunk.crossfading[k] : 0; i < chunk.crossfading[k]; ++i)
                chunk.crossfade[k][i] = ramp.crossfadeWeight (i);
        }

        for (std::size_t k = 0; k < numBands; ++k)
        {
            EdgeRamp& ramp = edgeRamps[k];

            if (ramp.active)
            {
                ramp.remaining -= chunk.crossfading[k];
                ramp.active = ramp.remaining != 0;
            }
        }

        float gains[chunkFrames];
        const bool dipping = dip.isRunning();

        if (dipping)
            dip.takeGains (gains, n);

        if (perFrame == 0)
            continue;

        const bool highHeard = appliedQuality == EngineQuality::high;

        if (perFrame == 2)
            crossfadeBands<2> (chunk);
        else
            crossfadeBands<1> (chunk);

        float wet[chunkValues];

        if (highHeard)
            shapeAntialiased (highStage, chunk, appliedSettings.curve, appliedSettings.soloBand, perFrame, n,
                              wet);
        else if (perFrame == 2)
            shapeAndMix<2> (*curveKernels, chunk, n, appliedSettings.curve, appliedSettings.soloBand, wet);
        else
            shapeAndMix<1> (*curveKernels, chunk, n, appliedSettings.curve, appliedSettings.soloBand, wet);

        if (dipping)
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < perFrame; ++c)
                    wet[i * perFrame + c] *= gains[i];

        scatterOutput (layout.channels, layout.first, perFrame, offset, n, wet);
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
