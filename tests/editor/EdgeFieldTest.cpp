/*
 * Checks the edge fields: their naming and one-decimal display, strict parsing of typed text, and
 * applying a value on Enter through the edge rule in one gesture. It also checks that bad text or
 * Escape leaves the store unchanged and that each field follows edges moved elsewhere. Tests type
 * through typeAndPress and read results through the edge parameters, a store snapshot and
 * ParameterEvents. Edge k is parameter index 12 + k.
 */
#include "editor/EdgeField.h"
#include "EditorTestSupport.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using ruzo::test::deliverPostedMessages;
using ruzo::test::OpenEditor;
using ruzo::test::ParameterEvents;
using tamarind::ui::EdgeField;

namespace
{
/** Types a text into an edge field and presses a key, as the keyboard would reach it. */
void typeAndPress (EdgeField& field, const juce::String& text, int keyCode)
{
    // The text is set without a change notification, then the key goes straight to keyPressed, and
    // queued messages are delivered so asynchronous updates land before the checks.
    field.setText (text, false);
    field.keyPressed (juce::KeyPress (keyCode));
    deliverPostedMessages();
}

float edge (OpenEditor& open, int k)
{
    // Edge parameters are looked up by the ids "edge0" to "edge4".
    return open.parameter (("edge" + juce::String (k)).toRawUTF8()).getPhysicalValue();
}
} // namespace

TEST (EdgeField, NameTitleTooltipAndDisplayText)
{
    OpenEditor open;
    auto probe = open.probe();
    // Program 0's five edges, shown with one decimal.
    const char* shown[] = { "25.0", "136.2", "742.5", "4046.1", "22050.0" };

    for (std::size_t k = 0; k < 5; ++k)
    {
        auto& field = *probe.edgeFields[k];
        EXPECT_EQ (field.getName(), "Filter edge " + juce::String (k + 1));
        EXPECT_EQ (field.getTitle(), "Filter edge " + juce::String (k + 1));
        EXPECT_EQ (field.getText(), shown[k]);
        EXPECT_FLOAT_EQ (field.getFont().getHeight(), 13.0f);
        EXPECT_TRUE (field.getTooltip().startsWith ("Frequency in Hz. Enter applies;"));
    }

    // Display rounds to one decimal, so 742.462 shows as "742.5" and 22049.998 carries up to
    // "22050.0".
    EXPECT_EQ (EdgeField::displayText (742.462036f), "742.5");
    EXPECT_EQ (EdgeField::displayText (22049.998f), "22050.0");
    EXPECT_EQ (EdgeField::displayText (35.3553391f), "35.4");
}

TEST (EdgeField, ReadsOneNumberInCNotationOrNothing)
{
    struct Case
    {
        juce::String text;
        bool accepted;
        double value;
    };

    // Blanks around the number, a sign and an exponent are accepted. Anything else is refused, as
    // is any value not finite as a double, including "1e400" and ten thousand nines.
    const Case cases[] = {
        { "800", true, 800.0 },
        { "  800  ", true, 800.0 },
        { "\t1000.5\n", true, 1000.5 },
        { "-5", true, -5.0 },
        { "8e2", true, 800.0 },
        { "+12.5", true, 12.5 },
        { "", false, 0.0 },
        { "   ", false, 0.0 },
        { "abc", false, 0.0 },
        { "nan", false, 0.0 },
        { "inf", false, 0.0 },
        { "-inf", false, 0.0 },
        { "1e400", false, 0.0 },
        { "1 kHz", false, 0.0 },
        { "800 Hz", false, 0.0 },
        { "1,5", false, 0.0 },
        { "800 800", false, 0.0 },
        { "0x20", false, 0.0 },
        { "12abc", false, 0.0 },
        { ".", false, 0.0 },
        { juce::String::repeatedString ("9", 10000), false, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto parsed = EdgeField::parseFrequency (c.text);
        EXPECT_EQ (parsed.has_value(), c.accepted) << c.text.substring (0, 40);

        // The value is compared only for accepted text, and only if parsing agreed.
        if (c.accepted && parsed)
        {
            EXPECT_EQ (*parsed, c.value) << c.text;
        }
    }
}

TEST (EdgeField, EnterAppliesTheTypedFrequencyThroughTheEdgeRuleInOneGesture)
{
    struct Case
    {
        const char* label;
        int edgeIndex;
        const char* typed;
        float sampleRate;
        float stored;
        const char* shown;
    };

    const Case cases[] = {
        { "inside the gaps", 2, "1000", 44100.0f, 1000.0f, "1000.0" },
        { "blanks around", 2, "  800  ", 44100.0f, 800.0f, "800.0" },
        // Edge 1 may go anywhere from 25 Hz to half an octave below edge 2 (96.3 Hz).
        { "first edge, inside", 0, "50", 44100.0f, 50.0f, "50.0" },
        { "second edge, too close to the first", 1, "30", 44100.0f, 35.3553391f, "35.4" },
        { "last edge above the range", 4, "30000", 48000.0f, 22050.0f, "22050.0" },
        { "last edge above Nyquist", 4, "30000", 32000.0f, 16000.0f, "16000.0" },
        { "below the range", 0, "-5", 44100.0f, 25.0f, "25.0" },
        { "beyond any float", 4, "1e300", 48000.0f, 22050.0f, "22050.0" },
        { "below any float", 0, "-1e300", 44100.0f, 25.0f, "25.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        OpenEditor open;
        // The sample rate is stored before typing, so the clamp on Enter uses it.
        open.processor->params.sampleRate.store (c.sampleRate);
        auto& field = *open.probe().edgeFields[static_cast<std::size_t> (c.edgeIndex)];
        const auto before = open.processor->params.store->read();
        ParameterEvents events (open.processor->params);

        typeAndPress (field, c.typed, juce::KeyPress::returnKey);

        EXPECT_NEAR (edge (open, c.edgeIndex), c.stored, 1.0e-3f);
        EXPECT_EQ (field.getText(), c.shown);
        // After Enter the whole text is selected.
        EXPECT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, field.getTotalNumChars()));
        // Exactly one begin and one end bracket the change, and every event belongs to this edge.
        ASSERT_GE (events.events.size(), 2u);
        EXPECT_EQ (events.events.front().kind, ParameterEvents::begin);
        EXPECT_EQ (events.events.back().kind, ParameterEvents::end);
        EXPECT_EQ (events.count (ParameterEvents::begin), 1);
        EXPECT_EQ (events.count (ParameterEvents::end), 1);

        for (const auto& e : events.events)
            EXPECT_EQ (e.index, 12 + c.edgeIndex);

        // Only that edge moved.
        for (int k = 0; k < 5; ++k)
        {
            if (k != c.edgeIndex)
            {
                EXPECT_EQ (edge (open, k), before.values[12 + static_cast<std::size_t> (k)]) << k;
            }
        }
    }
}

TEST (EdgeField, TextThatIsNotOneFiniteNumberChangesNothing)
{
    const juce::String refused[] = { "",       "abc",   "nan",
                                     "inf",    "1e400", "1 kHz",
                                     "800 Hz", "1,5",   juce::String::repeatedString ("1234567890", 1000) };

    for (const auto& text : refused)
    {
        SCOPED_TRACE (text.substring (0, 20));
        OpenEditor open;
        auto& field = *open.probe().edgeFields[2];
        const auto before = open.processor->params.store->read();
        ParameterEvents events (open.processor->params);

        typeAndPress (field, text, juce::KeyPress::returnKey);

        EXPECT_TRUE (ruzo::test::sameSnapshot (open.processor->params.store->read(), before));
        EXPECT_TRUE (events.events.empty());
        // "742.5" is edge 3's stored program 0 value, put back in the field after refused text.
        EXPECT_EQ (field.getText(), "742.5") << "the field shows the stored value again";
    }
}

TEST (EdgeField, EscapeRestoresTheShownValueWithoutAChange)
{
    OpenEditor open;
    auto& field = *open.probe().edgeFields[3];
    const auto before = open.processor->params.store->read();
    ParameterEvents events (open.processor->params);

    typeAndPress (field, "1234", juce::KeyPress::escapeKey);

    // Escape puts back "4046.1", edge 4's shown value, without writing anything.
    EXPECT_EQ (field.getText(), "4046.1");
    EXPECT_TRUE (events.events.empty());
    EXPECT_TRUE (ruzo::test::sameSnapshot (open.processor->params.store->read(), before));
}

TEST (EdgeField, ShowsEdgesMovedElsewhereWhileNotBeingEdited)
{
    OpenEditor open;
    auto& field = *open.probe().edgeFields[2];

    open.processor->params.setEdge (2, 1500.0f);
    // setEdge on the message thread shows at once, with no message delivery.
    EXPECT_EQ (field.getText(), "1500.0");

    // Host automation from another thread reaches the field through the message thread.
    auto& parameter = open.parameter ("edge2");
    std::thread automation ([&] { parameter.setValueNotifyingHost (parameter.convertTo0to1 (2000.0f)); });
    automation.join();
    deliverPostedMessages();
    EXPECT_EQ (field.getText(), EdgeField::displayText (parameter.getPhysicalValue()));
    // The half-hertz tolerance covers the round trip through the normalised value.
    EXPECT_NEAR (parameter.getPhysicalValue(), 2000.0f, 0.5f);
}
