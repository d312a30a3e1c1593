#pragma once

#include "ParameterSnapshot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace tamarind
{

/** The one place where every parameter value lives, as whole snapshots.

    Writers publish a complete new snapshot into a free slot and swing `current` to it; readers
    take a hold on the current slot, check that it is still current, and copy it. No thread ever
    waits on a lock: readers and writers retry on contention, and the audio thread's `tryRead`
    gives up after a fixed number of attempts.

    `current` packs a generation above the slot index, so a reader that loaded an old `current`
    notices that its slot now carries a newer snapshot. */
class ParameterStateStore
{
public:
    static constexpr std::uint32_t numSlots = 64;
    static constexpr std::uint32_t claimedByWriter = 0x80000000u;
    static constexpr std::uint32_t unavailableToReaders = 0x7FFFFFFFu;
    static constexpr int maxBoundedAttempts = 8;

    ParameterStateStore() noexcept
    {
        for (auto& slot : slots)
            slot.references.store (0);

        slots[0].references.store (1);
        current.store (0);
    }

    ParameterStateStore (const ParameterStateStore&) = delete;
    ParameterStateStore& operator= (const ParameterStateStore&) = delete;

    /** A consistent copy of the current snapshot; retries until it succeeds. */
    ParameterSnapshot read() const noexcept
    {
        ParameterSnapshot copy;
        std::uint64_t loadedCurrent = 0;

        while (! attemptRead (copy, loadedCurrent))
        {
        }

        return copy;
    }

    /** The same with a bounded number of attempts, for the audio thread. */
    std::optional<ParameterSnapshot> tryRead() const noexcept
    {
        ParameterSnapshot copy;
        std::uint64_t loadedCurrent = 0;

        for (int attempt = 0; attempt < maxBoundedAttempts; ++attempt)
            if (attemptRead (copy, loadedCurrent))
                return copy;

        return std::nullopt;
    }

    /** Copies the current snapshot, applies `modify` to the copy and publishes it. If another
        writer publishes first, the whole sequence runs again on the newer snapshot, so no
        concurrent change is lost; `modify` may therefore run more than once. */
    template <typename Modification>
    void update (Modification&& modify) noexcept
    {
        for (;;)
        {
            ParameterSnapshot copy;
            std::uint64_t loadedCurrent = 0;

            if (! readWithinBound (copy, loadedCurrent))
                continue;

            modify (copy);

            const auto claimed = claimFreeSlot (loadedCurrent);

            if (! claimed.has_value())
                continue;

            auto& slot = slots[*claimed];
            slot.snapshot = copy;
            slot.references.store (2, std::memory_order_release);

            auto expected = loadedCurrent;
            const auto next = ((loadedCurrent & ~slotMask) + numSlots) | *claimed;

            if (! current.compare_exchange_strong (expected, next))
            {
                slot.references.fetch_add (static_cast<std::uint32_t> (-2));
                continue;
            }

            slots[loadedCurrent & slotMask].references.fetch_sub (1);
            slot.references.fetch_sub (1);
            return;
        }
    }

    /** Number of publications since construction. */
    std::uint64_t generation() const noexcept { return current.load() / numSlots; }

private:
    // The protocol's tests hold slots as a writer would and count references, which no behaviour
    // shows deterministically.
    friend struct ParameterStateStoreProbe;

    static constexpr std::uint64_t slotMask = numSlots - 1;

    struct alignas (64) Slot
    {
        std::atomic<std::uint32_t> references { 0 };
        ParameterSnapshot snapshot;
    };

    bool attemptRead (ParameterSnapshot& copy, std::uint64_t& loadedCurrent) const noexcept
    {
        const auto seen = current.load();
        auto& slot = slots[seen & slotMask];
        auto references = slot.references.load();

        if (references >= unavailableToReaders)
            return false;

        if (! slot.references.compare_exchange_strong (references, references + 1))
            return false;

        if (current.load() != seen)
        {
            slot.references.fetch_sub (1);
            return false;
        }

        copy = slot.snapshot;
        slot.references.fetch_sub (1);
        loadedCurrent = seen;
        return true;
    }

    bool readWithinBound (ParameterSnapshot& copy, std::uint64_t& loadedCurrent) const noexcept
    {
        for (int attempt = 0; attempt < maxBoundedAttempts; ++attempt)
            if (attemptRead (copy, loadedCurrent))
                return true;

        return false;
    }

    std::optional<std::uint32_t> claimFreeSlot (std::uint64_t loadedCurrent) noexcept
    {
        const auto base = static_cast<std::uint32_t> (loadedCurrent & slotMask);

        for (std::uint32_t offset = 1; offset < numSlots; ++offset)
        {
            const auto index = (base + offset) % numSlots;

            if (index == (current.load() & slotMask))
                continue;

            std::uint32_t expected = 0;

            if (slots[index].references.compare_exchange_strong (expected, claimedByWriter))
                return index;
        }

        return std::nullopt;
    }

    mutable std::array<Slot, numSlots> slots;
    std::atomic<std::uint64_t> current { 0 };
};

} // namespace tamarind
