// What a loaded LV2 costs the host while nobody looks at it, hosted as LV2 hosts are written, through
// lilv, with no JUCE on the host's side: the bundle (any build, given by path) on an X server of this
// program's own, silence played at the pace of real time on a thread of the host's, and for each of
// three moments (before an editor was ever opened, with the editor embedded in a window of the host's
// at rest and the pointer outside it, after the editor was closed) how often each of the module's own
// threads woke up and how much of a core it used. The host's thread, which calls the editor's idle
// function 30 times a second while it is open, and its audio thread are reported apart.
//
//   ruzo_module_wakeups_lv2 [BUNDLE] [--seconds N]

#include "Lv2Editor.h"
#include "Lv2Host.h"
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

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** Silence played through the plug-in at the pace of real time, as a host with a stopped transport
    does; the thread's ID is known so that it is reported apart. */
struct SilentAudioThread
{
    explicit SilentAudioThread (ruzo::test::Lv2Host& p)
        : plugin (p)
    {
        thread = std::thread ([this] { run(); });

        while (tid.load() == 0)
            std::this_thread::yield();
    }

    ~SilentAudioThread()
    {
        running = false;
        thread.join();
    }

    void run()
    {
        tid = static_cast<int> (syscall (SYS_gettid));
        const auto start = std::chrono::steady_clock::now();

        for (long frame = 0; running; frame += blockSize)
        {
            plugin.run (blockSize);
            std::this_thread::sleep_until (
                start + std::chrono::duration<double> (static_cast<double> (frame) / sampleRate));
        }
    }

    ruzo::test::Lv2Host& plugin;
    std::atomic<bool> running { true };
    std::atomic<int> tid { 0 };
    std::thread thread;
};

/** The host's thread for the given time: it calls the editor's idle function 30 times a second
    while one is open, as GTK hosts do, and otherwise sleeps. */
void runHostFor (double seconds, const ruzo::test::Lv2Editor* editor)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < end)
    {
        if (editor != nullptr && editor->idle != nullptr)
            editor->idle->idle (editor->handle);

        std::this_thread::sleep_for (std::chrono::milliseconds (33));
    }
}
} // namespace

int main (int argc, char** argv)
{
    std::string bundle = RUZO_LV2_BUNDLE;
    double seconds = 5.0;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof (argv[++i]);
        else
            bundle = argv[i];
    }

    ruzo::test::VirtualDisplay server;

    if (! server.isRunning())
    {
        std::fprintf (stderr, "no X server: %s\n", server.getError().c_str());
        return 1;
    }

    Display* display = XOpenDisplay (server.getName().c_str());

    if (display == nullptr)
        return 1;

    const auto root = DefaultRootWindow (display);
    const auto parent = XCreateSimpleWindow (display, root, 0, 0, 1300, 900, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    std::set<int> hostThreads;

    for (const auto& [tid, counters] : ruzo::bench::readThreads())
        hostThreads.insert (tid);

    {
        ruzo::test::Lv2Host plugin (bundle, RUZO_LV2_URI, sampleRate, blockSize);

        if (! plugin.isLoaded())
        {
            std::fprintf (stderr, "not loaded: %s\n", plugin.getError().c_str());
            return 1;
        }

        std::printf ("%s\n", bundle.c_str());
        SilentAudioThread audio (plugin);

        const auto measure =
            [&] (const char* moment, double warmUpSeconds, const ruzo::test::Lv2Editor* editor)
        {
            runHostFor (warmUpSeconds, editor);
            const auto before = ruzo::bench::readThreads();
            runHostFor (seconds, editor);
            ruzo::bench::report (moment, before, ruzo::bench::readThreads(), hostThreads, audio.tid, seconds);
        };

        measure ("idle, no editor opened yet", 2.0, nullptr);

        {
            ruzo::test::Lv2Editor editor (plugin, parent, 0.0f, bundle);

            if (editor.handle == nullptr)
                return 1;

            // The pointer in the screen's far corner, away from the editor.
            XWarpPointer (display, 0, root, 0, 0, 0, 0, DisplayWidth (display, DefaultScreen (display)) - 1,
                          DisplayHeight (display, DefaultScreen (display)) - 1);
            XSync (display, False);

            // Longer than the three seconds after which a window lets go of its back buffer.
            measure ("editor open at rest, pointer outside", 5.0, &editor);
        }

        measure ("idle, editor closed", 2.0, nullptr);
    }

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    return 0;
}
