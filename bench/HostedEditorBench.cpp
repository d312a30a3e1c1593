// What the plug-in costs a user, measured as a host runs it: a built Ruzo.vst3 (by default this
// build's; `--bundle=PATH` measures another, so two builds run in one session) hosted through JUCE's
// VST3 hosting on an X server of this program's own, audio processed on a thread of its own at the
// pace of real time.
//
// What the user pays is the whole process's CPU time less the audio thread's, plus the X server's,
// which receives every repainted pixel. The audio thread is reported beside it, so that no work can
// hide there, and each thread apart: the host's own (there before the module was loaded; JUCE's VST3
// hosting runs a timer per plug-in on them) and the module's, with their wake-ups.
//
// Run one case per process (`--benchmark_filter`): a module's threads, timers and X connection
// outlive one run, so cases sharing a process would measure each other. bench/hosted_rounds.sh
// runs every bundle × case so, alternating bundles, and gives the medians.

#include "HostedEditorSupport.h"
#include "ThreadUsage.h"
#include "VirtualDisplay.h"

#include "OwnDisplay.h"
#include "OwnOptions.h"
#include "RunBenchmarks.h"

#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
std::string bundlePath = RUZO_VST3_BUNDLE;
double warmUpMs = 2000.0;
// At rest, long enough for the window to have let go of its back buffer (three seconds after its
// first paint), after which nothing about it changes.
double restingWarmUpMs = 5000.0;
double measuredMs = 10000.0;
pid_t xServerPid = 0; // the benchmark's own X server

constexpr int editorWidth = 1280;
constexpr int editorHeight = 820;

/** Paints of one kind of window (the innermost, the plug-in's own) as the X server sees them:
    every area drawn into it arrives as damage. The areas of one paint never overlap (the window
    sends the disjoint rectangles of its repainted region) and reach the server within a millisecond
    or two, so an area overlapping one already seen, or a pause longer than `gapMs`, starts the next
    screen update. The overlap is what counts on a busy machine: there the server's timestamps need
    not follow the paints, and two paints a tick apart were seen stamped two milliseconds apart. */
struct PaintCounter
{
    static constexpr unsigned long gapMs = 8;

    explicit PaintCounter (::Window window)
    {
        int error = 0;

        if (reader.display == nullptr || XDamageQueryExtension (reader.display, &eventBase, &error) == 0)
            return;

        damage = XDamageCreate (reader.display, reader.deepest (window).id, XDamageReportRawRectangles);
        XSync (reader.display, False);
    }

    ~PaintCounter()
    {
        if (damage != 0)
            XDamageDestroy (reader.display, damage);
    }

    bool isCounting() const { return damage != 0; }

    /** Takes in every damage report so far; with `counted` false only to start afresh. */
    void drain (bool counted)
    {
        if (damage == 0)
            return;

        XSync (reader.display, False);

        while (XPending (reader.display) > 0)
        {
            XEvent event;
            XNextEvent (reader.display, &event);

            if (event.type != eventBase + XDamageNotify)
                continue;

            const auto& report = reinterpret_cast<const XDamageNotifyEvent&> (event);

            if (counted)
            {
                pixels += static_cast<double> (report.area.width) * static_cast<double> (report.area.height);

                if (updates == 0 || report.timestamp > lastTimestamp + gapMs
                    || overlapsThisUpdate (report.area))
                {
                    ++updates;
                    thisUpdate.clear();
                }

                thisUpdate.push_back (report.area);
            }

            lastTimestamp = report.timestamp;
        }
    }

    bool overlapsThisUpdate (const XRectangle& area) const
    {
        const auto overlaps = [&area] (const XRectangle& other)
        {
            return area.x < other.x + other.width && other.x < area.x + area.width
                   && area.y < other.y + other.height && other.y < area.y + area.height;
        };

        return std::any_of (thisUpdate.begin(), thisUpdate.end(), overlaps);
    }

    ruzo::test::XScreenReader reader;
    Damage damage = 0;
    int eventBase = 0;
    long updates = 0;
    double pixels = 0.0;
    unsigned long lastTimestamp = 0;
    std::vector<XRectangle> thisUpdate; // the areas of the update being counted
};

/** Runs the host's message loop for the given wall time. */
void runLoopFor (double milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        ruzo::test::runOneRound();
}

float silence (long)
{
    return 0.0f;
}

/** What the host shows: nothing, a window of its own the editor's size with nothing in it (what any
    open window costs the host), the plug-in's editor, or nothing after the editor was open. */
enum class Shown
{
    nothing,
    emptyWindow,
    editor,
    nothingAfterEditor
};

enum class Pointer
{
    whereTheServerPutIt, // the screen's centre: over the editor, on an edge field
    outsideTheEditor
};

/** A plain window of the host's own, opaque and empty, the size of the editor. */
struct EmptyWindow
{
    EmptyWindow()
    {
        component.setOpaque (true);
        component.setSize (editorWidth, editorHeight);
        component.addToDesktop (0);
        component.setVisible (true);
    }

    juce::Component component;
};

/** A timer of the host's own started and stopped once, so that the host's timer thread exists
    before the module is loaded and counts as the host's. */
struct HostTimerThreadStarter final : juce::Timer
{
    HostTimerThreadStarter()
    {
        startTimer (1000);
        stopTimer();
    }

    void timerCallback() override {}
};

void placePointerOutside (::Window window)
{
    ruzo::test::XScreenReader reader;

    if (reader.display == nullptr)
        return;

    XWindowAttributes attributes {};
    XGetWindowAttributes (reader.display, window, &attributes);
    const auto origin = reader.toScreen (window, { 0, 0 });
    const juce::Rectangle<int> editorArea (origin.x, origin.y, attributes.width, attributes.height);
    const int screenWidth = DisplayWidth (reader.display, DefaultScreen (reader.display));
    const int screenHeight = DisplayHeight (reader.display, DefaultScreen (reader.display));

    // The corner farthest from the editor.
    const juce::Point<int> corner (editorArea.getCentreX() < screenWidth / 2 ? screenWidth - 2 : 1,
                                   editorArea.getCentreY() < screenHeight / 2 ? screenHeight - 2 : 1);

    if (editorArea.contains (corner))
        std::cerr << "the pointer could not be placed outside the editor\n";

    XWarpPointer (reader.display, 0, DefaultRootWindow (reader.display), 0, 0, 0, 0, corner.x, corner.y);
    XSync (reader.display, False);
}

struct Figures
{
    double userPays = 0.0;
    double processLessAudio = 0.0;
    double xServer = 0.0;
    double xServerWakeUps = 0.0;
    double audioThread = 0.0;
    double hostThreads = 0.0;
    double hostWakeUps = 0.0;
    double moduleThreads = 0.0;
    double moduleWakeUps = 0.0;
    double updatesPerSecond = -1.0;
    double pixelsPerSecond = -1.0;
};

void report (benchmark::State& state, const char* caseName, const Figures& figures)
{
    const std::pair<const char*, double> named[] = {
        { "user_pays_core_percent", figures.userPays },
        { "process_less_audio_percent", figures.processLessAudio },
        { "x_server_percent", figures.xServer },
        { "x_server_wakeups_per_second", figures.xServerWakeUps },
        { "audio_thread_percent", figures.audioThread },
        { "host_threads_percent", figures.hostThreads },
        { "host_wakeups_per_second", figures.hostWakeUps },
        { "module_threads_percent", figures.moduleThreads },
        { "module_wakeups_per_second", figures.moduleWakeUps },
        { "screen_updates_per_second", figures.updatesPerSecond },
        { "repainted_pixels_per_second", figures.pixelsPerSecond },
    };

    for (const auto& [name, value] : named)
    {
        if (value < 0.0)
            continue;

        state.counters[name] = value;
        // One line per figure for the rounds script.
        std::fprintf (stderr, "figure %s %s %.6g\n", caseName, name, value);
    }
}

void hostedRun (benchmark::State& state, const char* caseName, Shown shown,
                ruzo::test::AudioThread::Signal signal, Pointer pointer = Pointer::whereTheServerPutIt,
                double warmUp = warmUpMs)
{
    const pid_t xServer = xServerPid;
    HostTimerThreadStarter hostTimer;
    ruzo::test::deliverPending();
    const auto hostThreadIds = ruzo::bench::currentThreadIds();

    juce::String error;
    auto plugin = ruzo::host::loadVst3 (juce::File (bundlePath), ruzo::test::hostSampleRate,
                                        ruzo::test::hostBlockSize, error);

    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    ruzo::test::AudioThread audio (*plugin, std::move (signal), ruzo::test::AudioThread::Pace::realTime);

    while (audio.threadId.load() == 0)
        std::this_thread::yield();

    std::unique_ptr<ruzo::test::HostWindow> window;
    std::unique_ptr<EmptyWindow> emptyWindow;
    ::Window shownWindow = 0;

    if (shown == Shown::editor || shown == Shown::nothingAfterEditor)
    {
        window = std::make_unique<ruzo::test::HostWindow> (*plugin);
        shownWindow = window->nativeWindow();
    }
    else if (shown == Shown::emptyWindow)
    {
        emptyWindow = std::make_unique<EmptyWindow>();
        ruzo::test::deliverPending();
        auto* peer = emptyWindow->component.getPeer();
        shownWindow = peer != nullptr ? reinterpret_cast<::Window> (peer->getNativeHandle()) : 0;
    }

    if (shown == Shown::nothingAfterEditor)
    {
        // Open long enough to have painted, analysed and started every timer it has.
        runLoopFor (warmUp);
        window.reset();
        shownWindow = 0;
    }

    if (pointer == Pointer::outsideTheEditor && shownWindow != 0)
        placePointerOutside (shownWindow);

    runLoopFor (warmUp);

    std::unique_ptr<PaintCounter> paints;

    if (shownWindow != 0)
    {
        paints = std::make_unique<PaintCounter> (shownWindow);
        paints->drain (false);
    }

    for (auto _ : state)
    {
        const auto threadsBefore = ruzo::bench::sampleThreads();
        const auto processBefore = ruzo::bench::ownProcessCpuNs();
        const auto xBefore = xServer > 0 ? ruzo::bench::processCpuNs (xServer) : 0;
        const auto xWakeUpsBefore = xServer > 0 ? ruzo::bench::processWakeUps (xServer) : 0;
        const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
        const auto blocksBefore = audio.blocks.load();

        runLoopFor (measuredMs);

        const auto wallAfter = juce::Time::getMillisecondCounterHiRes();
        const auto xAfter = xServer > 0 ? ruzo::bench::processCpuNs (xServer) : 0;
        const auto xWakeUpsAfter = xServer > 0 ? ruzo::bench::processWakeUps (xServer) : 0;
        const auto processAfter = ruzo::bench::ownProcessCpuNs();
        const auto threadsAfter = ruzo::bench::sampleThreads();

        const double seconds = (wallAfter - wallBefore) / 1000.0;
        const auto toPercent = [seconds] (double ns) { return 100.0 * 1e-9 * ns / seconds; };
        Figures figures;

        for (const auto& use : ruzo::bench::usageBetween (threadsBefore, threadsAfter, seconds))
        {
            const char* owner = "module";

            if (use.tid == audio.threadId.load())
            {
                owner = "audio";
                figures.audioThread += use.corePercent;
            }
            else if (hostThreadIds.count (use.tid) != 0)
            {
                owner = "host";
                figures.hostThreads += use.corePercent;
                figures.hostWakeUps += use.wakeUpsPerSecond;
            }
            else
            {
                figures.moduleThreads += use.corePercent;
                figures.moduleWakeUps += use.wakeUpsPerSecond;
            }

            std::fprintf (stderr, "thread %s %d %-16s %-6s %8.3f %% %8.1f wake-ups/s\n", caseName,
                          static_cast<int> (use.tid), use.name.c_str(), owner, use.corePercent,
                          use.wakeUpsPerSecond);
        }

        figures.xServer = toPercent (static_cast<double> (xAfter - xBefore));
        figures.xServerWakeUps = static_cast<double> (xWakeUpsAfter - xWakeUpsBefore) / seconds;
        figures.processLessAudio =
            toPercent (static_cast<double> (processAfter - processBefore)) - figures.audioThread;
        figures.userPays = figures.processLessAudio + figures.xServer;

        if (paints != nullptr && paints->isCounting())
        {
            paints->drain (true);
            figures.updatesPerSecond = static_cast<double> (paints->updates) / seconds;
            figures.pixelsPerSecond = paints->pixels / seconds;
        }

        state.SetIterationTime (seconds);
        state.counters["audio_blocks_per_second"] =
            static_cast<double> (audio.blocks.load() - blocksBefore) / seconds;
        report (state, caseName, figures);
    }
}

void BM_HostedNoWindow (benchmark::State& state)
{
    hostedRun (state, "no_window", Shown::nothing, ruzo::test::AudioThread::glidingToneOverNoise);
}
BENCHMARK (BM_HostedNoWindow)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void BM_HostedEmptyWindow (benchmark::State& state)
{
    hostedRun (state, "empty_window", Shown::emptyWindow, ruzo::test::AudioThread::glidingToneOverNoise);
}
BENCHMARK (BM_HostedEmptyWindow)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void BM_HostedEditorWithMusic (benchmark::State& state)
{
    hostedRun (state, "editor_music", Shown::editor, ruzo::test::AudioThread::glidingToneOverNoise);
}
BENCHMARK (BM_HostedEditorWithMusic)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

// Audio running but silent: the meters at rest and the traces at the floor, so nothing the editor
// shows changes from one tick to the next.
void BM_HostedEditorAtRest (benchmark::State& state)
{
    hostedRun (state, "editor_rest", Shown::editor, silence, Pointer::whereTheServerPutIt, restingWarmUpMs);
}
BENCHMARK (BM_HostedEditorAtRest)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

// The same with the pointer away from the editor, as while the user works elsewhere.
void BM_HostedEditorAtRestPointerOutside (benchmark::State& state)
{
    hostedRun (state, "editor_rest_pointer_outside", Shown::editor, silence, Pointer::outsideTheEditor,
               restingWarmUpMs);
}
BENCHMARK (BM_HostedEditorAtRestPointerOutside)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

// No window, but the editor was open before: whatever it started and left running counts.
void BM_HostedNoWindowAfterEditor (benchmark::State& state)
{
    hostedRun (state, "no_window_after_editor", Shown::nothingAfterEditor,
               ruzo::test::AudioThread::glidingToneOverNoise);
}
BENCHMARK (BM_HostedNoWindowAfterEditor)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void takeOwnOptions (int& argc, char** argv)
{
    const auto options = ruzo::bench::takeHostedRunOptions (argc, argv);
    bundlePath = options.bundle.value_or (bundlePath);

    if (options.seconds)
        measuredMs = 1000.0 * *options.seconds;

    if (options.warmUpSeconds)
    {
        // The resting cases keep their longer warm-up beyond the window's back buffer.
        warmUpMs = 1000.0 * *options.warmUpSeconds;
        restingWarmUpMs = std::max (restingWarmUpMs, warmUpMs);
    }
}
} // namespace

int main (int argc, char** argv)
{
    takeOwnOptions (argc, argv);

    return ruzo::bench::runOnOwnDisplay (
        [&] (const ruzo::test::VirtualDisplay& display)
        {
            xServerPid = display.getServerPid();
            std::cerr << "bundle " << bundlePath << "\n";
            ruzo::host::prepareProcessForHosting();
            juce::ScopedJuceInitialiser_GUI juce;
            return ruzo::bench::runBenchmarks (argc, argv);
        });
}
