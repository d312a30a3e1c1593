// The editor as a host opens it: the built Ruzo.vst3 hosted through JUCE's VST3 hosting, its
// window embedded in the host's window on the test's own X server.

#include "HostedPlugin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
// JUCE's own step of its message loop; JUCE is built without modal loops, so the public
// runDispatchLoopUntil is missing.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using ruzo::test::HostedPlugin;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Rounds of the host's message loop while waiting for the plug-in's window to show something.
// Each round waits for an event, so only a plug-in that never paints makes this many.
constexpr int paintRounds = 3000;

/** Delivers every message and X event already waiting. JUCE's X11 embedding posts resize
    callbacks that point at the embedding component, so the host must run these before it
    deletes an editor. */
void deliverPending()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Runs the host's loop for at least one message (timers tick every few milliseconds). */
void runOneRound()
{
    juce::dispatchNextMessageOnSystemQueue (false);
    deliverPending();
}

long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long total = 0;
    long resident = 0;
    statm >> total >> resident;
    return resident * sysconf (_SC_PAGESIZE);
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

    Display* display;
};

/** Plays a sine through the plug-in on a thread of its own, as a host's audio thread does. */
struct AudioThread
{
    explicit AudioThread (juce::AudioPluginInstance& p)
        : plugin (p)
    {
        plugin.prepareToPlay (sampleRate, blockSize);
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
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        long frame = 0;

        while (running)
        {
            for (int i = 0; i < blockSize; ++i, ++frame)
            {
                const auto x = 0.5f * std::sin (0.05f * static_cast<float> (frame % 100000));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }

            plugin.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::yield();
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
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
} // namespace

TEST (HostedEditor, OpensAtItsDefaultSizeAndPaints)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    XScreenReader screen;
    ASSERT_NE (screen.display, nullptr);

    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);
    EXPECT_EQ (window.editor->getWidth(), 1280);
    EXPECT_EQ (window.editor->getHeight(), 820);

    const auto plugInWindow = screen.deepest (window.nativeWindow());
    EXPECT_GE (plugInWindow.depth, 1);
    EXPECT_EQ (plugInWindow.width, 1280);
    EXPECT_EQ (plugInWindow.height, 820);

    // What the screen shows of the plug-in's window: the editor's background and band colours.
    const juce::Colour background (0xff202223);
    const juce::Colour firstBand (0xffd7ba78);

    for (int round = 0; round < paintRounds && screen.pixel (plugInWindow.id, 5, 5) != background; ++round)
        runOneRound();

    EXPECT_EQ (screen.pixel (plugInWindow.id, 5, 5), background);
    EXPECT_EQ (screen.pixel (plugInWindow.id, 164 + 13, 626 + 20), firstBand) << "band 1 marker";
}

TEST (HostedEditor, HostCannotSizeItOutsideItsLimits)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    XScreenReader screen;
    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);

    struct Case
    {
        int width;
        int height;
        int expectedWidth;
        int expectedHeight;
    };

    const Case cases[] = {
        { 1400, 900, 1400, 900 },   { 500, 300, 1100, 760 },    { 0, 0, 1100, 760 },
        { 4000, 3000, 1600, 1100 }, { 1000, 1050, 1100, 1050 }, { 1700, 700, 1600, 760 },
        { 1600, 1100, 1600, 1100 }, { 1100, 760, 1100, 760 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        window.editor->setSize (c.width, c.height);
        deliverPending();

        EXPECT_EQ (window.editor->getWidth(), c.expectedWidth);
        EXPECT_EQ (window.editor->getHeight(), c.expectedHeight);

        const auto plugInWindow = screen.deepest (window.nativeWindow());
        EXPECT_EQ (plugInWindow.width, c.expectedWidth);
        EXPECT_EQ (plugInWindow.height, c.expectedHeight);
    }
}

TEST (HostedEditor, OpensAndClosesAHundredTimesWithAudioRunning)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    AudioThread audio (*hosted.plugin);

    constexpr int warmUpCycles = 10;
    constexpr int cycles = 100;
    // One leaked editor would hold at least its 1280 x 820 backing image (4 MB); growth over 90
    // cycles below this bound is allocator and font-cache noise.
    constexpr long allowedGrowth = 24L * 1024 * 1024;

    long residentAfterWarmUp = 0;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        {
            HostWindow window (*hosted.plugin);
            ASSERT_NE (window.editor, nullptr) << cycle;
            ASSERT_EQ (window.editor->getWidth(), 1280) << cycle;

            // Let the editor's timer run at least once with audio arriving.
            runOneRound();
        }

        if (cycle + 1 == warmUpCycles)
            residentAfterWarmUp = residentBytes();
    }

    const auto growth = residentBytes() - residentAfterWarmUp;
    EXPECT_LT (growth, allowedGrowth) << "resident memory grew by " << growth / 1024 << " KB";
    EXPECT_GT (audio.blocks.load(), 0);
    RecordProperty ("ResidentGrowthKB", std::to_string (growth / 1024));
    std::cout << "resident growth over " << cycles - warmUpCycles << " cycles: " << growth / 1024 << " KB\n";
}
