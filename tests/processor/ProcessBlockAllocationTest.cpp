// Counts heap allocations made on the audio thread inside processBlock: there must be none.

#include "processor/TamarindAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
thread_local bool countingThisThread = false;
std::atomic<long> allocationsWhileCounting { 0 };

void noteAllocation()
{
    if (countingThisThread)
        allocationsWhileCounting.fetch_add (1, std::memory_order_relaxed);
}

struct CountAllocationsOnThisThread
{
    CountAllocationsOnThisThread() { countingThisThread = true; }
    ~CountAllocationsOnThisThread() { countingThisThread = false; }
};
} // namespace

void* operator new (std::size_t size)
{
    noteAllocation();

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new (size, std::nothrow);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto a = static_cast<std::size_t> (alignment);

    if (auto* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}

void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

namespace
{
void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
}
} // namespace

TEST (ProcessBlockAllocation, CounterSeesAllocations)
{
    allocationsWhileCounting = 0;
    {
        CountAllocationsOnThisThread counting;
        // A direct call, which unlike a new-expression the compiler may not elide.
        ::operator delete (::operator new (16));
    }
    EXPECT_EQ (allocationsWhileCounting.load(), 1);
}

TEST (ProcessBlockAllocation, NoAllocationWhileParametersChangeEveryBlock)
{
    TamarindAudioProcessor processor;
    constexpr int blockSize = 256;
    processor.prepareToPlay (48000.0, blockSize);
    processor.capture.addViewer(); // as an open editor does, so capture runs too

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int block = 0; block < 20; ++block)
    {
        fillWithNoise (buffer, random);
        processor.processBlock (buffer, midi);
    }

    // Another thread plays the host: automation of every parameter, programs, edge edits.
    std::atomic<bool> stop { false };
    std::thread host (
        [&]
        {
            juce::Random hostRandom (2);
            int step = 0;

            while (! stop.load())
            {
                auto* parameter = processor.params.parameters[static_cast<std::size_t> (step % 18)];
                parameter->setValue (hostRandom.nextFloat());

                if (step % 97 == 0)
                    processor.setCurrentProgram (step % 41);

                if (step % 31 == 0)
                    processor.params.setEdge (static_cast<unsigned int> (step % 5),
                                              hostRandom.nextFloat() * 20000.0f);

                ++step;
                std::this_thread::yield();
            }
        });

    allocationsWhileCounting = 0;

    for (int block = 0; block < 2000; ++block)
    {
        fillWithNoise (buffer, random);

        // The audio thread itself also receives parameter changes between blocks, as the VST3
        // wrapper delivers them: an edge and the curve move every block, so filters are redesigned
        // and crossfades and curve blends run all the time.
        processor.params.parameters[static_cast<std::size_t> (block % 18)]->setValue (random.nextFloat());
        processor.params.parameters[12 + static_cast<std::size_t> (block % 5)]->setValue (random.nextFloat());
        processor.params.parameters[2]->setValue (static_cast<float> (block % 5) / 4.0f);

        {
            CountAllocationsOnThisThread counting;
            processor.processBlock (buffer, midi);

            if (block % 100 == 50)
                processor.processBlockBypassed (buffer, midi);
        }
    }

    stop = true;
    host.join();

    EXPECT_EQ (allocationsWhileCounting.load(), 0);
}

namespace
{
/** A processor started in High quality with the spectrum view watching, the blocks it is given and
    the allocation count cleared: where the quality-switching runs begin. */
struct HighQualityRun
{
    static constexpr int blockSize = 256;

    HighQualityRun (double sampleRate, int seed)
        : random (seed)
    {
        processor.setQuality (tamarind::EngineQuality::high);
        processor.prepareToPlay (sampleRate, blockSize);
        processor.capture.addViewer();
        allocationsWhileCounting = 0;
    }

    void switchQuality()
    {
        processor.setQuality (processor.getQuality() == tamarind::EngineQuality::high
                                  ? tamarind::EngineQuality::standard
                                  : tamarind::EngineQuality::high);
    }

    TamarindAudioProcessor processor;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    juce::Random random;
};
} // namespace

TEST (ProcessBlockAllocation, NoAllocationInHighQualityNorAcrossSwitches)
{
    // Below 48 kHz High decimates through its steep filter, at 48 kHz through the short one.
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        HighQualityRun run (sampleRate, 3);
        auto& [processor, buffer, midi, random] = run;
        constexpr int blockSize = HighQualityRun::blockSize;

        for (int block = 0; block < 400; ++block)
        {
            fillWithNoise (buffer, random);
            processor.params.parameters[static_cast<std::size_t> (block % 18)]->setValue (random.nextFloat());

            // Switch every few blocks, sometimes while the previous switch is still crossfading.
            if (block % 7 == 3 || block % 13 == 0)
                run.switchQuality();

            CountAllocationsOnThisThread counting;
            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
        }

        EXPECT_EQ (allocationsWhileCounting.load(), 0);
    }
}

TEST (ProcessBlockAllocation, NoAllocationInHighQualityBypassNorAcrossItsSwitches)
{
    HighQualityRun run (48000.0, 4);
    auto& [processor, buffer, midi, random] = run;

    for (int block = 0; block < 400; ++block)
    {
        fillWithNoise (buffer, random);

        // Bypass goes on and off every few blocks; the quality switches now and then, in either state
        // and during a previous switch's dip.
        if (block % 37 == 11 || block % 53 == 0)
            run.switchQuality();

        CountAllocationsOnThisThread counting;

        if ((block / 6) % 2 == 1)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }

    EXPECT_EQ (allocationsWhileCounting.load(), 0);
}

namespace juce
{
// JUCE's own step of its message loop; JUCE is built without modal loops, so the public
// runDispatchLoopUntil is missing.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

TEST (ProcessBlockAllocation, NoAllocationAcrossSwitchesWhoseLatencyIsReportedWhilePlaying)
{
    // The message thread (this one) reports each switch's latency once the blocks have reached the
    // silence in the new mode; the blocks then count the hold from that report, fade in, and, in
    // every other round, the host stops and restarts the plug-in on learning of the change.
    TamarindAudioProcessor processor;
    constexpr int blockSize = 256;
    constexpr long mostBlocksPerSwitch = 1000000; // only against a report that never comes
    processor.prepareToPlay (48000.0, blockSize);
    processor.capture.addViewer();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (5);
    allocationsWhileCounting = 0;

    auto runBlock = [&] (long block)
    {
        fillWithNoise (buffer, random);

        {
            CountAllocationsOnThisThread counting;

            if ((block / 3) % 4 == 1)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        }

        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    };

    long block = 0;

    for (int round = 0; round < 10; ++round)
    {
        for (int i = 0; i < 20; ++i)
            runBlock (block++);

        const auto before = processor.getLatencySamples();
        const bool high = processor.getQuality() != tamarind::EngineQuality::high;
        processor.setQuality (high ? tamarind::EngineQuality::high : tamarind::EngineQuality::standard);

        for (long wait = 0; processor.getLatencySamples() == before; ++wait)
        {
            ASSERT_LT (wait, mostBlocksPerSwitch) << "the latency is reported";
            runBlock (block++);
        }

        EXPECT_EQ (processor.getLatencySamples() > 0, high);

        if (round % 2 == 1)
        {
            processor.releaseResources();
            processor.prepareToPlay (48000.0, blockSize);
        }
    }

    for (int i = 0; i < 40; ++i)
        runBlock (block++);

    EXPECT_EQ (allocationsWhileCounting.load(), 0);
}
