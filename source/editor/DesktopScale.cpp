// JUCE declares its X11 access (the library it loads at run time) for files that ask for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>

namespace tamarind::ui
{

namespace
{
constexpr double referenceDpi = 96.0;
constexpr double smallestScale = 1.0;
constexpr double largestScale = 4.0;
constexpr double scaleStep = 0.25;
constexpr long largestResourceText = 1 << 16; // in 32-bit units, as X counts property lengths

/** A positive finite number and nothing else, or 0. */
double positiveNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789."))
        return 0.0;

    const auto value = trimmed.getDoubleValue();
    return std::isfinite (value) && value > 0.0 ? value : 0.0;
}

double xftDpi (const juce::String& xResources)
{
    for (const auto& line : juce::StringArray::fromLines (xResources))
    {
        const auto trimmed = line.trim();

        if (trimmed.startsWith ("Xft.dpi:"))
            return positiveNumber (trimmed.fromFirstOccurrenceOf (":", false, false));
    }

    return 0.0;
}

juce::String serverResources()
{
#if JUCE_LINUX || JUCE_BSD
    // Without a display (as when a picture of the editor is made), JUCE's window system has none.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return {};

    auto& x11 = *juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto property = juce::XWindowSystemUtilities::Atoms::getIfExists (display, "RESOURCE_MANAGER");

    if (property == None)
        return {};

    const juce::XWindowSystemUtilities::GetXProperty resources (
        display, x11.xDefaultRootWindow (display), property, 0, largestResourceText, false, XA_STRING);

    if (! resources.success || resources.data == nullptr || resources.actualFormat != 8)
        return {};

    return juce::String::fromUTF8 (reinterpret_cast<const char*> (resources.data),
                                   static_cast<int> (resources.numItems));
#else
    return {};
#endif
}
} // namespace

float desktopScaleFrom (const juce::String& gdkScale, const juce::String& xResources)
{
    // GTK reads only whole numbers from GDK_SCALE.
    const auto windowScale = gdkScale.trim().containsOnly ("0123456789") ? positiveNumber (gdkScale) : 0.0;
    const auto fontScale = xftDpi (xResources) / referenceDpi;
    const auto wish = std::max (windowScale, fontScale);

    if (wish <= 0.0)
        return 1.0f;

    const auto stepped = std::round (wish / scaleStep) * scaleStep;
    return static_cast<float> (juce::jlimit (smallestScale, largestScale, stepped));
}

float desktopScale()
{
    const auto* gdkScale = std::getenv ("GDK_SCALE");
    return desktopScaleFrom (gdkScale != nullptr ? juce::String::fromUTF8 (gdkScale) : juce::String(),
                             serverResources());
}

} // namespace tamarind::ui
