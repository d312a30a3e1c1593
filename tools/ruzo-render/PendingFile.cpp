#include "PendingFile.h"

#include "Options.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamarind::render
{

namespace
{
// The signal handler may only use async-signal-safe calls, so the pending paths live in fixed
// storage that it can walk without allocating or locking. Writers block the signals while they
// change an entry, so the handler never sees half a path.
constexpr size_t maximumPendingFiles = 8;
constexpr size_t maximumPathLength = 4096;
std::array<std::array<char, maximumPathLength>, maximumPendingFiles> pendingPaths {};

class SignalsBlocked
{
public:
    SignalsBlocked()
    {
        sigset_t blocked;
        sigemptyset (&blocked);
        sigaddset (&blocked, SIGINT);
        sigaddset (&blocked, SIGTERM);
        sigaddset (&blocked, SIGHUP);
        sigprocmask (SIG_BLOCK, &blocked, &previous);
    }

    ~SignalsBlocked() { sigprocmask (SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous;
};

extern "C" void removePendingAndExit (int signalNumber)
{
    for (auto& path : pendingPaths)
        if (path[0] != '\0')
            unlink (path.data());

    _exit (128 + signalNumber);
}

std::string errorText (int number)
{
    return std::strerror (number);
}

mode_t creationMode()
{
    const auto mask = umask (0);
    umask (mask);
    return static_cast<mode_t> (0666 & ~mask);
}
} // namespace

PendingFile::PendingFile (std::string target)
    : targetPath (std::move (target))
{
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (targetPath));
    const auto directory = file.getParentDirectory();

    if (file.isDirectory())
        throw UserError (targetPath + " is a directory");

    if (! directory.isDirectory())
        throw UserError ("cannot write " + targetPath + ": directory "
                         + directory.getFullPathName().toStdString() + " does not exist");

    auto pattern =
        directory.getChildFile ("." + file.getFileName() + ".XXXXXX.part").getFullPathName().toStdString();

    if (pattern.size() >= maximumPathLength)
        throw UserError ("cannot write " + targetPath + ": the path is too long");

    const SignalsBlocked blocked;
    const auto descriptor = mkstemps (pattern.data(), 5);

    if (descriptor < 0)
        throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

    close (descriptor);
    temporaryPath = pattern;

    for (size_t i = 0; i < maximumPendingFiles; ++i)
    {
        if (pendingPaths[i][0] != '\0')
            continue;

        std::memcpy (pendingPaths[i].data(), temporaryPath.c_str(), temporaryPath.size() + 1);
        slot = static_cast<int> (i);
        return;
    }

    unlink (temporaryPath.c_str());
    throw UserError ("too many output files at once");
}

PendingFile::~PendingFile()
{
    const SignalsBlocked blocked;

    if (! committed)
        unlink (temporaryPath.c_str());

    pendingPaths[static_cast<size_t> (slot)][0] = '\0';
}

void PendingFile::commit()
{
    if (chmod (temporaryPath.c_str(), creationMode()) != 0
        || rename (temporaryPath.c_str(), targetPath.c_str()) != 0)
        throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

    const SignalsBlocked blocked;
    committed = true;
    pendingPaths[static_cast<size_t> (slot)][0] = '\0';
}

void removePendingFilesOnSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removePendingAndExit;
    sigemptyset (&action.sa_mask);

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signalNumber, &action, nullptr);
}

bool sameFile (const std::string& a, const std::string& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };

    if (stat (a.c_str(), &first) == 0 && stat (b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return cwd.getChildFile (a) == cwd.getChildFile (b);
}

} // namespace tamarind::render
