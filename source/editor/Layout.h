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

/** Where each of Content's children goes, in Content coordinates. */
struct ControlBounds
{
    juce::Rectangle<int> inputFader;
    juce::Rectangle<int> inputMeter;
    juce::Rectangle<int> outputFader;
    juce::Rectangle<int> outputMeter;
    juce::Rectangle<int> mixKnob;
    juce::Rectangle<int> mixValue;
    juce::Rectangle<int> scaleLabel;
    juce::Rectangle<int> scaleBox;
    juce::Rectangle<int> qualityLabel;
    juce::Rectangle<int> qualityBox;
    juce::Rectangle<int> presetBox;
    std::array<juce::Rectangle<int>, 5> shapeButtons;
    std::array<juce::Rectangle<int>, 5> soloButtons;
    std::array<juce::Rectangle<int>, 5> edgeFields;
    juce::Rectangle<int> spectrum;
    juce::Rectangle<int> inputTrace;
    juce::Rectangle<int> outputTrace;
    std::array<juce::Rectangle<int>, 4> driveKnobs;
    std::array<juce::Rectangle<int>, 4> levelKnobs;
};

/** Pure: every child's bounds, placed inside the layout's rectangles. Like the layout, a size
    below the editor's minimum may give negative extents, which Component::setBounds clamps. */
ControlBounds controlBounds (const Layout& layout);

} // namespace tamarind::ui
