#include "EditorTestSupport.h"
#include "editor/ChoiceButton.h"
#include "editor/Layout.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

using ruzo::test::OpenEditor;
using ruzo::test::pixelLooksLike;
using tamarind::ui::ChoiceButton;
using tamarind::ui::Palette;

namespace
{
const juce::Colour lowZone { 0xff8bbba1 };
const juce::Colour middleZone { 0xffd7ba78 };

/** A -6 dBFS sine into both inputs, then one editor tick, so the meters show it. */
void playAndTick (OpenEditor& open)
{
    ruzo::test::playSine (*open.processor, 0.5f, 2, 10);
    open.tick();
}
} // namespace

TEST (EditorSnapshot, PixelsAtKnownPointsAtTheThreeSizes)
{
    OpenEditor open;
    playAndTick (open);
    auto probe = open.probe();

    for (const auto& [w, h] : { std::pair { 1280, 820 }, std::pair { 1100, 760 }, std::pair { 1600, 1100 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        open.editor->setSize (w, h);
        const auto image = ruzo::test::snapshot (*open.editor, "editor-" + juce::String (w) + "x"
                                                                   + juce::String (h) + ".png");
        ASSERT_EQ (image.getWidth(), w);
        ASSERT_EQ (image.getHeight(), h);

        const auto L = tamarind::ui::computeLayout (w, h);

        // Background, the rule under the header, the side panels and the spectrum strip.
        EXPECT_TRUE (pixelLooksLike (image, 5, 5, Palette::background, 0));
        EXPECT_TRUE (pixelLooksLike (image, w / 2, 90, Palette::background, 0));
        EXPECT_TRUE (pixelLooksLike (image, w / 2, 98, Palette::line, 0));
        EXPECT_TRUE (
            pixelLooksLike (image, L.inputPanel.getX() + 5, L.inputPanel.getY() + 46, Palette::panel, 0));
        EXPECT_TRUE (
            pixelLooksLike (image, L.outputPanel.getX() + 5, L.outputPanel.getY() + 46, Palette::panel, 0));
        EXPECT_TRUE (pixelLooksLike (image, L.spectrumHeader.getX() + 300, L.spectrumHeader.getY() + 12,
                                     Palette::inset, 0));
        // The spectrum's recessed background, between its level labels and its plot.
        EXPECT_TRUE (pixelLooksLike (image, L.spectrumArea.getX() + 40, L.spectrumArea.getCentreY(),
                                     Palette::inset, 0));

        // Band panels and their colour markers.
        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto& R = L.bandPanels[k];
            EXPECT_TRUE (pixelLooksLike (image, R.getRight() - 20, R.getY() + 8, Palette::panel, 0)) << k;
            EXPECT_TRUE (pixelLooksLike (image, R.getX() + 13, R.getY() + 20, Palette::bandColour[k], 0))
                << k;
            EXPECT_TRUE (pixelLooksLike (image, R.getRight() + 4, R.getY() + 80, Palette::background, 0))
                << k;
        }

        // The input meter's left bar at -6 dBFS: low zone lit, middle zone up to -6, top zone dark.
        const auto meter = probe.inputMeter.getBounds();
        const auto barTop = static_cast<float> (meter.getY() + 42);
        const auto barHeight = static_cast<float> (meter.getHeight() - 107);
        const auto yAt = [&] (float db)
        { return juce::roundToInt (barTop + barHeight * (1.0f - (db + 60.0f) / 60.0f)); };
        const int barX = meter.getX() + 17 + 4;

        EXPECT_TRUE (pixelLooksLike (image, barX, yAt (-30.0f), lowZone, 0));
        EXPECT_TRUE (pixelLooksLike (image, barX, yAt (-9.0f), middleZone, 0));
        EXPECT_TRUE (pixelLooksLike (image, barX, yAt (-1.5f), Palette::line, 0));

        // Selected and unselected choice buttons (program 0: curve 1, all bands).
        const auto fillAt = [] (const juce::Component& c) {
            return c.getPosition() + juce::Point<int> { 4, 19 };
        };

        for (const auto& [button, fill] :
             { std::pair { probe.shapeButtons[0].get(), ChoiceButton::selectedFill },
               std::pair { probe.shapeButtons[3].get(), Palette::panel },
               std::pair { probe.soloButtons[0].get(), ChoiceButton::selectedFill },
               std::pair { probe.soloButtons[4].get(), Palette::panel } })
        {
            const auto p = fillAt (*button);
            EXPECT_TRUE (pixelLooksLike (image, p.x, p.y, fill, 0)) << button->getName();
        }

        // A curve miniature: its horizontal axis left of the curve, its end in the text colour.
        const auto& curveButton = *probe.shapeButtons[2];
        const auto origin = curveButton.getPosition();
        EXPECT_TRUE (pixelLooksLike (image, origin.x + 14, origin.y + 22, Palette::line, 0));
        const auto plot = ChoiceButton::curvePlotBox (curveButton.getWidth(), curveButton.getHeight());
        const auto end = ChoiceButton::curvePoint (2, ChoiceButton::curvePoints - 1, plot);
        EXPECT_TRUE (pixelLooksLike (image, origin.x + juce::roundToInt (end.x) - 2,
                                     origin.y + static_cast<int> (end.y), Palette::text, 60));

        // An edge field's recessed background beside its text.
        const auto field = probe.edgeFields[1]->getBounds();
        EXPECT_TRUE (pixelLooksLike (image, field.getX() + 4, field.getCentreY(), Palette::inset, 0));
    }
}
