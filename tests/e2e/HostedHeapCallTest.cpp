// The real-time promise for the bundle as shipped: the thread that runs the hosted plug-in's
// processBlock makes no heap call at all, neither in the plug-in module (our code and JUCE's VST3
// wrapper inside it) nor in JUCE's host, while automation and a program change are in flight.

#include "HeapCallCounter.h"
#include "HostedPlugin.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

using ruzo::test::countedHeapCalls;
using ruzo::test::CountHeapCallsOnThisThread;
using ruzo::test::HostedPlugin;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int warmUpBlocks = 16;
constexpr int countedBlocks = 400;
constexpr int numberOfParameters = 18;

constexpr int editRoundsWhileCounting = 20;

/** Processes blocks of a steady tone, counting this thread's heap calls from the first counted
    block to the last. It stops only after `countedBlocks` blocks and after `editRounds` has grown by
    `editRoundsWhileCounting`, so the edits overlap the counted blocks under any scheduling.
    Buffers are made before counting starts. */
long processCountedBlocks (juce::AudioPluginInstance& plugin, const std::atomic<int>& editRounds, int& blocks)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    float phase = 0.0f;

    auto fill = [&]
    {
        for (int i = 0; i < blockSize; ++i, phase += 0.05f)
        {
            buffer.setSample (0, i, 0.5f * std::sin (phase));
            buffer.setSample (1, i, 0.5f * std::cos (phase));
        }
    };

    for (int block = 0; block < warmUpBlocks; ++block)
    {
        fill();
        plugin.processBlock (buffer, midi);
    }

    const auto before = countedHeapCalls();
    {
        const CountHeapCallsOnThisThread counting;
        const auto firstRound = editRounds.load();

        while (blocks < countedBlocks || editRounds.load() - firstRound < editRoundsWhileCounting)
        {
            fill();
            plugin.processBlock (buffer, midi);
            ++blocks;
        }
    }
    return countedHeapCalls() - before;
}
} // namespace

TEST (HostedHeapCalls, CounterSeesCallsOnTheCountingThreadOnlyIncludingThoseInsideThePlugIn)
{
    HostedPlugin hosted (sampleRate, blockSize);
    ASSERT_NE (hosted.plugin, nullptr);

    long seenOnOtherThread = 0;
    {
        const auto before = countedHeapCalls();
        std::thread other (
            []
            {
                int* volatile number = new int (1);
                delete number;
            });
        other.join();
        seenOnOtherThread = countedHeapCalls() - before;
    }
    EXPECT_EQ (seenOnOtherThread, 0);

    // Counted here, on the message thread: JUCE's host takes the message manager's lock for
    // calls such as a parameter's text, so they cannot be made from a thread the test waits for.
    long ownCalls = 0;
    long callsForText = 0;
    {
        const CountHeapCallsOnThisThread counting;

        auto before = countedHeapCalls();
        // Volatile, so that the compiler cannot elide the pairs.
        void* volatile block = std::malloc (64);
        std::free (block);
        int* volatile number = new int (2);
        delete number;
        ownCalls = countedHeapCalls() - before;

        // A parameter's text is made by the plug-in's own code, inside its module.
        before = countedHeapCalls();
        const auto text = hosted.parameter (0).getText (0.25f, 64);
        callsForText = countedHeapCalls() - before;
    }
    const auto fromPlugInModule = ruzo::test::recentCountedCallsFrom ("Ruzo.so");

    EXPECT_EQ (ownCalls, 4);
    EXPECT_GT (callsForText, 0);
    EXPECT_GT (fromPlugInModule, 0) << "heap calls made inside the plug-in module must be seen";
}

TEST (HostedHeapCalls, NoneOnTheAudioThreadWithAutomationAndAProgramChangeInFlight)
{
    HostedPlugin hosted (sampleRate, blockSize);
    ASSERT_NE (hosted.plugin, nullptr);
    auto& plugin = *hosted.plugin;
    plugin.prepareToPlay (sampleRate, blockSize);

    std::atomic<bool> audioDone { false };
    std::atomic<int> editRounds { 0 };

    // Host automation of every parameter and a program change per round, from another thread,
    // while the audio thread is counted.
    std::thread automation (
        [&]
        {
            auto& parameters = plugin.getParameters();
            float position = 0.0f;

            for (int round = 0; ! audioDone.load(); ++round)
            {
                for (int index = 0; index < numberOfParameters; ++index)
                {
                    position = std::fmod (position + 0.173f, 1.0f);
                    parameters[index]->setValueNotifyingHost (position);
                }

                plugin.setCurrentProgram (round % plugin.getNumPrograms());
                editRounds.fetch_add (1);
                std::this_thread::yield();
            }
        });

    int blocks = 0;
    long heapCalls = 0;
    std::thread audio (
        [&]
        {
            heapCalls = processCountedBlocks (plugin, editRounds, blocks);
            audioDone.store (true);
        });
    audio.join();
    automation.join();

    plugin.releaseResources();

    EXPECT_GE (blocks, countedBlocks);
    EXPECT_EQ (heapCalls, 0) << heapCalls << " heap calls in " << blocks << " blocks";
}
