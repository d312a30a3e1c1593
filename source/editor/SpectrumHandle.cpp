#include "SpectrumHandle.h"

#include "Theme.h"

#include <cmath>

namespace tamarind::ui
{

namespace
{
constexpr float edgeKeyStep = 1.01f;
constexpr float gainKeyStep = 0.1f;
constexpr float faceRadius = 16.0f;
} // namespace

SpectrumComponent::Handle::Handle (SpectrumComponent& view, PhysicalParameter& edited,
                                   const juce::String& text, bool edge, std::uint64_t index,
                                   juce::Colour outline)
    : owner (view)
    , parameter (edited)
    , label (text)
    , isEdge (edge)
    , handleIndex (index)
    , colour (outline)
{
    const auto name = parameter.getName (100);
    setSize (size, size);
    setWantsKeyboardFocus (true);
    setTitle (name);
    setDescription ("Drag to adjust " + name + ". Arrow keys adjust; double-click resets.");
    setName (label);
    setMouseCursor (isEdge ? juce::MouseCursor::LeftRightResizeCursor
                           : juce::MouseCursor::UpDownResizeCursor);
    // Redrawn with the plot on every tick of moving traces, it is copied from its own picture instead.
    setBufferedToImage (true);
    setTooltip (name + ". "
                + (isEdge ? "Drag horizontally; edges keep a half-octave gap. Only this edge moves."
                          : "Drag vertically. Dashed = Drive; solid = Level."));
}

SpectrumComponent::Handle::~Handle()
{
    // The editor closed during a drag: the host must not be left inside an open gesture.
    if (dragging)
        parameter.endChangeGesture();
}

void SpectrumComponent::Handle::applyValue (float value)
{
    if (isEdge)
    {
        // The edge rule drops non-finite requests itself.
        owner.parameterSet.setEdge (static_cast<unsigned int> (handleIndex), value);
        return;
    }

    if (! std::isfinite (value))
        return;

    parameter.setPhysicalValue (value);
    parameter.notifyStoredValue();
}

void SpectrumComponent::Handle::applyInGesture (float value)
{
    if (dragging)
    {
        applyValue (value);
        return;
    }

    parameter.beginChangeGesture();
    applyValue (value);
    parameter.endChangeGesture();
}

void SpectrumComponent::Handle::mouseDown (const juce::MouseEvent& e)
{
    dragStart = e.getScreenPosition();
    dragStartValue = parameter.getPhysicalValue();

    if (! dragging)
    {
        dragging = true;
        parameter.beginChangeGesture();
    }
}

void SpectrumComponent::Handle::mouseDrag (const juce::MouseEvent& e)
{
    // Screen coordinates: the handle itself moves under the mouse as the value changes.
    const auto p = e.getScreenPosition();
    const auto& axes = owner.getAxes();
    const auto plot = axes.getPlot();

    // A plot without extent along the drag has no scale: a leftward edge drag would otherwise ask for
    // 0 Hz (the exponential of minus infinity), which the edge rule would turn into its lowest edge.
    if (! ((isEdge ? plot.getWidth() : plot.getHeight()) > 0.0f))
        return;

    float value = 0.0f;

    if (isEdge)
    {
        value = static_cast<float> (static_cast<double> (dragStartValue)
                                    * axes.frequencyRatioForMove (p.x - dragStart.x));
    }
    else
    {
        value = dragStartValue - axes.gainForMove (static_cast<float> (p.y - dragStart.y));
    }

    applyValue (value);
    owner.layoutHandles();
    owner.repaint();
}

void SpectrumComponent::Handle::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;

    parameter.endChangeGesture();
    dragging = false;
}

void SpectrumComponent::Handle::mouseDoubleClick (const juce::MouseEvent&)
{
    // An edge returns to its default as the parameter's range represents it; gains to 0 dB.
    const float value =
        isEdge ? parameter.convertFrom0to1 (parameter.convertTo0to1 (parameter.getDefaultPhysicalValue()))
               : 0.0f;
    applyInGesture (value);
}

bool SpectrumComponent::Handle::hitTest (int x, int y)
{
    const float dx = static_cast<float> (x) - faceRadius;
    const float dy = static_cast<float> (y) - faceRadius;
    return dx * dx + dy * dy <= faceRadius * faceRadius;
}

void SpectrumComponent::Handle::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> face { 1.0f, 1.0f, 30.0f, 30.0f };
    g.setColour (Palette::inset);
    g.fillEllipse (face);
    g.setColour (colour);
    g.drawEllipse (face, hasKeyboardFocus (true) ? 2.5f : 1.5f);
    applyFont (g, 11.0f, true);
    g.drawText (label, getLocalBounds(), juce::Justification::centred, true);
}

// The face shows whether the handle has the keyboard.
void SpectrumComponent::Handle::focusGained (FocusChangeType)
{
    repaint();
}

void SpectrumComponent::Handle::focusLost (FocusChangeType)
{
    repaint();
}

bool SpectrumComponent::Handle::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const bool raise = code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey;
    const bool lower = code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey;

    if (! raise && ! lower)
        return false;

    const float current = parameter.getPhysicalValue();
    float value = 0.0f;

    if (isEdge)
        value = raise ? current * edgeKeyStep : current * (1.0f / edgeKeyStep);
    else
        value = current + (raise ? gainKeyStep : -gainKeyStep);

    // Placed by the next timer tick, like any other change of value.
    applyInGesture (value);
    return true;
}

} // namespace tamarind::ui
