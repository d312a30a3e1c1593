#include "ClickFocusKeeper.h"

namespace tamarind::ui
{

ClickFocusKeeper::ClickFocusKeeper (juce::Component& a)
    : area (a)
{
    area.addMouseListener (this, true);
    area.addKeyListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ClickFocusKeeper::~ClickFocusKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    area.removeKeyListener (this);
    area.removeMouseListener (this);
}

// Listeners hear a click after the clicked component has taken the focus it wants. A control that
// takes none (a knob) leaves nothing to keep.
void ClickFocusKeeper::mouseDown (const juce::MouseEvent& event)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool clickTookFocus =
        focused != nullptr && area.isParentOf (focused)
        && (focused == event.eventComponent || focused->isParentOf (event.eventComponent));

    clicked = clickTookFocus ? focused : nullptr;
}

// Keys the focused control leaves unused come here, Tab among them: from then on the user moves
// the focus with the keyboard.
bool ClickFocusKeeper::keyPressed (const juce::KeyPress&, juce::Component*)
{
    clicked = nullptr;
    return false;
}

// Called some time after the focus changed, with the focus as it is by then.
void ClickFocusKeeper::globalFocusChanged (juce::Component* focused)
{
    auto* target = clicked.getComponent();

    if (target == nullptr || focused == target)
        return;

    // Escape or another window took the focus out of the area.
    if (focused == nullptr || ! area.isParentOf (focused))
    {
        clicked = nullptr;
        return;
    }

    // A control may hand the focus on to a part of itself (a knob to its text box).
    if (target->isParentOf (focused) || ! target->isShowing() || ! target->getWantsKeyboardFocus())
        return;

    target->grabKeyboardFocus();
}

} // namespace tamarind::ui
