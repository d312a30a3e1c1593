#pragma once

#include "engine/AntialiasedCurveStage.h"
#include "engine/BandFilter.h"
#include "engine/DistortionCurves.h"
#include "engine/EngineQuality.h"
#include "engine/RampedValue.h"
#include "engine/SwitchDip.h"
#include "parameters/EngineSettings.h"

#include <array>
#include <cstdint>

namespace tamarind
{

/** One band's crossfade from its active filters to the incoming ones after an edge change. */
struct EdgeRamp
{
    bool active = false;
    std::int32_t remaining = 0;
    std::int32_t total = 1;
    double lowerEdge = 0.0;
    double upperEdge = 0.0;

    /** Smoothstep weight of the incoming filters for the frame `framesAhead` frames after the
        current one (0 on the first frame of the crossfade). */
    double crossfadeWeight (std::int32_t framesAhead = 0) const noexcept;
};

/** The four-band distortion: band filters, curves, drive and level, solo, wet/dry and output gain,
    with every change of setting gliding (10 ms ramps, 30 ms filter crossfades). Runs entirely on the
    audio thread; never allocates, locks or throws while processing. */
class BandEngine
{
public:
    static constexpr int numBands = static_cast<int> (tamarind::numBands);
    static constexpr int maxChannels = 2;

    /** The sample rates the filters are designed for; setSampleRate keeps the rate within them. */
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 384000.0;

    BandEngine() noexcept;

    /** Takes effect at the next restart. Kept within lowestSampleRate...highestSampleRate; a
        non-finite rate is ignored. */
    void setSampleRate (double newSampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    /** Forgets ramp history: reapplies the settings in force at once, redesigning every band, and
        takes the requested quality at once. In the middle of a quality switch (a dip running, or a
        quality requested that has not been heard) the output then starts in the dip's silence and
        fades in after a whole hold, rather than at full level from an empty delay line. */
    void restart() noexcept;

    /** Like restart, but the output keeps its timing: the high-quality mode's delay line keeps
        what it holds and a quality switch under way goes on. For handing over between bypassed and
        processed blocks, which feed the same delay line. */
    void restartKeepingTiming() noexcept;

    /** Takes a new settings record; changes ramp once a block has been processed since restart. */
    void applySettings (const EngineSettings& settings) noexcept;

    /** Takes effect at the next block behind a dip in the output (SwitchDip): the mode changes
        while the output is silent, long enough for a host to re-align to the new latency. Before
        the first block after a restart it takes effect at once. */
    void setQuality (EngineQuality newQuality) noexcept { requestedQuality = newQuality; }
    EngineQuality getQuality() const noexcept { return requestedQuality; }

    /** False while the host has not yet been told the latency of the requested quality: a
        switch's silence then holds until it has, and counts its hold from then, so that the host's
        re-alignment falls inside it. True by default, for callers that report nothing. */
    void setLatencyReported (bool reported) noexcept { latencyReported = reported; }

    /** True once a switch has made the output silent in the requested quality: the moment to tell
        the host the new latency. */
    bool isSilentInRequestedQuality() const noexcept
    {
        return dip.isSilent() && appliedQuality == requestedQuality;
    }

    /** The instruction set the inner loops use; every set gives the same output in the standard
        quality. A new engine takes defaultInstructionSet(). Not while processing: false (and no
        change) for a set this processor cannot run. */
    bool setInstructionSet (InstructionSet set) noexcept;
    InstructionSet getInstructionSet() const noexcept { return instructionSet; }

    /** The delay of the output behind the input in `quality` at a sample rate, in samples; 0 in
        standard. The high quality's oversampling, and so its delay, follows the rate. */
    /** The mode the output is made in; it follows getQuality once a switch has reached its
        silence. */
    EngineQuality getAppliedQuality() const noexcept { return appliedQuality; }

    static constexpr int latencyFor (EngineQuality q, double sampleRate) noexcept
    {
        return q == EngineQuality::high ? AntialiasedCurveStage::latencyFor (sampleRate) : 0;
    }

    /** True from a quality request until the output is back at full gain after it. */
    bool isSwitchingQuality() const noexcept { return dip.isRunning(); }

    /** Processes a mono or stereo block in place. Other channel counts, empty blocks and blocks
        before the first applySettings are left untouched; a null channel pointer is skipped. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** A bypassed block, in place, with the same channel rules: the input as it is in standard,
        and in high the input delayed by the latency through the delay line the processed blocks
        use, so that output is never early against the latency reported. A quality switch dips
        here too. */
    void processBypassed (float* const* channels, int numChannels, int numSamples) noexcept;

    // The state the engine's rules are written in terms of (ramps, crossfades, filters, settings),
    // read-only. The engine tests check those rules against it directly: ramp lengths, landing
    // values and crossfade hand-overs cannot be told exactly from the output alone.
    bool isInitialised() const noexcept { return initialised; }
    bool hasProcessedSinceRestart() const noexcept { return processedSinceRestart; }
    const EngineSettings& getAppliedSettings() const noexcept { return appliedSettings; }
    const EngineSettings& getLastSettings() const noexcept { return lastSettings; }
    const EdgeRamp& getEdgeRamp (int band) const noexcept { return edgeRamps[index (band)]; }
    const RampedValue& getDriveRamp (int band) const noexcept { return driveRamp[index (band)]; }
    const RampedValue& getLevelRamp (int band) const noexcept { return levelRamp[index (band)]; }
    const RampedValue& getSoloWeight (int band) const noexcept { return soloWeight[index (band)]; }
    const RampedValue& getCurveWeight (int curve) const noexcept { return curveWeight[index (curve)]; }
    const RampedValue& getMixRamp() const noexcept { return mixRamp; }
    const RampedValue& getOutputGainRamp() const noexcept { return outputGainRamp; }
    const BandFilter& getActiveFilter (int channel, int band) const noexcept
    {
        return activeFilters[index (channel)][index (band)];
    }
    const BandFilter& getIncomingFilter (int channel, int band) const noexcept
    {
        return incomingFilters[index (channel)][index (band)];
    }

    /** True when no ramp or crossfade is running, so the next block (without new settings) takes the
        steady path. */
    bool isSettled() const noexcept;

private:
    using FilterSet = std::array<std::array<BandFilter, numBands>, maxChannels>;

    static constexpr std::size_t index (int i) noexcept { return static_cast<std::size_t> (i); }

    EngineSettings sanitise (const EngineSettings& settings) const noexcept;
    void startEdgeCrossfades() noexcept;
    void processSteady (float* const* channels, int numChannels, int numSamples) noexcept;
    void processRamping (float* const* channels, int numChannels, int numSamples) noexcept;

    /** The channels a block processes and how the chunk buffers hold them: frames of two
        interleaved values when both are present, otherwise the one present channel's samples. */
    struct ChunkLayout
    {
        std::array<float*, maxChannels> channels {};
        int first = 0;    // the present channel when there is only one
        int perFrame = 0; // values per frame: 0 (none present), 1 or 2
    };

    static ChunkLayout layoutFor (float* const* channels, int numChannels) noexcept;
    void followQuality() noexcept;
    static BandFilter::Run runOf (FilterSet& set, std::size_t band, const ChunkLayout& layout,
                                  const float* input, float* output, int numFrames) noexcept;
    void resetAppliedQuality() noexcept;

    InstructionSet instructionSet = defaultInstructionSet();
    const CurveKernels* curveKernels = &curveKernelsFor (instructionSet);
    double sampleRate = 44100.0;
    bool initialised = false;
    bool processedSinceRestart = false;
    EngineSettings appliedSettings;
    EngineSettings lastSettings;
    std::array<EdgeRamp, numBands> edgeRamps {};
    std::array<RampedValue, numBands> driveRamp {};
    std::array<RampedValue, numBands> levelRamp {};
    std::array<RampedValue, numBands> soloWeight {};
    std::array<RampedValue, numCurves> curveWeight {};
    RampedValue mixRamp;
    RampedValue outputGainRamp;
    FilterSet incomingFilters {};
    FilterSet activeFilters {};
    EngineQuality requestedQuality = EngineQuality::standard;
    EngineQuality appliedQuality = EngineQuality::standard;
    EngineQuality lastRequestedQuality = EngineQuality::standard;
    bool timingContinues = false; // a block has been output since the last full restart
    bool latencyReported = true;
    SwitchDip dip;
    AntialiasedCurveStage highStage;
};

} // namespace tamarind
