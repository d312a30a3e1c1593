#pragma once

#include "editor/CaptureExcerpt.h"
#include "processor/SpectrumCapture.h"

#include <cstdint>

namespace tamarind::ui
{

/** The spectrum view's side of the capture's sequence lock: decides on each timer tick whether the
    capture was restarted and whether it holds a consistent copy of fresh frames worth analysing.
    Message thread only; it never waits for the audio thread and never makes it wait. Free of JUCE so
    that the concurrent reading can be checked under ThreadSanitizer on its own. */
class CaptureReader
{
public:
    struct Tick
    {
        bool restarted = false; // the capture restarted since the last tick: drop the traces
        bool accepted = false;  // fresh frames to analyse: in `excerpt()`, or all silence
        bool silent = false;    // the accepted frames are all silence, and were not copied
    };

    /** Counts only frames captured from now on, so a view built while audio runs starts empty. */
    explicit CaptureReader (const SpectrumCapture& captureToRead) noexcept;

    /** One tick: the restart check, then one attempt at copying the newest frames. Nothing is copied
        when no frame arrived since the last accepted tick, nor when the newest frames are all
        silence: a resting editor costs a few loads per tick. */
    Tick read() noexcept;

    /** The newest frames of the last copy; worth analysing only on a tick that accepted it and did
        not find silence. Its rate and channel count are those of every accepted tick. */
    const CaptureExcerpt& excerpt() const noexcept { return copy; }

private:
    // The reading's tests look at the counts behind each decision, which no tick shows on its own.
    friend struct CaptureReaderProbe;

    const SpectrumCapture& capture;
    CaptureExcerpt copy;
    std::uint64_t capturedTotal = 0;     // the capture's publishedTotal at the last copy
    std::uint64_t capturedEpoch = 0;     // the capture's epoch at the last copy
    std::uint64_t startTotal = 0;        // fresh frames are counted from here
    std::uint64_t lastAnalysedTotal = 0; // publishedTotal of the last accepted copy
    std::uint64_t lastEpoch = 0;         // the capture epoch the traces belong to

    void copyNewest (std::uint64_t total) noexcept;
};

} // namespace tamarind::ui
