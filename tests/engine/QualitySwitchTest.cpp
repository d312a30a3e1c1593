/*
 * Checks how the engine changes between standard and high quality. Each engine is set up so that
 * its output should be the input delayed by the latency of its mode, which lets every frame of a
 * 220 Hz sine be checked exactly against delayedInput. A requested change goes through a dip: the
 * old output fades out, silence holds for a minimum time and number of blocks, then the new mode
 * fades in. While the latency is marked as unreported, the silence waits for the report. Further
 * cases cover a request made during the dip, restarts in each phase of a switch, and bypass in
 * both modes.
 */
#include "engine/BandEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tamarind
{
namespace
{

// One rate for every test, so latencies and dip lengths in frames are fixed.
constexpr double sampleRate = 48000.0;

std::vector<float> sine (std::size_t frames)
{
    std::vector<float> x (frames);

    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (
            0.5 * std::sin (2.0 * 3.14159265358979 * 220.0 * static_cast<double> (i) / sampleRate));

    return x;
}

/** An engine at mix 0 with heavy drive, so that anything but the dry signal would show. */
void prepareDry (BandEngine& engine, EngineQuality quality)
{
    EngineSettings s;
    s.drive = { 24.0f, 24.0f, 24.0f, 24.0f };
    s.curve = 3;
    s.mix = 0.0f;
    engine.setSampleRate (sampleRate);
    engine.setQuality (quality);
    engine.restart();
    engine.applySettings (s);
}

/** The input `delay` frames late, silence before it. */
float delayedInput (const std::vector<float>& x, std::size_t i, int delay)
{
    // The first d frames come before the delayed input starts.
    const auto d = static_cast<std::size_t> (delay);
    return i < d ? 0.0f : x[i - d];
}

TEST (QualitySwitch, DipsToSilenceChangesModeThereAndReturnsToTheNewModeExactly)
{
    struct Case
    {
        int blockSize;
        bool bypassed;
    };

    // Block sizes from 32 to 4096 with processing, and 512 with bypass.
    for (const Case c : { Case { 32, false }, Case { 512, false }, Case { 4096, false }, Case { 512, true } })
    {
        SCOPED_TRACE (std::to_string (c.blockSize) + (c.bypassed ? " bypassed" : " processed"));

        for (const auto from : { EngineQuality::standard, EngineQuality::high })
        {
            // Each test switches to the other mode.
            const auto to = from == EngineQuality::high ? EngineQuality::standard : EngineQuality::high;
            BandEngine engine;
            prepareDry (engine, from);

            const auto block = static_cast<std::size_t> (c.blockSize);
            // The first block starting at or after frame 24000: 512 gives (24000 + 511) / 512 =
            // 47, starting at 24064; 32 gives 750, starting at exactly 24000.
            const std::size_t switchBlock = (24000 + block - 1) / block;
            // One more second of input after the switch, for the dip to finish.
            const auto x = sine (switchBlock * block + 48000);
            std::vector<float> l = x, r = x;
            // firstSilent and lastSilent bound the silent frames between the switch and back; back
            // stays at x.size() until the switch is seen to end.
            std::size_t firstSilent = x.size(), lastSilent = 0, back = x.size();

            for (std::size_t b = 0; b * block < x.size(); ++b)
            {
                if (b == switchBlock)
                    engine.setQuality (to);

                // The last block may be short.
                const auto n = std::min (block, x.size() - b * block);
                float* channels[2] { l.data() + b * block, r.data() + b * block };

                if (c.bypassed)
                    engine.processBypassed (channels, 2, static_cast<int> (n));
                else
                    engine.process (channels, 2, static_cast<int> (n));

                // back is set once, to the end of the first block after which the engine is no
                // longer switching.
                if (b >= switchBlock && ! engine.isSwitchingQuality() && back == x.size())
                    back = (b + 1) * block;
            }

            ASSERT_LT (back, x.size()) << "the switch ends";
            EXPECT_EQ (engine.getAppliedQuality(), to);

            for (std::size_t i = 0; i < x.size(); ++i)
            {
                // Both channels carry the same input, so they must match.
                ASSERT_EQ (l[i], r[i]) << i;

                // Before the switch block the output is the old mode exactly, and from back on the
                // new one; in between, silent frames where the input is not zero are recorded.
                if (i < switchBlock * block)
                    ASSERT_EQ (l[i], delayedInput (x, i, BandEngine::latencyFor (from, sampleRate))) << i;
                else if (i >= back)
                    ASSERT_EQ (l[i], delayedInput (x, i, BandEngine::latencyFor (to, sampleRate))) << i;
                else if (l[i] == 0.0f && x[i] != 0.0f)
                {
                    firstSilent = std::min (firstSilent, i);
                    lastSilent = i;
                }
            }

            // One unbroken silence, long in frames and in blocks, inside the dip; before and after
            // it only a fade of the old and the new output.
            ASSERT_LT (firstSilent, lastSilent);
            const auto silentFrames = lastSilent + 1 - firstSilent;
            EXPECT_GE (silentFrames, static_cast<std::size_t> (SwitchDip::holdSeconds * sampleRate));
            EXPECT_GE (silentFrames, static_cast<std::size_t> (SwitchDip::holdBlocks - 1) * block);
            // The silence starts within 5 ms of the switch, 240 frames at 48 kHz.
            EXPECT_LE (firstSilent - switchBlock * block, static_cast<std::size_t> (sampleRate * 0.005));

            for (std::size_t i = firstSilent; i <= lastSilent; ++i)
                ASSERT_EQ (l[i], 0.0f) << i;

            // The fades may only lower the magnitude of each mode's own output.
            for (std::size_t i = switchBlock * block; i < firstSilent; ++i)
                ASSERT_LE (std::fabs (l[i]),
                           std::fabs (delayedInput (x, i, BandEngine::latencyFor (from, sampleRate))))
                    << i;

            for (std::size_t i = lastSilent + 1; i < back; ++i)
                ASSERT_LE (std::fabs (l[i]),
                           std::fabs (delayedInput (x, i, BandEngine::latencyFor (to, sampleRate))))
                    << i;
        }
    }
}

TEST (QualitySwitch, ARequestDuringTheDipIsTakenByTheSameDip)
{
    BandEngine engine;
    prepareDry (engine, EngineQuality::standard);
    constexpr int block = 256;
    // 48128 frames, 188 blocks of 256.
    const auto x = sine (48128);
    std::vector<float> l = x, r = x;

    for (std::size_t b = 0; b * block < x.size(); ++b)
    {
        // There and back before the silence, then there again while it holds.
        if (b == 10)
            engine.setQuality (EngineQuality::high);
        if (b == 11)
            engine.setQuality (EngineQuality::standard);
        if (b == 14)
            engine.setQuality (EngineQuality::high);

        float* channels[2] { l.data() + b * block, r.data() + b * block };
        engine.process (channels, 2, block);
    }

    EXPECT_FALSE (engine.isSwitchingQuality());
    EXPECT_EQ (engine.getAppliedQuality(), EngineQuality::high);
    const auto latency = BandEngine::latencyFor (EngineQuality::high, sampleRate);

    // The last 4800 frames, 0.1 s, must be the high mode exactly.
    for (std::size_t i = x.size() - 4800; i < x.size(); ++i)
        ASSERT_EQ (l[i], delayedInput (x, i, latency)) << i;
}

/** The first frame from `from` on that is not silent where the input is not. */
std::size_t endOfSilence (const std::vector<float>& out, const std::vector<float>& x, std::size_t from)
{
    std::size_t i = from;

    // Frames where the input is zero are passed over too, since silence there proves nothing.
    while (i < out.size() && (out[i] == 0.0f || x[i] == 0.0f))
        ++i;

    return i;
}

TEST (QualitySwitch, TheSilenceWaitsForTheLatencyReportAndHoldsItsWholeHoldAfterIt)
{
    struct Case
    {
        int blockSize;
        bool bypassed;
    };

    for (const Case c : { Case { 32, false }, Case { 512, false }, Case { 4096, false }, Case { 512, true } })
    {
        SCOPED_TRACE (std::to_string (c.blockSize) + (c.bypassed ? " bypassed" : " processed"));
        BandEngine engine;
        prepareDry (engine, EngineQuality::standard);
        const auto block = static_cast<std::size_t> (c.blockSize);
        const std::size_t switchBlock = 8;
        // Far beyond any hold: the report comes late.
        const std::size_t reportBlock = switchBlock + 2 + 96000 / block;
        const auto x = sine ((reportBlock + 2) * block + 48000);
        std::vector<float> l = x, r = x;
        bool silentBeforeReport = true;

        for (std::size_t b = 0; b * block < x.size(); ++b)
        {
            if (b == switchBlock)
            {
                // The latency is marked as unreported before the request, so the dip must wait for
                // the report.
                engine.setLatencyReported (false);
                engine.setQuality (EngineQuality::high);
            }

            if (b == reportBlock)
            {
                // Read just before the report, while the engine should be silent and waiting.
                silentBeforeReport = engine.isSilentInRequestedQuality();
                engine.setLatencyReported (true);
            }

            const auto n = std::min (block, x.size() - b * block);
            float* channels[2] { l.data() + b * block, r.data() + b * block };

            if (c.bypassed)
                engine.processBypassed (channels, 2, static_cast<int> (n));
            else
                engine.process (channels, 2, static_cast<int> (n));
        }

        EXPECT_TRUE (silentBeforeReport) << "silent in the new mode, waiting";
        EXPECT_FALSE (engine.isSwitchingQuality());
        const auto latency = BandEngine::latencyFor (EngineQuality::high, sampleRate);

        // Silent from the end of the fade-out, through the wait, to a whole hold after the report.
        const auto fadeEnd =
            switchBlock * block + static_cast<std::size_t> (SwitchDip::fadeSeconds * sampleRate) + 1;
        const auto silenceEnd = endOfSilence (l, x, fadeEnd);
        const auto reportStart = reportBlock * block;
        // The silence lasts a whole hold after the report's block, counted both in blocks and in
        // time.
        EXPECT_GE (silenceEnd, reportStart + static_cast<std::size_t> (SwitchDip::holdBlocks) * block);
        EXPECT_GE (silenceEnd, reportStart + static_cast<std::size_t> (SwitchDip::holdSeconds * sampleRate));

        // Then the fade-in, and the new mode exactly.
        const auto back = silenceEnd + static_cast<std::size_t> (SwitchDip::fadeSeconds * sampleRate) + 1;

        // The fade-in may only lower the magnitude of the delayed input.
        for (std::size_t i = silenceEnd; i < back; ++i)
            ASSERT_LE (std::fabs (l[i]), std::fabs (delayedInput (x, i, latency))) << i;

        for (std::size_t i = back; i < x.size(); ++i)
            ASSERT_EQ (l[i], delayedInput (x, i, latency)) << i;
    }
}

TEST (QualitySwitch, ARestartDuringASwitchComesBackFromSilenceAndOtherwiseAtOnce)
{
    enum class When
    {
        noSwitch,
        requestedNotYetHeard,
        dipRunning,
        silentWaitingForReport,
    };

    struct Case
    {
        When when;
        bool twice; // stopped and prepared again, as a host that deactivates and reactivates
    };

    const Case cases[] = {
        { When::noSwitch, true },
        { When::requestedNotYetHeard, false },
        { When::requestedNotYetHeard, true },
        { When::dipRunning, true },
        { When::silentWaitingForReport, true },
    };

    constexpr std::size_t block = 512;
    constexpr std::size_t restartBlock = 20;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.when));
        SCOPED_TRACE (c.twice ? "twice" : "once");
        BandEngine engine;
        prepareDry (engine, EngineQuality::standard);
        const auto x = sine ((restartBlock + 40) * block);
        std::vector<float> l = x, r = x;

        for (std::size_t b = 0; b * block < x.size(); ++b)
        {
            const bool switching = c.when != When::noSwitch;

            if (switching && c.when == When::silentWaitingForReport && b == restartBlock - 4)
            {
                engine.setLatencyReported (false);
                engine.setQuality (EngineQuality::high);
            }

            if (switching && c.when == When::dipRunning && b == restartBlock - 1)
                engine.setQuality (EngineQuality::high);

            if (b == restartBlock)
            {
                if (c.when == When::requestedNotYetHeard)
                    engine.setQuality (EngineQuality::high);

                // The host learns of the latency, stops the plug-in and prepares it again.
                engine.setLatencyReported (true);
                // A restart at the chosen phase of the switch, and a second one in the twice
                // cases.
                engine.restart();

                if (c.twice)
                    engine.restart();
            }

            float* channels[2] { l.data() + b * block, r.data() + b * block };
            engine.process (channels, 2, static_cast<int> (block));
        }

        EXPECT_FALSE (engine.isSwitchingQuality());
        // A switch requested before the restart ends in high, whether or not the request had been
        // heard.
        const auto quality = c.when == When::noSwitch ? EngineQuality::standard : EngineQuality::high;
        EXPECT_EQ (engine.getAppliedQuality(), quality);
        const auto latency = BandEngine::latencyFor (quality, sampleRate);
        const auto restartStart = restartBlock * block;

        // The restarted output: the input at the latency of its mode, from an empty delay line.
        const auto expected = [&] (std::size_t i)
        { return i < restartStart + static_cast<std::size_t> (latency) ? 0.0f : x[i - latency]; };

        // With no switch, the restart gives the delayed input at once.
        if (c.when == When::noSwitch)
        {
            for (std::size_t i = restartStart; i < x.size(); ++i)
                ASSERT_EQ (l[i], expected (i)) << i;

            continue;
        }

        // A restart during a switch stays silent for a whole hold from the restart, then fades in.
        const auto silenceEnd = endOfSilence (l, x, restartStart);
        EXPECT_GE (silenceEnd, restartStart + static_cast<std::size_t> (SwitchDip::holdBlocks) * block);
        EXPECT_GE (silenceEnd, restartStart + static_cast<std::size_t> (SwitchDip::holdSeconds * sampleRate));
        const auto back = silenceEnd + static_cast<std::size_t> (SwitchDip::fadeSeconds * sampleRate) + 1;
        ASSERT_LT (back, x.size());

        for (std::size_t i = silenceEnd; i < back; ++i)
            ASSERT_LE (std::fabs (l[i]), std::fabs (expected (i))) << i;

        for (std::size_t i = back; i < x.size(); ++i)
            ASSERT_EQ (l[i], expected (i)) << i;
    }
}

TEST (QualitySwitch, BypassInHighIsTheInputDelayedAcrossEveryChangeOfBypass)
{
    // As the processor drives it: the engine restarts keeping its timing whenever processing
    // changes between bypassed and processed blocks; block sizes cross the engine's chunks at
    // every phase.
    BandEngine engine;
    prepareDry (engine, EngineQuality::high);
    const auto x = sine (30000);
    std::vector<float> l = x, r = x;
    bool wasBypassed = false;
    int changes = 0;

    for (std::size_t done = 0, b = 0; done < x.size(); ++b)
    {
        // Block sizes 1 + (37b mod 700), so 1, 38, 75 and on: block ends fall at many phases of
        // the engine's chunks.
        const auto n = std::min<std::size_t> (x.size() - done, 1 + (b * 37) % 700);
        // Three processed blocks, then three bypassed ones, and so on: blocks 3 to 5 are bypassed.
        const bool bypassed = (b / 3) % 2 == 1;
        float* channels[2] { l.data() + done, r.data() + done };

        if (bypassed != wasBypassed)
        {
            engine.restartKeepingTiming();
            // Counted so that the test can check that bypass changed often.
            ++changes;
        }

        wasBypassed = bypassed;

        if (bypassed)
            engine.processBypassed (channels, 2, static_cast<int> (n));
        else
            engine.process (channels, 2, static_cast<int> (n));

        done += n;
    }

    EXPECT_GT (changes, 10);
    const auto latency = BandEngine::latencyFor (EngineQuality::high, sampleRate);

    // Every frame, across all changes of bypass, must be the input at the high latency.
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_EQ (l[i], delayedInput (x, i, latency)) << i;
        ASSERT_EQ (r[i], delayedInput (x, i, latency)) << i;
    }
}

TEST (QualitySwitch, BypassInStandardLeavesEverySampleAsItIs)
{
    BandEngine engine;
    prepareDry (engine, EngineQuality::standard);
    // NaN, infinity, -0, a subnormal and a value near the float maximum, each of which arithmetic
    // could change.
    std::vector<float> l { 0.5f, -0.0f, NAN, INFINITY, -3.0e38f, 1.0e-40f };
    const auto original = l;
    float* channels[1] { l.data() };
    engine.processBypassed (channels, 1, static_cast<int> (l.size()));

    // memcmp compares bits, since NaN never equals itself and -0 equals +0 under ==.
    for (std::size_t i = 0; i < l.size(); ++i)
        EXPECT_EQ (std::memcmp (&l[i], &original[i], sizeof (float)), 0) << i;
}

} // namespace
} // namespace tamarind
