/*
 * Tests Parameters::setEdge, which moves one of the five band edges (indices 0 to 4) and keeps it
 * at least half an octave, a factor of the square root of two, from each neighbour. It also holds
 * edge 0 at 25 Hz or above and edge 4 at no more than the lower of 22050 Hz and half the sample
 * rate. Every check reads the snapshot published in params.store and records parameter
 * notifications through ParameterEvents. setEdgesDirectly writes edges through their parameters
 * rather than through setEdge, which stages neighbour positions the rule itself would never
 * produce. The last test races setEdge against host automation on a neighbour and checks every
 * publication it can attribute to setEdge.
 */
#include "StateTestSupport.h"
#include "processor/TamarindAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace tamarind;

namespace
{
// The square root of two: the frequency ratio of half an octave, the smallest gap the rule keeps
// between neighbouring edges.
constexpr double halfOctave = 1.4142135623730951;

using ruzo::test::ParameterEvents;

float edge (const Parameters& params, std::size_t k)
{
    // Reads the published snapshot rather than the parameter object, so it shows what setEdge
    // actually published.
    return params.store->read().values[ParameterIndex::edge (k)];
}

void setEdgesDirectly (Parameters& params, std::initializer_list<std::pair<std::size_t, float>> edges)
{
    for (const auto& [k, hz] : edges)
        params.parameters[ParameterIndex::edge (k)]->setPhysicalValue (hz);
}
} // namespace

TEST (EdgeRule, MovesOnlyTheEditedEdgeWithinHalfOctaveGaps)
{
    // Label, rate, edge index, requested Hz, expected stored Hz, and a tolerance for float
    // rounding.
    struct Case
    {
        const char* label;
        double sampleRate;
        unsigned int k;
        float requested;
        float expected;
        float tolerance;
    };

    // Defaults: 25, 136.240784, 742.462036, 4046.14453, 22049.998.
    const Case cases[] = {
        { "edge 1 held half an octave above edge 0", 48000.0, 1, 30.0f, 35.35534f, 0.00002f },
        { "edge 1 free at 60 Hz, inside 35.36 ... 525 Hz", 48000.0, 1, 60.0f, 60.0f, 0.0f },
        { "edge 1 held half an octave below edge 2", 48000.0, 1, 600.0f, 524.99994f, 0.00004f },
        { "edge 0 held at 25 Hz", 48000.0, 0, 10.0f, 25.0f, 0.0f },
        { "edge 0 held half an octave below edge 1", 48000.0, 0, 200.0f, 96.33678f, 0.00001f },
        { "edge 4 held at 22050 Hz", 48000.0, 4, 30000.0f, 22050.0f, 0.0f },
        { "edge 4 held at half of 32 kHz", 32000.0, 4, 30000.0f, 16000.0f, 0.0f },
        { "edge 2 free inside its gaps", 48000.0, 2, 1000.0f, 1000.0f, 0.0f },
        { "edge 3 free inside its gaps", 96000.0, 3, 5000.0f, 5000.0f, 0.0f },
    };

    // Worked from the defaults: edge 1 can go no lower than 25 × 1.41421 = 35.355 Hz and no higher
    // than 742.462 / 1.41421 = 525.0 Hz, so 30 becomes 35.355 and 600 becomes 525.0. Edge 0's
    // ceiling is 136.241 / 1.41421 = 96.337 Hz. Edge 4 is capped at 22050 Hz at 48 kHz, and at
    // 16000 Hz, half the rate, at 32 kHz.
    for (const auto& c : cases)
    {
        TamarindAudioProcessor processor;
        auto& params = processor.params;
        // Prepare sets the rate from which edge 4's cap is taken.
        processor.prepareToPlay (c.sampleRate, 512);
        // Taken before the edit, to show that nothing but the edited slot changes.
        const auto before = params.store->read();
        // Created after prepare, so only setEdge's notifications are recorded.
        ParameterEvents notifications (params);

        params.setEdge (c.k, c.requested);

        const auto after = params.store->read();
        const auto slot = ParameterIndex::edge (c.k);
        EXPECT_NEAR (after.values[slot], c.expected, c.tolerance) << c.label;
        // A fixed count of publications: a second publication from setEdge would push it past this
        // value.
        EXPECT_EQ (params.store->generation(), 20u) << c.label << ": one publication";
        EXPECT_EQ (after.factoryProgram, before.factoryProgram) << c.label;

        for (std::size_t i = 0; i < numParameters; ++i)
        {
            if (i != slot)
            {
                EXPECT_EQ (after.values[i], before.values[i]) << c.label << ": only the edited edge moves";
            }
        }

        // The stored float keeps the gaps exactly, not just to within rounding.
        const auto stored = static_cast<double> (after.values[slot]);

        if (c.k > 0)
        {
            EXPECT_GE (stored, static_cast<double> (after.values[slot - 1]) * halfOctave) << c.label;
        }

        if (c.k < 4)
        {
            EXPECT_LE (stored, static_cast<double> (after.values[slot + 1]) / halfOctave) << c.label;
        }

        // Exactly one change, for the edited slot, carrying the parameter's normalised value.
        ASSERT_EQ (notifications.changes().size(), 1u) << c.label;
        EXPECT_EQ (notifications.changes()[0].index, static_cast<int> (slot));
        EXPECT_EQ (notifications.changes()[0].value, params.parameters[slot]->getValue());
        // setEdge opens no gesture of its own.
        EXPECT_EQ (notifications.gestures(), 0) << c.label << ": callers wrap it in their own gesture";

        processor.releaseResources();
    }
}

TEST (EdgeRule, NeighboursLessThanAnOctaveApartLeaveTheEdgeAlone)
{
    TamarindAudioProcessor processor;
    auto& params = processor.params;
    // With edges 1 and 3 at 500 and 900 Hz, edge 2 would need at least 500 × 1.41421 = 707.1 Hz
    // and at most 900 / 1.41421 = 636.4 Hz, which is an empty window.
    setEdgesDirectly (params, { { 1, 500.0f }, { 3, 900.0f } });

    // Every request, in range or not, leaves edge 2 at its default.
    for (const auto requested : { 10.0f, 600.0f, 700.0f, 800.0f, 20000.0f })
    {
        params.setEdge (2, requested);
        EXPECT_EQ (edge (params, 2), 742.462036f) << requested;
    }

    // Just over an octave apart leaves a narrow window, and the edge goes to its nearer end.
    setEdgesDirectly (params, { { 1, 500.0f }, { 3, 1001.0f } });
    params.setEdge (2, 900.0f);
    EXPECT_NEAR (edge (params, 2), 1001.0 / 1.4142135623730951, 0.0001);
    params.setEdge (2, 100.0f);
    EXPECT_NEAR (edge (params, 2), 500.0 * 1.4142135623730951, 0.0001);
}

TEST (EdgeRule, InvalidRequestsChangeNothingAndNotifyNobody)
{
    TamarindAudioProcessor processor;
    auto& params = processor.params;
    // Kept so that the test can show no invalid request publishes anything.
    const auto generation = params.store->generation();
    ParameterEvents notifications (params);

    // Edge indices run from 0 to 4, so 5 and 100 are out of range; NaN and infinite frequencies
    // are refused rather than clamped.
    params.setEdge (5, 100.0f);
    params.setEdge (100, 100.0f);
    params.setEdge (2, std::numeric_limits<float>::quiet_NaN());
    params.setEdge (2, std::numeric_limits<float>::infinity());
    params.setEdge (2, -std::numeric_limits<float>::infinity());

    EXPECT_EQ (params.store->generation(), generation);
    EXPECT_TRUE (notifications.changes().empty());
}

TEST (EdgeRule, SampleRateBeforePrepareAndWhenUnusable)
{
    // Each of these is a rate the rule cannot use.
    for (const auto rate :
         { -1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        TamarindAudioProcessor processor;
        // sampleRate is 44100 before any prepare, so edge 4 is capped at half of it, 22050 Hz.
        EXPECT_EQ (processor.params.sampleRate.load(), 44100.0f) << "before the first prepare";
        processor.params.setEdge (4, 30000.0f);
        EXPECT_EQ (edge (processor.params, 4), 22050.0f);

        // Stored straight into the atomic, without going through prepare.
        processor.params.sampleRate.store (rate);
        processor.params.setEdge (4, 30000.0f);
        EXPECT_EQ (edge (processor.params, 4), 22050.0f) << rate << " counts as 44100";
    }

    TamarindAudioProcessor processor;
    // A low rate that is usable: the cap becomes 22050 / 2 = 11025 Hz.
    processor.prepareToPlay (22050.0, 256);
    processor.params.setEdge (4, 30000.0f);
    EXPECT_EQ (edge (processor.params, 4), 11025.0f);
    processor.releaseResources();
}

/** The rule runs inside the store update, on the snapshot the update replaces. So every snapshot
    that setEdge publishes keeps the gaps to the neighbours it was published with, even while host
    automation keeps moving a neighbour towards the edited edge. A rule computed from neighbours
    read before the update would publish violations here whenever the automation slips in
    between. The observer identifies setEdge's publications as the only ones that change edge 2.
    Which racing publications it gets to see depends on the scheduler; so that it sees some
    whatever the interleaving, until it has checked one, every 64th edit is made while the
    automation waits and the observer has caught up, and is waited for until the observer has seen
    it. */
TEST (EdgeRule, GapHoldsInEveryPublicationRacingHostAutomation)
{
    TamarindAudioProcessor processor;
    auto& params = processor.params;
    // Edge 1, moved by the automation thread through the parameter object as a host would move it.
    auto* neighbour = params.parameters[ParameterIndex::edge (1)];
    const auto& neighbourRange = neighbour->getNormalisableRange();

    // stop ends every loop and wait. automationHeld and automationWaiting form a handshake that
    // parks the automation thread. observedGeneration is the last generation the observer read,
    // and checkedSoFar ends the held edits once the observer has checked one publication.
    std::atomic<bool> stop { false };
    std::atomic<int> automationWrites { 0 };
    std::atomic<int> edits { 0 };
    std::atomic<bool> automationHeld { false };
    std::atomic<bool> automationWaiting { false };
    std::atomic<std::uint64_t> observedGeneration { params.store->generation() };
    std::atomic<int> checkedSoFar { 0 };

    // Spins and yields until the condition holds or stop is set, so no wait outlives the test.
    const auto waitUntil = [&stop] (auto&& condition)
    {
        while (! condition() && ! stop.load())
            std::this_thread::yield();
    };

    std::thread automation (
        [&]
        {
            // Fixed seeds make each thread's sequence of values repeat, though not the
            // interleaving of the threads.
            std::mt19937 random (1);
            std::uniform_real_distribution<float> hz (40.0f, 1500.0f);

            while (! stop.load())
            {
                // While held, it reports that it is parked and waits without publishing anything.
                if (automationHeld.load())
                {
                    automationWaiting.store (true);
                    waitUntil ([&] { return ! automationHeld.load(); });
                    automationWaiting.store (false);
                    continue;
                }

                // setValue takes a normalised value, so the frequency is mapped through the
                // parameter's own range.
                neighbour->setValue (neighbourRange.convertTo0to1 (hz (random)));
                automationWrites.fetch_add (1);

                // Leaves the observer room to see most publications one by one.
                std::this_thread::yield();
            }
        });

    std::thread editor (
        [&]
        {
            std::mt19937 random (2);
            std::uniform_real_distribution<float> hz (30.0f, 3000.0f);

            while (! stop.load())
            {
                // Every 64th edit, until the observer has checked one: park the automation, wait
                // for the observer to catch up, make a change that is sure to move edge 2, wait
                // until that change is seen, then release the automation.
                if (checkedSoFar.load() == 0 && edits.load() % 64 == 0)
                {
                    automationHeld.store (true);
                    waitUntil ([&] { return automationWaiting.load(); });
                    waitUntil ([&] { return observedGeneration.load() == params.store->generation(); });

                    // Towards whichever end of its range edge 2 is further from, so that it changes.
                    const auto now = params.store->read();
                    // The top of edge 2's window.
                    const auto upperGap = now.values[ParameterIndex::edge (3)] / halfOctave;
                    // A request of 0 Hz clamps to the lower end of the window and 1e9 Hz to the
                    // upper end; choosing the end edge 2 is not already near makes the publication
                    // move edge 2.
                    params.setEdge (2,
                                    now.values[ParameterIndex::edge (2)] >= 0.99 * upperGap ? 0.0f : 1.0e9f);
                    // With no other writer active, the observer reads setEdge's publication as the
                    // very next generation.
                    waitUntil ([&] { return observedGeneration.load() == params.store->generation(); });
                    automationHeld.store (false);
                }
                else
                {
                    params.setEdge (2, hz (random));
                }

                edits.fetch_add (1);
                std::this_thread::yield();
            }
        });

    int checked = 0;
    int violations = 0;
    int consistent = 0;
    int consecutive = 0;
    ParameterSnapshot previous = params.store->read();
    auto previousGeneration = params.store->generation();

    // The attempt limit ends the test even if the scheduler never lets the observer check 500
    // publications.
    for (long attempt = 0; attempt < 200000000 && checked < 500; ++attempt)
    {
        // The generation is read before and after the snapshot; if it moved, the read may span two
        // publications and is skipped.
        const auto generation = params.store->generation();
        const auto snapshot = params.store->read();

        if (params.store->generation() != generation)
            continue;

        ++consistent;
        // Counted only for the failure message.
        consecutive += generation == previousGeneration + 1 ? 1 : 0;

        const auto e1 = static_cast<double> (snapshot.values[ParameterIndex::edge (1)]);
        const auto e2 = static_cast<double> (snapshot.values[ParameterIndex::edge (2)]);
        const auto e3 = static_cast<double> (snapshot.values[ParameterIndex::edge (3)]);

        // Consecutive generations with edge 2 changed: this snapshot is setEdge's own.
        if (generation == previousGeneration + 1
            && e2 != static_cast<double> (previous.values[ParameterIndex::edge (2)]))
        {
            // Published so that the editor thread stops forcing held edits.
            checkedSoFar.store (++checked);

            if (e2 < e1 * halfOctave || e2 > e3 / halfOctave)
                ++violations;
        }

        previous = snapshot;
        previousGeneration = generation;
        // Lets the editor thread's waits see that the observer has caught up.
        observedGeneration.store (generation);
    }

    // Must come before the joins, or the threads would never leave their loops.
    stop.store (true);
    automation.join();
    editor.join();

    EXPECT_EQ (violations, 0);
    EXPECT_GT (checked, 0) << "the observer must have seen some of setEdge's publications; consistent reads "
                           << consistent << ", consecutive " << consecutive << ", edits " << edits.load()
                           << ", automation " << automationWrites.load();
    EXPECT_GT (automationWrites.load(), 0);
    EXPECT_GT (edits.load(), 0);

    // After the race, one more edit honours the neighbour the automation left behind.
    params.setEdge (2, 30.0f);
    const auto last = params.store->read();
    EXPECT_GE (static_cast<double> (last.values[ParameterIndex::edge (2)]),
               static_cast<double> (last.values[ParameterIndex::edge (1)]) * halfOctave);
}
