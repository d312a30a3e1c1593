/*
 * Checks the parameter list a fresh processor shows a host against a table of expected entries:
 * order, identifier, name, label, default, discreteness and flags. It also checks the skewed range
 * of the filter edges, the store contents right after construction, how findParameter matches
 * identifiers, and how the host program interface selects factory programs and ignores invalid
 * indices. Each test builds its own processor, so the counters start fresh every time.
 */
#include "processor/TamarindAudioProcessor.h"
#include "state/FactoryPrograms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tamarind;

namespace
{
// One row of the expected host view; defaultValue is physical (dB, Hz, or a 0..1 fraction for
// mix), not normalised.
struct Expected
{
    const char* identifier;
    const char* name;
    const char* label;
    float defaultValue;
    bool discrete;
};

// clang-format off
constexpr Expected expectedLayout[] = {
    { "input", "Input", "dB", 0.0f, false },             { "output", "Output", "dB", 0.0f, false },
    { "shape", "Distortion curve", "", 0.0f, true },     { "solo", "Solo band", "", 0.0f, true },
    { "pre0", "Band 1 drive", "dB", 0.0f, false },       { "post0", "Band 1 level", "dB", 0.0f, false },
    { "pre1", "Band 2 drive", "dB", 0.0f, false },       { "post1", "Band 2 level", "dB", 0.0f, false },
    { "pre2", "Band 3 drive", "dB", 0.0f, false },       { "post2", "Band 3 level", "dB", 0.0f, false },
    { "pre3", "Band 4 drive", "dB", 0.0f, false },       { "post3", "Band 4 level", "dB", 0.0f, false },
    { "edge0", "Filter edge 1", "Hz", 25.0f, false },    { "edge1", "Filter edge 2", "Hz", 136.240784f, false },
    { "edge2", "Filter edge 3", "Hz", 742.462036f, false }, { "edge3", "Filter edge 4", "Hz", 4046.14453f, false },
    { "edge4", "Filter edge 5", "Hz", 22049.998f, false }, { "mix", "Global Wet / Dry", "%", 1.0f, false },
};
// clang-format on
} // namespace

TEST (Parameters, LayoutAsTheHostSeesIt)
{
    TamarindAudioProcessor processor;
    const auto& list = processor.getParameters();
    ASSERT_EQ (list.size(), 18);

    for (int i = 0; i < 18; ++i)
    {
        const auto& e = expectedLayout[i];
        auto* p = dynamic_cast<PhysicalParameter*> (list[i]);
        ASSERT_NE (p, nullptr);
        // The host list index, the parameter's own index and its slot in params.parameters must
        // agree, so the table order is the order a host sees.
        EXPECT_EQ (p, processor.params.parameters[static_cast<std::size_t> (i)]);
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_EQ (p->getParameterID(), e.identifier);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_EQ (p->getDefaultPhysicalValue(), e.defaultValue);
        // The normalised default comes from the physical one through the parameter's range, so a
        // float tolerance is used here.
        EXPECT_FLOAT_EQ (p->getDefaultValue(), p->convertTo0to1 (e.defaultValue));
        EXPECT_EQ (p->isDiscrete(), e.discrete);
        // Discrete parameters report five steps; continuous ones use JUCE's default step count.
        EXPECT_EQ (p->getNumSteps(), e.discrete ? 5 : juce::AudioProcessor::getDefaultNumParameterSteps());
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (p->getVersionHint(), 1);
    }
}

TEST (Parameters, EdgeRangeAndSkew)
{
    TamarindAudioProcessor processor;
    auto* edge2 = processor.params.findParameter ("edge2");
    const auto& range = edge2->getNormalisableRange();

    // Compared exactly, so these are the float ends the range computation yields, a hair outside
    // 25 Hz and 22050 Hz.
    EXPECT_EQ (range.start, 24.9999905f);
    EXPECT_EQ (range.end, 22050.0098f);
    EXPECT_NEAR (range.skew, 0.2024252f, 1e-6f);
    EXPECT_FALSE (range.symmetricSkew);
    // With this skew the middle edge's default of about 742.46 Hz lands on the normalised
    // midpoint.
    EXPECT_NEAR (edge2->getDefaultValue(), 0.5f, 1e-6f);

    // Normalised positions of the five edge defaults, parameters 12 to 16.
    const float expectedPositions[] = { 0.0127f, 0.3428f, 0.5000f, 0.7088f, 1.0000f };

    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_NEAR (processor.params.parameters[12 + k]->getDefaultValue(), expectedPositions[k], 1e-4f)
            << k;

    // Snapping leaves the nominal ends untouched even though the range reaches slightly beyond
    // them.
    EXPECT_EQ (range.snapToLegalValue (25.0f), 25.0f);
    EXPECT_EQ (range.snapToLegalValue (22050.0f), 22050.0f);
}

TEST (Parameters, FreshProcessorHoldsProgramZero)
{
    TamarindAudioProcessor processor;
    const auto snapshot = processor.params.store->read();

    // Construction has already changed state once, by loading program zero.
    EXPECT_EQ (processor.stateChangeCounter.load(), 1u);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (snapshot.factoryProgram, 0);
    EXPECT_EQ (processor.params.store->generation(), 19u) << "eighteen defaults plus one program";

    // The tolerance is relative, so for the zero defaults it demands exact equality.
    for (std::size_t i = 0; i < numParameters; ++i)
        EXPECT_NEAR (snapshot.values[i], expectedLayout[i].defaultValue,
                     expectedLayout[i].defaultValue * 1e-6f)
            << i;
}

TEST (Parameters, FindParameterIsExactAndNeverNull)
{
    TamarindAudioProcessor processor;
    auto& params = processor.params;

    EXPECT_EQ (params.findParameter ("edge3"), params.parameters[15]);
    EXPECT_EQ (params.findParameter ("mix"), params.parameters[17]);
    // Matching is case-sensitive, and an unknown or empty identifier yields the first parameter
    // instead of null, so callers may dereference the result.
    EXPECT_EQ (params.findParameter ("Edge3"), params.parameters[0]);
    EXPECT_EQ (params.findParameter (""), params.parameters[0]);
}

TEST (Parameters, ProgramsGoThroughTheHostProgramInterface)
{
    TamarindAudioProcessor processor;
    // Valid indices are 0 to 40; any index outside that gets an empty name.
    EXPECT_EQ (processor.getNumPrograms(), 41);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getProgramName (40), "Fuzz Drums");
    EXPECT_EQ (processor.getProgramName (41), "");
    EXPECT_EQ (processor.getProgramName (-1), "");

    processor.setCurrentProgram (5);
    EXPECT_EQ (processor.getCurrentProgram(), 5);
    // Selecting a valid program raises the counter from 1 to 2 and loads its values; program 5
    // sets the curve index to 2.
    EXPECT_EQ (processor.stateChangeCounter.load(), 2u);
    EXPECT_EQ (processor.params.findParameter ("shape")->getPhysicalValue(), 2.0f);

    const auto before = processor.params.store->read();

    // Out-of-range selections must leave values, the current program and the counter all
    // unchanged.
    for (const auto invalid : { 41, -1, 1000 })
        processor.setCurrentProgram (invalid);

    EXPECT_EQ (processor.params.store->read().values, before.values);
    EXPECT_EQ (processor.getCurrentProgram(), 5);
    EXPECT_EQ (processor.stateChangeCounter.load(), 2u);
}
