/*
 * Tests ParameterStateStore, which publishes whole ParameterSnapshot copies through a ring of
 * reference-counted slots and an atomic current word. Each update applies an edit to a copy of the
 * current values in a free slot, publishes it and counts one generation. read and tryRead return
 * copies, with tryRead's optional allowed to come back empty. The probe reaches the private slots
 * to check that at rest exactly one slot is held, and to fake writers holding slots. The last test
 * pits four writers against both kinds of reader to catch lost updates and torn snapshots.
 */
#include "parameters/ParameterStateStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tamarind
{
/** The slots of the protocol as the tests look at them. */
struct ParameterStateStoreProbe
{
    static std::uint32_t referencesOfSlot (const ParameterStateStore& store, std::uint32_t index)
    {
        return store.slots[index % ParameterStateStore::numSlots].references.load();
    }

    static std::uint32_t currentSlot (const ParameterStateStore& store)
    {
        // Only the bits under slotMask name the slot; the mask drops the rest of the current word.
        return static_cast<std::uint32_t> (store.current.load() & ParameterStateStore::slotMask);
    }

    /** Holds a slot as a writer would while it fills it; false if the slot was not free. */
    static bool claimSlot (ParameterStateStore& store, std::uint32_t index)
    {
        // The claim succeeds only on a count of exactly 0, so the current slot or one a reader
        // holds is never taken.
        std::uint32_t expected = 0;
        return store.slots[index % ParameterStateStore::numSlots].references.compare_exchange_strong (
            expected, ParameterStateStore::claimedByWriter);
    }

    static void releaseSlot (ParameterStateStore& store, std::uint32_t index)
    {
        // This stores 0 outright rather than decrementing, so it is meant only for slots this
        // probe claimed.
        store.slots[index % ParameterStateStore::numSlots].references.store (0);
    }
};
} // namespace tamarind

using tamarind::ParameterSnapshot;
using tamarind::ParameterStateStore;
using Probe = tamarind::ParameterStateStoreProbe;

namespace
{
std::uint32_t countHeldSlots (const ParameterStateStore& store)
{
    std::uint32_t held = 0;

    for (std::uint32_t slot = 0; slot < ParameterStateStore::numSlots; ++slot)
        if (Probe::referencesOfSlot (store, slot) != 0)
            ++held;

    return held;
}
} // namespace

TEST (ParameterStateStore, StartsWithOneCurrentSlotOfZeros)
{
    ParameterStateStore store;
    const auto snapshot = store.read();

    for (const auto value : snapshot.values)
        EXPECT_EQ (value, 0.0f);

    EXPECT_EQ (snapshot.factoryProgram, 0);
    EXPECT_EQ (store.generation(), 0u);
    // read has already let go of its reference, so the 1 left is the hold that comes with being
    // current.
    EXPECT_EQ (Probe::referencesOfSlot (store, 0), 1u);
    EXPECT_EQ (countHeldSlots (store), 1u);
}

TEST (ParameterStateStore, UpdatePublishesWholeSnapshotAndCarriesTheRest)
{
    ParameterStateStore store;
    store.update (
        [] (ParameterSnapshot& s)
        {
            s.values[3] = 2.0f;
            s.factoryProgram = 7;
        });
    // The second edit starts from the first one's result, so values[3] and factoryProgram survive
    // an update that leaves them alone.
    store.update ([] (ParameterSnapshot& s) { s.values[5] = -1.5f; });

    const auto snapshot = store.read();
    EXPECT_EQ (snapshot.values[3], 2.0f);
    EXPECT_EQ (snapshot.values[5], -1.5f);
    EXPECT_EQ (snapshot.factoryProgram, 7);
    EXPECT_EQ (store.generation(), 2u);

    const auto bounded = store.tryRead();
    ASSERT_TRUE (bounded.has_value());
    EXPECT_EQ (bounded->values, snapshot.values);
}

TEST (ParameterStateStore, SlotsAreReleasedAfterManyPublications)
{
    ParameterStateStore store;

    for (int i = 0; i < 1000; ++i)
    {
        store.update ([i] (ParameterSnapshot& s) { s.values[0] = static_cast<float> (i); });
        (void) store.read();
    }

    EXPECT_EQ (store.generation(), 1000u);
    EXPECT_EQ (store.read().values[0], 999.0f);
    EXPECT_EQ (countHeldSlots (store), 1u);
    EXPECT_EQ (Probe::referencesOfSlot (store, Probe::currentSlot (store)), 1u);
}

TEST (ParameterStateStore, SlotsClaimedByWritersDoNotStopReadersOrOtherWriters)
{
    ParameterStateStore store;

    // Claim every slot but the current one and one spare: readers still succeed at once, and a
    // writer still finds the spare.
    std::vector<std::uint32_t> claimed;

    // This claims slots 1 to numSlots-2, leaving slot 0 current and slot numSlots-1 as the only
    // free one. With 8 slots, for example, slots 1 to 6 are claimed and 7 is spare.
    for (std::uint32_t slot = 1; slot < ParameterStateStore::numSlots - 1; ++slot)
        if (Probe::claimSlot (store, slot))
            claimed.push_back (slot);

    ASSERT_EQ (claimed.size(), ParameterStateStore::numSlots - 2);
    EXPECT_TRUE (store.tryRead().has_value());

    store.update ([] (ParameterSnapshot& s) { s.values[1] = 4.0f; });
    // The writer must skip every claimed slot and land on the spare, which then becomes current.
    EXPECT_EQ (Probe::currentSlot (store), ParameterStateStore::numSlots - 1);
    EXPECT_EQ (store.read().values[1], 4.0f);

    for (const auto slot : claimed)
        Probe::releaseSlot (store, slot);

    // Once the claims are gone, publishing again must also release the previous current slot,
    // bringing the held count back to 1.
    store.update ([] (ParameterSnapshot& s) { s.values[1] = 5.0f; });
    EXPECT_EQ (store.read().values[1], 5.0f);
    EXPECT_EQ (countHeldSlots (store), 1u);
}

// Several writers each count up their own parameter and, in the same update, a shared total.
// Any reader that ever sees a snapshot whose total differs from the sum of the counters has seen
// a torn or mixed snapshot; any final counter short of its target means an update was lost.
TEST (ParameterStateStore, ConcurrentWritersAndReadersNeitherLoseUpdatesNorTearSnapshots)
{
    constexpr int numWriters = 4;
    constexpr int updatesPerWriter = 4000;
    constexpr std::size_t totalIndex = 17;

    ParameterStateStore store;
    std::atomic<bool> writersDone { false };
    std::atomic<int> tornSnapshots { 0 };
    std::atomic<int> regressions { 0 };
    std::atomic<long> boundedSuccesses { 0 };
    std::atomic<long> boundedFailures { 0 };

    auto consistent = [] (const ParameterSnapshot& s)
    {
        float sum = 0.0f;

        for (int w = 0; w < numWriters; ++w)
            sum += s.values[static_cast<std::size_t> (w)];

        // Every value stays at most 16000, far below 2^24, so float additions are exact and == can
        // be used.
        return sum == s.values[totalIndex];
    };

    std::vector<std::thread> threads;

    for (int w = 0; w < numWriters; ++w)
        threads.emplace_back (
            [&store, w]
            {
                for (int i = 0; i < updatesPerWriter; ++i)
                    store.update (
                        [w] (ParameterSnapshot& s)
                        {
                            // Both increments sit in one edit, so any published snapshot must show
                            // them together.
                            s.values[static_cast<std::size_t> (w)] += 1.0f;
                            s.values[totalIndex] += 1.0f;
                        });
            });

    // A host-side reader with the unbounded read.
    threads.emplace_back (
        [&]
        {
            float lastTotal = 0.0f;

            while (! writersDone.load())
            {
                const auto s = store.read();

                if (! consistent (s))
                    ++tornSnapshots;

                // A total that falls means a reader saw an older snapshot after a newer one.
                if (s.values[totalIndex] < lastTotal)
                    ++regressions;

                lastTotal = s.values[totalIndex];
            }
        });

    // The audio thread's bounded read.
    threads.emplace_back (
        [&]
        {
            // The loop runs past the writers' end until at least one tryRead succeeds, so the
            // bounded path is checked even if every attempt failed during the writes.
            while (! writersDone.load() || boundedSuccesses.load() == 0)
            {
                if (const auto s = store.tryRead())
                {
                    ++boundedSuccesses;

                    if (! consistent (*s))
                        ++tornSnapshots;
                }
                else
                {
                    ++boundedFailures;
                }
            }
        });

    // Writers are joined before the flag is set, so both readers keep sampling until the last
    // update is published.
    for (int w = 0; w < numWriters; ++w)
        threads[static_cast<std::size_t> (w)].join();

    writersDone = true;

    for (std::size_t t = numWriters; t < threads.size(); ++t)
        threads[t].join();

    const auto final = store.read();

    for (int w = 0; w < numWriters; ++w)
        EXPECT_EQ (final.values[static_cast<std::size_t> (w)], static_cast<float> (updatesPerWriter));

    EXPECT_EQ (final.values[totalIndex], static_cast<float> (numWriters * updatesPerWriter));
    // 4 writers times 4000 updates gives 16000 generations; a lost update would leave a counter
    // and the generation short.
    EXPECT_EQ (store.generation(), static_cast<std::uint64_t> (numWriters * updatesPerWriter));
    EXPECT_EQ (tornSnapshots.load(), 0);
    EXPECT_EQ (regressions.load(), 0);
    EXPECT_GT (boundedSuccesses.load(), 0);
    EXPECT_EQ (countHeldSlots (store), 1u);
}
