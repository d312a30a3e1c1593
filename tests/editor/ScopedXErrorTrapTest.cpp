// The trap around the plug-in's requests about windows that may be gone, on an X server of the
// test's own, with a process error handler that notes every error as a GTK host's would end on it.

// gtest before the X11 headers, whose macros would break it.
#include <gtest/gtest.h>

#include "VirtualDisplay.h"
#include "editor/ScopedXErrorTrap.h"

#include <atomic>
#include <thread>

namespace
{

struct Xlib
{
    static Xlib* getInstance()
    {
        static Xlib instance;
        return &instance;
    }

    int (*xSync) (Display*, Bool) = &XSync;
};

using Trap = tamarind::ui::ScopedXErrorTrap<Xlib>;
using tamarind::ui::DisplayErrorFilter;

std::atomic<int> errorsSeenByHost { 0 };

int hostsHandler (Display*, XErrorEvent*)
{
    errorsSeenByHost.fetch_add (1);
    return 0;
}

/** A window that existed and is gone, as the window manager's frame is when the focus leaves it. */
::Window goneWindow (Display* display)
{
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow (display, window);
    XSync (display, False);
    return window;
}

/** A request with a reply (the parent walk) and one without (taking the focus). */
void askAboutGoneWindow (Display* display, ::Window gone)
{
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, gone, &root, &parent, &children, &count) != 0 && children != nullptr)
        XFree (children);

    XSetInputFocus (display, gone, RevertToParent, CurrentTime);
}

class ScopedXErrorTrapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << server.getError();
        plugIns = XOpenDisplay (server.getName().c_str());
        hosts = XOpenDisplay (server.getName().c_str());
        ASSERT_NE (plugIns, nullptr);
        ASSERT_NE (hosts, nullptr);
        previousHandler = XSetErrorHandler (&hostsHandler);
        errorsSeenByHost = 0;
    }

    void TearDown() override
    {
        XSetErrorHandler (previousHandler);

        for (auto* display : { plugIns, hosts })
            if (display != nullptr)
                XCloseDisplay (display);
    }

    ruzo::test::VirtualDisplay server;
    Display* plugIns = nullptr;
    Display* hosts = nullptr;
    XErrorHandler previousHandler = nullptr;
};

TEST_F (ScopedXErrorTrapTest, KeepsItsConnectionsErrorsFromTheHandlerAndLeavesTheHandlerAlone)
{
    const auto gone = goneWindow (plugIns);
    const auto keptBefore = DisplayErrorFilter::keptErrors (plugIns);

    {
        const Trap outer (plugIns);

        {
            const Trap inner (plugIns);
            askAboutGoneWindow (plugIns, gone);
        }

        askAboutGoneWindow (plugIns, gone);

        // The handler in place is still the host's, even while traps are open.
        EXPECT_EQ (XSetErrorHandler (&hostsHandler), &hostsHandler);
    }

    EXPECT_EQ (errorsSeenByHost.load(), 0);
    EXPECT_EQ (DisplayErrorFilter::keptErrors (plugIns) - keptBefore, 4);

    // Once the traps are closed the same requests reach the host's handler again.
    askAboutGoneWindow (plugIns, gone);
    XSync (plugIns, False);
    EXPECT_EQ (errorsSeenByHost.load(), 2);
}

TEST_F (ScopedXErrorTrapTest, OtherConnectionsErrorsStillReachTheHandler)
{
    const Trap trap (plugIns);
    askAboutGoneWindow (hosts, goneWindow (hosts));
    XSync (hosts, False);

    EXPECT_EQ (errorsSeenByHost.load(), 2);
}

// A host's thread that sets the process's handler, as GTK does around its own traps, while the
// plug-in's thread has a trap open: nothing the plug-in's thread does may end up in the handler.
TEST_F (ScopedXErrorTrapTest, HoldsWhileAnotherThreadSetsTheHandler)
{
    const auto gone = goneWindow (plugIns);
    std::atomic<bool> done { false };

    std::thread hostsThread (
        [&]
        {
            while (! done.load())
            {
                const auto previous = XSetErrorHandler (&hostsHandler);
                XSetErrorHandler (previous);
            }
        });

    for (int i = 0; i < 200; ++i)
    {
        const Trap trap (plugIns);
        askAboutGoneWindow (plugIns, gone);
    }

    done = true;
    hostsThread.join();

    EXPECT_EQ (errorsSeenByHost.load(), 0);
    EXPECT_EQ (XSetErrorHandler (&hostsHandler), &hostsHandler);
}

// A connection closed and another opened in its place (possibly at the same address) starts with no
// trap open.
TEST_F (ScopedXErrorTrapTest, AClosedConnectionIsForgotten)
{
    {
        const Trap trap (plugIns);
        askAboutGoneWindow (plugIns, goneWindow (plugIns));
    }

    XCloseDisplay (plugIns);
    plugIns = XOpenDisplay (server.getName().c_str());
    ASSERT_NE (plugIns, nullptr);

    askAboutGoneWindow (plugIns, goneWindow (plugIns));
    XSync (plugIns, False);
    EXPECT_EQ (errorsSeenByHost.load(), 2);
}

} // namespace
