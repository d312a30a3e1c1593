/*
 * Draws the editor's controls in its own style: a font helper, knob geometry, the colour set given
 * to JUCE's slider, combo box, popup menu and text editor colour ids, and a fixed fader layout.
 * drawRotarySlider takes the centre, radius, value angle and pointer ends from
 * KnobGeometry::compute, then strokes the full track arc and the value arc, fills the body disc
 * and draws the pointer. getSliderLayout sends vertical linear sliders to faderLayout and leaves
 * every other style to LookAndFeel_V4. The constants below are in pixels.
 */
#include "Theme.h"

#include <algorithm>
#include <cmath>

namespace tamarind::ui
{

namespace
{
// The knob box loses a margin on every side; the arcs sit a little inside what is left.
constexpr float knobMargin = 7.0f;
constexpr float arcInset = 3.0f;
constexpr float arcThickness = 3.0f;
constexpr float bodyInset = 6.0f;
constexpr float pointerThickness = 2.0f;
constexpr float pointerInnerFraction = 0.3f;
constexpr float pointerOuterInset = 7.0f;
constexpr float bodyBrightening = 0.08f;

// The fader: a fixed track area and a text box pinned to the bottom, whatever the height.
constexpr int faderTrackX = 18;
constexpr int faderTrackY = 16;
constexpr int faderTrackWidth = 32;
constexpr int faderTrackHeightLoss = 58;
constexpr int faderTextBoxWidth = 68;
constexpr int faderTextBoxHeight = 24;
constexpr int faderTextBoxBottomGap = 26;
} // namespace

void applyFont (juce::Graphics& g, float height, bool bold)
{
    g.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain));
}

KnobGeometry KnobGeometry::compute (int x, int y, int width, int height, float sliderPos, float startAngle,
                                    float endAngle)
{
    KnobGeometry k;
    // A margin comes off both sides, clamped at zero so a box under 14 pixels gives no negative
    // size; a 60 × 80 box leaves 46 × 66.
    const auto boxWidth = std::max (0.0f, static_cast<float> (width) - 2.0f * knobMargin);
    const auto boxHeight = std::max (0.0f, static_cast<float> (height) - 2.0f * knobMargin);

    // Half the shorter side less the arc inset, at least 1 so tiny knobs still have arcs to draw:
    // 46 × 66 gives 46 × 0.5 − 3 = 20.
    k.radius = std::max (1.0f, std::min (boxWidth, boxHeight) * 0.5f - arcInset);
    k.centreX = static_cast<float> (x) + knobMargin + boxWidth / 2.0f;
    k.centreY = static_cast<float> (y) + knobMargin + boxHeight / 2.0f;
    // Linear in the slider position: position 0.5 between −2.4 and 2.4 rad gives 0.
    k.angle = startAngle + sliderPos * (endAngle - startAngle);
    k.bodyRadius = std::max (0.0f, k.radius - bodyInset); // a knob smaller than its body draws none

    // x uses sin and y subtracts cos because screen y grows downward, so angle 0 points straight
    // up and larger angles turn clockwise.
    const auto pointAt = [&k] (float distance)
    {
        return juce::Point<float> { k.centreX + distance * std::sin (k.angle),
                                    k.centreY - distance * std::cos (k.angle) };
    };

    // The pointer runs from 30% of the radius to 7 px inside the rim: radius 20 gives 6 to 13 px
    // from the centre.
    k.pointerStart = pointAt (pointerInnerFraction * k.radius);
    k.pointerEnd = pointAt (k.radius - pointerOuterInset);
    return k;
}

Theme::Theme()
{
    setColour (juce::Slider::thumbColourId, Palette::accent);
    setColour (juce::Slider::trackColourId, Palette::accent);
    setColour (juce::Slider::backgroundColourId, Palette::line);
    setColour (juce::Slider::textBoxTextColourId, Palette::text);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::backgroundColourId, Palette::panel);
    setColour (juce::ComboBox::textColourId, Palette::text);
    setColour (juce::ComboBox::outlineColourId, Palette::line);
    setColour (juce::PopupMenu::backgroundColourId, Palette::panel);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::TextEditor::backgroundColourId, Palette::inset);
    setColour (juce::TextEditor::textColourId, Palette::text);
    setColour (juce::TextEditor::outlineColourId, Palette::line);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
}

void Theme::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto k = KnobGeometry::compute (x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle);
    const juce::PathStrokeType arcStroke (arcThickness);

    juce::Path track;
    track.addCentredArc (k.centreX, k.centreY, k.radius, k.radius, 0.0f, rotaryStartAngle, rotaryEndAngle,
                         true);
    g.setColour (Palette::line);
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (k.centreX, k.centreY, k.radius, k.radius, 0.0f, rotaryStartAngle, k.angle, true);
    // The value arc uses the slider's own thumb colour, so a per-slider colour overrides the
    // theme; the track always stays Palette::line.
    g.setColour (slider.findColour (juce::Slider::thumbColourId, false));
    g.strokePath (value, arcStroke);

    g.setColour (Palette::panel.brighter (bodyBrightening));

    // A zero body radius skips the fill, so small knobs show only arcs and pointer.
    if (k.bodyRadius > 0.0f)
        g.fillEllipse (k.centreX - k.bodyRadius, k.centreY - k.bodyRadius, 2.0f * k.bodyRadius,
                       2.0f * k.bodyRadius);

    g.setColour (Palette::text);
    g.drawLine ({ k.pointerStart, k.pointerEnd }, pointerThickness);
}

juce::Slider::SliderLayout Theme::faderLayout (int height)
{
    juce::Slider::SliderLayout layout;
    // The track loses 58 px of height, clamped at zero; at height 300 it spans y 16 to 258 and the
    // text box sits at y 274 to 298.
    layout.sliderBounds = { faderTrackX, faderTrackY, faderTrackWidth,
                            std::max (0, height - faderTrackHeightLoss) };
    layout.textBoxBounds = { 0, height - faderTextBoxBottomGap, faderTextBoxWidth, faderTextBoxHeight };
    return layout;
}

juce::Slider::SliderLayout Theme::getSliderLayout (juce::Slider& slider)
{
    // Only vertical linear sliders get the fixed layout; rotaries and other styles keep JUCE's.
    if (slider.getSliderStyle() == juce::Slider::LinearVertical)
        return faderLayout (slider.getHeight());

    return juce::LookAndFeel_V4::getSliderLayout (slider);
}

} // namespace tamarind::ui
