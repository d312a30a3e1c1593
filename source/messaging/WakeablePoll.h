#pragma once

// The wait of a message loop of JUCE's on Linux, built into JUCE's run loop by a patch of its copy
// (patches/juce-7.0.5/message-loop-waits.patch): the loop's descriptors (the message queue's
// socket, the X connection) are polled together with an eventfd of its own, so that a loop with
// nothing to do blocks until a message or an X event arrives instead of looking again every
// millisecond, the run loop's lock is not held while it waits, and another thread can end the wait:
// when it stops the loop's thread, or when the set of descriptors changes under a wait that would
// not see the new one.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tamarind::messaging
{

class WakeablePoll
{
public:
    WakeablePoll() noexcept
        : wakeUpDescriptor (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    ~WakeablePoll()
    {
        if (wakeUpDescriptor >= 0)
            ::close (wakeUpDescriptor);
    }

    WakeablePoll (const WakeablePoll&) = delete;
    WakeablePoll& operator= (const WakeablePoll&) = delete;

    /** Ends the wait in progress, or the next one if none is: the eventfd stays readable until a
        wait has seen it, so a wake-up between a waiter's last look and its poll is never lost. Any
        thread; allocates nothing. */
    void wakeUp() const noexcept
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeUpDescriptor, &one, sizeof one);
    }

    /** Takes the descriptors the next wait polls; called under the lock that guards them, so that
        the wait itself can run outside it. One waiting thread at a time. */
    void watch (const std::vector<pollfd>& descriptors)
    {
        polled.assign (descriptors.begin(), descriptors.end());
        polled.push_back ({ wakeUpDescriptor, POLLIN, 0 });
    }

    /** Waits until a watched descriptor is ready, a wake-up arrives or the time is up. The watched
        descriptors' callbacks are not called here: the loop looks at them again under its lock. */
    void wait (int timeoutMilliseconds)
    {
        if (::poll (polled.data(), static_cast<nfds_t> (polled.size()), timeoutMilliseconds) <= 0)
            return;

        if (polled.back().revents != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read (wakeUpDescriptor, &count, sizeof count);
        }
    }

private:
    const int wakeUpDescriptor; // negative if the eventfd could not be made: waits end by their time only
    std::vector<pollfd> polled;
};

} // namespace tamarind::messaging
