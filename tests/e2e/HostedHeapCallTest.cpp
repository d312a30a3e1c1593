// The real-time promise for the bundle as shipped: the thread that runs the hosted plug-in's
// processBlock makes no heap call at all, neither in the plug-in module (our code and JUCE's VST3
// wrapper inside it) nor in JUCE's host: with automation and a program change in flight, and on a
// fresh audio thread at its very first host change, as a host starting a new audio thread (a new
// device, a new buffer size, an export) makes one.

#include "HeapCallCounter.h"
#include "HostedPlugin.h"
#include "PrivateHome.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>

namespace juce
{
// JUCE's own step of its message loop; JUCE is built without modal loops, so the public
// runDispatchLoopUntil is missing.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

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
constexpr int mixIndex = 17;

const ruzo::test::PrivateHome privateHome;

/** Processes blocks of a steady tone, counting this thread's heap calls from the first counted
    block to the last. It stops only after `countedBlocks` blocks and after `editRounds` has grown by
    `editRoundsWhileCounting`, so the edits overlap the counted blocks under any scheduling.
    With `bypassEvery` above 0 the counted blocks switch the host's bypass on and off every that many
    blocks. Buffers are made before counting starts. */
long processCountedBlocks (juce::AudioPluginInstance& plugin, const std::atomic<int>& editRounds, int& blocks,
                           int bypassEvery = 0)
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

            if (bypassEvery > 0 && (blocks / bypassEvery) % 2 == 1)
                plugin.processBlockBypassed (buffer, midi);
            else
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
    EXPECT_EQ (heapCalls, 0) << heapCalls << " heap calls in " << blocks << " blocks:"
                             << ruzo::test::describeRecentCountedCalls (static_cast<int> (heapCalls));
}

namespace
{
/** A steady stereo tone processed block by block; its buffers are made up front, so that
    processing allocates nothing of the test's own. */
class ToneBlocks
{
public:
    explicit ToneBlocks (int blockSizeToUse)
        : input (2, blockSizeToUse)
        , output (2, blockSizeToUse)
    {
    }

    void process (juce::AudioPluginInstance& plugin, bool bypassed)
    {
        for (int i = 0; i < input.getNumSamples(); ++i, phase += 0.05f)
        {
            input.setSample (0, i, 0.5f * std::sin (phase));
            input.setSample (1, i, 0.5f * std::cos (phase));
        }

        output.makeCopyOf (input, true);

        if (bypassed)
            plugin.processBlockBypassed (output, midi);
        else
            plugin.processBlock (output, midi);
    }

    /** Whether the last block came out as its input times one gain: true when the plug-in is
        bypassed or its wet/dry mix is fully dry, never while it distorts the tone. */
    bool lastBlockIsScaledInput() const
    {
        const auto peakIn = input.getMagnitude (0, 0, input.getNumSamples());
        const auto peakOut = output.getMagnitude (0, 0, output.getNumSamples());

        if (peakIn <= 0.0f || peakOut <= 0.0f)
            return false;

        const auto gain = peakOut / peakIn;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                if (std::abs (output.getSample (channel, i) - gain * input.getSample (channel, i)) > 1.0e-5f)
                    return false;

        return true;
    }

private:
    juce::AudioBuffer<float> input, output;
    juce::MidiBuffer midi;
    float phase = 0.0f;
};

enum class FirstHostChange
{
    automation, // the mix set to fully dry by host automation, delivered by the host in process
    hostBypass  // the host's bypass switched on by processBlockBypassed, on the audio thread itself
};

struct FreshAudioThreadCase
{
    const char* description;
    bool preparedAgain;  // a new prepareToPlay (another rate and block size) before the thread starts
    int uncountedBlocks; // blocks the fresh thread processes, before the change, without counting
    FirstHostChange change;
};

constexpr FreshAudioThreadCase freshAudioThreadCases[] {
    { "first automation after some blocks", false, 8, FirstHostChange::automation },
    { "host bypass in its very first block", false, 0, FirstHostChange::hostBypass },
    { "first block after a new prepareToPlay, with automation", true, 0, FirstHostChange::automation },
};

constexpr int countedBlocksFromTheChange = 16;
} // namespace

TEST (HostedHeapCalls, NoneOnAFreshAudioThreadFromItsFirstHostChange)
{
    for (const auto& testCase : freshAudioThreadCases)
    {
        SCOPED_TRACE (testCase.description);

        HostedPlugin hosted (sampleRate, blockSize);
        ASSERT_NE (hosted.plugin, nullptr);
        auto& plugin = *hosted.plugin;
        plugin.prepareToPlay (sampleRate, blockSize);
        auto blockSizeNow = blockSize;

        // JUCE's host fills its bus buffer maps in the first block after the first prepareToPlay, on
        // whichever thread runs it; an earlier audio thread takes that, so what is counted is the
        // plug-in on a thread new to it.
        std::thread earlierAudioThread (
            [&]
            {
                ToneBlocks tone (blockSize);

                for (int block = 0; block < warmUpBlocks; ++block)
                    tone.process (plugin, false);
            });
        earlierAudioThread.join();

        if (testCase.preparedAgain)
        {
            plugin.releaseResources();
            blockSizeNow = 2 * blockSize;
            plugin.prepareToPlay (44100.0, blockSizeNow);
        }

        std::promise<void> warmedUp;
        std::promise<void> changeMade;
        auto warmedUpFuture = warmedUp.get_future();
        auto changeMadeFuture = changeMade.get_future();
        long heapCalls = -1;
        bool changeHeard = false;

        // Changes made while it waits reach the plug-in in its next process call, so the change lands
        // in the first counted block whatever the scheduling.
        std::thread freshAudioThread (
            [&]
            {
                ToneBlocks tone (blockSizeNow);

                for (int block = 0; block < testCase.uncountedBlocks; ++block)
                    tone.process (plugin, false);

                warmedUp.set_value();
                changeMadeFuture.wait();

                const auto bypassed = testCase.change == FirstHostChange::hostBypass;
                const auto before = countedHeapCalls();
                {
                    const CountHeapCallsOnThisThread counting;

                    for (int block = 0; block < countedBlocksFromTheChange; ++block)
                        tone.process (plugin, bypassed);
                }
                heapCalls = countedHeapCalls() - before;
                changeHeard = tone.lastBlockIsScaledInput();
            });

        warmedUpFuture.wait();

        // From a thread that is not the message thread, as host automation comes: the host then hands
        // the change to the plug-in's processor in process, not through its controller first.
        if (testCase.change == FirstHostChange::automation)
            std::thread ([&] { hosted.set (mixIndex, 0.0f); }).join();

        changeMade.set_value();
        freshAudioThread.join();
        plugin.releaseResources();

        EXPECT_TRUE (changeHeard) << "the change did not reach the plug-in while the thread was counted";
        EXPECT_EQ (heapCalls, 0) << heapCalls << " heap calls in " << countedBlocksFromTheChange << " blocks:"
                                 << ruzo::test::describeRecentCountedCalls (static_cast<int> (heapCalls));
    }
}

namespace
{
/** Counts the audio thread's heap calls while the message thread (this one) moves the parameters
    and calls `switchQuality` with each round's number; a host switches the quality through the
    plug-in's state, from the message thread. */
template <typename SwitchQuality>
long countWhileSwitchingQuality (juce::AudioPluginInstance& plugin, SwitchQuality&& switchQuality,
                                 int& blocks, int bypassEvery)
{
    std::atomic<bool> audioDone { false };
    std::atomic<int> editRounds { 0 };
    long heapCalls = 0;
    std::thread audio (
        [&]
        {
            heapCalls = processCountedBlocks (plugin, editRounds, blocks, bypassEvery);
            audioDone.store (true);
        });

    auto& parameters = plugin.getParameters();

    for (int round = 0; ! audioDone.load(); ++round)
    {
        switchQuality (round);
        parameters[round % numberOfParameters]->setValueNotifyingHost (
            std::fmod (0.173f * static_cast<float> (round), 1.0f));
        editRounds.fetch_add (1);
        std::this_thread::yield();
    }

    audio.join();
    plugin.releaseResources();
    return heapCalls;
}
} // namespace

TEST (HostedHeapCalls, NoneOnTheAudioThreadInHighQualityNorAcrossSwitches)
{
    // Processed throughout, then with the host's bypass going on and off as well.
    for (const int bypassEvery : { 0, 5 })
    {
        SCOPED_TRACE (bypassEvery);
        HostedPlugin hosted (sampleRate, blockSize);
        ASSERT_NE (hosted.plugin, nullptr);
        auto& plugin = *hosted.plugin;
        ASSERT_TRUE (ruzo::host::setVst3Quality (plugin, true));
        plugin.prepareToPlay (sampleRate, blockSize);
        EXPECT_GT (plugin.getLatencySamples(), 0);

        // Every round switches the quality.
        int blocks = 0;
        const auto heapCalls = countWhileSwitchingQuality (
            plugin, [&] (int round) { ruzo::host::setVst3Quality (plugin, round % 2 == 0); }, blocks,
            bypassEvery);

        EXPECT_GE (blocks, countedBlocks);
        EXPECT_EQ (heapCalls, 0) << heapCalls << " heap calls in " << blocks << " blocks";
    }
}

TEST (HostedHeapCalls, NoneOnTheAudioThreadAcrossSwitchesWhoseLatencyReachesTheHost)
{
    // Each round switches and then waits until the host has the new latency, which the plug-in
    // reports once the counted audio thread has faded out and changed the mode; the audio thread
    // then counts the silence's hold from that report and fades in.
    HostedPlugin hosted (sampleRate, blockSize);
    ASSERT_NE (hosted.plugin, nullptr);
    auto& plugin = *hosted.plugin;
    ASSERT_TRUE (ruzo::host::setVst3Quality (plugin, true));
    plugin.prepareToPlay (sampleRate, blockSize);

    int blocks = 0;
    const auto heapCalls = countWhileSwitchingQuality (
        plugin,
        [&] (int round)
        {
            const bool high = round % 2 == 0;
            ruzo::host::setVst3Quality (plugin, high);

            // The audio thread plays on until the report, so this wait ends whatever the scheduling.
            while ((plugin.getLatencySamples() > 0) != high)
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    std::this_thread::yield();
        },
        blocks, 0);

    EXPECT_GE (blocks, countedBlocks);
    EXPECT_EQ (heapCalls, 0) << heapCalls << " heap calls in " << blocks << " blocks:"
                             << ruzo::test::describeRecentCountedCalls (static_cast<int> (heapCalls));
}

TEST (HostedHeapCalls, NoneOnTheLv2AudioThreadInHighQualityNorAcrossSwitches)
{
    // Processed throughout, then with the host's bypass going on and off as well.
    for (const int bypassEvery : { 0, 5 })
    {
        SCOPED_TRACE (bypassEvery);
        juce::String error;
        const auto plugin =
            ruzo::host::loadLv2 (juce::File (RUZO_LV2_BUNDLE), RUZO_LV2_URI, sampleRate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (ruzo::host::setLv2Quality (*plugin, true));
        plugin->prepareToPlay (sampleRate, blockSize);

        // After each restore the plug-in reports all its values, which JUCE's LV2 host queues for an
        // editor until its message loop runs; the queue's first 8 kB are reserved up front, so two
        // switches (to Standard and back to High) stay within it without the loop.
        int blocks = 0;
        const auto heapCalls = countWhileSwitchingQuality (
            *plugin,
            [&] (int round)
            {
                if (round >= 2)
                    return;

                ruzo::host::setLv2Quality (*plugin, round == 1);

                // Until the host reads the new latency: reported once the counted audio thread has
                // faded out and changed the mode, so that its hold and fade-in are counted too.
                while ((plugin->getLatencySamples() > 0) != (round == 1))
                    std::this_thread::yield();
            },
            blocks, bypassEvery);

        // The LV2 host reads the latency from the plug-in's latency port as it runs; the last switch
        // was to High.
        EXPECT_GT (plugin->getLatencySamples(), 0);
        EXPECT_GE (blocks, countedBlocks);
        EXPECT_EQ (heapCalls, 0) << heapCalls << " heap calls in " << blocks << " blocks:"
                                 << ruzo::test::describeRecentCountedCalls (static_cast<int> (heapCalls));
    }
}
