#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace tamarind::ui
{

/** The rectangles, in Content coordinates, from which both the controls' bounds and the painted
    panels follow. Margins, rows and control sizes are fixed; the centre column's width and the
    heights of the side panels and of the spectrum stretch with the window. */
struct Layout
{
    juce::Rectangle<int> inputPanel;
    juce::Rectangle<int> outputPanel;
    juce::Rectangle<int> centre;
    juce::Rectangle<int> shapePanel;
    juce::Rectangle<int> soloPanel;
    juce::Rectangle<int> mixPanel;
    juce::Rectangle<int> spectrumHeader;
    juce::Rectangle<int> spectrumArea;
    std::array<juce::Rectangle<int>, 4> bandPanels;
};

/** Pure: the layout for a Content of the given size. Sizes below the editor's minimum give
    rectangles of zero or negative extent; callers must not rely on them being drawable. */
Layout computeLayout (int width, int height);

} // namespace tamarind::ui
