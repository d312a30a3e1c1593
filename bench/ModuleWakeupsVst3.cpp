// What a loaded VST3 costs the host while nobody looks at it: the bundle (any build, given by path)
// hosted through JUCE's VST3 hosting on an X server of this program's own, silence played at the pace
// of real time on a thread of the host's, and for each of three moments (before an editor was ever
// opened, with the editor open at rest and the pointer outside it, after the editor was closed) how
// often each of the module's own threads woke up and how much of a core it used. The threads the host
// had before it loaded the module, and its audio thread, are reported apart. (The LV2's counterpart,
// ruzo_module_wakeups_lv2, hosts it without JUCE: JUCE's LV2 hosting starts a polling thread of its
// own when it loads a plug-in.)
//
//   ruzo_module_wakeups_vst3 BUNDLE [--seconds N]

#include "PluginHost.h"
#include "ThreadWakeups.h"
#include "VirtualDisplay.h"

#include <X11/Xlib.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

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
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s BUNDLE [--seconds N]\n", argv[0]);
        return 2;
    }

    const std::string bundle = argv[1];
    const double seconds = argc > 3 && std::strcmp (argv[2], "--seconds") == 0 ? std::atof (argv[3]) : 5.0;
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

    for (const auto& [tid, counters] : ruzo::bench::readThreads())
        hostThreads.insert (tid);

    juce::String error;
    auto plugin = ruzo::host::loadVst3 (juce::File (bundle), sampleRate, blockSize, error);

    if (plugin == nullptr)
    {
        std::fprintf (stderr, "not loaded: %s\n", error.toRawUTF8());
        return 1;
    }

    std::printf ("%s\n", bundle.c_str());
    SilentAudioThread audio (*plugin);

    const auto measure = [&] (const char* moment, double warmUpSeconds)
    {
        runHostLoopFor (warmUpSeconds);
        const auto before = ruzo::bench::readThreads();
        runHostLoopFor (seconds);
        ruzo::bench::report (moment, before, ruzo::bench::readThreads(), hostThreads, audio.tid, seconds);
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
