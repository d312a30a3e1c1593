/*
 * Checks the factory program table and how a chosen program reaches the processor's parameter
 * store. A local copy of the published table is compared field by field with factoryPrograms.
 * storedValuesOf flattens one program's EngineSettings into the eighteen-slot order the store
 * holds, so a stored snapshot can be compared whole. The other tests drive a
 * TamarindAudioProcessor through setCurrentProgram (the host path) and selectFactoryProgram (the
 * editor path), with ParameterEvents recording each notification. That record tells a host change,
 * which sends no gestures, apart from an editor selection, which wraps every change in begin and
 * end.
 */
#include "state/FactoryPrograms.h"
#include "StateTestSupport.h"
#include "processor/TamarindAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tamarind;

namespace
{
/** The published program table: decibels to four decimals, edges to two. */
struct PublishedRow
{
    // The row mirrors EngineSettings: curve is the zero-based curve index, input and output are
    // gains in decibels, drive and level hold one value per band, and edges holds the five band
    // edges.
    const char* name;
    int curve;
    double input, output;
    double drive[4];
    double level[4];
    // Five edges bound four bands; the outer two are the limits, for example Default spans 25.00
    // to 22050.00.
    double edges[5];
};

// clang-format off
const PublishedRow publishedRows[] = {
    { "Default", 0, 0, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 25.00, 136.24, 742.46, 4046.14, 22050.00 } },
    { "DrumSmasher", 0, 4, -18, { 17.6667, 12, 0, 20 }, { 12, 12, -12, 4.5 }, { 25.00, 95.93, 4046.14, 6459.17, 13028.09 } },
    { "AnalogDrums", 1, -2, -18, { 20, 13, 13, 20 }, { 12, 12, 12, 12 }, { 187.63, 1849.07, 2937.98, 4929.50, 8975.22 } },
    { "DrumsOfDoom", 1, 20, -17, { 20, 10.6667, 0.3333, 5.3333 }, { 12, 12, 0, 7 }, { 25.00, 233.31, 4073.79, 5648.71, 13877.54 } },
    { "DrumSqueeze", 2, 16, -12, { 20, 10.6667, 0.3333, 20 }, { -12, 12, 12, -12 }, { 25.00, 233.31, 2118.84, 5648.71, 13877.54 } },
    { "Tightener", 2, 1, -11.5, { 20, 7.6667, 14, 6.3333 }, { 6, 8.5, 12, 12 }, { 59.82, 94.97, 752.64, 4929.50, 13877.54 } },
    { "GrungeKord", 3, 20, -16, { 0, 0, 0, -0.3333 }, { 12, 12, 12, 12 }, { 55.08, 500.21, 1043.61, 2006.50, 22050.01 } },
    { "Resofuzz", 2, 6.5, -11.5, { 10.3333, 0, -0.3333, 18 }, { 8.5, -12, 8.5, 12 }, { 59.82, 306.36, 752.64, 3754.15, 6835.23 } },
    { "BigNoiseKord", 3, 20, -12, { 1.3333, 16.6667, 18.3333, -10.3333 }, { -0.5, 12, 3, -12 }, { 25.00, 227.04, 1043.61, 3964.33, 8048.76 } },
    { "Acoustifuzz", 3, -13.5, -1.5, { 1.3333, -8.6667, 0.3333, 20 }, { -0.5, 12, -12, 4.5 }, { 25.00, 100.28, 1043.61, 4929.50, 13877.54 } },
    { "KordBright", 4, 8, -7.5, { -6, 0, 0, 11.6667 }, { -2.5, -7.5, 12, 6 }, { 97.59, 693.59, 2006.50, 4668.15, 12445.02 } },
    { "ChordRez", 1, 17.5, -13, { 6.6667, 0, 5.3333, 0 }, { 12, -12, 12, -12 }, { 233.31, 402.27, 862.45, 1447.07, 22050.01 } },
    { "PowerChord", 1, 15, -13.5, { 20, 14, 5, 0.3333 }, { 12, 12, -4.5, -12 }, { 59.82, 290.11, 1043.61, 2118.84, 22050.01 } },
    { "KordKrunch+Hi", 4, 15, -9.5, { 15.6667, -5.3333, -12.3333, 8.3333 }, { 1.5, 12, -4.5, 5.5 }, { 59.82, 200.61, 773.42, 4301.87, 8975.22 } },
    { "Basic Lead", 2, 20, -7, { 9.3333, 20, 4, -13.3333 }, { 12, 12, -8.5, -12 }, { 78.48, 163.74, 460.96, 1570.28, 6651.57 } },
    { "Cutting Lead", 0, 20, -15, { -14, 16.6667, -8, 16.3333 }, { 12, 12, 12, -12 }, { 59.82, 215.00, 712.74, 1613.64, 4073.79 } },
    { "60s Lead", 1, 20, -11.5, { 18.3333, 9.6667, -5, -20 }, { 2, 12, 7.5, -12 }, { 92.41, 215.00, 621.99, 1613.64, 6129.67 } },
    { "Clean Licks", 4, 6, 6, { -4.6667, 0, 7.3333, 13.6667 }, { -6, -4, -3, -1.5 }, { 101.71, 368.10, 742.46, 2687.19, 9725.70 } },
    { "Light Fuzz", 4, 6.4, 3, { 0, 11.6667, 7, 0 }, { -5, -3, -1.5, 0 }, { 61.88, 230.59, 1837.59, 4682.97, 17969.52 } },
    { "Narrow Minded", 2, 6, 6, { -7.3333, -15, 5.3333, -4.3333 }, { 6, 6, 6, 6 }, { 55.05, 167.18, 742.46, 1541.96, 6848.08 } },
    { "Crystal Lead", 3, -3, -3, { -5.6667, 5, 16.6667, -9.6667 }, { 0, 12, 12, 0 }, { 71.61, 136.24, 1151.10, 4046.14, 22049.99 } },
    { "Ripping Aluminium", 3, 3, -6, { 9.3333, 15.3333, 19.3333, -4 }, { 3, 12, 6, -3 }, { 78.18, 282.95, 1892.11, 4289.76, 13028.09 } },
    { "Heat The Seat", 3, 3, 3, { 0, 10.3333, 20, 7.6667 }, { 6, 6, 12, 12 }, { 78.18, 259.19, 859.32, 5420.02, 22049.99 } },
    { "Disaster Area", 3, 0, 9, { 20, 9, 16.6667, 8 }, { -3, 5, 5, -3 }, { 50.42, 132.32, 308.88, 11256.43, 22049.99 } },
    { "High Speed Fuzz", 4, 6, 12, { 19.6667, 11.3333, 13, 0 }, { -6, 3, 6, 9 }, { 63.71, 136.24, 1151.10, 4821.89, 22049.99 } },
    { "Sulking Rhythm", 3, -6, 3, { 6.3333, 1.6667, -3.6667, -9.3333 }, { 3, 3, 6, 3 }, { 25.00, 136.24, 1454.39, 4964.93, 22049.99 } },
    { "Bright Notes", 1, -6, 3, { 8, 5, 11.6667, 15.3333 }, { -3, 0, 3, 3 }, { 25.00, 136.24, 742.46, 4046.14, 22049.99 } },
    { "Fuzz Bass", 0, 3, 6, { 3.3333, -17, 10.6667, -20 }, { 0.5, 3, 3, 0.3 }, { 25.00, 136.24, 742.46, 4046.14, 22049.99 } },
    { "Extra Top", 2, 3, 9, { 3.3333, -20, -5.3333, -0.3333 }, { -6, 0, 0, 3 }, { 25.00, 157.68, 742.46, 5420.02, 22049.99 } },
    { "Fuzz Bass Deluxe", 1, 0, 2.5, { -4, 14.6667, 20, -20 }, { 0, -3, -5, -12 }, { 25.00, 136.24, 742.46, 4046.14, 22049.99 } },
    { "Dangerous", 2, 0, 6, { 0, 10, -6.3333, 12.3333 }, { -3, 3, -6, 2.5 }, { 25.00, 136.24, 1948.24, 10311.29, 22049.99 } },
    { "Very Dangerous", 1, 0, 9, { -7, -20, 20, -16.3333 }, { 3, 0, 6, 0 }, { 25.00, 117.71, 217.49, 4289.76, 22049.99 } },
    { "Really Dangerous", 3, -6, 12, { 8.6667, 4.6667, 19.3333, 11 }, { 3, 3, 6, 3 }, { 25.00, 136.24, 522.78, 4046.14, 22049.99 } },
    { "Garage Drums", 3, 0, -3, { -9.3333, -15.3333, 0, 5.3333 }, { 0, -12, 2.5, 0 }, { 55.05, 144.44, 938.08, 4046.14, 12652.75 } },
    { "Bathroom Blues", 0, 0, 3, { -10.6667, 5.3333, -9.6667, 0 }, { -3, 0, 8.5, 10.5 }, { 58.36, 187.92, 368.10, 4046.14, 22049.99 } },
    { "Underground Noise", 0, 0, 5, { 11.6667, 0, -11.6667, -20 }, { 0, -3, -5, 0 }, { 67.55, 136.24, 742.46, 4046.14, 22049.99 } },
    { "Storm Groove", 0, 5, 6, { 0, 7.3333, 3.3333, -7.6667 }, { 2.5, 0, 2.5, 0 }, { 140.28, 390.27, 2321.76, 5263.87, 22049.99 } },
    { "Tight Drums", 0, 0, 6, { 0, 8.3333, 16.6667, 0 }, { 3, 4, 4, 3 }, { 144.44, 205.14, 465.09, 1541.96, 6650.79 } },
    { "Quaker", 0, 0, 6, { 10, 17.3333, -13, -6.6667 }, { 9, 6, 3, 0 }, { 73.74, 337.20, 1054.45, 8161.03, 22049.99 } },
    { "Gothic Whisper", 1, 0, 9, { -20, -9.6667, -20, 0 }, { -2.5, -5, -5, -2.5 }, { 93.17, 282.95, 787.17, 3202.38, 22049.99 } },
    { "Fuzz Drums", 3, 0, 12, { 0, -6, 5.6667, -10 }, { 0, -12, 2.5, 0 }, { 69.55, 230.59, 1587.70, 9445.50, 22049.99 } },
};
// clang-format on

/** Eighteen physical values in parameter order, as the processor stores a row. */
std::array<float, numParameters> storedValuesOf (const EngineSettings& s)
{
    // Value-initialised, so any slot the writes below miss stays 0.0f and shows up as a mismatch
    // in the whole-array comparison.
    std::array<float, numParameters> v {};
    v[0] = s.inputGain;
    v[1] = s.outputGain;
    v[2] = static_cast<float> (s.curve);
    // soloBand uses -1 for all bands, so the stored choice is shifted by one: -1 becomes 0, which
    // the host-change test reads back as "All bands".
    v[3] = static_cast<float> (s.soloBand + 1);

    // ParameterIndex maps a band to its drive and level slots; only the fixed slots 0 to 3 and 17
    // are written by number.
    for (std::size_t band = 0; band < 4; ++band)
    {
        v[ParameterIndex::drive (band)] = s.drive[band];
        v[ParameterIndex::level (band)] = s.level[band];
    }

    // Each edge is cast to float so it equals the stored value exactly, which EXPECT_EQ on the
    // whole array needs.
    for (std::size_t k = 0; k < 5; ++k)
        v[ParameterIndex::edge (k)] = static_cast<float> (s.edges[k]);

    // The last slot is mix; the table test expects 1.0 for every program.
    v[17] = s.mix;
    return v;
}

using ruzo::test::ParameterEvents;
} // namespace

// The size check comes first so the index loop cannot run past either array. Decibel fields must
// match within 0.00005 (four decimals, as published) and edges within 0.005 (two decimals). Each
// failure is tagged with the row index.
TEST (FactoryPrograms, TableMatchesThePublishedValues)
{
    ASSERT_EQ (std::size (publishedRows), numFactoryPrograms);

    for (std::size_t i = 0; i < numFactoryPrograms; ++i)
    {
        const auto& row = publishedRows[i];
        const auto& program = factoryPrograms[i];
        const auto& s = program.settings;

        EXPECT_STREQ (program.name, row.name) << i;
        EXPECT_EQ (s.curve, row.curve) << i;
        // Every program is expected to solo no band and to be fully wet, so the table leaves these
        // two fields out.
        EXPECT_EQ (s.soloBand, -1) << i;
        EXPECT_EQ (s.mix, 1.0f) << i;
        EXPECT_NEAR (s.inputGain, row.input, 0.00005) << i;
        EXPECT_NEAR (s.outputGain, row.output, 0.00005) << i;

        for (std::size_t band = 0; band < 4; ++band)
        {
            EXPECT_NEAR (s.drive[band], row.drive[band], 0.00005) << i << " drive " << band;
            EXPECT_NEAR (s.level[band], row.level[band], 0.00005) << i << " level " << band;
        }

        for (std::size_t k = 0; k < 5; ++k)
            EXPECT_NEAR (s.edges[k], row.edges[k], 0.005) << i << " edge " << k;
    }
}

// Walks from index 40 down to 0, so the first change moves away from the start-up program and the
// last one returns to program 0.
TEST (FactoryPrograms, EveryProgramStoresItsRowThroughTheHostInterface)
{
    TamarindAudioProcessor processor;

    // 41 is the number of factory programs, the same count the table test checks.
    for (int i = 0; i < 41; ++i)
    {
        // Reads the counter and the store generation before each change, so every program change
        // must count exactly one state change and publish exactly once.
        const auto counter = processor.stateChangeCounter.load();
        const auto generation = processor.params.store->generation();
        processor.setCurrentProgram (40 - i);
        const auto index = static_cast<std::size_t> (40 - i);

        const auto snapshot = processor.params.store->read();
        // Compares all eighteen stored values at once with the flattened settings of the same
        // program.
        EXPECT_EQ (snapshot.values, storedValuesOf (factoryPrograms[index].settings)) << index;
        EXPECT_EQ (snapshot.factoryProgram, 40 - i);
        EXPECT_EQ (processor.getCurrentProgram(), 40 - i);
        EXPECT_EQ (processor.getProgramName (40 - i), factoryPrograms[index].name);
        EXPECT_EQ (processor.stateChangeCounter.load(), counter + 1);
        EXPECT_EQ (processor.params.store->generation(), generation + 1) << "one publication per program";

        // Spot-checks against the published rows, independent of factoryPrograms, so a table and a
        // store that are wrong in the same way still fail.
        const auto& row = publishedRows[index];
        EXPECT_NEAR (snapshot.values[ParameterIndex::drive (1)], row.drive[1], 0.00005) << index;
        EXPECT_NEAR (snapshot.values[ParameterIndex::edge (3)], row.edges[3], 0.005) << index;
    }
}

// The host path sends exactly one change per parameter, in index order, with no begin or end
// gestures. Each reported value must equal the parameter's value after the change.
TEST (FactoryPrograms, HostProgramChangeNotifiesOncePerParameterWithoutGestures)
{
    TamarindAudioProcessor processor;
    ParameterEvents recorder (processor.params);

    processor.setCurrentProgram (5);

    ASSERT_EQ (recorder.events.size(), numParameters);
    EXPECT_EQ (recorder.count (ParameterEvents::begin), 0);
    EXPECT_EQ (recorder.count (ParameterEvents::end), 0);

    for (std::size_t i = 0; i < numParameters; ++i)
    {
        EXPECT_EQ (recorder.events[i].index, static_cast<int> (i));
        EXPECT_EQ (recorder.events[i].value, processor.params.parameters[i]->getValue()) << i;
    }

    const auto& v = processor.params.store->read().values;
    EXPECT_EQ (processor.getCurrentProgram(), 5);
    // Tightener's curve index 2 is shown as "Curve 3" below, because the text is one-based.
    EXPECT_EQ (v[ParameterIndex::shape], 2.0f) << "Tightener uses the third curve";
    // Solo 0 is the shifted soloBand of -1.
    EXPECT_EQ (v[ParameterIndex::solo], 0.0f) << "all bands";
    EXPECT_EQ (v[ParameterIndex::mix], 1.0f);
    EXPECT_EQ (processor.params.parameters[ParameterIndex::solo]->getCurrentValueAsText(), "All bands");
    EXPECT_EQ (processor.params.parameters[ParameterIndex::shape]->getCurrentValueAsText(), "Curve 3");
}

// The editor path yields 3 × 18 events in three blocks: all begins, then all changes, then all
// ends, each block in index order.
TEST (FactoryPrograms, EditorSelectionWrapsTheNotificationsInGestures)
{
    TamarindAudioProcessor processor;
    ParameterEvents recorder (processor.params);

    processor.selectFactoryProgram (13);

    ASSERT_EQ (recorder.events.size(), 3 * numParameters);

    for (std::size_t i = 0; i < numParameters; ++i)
    {
        EXPECT_EQ (recorder.events[i].kind, ParameterEvents::begin);
        EXPECT_EQ (recorder.events[i].index, static_cast<int> (i));
        EXPECT_EQ (recorder.events[numParameters + i].kind, ParameterEvents::change);
        EXPECT_EQ (recorder.events[numParameters + i].index, static_cast<int> (i));
        EXPECT_EQ (recorder.events[2 * numParameters + i].kind, ParameterEvents::end);
        EXPECT_EQ (recorder.events[2 * numParameters + i].index, static_cast<int> (i));
    }

    EXPECT_EQ (processor.getCurrentProgram(), 13);
    // A fresh processor reads 2 after one selection. The invalid calls below must leave both this
    // count and the program unchanged.
    EXPECT_EQ (processor.stateChangeCounter.load(), 2u);

    recorder.events.clear();

    // -1 and 41 lie just outside 0 to 40. Both entry points must ignore them, with no events, no
    // program change and no count.
    for (const auto invalid : { -1, 41 })
    {
        processor.selectFactoryProgram (invalid);
        processor.setCurrentProgram (invalid);
    }

    EXPECT_TRUE (recorder.events.empty());
    EXPECT_EQ (processor.getCurrentProgram(), 13);
    EXPECT_EQ (processor.stateChangeCounter.load(), 2u);
}

// Program 3 has edges 4073.79 and 5648.71, a ratio of about 1.387, which is under √2 (half an
// octave). The test requires both to be stored as exactly their float values.
TEST (FactoryPrograms, ProgramEdgesAreStoredAsTheyAreEvenWhenClose)
{
    TamarindAudioProcessor processor;
    processor.setCurrentProgram (3);

    const auto third = processor.params.findParameter ("edge2")->getPhysicalValue();
    const auto fourth = processor.params.findParameter ("edge3")->getPhysicalValue();

    EXPECT_EQ (third, static_cast<float> (4073.79));
    EXPECT_EQ (fourth, static_cast<float> (5648.71));
    EXPECT_LT (static_cast<double> (fourth) / static_cast<double> (third), 1.4142135623730951)
        << "closer than half an octave, as the program has them";
}

// After program 22, one edit through the host-notifying setter and one through setEdge must both
// leave the recorded program at 22.
TEST (FactoryPrograms, LaterEditsKeepTheRecordedProgram)
{
    TamarindAudioProcessor processor;
    processor.setCurrentProgram (22);
    processor.params.findParameter ("pre0")->setValueNotifyingHost (0.1f);
    processor.params.setEdge (2, 1000.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 22);
}
