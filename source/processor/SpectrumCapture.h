#pragma once

#include "engine/RampedValue.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tamarind
{

/** The capture's rings: pre channel 0, pre channel 1, post channel 0, post channel 1. */
inline constexpr std::size_t numCaptureRings = 4;

namespace ui
{
class CaptureReader;
}

/** Records the newest input (as scaled by the input gain) and output audio into four rings for the
    editor's spectrum display. The audio thread writes, the editor's `ui::CaptureReader` reads through a
    sequence lock; neither side ever waits. Nothing is written while no editor counts itself in.

    Large (256 KB): the processor holds it by value, but don't put it on a stack. */
class SpectrumCapture
{
public:
    static constexpr int ringFrames = 16384;
    static constexpr std::uint64_t ringMask = ringFrames - 1;
    static constexpr float defaultSampleRate = 48000.0f;

    SpectrumCapture() noexcept = default;

    // Audio side.

    /** The caller passes a finite rate above 0; anything else is taken as 48000 Hz. */
    void prepare (float newSampleRate, float inputGainDb) noexcept;
    void restart() noexcept;
    void capturePre (const float* const* channels, int numChannels, int numFrames, float inputGainDb,
                     bool bypassed) noexcept;
    void capturePost (const float* const* channels, int numChannels, int numFrames) noexcept;

    // Editors, any thread.

    /** Every open editor counts itself in for as long as it exists: audio is captured only while at
        least one does. */
    void addViewer() noexcept { viewerCount.fetch_add (1); }
    void removeViewer() noexcept { viewerCount.fetch_sub (1); }
    int viewers() const noexcept { return viewerCount.load(); }

private:
    // The one read side of the sequence lock. Nothing else reads the rings or the counters, so every
    // test and benchmark of the reading runs the code that ships.
    friend class ui::CaptureReader;

    // Shared with the reader: written by the audio side only (except `viewerCount`).
    std::array<std::array<std::atomic<float>, ringFrames>, numCaptureRings> rings {};
    std::atomic<std::uint64_t> sequence { 0 };
    std::atomic<std::uint64_t> publishedTotal { 0 };
    // publishedTotal just after the newest frame that was not silence in some ring (0 while none
    // was): once a transform's worth of frames has come after it, the newest frames are all silence,
    // which the reader knows without copying them.
    std::atomic<std::uint64_t> audibleTotal { 0 };
    std::atomic<std::uint64_t> epoch { 0 };
    std::atomic<float> sampleRate { defaultSampleRate };
    std::atomic<int> viewerCount { 0 };
    std::atomic<int> channelCount { 2 };

    // Audio side only.
    std::uint64_t writePosition = 0;
    bool postPending = false;
    bool gainResetPending = true;
    bool blockAudible = false; // a value not 0 went into a ring since the last publication
    RampedValue gain;          // the linear input gain applied to the next pre frame, and its ramp

    void openWrite() noexcept;
    void closeWrite() noexcept;
    void empty() noexcept;
    void writePre (const float* const* channels, int count, int numFrames) noexcept;
};

} // namespace tamarind
