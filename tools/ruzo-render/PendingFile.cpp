#include "PendingFile.h"

#include "Options.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tamarind::render
{

namespace
{
// The signal handler may only use async-signal-safe calls, so the temporary paths live in fixed
// storage that it can walk without allocating or locking. Writers block the signals while they
// change an entry, so the handler never sees half a path.
constexpr size_t maximumPendingFiles = 8;
constexpr size_t maximumPathLength = 4096;
std::array<std::array<char, maximumPathLength>, maximumPendingFiles> pendingPaths {};

constexpr std::array<int, 4> handledSignals { SIGINT, SIGTERM, SIGHUP, SIGPIPE };
constexpr int mostLinksFollowed = 40;
constexpr size_t copyChunkBytes = 1 << 16;
constexpr mode_t permissionBits = 07777;
constexpr const char* standardOutputName = "-";

// Where "-" delivers its data; standard output itself unless reserveStandardOutputForData moved
// everything else out of the way.
int dataOutput = STDOUT_FILENO;

class SignalsBlocked
{
public:
    SignalsBlocked()
    {
        sigset_t blocked;
        sigemptyset (&blocked);

        for (const auto signalNumber : handledSignals)
            sigaddset (&blocked, signalNumber);

        sigprocmask (SIG_BLOCK, &blocked, &previous);
    }

    ~SignalsBlocked() { sigprocmask (SIG_SETMASK, &previous, nullptr); }

    SignalsBlocked (const SignalsBlocked&) = delete;
    SignalsBlocked& operator= (const SignalsBlocked&) = delete;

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

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');

    if (slash == std::string::npos)
        return ".";

    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

std::string temporaryFolder()
{
    const auto* fromEnvironment = std::getenv ("TMPDIR");
    struct stat status
    {
    };

    if (fromEnvironment != nullptr && *fromEnvironment != '\0' && stat (fromEnvironment, &status) == 0
        && S_ISDIR (status.st_mode))
        return fromEnvironment;

    return "/tmp";
}

/** Where writing to `path` creates a file when nothing exists there: the end of a chain of
    symbolic links (a dangling link is written through, as the shell's ">" does), or the path. */
std::string endOfLinks (const std::string& path)
{
    auto current = path;

    for (int hop = 0; hop < mostLinksFollowed; ++hop)
    {
        struct stat status
        {
        };

        if (lstat (current.c_str(), &status) != 0 || ! S_ISLNK (status.st_mode))
            return current;

        std::array<char, PATH_MAX> target {};
        const auto length = readlink (current.c_str(), target.data(), target.size() - 1);

        if (length < 0)
            throw UserError ("cannot write " + path + ": " + errorText (errno));

        const std::string next (target.data(), static_cast<size_t> (length));
        current = next[0] == '/' ? next : folderOf (current) + "/" + next;
    }

    throw UserError ("cannot write " + path + ": " + errorText (ELOOP));
}

bool isPermissionProblem (int number)
{
    return number == EACCES || number == EPERM || number == EROFS;
}

/** Opens an existing file that is not replaced for writing: a socket by connecting to it, anything
    else (a FIFO waits for its reader, as any writer does) by opening it. Returns -1 with errno set
    on failure. */
int openInPlace (const std::string& path, bool truncate)
{
    struct stat status
    {
    };

    if (stat (path.c_str(), &status) != 0 || ! S_ISSOCK (status.st_mode))
        return open (path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0));

    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    if (path.size() >= sizeof (address.sun_path))
    {
        errno = ENAMETOOLONG;
        return -1;
    }

    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    const auto connection = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (connection < 0)
        return -1;

    if (connect (connection, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        const auto failure = errno;
        close (connection);
        errno = failure;
        return -1;
    }

    return connection;
}

/** Closes a descriptor when it goes out of scope. */
struct Descriptor
{
    int number = -1;
    ~Descriptor()
    {
        if (number >= 0)
            close (number);
    }
};
} // namespace

ScratchFile::~ScratchFile()
{
    if (slot < 0)
        return;

    const SignalsBlocked blocked;
    unlink (filePath.c_str());
    pendingPaths[static_cast<size_t> (slot)][0] = '\0';
}

bool ScratchFile::create (std::string pattern)
{
    if (pattern.size() >= maximumPathLength)
    {
        errno = ENAMETOOLONG;
        return false;
    }

    const SignalsBlocked blocked;
    size_t free = 0;

    while (free < maximumPendingFiles && pendingPaths[free][0] != '\0')
        ++free;

    if (free == maximumPendingFiles)
    {
        errno = EMFILE;
        return false;
    }

    const auto descriptor = mkstemps (pattern.data(), static_cast<int> (std::strlen (".part")));

    if (descriptor < 0)
        return false;

    close (descriptor);
    std::memcpy (pendingPaths[free].data(), pattern.c_str(), pattern.size() + 1);
    filePath = pattern;
    slot = static_cast<int> (free);
    return true;
}

void ScratchFile::createInTemporaryFolder (const std::string& name, const std::string& purpose)
{
    const auto folder = temporaryFolder();

    if (! create (folder + "/ruzo-render-" + name + ".XXXXXX.part"))
        throw UserError ("cannot " + purpose + ": no temporary file in " + folder + ": " + errorText (errno));
}

void ScratchFile::keep()
{
    const SignalsBlocked blocked;

    if (slot >= 0)
        pendingPaths[static_cast<size_t> (slot)][0] = '\0';

    slot = -1;
}

PendingFile::PendingFile (std::string target)
    : targetPath (std::move (target))
{
    if (targetPath == standardOutputName)
    {
        copyInto = true;
        scratch.createInTemporaryFolder ("stdout", "write standard output");
        return;
    }

    if (targetPath.empty() || targetPath.back() == '/')
        throw UserError ("cannot write " + targetPath + ": it names a folder");

    struct stat status
    {
    };

    if (stat (targetPath.c_str(), &status) == 0)
    {
        if (S_ISDIR (status.st_mode))
            throw UserError (targetPath + " is a directory");

        if (! S_ISREG (status.st_mode))
        {
            // A device, FIFO or socket is written into, never replaced.
            if (access (targetPath.c_str(), W_OK) != 0)
                throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

            copyInto = true;
            scratch.createInTemporaryFolder (nameOf (targetPath), "write " + targetPath);
            return;
        }

        std::array<char, PATH_MAX> resolved {};

        if (realpath (targetPath.c_str(), resolved.data()) == nullptr)
            throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

        destination = resolved.data();
        replacesFile = true;
        replacedMode = status.st_mode & permissionBits;
        replacedOwner = status.st_uid;
        replacedGroup = status.st_gid;
    }
    else if (errno == ENOENT)
    {
        destination = endOfLinks (targetPath);
        const auto folder = folderOf (destination);
        struct stat folderStatus
        {
        };

        if (stat (folder.c_str(), &folderStatus) != 0 || ! S_ISDIR (folderStatus.st_mode))
            throw UserError ("cannot write " + targetPath + ": directory "
                             + juce::File::getCurrentWorkingDirectory()
                                   .getChildFile (juce::String (folder))
                                   .getFullPathName()
                                   .toStdString()
                             + " does not exist");
    }
    else
    {
        throw UserError ("cannot write " + targetPath + ": " + errorText (errno));
    }

    if (scratch.create (folderOf (destination) + "/." + nameOf (destination) + ".XXXXXX.part"))
        return;

    const auto failure = errno;

    // A file we may write in a folder we may not: written in place rather than refused.
    if (replacesFile && isPermissionProblem (failure) && access (targetPath.c_str(), W_OK) == 0)
    {
        copyInto = true;
        truncateTarget = true;
        scratch.createInTemporaryFolder (nameOf (destination), "write " + targetPath);
        return;
    }

    throw UserError (
        "cannot write " + targetPath + ": "
        + (failure == ENAMETOOLONG ? std::string ("the path is too long") : errorText (failure)));
}

void PendingFile::commit()
{
    if (copyInto)
        commitByCopy();
    else
        commitByRename();
}

void PendingFile::commitByRename()
{
    const auto& temporaryPath = scratch.path();

    if (replacesFile)
    {
        // Keeping the owner needs privileges we may not have; the group alone may still be ours to
        // give. The mode is set afterwards, because a change of owner clears set-id bits.
        if ((replacedOwner != geteuid() || replacedGroup != getegid())
            && chown (temporaryPath.c_str(), replacedOwner, replacedGroup) != 0
            && chown (temporaryPath.c_str(), static_cast<uid_t> (-1), replacedGroup) != 0)
        {
            // Neither is ours to give: the new file stays ours, with the replaced file's mode.
        }
    }

    if (chmod (temporaryPath.c_str(), replacesFile ? replacedMode : creationMode()) != 0
        || rename (temporaryPath.c_str(), destination.c_str()) != 0)
        throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

    scratch.keep();
}

void PendingFile::commitByCopy()
{
    Descriptor source { open (scratch.path().c_str(), O_RDONLY | O_CLOEXEC) };

    if (source.number < 0)
        throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

    Descriptor opened;
    auto target = dataOutput;

    if (targetPath != standardOutputName)
    {
        opened.number = openInPlace (targetPath, truncateTarget);

        if (opened.number < 0)
            throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

        target = opened.number;
    }

    if (const auto failure = copyToEnd (source.number, target); failure != 0)
        throw UserError ("cannot write " + targetPath + ": " + errorText (failure));

    if (opened.number >= 0)
    {
        const auto result = close (opened.number);
        opened.number = -1;

        if (result != 0 && errno != EINTR)
            throw UserError ("cannot write " + targetPath + ": " + errorText (errno));
    }
}

int copyToEnd (int source, int target)
{
    std::vector<char> chunk (copyChunkBytes);

    for (;;)
    {
        const auto got = ::read (source, chunk.data(), chunk.size());

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return got < 0 ? errno : 0;

        for (ssize_t done = 0; done < got;)
        {
            const auto written = ::write (target, chunk.data() + done, static_cast<size_t> (got - done));

            if (written < 0 && errno != EINTR)
                return errno;

            done += std::max<ssize_t> (written, 0);
        }
    }
}

void reserveStandardOutputForData()
{
    std::cout.flush();
    std::fflush (stdout);
    const auto saved = fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);

    if (saved < 0 || dup2 (STDERR_FILENO, STDOUT_FILENO) < 0)
        throw UserError ("cannot use standard output: " + errorText (errno));

    dataOutput = saved;
}

void removePendingFilesOnSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removePendingAndExit;
    sigemptyset (&action.sa_mask);

    for (const auto signalNumber : handledSignals)
        sigaction (signalNumber, &action, nullptr);
}

bool sameFile (const std::string& a, const std::string& b)
{
    if (a == standardOutputName || b == standardOutputName)
        return false;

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
