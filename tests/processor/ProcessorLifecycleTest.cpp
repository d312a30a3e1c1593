/*
 * Tests how TamarindAudioProcessor behaves over its lifecycle: which rates prepareToPlay gives the
 * engine, the meters and the spectrum capture; what reset and releaseResources publish; mono
 * metering; bypass; and degenerate blocks. The fixture owns one processor, a stereo 256-frame
 * buffer and a running frame counter, so successive blocks continue the same sine. Where exact
 * output matters, a separate BandEngine is built from the parameter store's settings and its
 * output is compared bit for bit. Spectrum checks read through a CaptureReader, after enough
 * blocks for one copy.
 */
#include "BusLayouts.h"
#include "editor/CaptureReader.h"
#include "processor/TamarindAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
constexpr int kBlock = 256;
// The spectrum view reads the capture only once this many frames were captured since it last restarted.
constexpr int kBlocksPerCopy = tamarind::ui::CaptureExcerpt::frames / kBlock;

// The phase comes from the absolute frame index, so advancing startFrame by the block length keeps
// blocks continuous. Channel c adds c radians, so the channels differ; for example, frame 256 on
// channel 1 gives 0.5 * sin(7.936 + 1).
void fillWithSine (juce::AudioBuffer<float>& buffer, int startFrame, float amplitude = 0.5f)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (
                c, i,
                amplitude * std::sin (0.031f * static_cast<float> (startFrame + i) + static_cast<float> (c)));
}

bool allFinite (const tamarind::MeterReadings::Values& v)
{
    // Only slots 0 and 1 are checked, which also covers the unused second slot of a mono reading.
    for (int c = 0; c < 2; ++c)
        if (! std::isfinite (v.inputPeak[c]) || ! std::isfinite (v.outputPeak[c])
            || ! std::isfinite (v.inputRms[c]) || ! std::isfinite (v.outputRms[c]))
            return false;

    return true;
}

/** What the processor's block must be when its engine runs at `engineRate` with the settings in
    the store, fresh from a restart: the same block through a band engine of its own. */
juce::AudioBuffer<float> expectedFromEngine (const TamarindAudioProcessor& processor, double engineRate,
                                             const juce::AudioBuffer<float>& input)
{
    // A fresh engine, restarted and then given the store's current settings, stands for the
    // processor right after a restart: there is no ramp from earlier settings.
    tamarind::BandEngine engine;
    engine.setSampleRate (engineRate);
    engine.restart();
    engine.applySettings (tamarind::toEngineSettings (processor.params.store->read()));

    // The copy is processed in place, so the caller's input stays intact.
    juce::AudioBuffer<float> output (input);
    engine.process (output.getArrayOfWritePointers(), output.getNumChannels(), output.getNumSamples());
    return output;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    // memcmp demands identical bits, so even a one-ulp difference fails.
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c),
                         sizeof (float) * static_cast<std::size_t> (a.getNumSamples()))
            != 0)
            return false;

    return true;
}

struct ProcessorLifecycle : ::testing::Test
{
    TamarindAudioProcessor processor;
    juce::AudioBuffer<float> buffer { 2, 256 };
    juce::MidiBuffer midi;
    int frame = 0;

    // Each call refills the buffer from the current frame before advancing it, so the input is
    // never the previous block's output.
    void process (bool bypassed = false)
    {
        fillWithSine (buffer, frame);
        frame += buffer.getNumSamples();

        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }
};
} // namespace

TEST_F (ProcessorLifecycle, SampleRatesForEngineMetersAndCapture)
{
    struct Case
    {
        double hostRate;
        double engineRate;
        double meterRate;
    };

    // Each row gives the rates the test expects: very high host rates are capped for the engine
    // only; very low ones are raised to 8 kHz; zero, negative and non-finite rates give the engine
    // 8 kHz or 44.1 kHz and the meters 48 kHz.
    const Case cases[] = {
        { 48000.0, 48000.0, 48000.0 },
        { 1000000.0, 384000.0, 1000000.0 },
        { 4000.0, 8000.0, 4000.0 },
        { 0.0, 8000.0, 48000.0 },
        { -44100.0, 8000.0, 48000.0 },
        { std::numeric_limits<double>::quiet_NaN(), 44100.0, 48000.0 },
        { std::numeric_limits<double>::infinity(), 44100.0, 48000.0 },
    };

    // A viewer must be counted before blocks are processed, or the capture publishes nothing for
    // the reader.
    processor.capture.addViewer();
    auto reader = std::make_unique<tamarind::ui::CaptureReader> (processor.capture);

    for (const auto& c : cases)
    {
        processor.prepareToPlay (c.hostRate, kBlock);
        EXPECT_EQ (processor.meters.getSampleRate(), c.meterRate) << c.hostRate;

        // The engine's rate shows in its filters and ramps: the block is exactly what an engine at
        // that rate makes of it.
        fillWithSine (buffer, frame);
        // The expectation is computed before process(), which refills the buffer from the same
        // frame and then overwrites it in place.
        const auto expected = expectedFromEngine (processor, c.engineRate, buffer);
        process();
        EXPECT_TRUE (sameSamples (buffer, expected)) << c.hostRate;
        EXPECT_TRUE (allFinite (processor.meters.readings.load())) << c.hostRate;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i))) << c.hostRate;

        // The spectrum view receives the capture's rate with its first copy.
        for (int block = 1; block < kBlocksPerCopy; ++block)
            process();

        ASSERT_TRUE (reader->read().accepted) << c.hostRate;
        // The capture holds its rate as a float, so the expected value is rounded through float
        // before being compared as a double.
        EXPECT_EQ (reader->excerpt().sampleRate, static_cast<double> (static_cast<float> (c.meterRate)))
            << c.hostRate;
    }
}

TEST_F (ProcessorLifecycle, ResetAndReleasePublishZerosForTwoChannels)
{
    processor.prepareToPlay (48000.0, 256);

    // Round 0 uses reset and round 1 uses releaseResources; round 1 processes again after round
    // 0's reset without re-preparing.
    for (const auto stop : { 0, 1 })
    {
        process();
        const auto before = processor.meters.readings.load();
        EXPECT_GT (before.outputPeak[0], 0.0f);

        if (stop == 0)
            processor.reset();
        else
            processor.releaseResources();

        const auto after = processor.meters.readings.load();
        // A changed sequence shows that the zeros were published, not merely left in place.
        EXPECT_NE (after.sequence, before.sequence);
        EXPECT_EQ (after.channelCount, 2);

        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (after.inputPeak[c], 0.0f);
            EXPECT_EQ (after.outputPeak[c], 0.0f);
            EXPECT_EQ (after.inputRms[c], 0.0f);
            EXPECT_EQ (after.outputRms[c], 0.0f);
        }
    }
}

TEST_F (ProcessorLifecycle, MonoLayoutMetersOneChannel)
{
    const auto mono = juce::AudioChannelSet::mono();
    // The processor itself must accept mono on both buses, and the buffer is shrunk to match.
    ASSERT_TRUE (processor.setBusesLayout (ruzo::test::mainBuses (mono, mono)));

    processor.prepareToPlay (48000.0, 256);
    buffer.setSize (1, 256);
    process();

    const auto readings = processor.meters.readings.load();
    EXPECT_EQ (readings.channelCount, 1);
    EXPECT_GT (readings.inputPeak[0], 0.0f);
    EXPECT_EQ (readings.inputPeak[1], 0.0f);
}

TEST_F (ProcessorLifecycle, BypassPassesAudioAndHoldsParameterChangesBack)
{
    processor.prepareToPlay (48000.0, kBlock);
    processor.capture.addViewer();
    auto reader = std::make_unique<tamarind::ui::CaptureReader> (processor.capture);
    // Program 1 runs for two normal blocks first, so the engine holds state that a restart must
    // discard.
    processor.setCurrentProgram (1);
    process();
    process();

    // As many bypassed blocks as the spectrum view needs for a copy.
    for (int block = 0; block < kBlocksPerCopy; ++block)
    {
        // The program changes during bypass; the check after bypass expects program 9 to take
        // effect only when normal processing resumes.
        if (block == 1)
            processor.setCurrentProgram (9);

        fillWithSine (buffer, frame);
        const juce::AudioBuffer<float> input (buffer);
        processor.processBlockBypassed (buffer, midi);
        frame += buffer.getNumSamples();

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));
    }

    auto tick = reader->read();
    EXPECT_FALSE (tick.restarted) << "entering bypass restarts only the engine";
    ASSERT_TRUE (tick.accepted);

    // Both spectrum traces see the unprocessed signal of the bypassed block.
    const auto& copy = reader->excerpt();
    const auto newest = static_cast<std::size_t> (tamarind::ui::CaptureExcerpt::frames - kBlock);

    for (int i = 0; i < kBlock; ++i)
    {
        const auto j = newest + static_cast<std::size_t> (i);
        // In bypass the pre ring (0) and the post ring (2) both carry the untouched input, which
        // also equals the output buffer.
        ASSERT_EQ (copy.samples[0][j], copy.samples[2][j]);
        ASSERT_EQ (copy.samples[0][j], buffer.getSample (0, i));
    }

    // The first block after bypass runs a restarted engine on program 9, with no ramp from before,
    // and the pre trace takes program 9's input gain at once.
    fillWithSine (buffer, frame);
    const juce::AudioBuffer<float> input (buffer);
    // Program 9 on a freshly restarted engine: any ramp carried over from program 1 would break
    // the bit-exact match.
    const auto expected = expectedFromEngine (processor, 48000.0, buffer);
    process();
    EXPECT_TRUE (sameSamples (buffer, expected)) << "program 9 reaches the engine after bypass";
    EXPECT_TRUE (reader->read().restarted) << "leaving bypass restarts the capture";

    // The view's next copy starts with that block.
    for (int block = 1; block < kBlocksPerCopy; ++block)
        process();

    tick = reader->read();
    EXPECT_FALSE (tick.restarted) << "leaving bypass restarts the capture once";
    ASSERT_TRUE (tick.accepted);
    // Program 9's input gain is taken as -13.5 dB, that is 10^(-13.5/20), about 0.211. The oldest
    // frames of the new copy are the first block after bypass, so they show this gain applied with
    // no ramp.
    const auto programGain = static_cast<float> (std::pow (10.0, -13.5 * 0.05));

    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ (copy.samples[0][static_cast<std::size_t> (i)],
                   static_cast<float> (static_cast<double> (programGain) * input.getSample (0, i)));
}

TEST_F (ProcessorLifecycle, OddBlocksAreAbsorbed)
{
    processor.prepareToPlay (44100.0, 256);
    processor.capture.addViewer();

    // An empty block runs every stage but publishes nothing.
    const auto sequence = processor.meters.readings.load().sequence;
    // A zero-frame block must leave the meter sequence unchanged, both processed and bypassed.
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    processor.processBlockBypassed (empty, midi);
    EXPECT_EQ (processor.meters.readings.load().sequence, sequence);

    // Non-finite and huge samples never make the output or the readings non-finite.
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              3.0e38f,
                              -1.0e20f,
                              1.0e-40f };

    // Every seventh sample is replaced, alternating channels by i % 2 and cycling through the six
    // values by (i / 7) % 6. For example, i = 0 puts NaN on channel 0, i = 7 puts +inf on channel
    // 1, and i = 42 starts the cycle again.
    for (int block = 0; block < 12; ++block)
    {
        fillWithSine (buffer, frame, 1.0f);
        frame += buffer.getNumSamples();

        for (int i = 0; i < buffer.getNumSamples(); i += 7)
            buffer.setSample (i % 2, i, hostile[(i / 7) % 6]);

        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << block << " " << c << " " << i;

        EXPECT_TRUE (allFinite (processor.meters.readings.load()));
    }

    // A buffer with more channels than the buses: the engine leaves it alone, nothing breaks.
    juce::AudioBuffer<float> wide (3, 64);
    // Channel 2 lies beyond the processor's buses, so its marked sample must come back unchanged.
    wide.clear();
    wide.setSample (2, 5, 0.25f);
    processor.processBlock (wide, midi);
    EXPECT_EQ (wide.getSample (2, 5), 0.25f);
}
