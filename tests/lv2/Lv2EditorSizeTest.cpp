// Ruzo.lv2's editor as an LV2 host that embeds it in a window of its own sees it, on an X server of
// the test's own: the embedded window's size hints carry the editor's smallest and largest size,
// and a size asked through the LV2 UI resize interface is held to them.

#include "Lv2Editor.h"
#include "Lv2Host.h"

#include <gtest/gtest.h>

// After gtest, whose names Xlib's macros would break.
#include "EmbeddingWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <string>

namespace
{
using ruzo::test::Lv2Editor;

constexpr int smallestWidth = 1100;
constexpr int smallestHeight = 760;
constexpr int largestWidth = 1600;
constexpr int largestHeight = 1100;

struct WindowSize
{
    int width = 0;
    int height = 0;
};

WindowSize sizeOf (Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, window, &attributes);
    return { attributes.width, attributes.height };
}

XSizeHints hintsOf (Display* display, ::Window window)
{
    XSizeHints hints {};
    long supplied = 0;
    XGetWMNormalHints (display, window, &hints, &supplied);
    return hints;
}

bool hasLimits (const XSizeHints& hints)
{
    return (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0;
}

/** A size a host asks for, and the size the window must end up with. */
struct ResizeCase
{
    int width;
    int height;
    WindowSize expected;
};

/** Asks for the case's size through the resize interface and idles the editor until its window
    has the expected size. */
void expectResizeHeldTo (const Lv2Editor& editor, Display* display, const ResizeCase& c)
{
    EXPECT_EQ (editor.resize->ui_resize (editor.handle, c.width, c.height), 0);

    EXPECT_TRUE (editor.idleUntil (
        [&]
        {
            const auto size = sizeOf (display, editor.window);
            return size.width == c.expected.width && size.height == c.expected.height;
        }))
        << sizeOf (display, editor.window).width << " x " << sizeOf (display, editor.window).height;
}
} // namespace

TEST (Lv2EditorSize, HostsReadTheSizeRangeAndResizeRequestsAreHeldToIt)
{
    ruzo::test::EmbeddingWindow host (1700, 1200);
    ASSERT_TRUE (host.server.isRunning()) << host.server.getError();
    ASSERT_NE (host.display, nullptr);
    Display* display = host.display;
    const auto parent = host.parent;

    {
        ruzo::test::Lv2Host plugin (RUZO_LV2_BUNDLE, RUZO_LV2_URI, 48000.0, 512);
        ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

        Lv2Editor editor (plugin, parent);
        ASSERT_NE (editor.handle, nullptr) << dlerror();
        ASSERT_NE (editor.window, 0u);
        ASSERT_NE (editor.resize, nullptr) << "no LV2 UI resize interface";

        // Once the editor has opened and painted, its window says what it allows.
        EXPECT_TRUE (editor.idleUntil ([&] { return hasLimits (hintsOf (display, editor.window)); }));

        const auto opened = sizeOf (display, editor.window);
        EXPECT_EQ (opened.width, 1280);
        EXPECT_EQ (opened.height, 820);

        auto hints = hintsOf (display, editor.window);
        EXPECT_EQ (hints.min_width, smallestWidth);
        EXPECT_EQ (hints.min_height, smallestHeight);
        EXPECT_EQ (hints.max_width, largestWidth);
        EXPECT_EQ (hints.max_height, largestHeight);

        const ResizeCase cases[] = { { 1400, 900, { 1400, 900 } },
                                     { 2000, 1500, { largestWidth, largestHeight } },
                                     { 500, 300, { smallestWidth, smallestHeight } },
                                     { 1700, 800, { largestWidth, 800 } } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
            expectResizeHeldTo (editor, display, c);

            // The limits survive every size change.
            hints = hintsOf (display, editor.window);
            EXPECT_TRUE (hasLimits (hints));
            EXPECT_EQ (hints.min_width, smallestWidth);
            EXPECT_EQ (hints.max_height, largestHeight);
        }
    }
}

// A host that scales its widgets by one and a half and says so through ui:scaleFactor: the window
// opens at the designed size times 1.5, and its size range and the sizes it takes scale with it.
TEST (Lv2EditorSize, AtAHostScaleTheSizeRangeScalesWithIt)
{
    ruzo::test::EmbeddingWindow host (1900, 1200);
    ASSERT_TRUE (host.server.isRunning()) << host.server.getError();
    ASSERT_NE (host.display, nullptr);
    Display* display = host.display;
    const auto parent = host.parent;

    {
        ruzo::test::Lv2Host plugin (RUZO_LV2_BUNDLE, RUZO_LV2_URI, 48000.0, 512);
        ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

        Lv2Editor editor (plugin, parent, 1.5f);
        ASSERT_NE (editor.handle, nullptr) << dlerror();
        ASSERT_NE (editor.resize, nullptr) << "no LV2 UI resize interface";

        EXPECT_TRUE (editor.idleUntil (
            [&]
            {
                const auto hints = hintsOf (display, editor.window);
                return hasLimits (hints) && hints.min_width == 1650;
            }));

        const auto opened = sizeOf (display, editor.window);
        EXPECT_EQ (opened.width, 1920);
        EXPECT_EQ (opened.height, 1230);

        const auto hints = hintsOf (display, editor.window);
        EXPECT_EQ (hints.min_width, 1650);
        EXPECT_EQ (hints.min_height, 1140);
        EXPECT_EQ (hints.max_width, 2400);
        EXPECT_EQ (hints.max_height, 1650);

        const ResizeCase cases[] = { { 2100, 1350, { 2100, 1350 } },
                                     { 4000, 3000, { 2400, 1650 } },
                                     { 500, 300, { 1650, 1140 } } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
            expectResizeHeldTo (editor, display, c);
        }
    }
}
