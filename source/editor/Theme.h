#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tamarind::ui
{

/** The editor's colours. Everything the plug-in paints itself takes its colours from here. */
struct Palette
{
    static inline const juce::Colour background { 0xff202223 };
    static inline const juce::Colour panel { 0xff292c2d };
    static inline const juce::Colour inset { 0xff171a1b };
    static inline const juce::Colour text { 0xffe6e9e7 };
    static inline const juce::Colour textDim { 0xffa0a9a9 };
    static inline const juce::Colour line { 0xff3b4141 };
    static inline const juce::Colour accent { 0xff78bacc };
    static inline const juce::Colour accentWarm { 0xffeba17d };
    static inline const std::array<juce::Colour, 4> bandColour { juce::Colour (0xffd7ba78),
                                                                 juce::Colour (0xffdd996e),
                                                                 juce::Colour (0xff8bbba1),
                                                                 juce::Colour (0xff8faed3) };
};

/** The editor's one font: the default typeface at a pixel height, bold or regular. */
void applyFont (juce::Graphics& g, float height, bool bold);

/** Where the parts of a rotary knob go inside the box JUCE gives its look-and-feel. */
struct KnobGeometry
{
    float centreX = 0.0f;
    float centreY = 0.0f;
    float radius = 1.0f;
    float angle = 0.0f; // of the current value, clockwise from twelve o'clock
    juce::Point<float> pointerStart;
    juce::Point<float> pointerEnd;
    float bodyRadius = 0.0f;

    static KnobGeometry compute (int x, int y, int width, int height, float sliderPos, float startAngle,
                                 float endAngle);
};

/** The editor's look-and-feel: the dark colour set, the knob drawing and the fader layout. Content
    sets it on itself, so every control of the editor inherits it. */
class Theme final : public juce::LookAndFeel_V4
{
public:
    Theme();

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;

    /** The layout of a vertical fader of the given height; other slider styles keep JUCE's. */
    static juce::Slider::SliderLayout faderLayout (int height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Theme)
};

} // namespace tamarind::ui
