#include "processor/SpectrumCapture.h"
#include "CaptureReaderProbe.h"
#include "editor/CaptureReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace tamarind
{
namespace
{

using Probe = ui::CaptureReaderProbe;

// The reader copies this many of the newest frames, and only once that many were captured since its
// view was built or the capture restarted: each test captures at least as many before it reads.
constexpr int kFrames = ui::CaptureExcerpt::frames;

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

/** The capture as the editor sees it: every frame is read through the spectrum view's reader. */
class SpectrumCaptureTest : public testing::Test
{
protected:
    void SetUp() override
    {
        capture = std::make_unique<SpectrumCapture>();
        capture->prepare (48000.0f, 0.0f);
        reader = std::make_unique<ui::CaptureReader> (*capture);
    }

    /** One editor tick, which must accept a copy of fresh frames. */
    void readFresh() { ASSERT_TRUE (reader->read().accepted); }

    /** The newest `count` frames of one ring of the last copy, oldest first. */
    const float* newest (std::size_t ring, int count) const
    {
        return reader->excerpt().samples[ring].data() + (kFrames - count);
    }

    std::uint64_t copiedTotal() const { return Probe::capturedTotal (*reader); }

    std::unique_ptr<SpectrumCapture> capture;
    std::unique_ptr<ui::CaptureReader> reader;
};

// Without a viewer nothing is published and no write is left open, whatever the audio does; the same
// audio is captured as soon as an editor counts itself in.
TEST_F (SpectrumCaptureTest, WritesNothingWithoutAViewer)
{
    const Stereo loud (512, 0.5f, -0.5f);

    for (int b = 0; b < 40; ++b)
        captureBlock (*capture, loud, loud, 2, 3.0f);

    // Nor does a post capture for which no pre capture opened a write.
    const float* data[2] = { loud.left.data(), loud.right.data() };
    capture->capturePost (data, 2, loud.frames());
    EXPECT_FALSE (reader->read().accepted);

    // The first frames published are the first captured with a viewer, and their copy is consistent.
    capture->addViewer();

    for (int b = 0; b < kFrames / loud.frames(); ++b)
        captureBlock (*capture, loud, loud, 2, 3.0f);

    readFresh();
    EXPECT_EQ (copiedTotal(), static_cast<std::uint64_t> (kFrames));

    for (std::size_t j = 0; j < static_cast<std::size_t> (kFrames); ++j)
    {
        ASSERT_EQ (reader->excerpt().samples[2][j], 0.5f) << j;
        ASSERT_EQ (reader->excerpt().samples[3][j], -0.5f) << j;
    }
}

TEST_F (SpectrumCaptureTest, StereoBlockLandsAtTheSameIndicesInAllFourRings)
{
    capture->addViewer();
    const Stereo earlier (static_cast<std::size_t> (kFrames - 300));
    captureBlock (*capture, earlier, earlier, 2);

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
    readFresh();

    EXPECT_EQ (copiedTotal(), static_cast<std::uint64_t> (kFrames));
    EXPECT_EQ (reader->excerpt().channelCount, 2);
    EXPECT_EQ (reader->excerpt().sampleRate, 48000.0);

    for (std::size_t i = 0; i < 300; ++i)
    {
        ASSERT_EQ (newest (0, 300)[i], in.left[i]);
        ASSERT_EQ (newest (1, 300)[i], in.right[i]);
        ASSERT_EQ (newest (2, 300)[i], out.left[i]);
        ASSERT_EQ (newest (3, 300)[i], out.right[i]);
    }
}

TEST_F (SpectrumCaptureTest, MonoWritesZerosIntoTheSecondChannelRings)
{
    capture->addViewer();
    const Stereo loud (4096, 0.25f, 0.75f);

    // Fill every ring slot with stereo audio first, so zeros can only come from the mono blocks.
    for (int b = 0; b < 4; ++b)
        captureBlock (*capture, loud, loud, 2);

    for (int b = 0; b < 4; ++b)
        captureBlock (*capture, loud, loud, 1);

    readFresh();
    const auto& copy = reader->excerpt();
    EXPECT_EQ (copy.channelCount, 1);

    for (std::size_t i = 0; i < static_cast<std::size_t> (kFrames); ++i)
    {
        ASSERT_EQ (copy.samples[0][i], 0.25f);
        ASSERT_EQ (copy.samples[1][i], 0.0f);
        ASSERT_EQ (copy.samples[2][i], 0.25f);
        ASSERT_EQ (copy.samples[3][i], 0.0f);
    }
}

// 0 dB to +6 dB at 48 kHz: the first frame of the block that brings the change keeps the old gain,
// each following frame adds 1/480 of the difference, and frame 480 has the new gain exactly. The ramp
// runs across block boundaries.
TEST_F (SpectrumCaptureTest, InputGainRampsLinearlyOverTenMilliseconds)
{
    capture->addViewer();
    const Stereo earlier (static_cast<std::size_t> (kFrames), 1.0f, -1.0f);
    captureBlock (*capture, earlier, earlier, 2, 0.0f);

    constexpr int kBlocks = 6;
    constexpr int kRamped = kBlocks * 128;
    const Stereo ones (128, 1.0f, -1.0f);

    for (int b = 0; b < kBlocks; ++b)
        captureBlock (*capture, ones, ones, 2, 6.0f);

    readFresh();
    const float* pre0 = newest (0, kRamped);
    const float* pre1 = newest (1, kRamped);
    const float* post0 = newest (2, kRamped);
    const auto target = static_cast<float> (std::pow (10.0, 6.0 * 0.05));

    EXPECT_EQ (pre0[0], 1.0f);

    for (int i = 0; i < 480; ++i)
    {
        const auto expected =
            static_cast<float> (1.0 + (static_cast<double> (target) - 1.0) * static_cast<double> (i) / 480.0);
        ASSERT_EQ (pre0[i], expected) << "frame " << i;
        ASSERT_EQ (pre1[i], -expected) << "frame " << i;
    }

    for (int i = 480; i < kRamped; ++i)
        ASSERT_EQ (pre0[i], target) << "frame " << i;

    for (int i = 0; i < kRamped; ++i)
        ASSERT_EQ (post0[i], 1.0f) << "the post rings never see the gain";
}

// The ramp keeps time while nothing is captured: an editor opened half way through a ramp sees its
// second half.
TEST_F (SpectrumCaptureTest, GainRampKeepsRunningWithoutAViewer)
{
    const Stereo ones (240, 1.0f, 1.0f);
    captureBlock (*capture, ones, ones, 2, 0.0f);
    captureBlock (*capture, ones, ones, 2, -6.0f);

    // Half way: the first frame the editor sees is 240 steps of 480 into the ramp.
    capture->addViewer();
    const Stereo block (static_cast<std::size_t> (kFrames), 1.0f, 1.0f);
    captureBlock (*capture, block, block, 2, -6.0f);
    readFresh();

    const float* pre = newest (0, kFrames);
    const auto target = static_cast<double> (static_cast<float> (std::pow (10.0, -6.0 * 0.05)));
    EXPECT_EQ (pre[0], static_cast<float> (1.0 + (target - 1.0) * 240.0 / 480.0));
    EXPECT_EQ (pre[239], static_cast<float> (1.0 + (target - 1.0) * 479.0 / 480.0));

    // The ramp has ended exactly on the target.
    for (int i = 240; i < kFrames; ++i)
        ASSERT_EQ (pre[i], static_cast<float> (target)) << "frame " << i;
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

    capture->addViewer();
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
        const Stereo earlier (static_cast<std::size_t> (kFrames), 1.0f, 1.0f);
        captureBlock (*capture, earlier, earlier, 2, 0.0f);

        // The block that brings the change: its first frame keeps the old gain, the next one has
        // taken the first of `length` steps.
        const Stereo two (2, 1.0f, 1.0f);
        captureBlock (*capture, two, two, 2, 12.0f);
        readFresh();
        EXPECT_EQ (newest (0, 2)[0], 1.0f);
        EXPECT_EQ (newest (0, 2)[1], test.length == 1 ? static_cast<float> (target) : step (1, test.length));

        // The frame `length` frames after the change is the first at the target.
        if (test.length > 1)
        {
            const Stereo rest (static_cast<std::size_t> (test.length - 1), 1.0f, 1.0f);
            captureBlock (*capture, rest, rest, 2, 12.0f);
            readFresh();
            EXPECT_EQ (newest (0, 2)[1], static_cast<float> (target));
            EXPECT_EQ (newest (0, 2)[0], step (test.length - 1, test.length));
        }
    }
}

// Bypass captures the input at unity whatever the gain says; a non-finite gain counts as 0 dB and
// starts no ramp.
TEST_F (SpectrumCaptureTest, BypassAndNonFiniteGainCaptureAtUnity)
{
    capture->prepare (48000.0f, 12.0f);
    capture->addViewer();
    const Stereo in (static_cast<std::size_t> (kFrames), 0.3f, -0.6f);
    const Stereo out (static_cast<std::size_t> (kFrames), 0.1f, 0.2f);

    captureBlock (*capture, in, out, 2, 12.0f, true);
    readFresh();

    for (std::size_t i = 0; i < static_cast<std::size_t> (kFrames); ++i)
    {
        ASSERT_EQ (reader->excerpt().samples[0][i], 0.3f);
        ASSERT_EQ (reader->excerpt().samples[1][i], -0.6f);
        ASSERT_EQ (reader->excerpt().samples[2][i], 0.1f);
        ASSERT_EQ (reader->excerpt().samples[3][i], 0.2f);
    }

    for (const float gain :
         { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (gain);
        capture->prepare (48000.0f, gain);

        for (int block = 0; block < 2; ++block)
        {
            captureBlock (*capture, in, out, 2, gain);
            readFresh();

            for (std::size_t i = 0; i < static_cast<std::size_t> (kFrames); ++i)
            {
                ASSERT_EQ (reader->excerpt().samples[0][i], 0.3f) << "block " << block << ", frame " << i;
                ASSERT_EQ (reader->excerpt().samples[1][i], -0.6f) << "block " << block << ", frame " << i;
            }
        }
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

    capture->addViewer();

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        capture->restart();

        Stereo block (static_cast<std::size_t> (kFrames), 0.5f, 0.5f);
        block.left[10] = test.sample;
        block.right[20] = test.sample;
        captureBlock (*capture, block, block, 2, test.gainDb);
        readFresh();

        const auto& copy = reader->excerpt();
        EXPECT_EQ (copy.samples[0][10], test.expectedPre);
        EXPECT_EQ (copy.samples[1][20], test.expectedPre);
        EXPECT_EQ (copy.samples[2][10], test.expectedPost);
        EXPECT_EQ (copy.samples[3][20], test.expectedPost);
        EXPECT_EQ (copy.samples[2][11], 0.5f);
    }
}

// A block longer than the ring wraps round it more than once; the newest frames win. The second block
// starts at another place in the ring.
TEST_F (SpectrumCaptureTest, BlockLongerThanTheRingKeepsTheNewestFrames)
{
    capture->addViewer();
    constexpr int kLong = 40000;
    Stereo in (kLong);
    Stereo out (kLong);

    for (std::size_t i = 0; i < kLong; ++i)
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
        readFresh();

        EXPECT_EQ (copiedTotal(), static_cast<std::uint64_t> (kLong) * static_cast<std::uint64_t> (b + 1));
        const auto& copy = reader->excerpt();

        for (std::size_t j = 0; j < static_cast<std::size_t> (kFrames); ++j)
        {
            const auto expected = static_cast<float> (kLong - kFrames + static_cast<int> (j));
            ASSERT_EQ (copy.samples[0][j], expected) << j;
            ASSERT_EQ (copy.samples[1][j], -expected) << j;
            ASSERT_EQ (copy.samples[2][j], expected + 0.5f) << j;
            ASSERT_EQ (copy.samples[3][j], -expected - 0.5f) << j;
        }
    }
}

// Prepare and restart start the capture over: the reader is told once, reads nothing until a whole
// copy of frames captured since exists (so audio from before never reaches the analysis), and finds
// the writing started again at position 0.
TEST_F (SpectrumCaptureTest, PrepareAndRestartStartTheCaptureOver)
{
    capture->addViewer();
    const Stereo old (SpectrumCapture::ringFrames, 0.9f, 0.9f);
    const Stereo fresh (100, 0.2f, 0.4f);
    const Stereo rest (static_cast<std::size_t> (kFrames - 100), 0.2f, 0.4f);

    const auto check = [&] (const char* what, auto&& operation, double rate)
    {
        SCOPED_TRACE (what);
        captureBlock (*capture, old, old, 2);
        ASSERT_TRUE (reader->read().accepted);

        operation();

        captureBlock (*capture, fresh, fresh, 2);
        auto tick = reader->read();
        EXPECT_TRUE (tick.restarted);
        EXPECT_FALSE (tick.accepted);

        captureBlock (*capture, rest, rest, 2);
        tick = reader->read();
        EXPECT_FALSE (tick.restarted);
        ASSERT_TRUE (tick.accepted);
        EXPECT_EQ (copiedTotal(), static_cast<std::uint64_t> (kFrames));
        EXPECT_EQ (reader->excerpt().sampleRate, rate);

        for (std::size_t j = 0; j < static_cast<std::size_t> (kFrames); ++j)
        {
            ASSERT_EQ (reader->excerpt().samples[0][j], 0.2f) << j;
            ASSERT_EQ (reader->excerpt().samples[3][j], 0.4f) << j;
        }
    };

    check (
        "restart", [&] { capture->restart(); }, 48000.0);
    check (
        "prepare", [&] { capture->prepare (96000.0f, -3.0f); }, 96000.0);

    for (const float bad :
         { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        check (
            "prepare with an unusable rate", [&] { capture->prepare (bad, 0.0f); }, 48000.0);

        // Gain changes ramp over the 10 ms of the fallback rate.
        const Stereo ones (481, 1.0f, 1.0f);
        captureBlock (*capture, ones, ones, 2, 6.0f);
        readFresh();
        const auto target = static_cast<double> (static_cast<float> (std::pow (10.0, 6.0 * 0.05)));
        EXPECT_EQ (newest (0, 481)[1], static_cast<float> (1.0 + (target - 1.0) / 480.0));
        EXPECT_EQ (newest (0, 481)[480], static_cast<float> (target));
    }
}

// A write is open from the pre capture to the post capture: a reader in between gives up at once.
// Out-of-order calls must neither leave a write open with none running nor publish frames no pre
// capture opened a write for.
TEST_F (SpectrumCaptureTest, UnpairedCallsNeitherLeaveAWriteOpenNorPublish)
{
    capture->addViewer();
    // A whole copy of frames, so that a tick that finds no write open accepts.
    const Stereo copyWorth (static_cast<std::size_t> (kFrames), 0.1f, 0.1f);
    const Stereo audio (64, 0.1f, 0.1f);
    const float* data[2] = { audio.left.data(), audio.right.data() };
    captureBlock (*capture, copyWorth, copyWorth, 2);

    // A second pre capture takes over the write the first one opened; the post capture closes it and
    // publishes one block.
    capture->capturePre (data, 2, 64, 0.0f, false);
    EXPECT_FALSE (reader->read().accepted) << "write open";
    capture->capturePre (data, 2, 64, 0.0f, false);
    EXPECT_FALSE (reader->read().accepted) << "write still open";
    capture->capturePost (data, 2, 64);
    readFresh();
    EXPECT_EQ (copiedTotal(), static_cast<std::uint64_t> (kFrames + 64));

    // A post capture without a pre capture does nothing.
    capture->capturePost (data, 2, 64);
    EXPECT_FALSE (reader->read().accepted) << "nothing new";

    // A restart closes an open write, and its post capture publishes nothing.
    capture->capturePre (data, 2, 64, 0.0f, false);
    capture->restart();
    capture->capturePost (data, 2, 64);
    captureBlock (*capture, copyWorth, copyWorth, 2);
    readFresh();
    EXPECT_EQ (copiedTotal(), static_cast<std::uint64_t> (kFrames));

    // So does a pre capture after the last viewer has gone.
    capture->capturePre (data, 2, 64, 0.0f, false);
    capture->removeViewer();
    capture->capturePre (data, 2, 64, 0.0f, false);
    capture->capturePost (data, 2, 64);
    capture->addViewer();
    captureBlock (*capture, copyWorth, copyWorth, 2);
    readFresh();
    EXPECT_EQ (copiedTotal(), static_cast<std::uint64_t> (2 * kFrames));
}

} // namespace
} // namespace tamarind
