#include "editor/ChoiceButton.h"
#include "EditorTestSupport.h"
#include "StateTestSupport.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

#include <thread>

using ruzo::test::deliverPostedMessages;
using ruzo::test::OpenEditor;
using ruzo::test::ParameterEvents;
using ruzo::test::pixelLooksLike;
using tamarind::ui::ChoiceButton;
using tamarind::ui::Palette;

namespace
{
constexpr int shapeIndex = 2;
constexpr int soloIndex = 3;

std::vector<bool> toggles (const std::array<std::unique_ptr<ChoiceButton>, 5>& buttons)
{
    std::vector<bool> states;

    for (const auto& button : buttons)
        states.push_back (button->getToggleState());

    return states;
}

std::vector<bool> onlyOn (int choice)
{
    std::vector<bool> states (5, false);
    states[static_cast<std::size_t> (choice)] = true;
    return states;
}
} // namespace

TEST (ChoiceButton, NamesAndTooltips)
{
    OpenEditor open;
    auto probe = open.probe();

    const char* curveTips[] = { "Distortion transfer curve 1", "Distortion transfer curve 2",
                                "Distortion transfer curve 3", "Distortion transfer curve 4",
                                "Distortion transfer curve 5" };
    const char* soloTips[] = { "Hear all processed bands", "Solo processed band 1", "Solo processed band 2",
                               "Solo processed band 3", "Solo processed band 4" };

    for (std::size_t j = 0; j < 5; ++j)
    {
        EXPECT_EQ (probe.shapeButtons[j]->getName(), "Distortion curve " + juce::String (j + 1));
        EXPECT_EQ (probe.soloButtons[j]->getName(), "Solo band " + juce::String (j + 1));
        EXPECT_EQ (probe.shapeButtons[j]->getTooltip(), curveTips[j]);
        EXPECT_EQ (probe.soloButtons[j]->getTooltip(), soloTips[j]);
        EXPECT_FALSE (probe.shapeButtons[j]->getClickingTogglesState());
        EXPECT_TRUE (probe.soloButtons[j]->getWantsKeyboardFocus());
    }

    // Program 0 is curve 1 with all bands.
    EXPECT_EQ (toggles (probe.shapeButtons), onlyOn (0));
    EXPECT_EQ (toggles (probe.soloButtons), onlyOn (0));
}

TEST (ChoiceButton, AClickSelectsItsChoiceInExactlyOneGesture)
{
    struct Case
    {
        const char* label;
        int parameterIndex;
        bool curves;
        int choice;
    };

    const Case cases[] = {
        { "curve button 3", shapeIndex, true, 2 },
        { "curve button 5", shapeIndex, true, 4 },
        { "solo button 2", soloIndex, false, 2 },
        { "solo All", soloIndex, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        OpenEditor open;
        auto probe = open.probe();
        auto& buttons = c.curves ? probe.shapeButtons : probe.soloButtons;
        auto& parameter = *open.processor->params.parameters[static_cast<std::size_t> (c.parameterIndex)];

        // Start away from the choice, so the click is a change.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (c.choice == 0 ? 1.0f : 0.0f));
        deliverPostedMessages();

        ParameterEvents events (open.processor->params);
        buttons[static_cast<std::size_t> (c.choice)]->triggerClick();
        deliverPostedMessages();

        EXPECT_EQ (parameter.getPhysicalValue(), static_cast<float> (c.choice));
        ASSERT_EQ (events.events.size(), 3u);
        EXPECT_EQ (events.events[0].kind, ParameterEvents::begin);
        EXPECT_EQ (events.events[1].kind, ParameterEvents::change);
        EXPECT_FLOAT_EQ (events.events[1].value, static_cast<float> (c.choice) / 4.0f);
        EXPECT_EQ (events.events[2].kind, ParameterEvents::end);

        for (const auto& e : events.events)
            EXPECT_EQ (e.index, c.parameterIndex);

        EXPECT_EQ (toggles (buttons), onlyOn (c.choice));

        // Clicking the selected button writes again, once more as one whole gesture.
        buttons[static_cast<std::size_t> (c.choice)]->triggerClick();
        deliverPostedMessages();
        EXPECT_EQ (events.count (ParameterEvents::begin), 2);
        EXPECT_EQ (events.count (ParameterEvents::end), 2);
        EXPECT_EQ (toggles (buttons), onlyOn (c.choice));
    }
}

TEST (ChoiceButton, FollowsTheHostAndSnapsValuesBetweenChoices)
{
    OpenEditor open;
    auto probe = open.probe();
    auto& shape = open.parameter ("shape");

    // 0.6 of 0 … 4 is 2.4, which the parameter stores as choice 2.
    shape.setValueNotifyingHost (0.6f);
    EXPECT_EQ (shape.getPhysicalValue(), 2.0f);
    EXPECT_EQ (toggles (probe.shapeButtons), onlyOn (2));

    // From another thread, as host automation arrives: shown once the message thread runs.
    std::thread automation ([&] { open.parameter ("solo").setValueNotifyingHost (1.0f); });
    automation.join();
    deliverPostedMessages();
    EXPECT_EQ (toggles (probe.soloButtons), onlyOn (4));

    // A factory program moves them too.
    open.processor->setCurrentProgram (0);
    EXPECT_EQ (toggles (probe.shapeButtons), onlyOn (0));
    EXPECT_EQ (toggles (probe.soloButtons), onlyOn (0));
}

TEST (ChoiceButton, CurveMiniatureSpansItsPlotBox)
{
    // A curve button at the default size: 81 x 57.
    const auto plot = ChoiceButton::curvePlotBox (81, 57);
    EXPECT_EQ (plot, juce::Rectangle<float> (10.0f, 8.0f, 61.0f, 28.0f));

    for (int curve = 0; curve < 5; ++curve)
    {
        // Inputs beyond ±1 give ±1: the ends sit 0.8 of the half height off the centre line.
        const auto first = ChoiceButton::curvePoint (curve, 0, plot);
        const auto last = ChoiceButton::curvePoint (curve, ChoiceButton::curvePoints - 1, plot);
        const auto middle = ChoiceButton::curvePoint (curve, (ChoiceButton::curvePoints - 1) / 2, plot);

        EXPECT_FLOAT_EQ (first.x, 10.0f);
        EXPECT_FLOAT_EQ (last.x, 71.0f);
        EXPECT_FLOAT_EQ (first.y, 22.0f + 0.8f * 14.0f) << curve;
        EXPECT_FLOAT_EQ (last.y, 22.0f - 0.8f * 14.0f) << curve;
        EXPECT_FLOAT_EQ (middle.y, 22.0f) << curve;
    }

    // Tiny buttons keep a plot box of no extent rather than a negative one.
    const auto tiny = ChoiceButton::curvePlotBox (10, 10);
    EXPECT_GE (tiny.getWidth(), 0.0f);
    EXPECT_GE (tiny.getHeight(), 0.0f);
}

TEST (ChoiceButton, PaintsSelectedAndUnselectedCurveAndSoloButtons)
{
    OpenEditor open;
    auto probe = open.probe();

    auto& selected = *probe.shapeButtons[0];
    auto& unselected = *probe.shapeButtons[1];
    const auto on = ruzo::test::snapshot (selected, "curve-button-1-selected.png");
    const auto off = ruzo::test::snapshot (unselected, "curve-button-2.png");

    // Fill inside the outline, outline on the border.
    EXPECT_TRUE (pixelLooksLike (on, 4, 30, ChoiceButton::selectedFill, 0));
    EXPECT_TRUE (pixelLooksLike (off, 4, 30, Palette::panel, 0));
    // The outline straddles the first pixel row: bright when on, dark when off.
    EXPECT_GT (on.getPixelAt (40, 1).getBrightness(), 0.5f);
    EXPECT_LT (off.getPixelAt (40, 1).getBrightness(), 0.25f);

    // The curve: its far ends drawn in the text colour, the axes in the rule colour.
    const auto plot = ChoiceButton::curvePlotBox (81, 57);
    const auto end = ChoiceButton::curvePoint (1, ChoiceButton::curvePoints - 1, plot);
    EXPECT_TRUE (
        pixelLooksLike (off, juce::roundToInt (end.x) - 2, static_cast<int> (end.y), Palette::text, 60));
    EXPECT_TRUE (pixelLooksLike (off, 14, 22, Palette::line, 0)) << "horizontal axis";
    EXPECT_TRUE (pixelLooksLike (off, 40, 10, Palette::line, 0)) << "vertical axis";

    // Solo "All" in the text colour, "2" in the colour of band 2: some pixels of the label carry it.
    const auto all = ruzo::test::snapshot (*probe.soloButtons[0], "solo-button-all-selected.png");
    const auto two = ruzo::test::snapshot (*probe.soloButtons[2], "solo-button-2.png");

    const auto hasColour = [] (const juce::Image& image, juce::Colour colour)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) == colour)
                    return true;

        return false;
    };

    EXPECT_TRUE (hasColour (two, Palette::bandColour[1]));
    EXPECT_FALSE (hasColour (two, Palette::bandColour[0]));
    EXPECT_TRUE (pixelLooksLike (all, 4, 19, ChoiceButton::selectedFill, 0));
    EXPECT_TRUE (pixelLooksLike (two, 4, 19, Palette::panel, 0));
}
