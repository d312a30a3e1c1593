/*
 * Runs the built plug-in, loaded through HostedPlugin as a host would load it, against what a host
 * sees: its description, the bus layouts it accepts, its eighteen parameters with their texts, its
 * output under out-of-range automation, and a fully dry pass-through. Each test builds its own
 * HostedPlugin, so no state carries from one test to the next. Each test stops with ASSERT_NE when
 * loading failed and the instance is null.
 */
#include "HostedPlugin.h"
#include "BusLayouts.h"

#include <cmath>
#include <limits>

using ruzo::test::HostedPlugin;

namespace
{
using Set = juce::AudioChannelSet;

using ruzo::test::mainBuses;

// The eighteenth parameter, "Global Wet / Dry" in the expected list below; a normalised 0 makes
// the output fully dry.
constexpr int mixIndex = 17;
} // namespace

// The description fields are those loadVst3 filled in while loading; the rest are asked of the
// running instance.
TEST (HostedPlugin, IdentityAsAHostSeesIt)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    const auto& d = hosted.description;

    EXPECT_EQ (d.name, "Ruzo");
    EXPECT_EQ (d.manufacturerName, "Quenbrook");
    EXPECT_EQ (d.version, "0.2.2");
    EXPECT_EQ (d.category, "Fx|Distortion");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    auto& p = *hosted.plugin;
    EXPECT_EQ (p.getName(), "Ruzo");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_TRUE (std::isinf (p.getTailLengthSeconds()));
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    // The same count of 41 factory programs that HostedStateTest walks one by one.
    EXPECT_EQ (p.getNumPrograms(), 41);
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST (HostedPlugin, AcceptsMatchingMonoOrStereoAndRefusesTheRest)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);

    struct Case
    {
        const char* label;
        juce::AudioProcessor::BusesLayout proposed;
        bool accepted;
    };

    // Only matching mono or matching stereo is accepted; mismatched widths and surround are
    // refused.
    const Case cases[] = {
        { "mono to mono", mainBuses (Set::mono(), Set::mono()), true },
        { "stereo to stereo", mainBuses (Set::stereo(), Set::stereo()), true },
        { "stereo to mono", mainBuses (Set::stereo(), Set::mono()), false },
        { "mono to stereo", mainBuses (Set::mono(), Set::stereo()), false },
        // A disabled bus is not an arrangement in VST3: the host deactivates the bus instead,
        // so that case is covered by the unit tests of the layout check itself.
        { "5.1 to 5.1", mainBuses (Set::create5point1(), Set::create5point1()), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hosted.plugin->checkBusesLayoutSupported (c.proposed), c.accepted) << c.label;
}

TEST (HostedPlugin, EighteenParametersInOrderWithNamesLabelsDefaultsTextsAndSteps)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);

    struct Expected
    {
        const char* name;
        const char* label;
        const char* defaultText;
        int steps; // 0: the host's default for continuous parameters
    };

    // clang-format off
    const Expected expected[] = {
        { "Input", "dB", "0.00", 0 },             { "Output", "dB", "0.00", 0 },
        { "Distortion curve", "", "Curve 1", 5 }, { "Solo band", "", "All bands", 5 },
        { "Band 1 drive", "dB", "0.00", 0 },      { "Band 1 level", "dB", "0.00", 0 },
        { "Band 2 drive", "dB", "0.00", 0 },      { "Band 2 level", "dB", "0.00", 0 },
        { "Band 3 drive", "dB", "0.00", 0 },      { "Band 3 level", "dB", "0.00", 0 },
        { "Band 4 drive", "dB", "0.00", 0 },      { "Band 4 level", "dB", "0.00", 0 },
        { "Filter edge 1", "Hz", "25", 0 },       { "Filter edge 2", "Hz", "136.241", 0 },
        { "Filter edge 3", "Hz", "742.462", 0 },  { "Filter edge 4", "Hz", "4046.1", 0 },
        { "Filter edge 5", "Hz", "22050", 0 },    { "Global Wet / Dry", "%", "100.00", 0 },
    };
    // clang-format on

    const auto& list = hosted.plugin->getParameters();
    ASSERT_GE (list.size(), 18) << "the VST3 wrapper may add bypass and program parameters after ours";

    // Only the first 18 entries are compared, because the list may be longer.
    for (int i = 0; i < 18; ++i)
    {
        const auto& e = expected[i];
        auto& p = *list[i];
        EXPECT_EQ (p.getName (100), e.name) << i;
        EXPECT_EQ (p.getLabel(), e.label) << i;
        // A prefix match, because the text may carry more digits than the expected string (for
        // example "4046.1").
        EXPECT_TRUE (p.getText (p.getDefaultValue(), 100).startsWith (e.defaultText))
            << i << " " << p.getText (p.getDefaultValue(), 100);
        // A fresh instance must still sit at every default.
        EXPECT_EQ (p.getCurrentValueAsText(), p.getText (p.getDefaultValue(), 100)) << i;
        EXPECT_EQ (p.isDiscrete(), e.steps != 0) << i;

        if (e.steps != 0)
        {
            EXPECT_EQ (p.getNumSteps(), e.steps) << i;
        }

        EXPECT_TRUE (p.isAutomatable()) << i;
    }

    // The edge defaults lie evenly on a log scale from 25 Hz to 22050 Hz: the middle one is
    // sqrt(25 × 22050) ≈ 742.46 Hz, which maps to the normalised centre.
    EXPECT_NEAR (list[14]->getDefaultValue(), 0.5f, 1e-5f) << "the middle edge sits at the centre";
}

TEST (HostedPlugin, HostTextEntryAndHostileAutomation)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    auto& shape = hosted.parameter (2);
    auto& input = hosted.parameter (0);
    auto& edge = hosted.parameter (13);

    // Text matching is case-sensitive. Unparseable or empty text falls back to 0.5 for the input
    // and to 0 for the edge.
    EXPECT_FLOAT_EQ (shape.getValueForText ("Curve 5"), 1.0f);
    EXPECT_FLOAT_EQ (shape.getValueForText ("curve 5"), 0.0f);
    EXPECT_FLOAT_EQ (input.getValueForText ("loud"), 0.5f);
    EXPECT_FLOAT_EQ (input.getValueForText (""), 0.5f);
    EXPECT_FLOAT_EQ (edge.getValueForText (""), 0.0f);

    // The input spans ±20 dB linearly, so 0.75 gives 10 dB. Values outside 0 to 1 are clamped to
    // the ends.
    EXPECT_EQ (input.getText (0.75f, 100), "10.00");
    EXPECT_EQ (input.getText (7.0f, 100), "20.00");
    EXPECT_EQ (input.getText (-3.0f, 100), "-20.00");
}

TEST (HostedPlugin, HostileAutomationNeverMakesTheOutputNonFinite)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    auto& plugin = *hosted.plugin;
    plugin.prepareToPlay (48000.0, 128);

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              7.0f,
                              -3.0f,
                              1e30f };

    // Because 6 divides 18, parameter i always receives hostile[i % 6], six times over the 108
    // blocks.
    for (int block = 0; block < 18 * 6; ++block)
    {
        hosted.set (block % 18, hostile[block % 6]);

        // The phase runs on with i + block × 128, so the sine stays continuous across blocks.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (c, i, std::sin (0.05f * static_cast<float> (i + block * 128)));

        plugin.processBlock (buffer, midi);

        // ASSERT stops at the first non-finite sample, and the message reports its block.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << block;
    }
}

TEST (HostedPlugin, FullyDryAudioPassesThroughInMonoAndStereo)
{
    for (const auto channels : { 1, 2 })
    {
        // A fresh instance for each width, so the layout set here is the only one it has had.
        HostedPlugin hosted;
        ASSERT_NE (hosted.plugin, nullptr);
        auto& plugin = *hosted.plugin;
        const auto set = channels == 1 ? Set::mono() : Set::stereo();
        // The layout is set before prepareToPlay, so preparation sees the chosen width.
        ASSERT_TRUE (plugin.setBusesLayout (mainBuses (set, set)));

        // Mix is set before preparation, so the first block is already fully dry.
        hosted.set (mixIndex, 0.0f);
        plugin.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> buffer (channels, 256);
        juce::MidiBuffer midi;
        // A fixed seed makes the input the same on every run.
        juce::Random random (3);

        for (int block = 0; block < 8; ++block)
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);

            // processBlock works in place, so the input has to be copied before the call.
            juce::AudioBuffer<float> input (buffer);
            plugin.processBlock (buffer, midi);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i))
                        << channels << " " << c << " " << i;
        }

        plugin.releaseResources();
    }
}
