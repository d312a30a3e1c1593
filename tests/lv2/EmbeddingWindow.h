#pragma once

// The window an LV2 host embeds an editor in, on an X server of the test's own.

#include "VirtualDisplay.h"

#include <X11/Xlib.h>

namespace ruzo::test
{

/** A mapped top-level window of the given size; `display` stays null when the server did not start
    or could not be reached. The window goes before the connection, and the connection before the
    server. */
struct EmbeddingWindow
{
    EmbeddingWindow (unsigned int width, unsigned int height)
    {
        if (! server.isRunning() || (display = XOpenDisplay (server.getName().c_str())) == nullptr)
            return;

        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);
    }

    ~EmbeddingWindow()
    {
        if (display == nullptr)
            return;

        XDestroyWindow (display, parent);
        XCloseDisplay (display);
    }

    EmbeddingWindow (const EmbeddingWindow&) = delete;
    EmbeddingWindow& operator= (const EmbeddingWindow&) = delete;

    VirtualDisplay server;
    Display* display = nullptr;
    ::Window parent = 0;
};

} // namespace ruzo::test
