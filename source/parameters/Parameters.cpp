/*
 * Defines each host parameter's range, default and choice names, and registers one parameter per
 * row with the processor, all sharing one snapshot store. setEdge clamps one edge against its
 * neighbours and half the sample rate inside the store's update, so the rule is checked against
 * the snapshot that is actually published. applyFactoryProgram turns a whole engine-settings row
 * back into parameter values, snaps each one to its range and publishes them all in one update.
 * After each write, the affected parameters are told of the stored value.
 */
#include "Parameters.h"

#include <cmath>
#include <limits>

namespace tamarind
{

namespace
{
// The bounds are the exact floats the host has always seen: a hair beyond the round numbers,
// so that 25 Hz, 22050 Hz, ±20 dB and ±12 dB are themselves inside the ranges.
constexpr float gainLimit = 20.0000038f;
constexpr float levelLimit = 12.0000029f;
constexpr float edgeStart = 24.9999905f;
constexpr float edgeEnd = 22050.0098f;
constexpr float middleEdgeDefault = 742.462036f;

// The edge rule: each edge keeps half an octave from its neighbours and stays within
// lowestEdge ... min (highestEdge, fs / 2), with fs as the host last prepared it. Why these are not
// the range's bounds nor the engine's: EngineSettings.h.
constexpr double lowestEdge = 25.0;
constexpr double highestEdge = 22050.0;
// The square root of 2, the frequency ratio of half an octave.
constexpr double halfOctave = 1.4142135623730951;
// Stands in for the rate until a finite positive one has been stored; with it, the upper bound is
// min (22050, 22050) = 22050 Hz.
constexpr double sampleRateBeforePrepare = 44100.0;

constexpr int noChoices = 0;
constexpr int curveChoices = 1;
constexpr int soloChoices = 2;

// Any other set, noChoices included, gets an empty list. Each choice set's five names match the
// whole values 0 … 4 of its row.
juce::StringArray choiceNames (int choiceSet)
{
    if (choiceSet == curveChoices)
        return { "Curve 1", "Curve 2", "Curve 3", "Curve 4", "Curve 5" };

    if (choiceSet == soloChoices)
        return { "All bands", "Band 1", "Band 2", "Band 3", "Band 4" };

    return {};
}
} // namespace

// Row k describes the parameter known by parameterIdentifiers[k].
// clang-format off
const std::array<ParameterDescription, numParameters> parameterDescriptions { {
    { "Input",             -gainLimit,  gainLimit,  0.0f, false, 0.0f,        "dB", noChoices },
    { "Output",            -gainLimit,  gainLimit,  0.0f, false, 0.0f,        "dB", noChoices },
    { "Distortion curve",  0.0f,        4.0f,       1.0f, false, 0.0f,        "",   curveChoices },
    { "Solo band",         0.0f,        4.0f,       1.0f, false, 0.0f,        "",   soloChoices },
    { "Band 1 drive",      -24.0f,      24.0f,      0.0f, false, 0.0f,        "dB", noChoices },
    { "Band 1 level",      -levelLimit, levelLimit, 0.0f, false, 0.0f,        "dB", noChoices },
    { "Band 2 drive",      -24.0f,      24.0f,      0.0f, false, 0.0f,        "dB", noChoices },
    { "Band 2 level",      -levelLimit, levelLimit, 0.0f, false, 0.0f,        "dB", noChoices },
    { "Band 3 drive",      -24.0f,      24.0f,      0.0f, false, 0.0f,        "dB", noChoices },
    { "Band 3 level",      -levelLimit, levelLimit, 0.0f, false, 0.0f,        "dB", noChoices },
    { "Band 4 drive",      -24.0f,      24.0f,      0.0f, false, 0.0f,        "dB", noChoices },
    { "Band 4 level",      -levelLimit, levelLimit, 0.0f, false, 0.0f,        "dB", noChoices },
    // The defaults are 25 × 882^(k/4), k = 0 … 4, as floats just below the series where rounding
    // would otherwise leave the last edge above 22050 Hz.
    { "Filter edge 1",     edgeStart,   edgeEnd,    0.0f, true,  25.0f,       "Hz", noChoices },
    { "Filter edge 2",     edgeStart,   edgeEnd,    0.0f, true,  136.240784f, "Hz", noChoices },
    { "Filter edge 3",     edgeStart,   edgeEnd,    0.0f, true,  742.462036f, "Hz", noChoices },
    { "Filter edge 4",     edgeStart,   edgeEnd,    0.0f, true,  4046.14453f, "Hz", noChoices },
    { "Filter edge 5",     edgeStart,   edgeEnd,    0.0f, true,  22049.998f,  "Hz", noChoices },
    { "Global Wet / Dry",  0.0f,        1.0f,       0.0f, false, 1.0f,        "%",  noChoices },
} };
// clang-format on

juce::NormalisableRange<float> rangeFor (const ParameterDescription& description)
{
    // An interval of 0 leaves the range continuous; the choice rows use 1, so only whole values
    // exist.
    juce::NormalisableRange<float> range { description.start, description.end, description.interval };

    if (description.edgeSkew)
    {
        // Puts the middle default edge at the centre of the normalised range; computed in single
        // precision so the host sees the same normalised values it always has.
        const float centreProportion =
            (middleEdgeDefault - description.start) / (description.end - description.start);
        // The normalised value is proportion^skew, so the centre proportion maps to 0.5. Here the
        // proportion is about 0.0326 and the skew about 0.202. The skew is not applied
        // symmetrically about the middle.
        range.skew = std::log (0.5f) / std::log (centreProportion);
        range.symmetricSkew = false;
    }

    return range;
}

Parameters::Parameters (juce::AudioProcessor& processor)
    : store (std::make_shared<ParameterStateStore>())
{
    for (std::size_t index = 0; index < numParameters; ++index)
    {
        const auto& description = parameterDescriptions[index];
        auto parameter = std::make_unique<PhysicalParameter> (
            parameterIdentifiers[index], description.name, rangeFor (description), description.defaultValue,
            description.label, store, index, choiceNames (description.choiceSet));
        // addParameter hands ownership to the processor; this array keeps only the pointer.
        parameters[index] = parameter.get();
        processor.addParameter (parameter.release());
    }
}

PhysicalParameter* Parameters::findParameter (const juce::String& identifier) const
{
    for (auto* parameter : parameters)
        if (parameter->getParameterID() == identifier)
            return parameter;

    // An identifier that matches no parameter gets the input parameter rather than null.
    return parameters[ParameterIndex::input];
}

void Parameters::setEdge (unsigned int edgeIndex, float frequency)
{
    // An edge index out of range or a non-finite frequency is ignored.
    if (edgeIndex >= numEdges || ! std::isfinite (frequency))
        return;

    const auto slot = ParameterIndex::edge (edgeIndex);
    const auto rate = sampleRate.load (std::memory_order_relaxed);
    const double fs =
        std::isfinite (rate) && rate > 0.0f ? static_cast<double> (rate) : sampleRateBeforePrepare;

    // The bounds come from the snapshot being modified. If another writer moves a neighbour first,
    // the update runs this function again against the new neighbour.
    store->update (
        [&] (ParameterSnapshot& snapshot)
        {
            double lo = lowestEdge;
            double hi = std::min (highestEdge, fs * 0.5);

            if (edgeIndex > 0)
            {
                // The edge below, times √2, raises the lower bound, never below 25 Hz. For the
                // third edge with the defaults, the limits are about 136.24 × 1.414 ≈ 192.67 Hz
                // and 4046.14 / 1.414 ≈ 2861.06 Hz.
                const auto above = static_cast<double> (snapshot.values[slot - 1]) * halfOctave;

                if (above > lowestEdge)
                    lo = above;
            }

            if (edgeIndex + 1 < numEdges)
            {
                const auto below = static_cast<double> (snapshot.values[slot + 1]) / halfOctave;

                if (below < hi)
                    hi = below;
            }

            // Round the bounds inwards so the stored float honours the gaps exactly.
            auto loF = static_cast<float> (lo);
            auto hiF = static_cast<float> (hi);

            if (static_cast<double> (loF) < lo)
                loF = std::nextafter (loF, std::numeric_limits<float>::infinity());

            if (static_cast<double> (hiF) > hi)
                hiF = std::nextafter (hiF, -std::numeric_limits<float>::infinity());

            // Neighbours less than an octave apart leave no room, and an infinite lower neighbour
            // makes loF infinite; either way the stored value stays.
            if (! std::isfinite (loF) || ! std::isfinite (hiF) || loF > hiF)
                return;

            snapshot.values[slot] = juce::jlimit (loF, hiF, frequency);
        });

    // Runs once, after publication, because the update's function may run more than once.
    parameters[slot]->notifyStoredValue();
}

void Parameters::applyFactoryProgram (const EngineSettings& settings, bool withGestures, int programIndex)
{
    std::array<float, numParameters> values {};
    values[ParameterIndex::input] = settings.inputGain;
    values[ParameterIndex::output] = settings.outputGain;
    values[ParameterIndex::shape] = static_cast<float> (settings.curve);
    // Inverts toEngineSettings: allBands (-1) is stored as 0, "All bands".
    values[ParameterIndex::solo] = static_cast<float> (settings.soloBand + 1);

    for (std::size_t band = 0; band < numBands; ++band)
    {
        values[ParameterIndex::drive (band)] = settings.drive[band];
        values[ParameterIndex::level (band)] = settings.level[band];
    }

    for (std::size_t edge = 0; edge < numEdges; ++edge)
        values[ParameterIndex::edge (edge)] = static_cast<float> (settings.edges[edge]);

    values[ParameterIndex::mix] = settings.mix;

    // Every parameter's gesture opens before the publish and closes only after the notifications.
    if (withGestures)
        for (auto* parameter : parameters)
            parameter->beginChangeGesture();

    std::array<float, numParameters> snapped {};

    // Snapping is done before the update, so the function that may rerun only copies. It clamps
    // and rounds to the interval: a curve of 7 becomes 4.
    for (std::size_t index = 0; index < numParameters; ++index)
        snapped[index] = parameters[index]->getNormalisableRange().snapToLegalValue (values[index]);

    store->update (
        [&] (ParameterSnapshot& snapshot)
        {
            for (std::size_t index = 0; index < numParameters; ++index)
                if (std::isfinite (values[index]))
                    snapshot.values[index] = snapped[index];

            // A negative programIndex keeps the stored program number.
            if (programIndex >= 0)
                snapshot.factoryProgram = programIndex;
        });

    notifyAll();

    if (withGestures)
        for (auto* parameter : parameters)
            parameter->endChangeGesture();
}

void Parameters::notifyAll()
{
    for (auto* parameter : parameters)
        parameter->notifyStoredValue();
}

} // namespace tamarind
