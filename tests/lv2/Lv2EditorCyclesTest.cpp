// Ruzo.lv2's editor opened and closed again and again while the plug-in runs, as a user does in an
// LV2 host. While no editor exists the plug-in's module runs a message thread of its own that waits
// for work; each editor takes over from it (stopping it, which must wake it), and closing the editor
// starts it again, until the plug-in's end stops it for good. A thread that failed to wake would hang
// the host here.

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
bool hasSizeLimits (Display* display, ::Window window)
{
    XSizeHints hints {};
    long supplied = 0;
    XGetWMNormalHints (display, window, &hints, &supplied);
    return (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0;
}

bool isSilent (const ruzo::test::Lv2Host& plugin)
{
    for (const auto& channel : plugin.output)
        for (const auto sample : channel)
            if (sample != 0.0f)
                return false;

    return true;
}
} // namespace

TEST (Lv2EditorCycles, TheEditorOpensAndClosesAgainAndAgainWhileThePluginRuns)
{
    constexpr int cycles = 8;
    constexpr int blockFrames = 512;

    ruzo::test::EmbeddingWindow host (1700, 1200);
    ASSERT_TRUE (host.server.isRunning()) << host.server.getError();
    ASSERT_NE (host.display, nullptr);
    Display* display = host.display;
    const auto parent = host.parent;

    {
        ruzo::test::Lv2Host plugin (RUZO_LV2_BUNDLE, RUZO_LV2_URI, 48000.0, blockFrames);
        ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

        const auto play = [&]
        {
            for (auto& channel : plugin.input)
                for (std::size_t i = 0; i < channel.size(); ++i)
                    channel[i] = 0.25f * static_cast<float> ((i % 64) < 32 ? 1 : -1);

            for (int block = 0; block < 8; ++block)
                plugin.run (blockFrames);

            return ! isSilent (plugin);
        };

        ASSERT_TRUE (play());

        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            SCOPED_TRACE ("cycle " + std::to_string (cycle));

            {
                ruzo::test::Lv2Editor editor (plugin, parent);
                ASSERT_NE (editor.handle, nullptr) << dlerror();
                ASSERT_NE (editor.window, 0u);

                // Opened and laid out: the window says what sizes it allows.
                EXPECT_TRUE (editor.idleUntil ([&] { return hasSizeLimits (display, editor.window); }));
                EXPECT_TRUE (play());
            }

            EXPECT_TRUE (play());
        }
    }
}
