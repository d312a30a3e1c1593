#pragma once

#include "editor/SpectrumComponent.h"
#include "parameters/PhysicalParameter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace tamarind::ui
{

/** One round handle on the spectrum view. An edge handle drags its band edge along the log
    frequency axis (under the half-octave rule); a gain handle drags a band's drive or level along
    the ±24 dB scale. Arrow keys nudge, a double-click resets. Every edit runs inside a change
    gesture; a handle destroyed mid-drag closes its gesture. */
class SpectrumComponent::Handle final : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int size = 32;

    Handle (SpectrumComponent& owner, PhysicalParameter& parameter, const juce::String& label, bool isEdge,
            std::uint64_t handleIndex, juce::Colour colour);
    ~Handle() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    PhysicalParameter& getParameter() const noexcept { return parameter; }
    const juce::String& getLabel() const noexcept { return label; }
    bool isEdgeHandle() const noexcept { return isEdge; }
    std::uint64_t getIndex() const noexcept { return handleIndex; }

private:
    SpectrumComponent& owner;
    PhysicalParameter& parameter;
    const juce::String label;
    const bool isEdge;
    const std::uint64_t handleIndex;
    const juce::Colour colour;
    juce::Point<int> dragStart;
    float dragStartValue = 0.0f;
    bool dragging = false;

    /** Stores a value without opening or closing a gesture; non-finite values change nothing. */
    void applyValue (float value);
    /** Applies a value inside the open drag's gesture, or inside a gesture of its own. */
    void applyInGesture (float value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Handle)
};

} // namespace tamarind::ui
