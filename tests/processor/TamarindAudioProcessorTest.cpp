#include "processor/TamarindAudioProcessor.h"
#include "BusLayouts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Set = juce::AudioChannelSet;

using ruzo::test::mainBuses;
} // namespace

TEST (TamarindAudioProcessor, AnswersTheHostsFixedQuestions)
{
    TamarindAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Ruzo");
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
    struct Case
    {
        const char* label;
        juce::AudioProcessor::BusesLayout proposed;
        bool accepted;
    };

    juce::AudioProcessor::BusesLayout noBuses;
    juce::AudioProcessor::BusesLayout outputOnly;
    outputOnly.outputBuses.add (Set::stereo());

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
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1280);
    EXPECT_EQ (editor->getHeight(), 820);
}
