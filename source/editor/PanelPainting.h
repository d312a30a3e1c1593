#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tamarind::ui
{

/** One piece of the editor's static picture: a fill, a rounded panel, a rule or a single-line text.
    The picture is a list of these so that what is painted can be checked without reading pixels. */
struct PanelItem
{
    enum class Kind
    {
        fill,        // the area, filled
        roundedFill, // the area as a rounded rectangle
        rule,        // a horizontal line at area.y from area.x to area.getRight()
        text         // `text` in the area, one line, ellipsis when too long
    };

    static PanelItem filled (juce::Colour colour, juce::Rectangle<int> area);
    static PanelItem roundedPanel (juce::Colour colour, juce::Rectangle<int> area, float cornerSize);
    static PanelItem horizontalRule (juce::Colour colour, int y, int x1, int x2);
    static PanelItem label (juce::Colour colour, float fontHeight, bool bold, const juce::String& text,
                            juce::Rectangle<int> area, juce::Justification justification);

    Kind kind = Kind::fill;
    juce::Colour colour;
    juce::Rectangle<int> area;
    float cornerSize = 0.0f;
    juce::String text;
    float fontHeight = 0.0f;
    bool bold = false;
    juce::Justification justification = juce::Justification::centredLeft;
};

/** Everything of the editor that is not a control, in painting order, for a Content of this size:
    background, header, side and band panels, captions, the strip above the spectrum, the edge
    labels and the footer. Positions follow from computeLayout. */
std::vector<PanelItem> panelItems (int width, int height);

/** Paints panelItems; items of no extent (the window forced below its minimum) are left out. */
void paintPanels (juce::Graphics& g, int width, int height);

} // namespace tamarind::ui
