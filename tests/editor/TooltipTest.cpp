// The editor's tooltips on a display, with the pointer moved by the window system: a tooltip window
// exists (and with it the polling of the pointer that tooltips need) only while the pointer is over
// the editor, and a control's tip still shows there.

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
// Only a server that never answers makes this many rounds; each round waits for a message or an X
// event (the tooltip window's own timer sends some while it exists).
constexpr int rounds = 2000;

juce::TooltipWindow* tooltipWindowOf (juce::Component& content)
{
    for (auto* child : content.getChildren())
        if (auto* window = dynamic_cast<juce::TooltipWindow*> (child))
            return window;

    return nullptr;
}

/** Moves the pointer as the user's mouse would, through a connection of the test's own. */
void movePointer (juce::Point<int> screenPosition)
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XWarpPointer (display, 0, DefaultRootWindow (display), 0, 0, 0, 0, screenPosition.x,
                      screenPosition.y);
        XSync (display, False);
        XCloseDisplay (display);
    }
}

template <typename Condition>
bool runUntil (Condition done)
{
    for (int round = 0; round < rounds && ! done(); ++round)
    {
        ruzo::test::deliverPostedMessages();

        if (! done())
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    return done();
}
} // namespace

TEST (EditorTooltips, ExistOnlyWhileThePointerIsOverTheEditorAndShowThere)
{
    ruzo::test::OpenEditor open;
    auto& editor = *open.editor;
    auto& content = open.content();
    editor.setTopLeftPosition (0, 0);
    editor.addToDesktop (0);
    editor.setVisible (true);
    ruzo::test::deliverPostedMessages();

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    const auto outside = screen.getBottomRight() - juce::Point<int> (2, 2);
    ASSERT_FALSE (editor.getScreenBounds().contains (outside));

    movePointer (outside);
    EXPECT_TRUE (runUntil ([&] { return tooltipWindowOf (content) == nullptr; }));

    // Tips show only in the application that has the focus.
    auto& field = *open.probe().edgeFields[2];
    EXPECT_TRUE (runUntil (
        [&]
        {
            field.grabKeyboardFocus();
            return field.hasKeyboardFocus (true);
        }));

    // Over the input fader, whose tip shows after the usual delay.
    auto& fader = open.probe().inputFader;
    ASSERT_TRUE (fader.getTooltip().isNotEmpty());
    movePointer (fader.getScreenBounds().getCentre());
    EXPECT_TRUE (runUntil (
        [&]
        {
            auto* window = tooltipWindowOf (content);
            return window != nullptr && window->isVisible();
        }));

    // From one control to another the window stays.
    auto* window = tooltipWindowOf (content);
    movePointer (open.probe().outputFader.getScreenBounds().getCentre());
    EXPECT_TRUE (runUntil ([&] { return open.probe().outputFader.isMouseOver (true); }));
    ruzo::test::deliverPostedMessages();
    EXPECT_EQ (tooltipWindowOf (content), window);

    movePointer (outside);
    EXPECT_TRUE (runUntil ([&] { return tooltipWindowOf (content) == nullptr; }));

    editor.removeFromDesktop();
}
