// The editor as a host opens it: the built Ruzo.vst3 hosted through JUCE's VST3 hosting, its
// window embedded in the host's window on the test's own X server.

// gtest before the X11 headers, whose macros would break it.
#include "HostedPlugin.h"

#include "HostedEditorSupport.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <fstream>
#include <iostream>
#include <unistd.h>

using ruzo::test::AudioThread;
using ruzo::test::deliverPending;
using ruzo::test::HostedPlugin;
using ruzo::test::HostWindow;
using ruzo::test::runOneRound;
using ruzo::test::XScreenReader;

namespace
{
// Rounds of the host's message loop while waiting for the plug-in's window to show something.
// Each round waits for an event, so only a plug-in that never paints makes this many.
constexpr int paintRounds = 3000;

/** Runs the host's loop until `done` holds, for at most the given time (20 s unless said). */
bool runUntil (const std::function<bool()>& done, double milliseconds = 20000.0)
{
    return ruzo::test::runUntil (done, milliseconds);
}

/** The X server's own pointer and keyboard, acting on the screen as a user's hand does, with
    the one thing a click-to-focus window manager adds: a click first gives the X input focus to
    the host's top-level window (the window it manages), whatever window inside it the click
    lands on. */
struct XHand
{
    XHand (Display* d, ::Window hostWindow)
        : display (d)
        , managedWindow (hostWindow)
    {
    }

    void click (juce::Point<int> onScreen) const
    {
        XSetInputFocus (display, managedWindow, RevertToParent, CurrentTime);
        settle();
        XTestFakeMotionEvent (display, -1, onScreen.x, onScreen.y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        settle();
    }

    void type (const char* text) const
    {
        for (const auto* c = text; *c != 0; ++c)
            press (static_cast<KeySym> (*c));
    }

    void press (KeySym key) const
    {
        const auto code = XKeysymToKeycode (display, key);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        settle();
    }

    /** Lets the host's loop take what the server sent before the next movement of the hand. */
    void settle() const
    {
        XSync (display, False);
        const auto end = juce::Time::getMillisecondCounterHiRes() + 40.0;

        while (juce::Time::getMillisecondCounterHiRes() < end)
            runOneRound();
    }

    Display* display;
    ::Window managedWindow;
};

/** A band edge as the host reads it, in hertz. */
float edgeInHz (juce::AudioProcessorParameter& edge)
{
    return edge.getCurrentValueAsText().getFloatValue();
}

long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long total = 0;
    long resident = 0;
    statm >> total >> resident;
    return resident * sysconf (_SC_PAGESIZE);
}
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

// A window with nothing new to show rests: its back buffer goes three seconds after its last paint,
// and with it the timer that hands repaints to the window. The first change after that must still
// reach the screen.
TEST (HostedEditor, ShowsTheFirstChangeAfterResting)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    XScreenReader screen;
    ASSERT_NE (screen.display, nullptr);

    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);
    const auto plugInWindow = screen.deepest (window.nativeWindow()).id;
    const juce::Colour background (0xff202223);
    ASSERT_TRUE (runUntil ([&] { return screen.pixel (plugInWindow, 5, 5) == background; }));

    // No audio and no edits: nothing to repaint for longer than the three seconds.
    runUntil ([] { return false; }, 4000.0);

    const juce::Rectangle<int> whole { 0, 0, 1280, 820 };
    const auto rested = screen.pixels (plugInWindow, whole);
    ASSERT_FALSE (rested.empty());

    // A program with other edges, gains and curve, chosen by the host.
    hosted.plugin->setCurrentProgram (14);
    EXPECT_TRUE (runUntil ([&] { return screen.pixels (plugInWindow, whole) != rested; }));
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

// Clicking a field gives it the keyboard whatever had it before: a user types into one edge field,
// presses a curve button (which takes the keyboard, as buttons do), then clicks another field and
// types there. Only that field's edge changes.
TEST (HostedEditor, ClickedEdgeFieldTakesTheKeyboardFromAButton)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    XScreenReader screen;
    ASSERT_NE (screen.display, nullptr);

    ASSERT_TRUE (ruzo::test::hasXTest (screen.display));

    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);

    const auto plugInWindow = screen.deepest (window.nativeWindow()).id;
    const juce::Colour background (0xff202223);
    ASSERT_TRUE (runUntil ([&] { return screen.pixel (plugInWindow, 5, 5) == background; }));

    // At the default size: the edge fields stand at y 579 (150 x 30 each), the curve buttons at
    // y 143 (81 x 57 each).
    const auto at = [&] (int x, int y) { return screen.toScreen (plugInWindow, { x, y }); };
    const auto thirdEdgeField = at (576 + 75, 579 + 15);
    const auto fourthEdgeField = at (767 + 75, 579 + 15);
    const auto secondCurveButton = at (249 + 40, 143 + 28);

    auto& shape = hosted.parameter (2);
    auto& edge2 = hosted.parameter (14);
    auto& edge3 = hosted.parameter (15);
    ASSERT_EQ (edge2.getName (100), "Filter edge 3");
    ASSERT_EQ (edge3.getName (100), "Filter edge 4");

    const XHand hand (screen.display, window.nativeWindow());

    hand.click (thirdEdgeField);
    hand.type ("1000");
    hand.press (XK_Return);
    EXPECT_TRUE (runUntil ([&] { return std::abs (edgeInHz (edge2) - 1000.0f) < 0.5f; })) << edgeInHz (edge2);

    hand.click (secondCurveButton);
    EXPECT_TRUE (runUntil ([&] { return shape.getCurrentValueAsText() == "Curve 2"; }))
        << shape.getCurrentValueAsText();

    hand.click (fourthEdgeField);
    hand.type ("5000");
    hand.press (XK_Return);
    EXPECT_TRUE (runUntil ([&] { return std::abs (edgeInHz (edge3) - 5000.0f) < 0.5f; })) << edgeInHz (edge3);
    EXPECT_NEAR (edgeInHz (edge2), 1000.0f, 0.5f);
    EXPECT_EQ (shape.getCurrentValueAsText(), "Curve 2");
}

namespace
{
/** The plug-in's state with an editor size chosen, as a session saved after choosing it holds: the
    plug-in's own document, which a VST3 host keeps base64-encoded inside its own, gets the size. */
void chooseEditorSize (juce::AudioPluginInstance& plugin, int percent)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    auto head =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    ASSERT_NE (head, nullptr);
    auto* component = head->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);

    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (component->getAllSubText()));
    auto document =
        juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (document, nullptr);
    document->createNewChildElement ("EDITOR")->setAttribute ("scale", percent);

    block.reset();
    juce::AudioProcessor::copyXmlToBinary (*document, block);
    component->deleteAllTextElements();
    component->addTextElement (block.toBase64Encoding());

    hostState.reset();
    juce::AudioProcessor::copyXmlToBinary (*head, hostState);
    plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

/** The box around the pixels of an area that are nearer the text's colour than the background's. */
juce::Rectangle<int> inkBox (const XScreenReader& screen, ::Window window, juce::Rectangle<int> area)
{
    const auto pixels = screen.pixels (window, area);
    const auto brightness = [] (unsigned long rgb)
    { return static_cast<int> (((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff)); };
    const int threshold = (brightness (0x202223) + brightness (0xe6e9e7)) / 2;

    juce::Rectangle<int> box;

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            if (brightness (pixels[static_cast<std::size_t> (y * area.getWidth() + x)]) > threshold)
                box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });

    return box;
}
} // namespace

// At 150 % the window is the layout times 1.5 and what it shows is drawn at that size: the title is
// half as large again as at 100 %, a panel's straight edge on a whole pixel is sharp (no blend from
// a stretched picture), and a one-pixel rule becomes one and a half (no doubled rows from a
// picture scaled by whole pixels).
TEST (HostedEditor, AtOneHundredFiftyPercentDrawsTheLayoutAtThatSize)
{
    const juce::Colour background (0xff202223);
    const juce::Colour panel (0xff292c2d);
    const juce::Colour line (0xff3b4141);
    const juce::Rectangle<int> title { 20, 18, 170, 40 }; // where the layout writes the plug-in's name

    std::array<juce::Rectangle<int>, 2> titleInk;

    for (const int percent : { 100, 150 })
    {
        SCOPED_TRACE (std::to_string (percent) + " %");
        HostedPlugin hosted;
        ASSERT_NE (hosted.plugin, nullptr);
        XScreenReader screen;
        ASSERT_NE (screen.display, nullptr);

        if (percent != 100)
            chooseEditorSize (*hosted.plugin, percent);

        HostWindow window (*hosted.plugin);
        ASSERT_NE (window.editor, nullptr);
        const auto scale = percent / 100.0;
        const auto at = [scale] (int layoutUnits) { return juce::roundToInt (layoutUnits * scale); };

        EXPECT_EQ (window.editor->getWidth(), at (1280));
        EXPECT_EQ (window.editor->getHeight(), at (820));
        const auto plugInWindow = screen.deepest (window.nativeWindow());
        EXPECT_EQ (plugInWindow.width, at (1280));
        EXPECT_EQ (plugInWindow.height, at (820));
        ASSERT_TRUE (runUntil ([&] { return screen.pixel (plugInWindow.id, 5, 5) == background; }));

        const auto area = juce::Rectangle<int> (at (title.getX()), at (title.getY()), at (title.getWidth()),
                                                at (title.getHeight()));
        titleInk[percent == 100 ? 0 : 1] = inkBox (screen, plugInWindow.id, area);

        // The input panel's left edge, halfway down its straight part.
        const int y = at (114 + 300);
        EXPECT_EQ (screen.pixel (plugInWindow.id, at (20) - 1, y), background);
        EXPECT_EQ (screen.pixel (plugInWindow.id, at (20), y), panel);

        if (percent == 150)
        {
            // The rule under the header, from 147 to 148.5.
            const int x = at (640);
            EXPECT_EQ (screen.pixel (plugInWindow.id, x, 146), background);
            EXPECT_EQ (screen.pixel (plugInWindow.id, x, 147), line);
            const auto half = screen.pixel (plugInWindow.id, x, 148);
            EXPECT_NE (half, line);
            EXPECT_NE (half, background);
            EXPECT_EQ (screen.pixel (plugInWindow.id, x, 149), background);
        }
    }

    ASSERT_FALSE (titleInk[0].isEmpty());
    const auto expectedWidth = titleInk[0].getWidth() * 1.5;
    const auto expectedHeight = titleInk[0].getHeight() * 1.5;
    EXPECT_NEAR (titleInk[1].getWidth(), expectedWidth, 2.0)
        << "title " << titleInk[0].toString() << " at 100 %";
    EXPECT_NEAR (titleInk[1].getHeight(), expectedHeight, 2.0)
        << "title " << titleInk[0].toString() << " at 100 %";
    std::cout << "title ink at 100 %: " << titleInk[0].toString() << ", at 150 %: " << titleInk[1].toString()
              << "\n";
}

// A VST3 host that tells the open editor its content scale (as hosts do when the window moves to
// a screen of another scale): the window follows, and the layout keeps its size through the
// wrapper's own resizing around the change.
TEST (HostedEditor, FollowsTheContentScaleAHostGivesWhileOpen)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    XScreenReader screen;
    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);

    window.editor->setScaleFactor (1.5f);
    EXPECT_TRUE (runUntil ([&] { return screen.deepest (window.nativeWindow()).width == 1920; }))
        << screen.deepest (window.nativeWindow()).width;
    const auto plugInWindow = screen.deepest (window.nativeWindow());
    EXPECT_EQ (plugInWindow.width, 1920);
    EXPECT_EQ (plugInWindow.height, 1230);

    // Back at the host's 1, the layout is the size it was all along.
    window.editor->setScaleFactor (1.0f);
    EXPECT_TRUE (runUntil ([&] { return screen.deepest (window.nativeWindow()).width == 1280; }))
        << screen.deepest (window.nativeWindow()).width;
    EXPECT_EQ (screen.deepest (window.nativeWindow()).height, 820);
}

// A size the user chose wins over the host's scale: when the host's changes, the window stays at
// the chosen size, although the wrapper sizes the editor back to its old size in its own units
// around the change.
TEST (HostedEditor, ASizeTheUserChoseOutlastsAChangeOfTheHostsScale)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    chooseEditorSize (*hosted.plugin, 150);
    XScreenReader screen;
    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);
    ASSERT_TRUE (runUntil ([&] { return screen.deepest (window.nativeWindow()).width == 1920; }));

    for (const auto hostScale : { 2.0f, 1.25f, 1.0f })
    {
        SCOPED_TRACE (hostScale);
        window.editor->setScaleFactor (hostScale);
        EXPECT_TRUE (runUntil (
            [&]
            {
                const auto plugInWindow = screen.deepest (window.nativeWindow());
                return plugInWindow.width == 1920 && plugInWindow.height == 1230;
            }))
            << screen.deepest (window.nativeWindow()).width << " x "
            << screen.deepest (window.nativeWindow()).height;
    }
}
