#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tamarind::ui
{

/** Tells the window system the smallest and largest size of the native window that holds
    `editor`, from the editor's own limits. A host that embeds the window (an LV2 host wrapping it
    in its toolkit) reads them from the window's size hints to bound its own window; JUCE writes
    the hints without them whenever it moves or sizes the window, so this is called after every
    size change. Does nothing where there is no native window or no X11. */
void publishWindowSizeLimits (juce::Component& editor, const juce::ComponentBoundsConstrainer& limits);

} // namespace tamarind::ui
