#pragma once

#include <array>
#include <atomic>

namespace tamarind
{

/** Level state of one metered channel: a sample peak with hold and fall, and a 300 ms mean square. */
struct ChannelLevel
{
    float heldPeak = 0.0f; // 0 or at least 1e-7
    double holdSeconds = 0.0;
    double meanSquare = 0.0;
};

/** The levels the audio thread publishes for the editor, all linear (full scale 1.0).

    Every field is a 32-bit atomic written and read whole, so the editor reads without a lock. A reader
    may see two consecutive publications mixed, which a meter display tolerates; `sequence` is stored
    last with release ordering, so a reader that loads it first (as `load` does) sees values at least as
    new as that publication. */
struct MeterReadings
{
    /** A plain copy of the readings, for the editor and for tests. */
    struct Values
    {
        std::array<float, 2> inputPeak { 0.0f, 0.0f };
        std::array<float, 2> outputPeak { 0.0f, 0.0f };
        std::array<float, 2> inputRms { 0.0f, 0.0f };
        std::array<float, 2> outputRms { 0.0f, 0.0f };
        int channelCount = 2;
        int sequence = 0;
    };

    std::array<std::atomic<float>, 2> inputPeak { 0.0f, 0.0f };
    std::array<std::atomic<float>, 2> outputPeak { 0.0f, 0.0f };
    std::array<std::atomic<float>, 2> inputRms { 0.0f, 0.0f };
    std::array<std::atomic<float>, 2> outputRms { 0.0f, 0.0f };
    std::atomic<int> channelCount { 2 };
    std::atomic<int> sequence { 0 };
    int publishCount = 0; // audio thread only

    /** Safe from any thread: reads `sequence` first, then the levels and the channel count. */
    Values load() const noexcept;
};

/** Sample peak (100 ms hold, then 20 dB per second fall) and 300 ms RMS of up to two channels, at the
    input and at the output of every block. Audio thread only, except for reading `readings`.

    The per-sample mean square is a chain of dependent double operations whose latency sets the cost.
    To overlap the input's chains with the output's, `measureInput` keeps a copy of a block of up to
    `deferredCapacity` samples and measures it together with the output block of the same length
    (or at the next publish, clear, input block or level query). The results are bit for bit those of
    measuring at once; only the moment the input levels change moves, and it stays before `publish`. */
class LevelMeters
{
public:
    static constexpr double defaultSampleRate = 48000.0;

    LevelMeters() noexcept;

    /** The caller passes a finite rate above 0; anything else is taken as 48000 Hz. */
    void prepare (double newSampleRate) noexcept;
    void clear() noexcept;

    void measureInput (const float* const* channels, int numChannels, int numSamples) noexcept;
    void measureOutput (const float* const* channels, int numChannels, int numSamples) noexcept;

    void publish (int channelCount) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getAveragingCoefficient() const noexcept { return averagingCoefficient; }
    /** Measures a deferred input block first, hence not const. */
    const std::array<ChannelLevel, 2>& getInputLevels() noexcept;
    const std::array<ChannelLevel, 2>& getOutputLevels() const noexcept { return outputLevels; }

    static constexpr int deferredCapacity = 4096;

private:
    void settleInput() noexcept;
    void measureSides (std::array<ChannelLevel, 2>& first, const float* const* firstChannels, int firstCount,
                       std::array<ChannelLevel, 2>* second, const float* const* secondChannels,
                       int secondCount, int numSamples) noexcept;

    double sampleRate = defaultSampleRate;
    double averagingCoefficient = 0.0;
    std::array<ChannelLevel, 2> inputLevels {};
    std::array<ChannelLevel, 2> outputLevels {};
    std::array<std::array<float, deferredCapacity>, 2> deferredInput {};
    int deferredInputChannels = 0;
    int deferredInputSamples = 0; // 0 when no input block is waiting

public:
    MeterReadings readings;
};

} // namespace tamarind
