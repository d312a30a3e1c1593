/*
 * Shows and sets one choice of a choice parameter. The attachment's callback runs on every change
 * of the parameter, whoever made it: it rounds the physical value to a choice, sets the toggle
 * state to whether that is this button's choice, and repaints. A click writes the button's own
 * choice and nothing else, so the toggle state changes only through that callback. Painting fills
 * the box by toggle and hover state, then draws either the transfer curve, inside the box from
 * curvePlotBox and through the points from curvePoint, or the solo label.
 */
#include "ChoiceButton.h"

#include "Theme.h"
#include "engine/DistortionCurves.h"

#include <algorithm>
#include <cmath>

namespace tamarind::ui
{

namespace
{
constexpr float cornerSize = 4.0f;
constexpr float hoverBrightening = 0.08f;
constexpr float plotSideInset = 9.0f;
constexpr float plotTopInset = 7.0f;
constexpr float numberSpace = 13.0f; // kept free under the curve for the button's number
constexpr float numberBoxHeight = 17.0f;
constexpr float curveInputRange = 1.25f; // the miniature shows inputs -1.25 … +1.25
constexpr float curveStroke = 1.5f;

juce::String tooltipFor (int choice, bool curveStyle)
{
    // Curve buttons are numbered from 1, so choice 0 reads "curve 1". Solo choice 0 means every
    // band and choice n means band n, so no offset is added there.
    if (curveStyle)
        return "Distortion transfer curve " + juce::String (choice + 1);

    if (choice == 0)
        return "Hear all processed bands";

    return "Solo processed band " + juce::String (choice);
}

/** The pixel row or column nearest to v, ties to even. */
int roundHalfEven (float v)
{
    // In the default rounding mode nearbyint rounds halves to even: 12.5 gives 12 and 13.5 gives
    // 14.
    return static_cast<int> (std::nearbyint (v));
}
} // namespace

ChoiceButton::ChoiceButton (PhysicalParameter& parameterToUse, int choiceIndex, bool isCurveStyle)
    : juce::Button (parameterToUse.getName (100) + " " + juce::String (choiceIndex + 1))
    , parameter (parameterToUse)
    , choice (choiceIndex)
    , curveStyle (isCurveStyle)
    , attachment (parameterToUse,
                  [this] (float)
                  {
                      // nearbyint rounds ties to even in the default rounding mode.
                      const auto current = std::nearbyint (parameter.getPhysicalValue());
                      setToggleState (current == static_cast<float> (choice), juce::dontSendNotification);
                      repaint();
                  })
{
    // The toggle state changes only in the attachment's callback, so the button always shows what
    // the parameter holds.
    setClickingTogglesState (false);
    setWantsKeyboardFocus (true);
    setTooltip (tooltipFor (choice, curveStyle));
    onClick = [this] { select(); };
    // Runs the callback once, so the toggle state matches the parameter before any change arrives.
    attachment.sendInitialUpdate();
}

void ChoiceButton::select()
{
    // A click on the selected button writes again: the host still sees one complete gesture.
    parameter.setPhysicalValueAsGesture (static_cast<float> (choice));
}

juce::Rectangle<float> ChoiceButton::curvePlotBox (int width, int height)
{
    // Example for a 60 × 50 button: rw = 58 and rh = 48, plotWidth = 58 − 18 = 40, fullHeight = 48
    // − 14 = 34, plotHeight = 34 − 13 = 21, so the box is (10, 8, 40, 21). When fullHeight is
    // below numberSpace, the min makes plotHeight 0 rather than negative.
    const auto rw = std::max (0.0f, static_cast<float> (width) - 2.0f);
    const auto rh = std::max (0.0f, static_cast<float> (height) - 2.0f);
    const auto plotWidth = std::max (0.0f, rw - 2.0f * plotSideInset);
    const auto fullHeight = std::max (0.0f, rh - 2.0f * plotTopInset);
    const auto plotHeight = fullHeight - std::min (fullHeight, numberSpace);
    return { 1.0f + plotSideInset, 1.0f + plotTopInset, plotWidth, plotHeight };
}

juce::Point<float> ChoiceButton::curvePoint (int curve, int i, juce::Rectangle<float> plot)
{
    const auto last = static_cast<float> (curvePoints - 1);
    // With 161 points, last = 160: i = 0 gives u = −1.25, i = 80 gives 0, and i = 160 gives +1.25.
    const auto u = static_cast<float> (i) * 2.0f * curveInputRange / last - curveInputRange;
    const auto s = static_cast<float> (shapeSample (curve, static_cast<double> (u)));
    const auto centreY = plot.getY() + plot.getHeight() / 2.0f;
    // x runs from the plot's left edge to its right edge. Output 0 sits on the centre row and
    // ±1.25 on the top and bottom edges, so outputs beyond ±1.25 fall outside the box.
    return { plot.getX() + (static_cast<float> (i) / last) * plot.getWidth(),
             centreY - (s / curveInputRange) * plot.getHeight() * 0.5f };
}

void ChoiceButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The same 1-pixel inset as curvePlotBox, so the plot lines up with this frame.
    const juce::Rectangle<float> r { 1.0f, 1.0f, std::max (0.0f, static_cast<float> (getWidth()) - 2.0f),
                                     std::max (0.0f, static_cast<float> (getHeight()) - 2.0f) };
    const bool on = getToggleState();

    if (on)
        g.setColour (selectedFill);
    else
        g.setColour ((highlighted || down) ? Palette::panel.brighter (hoverBrightening) : Palette::panel);

    g.fillRoundedRectangle (r, cornerSize);
    g.setColour (on ? Palette::text : Palette::line);
    g.drawRoundedRectangle (r, cornerSize, 1.0f);

    if (curveStyle)
        paintCurve (g, r);
    else
        paintSoloLabel (g, r);
}

void ChoiceButton::paintCurve (juce::Graphics& g, juce::Rectangle<float> r)
{
    const auto plot = curvePlotBox (getWidth(), getHeight());
    const auto centreY = plot.getY() + plot.getHeight() / 2.0f;

    // The axes fill whole pixel rows and columns, so they stay crisp at any button size.
    g.setColour (Palette::line);
    g.drawHorizontalLine (roundHalfEven (centreY), plot.getX(), plot.getRight());
    g.drawVerticalLine (roundHalfEven (plot.getX() + plot.getWidth() / 2.0f), plot.getY(), plot.getBottom());

    juce::Path curve;
    curve.startNewSubPath (curvePoint (choice, 0, plot));

    for (int i = 1; i < curvePoints; ++i)
        curve.lineTo (curvePoint (choice, i, plot));

    g.setColour (Palette::text);
    g.strokePath (curve, juce::PathStrokeType (curveStroke));

    applyFont (g, 11.0f, false);
    // The number sits in a band at most 17 pixels high at the bottom of the frame, the space
    // numberSpace keeps clear under the plot.
    const auto numberHeight = std::min (r.getHeight(), numberBoxHeight);
    g.drawText (juce::String (choice + 1), r.withTop (r.getBottom() - numberHeight),
                juce::Justification::centred, true);
}

void ChoiceButton::paintSoloLabel (juce::Graphics& g, juce::Rectangle<float> r)
{
    // Choice 0 is "All" in the text colour; choice n takes band n − 1's colour, so choice 1 uses
    // bandColour[0].
    g.setColour (choice == 0 ? Palette::text : Palette::bandColour[static_cast<std::size_t> (choice - 1)]);
    applyFont (g, 14.0f, true);
    g.drawText (choice == 0 ? juce::String ("All") : juce::String (choice), r, juce::Justification::centred,
                true);
}

} // namespace tamarind::ui
