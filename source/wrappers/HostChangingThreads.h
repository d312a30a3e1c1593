#pragma once

// The threads inside a parameter change that the host made on one plug-in instance (automation in
// process, a host bypass, setParamNormalized), so that the VST3 wrapper does not report the change
// back to the host. JUCE's wrapper marks such a change with a thread-local flag, whose first touch
// on each new audio thread of a dlopen'ed module is a heap call; its patched copy keeps one of these
// per instance instead (patches/juce-7.0.5/vst3-host-changes-without-tls.patch).
//
// Each thread claims a slot with its ID; with more threads inside at once than there are slots, the
// extra ones are not recorded and their change is echoed to the host, which is harmless. Lock-free,
// allocates nothing, needs no thread-local storage. `ThreadType` gives `ThreadID` and
// `getCurrentThreadId()`, as JUCE's Thread does.

#include <array>
#include <atomic>

namespace tamarind::wrappers
{

template <typename ThreadType>
class HostChangingThreads
{
public:
    using ThreadID = typename ThreadType::ThreadID;

    class Scope
    {
    public:
        explicit Scope (HostChangingThreads& owner) noexcept
            : slot (owner.claimSlot())
        {
        }

        ~Scope()
        {
            if (slot != nullptr)
                slot->store (nullptr, std::memory_order_release);
        }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        std::atomic<ThreadID>* slot;
    };

    HostChangingThreads() noexcept
    {
        for (auto& slot : slots)
            slot.store (nullptr, std::memory_order_relaxed);
    }

    // Only a thread writes its own ID, so it always sees its own slot.
    bool includesCurrentThread() const noexcept
    {
        const auto self = ThreadType::getCurrentThreadId();

        for (const auto& slot : slots)
            if (slot.load (std::memory_order_relaxed) == self)
                return true;

        return false;
    }

    static constexpr int numSlots = 8;

private:
    std::atomic<ThreadID>* claimSlot() noexcept
    {
        const auto self = ThreadType::getCurrentThreadId();

        for (auto& slot : slots)
        {
            ThreadID expected = nullptr;

            if (slot.compare_exchange_strong (expected, self, std::memory_order_acq_rel))
                return &slot;
        }

        return nullptr;
    }

    std::array<std::atomic<ThreadID>, numSlots> slots;
};

} // namespace tamarind::wrappers
