/*
 * Builds the editor's static picture as a flat list of PanelItems and paints that list. panelItems
 * takes every position from computeLayout for the given size and appends items through the Items
 * helper in painting order, so later items cover earlier ones. paintPanels rebuilds the list on
 * each call, walks it once, skips items with no width or height, and turns each item's kind into
 * one Graphics call.
 */
#include "PanelPainting.h"

#include "Layout.h"
#include "Theme.h"

#include <algorithm>

namespace tamarind::ui
{

namespace
{
using Kind = PanelItem::Kind;
using Rect = juce::Rectangle<int>;

const auto left = juce::Justification::centredLeft;
const auto centred = juce::Justification::centred;
const auto right = juce::Justification::centredRight;

constexpr float sidePanelCorner = 5.0f;
constexpr float bandPanelCorner = 4.0f;
constexpr int ruleY = 98;
constexpr int ruleMargin = 20;
constexpr int edgeLabelWidth = 32;
constexpr int edgeLabelHeight = 20;
constexpr int edgeLabelOffset = 24; // below the spectrum, centred on the edge fields

// Collects items in painting order; each helper only forwards its arguments to the matching
// PanelItem factory and appends the result.
struct Items
{
    std::vector<PanelItem> list;

    void fill (juce::Colour colour, Rect area) { list.push_back (PanelItem::filled (colour, area)); }

    void rounded (juce::Colour colour, Rect area, float corner)
    {
        list.push_back (PanelItem::roundedPanel (colour, area, corner));
    }

    void rule (juce::Colour colour, int y, int x1, int x2)
    {
        list.push_back (PanelItem::horizontalRule (colour, y, x1, x2));
    }

    void text (juce::Colour colour, float fontHeight, bool bold, const juce::String& text, Rect area,
               juce::Justification justification)
    {
        list.push_back (PanelItem::label (colour, fontHeight, bold, text, area, justification));
    }
};
} // namespace

PanelItem PanelItem::filled (juce::Colour colour, juce::Rectangle<int> area)
{
    PanelItem item;
    item.kind = Kind::fill;
    item.colour = colour;
    item.area = area;
    return item;
}

PanelItem PanelItem::roundedPanel (juce::Colour colour, juce::Rectangle<int> area, float cornerSize)
{
    // Starts from filled so colour and area are set in one place; only the kind and the corner
    // size differ.
    auto item = filled (colour, area);
    item.kind = Kind::roundedFill;
    item.cornerSize = cornerSize;
    return item;
}

PanelItem PanelItem::horizontalRule (juce::Colour colour, int y, int x1, int x2)
{
    // A rule is stored as a one-pixel-high area from x1 to x2, so x2 at or below x1 gives no width
    // and paintPanels skips it; a window 40 wide gives x1 = 20 and x2 = 20, so the width is 0.
    auto item = filled (colour, { x1, y, x2 - x1, 1 });
    item.kind = Kind::rule;
    return item;
}

PanelItem PanelItem::label (juce::Colour colour, float fontHeight, bool bold, const juce::String& text,
                            juce::Rectangle<int> area, juce::Justification justification)
{
    auto item = filled (colour, area);
    item.kind = Kind::text;
    item.text = text;
    item.fontHeight = fontHeight;
    item.bold = bold;
    item.justification = justification;
    return item;
}

std::vector<PanelItem> panelItems (int width, int height)
{
    const auto L = computeLayout (width, height);
    const auto& dim = Palette::textDim;
    const auto& text = Palette::text;

    Items items;
    // The code below pushes 44 items (19 fixed, 5 edge labels and 5 for each of the 4 bands), so
    // the vector never has to grow while it is being built.
    items.list.reserve (48);

    items.fill (Palette::background, { 0, 0, width, height });
    items.text (text, 30.0f, true, JucePlugin_Name, { 20, 18, 170, 40 }, left);
    items.text (dim, 11.0f, false, "FOUR BANDS / FIVE CURVES", { 22, 62, 320, 18 }, left);
    items.text (dim, 10.0f, false, "FACTORY PRESET", { width - 310, 16, 280, 16 }, left);
    items.rule (Palette::line, ruleY, ruleMargin, width - ruleMargin);

    items.rounded (Palette::panel, L.inputPanel, sidePanelCorner);
    items.rounded (Palette::panel, L.outputPanel, sidePanelCorner);
    items.text (text, 12.0f, true, "INPUT", L.inputPanel.withHeight (36), centred);
    items.text (text, 12.0f, true, "OUTPUT", L.outputPanel.withHeight (36), centred);

    // One GAIN caption for each side panel, 42 pixels above its bottom edge.
    for (const auto& panel : { L.inputPanel, L.outputPanel })
        items.text (dim, 10.0f, true, "GAIN", { panel.getX() + 2, panel.getBottom() - 42, 68, 18 }, centred);

    items.text (dim, 10.0f, true, "SHAPE", { L.shapePanel.getX(), 117, 65, 18 }, left);
    items.text (dim, 10.0f, false, "Input to output", { L.shapePanel.getX() + 65, 117, 150, 18 }, left);
    items.text (dim, 10.0f, true, "SOLO BAND", { L.soloPanel.getX(), 117, L.soloPanel.getWidth(), 18 }, left);
    items.text (dim, 10.0f, true, "Global Wet / Dry", { L.mixPanel.getX(), 117, L.mixPanel.getWidth(), 18 },
                left);

    const auto& header = L.spectrumHeader;
    items.fill (Palette::inset, header);
    // The caption is inset 12 pixels on each side; the max calls turn a header narrower than 24
    // into zero width, which paintPanels then skips.
    items.text (dim, 10.0f, true, "SPECTRUM",
                { header.getX() + 12, header.getY(), std::max (0, header.getWidth() - 24),
                  std::max (0, header.getHeight()) },
                left);

    // Edge labels E1 to E5 start at fifths of the centre area's width; with the centre at x 200
    // and 500 wide, E3 (i = 2) starts at 200 + 1000 / 5 = 400.
    for (int i = 0; i < 5; ++i)
        items.text (dim, 11.0f, true, "E" + juce::String (i + 1),
                    { L.centre.getX() + (L.centre.getWidth() * i) / 5,
                      L.spectrumArea.getBottom() + edgeLabelOffset, edgeLabelWidth, edgeLabelHeight },
                    centred);

    for (int k = 0; k < 4; ++k)
    {
        const auto& R = L.bandPanels[static_cast<std::size_t> (k)];
        const auto colour = Palette::bandColour[static_cast<std::size_t> (k)];
        // Splits the band panel into two columns for DRIVE and LEVEL; with an odd width the
        // rightmost pixel belongs to neither column.
        const int half = R.getWidth() / 2;

        items.rounded (Palette::panel, R, bandPanelCorner);
        // A 3 by 16 stripe in the band's colour, left of the band title.
        items.fill (colour, { R.getX() + 12, R.getY() + 14, 3, 16 });
        items.text (colour, 12.0f, true, "BAND " + juce::String (k + 1),
                    { R.getX() + 24, R.getY() + 12, R.getWidth() - 30, 20 }, left);
        items.text (dim, 10.0f, false, "DRIVE", { R.getX(), R.getY() + 37, half, 17 }, centred);
        items.text (dim, 10.0f, false, "LEVEL", { R.getX() + half, R.getY() + 37, half, 17 }, centred);
    }

    items.text (dim, 10.0f, false, juce::String (JucePlugin_Name) + "  /  " + JucePlugin_VersionString,
                { 20, height - 25, 180, 16 }, left);
    // Spans from x 164 to 164 pixels short of the right edge, so a window 328 wide or narrower
    // leaves it no width and it is not painted.
    items.text (dim, 10.0f, false, "Regions follow edges  /  Dashed: Drive  /  Solid: Level",
                { 164, height - 25, width - 328, 16 }, right);

    return std::move (items.list);
}

void paintPanels (juce::Graphics& g, int width, int height)
{
    for (const auto& item : panelItems (width, height))
    {
        const auto& area = item.area;

        // This also applies to rules, whose height is always 1, so only their width decides
        // whether they are drawn.
        if (area.getWidth() <= 0 || area.getHeight() <= 0)
            continue;

        g.setColour (item.colour);

        switch (item.kind)
        {
            case Kind::fill:
                g.fillRect (area);
                break;
            case Kind::roundedFill:
                g.fillRoundedRectangle (area.toFloat(), item.cornerSize);
                break;
            case Kind::rule:
                g.drawHorizontalLine (area.getY(), static_cast<float> (area.getX()),
                                      static_cast<float> (area.getRight()));
                break;
            case Kind::text:
                // Each text item sets its own font because fills and rules leave the font alone,
                // so a label's size and weight never depend on the item painted before it.
                applyFont (g, item.fontHeight, item.bold);
                // The final true makes drawText end text that does not fit in the area with an
                // ellipsis instead of overflowing it.
                g.drawText (item.text, area, item.justification, true);
                break;
        }
    }
}

} // namespace tamarind::ui
