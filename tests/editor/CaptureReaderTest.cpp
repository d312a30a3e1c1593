#include "editor/CaptureReader.h"
#include "CaptureReaderProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace tamarind::ui
{
namespace
{

constexpr int kFrames = CaptureExcerpt::frames;
using Probe = CaptureReaderProbe;

/** Feeds the capture blocks whose samples encode their running position: pre channel 0 holds p,
    pre channel 1 -p, post channel 0 p + 0.5, post channel 1 -p - 0.5 (positions wrap below the capture's clamp). */
class PositionWriter
{
public:
    explicit PositionWriter (SpectrumCapture& target)
        : capture (target)
    {
    }

    void write (int frames, int channels = 2)
    {
        const auto count = static_cast<std::size_t> (frames);
        pre0.resize (std::max (pre0.size(), count));
        pre1.resize (pre0.size());
        post0.resize (pre0.size());
        post1.resize (pre0.size());

        for (std::size_t i = 0; i < count; ++i)
        {
            const auto p = static_cast<float> ((position + i) % kModulus);
            pre0[i] = p;
            pre1[i] = -p;
            post0[i] = p + 0.5f;
            post1[i] = -p - 0.5f;
        }

        const float* pre[2] = { pre0.data(), pre1.data() };
        const float* post[2] = { post0.data(), post1.data() };
        capture.capturePre (pre, channels, frames, 0.0f, false);
        capture.capturePost (post, channels, frames);
        position += count;
    }

    void restart()
    {
        capture.restart();
        position = 0;
    }

    // Below the capture's clamp of ±1e6, and p + 0.5 exact in float.
    static constexpr std::size_t kModulus = 500000;

private:
    SpectrumCapture& capture;
    std::size_t position = 0;
    std::vector<float> pre0, pre1, post0, post1;
};

/** Whether the excerpt holds the 8192 positions that end at `total`, in order, in all four rings. */
::testing::AssertionResult holdsPositionsEndingAt (const CaptureExcerpt& excerpt, std::uint64_t total)
{
    for (std::size_t j = 0; j < static_cast<std::size_t> (kFrames); ++j)
    {
        const auto p = static_cast<float> ((total - static_cast<std::uint64_t> (kFrames) + j)
                                           % PositionWriter::kModulus);
        const auto& s = excerpt.samples;

        if (s[0][j] != p || s[1][j] != -p || s[2][j] != p + 0.5f || s[3][j] != -p - 0.5f)
            return ::testing::AssertionFailure()
                   << "frame " << j << " holds " << s[0][j] << ", " << s[1][j] << ", " << s[2][j] << ", "
                   << s[3][j] << " instead of position " << p;
    }

    return ::testing::AssertionSuccess();
}

struct CaptureReaderTest : ::testing::Test
{
    CaptureReaderTest()
    {
        capture->prepare (48000.0f, 0.0f);
        capture->addViewer();
    }

    std::unique_ptr<SpectrumCapture> capture = std::make_unique<SpectrumCapture>();
    PositionWriter writer { *capture };
};

// The capture tells the reader where its newest audible frame lies, so a tick finds out that the
// newest frames are all silence without copying them: exactly once a transform's worth of silent
// frames has followed the last frame that was not 0 in any one of the four rings.
TEST (CaptureReaderSilence, TheNewestFramesAreSilenceOnceATransformOfSilenceFollowedTheLastSound)
{
    constexpr int block = 64;

    for (std::size_t audibleRing = 0; audibleRing < 4; ++audibleRing)
    {
        SCOPED_TRACE (audibleRing);
        auto capture = std::make_unique<SpectrumCapture>();
        capture->prepare (48000.0f, 0.0f);
        capture->addViewer();
        auto reader = std::make_unique<CaptureReader> (*capture);

        std::vector<float> zeros (static_cast<std::size_t> (kFrames), 0.0f);
        std::vector<float> sound (static_cast<std::size_t> (block), 0.25f);
        const auto write = [&] (int frames, bool audible)
        {
            std::array<const float*, 4> rings { zeros.data(), zeros.data(), zeros.data(), zeros.data() };

            if (audible)
                rings[audibleRing] = sound.data();

            capture->capturePre (rings.data(), 2, frames, 0.0f, false);
            capture->capturePost (rings.data() + 2, 2, frames);
        };

        write (kFrames, false);
        auto tick = reader->read();
        EXPECT_TRUE (tick.accepted && tick.silent) << "silence from the start";

        write (block, true);
        tick = reader->read();
        ASSERT_TRUE (tick.accepted);
        EXPECT_FALSE (tick.silent);
        EXPECT_EQ (reader->excerpt().samples[audibleRing][kFrames - 1], 0.25f);

        write (kFrames - 1, false);
        tick = reader->read();
        ASSERT_TRUE (tick.accepted);
        EXPECT_FALSE (tick.silent) << "the last sound is still the oldest frame";
        EXPECT_EQ (reader->excerpt().samples[audibleRing][0], 0.25f);

        write (1, false);
        tick = reader->read();
        EXPECT_TRUE (tick.accepted && tick.silent);

        EXPECT_FALSE (reader->read().accepted) << "nothing new";

        // A restart forgets the sound; silence after it is silence.
        write (block, true);
        capture->restart();
        write (kFrames, false);
        tick = reader->read();
        EXPECT_TRUE (tick.restarted);
        EXPECT_TRUE (tick.accepted && tick.silent);
    }
}

// Each tick asks the same questions in order: restarted? consistent? enough fresh frames? new ones?
TEST_F (CaptureReaderTest, AcceptsOnlyFreshConsistentCopiesOfTheNewestFrames)
{
    auto reader = std::make_unique<CaptureReader> (*capture);
    EXPECT_EQ (Probe::startTotal (*reader), 0u);

    writer.write (kFrames - 1);
    auto tick = reader->read();
    EXPECT_FALSE (tick.accepted) << "fewer frames than a transform";
    EXPECT_FALSE (tick.restarted);

    writer.write (1);
    tick = reader->read();
    ASSERT_TRUE (tick.accepted);
    EXPECT_EQ (Probe::capturedTotal (*reader), static_cast<std::uint64_t> (kFrames));
    EXPECT_EQ (Probe::lastAnalysedTotal (*reader), static_cast<std::uint64_t> (kFrames));
    EXPECT_TRUE (holdsPositionsEndingAt (reader->excerpt(), kFrames));

    EXPECT_FALSE (reader->read().accepted) << "nothing new since the last analysis";

    // Enough blocks to wrap round the ring several times; the newest frames are copied every time.
    for (int block = 0; block < 30; ++block)
    {
        writer.write (1000 + 37 * block);
        ASSERT_TRUE (reader->read().accepted) << block;
        ASSERT_TRUE (holdsPositionsEndingAt (reader->excerpt(), Probe::capturedTotal (*reader))) << block;
    }

    // A write opened by a pre capture and not yet closed by its post capture: the reader gives up.
    std::vector<float> ones (64, 1.0f);
    const float* data[2] = { ones.data(), ones.data() };
    capture->capturePre (data, 2, 64, 0.0f, false);
    EXPECT_FALSE (reader->read().accepted) << "writer busy";
    capture->capturePost (data, 2, 64);
    EXPECT_TRUE (reader->read().accepted);
}

// A view built while audio runs waits for a whole transform of frames captured after it was built.
TEST_F (CaptureReaderTest, ViewBuiltLateCountsOnlyLaterFrames)
{
    writer.write (3 * kFrames);
    auto reader = std::make_unique<CaptureReader> (*capture);
    EXPECT_EQ (Probe::startTotal (*reader), static_cast<std::uint64_t> (3 * kFrames));
    EXPECT_FALSE (reader->read().restarted) << "the view starts from the capture's current epoch";

    writer.write (kFrames - 1);
    EXPECT_FALSE (reader->read().accepted);
    writer.write (1);
    EXPECT_TRUE (reader->read().accepted);
}

TEST_F (CaptureReaderTest, RestartIsReportedOnceAndResetsTheCounts)
{
    auto reader = std::make_unique<CaptureReader> (*capture);
    writer.write (2 * kFrames);
    ASSERT_TRUE (reader->read().accepted);

    writer.restart();
    writer.write (100);
    auto tick = reader->read();
    EXPECT_TRUE (tick.restarted);
    EXPECT_FALSE (tick.accepted);
    EXPECT_EQ (Probe::startTotal (*reader), 0u);
    EXPECT_EQ (Probe::lastAnalysedTotal (*reader), 0u);
    EXPECT_FALSE (reader->read().restarted) << "the new epoch was adopted";

    // A restart followed by a whole transform of frames before the next tick: cleared and analysed in
    // the same tick, from frames of the new epoch only.
    writer.restart();
    writer.write (kFrames + 5);
    tick = reader->read();
    EXPECT_TRUE (tick.restarted);
    EXPECT_TRUE (tick.accepted);
    EXPECT_EQ (Probe::capturedEpoch (*reader), Probe::lastEpoch (*reader));
    EXPECT_TRUE (holdsPositionsEndingAt (reader->excerpt(), kFrames + 5));
}

TEST_F (CaptureReaderTest, CopiesRateAndChannelCountWithTheFrames)
{
    capture->prepare (96000.0f, 0.0f);
    auto reader = std::make_unique<CaptureReader> (*capture);
    writer.write (kFrames, 1);
    ASSERT_TRUE (reader->read().accepted);
    EXPECT_EQ (reader->excerpt().sampleRate, 96000.0);
    EXPECT_EQ (reader->excerpt().channelCount, 1);
    EXPECT_EQ (reader->excerpt().samples[1][kFrames - 1], 0.0f) << "mono leaves the second rings silent";
}

// The audio thread writes at full speed (pausing now and then between blocks, as a real one does)
// while the reader ticks as fast as it can. A single ordinary block never touches the frames a copy
// takes (the rings hold twice as many), so the writer also restarts often and sometimes writes blocks
// longer than a copy: both overwrite copied frames while a copy runs. Every accepted copy must hold
// the contiguous positions that end at its total, in all four rings and from the reader's epoch.
TEST (CaptureReaderConcurrency, AcceptedCopiesAreNeverTorn)
{
    auto capture = std::make_unique<SpectrumCapture>();
    capture->prepare (48000.0f, 0.0f);
    capture->addViewer();

    // The writer runs at least kBlocks blocks, and on until the reader has accepted enough copies to
    // make the test mean something. Every 16 blocks it waits until the reader has accepted one more
    // copy, so the copies keep coming however the threads are scheduled.
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer looks for unordered accesses, which a few hundred copies show; its atomics are
    // slow enough that thousands would take minutes.
    constexpr int kBlocks = 200;
    constexpr int kWantedCopies = 150;
#else
    constexpr int kBlocks = 800;
    constexpr int kWantedCopies = 2000;
#endif
    constexpr int kBlocksBetweenPauses = 16;
    // Only a guard against hanging on a reader that never accepts; the assertions below report it.
    constexpr auto kLongestPause = std::chrono::seconds (120);

    std::atomic<bool> writerDone { false };
    std::atomic<bool> readerStopped { false };
    std::atomic<int> accepted { 0 };
    auto reader = std::make_unique<CaptureReader> (*capture);

    // Two busy threads on top of the reader and the writer: on a machine with fewer cores than
    // threads the scheduler preempts the reader in the middle of copies, which is when a writer
    // overtakes it.
    std::vector<std::thread> crowd;

    for (int i = 0; i < 2; ++i)
        crowd.emplace_back (
            [&]
            {
                while (! writerDone.load())
                    std::this_thread::yield();
            });

    std::thread audio (
        [&]
        {
            PositionWriter writer (*capture);
            int acceptedAtLastPause = 0;

            for (int block = 1; block <= kBlocks || accepted.load() < kWantedCopies; ++block)
            {
                writer.write (block % 2 == 0 ? 16384 + (block * 131) % 2048 : 1 + (block * 977) % 2048);

                // After a long block and before any restart, so there are fresh frames to copy.
                if (block % kBlocksBetweenPauses == 0)
                {
                    const auto giveUp = std::chrono::steady_clock::now() + kLongestPause;

                    while (accepted.load() == acceptedAtLastPause && ! readerStopped.load()
                           && std::chrono::steady_clock::now() < giveUp)
                        std::this_thread::yield();

                    if (accepted.load() == acceptedAtLastPause)
                        break;

                    acceptedAtLastPause = accepted.load();
                }

                if (block % 23 == 0)
                    writer.restart();

                if (block % 2 == 0)
                    std::this_thread::sleep_for (std::chrono::microseconds (50));
            }

            writerDone.store (true);
        });

    int restarts = 0;
    bool consistent = true;

    while (! writerDone.load() && consistent)
    {
        const auto tick = reader->read();
        restarts += tick.restarted ? 1 : 0;

        if (! tick.accepted)
            continue;

        accepted.fetch_add (1);
        const auto result = holdsPositionsEndingAt (reader->excerpt(), Probe::capturedTotal (*reader));
        consistent = result && Probe::capturedEpoch (*reader) == Probe::lastEpoch (*reader)
                     && reader->excerpt().channelCount == 2 && reader->excerpt().sampleRate == 48000.0;
        EXPECT_TRUE (result) << "total " << Probe::capturedTotal (*reader);
    }

    readerStopped.store (true);
    audio.join();

    for (auto& thread : crowd)
        thread.join();

    restarts += reader->read().restarted ? 1 : 0;

    EXPECT_TRUE (consistent) << "torn copy accepted after " << accepted.load() << " copies";
    EXPECT_GE (accepted.load(), kWantedCopies);
    EXPECT_GE (restarts, 1);
}

} // namespace
} // namespace tamarind::ui
