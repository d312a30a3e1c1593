#include "WindowManager.h"

#include <X11/Xatom.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace ruzo::test
{

namespace
{
// Generous: on a loaded two-core machine openbox can take a while to come up.
constexpr auto startTimeout = std::chrono::seconds (60);

/** Whether a window manager announces itself on the root window (EWMH). */
bool windowManagerAnnounced (Display* display)
{
    const Atom check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;

    const auto status = XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False,
                                            XA_WINDOW, &type, &format, &count, &after, &data);
    const bool announced = status == Success && type == XA_WINDOW && count == 1;

    if (data != nullptr)
        XFree (data);

    return announced;
}
} // namespace

WindowManager::WindowManager()
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        error = "no display to manage";
        return;
    }

    // Property changes on the root window wake the wait below.
    XSelectInput (display, DefaultRootWindow (display), PropertyChangeMask);
    XSync (display, False);

    // openbox keeps its cache (and GLib its settings) under HOME: a folder of its own, removed after.
    if (mkdtemp (home) == nullptr)
        home[0] = 0;

    pid = fork();

    if (pid == 0)
    {
        if (home[0] != 0)
            setenv ("HOME", home, 1);

        const int devNull = open ("/dev/null", O_RDWR);

        if (devNull >= 0)
        {
            dup2 (devNull, STDIN_FILENO);
            dup2 (devNull, STDOUT_FILENO);
            dup2 (devNull, STDERR_FILENO);
        }

        execlp ("openbox", "openbox", "--sm-disable", static_cast<char*> (nullptr));
        _exit (127);
    }

    if (pid < 0)
    {
        error = "fork failed";
        XCloseDisplay (display);
        return;
    }

    const auto end = std::chrono::steady_clock::now() + startTimeout;
    bool announced = windowManagerAnnounced (display);

    while (! announced && std::chrono::steady_clock::now() < end)
    {
        if (waitpid (pid, nullptr, WNOHANG) == pid)
        {
            pid = -1;
            break;
        }

        // Woken by the next property change on the root window; the bound only covers a window
        // manager that died without a word, which the check above then notices.
        pollfd wait { ConnectionNumber (display), POLLIN, 0 };
        poll (&wait, 1, 200);

        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }

        announced = windowManagerAnnounced (display);
    }

    XCloseDisplay (display);

    if (! announced)
        error = pid < 0 ? "openbox did not start (is the openbox package installed?)"
                        : "openbox did not take the screen in time";
}

WindowManager::~WindowManager()
{
    if (pid > 0)
    {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
    }

    if (home[0] != 0)
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }
}

void WindowManager::askToClose (Display* display, ::Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // from a user's tool, as a pager's close button

    XSendEvent (display, DefaultRootWindow (display), False,
                SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush (display);
}

} // namespace ruzo::test
