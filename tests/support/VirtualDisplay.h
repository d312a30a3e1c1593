#pragma once

// An X server of the test's own (Xvfb), for tests that need a display: focus, desktop windows,
// hosted editors. Start it before JUCE first opens the display.

#include <string>
#include <sys/types.h>

namespace ruzo::test
{

class VirtualDisplay
{
public:
    /** Starts Xvfb on a free display number of 100 or more (never the ":0" that JUCE falls back
        to without DISPLAY), waits until it accepts clients and points DISPLAY at it. */
    VirtualDisplay();

    /** Stops the server this object started, and only that one. */
    ~VirtualDisplay();

    VirtualDisplay (const VirtualDisplay&) = delete;
    VirtualDisplay& operator= (const VirtualDisplay&) = delete;

    bool isRunning() const { return serverPid > 0 && ! name.empty(); }
    const std::string& getName() const { return name; }
    const std::string& getError() const { return error; }
    /** The server's process, whose CPU time a benchmark adds to what the user pays for a window. */
    pid_t getServerPid() const { return serverPid; }

private:
    void start (int displayNumber);

    pid_t serverPid = -1;
    std::string name;
    std::string error;
};

} // namespace ruzo::test
