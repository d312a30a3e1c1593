#pragma once

#include "engine/RampedValue.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tamarind
{

/** The capture's rings: pre channel 0, pre channel 1, post channel 0, post channel 1. */
inline constexpr std::size_t numCaptureRings = 4;

/** One consistent copy of the newest frames of the four capture rings, as `SpectrumCapture::copyNewest`
    fills it. Large (128 KB): keep it as a member, not on the stack. */
struct CaptureCopy
{
    static constexpr int maxFrames = 8192;

    /** Rings 0 to 3 (pre channel 0, pre channel 1, post channel 0, post channel 1), oldest frame first,
        newest frame at index frameCount - 1. Entries from frameCount on are left untouched. */
    std::array<std::array<float, maxFrames>, numCaptureRings> samples {};
    int frameCount = 0;      // frames copied per ring
    int framesAvailable = 0; // the newest min(publishedTotal, frameCount) frames are captured audio
    std::uint64_t publishedTotal = 0;
    std::uint64_t epoch = 0;
    float sampleRate = 48000.0f;
    int channelCount = 2;
};

/** Records the newest input (as scaled by the input gain) and output audio into four rings for the
    editor's spectrum display. The audio thread writes, the editor reads through a sequence lock; neither
    side ever waits. Nothing is written while no editor holds a count in `viewerCount`.

    Large (256 KB): the processor holds it by value, but don't put it on a stack. */
class SpectrumCapture
{
public:
    static constexpr int ringFrames = 16384;
    static constexpr std::uint64_t ringMask = ringFrames - 1;
    static constexpr float defaultSampleRate = 48000.0f;

    enum class ReadStatus
    {
        copied,     // the copy and all its fields are consistent
        restarted,  // the epoch differs from the caller's: only `epoch` of the copy was set
        writerBusy, // a write was open: nothing was copied
        torn        // a write happened during the copy: the copy's contents are meaningless
    };

    SpectrumCapture() noexcept = default;

    // Audio side.

    /** The caller passes a finite rate above 0; anything else is taken as 48000 Hz. */
    void prepare (float newSampleRate, float inputGainDb) noexcept;
    void restart() noexcept;
    void capturePre (const float* const* channels, int numChannels, int numFrames, float inputGainDb,
                     bool bypassed) noexcept;
    void capturePost (const float* const* channels, int numChannels, int numFrames) noexcept;

    // Reader side, any thread.

    /** Copies the newest `frameCount` frames (clamped to 0..CaptureCopy::maxFrames) of all four rings
        into `destination`, together with the capture's publishedTotal, epoch, sampleRate and
        channelCount, all from one and the same published state.

        `knownEpoch` is the epoch the caller's analysis belongs to. If the capture was restarted since,
        nothing is copied, `destination.epoch` is set to the new epoch and `restarted` is returned: the
        caller drops what it had and adopts that epoch.

        While fewer than `frameCount` frames have been published since the last restart, the older part
        of the copy is filled with zeros (what the rings held at construction, and a neutral padding for
        a transform) and `framesAvailable` tells how many of the newest frames are real. */
    ReadStatus copyNewest (CaptureCopy& destination, int frameCount, std::uint64_t knownEpoch) const noexcept;

    // Shared with the reader: written by the audio side only (except `viewerCount`).
    std::array<std::array<std::atomic<float>, ringFrames>, numCaptureRings> rings {};
    std::atomic<std::uint64_t> sequence { 0 };
    std::atomic<std::uint64_t> publishedTotal { 0 };
    std::atomic<std::uint64_t> epoch { 0 };
    std::atomic<float> sampleRate { defaultSampleRate };
    std::atomic<int> viewerCount { 0 };
    std::atomic<int> channelCount { 2 };

private:
    // Audio side only.
    std::uint64_t writePosition = 0;
    bool postPending = false;
    bool gainResetPending = true;
    RampedValue gain; // the linear input gain applied to the next pre frame, and its ramp

    void openWrite() noexcept;
    void closeWrite() noexcept;
    void empty() noexcept;
    void writePre (const float* const* channels, int count, int numFrames) noexcept;
};

} // namespace tamarind
