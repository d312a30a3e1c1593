#include "CaptureReader.h"

#include <algorithm>
#include <cstddef>

namespace tamarind::ui
{

namespace
{
// The writer publishes every ring value and counter with release stores between its two sequence
// increments. Acquire loads of them here keep the closing sequence load after the copy, so a copy that
// saw any value of a write also sees that write's opening increment and is discarded.
constexpr auto kObserve = std::memory_order_acquire;
constexpr auto kFrames = static_cast<std::uint64_t> (CaptureExcerpt::frames);
} // namespace

CaptureReader::CaptureReader (const SpectrumCapture& captureToRead) noexcept
    : capture (captureToRead)
{
    startTotal = capture.publishedTotal.load (kObserve);
    lastAnalysedTotal = startTotal;
    lastEpoch = capture.epoch.load (kObserve);
}

CaptureReader::Tick CaptureReader::read() noexcept
{
    Tick tick;
    const auto epochNow = capture.epoch.load (kObserve);

    if (epochNow != lastEpoch)
    {
        lastAnalysedTotal = 0;
        startTotal = 0;
        lastEpoch = epochNow;
        tick.restarted = true;
    }

    const auto sequenceBefore = capture.sequence.load (kObserve);

    if ((sequenceBefore & 1u) != 0)
        return tick;

    const auto total = capture.publishedTotal.load (kObserve);

    // Fewer frames than a transform, or nothing new since the last analysis: analysing the same
    // frames again would stop the traces from falling while the audio stands still.
    if (total < kFrames || total == lastAnalysedTotal)
        return tick;

    const auto audible = capture.audibleTotal.load (kObserve);
    capturedTotal = total;
    capturedEpoch = capture.epoch.load (kObserve);
    copy.sampleRate = static_cast<double> (capture.sampleRate.load (kObserve));
    copy.channelCount = capture.channelCount.load (kObserve);
    tick.silent = total - audible >= kFrames;

    if (! tick.silent)
        copyNewest (total);

    // A frame count published before this view was built brings nothing new either.
    tick.accepted = capture.sequence.load (std::memory_order_relaxed) == sequenceBefore
                    && capturedEpoch == lastEpoch && total >= startTotal + kFrames;

    if (tick.accepted)
        lastAnalysedTotal = total;

    return tick;
}

void CaptureReader::copyNewest (std::uint64_t total) noexcept
{
    // All four rings in one pass over at most two runs (the range wraps round the ring at most once),
    // so the time in which the writer can tear the copy stays short.
    const auto first = static_cast<std::size_t> ((total - kFrames) & SpectrumCapture::ringMask);
    const auto beforeWrap = std::min (static_cast<std::size_t> (CaptureExcerpt::frames),
                                      static_cast<std::size_t> (SpectrumCapture::ringFrames) - first);

    for (std::size_t r = 0; r < numCaptureRings; ++r)
    {
        const auto* ring = capture.rings[r].data();
        float* out = copy.samples[r].data();

        for (std::size_t j = 0; j < beforeWrap; ++j)
            out[j] = ring[first + j].load (kObserve);

        for (std::size_t j = beforeWrap; j < static_cast<std::size_t> (CaptureExcerpt::frames); ++j)
            out[j] = ring[j - beforeWrap].load (kObserve);
    }
}

} // namespace tamarind::ui
