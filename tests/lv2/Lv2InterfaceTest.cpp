// The built Ruzo.lv2 through a plain LV2 host on lilv: what any LV2 host sends, including what a
// careless one sends, is absorbed, and the audio thread makes no heap call.

#include "HeapCallCounter.h"
#include "Lv2Host.h"
#include "state/FactoryPrograms.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using ruzo::test::Lv2Host;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockFrames = 512;

const char* const identifiers[] = { "input", "output", "shape", "solo",  "pre0",  "post0",
                                    "pre1",  "post1",  "pre2",  "post2", "pre3",  "post3",
                                    "edge0", "edge1",  "edge2", "edge3", "edge4", "mix" };

constexpr std::size_t numberOfParameters = std::size (identifiers);

/** A factory program's eighteen values in the order of `identifiers`. */
std::array<float, numberOfParameters> valuesOfProgram (const char* name)
{
    const auto program = std::find_if (tamarind::factoryPrograms.begin(), tamarind::factoryPrograms.end(),
                                       [&] (const auto& p) { return std::string (p.name) == name; });
    EXPECT_NE (program, tamarind::factoryPrograms.end()) << name;

    if (program == tamarind::factoryPrograms.end())
        return {};

    const auto& s = program->settings;
    return { s.inputGain,
             s.outputGain,
             static_cast<float> (s.curve),
             static_cast<float> (s.soloBand + 1),
             s.drive[0],
             s.level[0],
             s.drive[1],
             s.level[1],
             s.drive[2],
             s.level[2],
             s.drive[3],
             s.level[3],
             static_cast<float> (s.edges[0]),
             static_cast<float> (s.edges[1]),
             static_cast<float> (s.edges[2]),
             static_cast<float> (s.edges[3]),
             static_cast<float> (s.edges[4]),
             s.mix };
}

struct Lv2Plugin : Lv2Host
{
    Lv2Plugin()
        : Lv2Host (RUZO_LV2_BUNDLE, RUZO_LV2_URI, sampleRate, blockFrames)
    {
    }

    /** A loud two-tone signal with a little noise, block after block. */
    void fillInput (int frames)
    {
        for (std::size_t channel = 0; channel < input.size(); ++channel)
            for (int i = 0; i < frames; ++i, ++phase)
            {
                const auto t = static_cast<double> (phase) / sampleRate;
                const auto noise = static_cast<double> ((phase * 2654435761u) % 1000u) / 1000.0 - 0.5;
                input[channel][static_cast<std::size_t> (i)] =
                    static_cast<float> (0.6 * std::sin (2.0 * M_PI * 110.0 * t)
                                        + 0.3 * std::sin (2.0 * M_PI * 2500.0 * t) + 0.05 * noise);
            }
    }

    bool outputIsFinite (int frames) const
    {
        for (const auto& channel : output)
            for (int i = 0; i < frames; ++i)
                if (! std::isfinite (channel[static_cast<std::size_t> (i)]))
                    return false;

        return true;
    }

    void process (int blocks)
    {
        for (int block = 0; block < blocks; ++block)
        {
            fillInput (blockFrames);
            run (blockFrames);
        }
    }

    /** Every parameter was reported with the value in `expected`, to float precision (an edge of a
        program is held by the parameter's range, 22050.01 Hz becoming 22050.0098). */
    void expectReportedValues (const std::array<float, numberOfParameters>& expected) const
    {
        for (std::size_t index = 0; index < numberOfParameters; ++index)
        {
            float reported = 0.0f;
            ASSERT_TRUE (reportedValue (identifiers[index], reported))
                << identifiers[index] << " not reported";
            EXPECT_NEAR (reported, expected[index], std::max (1.0e-6f, std::abs (expected[index]) * 1.0e-6f))
                << identifiers[index];
        }
    }

    unsigned long phase = 0;
};
} // namespace

TEST (Lv2Interface, LoadsFromTheBundleAndProcessesStereo)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();
    EXPECT_EQ (plugin.input.size(), 2u);
    EXPECT_EQ (plugin.output.size(), 2u);

    plugin.process (20);
    EXPECT_TRUE (plugin.outputIsFinite (blockFrames));

    // The default program passes the signal: the output is not silence.
    double energy = 0.0;
    for (const auto value : plugin.output[0])
        energy += static_cast<double> (value) * value;
    EXPECT_GT (energy, 1.0);
}

TEST (Lv2Interface, TurtleFilesDescribeTheEighteenParametersAndTheFactoryPrograms)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

    // The ranges and defaults as the Turtle files give them: six significant digits, the defaults
    // after one round trip through the parameter's normalised range.
    // Units as hosts print them; the mix travels as a fraction and has none.
    struct Expected
    {
        const char* identifier;
        const char* label;
        float minimum;
        float maximum;
        float defaultValue;
        const char* unit;
    };

    const char* const dB = LV2_UNITS__db;
    const char* const Hz = LV2_UNITS__hz;

    const Expected expected[] = {
        { "input", "Input", -20, 20, 0, dB },
        { "output", "Output", -20, 20, 0, dB },
        { "shape", "Distortion curve", 0, 4, 0, "" },
        { "solo", "Solo band", 0, 4, 0, "" },
        { "pre0", "Band 1 drive", -24, 24, 0, dB },
        { "post0", "Band 1 level", -12, 12, 0, dB },
        { "pre1", "Band 2 drive", -24, 24, 0, dB },
        { "post1", "Band 2 level", -12, 12, 0, dB },
        { "pre2", "Band 3 drive", -24, 24, 0, dB },
        { "post2", "Band 3 level", -12, 12, 0, dB },
        { "pre3", "Band 4 drive", -24, 24, 0, dB },
        { "post3", "Band 4 level", -12, 12, 0, dB },
        { "edge0", "Filter edge 1", 25, 22050, 25, Hz },
        { "edge1", "Filter edge 2", 25, 22050, 136.241f, Hz },
        { "edge2", "Filter edge 3", 25, 22050, 742.462f, Hz },
        { "edge3", "Filter edge 4", 25, 22050, 4046.15f, Hz },
        { "edge4", "Filter edge 5", 25, 22050, 22050, Hz },
        { "mix", "Global Wet / Dry", 0, 1, 1, "" },
    };

    const auto described = plugin.describedParameters();
    ASSERT_EQ (described.size(), std::size (expected));

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.identifier);
        const auto it = std::find_if (described.begin(), described.end(),
                                      [&] (const auto& d) { return d.identifier == e.identifier; });
        ASSERT_NE (it, described.end());
        EXPECT_EQ (it->label, e.label);
        EXPECT_FLOAT_EQ (it->minimum, e.minimum);
        EXPECT_FLOAT_EQ (it->maximum, e.maximum);
        EXPECT_FLOAT_EQ (it->defaultValue, e.defaultValue);

        EXPECT_EQ (it->unit, e.unit);

        const bool isChoice = std::string (e.identifier) == "shape" || std::string (e.identifier) == "solo";
        EXPECT_EQ (it->scalePoints.size(), isChoice ? 5u : 0u);
        EXPECT_EQ (it->isEnumeration, isChoice);

        // Whole numbers for the choices, so that hosts that show no scale points step them one
        // choice at a time.
        EXPECT_EQ (it->valueType, isChoice ? LV2_ATOM__Int : LV2_ATOM__Float);

        // Each choice's scale point stands at the value the parameter takes for it.
        for (const auto& [label, value] : it->scalePoints)
        {
            const auto choice =
                std::string (e.identifier) == "shape"
                    ? std::stoi (label.substr (std::string ("Curve ").size())) - 1
                    : (label == "All bands" ? 0 : std::stoi (label.substr (std::string ("Band ").size())));
            EXPECT_EQ (value, static_cast<float> (choice)) << label;
        }
    }

    const auto presets = plugin.presetLabels();
    EXPECT_EQ (presets.size(), 41u);
    for (const auto* name : { "Default", "DrumSmasher", "Basic Lead", "KordKrunch+Hi", "Fuzz Drums" })
        EXPECT_EQ (std::count (presets.begin(), presets.end(), name), 1) << name;
}

TEST (Lv2Interface, HostileParameterValuesChangeNothingOrAreClamped)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1.0e30f,
                              -1.0e30f,
                              std::numeric_limits<float>::denorm_min() };

    for (const auto value : hostile)
    {
        for (const auto* identifier : identifiers)
            plugin.queueParameter (identifier, value);

        plugin.process (4);
        EXPECT_TRUE (plugin.outputIsFinite (blockFrames)) << value;
    }

    // A value carried in an atom of the wrong type.
    for (const auto* identifier : identifiers)
        plugin.queueParameterAsInteger (identifier, 1000000);

    plugin.process (4);
    EXPECT_TRUE (plugin.outputIsFinite (blockFrames));

    // Still in working order: fully dry, unity output gain, the input comes back bit for bit.
    plugin.queueParameter ("mix", 0.0f);
    plugin.queueParameter ("output", 0.0f);
    plugin.process (10);
    plugin.fillInput (blockFrames);
    const auto expected = plugin.input;
    plugin.run (blockFrames);

    EXPECT_EQ (plugin.output, expected);
}

TEST (Lv2Interface, EmptyRunsAndUnconnectedAudioPortsAreAbsorbed)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

    plugin.queueParameter ("pre0", 12.0f);
    plugin.run (0);
    plugin.run (0);

    // A host that leaves the audio ports unconnected for a run.
    plugin.fillInput (blockFrames);
    plugin.run (blockFrames, false, true);
    EXPECT_TRUE (plugin.outputIsFinite (blockFrames));
    plugin.run (blockFrames, true, false);
    plugin.run (blockFrames, false, false);

    plugin.process (4);
    EXPECT_TRUE (plugin.outputIsFinite (blockFrames));
}

TEST (Lv2Interface, StateSavedByTheHostRestoresEveryValueInAFreshInstance)
{
    Lv2Plugin first;
    ASSERT_TRUE (first.isLoaded()) << first.getError();

    const std::pair<const char*, float> settings[] = { { "input", 3.5f },    { "shape", 3.0f },
                                                       { "solo", 2.0f },     { "pre2", -7.25f },
                                                       { "post1", 4.0f },    { "edge1", 300.0f },
                                                       { "edge3", 5000.0f }, { "mix", 0.625f } };

    for (const auto& [identifier, value] : settings)
        first.queueParameter (identifier, value);

    first.process (2);
    const auto state = first.saveState();
    ASSERT_FALSE (state.empty());

    Lv2Plugin second;
    ASSERT_TRUE (second.isLoaded()) << second.getError();
    ASSERT_TRUE (second.restoreState (state));
    second.process (2);

    // The fresh instance saves exactly what the first one saved: all eighteen values and the
    // program are in that document.
    EXPECT_EQ (second.saveState(), state);

    // A restore tells the host every value, and those set on the first instance came through.
    for (const auto& [identifier, value] : settings)
    {
        float restored = 0.0f;
        ASSERT_TRUE (second.reportedValue (identifier, restored));
        EXPECT_NEAR (restored, value, std::abs (value) * 1e-6f) << identifier;
    }
}

TEST (Lv2Interface, RunMakesNoHeapCallWithParametersChangingEveryBlock)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();
    plugin.process (8);

    long heapCalls = 0;
    int blocks = 0;
    {
        const auto before = ruzo::test::countedHeapCalls();
        const ruzo::test::CountHeapCallsOnThisThread counting;

        for (; blocks < 400; ++blocks)
        {
            const auto position = static_cast<float> (blocks % 40) / 40.0f;
            plugin.queueParameter ("pre1", -24.0f + 48.0f * position);
            plugin.queueParameter ("edge2", 300.0f + 2000.0f * position);
            plugin.queueParameter ("shape", static_cast<float> (blocks % 5));
            plugin.queueParameter ("mix", position);
            plugin.fillInput (blockFrames);
            plugin.run (blockFrames);
        }

        heapCalls = ruzo::test::countedHeapCalls() - before;
    }

    EXPECT_EQ (heapCalls, 0) << heapCalls << " heap calls in " << blocks << " runs";
}

TEST (Lv2Interface, TheFirstRunReportsEveryValueWithoutAnyEdit)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

    plugin.process (1);
    EXPECT_EQ (plugin.reportsInLastRun(), numberOfParameters);
    plugin.expectReportedValues (valuesOfProgram ("Default"));

    // Each value travels in the atom type its parameter is declared with: hosts read a property's
    // value by that type.
    const auto described = plugin.describedParameters();
    ASSERT_EQ (described.size(), numberOfParameters);

    for (const auto& parameter : described)
        EXPECT_EQ (plugin.reportedValueType (parameter.identifier), parameter.valueType)
            << parameter.identifier;

    // Reported once: a run without a change or a request tells the host nothing new.
    plugin.process (1);
    EXPECT_EQ (plugin.reportsInLastRun(), 0u);
}

TEST (Lv2Interface, ChoicesTakeAndReportWholeNumbers)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();
    plugin.process (1);

    // As hosts that read the declared atom:Int send them; a host's own edits are not echoed, so the
    // values are asked for.
    plugin.queueParameterAsInteger ("shape", 3);
    plugin.queueParameterAsInteger ("solo", 2);
    plugin.process (1);
    plugin.queuePatchGet();
    plugin.process (1);

    for (const auto& [identifier, expected] : { std::pair { "shape", 3.0f }, std::pair { "solo", 2.0f } })
    {
        float reported = -1.0f;
        ASSERT_TRUE (plugin.reportedValue (identifier, reported)) << identifier;
        EXPECT_EQ (reported, expected) << identifier;
        EXPECT_EQ (plugin.reportedValueType (identifier), LV2_ATOM__Int) << identifier;
    }
}

TEST (Lv2Interface, PatchGetIsAnsweredWithTheValuesAskedFor)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

    // Hosts such as Ardour send patch:Get only to an input, and read patch:Set only from an output,
    // that declares patch messages.
    EXPECT_EQ (plugin.patchMessagePorts (true), std::vector<std::string> { "in" });
    EXPECT_EQ (plugin.patchMessagePorts (false), std::vector<std::string> { "out" });

    auto expected = valuesOfProgram ("Default");
    const std::pair<std::size_t, float> edits[] = {
        { 0, -3.5f }, { 2, 4.0f }, { 9, 6.25f }, { 15, 9000.0f }, { 17, 0.375f }
    };
    for (const auto& [index, value] : edits)
    {
        plugin.queueParameter (identifiers[index], value);
        expected[index] = value;
    }
    plugin.process (2);

    // Without a property (and without a subject, as Ardour asks): all eighteen, with the host's own
    // edits among them.
    plugin.forgetReportedValues();
    plugin.queuePatchGet();
    plugin.process (1);
    EXPECT_EQ (plugin.reportsInLastRun(), numberOfParameters);
    plugin.expectReportedValues (expected);

    // With a property: that one parameter only.
    for (const auto index : { std::size_t { 1 }, std::size_t { 15 }, std::size_t { 17 } })
    {
        plugin.forgetReportedValues();
        plugin.queuePatchGet (identifiers[index]);
        plugin.process (1);
        EXPECT_EQ (plugin.reportsInLastRun(), 1u) << identifiers[index];
        float reported = 0.0f;
        EXPECT_TRUE (plugin.reportedValue (identifiers[index], reported)) << identifiers[index];
        EXPECT_EQ (reported, expected[index]) << identifiers[index];
    }

    // A property that is not a parameter of this plug-in is no question for it.
    plugin.queuePatchGet ("no-such-parameter");
    plugin.process (1);
    EXPECT_EQ (plugin.reportsInLastRun(), 0u);
}

TEST (Lv2Interface, EveryValueIsReportedAfterAStateRestoreAndAfterAProgramChange)
{
    Lv2Plugin first;
    ASSERT_TRUE (first.isLoaded()) << first.getError();
    ASSERT_TRUE (first.applyPreset ("Basic Lead"));
    first.process (2);
    const auto state = first.saveState();
    ASSERT_FALSE (state.empty());

    // A restore that changes nothing the host knew is still reported in full: the host cannot know
    // what the restored document held.
    Lv2Plugin second;
    ASSERT_TRUE (second.isLoaded()) << second.getError();
    ASSERT_TRUE (second.applyPreset ("Basic Lead"));
    second.process (2);
    second.forgetReportedValues();
    ASSERT_TRUE (second.restoreState (state));
    second.process (1);
    EXPECT_EQ (second.reportsInLastRun(), numberOfParameters);
    second.expectReportedValues (valuesOfProgram ("Basic Lead"));

    // A program whose values partly equal those before it.
    for (const auto* program : { "DrumSmasher", "Default", "Fuzz Drums" })
    {
        SCOPED_TRACE (program);
        second.forgetReportedValues();
        ASSERT_TRUE (second.applyPreset (program));
        second.process (1);
        EXPECT_EQ (second.reportsInLastRun(), numberOfParameters);
        second.expectReportedValues (valuesOfProgram (program));
    }
}

TEST (Lv2Interface, AnsweringPatchGetMakesNoHeapCall)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();
    plugin.process (8);

    long heapCalls = 0;
    {
        const auto before = ruzo::test::countedHeapCalls();
        const ruzo::test::CountHeapCallsOnThisThread counting;

        for (int block = 0; block < 200; ++block)
        {
            if (block % 2 == 0)
                plugin.queuePatchGet();
            else
                plugin.queuePatchGet (identifiers[static_cast<std::size_t> (block) % numberOfParameters]);

            plugin.fillInput (blockFrames);
            plugin.run (blockFrames);
        }

        heapCalls = ruzo::test::countedHeapCalls() - before;
    }

    EXPECT_EQ (heapCalls, 0);
}
