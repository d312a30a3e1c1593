#pragma once

// Counts every heap call a thread makes: the malloc family, and operator new and delete, whoever
// calls them (the test, JUCE's host, or the plug-in module it loaded). The test executable defines
// these functions itself and exports them, so the dynamic linker binds the plug-in's calls to them.

#include <string>

namespace ruzo::test
{

/** Heap calls made so far by threads while counting was on for them. */
long countedHeapCalls() noexcept;

/** How many of the most recent counted heap calls (at most the last 256) were made from code in a
    loaded module whose file name contains `moduleNameFragment`. Call it while nothing is counted. */
int recentCountedCallsFrom (const char* moduleNameFragment);

/** The modules and symbols from which the most recent `count` counted heap calls (at most 256)
    were made, oldest first, one per line. Call it while nothing is counted. */
std::string describeRecentCountedCalls (int count);

/** Counting is per thread: only the thread that holds one of these is counted. */
class CountHeapCallsOnThisThread
{
public:
    CountHeapCallsOnThisThread() noexcept;
    ~CountHeapCallsOnThisThread();

    CountHeapCallsOnThisThread (const CountHeapCallsOnThisThread&) = delete;
    CountHeapCallsOnThisThread& operator= (const CountHeapCallsOnThisThread&) = delete;
};

} // namespace ruzo::test
