// What a loaded plug-in costs the host while nobody looks at it: the built bundle (VST3 or LV2, any
// build, given by path) hosted through JUCE's hosting on an X server of this program's own, audio
// running at the pace of real time on a thread of the host's, and for each of three moments (before
// an editor was ever opened, with the editor open at rest and the pointer outside it, after the editor
// was closed) how often each of the module's own threads woke up and how much of a core it used.
// The threads the host had before it loaded the module, and its audio thread, are reported apart.
//
//   ruzo_module_wakeups [--vst3 BUNDLE | --lv2 BUNDLE] [--seconds N]

#include "PluginHost.h"
#include "PrivateHome.h"
#include "VirtualDisplay.h"

#include <X11/Xlib.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct ThreadCounters
{
    std::string name;
    long long wakeUps = 0;     // voluntary context switches
    long long preemptions = 0; // involuntary ones
    long long cpuNanoseconds = 0;
};

std::string firstLine (const std::string& path)
{
    std::ifstream file (path);
    std::string line;
    std::getline (file, line);
    return line;
}

long long statusField (const std::string& statusPath, const char* field)
{
    std::ifstream file (statusPath);
    std::string line;

    while (std::getline (file, line))
        if (line.rfind (field, 0) == 0)
            return std::atoll (line.c_str() + std::strlen (field));

    return 0;
}

std::map<int, ThreadCounters> readThreads()
{
    std::map<int, ThreadCounters> threads;
    auto* folder = opendir ("/proc/self/task");

    if (folder == nullptr)
        return threads;

    while (auto* entry = readdir (folder))
    {
        const int tid = std::atoi (entry->d_name);

        if (tid <= 0)
            continue;

        const auto base = std::string ("/proc/self/task/") + entry->d_name;
        ThreadCounters counters;
        counters.name = firstLine (base + "/comm");
        counters.wakeUps = statusField (base + "/status", "voluntary_ctxt_switches:");
        counters.preemptions = statusField (base + "/status", "nonvoluntary_ctxt_switches:");
        counters.cpuNanoseconds = std::atoll (firstLine (base + "/schedstat").c_str());
        threads[tid] = counters;
    }

    closedir (folder);
    return threads;
}

/** Runs the host's message loop for the given time; the host's thread polls, the module's do not
    see that. */
void runHostLoopFor (double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
}

/** Silence played through the plug-in at the pace of real time, as a host with a stopped transport
    does; the thread's ID is known so that it is reported apart. */
struct SilentAudioThread
{
    explicit SilentAudioThread (juce::AudioPluginInstance& p)
        : plugin (p)
    {
        plugin.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this] { run(); });

        while (tid.load() == 0)
            std::this_thread::yield();
    }

    ~SilentAudioThread()
    {
        running = false;
        thread.join();
        plugin.releaseResources();
    }

    void run()
    {
        tid = static_cast<int> (syscall (SYS_gettid));
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto start = std::chrono::steady_clock::now();

        for (long frame = 0; running; frame += blockSize)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);
            std::this_thread::sleep_until (
                start + std::chrono::duration<double> (static_cast<double> (frame) / sampleRate));
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running { true };
    std::atomic<int> tid { 0 };
    std::thread thread;
};

void report (const char* moment, const std::map<int, ThreadCounters>& before,
             const std::map<int, ThreadCounters>& after, const std::set<int>& hostThreads, int audioTid,
             double seconds)
{
    std::printf ("\n%s (%.0f s)\n", moment, seconds);
    std::printf ("  %-18s %7s %12s %10s %9s\n", "thread", "tid", "wake-ups/s", "preempt/s", "% core");
    double moduleWakeUps = 0.0;
    double moduleCpu = 0.0;

    for (const auto& [tid, end] : after)
    {
        const auto start = before.find (tid);

        if (start == before.end())
            continue;

        const double wakeUps = static_cast<double> (end.wakeUps - start->second.wakeUps) / seconds;
        const double preemptions =
            static_cast<double> (end.preemptions - start->second.preemptions) / seconds;
        const double cpu =
            100.0 * static_cast<double> (end.cpuNanoseconds - start->second.cpuNanoseconds) / (seconds * 1e9);
        const bool isHost = hostThreads.count (tid) != 0;
        const bool isAudio = tid == audioTid;
        const char* owner = isAudio ? "host audio" : isHost ? "host" : "module";
        std::printf ("  %-18s %7d %12.1f %10.1f %9.4f  %s\n", end.name.c_str(), tid, wakeUps, preemptions,
                     cpu, owner);

        if (! isHost && ! isAudio)
        {
            moduleWakeUps += wakeUps;
            moduleCpu += cpu;
        }
    }

    std::printf ("  module's threads together: %.1f wake-ups/s, %.4f %% of a core\n", moduleWakeUps,
                 moduleCpu);
}

/** A timer of the host's own, run once, so that the host's timer thread exists before the module is
    loaded and is not taken for one of the module's. */
struct HostTimerThreadStarter final : juce::Timer
{
    void timerCallback() override { fired = true; }
    bool fired = false;
};
} // namespace

int main (int argc, char** argv)
{
    std::string vst3;
    std::string lv2;
    double seconds = 5.0;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--vst3") == 0)
            vst3 = argv[i + 1];
        else if (std::strcmp (argv[i], "--lv2") == 0)
            lv2 = argv[i + 1];
        else if (std::strcmp (argv[i], "--seconds") == 0)
            seconds = std::atof (argv[i + 1]);
    }

    if (vst3.empty() == lv2.empty())
    {
        std::fprintf (stderr, "usage: %s [--vst3 BUNDLE | --lv2 BUNDLE] [--seconds N]\n", argv[0]);
        return 2;
    }

    const ruzo::test::PrivateHome home;
    ruzo::test::VirtualDisplay display;

    if (! display.isRunning())
    {
        std::fprintf (stderr, "no X server: %s\n", display.getError().c_str());
        return 1;
    }

    ruzo::host::prepareProcessForHosting();
    juce::ScopedJuceInitialiser_GUI juce;

    {
        HostTimerThreadStarter starter;
        starter.startTimer (1);

        while (! starter.fired)
            runHostLoopFor (0.01);
    }

    std::set<int> hostThreads;

    for (const auto& [tid, counters] : readThreads())
        hostThreads.insert (tid);

    juce::String error;
    auto plugin = vst3.empty() ? ruzo::host::loadLv2 (juce::File (lv2), "https://quenbrook.com/plugins/ruzo",
                                                      sampleRate, blockSize, error)
                               : ruzo::host::loadVst3 (juce::File (vst3), sampleRate, blockSize, error);

    if (plugin == nullptr)
    {
        std::fprintf (stderr, "not loaded: %s\n", error.toRawUTF8());
        return 1;
    }

    std::printf ("%s\n", vst3.empty() ? lv2.c_str() : vst3.c_str());
    SilentAudioThread audio (*plugin);

    const auto measure = [&] (const char* moment, double warmUpSeconds)
    {
        runHostLoopFor (warmUpSeconds);
        const auto before = readThreads();
        runHostLoopFor (seconds);
        report (moment, before, readThreads(), hostThreads, audio.tid, seconds);
    };

    measure ("idle, no editor opened yet", 2.0);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());

        if (editor == nullptr)
            return 1;

        editor->addToDesktop (0);
        editor->setTopLeftPosition (0, 0);
        editor->setVisible (true);

        // The pointer in the screen's far corner, away from the editor.
        if (auto* x = XOpenDisplay (nullptr))
        {
            const auto root = DefaultRootWindow (x);
            XWarpPointer (x, 0, root, 0, 0, 0, 0, DisplayWidth (x, DefaultScreen (x)) - 1,
                          DisplayHeight (x, DefaultScreen (x)) - 1);
            XCloseDisplay (x);
        }

        // Longer than the three seconds after which a window lets go of its back buffer.
        measure ("editor open at rest, pointer outside", 5.0);
        runHostLoopFor (0.2);
    }

    measure ("idle, editor closed", 2.0);
    return 0;
}
