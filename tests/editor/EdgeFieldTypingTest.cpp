// Typing into the edge fields of an editor shown on a display: keyboard focus needs a window.

#include "EditorTestSupport.h"
#include "StateTestSupport.h"
#include "state/FactoryPrograms.h"

#include <gtest/gtest.h>

#include <thread>

using ruzo::test::deliverPostedMessages;
using ruzo::test::OpenEditor;
using ruzo::test::ParameterEvents;
using tamarind::ui::EdgeField;

namespace
{
// Only a server that never answers makes this many rounds; each round waits for X events.
constexpr int focusRounds = 2000;

/** The editor in a window of its own on the test's display. */
struct ShownEditor : OpenEditor
{
    // addToDesktop gives the editor a window of its own, which keyboard focus needs. The messages
    // that showing it posts are delivered before any test looks at the editor.
    ShownEditor()
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        deliverPostedMessages();
    }

    // This body runs before OpenEditor's destructor, so the window is gone before the editor is
    // deleted and the queue drained.
    ~ShownEditor() { editor->removeFromDesktop(); }

    /** Gives a component the keyboard focus and waits until the window system agrees. */
    bool focus (juce::Component& component)
    {
        // Each round asks for the focus again and delivers what that posts. If the component still
        // lacks it, one message from the system queue is dispatched, and the false argument lets
        // that call wait for it. The loop ends once the component or one of its children holds the
        // focus, or after focusRounds rounds, and the result says which.
        for (int round = 0; round < focusRounds && ! component.hasKeyboardFocus (true); ++round)
        {
            component.grabKeyboardFocus();
            deliverPostedMessages();

            if (! component.hasKeyboardFocus (true))
                juce::dispatchNextMessageOnSystemQueue (false);
        }

        return component.hasKeyboardFocus (true);
    }

    // k must be 0 to 4, the array's size; it is not checked.
    EdgeField& field (int k) { return *probe().edgeFields[static_cast<std::size_t> (k)]; }
};

// Each character goes straight to keyPressed with key code 0 and no modifiers, so the field sees
// text only. No messages are delivered between characters.
void type (EdgeField& field, const juce::String& text)
{
    for (auto c : text)
        field.keyPressed (juce::KeyPress (0, juce::ModifierKeys(), c));
}

/** Whether a blinking caret (a component with a timer of its own) exists inside the field. */
bool hasCaret (const juce::Component& component)
{
    // Depth first through every descendant, returning at the first caret found.
    for (const auto* child : component.getChildren())
        if (dynamic_cast<const juce::CaretComponent*> (child) != nullptr || hasCaret (*child))
            return true;

    return false;
}

// Return and Escape may post focus changes or parameter updates, so the queue is drained before
// the test looks.
void press (EdgeField& field, int keyCode)
{
    field.keyPressed (juce::KeyPress (keyCode));
    deliverPostedMessages();
}
} // namespace

// The whole shown text (five characters) is selected on focus. After the commit the one-decimal
// text, six characters here, is selected again, and exactly one gesture surrounds the change.
TEST (EdgeFieldTyping, EnterCommitsAndKeepsTheFocusWithTheTextSelected)
{
    ShownEditor shown;
    auto& field = shown.field (2);
    ASSERT_TRUE (shown.focus (field));
    EXPECT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, 5)) << "selected when focused";

    // Created after focusing, so only the commit's gesture is counted.
    ParameterEvents events (shown.processor->params);
    type (field, "1000");
    EXPECT_EQ (field.getText(), "1000") << "typing replaces the selection";
    press (field, juce::KeyPress::returnKey);

    EXPECT_EQ (shown.parameter ("edge2").getPhysicalValue(), 1000.0f);
    EXPECT_EQ (field.getText(), "1000.0");
    EXPECT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, 6));
    EXPECT_TRUE (field.hasKeyboardFocus (true));
    EXPECT_EQ (events.count (ParameterEvents::begin), 1);
    EXPECT_EQ (events.count (ParameterEvents::end), 1);
}

TEST (EdgeFieldTyping, EscapeAndFocusLossDiscardTheTextWithoutAnyChange)
{
    ShownEditor shown;
    // The snapshot is taken before any typing, so both discards are checked against the same
    // state.
    const auto before = shown.processor->params.store->read();
    ParameterEvents events (shown.processor->params);

    auto& field = shown.field (3);
    ASSERT_TRUE (shown.focus (field));
    type (field, "1234");
    press (field, juce::KeyPress::escapeKey);
    EXPECT_EQ (field.getText(), "4046.1");
    EXPECT_FALSE (field.hasKeyboardFocus (true)) << "Escape leaves the field";

    auto& other = shown.field (1);
    ASSERT_TRUE (shown.focus (other));
    type (other, "99");
    // Moving the focus to a shape button is the focus loss that must throw away field 1's text.
    ASSERT_TRUE (shown.focus (*shown.probe().shapeButtons[0]));
    deliverPostedMessages();
    EXPECT_EQ (other.getText(), "136.2") << "clicking elsewhere restores the shown value";

    EXPECT_TRUE (events.events.empty());
    EXPECT_TRUE (ruzo::test::sameSnapshot (shown.processor->params.store->read(), before));
}

// Text with units or letters is refused: the field shows the stored value again, keeps the focus,
// and sends no gesture. Surrounding spaces alone are accepted.
TEST (EdgeFieldTyping, RefusedTextKeepsTheFocusAndShowsTheStoredValue)
{
    ShownEditor shown;
    auto& field = shown.field (2);
    ParameterEvents events (shown.processor->params);

    for (const auto* text : { "800 Hz", "1 kHz", "abc" })
    {
        ASSERT_TRUE (shown.focus (field));
        type (field, text);
        press (field, juce::KeyPress::returnKey);
        EXPECT_EQ (field.getText(), "742.5") << text;
        EXPECT_TRUE (field.hasKeyboardFocus (true));
    }

    EXPECT_TRUE (events.events.empty());

    // Selecting all makes the typed text replace the shown value rather than join it.
    field.selectAll();
    type (field, "  800  ");
    press (field, juce::KeyPress::returnKey);
    EXPECT_EQ (field.getText(), "800.0");
    EXPECT_EQ (shown.parameter ("edge2").getPhysicalValue(), 800.0f);
}

TEST (EdgeFieldTyping, HostAutomationDoesNotOverwriteTextBeingTyped)
{
    ShownEditor shown;
    auto& field = shown.field (2);
    auto& parameter = shown.parameter ("edge2");
    ASSERT_TRUE (shown.focus (field));
    type (field, "999");

    // On the message thread and from another thread.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (1500.0f));
    // Joined before the queue is drained, so whatever the other thread posts has been delivered,
    // and the tick has run, before the text is checked.
    std::thread automation ([&] { parameter.setValueNotifyingHost (parameter.convertTo0to1 (2000.0f)); });
    automation.join();
    deliverPostedMessages();
    shown.tick();

    EXPECT_EQ (field.getText(), "999");

    press (field, juce::KeyPress::returnKey);
    EXPECT_EQ (parameter.getPhysicalValue(), 999.0f);
    EXPECT_EQ (field.getText(), "999.0");

    // Once the field is left, automation shows again.
    ASSERT_TRUE (shown.focus (*shown.probe().soloButtons[0]));
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (1500.0f));
    // With the focus elsewhere, an update on the message thread shows at once, without a tick.
    EXPECT_EQ (field.getText(), EdgeField::displayText (parameter.getPhysicalValue()));
}

TEST (EdgeFieldTyping, AProgramOrStateDiscardsTextBeingTypedWithinOneTick)
{
    ShownEditor shown;
    auto& field = shown.field (1);
    ASSERT_TRUE (shown.focus (field));
    type (field, "999");

    // A program from the host: the field keeps the text until the tick refreshes it.
    int program = 1;

    // Takes the first program after 0 whose edge 1 differs from program 0's, so a refresh of field
    // 1 is visible.
    while (tamarind::factoryPrograms[static_cast<std::size_t> (program)].settings.edges[1]
           == tamarind::factoryPrograms[0].settings.edges[1])
        ++program;

    shown.processor->setCurrentProgram (program);
    EXPECT_EQ (field.getText(), "999");
    shown.tick();
    EXPECT_EQ (field.getText(), EdgeField::displayText (shown.parameter ("edge1").getPhysicalValue()));
    // Box item ids are the program index plus one, since a JUCE ComboBox item id of 0 means none.
    EXPECT_EQ (shown.probe().presetBox.getSelectedId(), program + 1);

    // A program chosen in the box discards the text at once; a field that kept the focus shows
    // the program's value from the next tick.
    ASSERT_TRUE (shown.focus (field));
    type (field, "888");
    // A synchronous notification makes the box's change run before the next line, so the text is
    // already gone without a tick.
    shown.probe().presetBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_NE (field.getText(), "888");
    shown.tick();
    EXPECT_EQ (field.getText(), EdgeField::displayText (shown.parameter ("edge1").getPhysicalValue()));

    // A restored state, like a program.
    ASSERT_TRUE (shown.focus (field));
    type (field, "777");
    TamarindAudioProcessor other;
    // A second processor with edge 1 at 300 supplies the saved state; after restoring it, one tick
    // shows its value.
    other.params.setEdge (1, 300.0f);
    ruzo::test::restore (*shown.processor, ruzo::test::saveState (other));
    shown.tick();
    EXPECT_EQ (field.getText(), "300.0");
}

TEST (EdgeFieldTyping, OnlyTheFieldWithTheFocusHasABlinkingCaret)
{
    ShownEditor shown;
    // Collects the indices of the fields that hold a caret as a string, for example "2" or "" for
    // none.
    const auto fieldsWithCaret = [&shown]
    {
        juce::String which;

        for (int k = 0; k < 5; ++k)
            if (hasCaret (shown.field (k)))
                which << k;

        return which;
    };

    shown.tick();
    EXPECT_EQ (fieldsWithCaret(), "") << "shown, no field focused";

    ASSERT_TRUE (shown.focus (shown.field (2)));
    EXPECT_EQ (fieldsWithCaret(), "2");
    type (shown.field (2), "9");
    EXPECT_EQ (fieldsWithCaret(), "2") << "while typing";

    ASSERT_TRUE (shown.focus (shown.field (4)));
    EXPECT_EQ (fieldsWithCaret(), "4");

    ASSERT_TRUE (shown.focus (*shown.probe().soloButtons[0]));
    deliverPostedMessages();
    EXPECT_EQ (fieldsWithCaret(), "");
}
