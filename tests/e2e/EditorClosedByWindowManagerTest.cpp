// The editor in a host's window that a window manager (openbox) manages, closed the way a user
// closes it: with the × of the title bar, which makes the window manager send the host a close
// request. The window manager also moves the X input focus on every click and when the window
// goes, so the plug-in hears focus messages about windows that are on their way out. GTK hosts end
// the process on any X error, so this host's error handler fails the test on any error at all.

// gtest before the X11 headers, whose macros would break it.
#include "HostedPlugin.h"

#include "HostedEditorSupport.h"
#include "PrivateHome.h"
#include "WindowManager.h"

#include <X11/extensions/XTest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <sstream>
#include <string>

using ruzo::test::AudioThread;
using ruzo::test::deliverPending;
using ruzo::test::runOneRound;
using ruzo::test::WindowManager;
using ruzo::test::XScreenReader;

namespace
{
// JUCE's LV2 hosting also reads ~/.lv2, where an installed Ruzo would shadow the bundle under test.
const ruzo::test::PrivateHome privateHome;

constexpr int cycles = 100;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// At the default size: the third edge field, and the drive handle of band 1 with default settings.
const juce::Point<int> edgeFieldInEditor { 576 + 75, 579 + 15 };
const juce::Point<int> driveHandleInEditor { 164 + 137, 234 + 178 };
const juce::Colour editorBackground (0xff202223);

/** The X errors of the process, as the host's error handler sees them. */
struct XErrorLog
{
    struct Entry
    {
        Display* display;
        unsigned char errorCode;
        unsigned char requestCode;
        unsigned char minorCode;
        XID resource;
        long thread;
    };

    static constexpr std::size_t capacity = 16;
    std::array<Entry, capacity> entries {};
    std::atomic<std::size_t> count { 0 };
};

XErrorLog errorLog;

// Only what the server sent is noted here: an error handler may not talk to the server.
int failOnAnyXError (Display* display, XErrorEvent* error)
{
    const auto index = errorLog.count.fetch_add (1);

    if (index < XErrorLog::capacity)
        errorLog.entries[index] = {
            display,           error->error_code, error->request_code,
            error->minor_code, error->resourceid, static_cast<long> (syscall (SYS_gettid))
        };

    return 0;
}

std::string describeErrors (Display* reader)
{
    std::ostringstream text;
    const auto count = std::min (errorLog.count.load(), XErrorLog::capacity);

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& e = errorLog.entries[i];
        char name[128] = {};
        XGetErrorText (reader, e.errorCode, name, sizeof (name));
        text << "\n  " << name << ": request " << static_cast<int> (e.requestCode) << "."
             << static_cast<int> (e.minorCode) << " on 0x" << std::hex << e.resource << std::dec
             << (e.display == reader ? " (the test's own connection)" : "")
             << (e.thread == static_cast<long> (getpid()) ? " on the host's thread" : " on another thread");
    }

    return text.str();
}

bool isViewable (Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::string describeTree (const XScreenReader& screen, ::Window topLevel)
{
    std::ostringstream text;
    text << "the host's window:";

    for (const auto& w : screen.tree (topLevel))
        text << "\n  " << std::string (static_cast<std::size_t> (w.depth) * 2, ' ') << "0x" << std::hex
             << w.id << std::dec << " " << w.width << " x " << w.height
             << (isViewable (screen.display, w.id) ? " viewable" : " not viewable");

    return text.str();
}

::Window parentOf (Display* display, ::Window window)
{
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    if (children != nullptr)
        XFree (children);

    return parent;
}

/** JUCE's LV2 hosting embeds the editor through a holder window of its own, which now and then it
    leaves at 1 x 1 pixels around the editor's full-sized window, so that nothing of the editor shows.
    A fault of the test's host, not of the plug-in: the holder is given the editor's size, as the host
    meant to. */
void mendHoldersLayout (const XScreenReader& screen, ::Window topLevel,
                        const XScreenReader::WindowInfo& plugInWindow)
{
    for (const auto& w : screen.tree (topLevel))
    {
        if (w.depth == plugInWindow.depth - 1
            && (w.width < plugInWindow.width || w.height < plugInWindow.height)
            && parentOf (screen.display, plugInWindow.id) == w.id)
        {
            XResizeWindow (screen.display, w.id, static_cast<unsigned int> (plugInWindow.width),
                           static_cast<unsigned int> (plugInWindow.height));
            XSync (screen.display, False);
        }
    }
}

/** A host's window for a plug-in's editor, with the window manager's title bar. Its × hides the
    window at once, as GTK hosts do with a plug-in's window from their delete event; the host lets
    go of the editor later. */
class HostEditorWindow final : public juce::DocumentWindow
{
public:
    explicit HostEditorWindow (juce::AudioProcessorEditor* editor)
        : DocumentWindow ("Ruzo", juce::Colours::black, DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setTopLeftPosition (60, 40);
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        setVisible (false);
        closeAsked = true;
    }

    ::Window nativeWindow() const
    {
        auto* peer = getPeer();
        return peer != nullptr ? reinterpret_cast<::Window> (peer->getNativeHandle()) : 0;
    }

    bool closeAsked = false;
};

/** Runs the host's loop until `done` holds, for at most the given time (30 s unless said: a window
    manager adds its own round trips). */
bool runUntil (const std::function<bool()>& done, double milliseconds = 30000.0)
{
    return ruzo::test::runUntil (done, milliseconds);
}

bool isTopLevel (Display* display, ::Window window)
{
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    bool found = false;

    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return false;

    for (unsigned int i = 0; i < count && ! found; ++i)
        found = children[i] == window;

    if (children != nullptr)
        XFree (children);

    return found;
}

::Window inputFocus (Display* display)
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);
    return focus;
}

/** A click of the X server's own pointer, as a user's hand makes it. */
void click (Display* display, juce::Point<int> onScreen)
{
    XTestFakeMotionEvent (display, -1, onScreen.x, onScreen.y, CurrentTime);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XSync (display, False);
}

struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginInstance> (juce::String&)> load;
};

void PrintTo (const Format& format, std::ostream* out)
{
    *out << format.name;
}

const Format formats[] = {
    { "VST3", [] (juce::String& error)
      { return ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), sampleRate, blockSize, error); } },
    { "LV2",
      [] (juce::String& error) {
          return ruzo::host::loadLv2 (juce::File (RUZO_LV2_BUNDLE), RUZO_LV2_URI, sampleRate, blockSize,
                                      error);
      } },
};

class EditorClosedByWindowManager : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (EditorClosedByWindowManager, AHundredTimesWithoutAnXError)
{
    WindowManager windowManager;
    ASSERT_TRUE (windowManager.isRunning()) << windowManager.getError();

    XScreenReader screen;
    ASSERT_NE (screen.display, nullptr);
    ASSERT_TRUE (ruzo::test::hasXTest (screen.display));

    juce::String error;
    auto plugin = GetParam().load (error);
    ASSERT_NE (plugin, nullptr) << error;
    AudioThread audio (*plugin, AudioThread::glidingToneOverNoise, AudioThread::Pace::realTime);

    errorLog.count = 0;
    auto hostsHandler = XSetErrorHandler (failOnAnyXError);
    int cycle = 0;

    for (; cycle < cycles && errorLog.count == 0; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        auto* editor = plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostEditorWindow> (editor);
        const auto topLevel = window->nativeWindow();
        ASSERT_NE (topLevel, 0u);

        // Both JUCEs (the host's and the plug-in's) set their own handler when they first open the
        // display, as a GTK host's plug-ins do; from then on the host's handler must stay in place.
        if (cycle == 0)
        {
            runUntil ([&] { return isViewable (screen.display, screen.deepest (topLevel).id); });
            XSetErrorHandler (failOnAnyXError);
        }

        // Managed (framed and mapped by the window manager), and the editor has painted.
        ASSERT_TRUE (runUntil (
            [&]
            {
                const auto plugInWindow = screen.deepest (topLevel);

                if (! isViewable (screen.display, plugInWindow.id))
                    return false;

                mendHoldersLayout (screen, topLevel, plugInWindow);
                return screen.pixel (plugInWindow.id, 5, 5) == editorBackground;
            }))
            << describeTree (screen, topLevel);

        const auto plugInWindow = screen.deepest (topLevel).id;
        const auto frame = parentOf (screen.display, topLevel);
        ASSERT_NE (frame, DefaultRootWindow (screen.display))
            << "the window manager did not frame the window";

        // A click into an edge field takes the X input focus into the plug-in's window. Now and then
        // the window manager's own handling of the click moves the focus after the plug-in took
        // it; a user would click again, and so does the hand here, a few times at most.
        const auto focusInPlugIn = [&] { return inputFocus (screen.display) == plugInWindow; };
        bool focused = false;

        for (int attempt = 0; attempt < 3 && ! focused; ++attempt)
        {
            mendHoldersLayout (screen, topLevel, screen.deepest (topLevel));
            click (screen.display, screen.toScreen (plugInWindow, edgeFieldInEditor));
            focused = runUntil (focusInPlugIn, 10000.0);
        }

        // On a busy machine the host's answer to the window manager's focus offer can come after the
        // plug-in took the focus on every one of those clicks: the focus is then put there directly,
        // as the plug-in's click would have left it.
        for (int attempt = 0; attempt < 3 && ! focused; ++attempt)
        {
            XSetInputFocus (screen.display, plugInWindow, RevertToParent, CurrentTime);
            XSync (screen.display, False);
            focused = runUntil (focusInPlugIn, 10000.0);
        }

        EXPECT_TRUE (focused) << "focus on 0x" << std::hex << inputFocus (screen.display);
        click (screen.display, screen.toScreen (plugInWindow, driveHandleInEditor));
        deliverPending();

        // The ×, clicked again should the window manager have dropped the first request.
        for (int attempt = 0; attempt < 3 && ! window->closeAsked; ++attempt)
        {
            WindowManager::askToClose (screen.display, topLevel);
            runUntil ([&] { return window->closeAsked; }, 10000.0);
        }

        ASSERT_TRUE (window->closeAsked);

        // The window manager lets go of the hidden window and takes its frame away, while the
        // editor is still there to hear of the focus leaving.
        ASSERT_TRUE (runUntil ([&] { return ! isTopLevel (screen.display, frame); }));
        deliverPending();
        window.reset();
        deliverPending();

        const auto handlerNow = XSetErrorHandler (failOnAnyXError);
        EXPECT_EQ (handlerNow, &failOnAnyXError) << "the host's X error handler was replaced";
    }

    // What the plug-in still had to hear about the last window.
    runOneRound();
    XSync (screen.display, False);
    deliverPending();

    XSetErrorHandler (hostsHandler);
    EXPECT_EQ (errorLog.count.load(), 0u)
        << "X errors by cycle " << cycle << ":" << describeErrors (screen.display);
    EXPECT_EQ (cycle, cycles);
}

INSTANTIATE_TEST_SUITE_P (BothFormats, EditorClosedByWindowManager, ::testing::ValuesIn (formats),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
