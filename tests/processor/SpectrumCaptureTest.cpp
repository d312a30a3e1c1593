#include "processor/SpectrumCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace tamarind
{
namespace
{

using ReadStatus = SpectrumCapture::ReadStatus;

constexpr int kCopyFrames = CaptureCopy::maxFrames;

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;

    explicit Stereo (std::size_t frames, float l = 0.0f, float r = 0.0f)
        : left (frames, l)
        , right (frames, r)
    {
    }

    int frames() const { return static_cast<int> (left.size()); }
};

/** One block as the processor runs it: pre capture of the input, post capture of the output. */
void captureBlock (SpectrumCapture& capture, const Stereo& in, const Stereo& out, int channels,
                   float gainDb = 0.0f, bool bypassed = false)
{
    const float* pre[2] = { in.left.data(), in.right.data() };
    const float* post[2] = { out.left.data(), out.right.data() };
    capture.capturePre (pre, channels, in.frames(), gainDb, bypassed);
    capture.capturePost (post, channels, out.frames());
}

class SpectrumCaptureTest : public testing::Test
{
protected:
    void SetUp() override
    {
        capture = std::make_unique<SpectrumCapture>();
        copy = std::make_unique<CaptureCopy>();
        capture->prepare (48000.0f, 0.0f);
    }

    /** Copies the newest frames with the capture's current epoch; the copy must succeed. */
    void copyNewest (int frames = kCopyFrames)
    {
        ASSERT_EQ (capture->copyNewest (*copy, frames, capture->epoch.load()), ReadStatus::copied);
    }

    float newest (std::size_t ring, int back = 0) const
    {
        return copy->samples[ring][static_cast<std::size_t> (copy->frameCount - 1 - back)];
    }

    std::unique_ptr<SpectrumCapture> capture;
    std::unique_ptr<CaptureCopy> copy;
};

TEST_F (SpectrumCaptureTest, WritesNothingWithoutAViewer)
{
    const auto sequenceBefore = capture->sequence.load();
    const Stereo loud (512, 0.5f, -0.5f);

    for (int b = 0; b < 40; ++b)
        captureBlock (*capture, loud, loud, 2, 3.0f);

    EXPECT_EQ (capture->publishedTotal.load(), 0u);
    EXPECT_EQ (capture->sequence.load(), sequenceBefore);
    EXPECT_EQ (capture->sequence.load() % 2, 0u);

    // No write was left open for a post capture to publish.
    const float* data[2] = { loud.left.data(), loud.right.data() };
    capture->capturePost (data, 2, loud.frames());
    EXPECT_EQ (capture->publishedTotal.load(), 0u);
    EXPECT_EQ (capture->sequence.load(), sequenceBefore);

    copyNewest();
    EXPECT_EQ (copy->framesAvailable, 0);

    for (std::size_t r = 0; r < 4; ++r)
        for (const float s : copy->samples[r])
            ASSERT_EQ (s, 0.0f);

    // The same audio is written and published as soon as an editor counts itself in.
    capture->viewerCount.fetch_add (1);
    captureBlock (*capture, loud, loud, 2);
    EXPECT_EQ (capture->publishedTotal.load(), 512u);
    EXPECT_EQ (capture->sequence.load(), sequenceBefore + 2);
}

TEST_F (SpectrumCaptureTest, StereoBlockLandsAtTheSameIndicesInAllFourRings)
{
    capture->viewerCount.fetch_add (1);
    Stereo in (300);
    Stereo out (300);

    for (std::size_t i = 0; i < 300; ++i)
    {
        in.left[i] = 0.001f * static_cast<float> (i);
        in.right[i] = -0.001f * static_cast<float> (i);
        out.left[i] = 0.5f + 0.001f * static_cast<float> (i);
        out.right[i] = -0.5f - 0.001f * static_cast<float> (i);
    }

    captureBlock (*capture, in, out, 2);
    copyNewest (300);

    EXPECT_EQ (copy->publishedTotal, 300u);
    EXPECT_EQ (copy->framesAvailable, 300);
    EXPECT_EQ (copy->channelCount, 2);
    EXPECT_EQ (copy->sampleRate, 48000.0f);

    for (std::size_t i = 0; i < 300; ++i)
    {
        ASSERT_EQ (copy->samples[0][i], in.left[i]);
        ASSERT_EQ (copy->samples[1][i], in.right[i]);
        ASSERT_EQ (copy->samples[2][i], out.left[i]);
        ASSERT_EQ (copy->samples[3][i], out.right[i]);
    }
}

TEST_F (SpectrumCaptureTest, MonoWritesZerosIntoTheSecondChannelRings)
{
    capture->viewerCount.fetch_add (1);
    const Stereo loud (4096, 0.25f, 0.75f);

    // Fill every ring slot with stereo audio first, so zeros can only come from the mono blocks.
    for (int b = 0; b < 4; ++b)
        captureBlock (*capture, loud, loud, 2);

    for (int b = 0; b < 4; ++b)
        captureBlock (*capture, loud, loud, 1);

    copyNewest();
    EXPECT_EQ (copy->channelCount, 1);
    EXPECT_EQ (capture->channelCount.load(), 1);

    for (std::size_t i = 0; i < static_cast<std::size_t> (kCopyFrames); ++i)
    {
        ASSERT_EQ (copy->samples[0][i], 0.25f);
        ASSERT_EQ (copy->samples[1][i], 0.0f);
        ASSERT_EQ (copy->samples[2][i], 0.25f);
        ASSERT_EQ (copy->samples[3][i], 0.0f);
    }
}

// 0 dB to +6 dB at 48 kHz: the first frame of the block that brings the change keeps the old gain,
// each following frame adds 1/480 of the difference, and frame 480 has the new gain exactly. The ramp
// runs across block boundaries.
TEST_F (SpectrumCaptureTest, InputGainRampsLinearlyOverTenMilliseconds)
{
    capture->viewerCount.fetch_add (1);
    const Stereo ones (128, 1.0f, -1.0f);
    captureBlock (*capture, ones, ones, 2, 0.0f);

    const auto target = static_cast<float> (std::pow (10.0, 6.0 * 0.05));
    std::vector<float> pre0;
    std::vector<float> pre1;

    for (int b = 0; b < 6; ++b)
    {
        captureBlock (*capture, ones, ones, 2, 6.0f);
        copyNewest (128);

        for (std::size_t i = 0; i < 128; ++i)
        {
            pre0.push_back (copy->samples[0][i]);
            pre1.push_back (copy->samples[1][i]);
            ASSERT_EQ (copy->samples[2][i], 1.0f); // the post rings never see the gain
        }
    }

    EXPECT_EQ (pre0[0], 1.0f);

    for (std::size_t i = 0; i < 480; ++i)
    {
        const auto expected =
            static_cast<float> (1.0 + (static_cast<double> (target) - 1.0) * static_cast<double> (i) / 480.0);
        ASSERT_EQ (pre0[i], expected) << "frame " << i;
        ASSERT_EQ (pre1[i], -expected) << "frame " << i;
    }

    for (std::size_t i = 480; i < pre0.size(); ++i)
        ASSERT_EQ (pre0[i], target) << "frame " << i;
}

// The ramp keeps time while nothing is captured: an editor opened half way through a ramp sees its
// second half.
TEST_F (SpectrumCaptureTest, GainRampKeepsRunningWithoutAViewer)
{
    const Stereo ones (240, 1.0f, 1.0f);
    captureBlock (*capture, ones, ones, 2, 0.0f);
    captureBlock (*capture, ones, ones, 2, -6.0f);

    // Half way: the first frame the editor sees is 240 steps of 480 into the ramp.
    capture->viewerCount.fetch_add (1);
    captureBlock (*capture, ones, ones, 2, -6.0f);
    copyNewest (240);

    const auto target = static_cast<double> (static_cast<float> (std::pow (10.0, -6.0 * 0.05)));
    EXPECT_EQ (copy->samples[0][0], static_cast<float> (1.0 + (target - 1.0) * 240.0 / 480.0));
    EXPECT_EQ (copy->samples[0][239], static_cast<float> (1.0 + (target - 1.0) * 479.0 / 480.0));

    // The ramp has ended exactly on the target.
    captureBlock (*capture, ones, ones, 2, -6.0f);
    copyNewest (240);

    for (std::size_t i = 0; i < 240; ++i)
        ASSERT_EQ (copy->samples[0][i], static_cast<float> (target)) << "frame " << i;
}

TEST_F (SpectrumCaptureTest, RampLengthFollowsTheSampleRate)
{
    const struct
    {
        float rate;
        int length;
    } cases[] = {
        { 44100.0f, 441 }, { 48000.0f, 480 }, { 96000.0f, 960 }, { 50.0f, 1 }, { 1000000.0f, 10000 }
    };

    capture->viewerCount.fetch_add (1);
    const auto target = static_cast<double> (static_cast<float> (std::pow (10.0, 12.0 * 0.05)));
    const auto step = [target] (int k, int length)
    {
        return static_cast<float> (1.0
                                   + (target - 1.0) * static_cast<double> (k) / static_cast<double> (length));
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.rate);
        capture->prepare (test.rate, 0.0f);
        const Stereo one (1, 1.0f, 1.0f);
        captureBlock (*capture, one, one, 2, 0.0f);

        // The block that brings the change: its first frame keeps the old gain, the next one has
        // taken the first of `length` steps.
        const Stereo two (2, 1.0f, 1.0f);
        captureBlock (*capture, two, two, 2, 12.0f);
        copyNewest (2);
        EXPECT_EQ (newest (0, 1), 1.0f);
        EXPECT_EQ (newest (0), test.length == 1 ? static_cast<float> (target) : step (1, test.length));

        // The frame `length` frames after the change is the first at the target.
        if (test.length > 1)
        {
            const Stereo rest (static_cast<std::size_t> (test.length - 1), 1.0f, 1.0f);
            captureBlock (*capture, rest, rest, 2, 12.0f);
            copyNewest (2);
            EXPECT_EQ (newest (0), static_cast<float> (target));
            EXPECT_EQ (newest (0, 1), step (test.length - 1, test.length));
        }
    }
}

// Bypass captures the input at unity whatever the gain says; a non-finite gain counts as 0 dB.
TEST_F (SpectrumCaptureTest, BypassAndNonFiniteGainCaptureAtUnity)
{
    capture->prepare (48000.0f, 12.0f);
    capture->viewerCount.fetch_add (1);
    const Stereo in (600, 0.3f, -0.6f);
    const Stereo out (600, 0.1f, 0.2f);

    captureBlock (*capture, in, out, 2, 12.0f, true);
    copyNewest (600);

    for (std::size_t i = 0; i < 600; ++i)
    {
        ASSERT_EQ (copy->samples[0][i], 0.3f);
        ASSERT_EQ (copy->samples[1][i], -0.6f);
        ASSERT_EQ (copy->samples[2][i], 0.1f);
        ASSERT_EQ (copy->samples[3][i], 0.2f);
    }

    for (const float gain :
         { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        capture->prepare (48000.0f, gain);
        captureBlock (*capture, in, out, 2, gain);
        copyNewest (600);
        EXPECT_EQ (copy->samples[0][0], 0.3f);
        EXPECT_EQ (copy->samples[1][599], -0.6f);

        // No ramp was started: the next block is at unity throughout.
        captureBlock (*capture, in, out, 2, gain);
        copyNewest (600);

        for (std::size_t i = 0; i < 600; ++i)
            ASSERT_EQ (copy->samples[0][i], 0.3f) << "frame " << i;
    }
}

// Rings never receive non-finite values: infinities and NaN become 0, anything else is clamped to
// ±1e6 after the gain, computed without float overflow.
TEST_F (SpectrumCaptureTest, NonFiniteSamplesBecomeZeroAndHugeOnesAreClamped)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();

    const struct
    {
        const char* name;
        float sample;
        float gainDb;
        float expectedPre;
        float expectedPost;
    } cases[] = {
        { "+inf", inf, 0.0f, 0.0f, 0.0f },
        { "-inf", -inf, 0.0f, 0.0f, 0.0f },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f },
        { "largest", big, 6.0f, 1e6f, 1e6f },
        { "-largest", -big, 6.0f, -1e6f, -1e6f },
        { "clamped by gain", 2e5f, 20.0f, 1e6f, 2e5f },
        { "in range", -999999.0f, 0.0f, -999999.0f, -999999.0f },
    };

    capture->viewerCount.fetch_add (1);

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        capture->restart();

        Stereo block (64, 0.5f, 0.5f);
        block.left[10] = test.sample;
        block.right[20] = test.sample;
        captureBlock (*capture, block, block, 2, test.gainDb);
        copyNewest (64);

        EXPECT_EQ (copy->samples[0][10], test.expectedPre);
        EXPECT_EQ (copy->samples[1][20], test.expectedPre);
        EXPECT_EQ (copy->samples[2][10], test.expectedPost);
        EXPECT_EQ (copy->samples[3][20], test.expectedPost);
        EXPECT_EQ (copy->samples[2][11], 0.5f);
    }
}

// A block longer than the ring wraps round it more than once; the newest frames win.
TEST_F (SpectrumCaptureTest, BlockLongerThanTheRingKeepsTheNewestFrames)
{
    capture->viewerCount.fetch_add (1);
    constexpr int kFrames = 40000;
    Stereo in (kFrames);
    Stereo out (kFrames);

    for (std::size_t i = 0; i < kFrames; ++i)
    {
        in.left[i] = static_cast<float> (i);
        in.right[i] = -static_cast<float> (i);
        out.left[i] = static_cast<float> (i) + 0.5f;
        out.right[i] = -static_cast<float> (i) - 0.5f;
    }

    for (int b = 0; b < 2; ++b)
    {
        SCOPED_TRACE (b);
        captureBlock (*capture, in, out, 2);
        copyNewest();

        EXPECT_EQ (copy->publishedTotal,
                   static_cast<std::uint64_t> (kFrames) * static_cast<std::uint64_t> (b + 1));
        EXPECT_EQ (copy->framesAvailable, kCopyFrames);

        for (std::size_t j = 0; j < static_cast<std::size_t> (kCopyFrames); ++j)
        {
            const auto expected = static_cast<float> (kFrames - kCopyFrames + static_cast<int> (j));
            ASSERT_EQ (copy->samples[0][j], expected) << j;
            ASSERT_EQ (copy->samples[1][j], -expected) << j;
            ASSERT_EQ (copy->samples[2][j], expected + 0.5f) << j;
            ASSERT_EQ (copy->samples[3][j], -expected - 0.5f) << j;
        }

        // Every ring slot holds the frame of its position among the newest 16384.
        for (std::size_t p = kFrames - SpectrumCapture::ringFrames; p < kFrames; ++p)
        {
            const auto slot = (static_cast<std::uint64_t> (kFrames) * static_cast<std::uint64_t> (b) + p)
                              & SpectrumCapture::ringMask;
            ASSERT_EQ (capture->rings[0][static_cast<std::size_t> (slot)].load(), static_cast<float> (p));
        }
    }
}

// Until enough frames exist, the older part of a copy is zero padding, never stale audio from before a
// restart.
TEST_F (SpectrumCaptureTest, ShortHistoryIsPaddedWithZerosOldestFirst)
{
    capture->viewerCount.fetch_add (1);
    const Stereo old (SpectrumCapture::ringFrames, 0.9f, 0.9f);
    captureBlock (*capture, old, old, 2);
    capture->restart();

    const Stereo fresh (100, 0.2f, 0.4f);
    captureBlock (*capture, fresh, fresh, 2);
    copyNewest();

    EXPECT_EQ (copy->framesAvailable, 100);
    EXPECT_EQ (copy->frameCount, kCopyFrames);

    for (std::size_t j = 0; j < static_cast<std::size_t> (kCopyFrames); ++j)
    {
        const bool real = j >= static_cast<std::size_t> (kCopyFrames - 100);
        ASSERT_EQ (copy->samples[0][j], real ? 0.2f : 0.0f) << j;
        ASSERT_EQ (copy->samples[3][j], real ? 0.4f : 0.0f) << j;
    }

    // Requests beyond the copy's capacity are clamped to it.
    ASSERT_EQ (capture->copyNewest (*copy, 1 << 20, capture->epoch.load()), ReadStatus::copied);
    EXPECT_EQ (copy->frameCount, kCopyFrames);
    ASSERT_EQ (capture->copyNewest (*copy, -5, capture->epoch.load()), ReadStatus::copied);
    EXPECT_EQ (copy->frameCount, 0);
}

TEST_F (SpectrumCaptureTest, PrepareAndRestartAdvanceTheEpochAndEmptyTheCapture)
{
    capture->viewerCount.fetch_add (1);
    const Stereo audio (1000, 0.1f, 0.1f);

    const auto check = [&] (const char* what, auto&& operation)
    {
        SCOPED_TRACE (what);
        captureBlock (*capture, audio, audio, 2);
        const auto epochBefore = capture->epoch.load();
        ASSERT_GT (capture->publishedTotal.load(), 0u);

        operation();

        EXPECT_EQ (capture->epoch.load(), epochBefore + 1);
        EXPECT_EQ (capture->publishedTotal.load(), 0u);
        EXPECT_EQ (capture->sequence.load() % 2, 0u);

        // A reader still holding the old epoch is told to start over, and learns the new one.
        copy->epoch = 0;
        EXPECT_EQ (capture->copyNewest (*copy, kCopyFrames, epochBefore), ReadStatus::restarted);
        EXPECT_EQ (copy->epoch, epochBefore + 1);

        copyNewest();
        EXPECT_EQ (copy->framesAvailable, 0);
        EXPECT_EQ (copy->publishedTotal, 0u);

        // Writing starts over at position 0.
        captureBlock (*capture, audio, audio, 2);
        EXPECT_EQ (capture->publishedTotal.load(), static_cast<std::uint64_t> (audio.frames()));
    };

    check ("restart", [&] { capture->restart(); });
    check ("prepare", [&] { capture->prepare (96000.0f, -3.0f); });
    EXPECT_EQ (capture->sampleRate.load(), 96000.0f);

    for (const float bad :
         { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        check ("prepare with an unusable rate", [&] { capture->prepare (bad, 0.0f); });
        EXPECT_EQ (capture->sampleRate.load(), 48000.0f);

        // Gain changes ramp over the 10 ms of the fallback rate.
        const Stereo ones (481, 1.0f, 1.0f);
        captureBlock (*capture, ones, ones, 2, 6.0f);
        copyNewest (481);
        const auto target = static_cast<double> (static_cast<float> (std::pow (10.0, 6.0 * 0.05)));
        EXPECT_EQ (copy->samples[0][1], static_cast<float> (1.0 + (target - 1.0) / 480.0));
        EXPECT_EQ (copy->samples[0][480], static_cast<float> (target));
    }
}

// A write is open from the pre capture to the post capture: a reader in between gives up at once.
TEST_F (SpectrumCaptureTest, ReaderGivesUpWhileAWriteIsOpen)
{
    capture->viewerCount.fetch_add (1);
    const Stereo audio (256, 0.1f, 0.1f);
    const float* data[2] = { audio.left.data(), audio.right.data() };

    capture->capturePre (data, 2, 256, 0.0f, false);
    EXPECT_EQ (capture->sequence.load() % 2, 1u);
    copy->frameCount = -1;
    EXPECT_EQ (capture->copyNewest (*copy, kCopyFrames, capture->epoch.load()), ReadStatus::writerBusy);
    EXPECT_EQ (copy->frameCount, -1);

    capture->capturePost (data, 2, 256);
    EXPECT_EQ (capture->sequence.load() % 2, 0u);
    copyNewest();
    EXPECT_EQ (copy->publishedTotal, 256u);

    // A post capture without a pre capture that opened a write does nothing.
    const auto sequenceBefore = capture->sequence.load();
    capture->capturePost (data, 2, 256);
    EXPECT_EQ (capture->sequence.load(), sequenceBefore);
    EXPECT_EQ (capture->publishedTotal.load(), 256u);
}

// Out-of-order calls must never leave the sequence odd with no write running, nor even while one is.
TEST_F (SpectrumCaptureTest, UnpairedCallsKeepTheSequenceParityRight)
{
    capture->viewerCount.fetch_add (1);
    const Stereo audio (64, 0.1f, 0.1f);
    const float* data[2] = { audio.left.data(), audio.right.data() };

    capture->capturePre (data, 2, 64, 0.0f, false);
    capture->capturePre (data, 2, 64, 0.0f, false);
    EXPECT_EQ (capture->sequence.load() % 2, 1u);
    capture->capturePost (data, 2, 64);
    EXPECT_EQ (capture->sequence.load() % 2, 0u);
    EXPECT_EQ (capture->publishedTotal.load(), 64u);

    capture->capturePre (data, 2, 64, 0.0f, false);
    capture->restart();
    EXPECT_EQ (capture->sequence.load() % 2, 0u);
    capture->capturePost (data, 2, 64);
    EXPECT_EQ (capture->publishedTotal.load(), 0u);

    capture->capturePre (data, 2, 64, 0.0f, false);
    capture->viewerCount.fetch_sub (1);
    capture->capturePre (data, 2, 64, 0.0f, false);
    EXPECT_EQ (capture->sequence.load() % 2, 0u);

    // The write is closed: a post capture now publishes nothing.
    const auto sequenceBefore = capture->sequence.load();
    const auto publishedBefore = capture->publishedTotal.load();
    capture->capturePost (data, 2, 64);
    EXPECT_EQ (capture->sequence.load(), sequenceBefore);
    EXPECT_EQ (capture->publishedTotal.load(), publishedBefore);
}

// The audio thread writes at full speed while a reader copies. Every frame's value encodes its running
// position, so an accepted copy is consistent only if all four rings hold the same contiguous positions
// ending at publishedTotal. Now and then the writer pauses between blocks, as a real one does, until the
// reader has accepted a copy: so copies are accepted however the two threads are scheduled, and the rest
// of the time they race.
TEST (SpectrumCaptureConcurrency, AcceptedCopiesAreNeverTorn)
{
    auto capture = std::make_unique<SpectrumCapture>();
    capture->prepare (48000.0f, 0.0f);
    capture->viewerCount.fetch_add (1);

    // Values are positions modulo 1000000: exact in float and inside the capture's ±1e6 clamp.
    constexpr std::uint64_t kModulus = 1000000;
    constexpr int kBlocks = 5000;
    std::atomic<bool> writerDone { false };
    std::atomic<bool> readerDone { false };
    std::atomic<int> acceptedWithAudio { 0 };

    std::thread writer (
        [&]
        {
            std::vector<float> left (9000);
            std::vector<float> right (9000);
            std::uint64_t position = 0;

            for (int block = 1; block <= kBlocks; ++block)
            {
                const int frames = 1 + (block * 977) % 2048 + (block % 97 == 0 ? 6000 : 0);

                for (int i = 0; i < frames; ++i)
                {
                    const auto value =
                        static_cast<float> ((position + static_cast<std::uint64_t> (i)) % kModulus);
                    left[static_cast<std::size_t> (i)] = value;
                    right[static_cast<std::size_t> (i)] = -value;
                }

                const float* data[2] = { left.data(), right.data() };
                capture->capturePre (data, 2, frames, 0.0f, false);
                capture->capturePost (data, 2, frames);
                position += static_cast<std::uint64_t> (frames);

                if (block % 16 == 0)
                {
                    const int acceptedBefore = acceptedWithAudio.load();

                    while (acceptedWithAudio.load() == acceptedBefore && ! readerDone.load())
                        std::this_thread::yield();
                }

                if (block % 1000 == 0)
                {
                    capture->restart();
                    position = 0;
                }
            }

            writerDone.store (true);
        });

    auto copy = std::make_unique<CaptureCopy>();
    std::uint64_t knownEpoch = capture->epoch.load();
    int attempts = 0;
    int restartsSeen = 0;
    bool consistent = true;

    while (! writerDone.load() && consistent)
    {
        ++attempts;
        const int frames = attempts % 2 == 0 ? kCopyFrames : 64;
        const auto status = capture->copyNewest (*copy, frames, knownEpoch);

        if (status == ReadStatus::restarted)
        {
            knownEpoch = copy->epoch;
            ++restartsSeen;
            continue;
        }

        if (status != ReadStatus::copied)
            continue;

        const auto total = copy->publishedTotal;
        const int padding = copy->frameCount - copy->framesAvailable;
        consistent = copy->epoch == knownEpoch && copy->channelCount == 2
                     && copy->framesAvailable
                            == static_cast<int> (std::min (total, static_cast<std::uint64_t> (frames)));

        for (int j = 0; j < copy->frameCount && consistent; ++j)
        {
            const auto index = static_cast<std::size_t> (j);
            float expected = 0.0f;

            if (j >= padding)
                expected = static_cast<float> ((total - static_cast<std::uint64_t> (copy->frameCount - j))
                                               % kModulus);

            consistent = copy->samples[0][index] == expected && copy->samples[1][index] == -expected
                         && copy->samples[2][index] == expected && copy->samples[3][index] == -expected;
        }

        if (consistent && total > 0)
            acceptedWithAudio.fetch_add (1);
    }

    readerDone.store (true);
    writer.join();

    EXPECT_TRUE (consistent) << "torn copy accepted after " << acceptedWithAudio.load() << " copies";
    EXPECT_GE (acceptedWithAudio.load(), 50) << attempts << " attempts";
    EXPECT_GE (restartsSeen, 1);
}

} // namespace
} // namespace tamarind
