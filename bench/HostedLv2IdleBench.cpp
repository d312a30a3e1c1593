// What a loaded Ruzo.lv2 costs with audio running and no editor open, measured through the plain
// lilv host of the tests (no JUCE on the host's side): the module's threads (those that were not
// there before it was loaded), their wake-ups, and the audio thread beside them. Measured before an
// editor was ever opened and after one was opened and closed, since whatever the editor started may
// outlive it. `--bundle=PATH` measures another build; bench/hosted_rounds.sh runs it with the VST3
// cases, one case per process.

#include "GlidingToneOverNoise.h"
#include "Lv2Editor.h"
#include "Lv2Host.h"
#include "ThreadUsage.h"
#include "VirtualDisplay.h"

#include "OwnDisplay.h"
#include "OwnOptions.h"
#include "RunBenchmarks.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/syscall.h>
#include <thread>

namespace
{
std::string bundlePath = RUZO_LV2_BUNDLE;
double warmUpSeconds = 2.0;
double measuredSeconds = 10.0;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** The host's audio thread: a tone gliding over noise through the plug-in, paced to real time. */
struct Lv2AudioThread
{
    explicit Lv2AudioThread (ruzo::test::Lv2Host& p)
        : plugin (p)
    {
        thread = std::thread ([this] { run(); });

        while (threadId.load() == 0)
            std::this_thread::yield();
    }

    ~Lv2AudioThread()
    {
        running = false;
        thread.join();
    }

    void run()
    {
        threadId = static_cast<pid_t> (syscall (SYS_gettid));
        long frame = 0;
        const auto start = std::chrono::steady_clock::now();

        while (running)
        {
            for (int i = 0; i < blockSize; ++i, ++frame)
                for (auto& channel : plugin.input)
                    channel[static_cast<std::size_t> (i)] =
                        ruzo::test::glidingToneOverNoise (frame, sampleRate);

            plugin.run (blockSize);
            std::this_thread::sleep_until (
                start + std::chrono::duration<double> (static_cast<double> (frame) / sampleRate));
        }
    }

    ruzo::test::Lv2Host& plugin;
    std::atomic<bool> running { true };
    std::atomic<pid_t> threadId { 0 };
    std::thread thread;
};

void sleepFor (double seconds)
{
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
}

/** Opens the editor in a window of the host's, idles it as a host does at 30 Hz for a while, and
    closes it again. */
void openAndCloseEditor (ruzo::test::Lv2Host& plugin, Display* display)
{
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1300, 840, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    {
        ruzo::test::Lv2Editor editor (plugin, parent, 0.0f, bundlePath);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (warmUpSeconds);

        while (editor.idle != nullptr && std::chrono::steady_clock::now() < end)
        {
            editor.idle->idle (editor.handle);
            sleepFor (1.0 / 30.0);
        }
    }

    XDestroyWindow (display, parent);
    XSync (display, False);
}

void idleRun (benchmark::State& state, const char* caseName, bool editorWasOpen)
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        state.SkipWithError ("no display");
        return;
    }

    const auto hostThreadIds = ruzo::bench::currentThreadIds();

    {
        ruzo::test::Lv2Host plugin (bundlePath, RUZO_LV2_URI, sampleRate, blockSize);

        if (! plugin.isLoaded())
        {
            state.SkipWithError (plugin.getError().c_str());
            XCloseDisplay (display);
            return;
        }

        Lv2AudioThread audio (plugin);

        if (editorWasOpen)
            openAndCloseEditor (plugin, display);

        sleepFor (warmUpSeconds);

        for (auto _ : state)
        {
            const auto before = ruzo::bench::sampleThreads();
            const auto wallBefore = std::chrono::steady_clock::now();
            sleepFor (measuredSeconds);
            const auto seconds =
                std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
            const auto after = ruzo::bench::sampleThreads();

            double audioPercent = 0.0;
            double modulePercent = 0.0;
            double moduleWakeUps = 0.0;

            for (const auto& use : ruzo::bench::usageBetween (before, after, seconds))
            {
                const char* owner = "module";

                if (use.tid == audio.threadId.load())
                {
                    owner = "audio";
                    audioPercent += use.corePercent;
                }
                else if (hostThreadIds.count (use.tid) != 0)
                    owner = "host";
                else
                {
                    modulePercent += use.corePercent;
                    moduleWakeUps += use.wakeUpsPerSecond;
                }

                std::fprintf (stderr, "thread %s %d %-16s %-6s %8.3f %% %8.1f wake-ups/s\n", caseName,
                              static_cast<int> (use.tid), use.name.c_str(), owner, use.corePercent,
                              use.wakeUpsPerSecond);
            }

            state.SetIterationTime (seconds);
            state.counters["module_threads_percent"] = modulePercent;
            state.counters["module_wakeups_per_second"] = moduleWakeUps;
            state.counters["audio_thread_percent"] = audioPercent;
            std::fprintf (stderr, "figure %s module_threads_percent %.6g\n", caseName, modulePercent);
            std::fprintf (stderr, "figure %s module_wakeups_per_second %.6g\n", caseName, moduleWakeUps);
            std::fprintf (stderr, "figure %s audio_thread_percent %.6g\n", caseName, audioPercent);
        }
    }

    XCloseDisplay (display);
}

void BM_Lv2IdleNoEditorYet (benchmark::State& state)
{
    idleRun (state, "lv2_idle", false);
}
BENCHMARK (BM_Lv2IdleNoEditorYet)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void BM_Lv2IdleAfterEditor (benchmark::State& state)
{
    idleRun (state, "lv2_idle_after_editor", true);
}
BENCHMARK (BM_Lv2IdleAfterEditor)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void takeOwnOptions (int& argc, char** argv)
{
    const auto options = ruzo::bench::takeHostedRunOptions (argc, argv);
    bundlePath = options.bundle.value_or (bundlePath);
    measuredSeconds = options.seconds.value_or (measuredSeconds);
    warmUpSeconds = options.warmUpSeconds.value_or (warmUpSeconds);
}
} // namespace

int main (int argc, char** argv)
{
    takeOwnOptions (argc, argv);

    return ruzo::bench::runOnOwnDisplay (
        [&] (const ruzo::test::VirtualDisplay&)
        {
            XInitThreads();
            std::cerr << "bundle " << bundlePath << "\n";
            return ruzo::bench::runBenchmarks (argc, argv);
        });
}
