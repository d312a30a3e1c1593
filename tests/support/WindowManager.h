#pragma once

// A window manager (openbox) on the test's X server, for tests of what a window manager does to a
// window: managing it in a frame, moving the X input focus on clicks and sending the focus and close
// messages a user's click on the title bar's × button makes it send.

#include <X11/Xlib.h>

#include <string>
#include <sys/types.h>

namespace ruzo::test
{

class WindowManager
{
public:
    /** Starts openbox on the display named by DISPLAY and waits until it manages the screen. */
    WindowManager();

    /** Stops the window manager this object started, and only that one. */
    ~WindowManager();

    WindowManager (const WindowManager&) = delete;
    WindowManager& operator= (const WindowManager&) = delete;

    bool isRunning() const { return pid > 0 && error.empty(); }
    const std::string& getError() const { return error; }

    /** Asks the window manager to close a window it manages, as the × button of its title bar does:
        it sends the window's client the close request (WM_DELETE_WINDOW). */
    static void askToClose (Display* display, ::Window window);

private:
    pid_t pid = -1;
    std::string error;
    char home[32] = "/tmp/ruzo-openbox-home-XXXXXX";
};

} // namespace ruzo::test
