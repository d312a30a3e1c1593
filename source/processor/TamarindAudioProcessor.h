#pragma once

#include "engine/BandEngine.h"
#include "parameters/EngineSettings.h"
#include "processor/LevelMeters.h"
#include "processor/ProcessorState.h"
#include "processor/SpectrumCapture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/** The plug-in: the audio block loop and the latency it reports, on top of its identity,
    parameters, programs and saved state (ProcessorState). */
class TamarindAudioProcessor final : public tamarind::ProcessorState
{
public:
    TamarindAudioProcessor() = default;
    ~TamarindAudioProcessor() override = default;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    double getTailLengthSeconds() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    /** The audio thread switches at its next block behind a short dip in the output (bypassed
        blocks too), and the new latency is reported from the message thread once the output is
        silent in the new mode; while audio is not running it is reported at once. */
    void setQuality (tamarind::EngineQuality newQuality) override;

    tamarind::SpectrumCapture capture;

private:
    tamarind::BandEngine engine;
    tamarind::EngineSettings engineSettings;
    bool wasBypassed = false;

public:
    /** Written on the audio side after every block; the editor reads it from its timer. */
    tamarind::LevelMeters meters;

private:
    /** Tells the host the latency of the chosen quality at the engine's rate. */
    void reportLatency();

    /** True when blocks are arriving: prepared, and a block began within audioIdleMilliseconds. */
    bool isAudioRunning() const noexcept;

    /** The message thread's wait for the audio thread's silence in the new quality. */
    void pollLatencyReport();

    /** Marks a block begun and passes on which latency the host knows. */
    void beginAudioBlock (tamarind::EngineQuality quality) noexcept;

    /** Tells the message thread whether the requested quality's latency may be reported now. */
    void endAudioBlock() noexcept;

    static constexpr int noQuality = -1;

    std::atomic<int> reportedQuality { static_cast<int> (tamarind::EngineQuality::standard) };
    std::atomic<int> reportableQuality { noQuality };
    std::atomic<bool> prepared { false };
    std::atomic<std::int64_t> lastBlockMilliseconds { 0 };
    std::int64_t reportAwaitedSince = 0; // audio thread: when a block first missed the report, or 0

    void restartAfterStop();

    void clearUnusedOutputs (juce::AudioBuffer<float>& buffer) const;

    /** Polls for the moment to report a new latency; last member, so that it stops first. */
    struct LatencyReportTimer final : juce::Timer
    {
        explicit LatencyReportTimer (TamarindAudioProcessor& p)
            : processor (p)
        {
        }
        void timerCallback() override { processor.pollLatencyReport(); }
        TamarindAudioProcessor& processor;
    };

    LatencyReportTimer latencyReportTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamarindAudioProcessor)
};
