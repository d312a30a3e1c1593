#pragma once

#include "parameters/PhysicalParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tamarind::ui
{

/** One button for one choice of a choice parameter: a curve button draws a miniature of its own
    transfer curve, a solo button shows "All" or its band number. Clicking selects the choice in
    one change gesture; the toggle state follows the parameter, whoever changes it. */
class ChoiceButton final : public juce::Button
{
public:
    ChoiceButton (PhysicalParameter& parameter, int choice, bool curveStyle);

    /** The point of the curve miniature for sample i of 0 … curvePoints - 1, in a plot box. */
    static juce::Point<float> curvePoint (int curve, int i, juce::Rectangle<float> plot);
    /** The plot box of a curve button of the given size. */
    static juce::Rectangle<float> curvePlotBox (int width, int height);

    static constexpr int curvePoints = 161;
    static inline const juce::Colour selectedFill { 0xff424d49 };

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    void select();
    void paintCurve (juce::Graphics& g, juce::Rectangle<float> r);
    void paintSoloLabel (juce::Graphics& g, juce::Rectangle<float> r);

    PhysicalParameter& parameter;
    int choice;
    bool curveStyle;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceButton)
};

} // namespace tamarind::ui
