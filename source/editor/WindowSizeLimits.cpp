// JUCE declares its X11 access (the library it loads at run time) for files that ask for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowSizeLimits.h"

namespace tamarind::ui
{

void publishWindowSizeLimits (juce::Component& editor, const juce::ComponentBoundsConstrainer& limits)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = editor.getPeer();

    if (peer == nullptr)
        return;

    const auto window = reinterpret_cast<::Window> (peer->getNativeHandle());
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (window == 0 || display == nullptr)
        return;

    // From the editor's units to the window's pixels: the editor's own scale, then the screen's.
    auto& top = peer->getComponent();
    const auto scale = peer->getPlatformScaleFactor();
    const auto inPixels = [&] (int width, int height)
    {
        const auto area = top.getLocalArea (&editor, juce::Rectangle<int> (width, height)).toDouble() * scale;
        return juce::Point<int> (juce::roundToInt (area.getWidth()), juce::roundToInt (area.getHeight()));
    };

    const auto smallest = inPixels (limits.getMinimumWidth(), limits.getMinimumHeight());
    const auto largest = inPixels (limits.getMaximumWidth(), limits.getMaximumHeight());
    const auto bounds = (peer->getBounds().toDouble() * scale).toNearestInt();

    auto& x11 = *juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* hints = x11.xAllocSizeHints();

    if (hints == nullptr)
        return;

    // What JUCE writes (the window's place and size), with the limits beside it.
    hints->flags = USPosition | USSize | PMinSize | PMaxSize;
    hints->x = bounds.getX();
    hints->y = bounds.getY();
    hints->width = bounds.getWidth();
    hints->height = bounds.getHeight();
    hints->min_width = smallest.x;
    hints->min_height = smallest.y;
    hints->max_width = largest.x;
    hints->max_height = largest.y;
    x11.xSetWMNormalHints (display, window, hints);
    x11.xFree (hints);
    // Sent now: a host may read the hints before JUCE next talks to the server.
    x11.xFlush (display);
#else
    juce::ignoreUnused (editor, limits);
#endif
}

} // namespace tamarind::ui
