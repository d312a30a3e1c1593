#include "EditorTestSupport.h"
#include "editor/DesktopScale.h"
#include "editor/Layout.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

using ruzo::test::OpenEditor;
using ruzo::test::pixelLooksLike;
using tamarind::ui::Palette;
using Editor = TamarindAudioProcessorEditor;
using R = juce::Rectangle<int>;

namespace
{
R windowAt (double scale)
{
    return { 0, 0, juce::roundToInt (Editor::defaultWidth * scale),
             juce::roundToInt (Editor::defaultHeight * scale) };
}

void choose (OpenEditor& open, const juce::String& text)
{
    auto& box = open.probe().scaleBox;

    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
            box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
}
} // namespace

TEST (EditorScale, TheDesktopScaleComesFromGdkScaleOrXftDpiNeverBoth)
{
    struct Case
    {
        const char* gdkScale;
        const char* resources;
        float expected;
    };

    const Case cases[] = {
        { "", "", 1.0f },
        { "2", "", 2.0f },
        { "", "Xft.dpi:\t192\n", 2.0f },
        { "", "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5f },
        { "", "Xft.dpi: 120", 1.25f },
        { "", "Xft.dpi:\t110\n", 1.25f }, // to the nearest quarter
        { "2", "Xft.dpi:\t192\n", 2.0f }, // one wish, said twice
        { "1", "Xft.dpi:\t144\n", 1.5f },
        { "3", "Xft.dpi:\t96\n", 3.0f },
        { "", "Xft.dpi:\t72\n", 1.0f }, // never below the designed size
        { "", "Xft.dpi:\t2000\n", 4.0f },
        { "1.5", "", 1.0f }, // GTK takes whole numbers only
        { "0", "", 1.0f },
        { "-2", "", 1.0f },
        { "two", "Xft.dpi:\tlarge\n", 1.0f },
        { "", "Xft.dpi:\t-192\n", 1.0f },
        { "", "Xft.dpi:\tnan\n", 1.0f },
        { "", "Xft.dpi:\t1e999\n", 1.0f },
        { "", "! Xft.dpi:\t192 in a comment\nXcursor.size:\t48\n", 1.0f },
        { "99999999999999999999", "", 4.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (tamarind::ui::desktopScaleFrom (c.gdkScale, c.resources), c.expected)
            << "GDK_SCALE " << c.gdkScale << ", resources " << c.resources;
}

// At 100 % the editor is what it always was: no transform anywhere, Content the window's size.
TEST (EditorScale, AtOneHundredPercentNothingIsTransformed)
{
    OpenEditor open (100);
    EXPECT_FALSE (open.editor->isTransformed());
    EXPECT_FALSE (open.content().isTransformed());
    EXPECT_EQ (open.editor->getBounds(), windowAt (1.0f));
    EXPECT_EQ (open.content().getBounds(), windowAt (1.0f));
    EXPECT_EQ (open.probe().scaleBox.getText(), "100%");
}

TEST (EditorScale, ChoosingASizeScalesTheWindowKeepsTheLayoutAndIsKeptByTheProcessor)
{
    OpenEditor open;
    auto probe = open.probe();
    EXPECT_EQ (probe.scaleBox.getText(), "Auto");
    ASSERT_EQ (probe.scaleBox.getNumItems(), 6);

    // A size of the user's own in the layout's units, which every rescale keeps.
    open.editor->setSize (1400, 900);

    struct Case
    {
        const char* text;
        int percent;
    };

    for (const auto& c : { Case { "150%", 150 }, Case { "75%", 75 }, Case { "200%", 200 },
                           Case { "125%", 125 }, Case { "100%", 100 } })
    {
        SCOPED_TRACE (c.text);
        choose (open, c.text);
        const auto scale = c.percent / 100.0;

        EXPECT_EQ (open.processor->getEditorScale(), c.percent);
        EXPECT_EQ (open.editor->getLayoutSize(), juce::Point<int> (1400, 900));
        EXPECT_EQ (open.editor->getBounds(),
                   R (0, 0, juce::roundToInt (1400 * scale), juce::roundToInt (900 * scale)));
        EXPECT_EQ (open.content().getBounds(), R (0, 0, 1400, 900));
        EXPECT_EQ (open.content().getBoundsInParent(), open.editor->getLocalBounds());
        EXPECT_EQ (open.editor->getConstrainer()->getMinimumWidth(), juce::roundToInt (1100 * scale));
        EXPECT_EQ (open.editor->getConstrainer()->getMaximumHeight(), juce::roundToInt (1100 * scale));
    }

    choose (open, "Auto");
    EXPECT_EQ (open.processor->getEditorScale(), tamarind::editorScaleNotChosen);
    EXPECT_FLOAT_EQ (open.editor->getEffectiveScale(), tamarind::ui::desktopScale());

    // A state restored while the editor is open brings its size along at the next tick.
    TamarindAudioProcessor other;
    other.setEditorScale (75);
    juce::MemoryBlock saved;
    other.getStateInformation (saved);
    open.processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    open.tick();
    EXPECT_EQ (probe.scaleBox.getText(), "75%");
    EXPECT_FLOAT_EQ (open.editor->getEffectiveScale(), 0.75f);
    EXPECT_EQ (open.editor->getBounds(), R (0, 0, 1050, 675));
}

// A host's scale is the editor's own transform, as JUCE's wrappers give it; a size the user chose
// wins over it, and with none chosen the host's wins over the desktop's.
TEST (EditorScale, FollowsTheHostsScaleUnlessTheUserChoseASize)
{
    OpenEditor open;
    open.editor->setScaleFactor (2.0f);
    EXPECT_FLOAT_EQ (open.editor->getEffectiveScale(), 2.0f);
    EXPECT_EQ (open.editor->getTransform(), juce::AffineTransform::scale (2.0f));
    EXPECT_FALSE (open.content().isTransformed());
    EXPECT_EQ (open.editor->getBounds(), windowAt (1.0f));

    choose (open, "150%");
    EXPECT_FLOAT_EQ (open.editor->getEffectiveScale(), 1.5f);
    EXPECT_FLOAT_EQ (open.editor->getContentScale(), 0.75f);
    EXPECT_EQ (open.editor->getBoundsInParent(), windowAt (1.5f));
    EXPECT_EQ (open.content().getBounds(), windowAt (1.0f));

    // Wrappers size the editor back to its old size in its own units after a new host scale; the
    // layout keeps its size across that.
    open.editor->setScaleFactor (1.5f);
    open.editor->setBounds (0, 0, 960, 615);
    ruzo::test::deliverPostedMessages();
    EXPECT_EQ (open.editor->getLayoutSize(), juce::Point<int> (1280, 820));
    EXPECT_EQ (open.editor->getBoundsInParent(), windowAt (1.5f));

    // Nonsense from a host is no scale at all.
    choose (open, "Auto");
    open.editor->setScaleFactor (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (open.editor->getEffectiveScale(), tamarind::ui::desktopScale());
    open.editor->setScaleFactor (-1.0f);
    EXPECT_FALSE (open.editor->isTransformed());
}

// Drawn at its size, not stretched: at 200 % a one-pixel rule of the layout is two full rows of its
// colour with the background right above and below, and the panels' colours sit where the layout,
// doubled, puts them.
TEST (EditorScale, PicturesAtThreeSizesAreDrawnAtTheirSize)
{
    for (const int percent : { 75, 100, 200 })
    {
        SCOPED_TRACE (std::to_string (percent) + " %");
        OpenEditor open (percent);
        ruzo::test::playSine (*open.processor, 0.5f, 2, 10);
        open.tick();

        const auto scale = percent / 100.0;
        const auto image =
            ruzo::test::snapshot (*open.editor, "editor-scale-" + juce::String (percent) + ".png");
        ASSERT_EQ (image.getBounds(), windowAt (scale));

        const auto L = tamarind::ui::computeLayout (Editor::defaultWidth, Editor::defaultHeight);
        const auto at = [scale] (int layoutUnits) { return juce::roundToInt (layoutUnits * scale); };

        EXPECT_TRUE (pixelLooksLike (image, at (5), at (5), Palette::background, 0));
        EXPECT_TRUE (pixelLooksLike (image, at (L.inputPanel.getX() + 5), at (L.inputPanel.getY() + 46),
                                     Palette::panel, 0));
        EXPECT_TRUE (pixelLooksLike (image, at (L.spectrumHeader.getX() + 300),
                                     at (L.spectrumHeader.getY() + 12), Palette::inset, 0));

        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto& band = L.bandPanels[k];
            EXPECT_TRUE (pixelLooksLike (image, at (band.getX() + 13), at (band.getY() + 20),
                                         Palette::bandColour[k], 0))
                << k;
        }

        if (percent != 200)
            continue;

        const int x = image.getWidth() / 2;
        EXPECT_TRUE (pixelLooksLike (image, x, 2 * 98 - 1, Palette::background, 0));
        EXPECT_TRUE (pixelLooksLike (image, x, 2 * 98, Palette::line, 0));
        EXPECT_TRUE (pixelLooksLike (image, x, 2 * 98 + 1, Palette::line, 0));
        EXPECT_TRUE (pixelLooksLike (image, x, 2 * 98 + 2, Palette::background, 0));
    }
}
