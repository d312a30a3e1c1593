// The whole editor's cost with audio running, measured as a host runs it: the built Ruzo.vst3
// hosted through JUCE's VST3 hosting on an X server of this program's own, its editor open, its
// 30 Hz timer analysing, placing the handles and repainting, audio processed on a thread of its
// own at the pace of real time. What counts is the host's message thread, on which the editor does all its work; the same
// run without the editor open is the baseline.

#include "HostedEditorSupport.h"
#include "VirtualDisplay.h"

#include "RunBenchmarks.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <utility>

namespace
{
constexpr double warmUpMs = 2000.0;
// At rest, long enough for the window to have let go of its back buffer (three seconds after its
// first paint), after which nothing about it changes.
constexpr double restingWarmUpMs = 5000.0;
constexpr double measuredMs = 10000.0;

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1e-9 * static_cast<double> (now.tv_nsec);
}

/** Runs the host's message loop for the given wall time; returns the CPU time this thread used. */
double runLoopFor (double milliseconds)
{
    const auto cpuBefore = threadCpuSeconds();
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        ruzo::test::runOneRound();

    return threadCpuSeconds() - cpuBefore;
}

float silence (long)
{
    return 0.0f;
}

/** What the host shows: nothing, a window of its own the editor's size with nothing in it (what any
    open window costs the host's message thread), or the plug-in's editor. */
enum class Shown
{
    nothing,
    emptyWindow,
    editor
};

/** A plain window of the host's own, opaque and empty, the size of the editor. */
struct EmptyWindow
{
    EmptyWindow()
    {
        component.setOpaque (true);
        component.setSize (1280, 820);
        component.addToDesktop (0);
        component.setVisible (true);
    }

    juce::Component component;
};

void hostedRun (benchmark::State& state, Shown shown, ruzo::test::AudioThread::Signal signal,
                double warmUp = warmUpMs)
{
    juce::String error;
    auto plugin = ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), ruzo::test::hostSampleRate,
                                        ruzo::test::hostBlockSize, error);

    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    ruzo::test::AudioThread audio (*plugin, std::move (signal), ruzo::test::AudioThread::Pace::realTime);
    std::unique_ptr<ruzo::test::HostWindow> window;
    std::unique_ptr<EmptyWindow> emptyWindow;

    if (shown == Shown::editor)
        window = std::make_unique<ruzo::test::HostWindow> (*plugin);
    else if (shown == Shown::emptyWindow)
        emptyWindow = std::make_unique<EmptyWindow>();

    runLoopFor (warmUp);

    for (auto _ : state)
    {
        const auto cpu = runLoopFor (measuredMs);
        state.SetIterationTime (measuredMs / 1000.0);
        state.counters["message_thread_core_percent"] = 100.0 * cpu / (measuredMs / 1000.0);
    }

    state.counters["audio_blocks_per_second"] =
        static_cast<double> (audio.blocks.load()) / ((warmUp + measuredMs) / 1000.0);
}

void BM_HostedAudioWithoutEditor (benchmark::State& state)
{
    hostedRun (state, Shown::nothing, ruzo::test::AudioThread::glidingToneOverNoise);
}
BENCHMARK (BM_HostedAudioWithoutEditor)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void BM_HostedAudioWithAnEmptyWindow (benchmark::State& state)
{
    hostedRun (state, Shown::emptyWindow, ruzo::test::AudioThread::glidingToneOverNoise);
}
BENCHMARK (BM_HostedAudioWithAnEmptyWindow)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void BM_HostedEditorWithAudio (benchmark::State& state)
{
    hostedRun (state, Shown::editor, ruzo::test::AudioThread::glidingToneOverNoise);
}
BENCHMARK (BM_HostedEditorWithAudio)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

// Audio running but silent: the meters at rest and the traces at the floor, so nothing the editor
// shows changes from one tick to the next.
void BM_HostedEditorAtRest (benchmark::State& state)
{
    hostedRun (state, Shown::editor, silence, restingWarmUpMs);
}
BENCHMARK (BM_HostedEditorAtRest)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
} // namespace

int main (int argc, char** argv)
{
    // Before JUCE opens the display, and outliving everything JUCE does with it.
    ruzo::test::VirtualDisplay display;

    if (! display.isRunning())
    {
        std::cerr << "No display: " << display.getError() << "\n";
        return 1;
    }

    ruzo::host::prepareProcessForHosting();
    juce::ScopedJuceInitialiser_GUI juce;
    return ruzo::bench::runBenchmarks (argc, argv);
}
