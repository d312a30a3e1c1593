#pragma once

#include <juce_core/juce_core.h>

namespace tamarind::ui
{

/** Pure: the scale a Linux desktop asks its applications to draw at, from the text of the
    GDK_SCALE variable (GTK's whole-number window scale) and the text of the X server's resources
    (their Xft.dpi, in dots per inch against 96). Where both are set they say the same thing, so the
    larger wins rather than their product. Rounded to a quarter and kept between 1 and 4; 1 where
    neither says anything usable. */
float desktopScaleFrom (const juce::String& gdkScale, const juce::String& xResources);

/** The same from this process's environment and the resources of the X server JUCE is connected
    to. JUCE's own display scale is 1 inside a plug-in on Linux, so this is the only place the
    desktop's wish is read. */
float desktopScale();

} // namespace tamarind::ui
