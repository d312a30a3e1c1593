/*
 * Tests TamarindAudioProcessor as a host sees it: its fixed answers, which bus layouts it accepts,
 * the size of its editor, and how engine quality reaches the saved state and the reported latency.
 * The two helpers in the anonymous namespace work as a pair. impulseResponse pushes one small
 * impulse through a single processBlock call on a prepared processor, and bestShift finds the
 * delay at which one such response lines up with another. The latency tests set the quality, then
 * call prepareToPlay, then processBlock, each preparing with a block size equal to the buffer it
 * then processes. The last test keeps calling processBlock after a quality switch while no message
 * is ever dispatched.
 */
#include "processor/TamarindAudioProcessor.h"
#include "BusLayouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

using ruzo::test::mainBuses;
} // namespace

TEST (TamarindAudioProcessor, AnswersTheHostsFixedQuestions)
{
    TamarindAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Ruzo");
    // The tail is reported as positive infinity; isinf alone would also accept negative infinity,
    // so the next check tests the sign.
    EXPECT_TRUE (std::isinf (processor.getTailLengthSeconds()));
    EXPECT_GT (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsMPE());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (TamarindAudioProcessor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    // One proposed layout, a label printed on failure, and whether checkBusesLayoutSupported
    // should accept it.
    struct Case
    {
        const char* label;
        juce::AudioProcessor::BusesLayout proposed;
        bool accepted;
    };

    // A default BusesLayout holds no buses at all, unlike a layout whose input bus is present but
    // disabled.
    juce::AudioProcessor::BusesLayout noBuses;
    juce::AudioProcessor::BusesLayout outputOnly;
    outputOnly.outputBuses.add (Set::stereo());

    // Only equal mono or equal stereo on both sides passes; differing widths, a disabled or absent
    // input, wider channel sets and no buses at all are refused.
    const Case cases[] = {
        { "mono to mono", mainBuses (Set::mono(), Set::mono()), true },
        { "stereo to stereo", mainBuses (Set::stereo(), Set::stereo()), true },
        { "stereo to mono", mainBuses (Set::stereo(), Set::mono()), false },
        { "mono to stereo", mainBuses (Set::mono(), Set::stereo()), false },
        { "disabled input, stereo out", mainBuses (Set::disabled(), Set::stereo()), false },
        { "no input bus, stereo out", outputOnly, false },
        { "5.1 to 5.1", mainBuses (Set::create5point1(), Set::create5point1()), false },
        { "quadraphonic", mainBuses (Set::quadraphonic(), Set::quadraphonic()), false },
        { "no buses", noBuses, false },
    };

    TamarindAudioProcessor processor;

    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (c.proposed), c.accepted) << c.label;
}

TEST (TamarindAudioProcessor, EditorOpensAtItsSize)
{
    TamarindAudioProcessor processor;
    // createEditor hands over ownership, so the unique_ptr deletes the editor, and it goes before
    // the processor because it was declared later.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1280);
    EXPECT_EQ (editor->getHeight(), 820);
}

namespace
{
/** The left output of a small impulse at frame 0 through a prepared processor. */
std::vector<float> impulseResponse (TamarindAudioProcessor& processor, int frames)
{
    // Both callers prepare with frames as the block size, so the whole buffer is processed in one
    // call.
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    // Both channels get an impulse of 0.01 at frame 0 and every other sample is zero, so the first
    // non-zero output sample marks the delay.
    buffer.setSample (0, 0, 0.01f);
    buffer.setSample (1, 0, 0.01f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // processBlock works in place, so the buffer now holds the output; only the left channel is
    // returned.
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + frames };
}

/** The shift of b against a at which they agree best. */
int bestShift (const std::vector<float>& a, const std::vector<float>& b, int most)
{
    // Tries every shift from 0 to most and keeps the one with the largest dot product of a[i] with
    // b[i + shift]; when b is a delayed copy of a, that shift is the delay. The strict
    // greater-than keeps the smallest shift on ties, and because the score starts at -1, a run
    // where every sum is -1 or lower returns 0.
    int best = 0;
    double bestSum = -1.0;

    for (int shift = 0; shift <= most; ++shift)
    {
        double sum = 0.0;

        // Stops where b runs out; a is read at the same indices, so it must be at least as long as
        // b minus the shift.
        for (std::size_t i = 0; i + static_cast<std::size_t> (shift) < b.size(); ++i)
            sum += static_cast<double> (a[i]) * static_cast<double> (b[i + static_cast<std::size_t> (shift)]);

        if (sum > bestSum)
        {
            bestSum = sum;
            best = shift;
        }
    }

    return best;
}
} // namespace

TEST (TamarindAudioProcessor, QualityIsSavedAndReportedAsLatencyButIsNoParameter)
{
    using tamarind::EngineQuality;
    TamarindAudioProcessor source;
    // Counted before and after setQuality: an unchanged count shows that quality is not added as a
    // host parameter.
    const auto parameterCount = source.getParameters().size();
    source.setQuality (EngineQuality::high);
    EXPECT_EQ (source.getParameters().size(), parameterCount);
    // No prepareToPlay has run yet, so the latency is computed for 44100 Hz.
    EXPECT_EQ (source.getLatencySamples(), tamarind::BandEngine::latencyFor (EngineQuality::high, 44100.0));

    // Factory programs leave it alone.
    source.setCurrentProgram (5);
    EXPECT_EQ (source.getQuality(), EngineQuality::high);

    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    TamarindAudioProcessor target;
    // A fresh processor takes quality, latency and program from the saved block alone.
    target.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (target.getQuality(), EngineQuality::high);
    EXPECT_EQ (target.getLatencySamples(), tamarind::BandEngine::latencyFor (EngineQuality::high, 44100.0));
    EXPECT_EQ (target.getCurrentProgram(), 5);

    // A state from before the mode (no quality child) opens in standard.
    source.setQuality (EngineQuality::standard);
    EXPECT_EQ (source.getLatencySamples(), 0);
    source.getStateInformation (saved);
    // target still holds high here, so reading standard back shows that a missing quality child
    // resets the quality to standard instead of leaving the previous value.
    target.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (target.getQuality(), EngineQuality::standard);
    EXPECT_EQ (target.getLatencySamples(), 0);
}

TEST (TamarindAudioProcessor, HighLatencyFollowsTheRateInPrepareAndOnEveryQualityChange)
{
    using tamarind::EngineQuality;
    struct Case
    {
        double sampleRate;
        int latency;
    };

    // Eightfold up to 48 kHz (below 48 kHz with the steep decimation to the base rate), fourfold
    // up to 96 kHz, twofold above.
    for (const Case c : { Case { 44100.0, 45 }, Case { 48000.0, 31 }, Case { 88200.0, 30 },
                          Case { 96000.0, 30 }, Case { 176400.0, 16 }, Case { 192000.0, 16 } })
    {
        // The static latencyFor and the prepared processor must agree at each rate.
        EXPECT_EQ (tamarind::BandEngine::latencyFor (EngineQuality::high, c.sampleRate), c.latency);

        TamarindAudioProcessor processor;
        processor.setQuality (EngineQuality::high);
        // Quality is set before prepare, so the latency must come from the rate given here.
        processor.prepareToPlay (c.sampleRate, 512);
        EXPECT_EQ (processor.getLatencySamples(), c.latency) << c.sampleRate;
        // Each switch recomputes the latency without a new prepare.
        processor.setQuality (EngineQuality::standard);
        EXPECT_EQ (processor.getLatencySamples(), 0) << c.sampleRate;
        processor.setQuality (EngineQuality::high);
        EXPECT_EQ (processor.getLatencySamples(), c.latency) << c.sampleRate;

        // A new rate in high: the latency follows at prepare.
        processor.prepareToPlay (c.sampleRate > 48000.0 ? 44100.0 : 192000.0, 512);
        EXPECT_EQ (processor.getLatencySamples(), c.sampleRate > 48000.0 ? 45 : 16) << c.sampleRate;
    }
}

TEST (TamarindAudioProcessor, ReportedLatencyIsTheDelayOfAnImpulse)
{
    using tamarind::EngineQuality;
    // Used as both buffer length and prepared block size, which leaves room well past the largest
    // latency.
    constexpr int frames = 4096;

    for (double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        // Mix 0: the output is the input, delayed by exactly the reported latency.
        for (auto quality : { EngineQuality::standard, EngineQuality::high })
        {
            TamarindAudioProcessor processor;
            processor.params.findParameter ("mix")->setPhysicalValue (0.0f);
            processor.setQuality (quality);
            processor.prepareToPlay (fs, frames);
            const auto out = impulseResponse (processor, frames);
            // Index of the first non-zero sample, or frames if every sample is zero, which then
            // fails the comparison.
            const auto first =
                std::find_if (out.begin(), out.end(), [] (float x) { return x != 0.0f; }) - out.begin();
            EXPECT_EQ (first, processor.getLatencySamples()) << fs;
            // Exact equality: with mix 0 the impulse keeps its value and is only delayed.
            EXPECT_EQ (out[static_cast<std::size_t> (first)], 0.01f) << fs;
        }

        // Mix 1: high's wet response is standard's, delayed by the reported latency.
        std::vector<float> responses[2];
        int latency = 0;

        for (auto quality : { EngineQuality::standard, EngineQuality::high })
        {
            TamarindAudioProcessor processor;
            processor.setQuality (quality);
            processor.prepareToPlay (fs, frames);
            responses[quality == EngineQuality::high ? 1 : 0] = impulseResponse (processor, frames);
            // Overwritten on each pass; high runs last, so this ends as high's latency.
            latency = processor.getLatencySamples();
        }

        // A search window of 200 samples covers every latency in the rate table above.
        EXPECT_EQ (bestShift (responses[0], responses[1], 200), latency) << fs;
    }
}

// While audio runs, a new latency waits on the message thread for the output's silence. A host
// whose message thread stands still while it plays must not leave the switch silent for good.
TEST (TamarindAudioProcessor, AQualitySwitchComesBackWithoutAMessageThread)
{
    using tamarind::EngineQuality;
    constexpr double fs = 48000.0;
    constexpr int block = 512;

    TamarindAudioProcessor processor;
    processor.params.findParameter ("mix")->setPhysicalValue (0.0f);
    processor.prepareToPlay (fs, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // Fills both channels with a constant 0.5, processes, and returns the last left sample, which
    // is 0.5 whenever the dry signal passes through at its current delay.
    const auto playBlock = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, 0.5f);

        processor.processBlock (buffer, midi);
        return buffer.getSample (0, block - 1);
    };

    // Ten blocks in standard quality: no latency, so the last sample is the input itself.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ (playBlock(), 0.5f);

    // No message is dispatched from here on: the report never reaches the host.
    processor.setQuality (EngineQuality::high);
    // The new latency waits for the message thread to report it, and this test never runs that
    // thread.
    ASSERT_EQ (processor.getLatencySamples(), 0);

    // Blocks run faster than real time here; the wait is counted on the clock, so this only
    // bounds how long the test may spin.
    int silentBlocks = 0;
    long played = 0;

    // Plays until the last sample is 0.5 again; blocks whose left channel is entirely zero count
    // as silent.
    for (; played < 10'000'000 && playBlock() != 0.5f; ++played)
        silentBlocks += buffer.getMagnitude (0, block) == 0.0f ? 1 : 0;

    EXPECT_LT (played, 10'000'000) << "the output never came back";
    // Four or more fully silent blocks show that the output was muted while it waited, not
    // switched straight over.
    EXPECT_GE (silentBlocks, 4) << "the switch was silent while it waited";
}
