// Ruzo.lv2 and Ruzo.vst3 are one plug-in. Loaded through JUCE's LV2 hosting (which reads the
// bundle's Turtle files with lilv, as LV2 hosts do) and through its VST3 hosting, they show the same
// parameters and programs, make the same sound bit for bit, and the LV2 keeps its state.

#include "PluginHost.h"
#include "PrivateHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerRender = 120;
constexpr int numberOfParameters = 18;

const ruzo::test::PrivateHome privateHome;

std::unique_ptr<juce::AudioPluginInstance> loadLv2 (juce::PluginDescription* description = nullptr)
{
    juce::String error;
    auto plugin = ruzo::host::loadLv2 (juce::File (RUZO_LV2_BUNDLE), RUZO_LV2_URI, sampleRate, blockSize,
                                       error, description);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    juce::String error;
    auto plugin = ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), sampleRate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}

/** Two tones, a burst of noise and a step, loud enough to drive every band. */
float testSignal (int channel, long frame)
{
    const auto t = static_cast<double> (frame) / sampleRate;
    const auto noise =
        static_cast<double> ((static_cast<unsigned long> (frame) * 2654435761u + 97u * channel) % 2001u)
            / 1000.0
        - 1.0;
    const auto step = frame % 9600 < 4800 ? 0.1 : -0.1;
    return static_cast<float> (0.5 * std::sin (2.0 * M_PI * (channel == 0 ? 97.0 : 131.0) * t)
                               + 0.3 * std::sin (2.0 * M_PI * 3100.0 * t) + 0.1 * noise + step);
}

/** Both channels of the output, block after block. */
std::vector<float> render (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> rendered;
    rendered.reserve (2u * blocksPerRender * blockSize);
    long frame = 0;

    for (int block = 0; block < blocksPerRender; ++block, frame += blockSize)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, testSignal (channel, frame + i));

        plugin.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            rendered.insert (rendered.end(), buffer.getReadPointer (channel),
                             buffer.getReadPointer (channel) + blockSize);
    }

    return rendered;
}

/** One setting as each format carries it. The LV2 carries values in the parameter's units, mapped
    linearly from the host's 0…1 over the range in the Turtle files; the VST3 carries the plug-in's
    own normalised position (skewed for the edges). Values are chosen that both carry exactly:
    0.0625 of the LV2 edge range 25…22050 Hz is 1401.5625 Hz, which the VST3 receives as that text. */
struct Setting
{
    const char* name;
    float lv2Position;
    const char* vst3Text;
};
} // namespace

TEST (HostedLv2, ShowsTheSameParametersProgramsAndBusesAsTheVst3)
{
    juce::PluginDescription description;
    const auto lv2 = loadLv2 (&description);
    const auto vst3 = loadVst3();
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);

    EXPECT_EQ (description.name, "Ruzo");
    EXPECT_EQ (description.pluginFormatName, "LV2");
    EXPECT_EQ (description.fileOrIdentifier, RUZO_LV2_URI);
    EXPECT_EQ (lv2->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (lv2->getMainBusNumOutputChannels(), 2);

    // JUCE's LV2 hosting lists the parameters in an order of its own, with a bypass made from the
    // plug-in's "enabled" port; each of the eighteen is there once.
    std::map<juce::String, int> lv2Parameters;
    for (auto* parameter : lv2->getParameters())
        ++lv2Parameters[parameter->getName (100)];
    for (int index = 0; index < numberOfParameters; ++index)
        EXPECT_EQ (lv2Parameters[vst3->getParameters()[index]->getName (100)], 1) << index;

    // The two choices read as lists of choices, with the VST3's names for them.
    for (const auto* name : { "Distortion curve", "Solo band" })
    {
        auto* lv2Parameter = findParameter (*lv2, name);
        auto* vst3Parameter = findParameter (*vst3, name);
        ASSERT_TRUE (lv2Parameter != nullptr && vst3Parameter != nullptr);
        EXPECT_TRUE (lv2Parameter->isDiscrete()) << name;
        EXPECT_EQ (lv2Parameter->getNumSteps(), 5) << name;

        juce::StringArray vst3Choices;
        for (int choice = 0; choice < 5; ++choice)
            vst3Choices.add (vst3Parameter->getText (static_cast<float> (choice) / 4.0f, 100));
        EXPECT_EQ (lv2Parameter->getAllValueStrings().joinIntoString ("|"), vst3Choices.joinIntoString ("|"))
            << name;
    }

    ASSERT_EQ (lv2->getNumPrograms(), vst3->getNumPrograms());
    std::map<juce::String, int> lv2Programs;
    for (int program = 0; program < lv2->getNumPrograms(); ++program)
        ++lv2Programs[lv2->getProgramName (program)];
    for (int program = 0; program < vst3->getNumPrograms(); ++program)
        EXPECT_EQ (lv2Programs[vst3->getProgramName (program)], 1) << vst3->getProgramName (program);
}

TEST (HostedLv2, SoundsBitForBitLikeTheVst3)
{
    struct Case
    {
        const char* label;
        std::vector<Setting> settings;
    };

    const Case cases[] = {
        { "default settings", {} },
        { "an edge, a drive, the curve and the mix",
          { { "Filter edge 3", 0.0625f, "1401.5625" },
            { "Band 2 drive", 0.75f, "12" },
            { "Distortion curve", 0.5f, "Curve 3" },
            { "Global Wet / Dry", 0.5f, "50" } } },
    };

    std::vector<float> defaultOutput;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto lv2 = loadLv2();
        const auto vst3 = loadVst3();
        ASSERT_NE (lv2, nullptr);
        ASSERT_NE (vst3, nullptr);
        lv2->prepareToPlay (sampleRate, blockSize);
        vst3->prepareToPlay (sampleRate, blockSize);

        for (const auto& setting : c.settings)
        {
            auto* lv2Parameter = findParameter (*lv2, setting.name);
            auto* vst3Parameter = findParameter (*vst3, setting.name);
            ASSERT_TRUE (lv2Parameter != nullptr && vst3Parameter != nullptr);
            lv2Parameter->setValueNotifyingHost (setting.lv2Position);
            vst3Parameter->setValueNotifyingHost (vst3Parameter->getValueForText (setting.vst3Text));
        }

        const auto lv2Output = render (*lv2);
        const auto vst3Output = render (*vst3);
        ASSERT_EQ (lv2Output.size(), vst3Output.size());

        std::size_t differing = 0;
        for (std::size_t i = 0; i < lv2Output.size(); ++i)
            differing += lv2Output[i] != vst3Output[i] ? 1u : 0u;

        EXPECT_EQ (differing, 0u) << "of " << lv2Output.size() << " samples";

        // The settings did reach both plug-ins.
        if (c.settings.empty())
            defaultOutput = lv2Output;
        else
            EXPECT_NE (lv2Output, defaultOutput);

        lv2->releaseResources();
        vst3->releaseResources();
    }
}

TEST (HostedLv2, StateSavedByTheHostRestoresValuesAndProgramInAFreshInstance)
{
    const auto first = loadLv2();
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (sampleRate, blockSize);

    // A factory program, then edits on top of it, as a user works.
    const auto programName = juce::String ("Basic Lead");
    for (int program = 0; program < first->getNumPrograms(); ++program)
        if (first->getProgramName (program) == programName)
            first->setCurrentProgram (program);

    findParameter (*first, "Band 3 level")->setValueNotifyingHost (0.25f);
    findParameter (*first, "Solo band")->setValueNotifyingHost (0.75f);
    const auto firstOutput = render (*first);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    const auto second = loadLv2();
    ASSERT_NE (second, nullptr);
    second->prepareToPlay (sampleRate, blockSize);
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    const auto secondOutput = render (*second);

    juce::MemoryBlock restored;
    second->getStateInformation (restored);
    EXPECT_EQ (restored, state);

    for (int index = 0; index < first->getParameters().size(); ++index)
        EXPECT_EQ (second->getParameters()[index]->getValue(), first->getParameters()[index]->getValue())
            << first->getParameters()[index]->getName (100);

    // Same settings, same sound (the first render started from the edits' ramps, so compare the
    // second half of each).
    ASSERT_EQ (firstOutput.size(), secondOutput.size());
    const auto half = firstOutput.size() / 2;
    EXPECT_TRUE (std::equal (firstOutput.begin() + static_cast<long> (half), firstOutput.end(),
                             secondOutput.begin() + static_cast<long> (half)));
}
