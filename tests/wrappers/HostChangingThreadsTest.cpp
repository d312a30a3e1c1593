/*
 * Tests HostChangingThreads with POSIX thread identities by checking what includesCurrentThread
 * reports. A thread counts as inside while a Scope it made lasts, and nested scopes keep it inside
 * until the outer one ends. Threads inside on other threads or on other instances do not count for
 * this one. A thread that enters after numSlots others are inside is not recorded until one
 * leaves. ThreadInsideAChange holds a second thread inside a scope: it reports through one promise
 * and waits on another until its destructor releases it.
 */
#include "wrappers/HostChangingThreads.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace tamarind::wrappers
{
namespace
{
/** Thread identity as JUCE's Thread gives it on Linux: the POSIX thread, as a pointer. */
struct PosixThreads
{
    using ThreadID = void*;

    // pthread_t is cast to a pointer, so each live thread yields its own identity for the
    // template.
    static ThreadID getCurrentThreadId() noexcept { return reinterpret_cast<ThreadID> (pthread_self()); }
};

using Threads = HostChangingThreads<PosixThreads>;

/** A thread that enters a scope on `threads`, reports whether it then counts as inside, and stays
    inside until released. */
class ThreadInsideAChange
{
public:
    explicit ThreadInsideAChange (Threads& threads)
        : thread (
            [this, &threads]
            {
                const Threads::Scope scope { threads };
                seesItselfInside.set_value (threads.includesCurrentThread());
                release.get_future().wait();
            })
    {
    }

    ~ThreadInsideAChange()
    {
        // Release comes before join: joining first would wait forever on a thread still blocked
        // inside its scope.
        release.set_value();
        thread.join();
    }

    bool seesItself() { return result.get(); }

private:
    std::promise<bool> seesItselfInside;
    // The future is taken here, once, so seesItself can be called only once per helper.
    std::future<bool> result = seesItselfInside.get_future();
    std::promise<void> release;
    // Declared last so the thread starts only after both promises and the future exist.
    std::thread thread;
};

TEST (HostChangingThreads, AThreadIsInsideOnlyWhileItsScopeLasts)
{
    Threads threads;
    EXPECT_FALSE (threads.includesCurrentThread());

    {
        const Threads::Scope scope { threads };
        EXPECT_TRUE (threads.includesCurrentThread());
    }

    EXPECT_FALSE (threads.includesCurrentThread());
}

TEST (HostChangingThreads, NestedScopesKeepTheThreadInsideUntilTheOuterEnds)
{
    Threads threads;
    const Threads::Scope outer { threads };

    {
        const Threads::Scope inner { threads };
        EXPECT_TRUE (threads.includesCurrentThread());
    }

    EXPECT_TRUE (threads.includesCurrentThread());
}

TEST (HostChangingThreads, AnotherThreadInsideDoesNotCountForThisOne)
{
    Threads threads;
    ThreadInsideAChange other { threads };

    EXPECT_TRUE (other.seesItself());
    EXPECT_FALSE (threads.includesCurrentThread());

    const Threads::Scope scope { threads };
    EXPECT_TRUE (threads.includesCurrentThread());
}

TEST (HostChangingThreads, InstancesAreIndependent)
{
    Threads first;
    Threads second;
    const Threads::Scope scope { first };

    EXPECT_TRUE (first.includesCurrentThread());
    EXPECT_FALSE (second.includesCurrentThread());
}

TEST (HostChangingThreads, AThreadBeyondTheSlotsIsNotRecordedUntilOneIsFree)
{
    Threads threads;
    std::vector<std::unique_ptr<ThreadInsideAChange>> inside;

    for (int i = 0; i < Threads::numSlots; ++i)
    {
        // seesItself blocks until each thread is inside, so all numSlots slots are filled before
        // the main thread tries.
        inside.push_back (std::make_unique<ThreadInsideAChange> (threads));
        EXPECT_TRUE (inside.back()->seesItself());
    }

    {
        const Threads::Scope scope { threads };
        // Every slot is taken, so this scope leaves the main thread unrecorded.
        EXPECT_FALSE (threads.includesCurrentThread());
    }

    // Destroying a helper releases and joins its thread, freeing its slot for the scope below.
    inside.pop_back();

    const Threads::Scope scope { threads };
    EXPECT_TRUE (threads.includesCurrentThread());
}

} // namespace
} // namespace tamarind::wrappers
