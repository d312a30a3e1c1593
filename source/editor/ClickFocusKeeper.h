#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tamarind::ui
{

/** Keeps the keyboard focus on the control the user last clicked inside an area.

    A click on a field or a button gives it the keyboard focus. In an editor embedded in a host's
    window, the click also makes the window manager move the X input focus to the host's window,
    and JUCE takes it back for the editor's window; when it comes back, JUCE hands the keyboard to
    the control that had it before the window lost it, without a word to the clicked one, so typed
    text lands in the previous control. This notes which control a click gave the focus to, and
    gives it back when it has gone to another control of the area since. Tabbing, Escape and
    leaving the window end the watch until the next click. */
class ClickFocusKeeper final : private juce::MouseListener,
                               private juce::KeyListener,
                               private juce::FocusChangeListener
{
public:
    /** Watches `area` and all its children. */
    explicit ClickFocusKeeper (juce::Component& area);
    ~ClickFocusKeeper() override;

    ClickFocusKeeper (const ClickFocusKeeper&) = delete;
    ClickFocusKeeper& operator= (const ClickFocusKeeper&) = delete;

private:
    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void globalFocusChanged (juce::Component* focused) override;

    juce::Component& area;
    juce::Component::SafePointer<juce::Component> clicked;
};

} // namespace tamarind::ui
