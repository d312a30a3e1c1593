/*
 * Checks the list of painting items that `panelItems` builds for the editor's background panel:
 * the whole list item by item at 1280 x 820, then how positions move with the window size, and
 * whether they agree with `computeLayout`. The small helpers wrap the `PanelItem` factories so
 * that the expected table reads one item per line. `findText` finds a text item by its string, so
 * the size tests can reach single items without depending on list order.
 */
#include "editor/PanelPainting.h"
#include "editor/Layout.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

#include <vector>

using tamarind::ui::Palette;
using tamarind::ui::PanelItem;
using tamarind::ui::panelItems;

namespace
{
using Kind = PanelItem::Kind;
using R = juce::Rectangle<int>;

// Short names keep the justification column of the expected table narrow.
const auto left = juce::Justification::centredLeft;
const auto centred = juce::Justification::centred;
const auto right = juce::Justification::centredRight;

// Arguments come in the same order as the table columns: colour, font height, bold, text, area,
// justification.
PanelItem text (juce::Colour colour, float height, bool bold, const char* t, R area, juce::Justification j)
{
    return PanelItem::label (colour, height, bold, t, area, j);
}

PanelItem fill (juce::Colour colour, R area)
{
    return PanelItem::filled (colour, area);
}

PanelItem rounded (juce::Colour colour, R area, float corner)
{
    return PanelItem::roundedPanel (colour, area, corner);
}

// Built once and returned by reference. Order matters because the first test compares items by
// index. At this size the four band panels start at x 164, 402, 640 and 878: each is 230 wide plus
// an 8 pixel gap, a step of 238.
const std::vector<PanelItem>& expectedAtDefaultSize()
{
    const auto& dim = Palette::textDim;
    const auto& txt = Palette::text;
    const auto& band = Palette::bandColour;

    static const std::vector<PanelItem> items {
        fill (Palette::background, { 0, 0, 1280, 820 }),
        text (txt, 30, true, "Ruzo", { 20, 18, 170, 40 }, left),
        text (dim, 11, false, "FOUR BANDS / FIVE CURVES", { 22, 62, 320, 18 }, left),
        text (dim, 10, false, "FACTORY PRESET", { 970, 16, 280, 16 }, left),
        PanelItem::horizontalRule (Palette::line, 98, 20, 1260),
        rounded (Palette::panel, { 20, 114, 132, 672 }, 5.0f),
        rounded (Palette::panel, { 1128, 114, 132, 672 }, 5.0f),
        text (txt, 12, true, "INPUT", { 20, 114, 132, 36 }, centred),
        text (txt, 12, true, "OUTPUT", { 1128, 114, 132, 36 }, centred),
        text (dim, 10, true, "GAIN", { 22, 744, 68, 18 }, centred),
        text (dim, 10, true, "GAIN", { 1130, 744, 68, 18 }, centred),
        text (dim, 10, true, "SHAPE", { 164, 117, 65, 18 }, left),
        text (dim, 10, false, "Input to output", { 229, 117, 150, 18 }, left),
        text (dim, 10, true, "SOLO BAND", { 606, 117, 346, 18 }, left),
        text (dim, 10, true, "Global Wet / Dry", { 972, 117, 144, 18 }, left),
        fill (Palette::inset, { 164, 210, 952, 24 }),
        text (dim, 10, true, "SPECTRUM", { 176, 210, 928, 24 }, left),
        text (dim, 11, true, "E1", { 164, 584, 32, 20 }, centred),
        text (dim, 11, true, "E2", { 354, 584, 32, 20 }, centred),
        text (dim, 11, true, "E3", { 544, 584, 32, 20 }, centred),
        text (dim, 11, true, "E4", { 735, 584, 32, 20 }, centred),
        text (dim, 11, true, "E5", { 925, 584, 32, 20 }, centred),
        rounded (Palette::panel, { 164, 626, 230, 158 }, 4.0f),
        fill (band[0], { 176, 640, 3, 16 }),
        text (band[0], 12, true, "BAND 1", { 188, 638, 200, 20 }, left),
        text (dim, 10, false, "DRIVE", { 164, 663, 115, 17 }, centred),
        text (dim, 10, false, "LEVEL", { 279, 663, 115, 17 }, centred),
        rounded (Palette::panel, { 402, 626, 230, 158 }, 4.0f),
        fill (band[1], { 414, 640, 3, 16 }),
        text (band[1], 12, true, "BAND 2", { 426, 638, 200, 20 }, left),
        text (dim, 10, false, "DRIVE", { 402, 663, 115, 17 }, centred),
        text (dim, 10, false, "LEVEL", { 517, 663, 115, 17 }, centred),
        rounded (Palette::panel, { 640, 626, 230, 158 }, 4.0f),
        fill (band[2], { 652, 640, 3, 16 }),
        text (band[2], 12, true, "BAND 3", { 664, 638, 200, 20 }, left),
        text (dim, 10, false, "DRIVE", { 640, 663, 115, 17 }, centred),
        text (dim, 10, false, "LEVEL", { 755, 663, 115, 17 }, centred),
        rounded (Palette::panel, { 878, 626, 230, 158 }, 4.0f),
        fill (band[3], { 890, 640, 3, 16 }),
        text (band[3], 12, true, "BAND 4", { 902, 638, 200, 20 }, left),
        text (dim, 10, false, "DRIVE", { 878, 663, 115, 17 }, centred),
        text (dim, 10, false, "LEVEL", { 993, 663, 115, 17 }, centred),
        text (dim, 10, false, "Ruzo  /  0.2.2", { 20, 795, 180, 16 }, left),
        text (dim, 10, false, "Regions follow edges  /  Dashed: Drive  /  Solid: Level",
              { 164, 795, 952, 16 }, right),
    };

    return items;
}

// Returns the first text item whose text matches exactly, or nullptr. The callers dereference the
// result directly, so every text they look up must exist at every size they test.
const PanelItem* findText (const std::vector<PanelItem>& items, const juce::String& t)
{
    for (const auto& item : items)
        if (item.kind == Kind::text && item.text == t)
            return &item;

    return nullptr;
}
} // namespace

TEST (PanelPainting, EveryItemInOrderAtTheDefaultSize)
{
    const auto items = panelItems (1280, 820);
    const auto& expected = expectedAtDefaultSize();
    // ASSERT rather than EXPECT, because the loop below indexes `expected` with the same `i` and
    // must stop when the counts differ.
    ASSERT_EQ (items.size(), expected.size());

    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const auto& a = items[i];
        const auto& e = expected[i];
        // The trace names the item by index and text, so a failure points at one row of the table.
        SCOPED_TRACE (juce::String ("item ") + juce::String (static_cast<int> (i)) + " " + e.text);

        EXPECT_EQ (a.kind, e.kind);
        EXPECT_EQ (a.colour, e.colour);
        EXPECT_EQ (a.area, e.area);
        EXPECT_EQ (a.cornerSize, e.cornerSize);
        EXPECT_EQ (a.text, e.text);
        EXPECT_EQ (a.fontHeight, e.fontHeight);
        EXPECT_EQ (a.bold, e.bold);
        EXPECT_EQ (a.justification, e.justification);
    }
}

TEST (PanelPainting, RightColumnAndFooterFollowTheWindowEdges)
{
    // Covers the minimum, the default and a large window size.
    for (const auto& [w, h] : { std::pair { 1100, 760 }, std::pair { 1280, 820 }, std::pair { 1600, 1100 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        const auto items = panelItems (w, h);

        // At 1280 this gives x = 970, the same as the table. The box keeps a fixed offset from the
        // right edge.
        EXPECT_EQ (findText (items, "FACTORY PRESET")->area.getX(), w - 310);
        // The footer sits 25 pixels above the bottom edge: 820 - 25 = 795 at the default size.
        EXPECT_EQ (findText (items, "Ruzo  /  0.2.2")->area.getY(), h - 25);
        // At 1280 the OUTPUT caption spans 1128 + 132 = 1260, which is 20 pixels in from the right
        // edge.
        EXPECT_EQ (findText (items, "OUTPUT")->area.getRight(), w - 20);

        for (const auto& item : items)
        {
            // The rule keeps y 98 and a 20 pixel margin on each side, whatever the height.
            if (item.kind == Kind::rule)
            {
                EXPECT_EQ (item.area.getY(), 98);
                EXPECT_EQ (item.area.getX(), 20);
                EXPECT_EQ (item.area.getRight(), w - 20);
            }

            // Everything lies inside the window and has extent.
            EXPECT_TRUE (R (0, 0, w, h).contains (item.area)) << item.text << " " << item.area.toString();
            // A zero-width item would pass the containment check above, so width is checked on its
            // own.
            EXPECT_GT (item.area.getWidth(), 0) << item.text;
        }
    }
}

TEST (PanelPainting, AtTheMinimumSizeNothingOverlaps)
{
    const auto items = panelItems (1100, 760);
    const auto L = tamarind::ui::computeLayout (1100, 760);

    const auto footer = findText (items, "Ruzo  /  0.2.2")->area;
    // 760 - 25 = 735, while the band panels end at 724, which leaves an 11 pixel gap.
    EXPECT_EQ (footer.getY(), 735);
    EXPECT_EQ (L.bandPanels[0].getBottom(), 724);
    EXPECT_GE (footer.getY(), L.bandPanels[0].getBottom());
    EXPECT_GE (findText (items, "Regions follow edges  /  Dashed: Drive  /  Solid: Level")->area.getY(),
               L.bandPanels[3].getBottom());

    // Panels and the spectrum strip are pairwise apart.
    std::vector<R> panels;

    // Keeps rounded panels and the wide fills. It skips the 3 pixel band colour marks, which sit
    // inside their band panels, and the background fill, which covers the whole window; either
    // would intersect everything.
    for (const auto& item : items)
        if (item.kind == Kind::roundedFill
            || (item.kind == Kind::fill && item.area.getWidth() > 3 && item.area != R (0, 0, 1100, 760)))
            panels.push_back (item.area);

    // The spectrum strip comes from the layout, not from the item list, so it is added by hand.
    panels.push_back (L.spectrumArea);

    for (std::size_t i = 0; i < panels.size(); ++i)
        for (std::size_t j = i + 1; j < panels.size(); ++j)
            EXPECT_FALSE (panels[i].intersects (panels[j]))
                << panels[i].toString() << " / " << panels[j].toString();

    // The header texts stay left of the program box, the top captions inside their panels.
    EXPECT_LE (findText (items, "FOUR BANDS / FIVE CURVES")->area.getRight(), 1100 - 310);
    EXPECT_TRUE (L.shapePanel.contains (findText (items, "Input to output")->area));
}

TEST (PanelPainting, EdgeLabelsStandJustLeftOfTheirFields)
{
    for (const auto& [w, h] : { std::pair { 1100, 760 }, std::pair { 1280, 820 }, std::pair { 1600, 1100 } })
    {
        const auto L = tamarind::ui::computeLayout (w, h);
        const auto items = panelItems (w, h);

        for (int i = 0; i < 5; ++i)
        {
            const auto label = findText (items, "E" + juce::String (i + 1))->area;
            // The centre column is split into fifths with integer division, and each field starts
            // 32 pixels into its fifth. At 1280 the centre is x 164, 952 wide: E4 gives 164 + 2856
            // / 5 (571) + 32 = 767, the right edge of the label at 735 + 32.
            const int fieldX = L.centre.getX() + (L.centre.getWidth() * i) / 5 + 32;
            // At the default size the labels are centred at y 584 + 10 = 594, so the spectrum's
            // bottom lies 34 pixels above that, at 560.
            const int fieldCentreY = L.spectrumArea.getBottom() + 19 + 15;
            EXPECT_EQ (label.getRight(), fieldX) << w << " E" << i + 1;
            EXPECT_EQ (label.getCentreY(), fieldCentreY) << w << " E" << i + 1;
        }
    }
}
