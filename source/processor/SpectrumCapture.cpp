#include "SpectrumCapture.h"

#include "ChannelPointers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tamarind
{

namespace
{
constexpr double kRampSeconds = 0.01;

// The sequence lock without standalone fences: every store the writer makes while a write is open is
// a release store, and every load the reader makes between its two sequence loads is an acquire load.
// A reader that sees any value of a write therefore also sees that write's opening increment when it
// loads `sequence` again, and discards the copy. On x86-64 both are plain moves, and unlike fences
// ThreadSanitizer models them.
constexpr auto kPublish = std::memory_order_release;
constexpr double kRingLimit = 1000000.0;

/** What a ring receives for a value: the analysis must never see a non-finite sample, and clamping
    keeps its power sums far from overflow. */
inline float ringValue (double v) noexcept
{
    const double clamped = std::min (std::max (v, -kRingLimit), kRingLimit);
    return std::fabs (v) <= DBL_MAX ? static_cast<float> (clamped) : 0.0f;
}

/** The same for an unscaled float sample; ±1e6 is exact in float, so this equals the double form. */
inline float ringValue (float s) noexcept
{
    constexpr auto limit = static_cast<float> (kRingLimit);
    const float clamped = std::min (std::max (s, -limit), limit);
    return std::fabs (s) <= FLT_MAX ? clamped : 0.0f;
}

/** A gain no control can produce (non-finite decibels) counts as 0 dB. */
float linearGain (float decibels) noexcept
{
    return std::isfinite (decibels) ? decibelsToGain (decibels) : 1.0f;
}

/** Frames sanitised at a time on the stack before they go into a ring. */
constexpr int kChunkFrames = 256;

// The sanitising runs over plain arrays so that it vectorises; only the final copy into a ring is
// element by element, because every ring element is an atomic the reader may be loading.

/** ringValue (gain × sample in double) for a finite gain, in float arithmetic. The product of two
    floats is exact in double, so its conversion to float is the one rounding a float multiply makes
    (flush-to-zero included); the only difference, a float product overflowing where the double one
    does not, is absorbed by the clamp, since such a product is far beyond ±1e6 either way. A
    non-finite sample gives 0 in both. */
void sanitiseScaled (const float* source, float gain, float* destination, int count) noexcept
{
    constexpr auto limit = static_cast<float> (kRingLimit);

    for (int j = 0; j < count; ++j)
    {
        const float s = source[j];
        const float clamped = std::min (std::max (gain * s, -limit), limit);
        destination[j] = std::fabs (s) <= FLT_MAX ? clamped : 0.0f;
    }
}

void sanitise (const float* source, float* destination, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        destination[j] = ringValue (source[j]);
}

/** Whether any of the values is not 0; written to vectorise, with no early exit. */
bool anyNotZero (const float* values, int count) noexcept
{
    bool found = false;

    for (int j = 0; j < count; ++j)
        found |= values[j] != 0.0f;

    return found;
}

using Ring = std::array<std::atomic<float>, SpectrumCapture::ringFrames>;

/** Stores `count` values at running positions from `position` on, wrapping round the ring. */
void storeRun (Ring& ring, std::uint64_t position, const float* values, int count) noexcept
{
    while (count > 0)
    {
        const auto start = static_cast<std::size_t> (position & SpectrumCapture::ringMask);
        const int run = std::min (
            count, static_cast<int> (static_cast<std::size_t> (SpectrumCapture::ringFrames) - start));
        std::atomic<float>* out = ring.data() + start;

        if (values != nullptr)
        {
#pragma GCC unroll 4
            for (int j = 0; j < run; ++j)
                out[j].store (values[j], kPublish);

            values += run;
        }
        else
        {
            for (int j = 0; j < run; ++j)
                out[j].store (0.0f, kPublish);
        }

        position += static_cast<std::uint64_t> (run);
        count -= run;
    }
}

} // namespace

void SpectrumCapture::openWrite() noexcept
{
    // A write a pre capture left open is taken over rather than opened a second time, which would
    // make `sequence` even while data is still changing.
    if (postPending)
    {
        postPending = false;
        return;
    }

    sequence.fetch_add (1, std::memory_order_seq_cst);
}

void SpectrumCapture::closeWrite() noexcept
{
    sequence.fetch_add (1, std::memory_order_seq_cst);
}

void SpectrumCapture::empty() noexcept
{
    writePosition = 0;
    publishedTotal.store (0, kPublish);
    audibleTotal.store (0, kPublish);
    blockAudible = false;
    epoch.fetch_add (1, std::memory_order_seq_cst);
    gainResetPending = true;
}

void SpectrumCapture::prepare (float newSampleRate, float inputGainDb) noexcept
{
    openWrite();

    // The processor validates the rate; anything else would make the ramp length meaningless and the
    // analysis divide by it, so it falls back to the construction rate.
    const bool usable = std::isfinite (newSampleRate) && newSampleRate > 0.0f;
    sampleRate.store (usable ? newSampleRate : defaultSampleRate, kPublish);

    gain.setTarget (linearGain (inputGainDb), false, 0);
    empty();
    closeWrite();
}

void SpectrumCapture::restart() noexcept
{
    openWrite();
    empty();
    closeWrite();
}

void SpectrumCapture::capturePre (const float* const* channels, int numChannels, int numFrames,
                                  float inputGainDb, bool bypassed) noexcept
{
    const float newGain = bypassed ? 1.0f : linearGain (inputGainDb);

    if (numFrames > 0 && gainResetPending)
    {
        gain.setTarget (newGain, false, 0);
        gainResetPending = false;
    }

    if (bypassed)
        gain.setTarget (1.0f, false, 0);

    gain.setTarget (
        newGain, true,
        framesFor (kRampSeconds, static_cast<double> (sampleRate.load (std::memory_order_relaxed))));

    if (viewerCount.load (std::memory_order_relaxed) > 0 && numFrames > 0)
    {
        if (! postPending)
        {
            sequence.fetch_add (1, std::memory_order_seq_cst);
            postPending = true;
        }

        const int count = readableChannels (channels, numChannels);
        channelCount.store (count, kPublish);
        writePre (channels, count, numFrames);
        return;
    }

    // Only a pre capture without its post capture could leave a write open here; closing it keeps the
    // sequence even whenever nothing is being written.
    if (postPending)
        closeWrite();

    postPending = false;

    // The ramp keeps time while nothing is captured.
    if (numFrames > 0)
        gain.takeFrames (nullptr, 0, numFrames);
}

void SpectrumCapture::writePre (const float* const* channels, int count, int numFrames) noexcept
{
    auto& ring0 = rings[0];
    auto& ring1 = rings[1];
    const float* left = count > 0 ? channels[0] : nullptr;
    const float* right = count > 1 ? channels[1] : nullptr;

    // While the gain ramps, every frame is scaled before its own ramp step.
    int i = 0;

    for (; i < numFrames && gain.remaining != 0; ++i)
    {
        const auto index =
            static_cast<std::size_t> ((writePosition + static_cast<std::uint64_t> (i)) & ringMask);
        const auto scale = static_cast<double> (gain.current);
        const float leftValue = left != nullptr ? ringValue (scale * static_cast<double> (left[i])) : 0.0f;
        const float rightValue = right != nullptr ? ringValue (scale * static_cast<double> (right[i])) : 0.0f;
        ring0[index].store (leftValue, kPublish);
        ring1[index].store (rightValue, kPublish);
        blockAudible = blockAudible || leftValue != 0.0f || rightValue != 0.0f;
        gain.advance();
    }

    // Once the ramp is idle the gain is constant for the rest of the block. A non-finite gain (only
    // from a gain in decibels no control can reach) makes every product non-finite, hence 0.
    const float scale = gain.current;
    const bool finiteGain = std::isfinite (scale);
    const float* sources[2] = { left, right };
    float values[kChunkFrames];

    for (std::size_t c = 0; c < 2; ++c)
    {
        if (sources[c] == nullptr || ! finiteGain)
        {
            storeRun (rings[c], writePosition + static_cast<std::uint64_t> (i), nullptr, numFrames - i);
            continue;
        }

        for (int done = i; done < numFrames; done += kChunkFrames)
        {
            const int chunk = std::min (kChunkFrames, numFrames - done);
            sanitiseScaled (sources[c] + done, scale, values, chunk);
            blockAudible = anyNotZero (values, chunk) || blockAudible;
            storeRun (rings[c], writePosition + static_cast<std::uint64_t> (done), values, chunk);
        }
    }
}

void SpectrumCapture::capturePost (const float* const* channels, int numChannels, int numFrames) noexcept
{
    if (! postPending)
        return;

    const int count = readableChannels (channels, numChannels);
    const int frames = std::max (numFrames, 0);

    float values[kChunkFrames];

    for (std::size_t c = 0; c < 2; ++c)
    {
        auto& ring = rings[2 + c];

        if (static_cast<int> (c) >= count)
        {
            storeRun (ring, writePosition, nullptr, frames);
            continue;
        }

        for (int done = 0; done < frames; done += kChunkFrames)
        {
            const int chunk = std::min (kChunkFrames, frames - done);
            sanitise (channels[c] + done, values, chunk);
            blockAudible = anyNotZero (values, chunk) || blockAudible;
            storeRun (ring, writePosition + static_cast<std::uint64_t> (done), values, chunk);
        }
    }

    writePosition += static_cast<std::uint64_t> (frames);

    if (blockAudible)
        audibleTotal.store (writePosition, kPublish);

    blockAudible = false;
    publishedTotal.store (writePosition, kPublish);
    closeWrite();
    postPending = false;
}

} // namespace tamarind
