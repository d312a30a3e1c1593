/*
 * Tests LevelMeters, which keeps a held peak and a running mean square for each channel of its
 * input and output sides and copies them into an atomically loaded snapshot, readings. Samples
 * enter through measureInput and measureOutput. publish then writes the current levels into
 * readings with a channel count clamped to 0..2 and a sequence one higher. prepare sets the rate
 * the hold, fall and averaging times depend on; it and clear zero every level and publish a
 * two-channel snapshot. The tests cover settling on steady sines, the averaging time constant,
 * hold and fall of the peak, non-finite and huge samples, channel-count changes, empty blocks,
 * independence from measuring order, and a concurrent reader.
 */
#include "processor/LevelMeters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace tamarind
{
namespace
{

constexpr double kPi = 3.14159265358979323846;

enum class Side
{
    input,
    output
};

// Feeds both vectors as channels 0 and 1 of one block; the block length comes from left, and
// channels says how many of the two pointers are measured.
void measure (LevelMeters& meters, Side side, const std::vector<float>& left, const std::vector<float>& right,
              int channels)
{
    const float* data[2] = { left.data(), right.data() };
    const int n = static_cast<int> (left.size());

    if (side == Side::input)
        meters.measureInput (data, channels, n);
    else
        meters.measureOutput (data, channels, n);
}

float peakOf (const MeterReadings::Values& v, Side side, std::size_t c)
{
    return side == Side::input ? v.inputPeak[c] : v.outputPeak[c];
}

float rmsOf (const MeterReadings::Values& v, Side side, std::size_t c)
{
    return side == Side::input ? v.inputRms[c] : v.outputRms[c];
}

// Checks both slots whatever channelCount says, because slots beyond the count are published too.
void expectAllFinite (const MeterReadings::Values& v)
{
    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_TRUE (std::isfinite (v.inputPeak[c]));
        EXPECT_TRUE (std::isfinite (v.outputPeak[c]));
        EXPECT_TRUE (std::isfinite (v.inputRms[c]));
        EXPECT_TRUE (std::isfinite (v.outputRms[c]));
    }
}

TEST (LevelMeters, StartsAtZeroWithTwoChannels)
{
    LevelMeters meters;
    const auto v = meters.readings.load();

    // Nothing has been published yet, yet the snapshot already reports two channels.
    EXPECT_EQ (v.sequence, 0);
    EXPECT_EQ (v.channelCount, 2);

    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ (v.inputPeak[c], 0.0f);
        EXPECT_EQ (v.outputPeak[c], 0.0f);
        EXPECT_EQ (v.inputRms[c], 0.0f);
        EXPECT_EQ (v.outputRms[c], 0.0f);
    }

    // An unprepared meter assumes 48 kHz.
    EXPECT_EQ (meters.getSampleRate(), 48000.0);
    EXPECT_GT (meters.getAveragingCoefficient(), 0.0);
}

// A steady sine reads its RMS (amplitude / sqrt 2) and its largest sample magnitude, on both sides and
// channels, at every rate. The tones are chosen so that 100 ms of samples come within 1e-6 of the
// largest magnitude, which the held peak therefore keeps meeting.
TEST (LevelMeters, SteadySineSettlesAtItsRmsAndSamplePeak)
{
    struct Case
    {
        double rate;
        double frequency;
        double amplitude;
        int block;
    };

    const Case cases[] = { { 48000.0, 1000.0, 1.0, 480 },
                           { 44100.0, 997.0, 1.0, 512 },
                           { 96000.0, 220.0, 0.5, 64 },
                           { 192000.0, 3000.0, 1.0, 1024 } };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << test.rate << " Hz, " << test.frequency << " Hz");

        LevelMeters meters;
        meters.prepare (test.rate);

        const auto total = static_cast<int> (3.0 * test.rate); // ten time constants
        std::vector<float> left (static_cast<std::size_t> (test.block));
        std::vector<float> right (left.size());
        float largest = 0.0f;

        // Only whole blocks are fed; at 44.1 kHz, 132300 samples in 512-sample blocks leave 204
        // unfed.
        for (int start = 0; start + test.block <= total; start += test.block)
        {
            for (int i = 0; i < test.block; ++i)
            {
                const double phase = 2.0 * kPi * test.frequency * (start + i) / test.rate;
                left[static_cast<std::size_t> (i)] = static_cast<float> (test.amplitude * std::sin (phase));
                // The right channel is the negation, which has the same RMS and peak magnitude, so
                // both channels must read alike.
                right[static_cast<std::size_t> (i)] = -left[static_cast<std::size_t> (i)];
                // The largest magnitude actually fed, which the held peak may meet but must never
                // exceed.
                largest = std::max (largest, std::fabs (left[static_cast<std::size_t> (i)]));
            }

            measure (meters, Side::input, left, right, 2);
            measure (meters, Side::output, left, right, 2);
            meters.publish (2);
        }

        const auto v = meters.readings.load();
        const double expectedRms = test.amplitude / std::sqrt (2.0);

        for (const auto side : { Side::input, Side::output })
        {
            for (std::size_t c = 0; c < 2; ++c)
            {
                // Tolerances scale with amplitude, so the 0.5 tone gets half the margin.
                EXPECT_NEAR (rmsOf (v, side, c), expectedRms, 1e-3 * test.amplitude);
                EXPECT_LE (peakOf (v, side, c), largest);
                EXPECT_NEAR (peakOf (v, side, c), largest, 1e-5 * test.amplitude);
            }
        }
    }
}

// The RMS average has a 300 ms time constant at every rate: after 0.3 s of a unit step the mean square
// has covered 1 - 1/e of the way.
TEST (LevelMeters, MeanSquareTimeConstantIsThreeHundredMilliseconds)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 1000000.0 })
    {
        SCOPED_TRACE (rate);
        LevelMeters meters;
        meters.prepare (rate);

        // 0.3 s rounded to whole samples, e.g. 6615 at 22050 Hz; mono, so only channel 0 is
        // checked.
        const auto samples = static_cast<std::size_t> (std::lround (0.3 * rate));
        const std::vector<float> ones (samples, 1.0f);
        measure (meters, Side::input, ones, ones, 1);

        // The raw mean square is compared, not its root: about 0.632 after one time constant from
        // zero.
        EXPECT_NEAR (meters.getInputLevels()[0].meanSquare, 1.0 - std::exp (-1.0), 1e-4);
    }
}

// A single click at 48 kHz in 480-sample blocks holds for 100 ms (10 blocks), falls 20 dB per second
// and becomes exactly 0 once it would drop below 1e-7.
TEST (LevelMeters, ClickHoldsThenFallsTwentyDecibelsPerSecondToExactZero)
{
    for (const auto side : { Side::input, Side::output })
    {
        SCOPED_TRACE (side == Side::input ? "input" : "output");

        LevelMeters meters;
        meters.prepare (48000.0);

        std::vector<float> block (480, 0.0f);
        // A negative click; the peak is a magnitude, so it reads 1.
        block[17] = -1.0f;
        measure (meters, side, block, block, 1);
        meters.publish (1);
        EXPECT_EQ (peakOf (meters.readings.load(), side, 0), 1.0f);

        block[17] = 0.0f;

        // Blocks 1 to 10 are silent and must all still show exactly 1.
        for (int b = 1; b <= 10; ++b)
        {
            measure (meters, side, block, block, 1);
            meters.publish (1);
            EXPECT_EQ (peakOf (meters.readings.load(), side, 0), 1.0f) << "block " << b;
        }

        float previous = 1.0f;
        int zeroBlock = -1;

        for (int b = 11; b < 1000; ++b)
        {
            measure (meters, side, block, block, 1);
            meters.publish (1);
            const float peak = peakOf (meters.readings.load(), side, 0);

            if (peak == 0.0f)
            {
                zeroBlock = b;
                // At the first zero, one more 0.2 dB step from the previous value would fall below
                // 1e-7, while the previous value itself did not.
                EXPECT_LT (static_cast<double> (previous) * std::pow (10.0, -0.01), 1e-7);
                EXPECT_GE (static_cast<double> (previous), 1e-7);
                break;
            }

            // Each 10 ms block after the hold falls by 0.2 dB.
            const double expected = std::pow (10.0, -0.01 * (b - 10));
            // Compared as a ratio, because the expected value spans seven decades.
            EXPECT_NEAR (peak / expected, 1.0, 1e-4) << "block " << b;
            previous = peak;
        }

        // 1e-7 is 140 dB down: 7 s of falling after the 100 ms hold, so block 710 lands on the threshold
        // itself and float rounding decides whether it or the next one becomes 0.
        EXPECT_GE (zeroBlock, 710);
        EXPECT_LE (zeroBlock, 711);

        // Once at zero, the peak stays at zero under continued silence.
        for (int b = 0; b < 5; ++b)
        {
            measure (meters, side, block, block, 1);
            meters.publish (1);
            EXPECT_EQ (peakOf (meters.readings.load(), side, 0), 0.0f);
        }
    }
}

// Non-finite samples count as full scale; nothing a block contains can make a published value
// non-finite.
TEST (LevelMeters, NonFiniteSamplesMeterAsFullScaleAndHugeOnesStayFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();

    struct Case
    {
        const char* name;
        float value;
        float expectedPeak;
    };

    // Non-finite samples meter as 1; the largest float keeps its own magnitude as its peak.
    const Case cases[] = { { "NaN", nan, 1.0f },
                           { "+inf", inf, 1.0f },
                           { "-inf", -inf, 1.0f },
                           { "largest", big, big },
                           { "-largest", -big, big } };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);

        LevelMeters meters;
        std::vector<float> left (256, 0.01f);
        const std::vector<float> right (256, 0.25f);
        left[100] = test.value;

        measure (meters, Side::input, left, right, 2);
        measure (meters, Side::output, left, right, 2);
        meters.publish (2);
        auto v = meters.readings.load();

        EXPECT_EQ (v.inputPeak[0], test.expectedPeak);
        EXPECT_EQ (v.outputPeak[0], test.expectedPeak);
        // The right channel is untouched by the bad left sample.
        EXPECT_EQ (v.inputPeak[1], 0.25f);
        expectAllFinite (v);

        // A sustained stream of the value drives the mean square to its extreme.
        const std::vector<float> flood (48000, test.value);

        // Ten one-second blocks at the default 48 kHz, over thirty time constants, fully settle
        // the mean square. For the largest float, its square would overflow float, yet every
        // reading must stay finite and the RMS within 0.1 % of the value.
        for (int b = 0; b < 10; ++b)
        {
            measure (meters, Side::input, flood, flood, 2);
            measure (meters, Side::output, flood, flood, 2);
            meters.publish (2);
        }

        v = meters.readings.load();
        expectAllFinite (v);
        EXPECT_EQ (v.inputPeak[0], test.expectedPeak);
        EXPECT_NEAR (v.inputRms[0] / test.expectedPeak, 1.0f, 1e-3f);
    }
}

TEST (LevelMeters, MonoAfterStereoEmptiesTheSecondChannel)
{
    LevelMeters meters;
    const std::vector<float> loud (480, 0.5f);

    for (int b = 0; b < 20; ++b)
    {
        measure (meters, Side::input, loud, loud, 2);
        measure (meters, Side::output, loud, loud, 2);
        meters.publish (2);
    }

    // Stereo comes first so the second channel has levels to lose.
    ASSERT_EQ (meters.readings.load().inputPeak[1], 0.5f);

    // A mono block: publish (1) must zero channel 1 in the snapshot and also reset its stored
    // levels and hold time.
    measure (meters, Side::input, loud, loud, 1);
    measure (meters, Side::output, loud, loud, 1);
    meters.publish (1);
    const auto v = meters.readings.load();

    EXPECT_EQ (v.channelCount, 1);
    EXPECT_EQ (v.inputPeak[0], 0.5f);
    EXPECT_EQ (v.outputPeak[0], 0.5f);
    EXPECT_GT (v.inputRms[0], 0.0f);
    EXPECT_EQ (v.inputPeak[1], 0.0f);
    EXPECT_EQ (v.outputPeak[1], 0.0f);
    EXPECT_EQ (v.inputRms[1], 0.0f);
    EXPECT_EQ (v.outputRms[1], 0.0f);
    EXPECT_EQ (meters.getInputLevels()[1].holdSeconds, 0.0);
}

TEST (LevelMeters, PublishClampsTheChannelCountAndAdvancesTheSequence)
{
    LevelMeters meters;

    // Counts clamp to 0..2, and every publish advances the sequence by one, even with an invalid
    // count.
    const int requested[] = { -3, 0, 1, 2, 7 };
    const int expected[] = { 0, 0, 1, 2, 2 };

    for (std::size_t i = 0; i < 5; ++i)
    {
        meters.publish (requested[i]);
        const auto v = meters.readings.load();
        EXPECT_EQ (v.channelCount, expected[i]);
        EXPECT_EQ (v.sequence, static_cast<int> (i) + 1);
    }
}

// clear (what reset and release do) and prepare publish zero readings with two channels and a new
// sequence; prepare keeps the rate it is given, or 48 kHz for one that is not usable.
TEST (LevelMeters, ClearAndPreparePublishZerosWithTwoChannels)
{
    LevelMeters meters;
    meters.prepare (44100.0);
    // Recorded so the test can show that clear keeps the rate and coefficient.
    const double coefficient44k = meters.getAveragingCoefficient();
    const std::vector<float> loud (441, 0.9f);

    const auto fill = [&]
    {
        measure (meters, Side::input, loud, loud, 1);
        measure (meters, Side::output, loud, loud, 1);
        meters.publish (1);
    };

    const auto expectCleared = [&] (int sequenceBefore)
    {
        const auto v = meters.readings.load();
        EXPECT_EQ (v.channelCount, 2);
        EXPECT_EQ (v.sequence, sequenceBefore + 1);

        for (std::size_t c = 0; c < 2; ++c)
        {
            EXPECT_EQ (v.inputPeak[c], 0.0f);
            EXPECT_EQ (v.outputPeak[c], 0.0f);
            EXPECT_EQ (v.inputRms[c], 0.0f);
            EXPECT_EQ (v.outputRms[c], 0.0f);
            EXPECT_EQ (meters.getInputLevels()[c].holdSeconds, 0.0);
            EXPECT_EQ (meters.getOutputLevels()[c].meanSquare, 0.0);
        }
    };

    fill();
    int before = meters.readings.load().sequence;
    meters.clear();
    expectCleared (before);
    EXPECT_EQ (meters.getSampleRate(), 44100.0);
    EXPECT_EQ (meters.getAveragingCoefficient(), coefficient44k);

    // A default-constructed meter supplies the 48 kHz coefficient to compare against.
    LevelMeters reference;
    const double coefficient48k = reference.getAveragingCoefficient();

    for (const double bad :
         { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (bad);
        meters.prepare (44100.0);
        fill();
        before = meters.readings.load().sequence;
        // A zero, negative, NaN or infinite rate falls back to 48 kHz, and the clear still
        // happens.
        meters.prepare (bad);
        expectCleared (before);
        EXPECT_EQ (meters.getSampleRate(), 48000.0);
        EXPECT_EQ (meters.getAveragingCoefficient(), coefficient48k);

        // Measuring after the fallback must still give finite readings.
        fill();
        expectAllFinite (meters.readings.load());
    }
}

// An empty block carries no time: every level stays as it was, and measuring never publishes.
TEST (LevelMeters, EmptyBlockChangesNothing)
{
    LevelMeters meters;
    // A click leaves a held peak, a running hold time and a nonzero mean square, any of which
    // would move if an empty block advanced time.
    std::vector<float> click (480, 0.0f);
    click[0] = 0.8f;
    measure (meters, Side::input, click, click, 2);
    measure (meters, Side::output, click, click, 2);
    meters.publish (2);

    const auto inputBefore = meters.getInputLevels();
    const auto outputBefore = meters.getOutputLevels();
    const int sequenceBefore = meters.readings.load().sequence;

    const std::vector<float> none;

    // Zero samples with channel counts 0, 1 and 2 on both sides.
    for (int k = 0; k <= 2; ++k)
    {
        measure (meters, Side::input, none, none, k);
        measure (meters, Side::output, none, none, k);
    }

    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ (meters.getInputLevels()[c].heldPeak, inputBefore[c].heldPeak);
        EXPECT_EQ (meters.getInputLevels()[c].holdSeconds, inputBefore[c].holdSeconds);
        EXPECT_EQ (meters.getInputLevels()[c].meanSquare, inputBefore[c].meanSquare);
        EXPECT_EQ (meters.getOutputLevels()[c].heldPeak, outputBefore[c].heldPeak);
        EXPECT_EQ (meters.getOutputLevels()[c].holdSeconds, outputBefore[c].holdSeconds);
        EXPECT_EQ (meters.getOutputLevels()[c].meanSquare, outputBefore[c].meanSquare);
    }

    EXPECT_EQ (meters.readings.load().sequence, sequenceBefore);
}

// The input block is measured alongside the output block when their lengths match; the levels must be
// exactly those of measuring each side on its own, whatever the lengths and channel counts.
TEST (LevelMeters, InputLevelsDoNotDependOnWhenTheOutputIsMeasured)
{
    struct Block
    {
        int inputSamples;
        int outputSamples;
        int inputChannels;
        int outputChannels;
    };

    // Mixes equal and unequal lengths, channel counts from 0 to 2, large blocks and a zero-length
    // output.
    const Block blocks[] = { { 512, 512, 2, 2 },   { 64, 64, 1, 1 },     { 4096, 4096, 2, 1 },
                             { 5000, 5000, 2, 2 }, { 300, 200, 2, 2 },   { 1, 1, 0, 2 },
                             { 777, 777, 2, 0 },   { 4097, 4097, 1, 2 }, { 480, 0, 2, 2 },
                             { 1024, 1024, 2, 2 } };

    auto together = std::make_unique<LevelMeters>();
    auto apart = std::make_unique<LevelMeters>();
    unsigned state = 1u;
    // Deterministic linear congruential noise: the top 24 bits scaled by 2^-23 give a value in
    // [-1, 1).
    const auto noise = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    };

    for (int round = 0; round < 3; ++round)
    {
        for (const auto& block : blocks)
        {
            std::vector<float> inL (static_cast<std::size_t> (block.inputSamples));
            std::vector<float> inR (inL.size());
            std::vector<float> outL (static_cast<std::size_t> (block.outputSamples));
            std::vector<float> outR (outL.size());

            // Round 1 is scaled down 1000 times; round 2 also plants a NaN mid-block in the left
            // input.
            for (auto* channel : { &inL, &inR, &outL, &outR })
                for (auto& s : *channel)
                    s = noise() * (round == 1 ? 0.001f : 1.0f);

            if (round == 2 && ! inL.empty())
                inL[inL.size() / 2] = std::numeric_limits<float>::quiet_NaN();

            const float* in[2] = { inL.data(), inR.data() };
            const float* out[2] = { outL.data(), outR.data() };

            together->measureInput (in, block.inputChannels, block.inputSamples);
            together->measureOutput (out, block.outputChannels, block.outputSamples);
            together->publish (block.outputChannels);

            apart->measureInput (in, block.inputChannels, block.inputSamples);
            // Here a read of the input levels sits between measuring the input and the output,
            // while together measures them back to back; both must end with identical state.
            apart->getInputLevels();
            apart->measureOutput (out, block.outputChannels, block.outputSamples);
            apart->publish (block.outputChannels);

            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto& a = together->getInputLevels()[c];
                const auto& b = apart->getInputLevels()[c];
                // Exact equality: any difference in order of operations would show up as a bit
                // difference.
                ASSERT_EQ (a.heldPeak, b.heldPeak);
                ASSERT_EQ (a.holdSeconds, b.holdSeconds);
                ASSERT_EQ (a.meanSquare, b.meanSquare);
                ASSERT_EQ (together->getOutputLevels()[c].meanSquare, apart->getOutputLevels()[c].meanSquare);
                ASSERT_EQ (together->getOutputLevels()[c].heldPeak, apart->getOutputLevels()[c].heldPeak);
            }
        }
    }
}

// The editor reads while the audio thread publishes; whatever mix of publications it sees, every value
// is finite and the channel count is in range.
TEST (LevelMeters, ConcurrentReaderNeverSeesNonFiniteValues)
{
    auto meters = std::make_unique<LevelMeters>();
    std::atomic<bool> stop { false };
    constexpr int kPublications = 20000;

    std::thread writer (
        [&]
        {
            std::vector<float> left (64);
            std::vector<float> right (64);
            // Cycling these through the left channel mixes NaN, infinities, the largest float,
            // zero and a tiny value into every block.
            const float specials[] = { std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::max(),
                                       0.0f,
                                       1e-30f };

            for (int b = 0; b < kPublications; ++b)
            {
                for (std::size_t i = 0; i < left.size(); ++i)
                {
                    left[i] = specials[(static_cast<std::size_t> (b) + i) % 6];
                    right[i] = 0.5f * static_cast<float> (i % 3);
                }

                // Channel counts cycle through 0, 1 and 2, so the reader also sees the count
                // change.
                const int channels = b % 3;
                measure (*meters, Side::input, left, right, channels);
                // The output side gets the channels swapped.
                measure (*meters, Side::output, right, left, channels);
                meters->publish (channels);

                // Clears at blocks 0, 5000, 10000 and 15000, each of which also publishes.
                if (b % 5000 == 0)
                    meters->clear();
            }

            stop.store (true);
        });

    int reads = 0;
    int lastSequence = 0;
    bool allFinite = true;
    bool countsInRange = true;
    bool sequenceMonotonic = true;

    // Reading goes on until the writer has finished and at least 1000 reads are made.
    while (! stop.load() || reads < 1000)
    {
        const auto v = meters->readings.load();
        ++reads;

        for (std::size_t c = 0; c < 2; ++c)
            allFinite = allFinite && std::isfinite (v.inputPeak[c]) && std::isfinite (v.outputPeak[c])
                        && std::isfinite (v.inputRms[c]) && std::isfinite (v.outputRms[c]);

        countsInRange = countsInRange && v.channelCount >= 0 && v.channelCount <= 2;
        // The sequence may repeat between reads but must never go backwards.
        sequenceMonotonic = sequenceMonotonic && v.sequence >= lastSequence;
        lastSequence = v.sequence;
    }

    writer.join();

    EXPECT_TRUE (allFinite);
    EXPECT_TRUE (countsInRange);
    EXPECT_TRUE (sequenceMonotonic);
    // Each publish and each clear adds one: 20000 publications plus 4 clears give 20004.
    EXPECT_EQ (meters->readings.load().sequence, kPublications + kPublications / 5000);
}

} // namespace
} // namespace tamarind
