#include "VirtualDisplay.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ruzo::test
{

namespace
{
// Generous: a loaded two-core machine can take a while to start a server. Only an Xvfb that
// never comes up waits this long.
constexpr int startTimeoutMs = 120000;

constexpr int firstDisplayNumber = 100;
constexpr int displayNumberSpread = 400;
constexpr int startAttempts = 32;

// JUCE's windows set properties that a window manager would define; on a bare server some of
// those requests fail, and Xlib's default handler would end the test process.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

VirtualDisplay::VirtualDisplay()
{
    // Display numbers well above 0: a process without DISPLAY (a console host, a render) makes
    // JUCE try ":0", and must not find a test's short-lived server there. Numbers taken by another
    // server are skipped.
    const int first = firstDisplayNumber + static_cast<int> (getpid() % displayNumberSpread);

    for (int attempt = 0; attempt < startAttempts && ! isRunning(); ++attempt)
        start (first + attempt);

    if (! isRunning())
        return;

    setenv ("DISPLAY", name.c_str(), 1);

    XInitThreads();
    XSetErrorHandler (ignoreXError);
}

void VirtualDisplay::start (int displayNumber)
{
    int ready[2];

    if (pipe (ready) != 0)
    {
        error = "pipe failed";
        return;
    }

    // Built before fork: the child may only call async-signal-safe functions.
    const std::string display = ":" + std::to_string (displayNumber);
    const std::string fd = std::to_string (ready[1]);
    const char* const argv[] = { "Xvfb",         display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                                 "1920x1200x24", "-nolisten",     "tcp",        "-noreset", nullptr };

    serverPid = fork();

    if (serverPid == 0)
    {
        close (ready[0]);
        const int devNull = open ("/dev/null", O_RDWR);

        if (devNull >= 0)
        {
            dup2 (devNull, STDIN_FILENO);
            dup2 (devNull, STDOUT_FILENO);
            dup2 (devNull, STDERR_FILENO);
        }

        execvp (argv[0], const_cast<char* const*> (argv));
        _exit (127);
    }

    close (ready[1]);

    if (serverPid < 0)
    {
        close (ready[0]);
        error = "fork failed";
        return;
    }

    // Xvfb writes its display number followed by a newline once it accepts connections; a server
    // that cannot take the display exits, which closes the pipe.
    std::string number;
    pollfd wait { ready[0], POLLIN, 0 };

    while (number.find ('\n') == std::string::npos)
    {
        const int polled = poll (&wait, 1, startTimeoutMs);

        if (polled < 0 && errno == EINTR)
            continue;

        char buffer[32];
        const auto count = polled > 0 ? read (ready[0], buffer, sizeof (buffer)) : 0;

        if (count <= 0)
            break;

        number.append (buffer, static_cast<std::size_t> (count));
    }

    close (ready[0]);

    if (number.find ('\n') == std::string::npos)
    {
        error = "Xvfb did not start (is the xvfb package installed?)";
        kill (serverPid, SIGTERM);
        waitpid (serverPid, nullptr, 0);
        serverPid = -1;
        return;
    }

    name = ":" + number.substr (0, number.find ('\n'));
    error.clear();
}

VirtualDisplay::~VirtualDisplay()
{
    if (serverPid <= 0)
        return;

    kill (serverPid, SIGTERM);
    waitpid (serverPid, nullptr, 0);
}

} // namespace ruzo::test
