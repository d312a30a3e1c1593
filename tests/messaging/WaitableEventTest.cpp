// JUCE's timer thread looks at an event once per round of timer callbacks; a look must not sleep.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
/** How often this thread has slept and been woken so far, as the kernel counts it. */
long sleepsOfThisThread()
{
    std::ifstream status ("/proc/thread-self/status");
    const std::string key = "voluntary_ctxt_switches:";

    for (std::string line; std::getline (status, line);)
        if (line.rfind (key, 0) == 0)
            return std::stol (line.substr (key.size()));

    return -1;
}
} // namespace

TEST (WaitableEvent, AWaitOfNoTimeLooksWithoutSleeping)
{
    juce::WaitableEvent event;
    event.wait (0);
    ASSERT_GE (sleepsOfThisThread(), 0);

    const auto before = sleepsOfThisThread();

    for (int look = 0; look < 100; ++look)
        EXPECT_FALSE (event.wait (0));

    EXPECT_EQ (sleepsOfThisThread(), before);

    event.signal();
    EXPECT_TRUE (event.wait (0)) << "a set event is seen";
    EXPECT_FALSE (event.wait (0)) << "and reset by the look";
}
