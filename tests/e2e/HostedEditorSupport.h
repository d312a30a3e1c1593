#pragma once

// What the tests of the hosted editor share: the host's message loop, a second connection to the
// test's X server to look at (and act on) windows as a user would, an audio thread, and the host's
// window holding the plug-in's editor.

#include "GlidingToneOverNoise.h"
#include "PluginHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
// JUCE's own step of its message loop; JUCE is built without modal loops, so the public
// runDispatchLoopUntil is missing.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace ruzo::test
{
constexpr double hostSampleRate = 48000.0;
constexpr int hostBlockSize = 512;

/** Delivers every message and X event already waiting. JUCE's X11 embedding posts resize
    callbacks that point at the embedding component, so the host must run these before it
    deletes an editor. */
inline void deliverPending()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Runs the host's loop for at least one message (timers tick every few milliseconds). */
inline void runOneRound()
{
    juce::dispatchNextMessageOnSystemQueue (false);
    deliverPending();
}

/** Runs the host's loop until `done` holds, for at most the given time: a user's pace, and a
    generous bound for a busy machine. */
inline bool runUntil (const std::function<bool()>& done, double milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        runOneRound();
    }

    return true;
}

/** Whether the X server offers XTest, through which the tests move its pointer and press its keys
    as a user's hand does. */
inline bool hasXTest (Display* display)
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);
}

/** A second connection to the test's X server, to look at windows as the user would see them. */
struct XScreenReader
{
    XScreenReader()
        : display (XOpenDisplay (nullptr))
    {
    }

    ~XScreenReader()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    struct WindowInfo
    {
        ::Window id;
        int width;
        int height;
        int depth; // 0 for the window given, 1 for its children, …
    };

    /** The window and everything inside it, parents first. */
    std::vector<WindowInfo> tree (::Window root, int depth = 0) const
    {
        std::vector<WindowInfo> result;
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, root, &attributes) == 0)
            return result;

        result.push_back ({ root, attributes.width, attributes.height, depth });

        ::Window rootReturn = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, root, &rootReturn, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
            {
                const auto below = tree (children[i], depth + 1);
                result.insert (result.end(), below.begin(), below.end());
            }

            if (children != nullptr)
                XFree (children);
        }

        return result;
    }

    /** The innermost window: the plug-in's own, embedded in the host's. */
    WindowInfo deepest (::Window root) const
    {
        WindowInfo found { root, 0, 0, -1 };

        for (const auto& w : tree (root))
            if (w.depth > found.depth)
                found = w;

        return found;
    }

    /** The colour of one pixel as the server has it; transparent black if it cannot be read. */
    juce::Colour pixel (::Window window, int x, int y) const
    {
        XSync (display, False);
        auto* image = XGetImage (display, window, x, y, 1, 1, AllPlanes, ZPixmap);

        if (image == nullptr)
            return {};

        const auto value = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        return juce::Colour (static_cast<juce::uint8> ((value >> 16) & 0xff),
                             static_cast<juce::uint8> ((value >> 8) & 0xff),
                             static_cast<juce::uint8> (value & 0xff));
    }

    /** The pixels of an area of a window, row by row as 0xRRGGBB; empty if they cannot be read. */
    std::vector<unsigned long> pixels (::Window window, juce::Rectangle<int> area) const
    {
        XSync (display, False);
        auto* image =
            XGetImage (display, window, area.getX(), area.getY(), static_cast<unsigned int> (area.getWidth()),
                       static_cast<unsigned int> (area.getHeight()), AllPlanes, ZPixmap);

        if (image == nullptr)
            return {};

        std::vector<unsigned long> result;
        result.reserve (static_cast<std::size_t> (area.getWidth() * area.getHeight()));

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                result.push_back (XGetPixel (image, x, y) & 0xffffff);

        XDestroyImage (image);
        return result;
    }

    /** A point of a window in the screen's coordinates. */
    juce::Point<int> toScreen (::Window window, juce::Point<int> point) const
    {
        int x = 0;
        int y = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), point.x, point.y, &x, &y,
                               &child);
        return { x, y };
    }

    Display* display;
};

/** Plays audio through the plug-in on a thread of its own, as a host's audio thread does: by
    default a sine, or any signal given as a function of the frame number; as fast as it can, or
    paced to the sample rate as a host playing in real time does. */
struct AudioThread
{
    using Signal = std::function<float (long frame)>;

    enum class Pace
    {
        flatOut,
        realTime
    };

    static float defaultSignal (long frame)
    {
        return 0.5f * std::sin (0.05f * static_cast<float> (frame % 100000));
    }

    static float glidingToneOverNoise (long frame)
    {
        return test::glidingToneOverNoise (frame, hostSampleRate);
    }

    explicit AudioThread (juce::AudioPluginInstance& p, Signal s = defaultSignal, Pace pace = Pace::flatOut)
        : plugin (p)
        , signal (std::move (s))
        , realTime (pace == Pace::realTime)
    {
        plugin.prepareToPlay (hostSampleRate, hostBlockSize);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
        plugin.releaseResources();
    }

    void run()
    {
        threadId = static_cast<pid_t> (syscall (SYS_gettid));
        juce::AudioBuffer<float> buffer (2, hostBlockSize);
        juce::MidiBuffer midi;
        long frame = 0;
        const auto start = std::chrono::steady_clock::now();

        while (running)
        {
            for (int i = 0; i < hostBlockSize; ++i, ++frame)
            {
                const auto x = signal (frame);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }

            plugin.processBlock (buffer, midi);
            ++blocks;

            if (realTime)
                std::this_thread::sleep_until (
                    start + std::chrono::duration<double> (static_cast<double> (frame) / hostSampleRate));
            else
                std::this_thread::yield();
        }
    }

    juce::AudioPluginInstance& plugin;
    Signal signal;
    const bool realTime;
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::atomic<pid_t> threadId { 0 }; // the kernel's id, set once the thread runs
    std::thread thread;
};

/** The host's editor window for the plug-in, on the desktop as a host shows it. */
struct HostWindow
{
    explicit HostWindow (juce::AudioPluginInstance& plugin)
        : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;

        editor->addToDesktop (0);
        editor->setVisible (true);
        deliverPending();
    }

    ~HostWindow()
    {
        if (editor == nullptr)
            return;

        deliverPending();
        editor.reset();
        deliverPending();
    }

    ::Window nativeWindow() const
    {
        auto* peer = editor->getPeer();
        return peer != nullptr ? reinterpret_cast<::Window> (peer->getNativeHandle()) : 0;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace ruzo::test
