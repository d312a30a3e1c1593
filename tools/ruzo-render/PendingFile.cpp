#include "PendingFile.h"

#include "Options.h"
#include "TestHooks.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tamarind::render
{

namespace
{
// The signal handler may only use async-signal-safe calls, so the temporary paths live in fixed
// storage that it can walk without allocating or locking. Writers hold the signals back while they
// change an entry, so the handler never sees half a path.
constexpr size_t maximumPendingFiles = 8;
constexpr size_t maximumPathLength = 4096;
std::array<std::array<char, maximumPathLength>, maximumPendingFiles> pendingPaths {};

// Signals from outside whose default action ends the process: they are held back while a file is
// neither the old one nor the new one, and then end the process having removed our temporary files.
// The real-time signals from SIGRTMIN to SIGRTMAX join them at run time.
constexpr std::array<int, 14> terminatingSignals { SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT,
                                                   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                                   SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT };
// A fault cannot wait: the temporary files are removed and the signal acts as it would have, core
// dump and exit status alike.
constexpr std::array<int, 7> crashSignals { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS };
constexpr const char* scratchSuffix = ".XXXXXX.part";
// Every Linux filesystem we write to limits a name to this many bytes.
constexpr size_t longestName = NAME_MAX;
constexpr int mostLinksFollowed = 40;
constexpr size_t copyChunkBytes = 1 << 16;
constexpr mode_t permissionBits = 07777;
constexpr const char* standardOutputName = "-";

// Where "-" delivers its data; standard output itself unless reserveStandardOutputForData moved
// everything else out of the way.
int dataOutput = STDOUT_FILENO;

// The file the caller gave as standard output, taken before anything reassigns descriptor 1.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
};
std::optional<FileIdentity> standardOutputFile;

extern "C" void removePendingAndExit (int signalNumber);

/** Every terminating signal, as a set to block. */
const sigset_t& heldSignals()
{
    static const sigset_t set = []
    {
        sigset_t result;
        sigemptyset (&result);

        for (const auto signalNumber : terminatingSignals)
            sigaddset (&result, signalNumber);

        for (auto signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
            sigaddset (&result, signalNumber);

        return result;
    }();

    return set;
}

/** A held signal that waits, blocked, for this thread to let it in; 0 when there is none. */
int firstPendingHeldSignal()
{
    sigset_t pending;

    if (sigpending (&pending) != 0)
        return 0;

    for (auto signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber)
        if (sigismember (&heldSignals(), signalNumber) == 1 && sigismember (&pending, signalNumber) == 1)
            return signalNumber;

    return 0;
}

// A termination signal goes to whichever thread does not block it, and the plug-in's host runs
// threads of its own; blocking it in this thread alone would not keep the handler away. So while
// a signal is held, the handler only notes it, and the holder acts on it when it lets go.
std::atomic<int> holdDepth { 0 };
std::atomic<int> heldSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler touches these");
std::atomic<bool> endingOnSignal { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler touches it");

// The last file whose in-place copy was completed under a hold. A signal that ends the process
// afterwards says so: it may have arrived during the copy and been taken by another thread too late
// for the holder to see it. Written only while the signals are held, read only by the handler.
std::array<char, maximumPathLength> completedPath {};
std::atomic<bool> completedPathSet { false };

/** Holds the terminating signals back for as long as it lives (nested holds let go with the
    outermost); a signal that came meanwhile then ends the process as it would have. */
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigprocmask (SIG_BLOCK, &heldSignals(), &previous);
        ++holdDepth;
    }

    ~SignalsHeld()
    {
        if (--holdDepth == 0)
        {
            auto signalNumber = heldSignal.exchange (0);

            if (signalNumber == 0)
                signalNumber = firstPendingHeldSignal();

            if (signalNumber != 0)
                removePendingAndExit (signalNumber);
        }

        sigprocmask (SIG_SETMASK, &previous, nullptr);
    }

    SignalsHeld (const SignalsHeld&) = delete;
    SignalsHeld& operator= (const SignalsHeld&) = delete;

    /** The file the hold protected has been written whole. */
    void markCompleted (const std::string& path)
    {
        completedPathSet = false;
        const auto length = std::min (path.size(), completedPath.size() - 1);
        std::memcpy (completedPath.data(), path.data(), length);
        completedPath[length] = '\0';
        completedPathSet = true;
    }

private:
    sigset_t previous;
};

void removePendingPaths()
{
    for (auto& path : pendingPaths)
        if (path[0] != '\0')
            unlink (path.data());
}

/** Writes `text` to standard error from a signal handler. */
void sayFromHandler (const char* text)
{
    [[maybe_unused]] const auto ignored = ::write (STDERR_FILENO, text, std::strlen (text));
}

/** "ruzo-render: stopped by signal 2 (Interrupt) after OUT was written completely", with only
    what a signal handler may call. */
void sayWhatWasCompleted (int signalNumber)
{
    std::array<char, 16> digits {};
    auto at = digits.size() - 1;

    for (auto rest = signalNumber; rest > 0 || at == digits.size() - 1; rest /= 10)
        digits[--at] = static_cast<char> ('0' + rest % 10);

    sayFromHandler ("ruzo-render: stopped by signal ");
    sayFromHandler (digits.data() + at);
    sayFromHandler (" (");

    if (const auto* name = sigdescr_np (signalNumber); name != nullptr)
    {
        sayFromHandler (name);
    }
    else
    {
        std::array<char, 16> offset {};
        auto from = offset.size() - 1;

        for (auto rest = signalNumber - SIGRTMIN; rest > 0 || from == offset.size() - 1; rest /= 10)
            offset[--from] = static_cast<char> ('0' + rest % 10);

        sayFromHandler ("Real-time signal ");
        sayFromHandler (offset.data() + from);
    }

    sayFromHandler (") after ");
    sayFromHandler (completedPath.data());
    sayFromHandler (" was written completely\n");
}

extern "C" void removePendingAndExit (int signalNumber)
{
    if (holdDepth.load() > 0)
    {
        heldSignal.store (signalNumber);
        return;
    }

    // One signal can be acted on twice: the holder letting go finds it pending, while the kernel is
    // already handing it to another thread, which then finds no hold. The first to get here reports
    // and ends the process; the other waits for that end.
    if (endingOnSignal.exchange (true))
        for (;;)
            pause();

    if (completedPathSet.load())
        sayWhatWasCompleted (signalNumber);

    removePendingPaths();
    _exit (128 + signalNumber);
}

extern "C" void removePendingAndCrash (int signalNumber)
{
    removePendingPaths();
    // The handler was reset to the default action on entry and does not block its own signal, so
    // this ends the process as the signal would have.
    raise (signalNumber);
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

/** `prefix + name + suffix`, with `name` shortened where the whole would pass the longest name a
    folder takes. The cut falls between characters, so the name stays valid UTF-8. */
std::string fittingName (const std::string& prefix, std::string name)
{
    const auto room = longestName - prefix.size() - std::strlen (scratchSuffix);

    if (name.size() > room)
    {
        name.resize (room);

        auto isContinuation = [] (char c) { return (static_cast<unsigned char> (c) & 0xc0) == 0x80; };

        while (! name.empty() && isContinuation (name.back()))
            name.pop_back();

        if (! name.empty() && (static_cast<unsigned char> (name.back()) & 0x80) != 0)
            name.pop_back();
    }

    return prefix + name + scratchSuffix;
}

/** Whether this process may write `path`, judged as the kernel judges a write: by the effective
    user and groups, not the real ones. */
bool mayWrite (const std::string& path)
{
    return faccessat (AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool isPermissionProblem (int number)
{
    return number == EACCES || number == EPERM || number == EROFS;
}

/** Opens an existing file that is not replaced for writing: a socket by connecting to it, anything
    else (a FIFO waits for its reader, as any writer does) by opening it. Returns -1 with errno set
    on failure. */
int openInPlace (const std::string& path)
{
    struct stat status
    {
    };

    if (stat (path.c_str(), &status) != 0 || ! S_ISSOCK (status.st_mode))
        return open (path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);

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

/** The names of a file's extended attributes, from `list` (listxattr or flistxattr bound to the
    file). An empty list where the filesystem keeps none; nothing when they cannot be read. */
template <typename List>
std::optional<std::vector<std::string>> attributeNames (List list)
{
    for (;;)
    {
        const auto size = list (nullptr, 0);

        if (size < 0)
            return errno == ENOTSUP ? std::optional (std::vector<std::string>()) : std::nullopt;

        std::vector<char> buffer (static_cast<size_t> (size));
        const auto got = list (buffer.data(), buffer.size());

        if (got < 0 && errno == ERANGE)
            continue; // it grew meanwhile

        if (got < 0)
            return std::nullopt;

        std::vector<std::string> names;

        for (size_t at = 0; at < static_cast<size_t> (got);)
        {
            names.emplace_back (buffer.data() + at);
            at += names.back().size() + 1;
        }

        return names;
    }
}

/** Gives the file open as `target` exactly the extended attributes of `path` (its access list is
    one of them), removing any it was born with that `path` lacks, such as a folder's default
    access list. False when any of them cannot be set or removed. */
bool copyExtendedAttributes (const std::string& path, int target)
{
    const auto wanted =
        attributeNames ([&path] (char* list, size_t size) { return listxattr (path.c_str(), list, size); });
    const auto present =
        attributeNames ([target] (char* list, size_t size) { return flistxattr (target, list, size); });

    if (! wanted || ! present)
        return false;

    for (const auto& name : *present)
        if (std::find (wanted->begin(), wanted->end(), name) == wanted->end()
            && fremovexattr (target, name.c_str()) != 0)
            return false;

    for (const auto& name : *wanted)
    {
        const auto size = getxattr (path.c_str(), name.c_str(), nullptr, 0);

        if (size < 0)
            return false;

        std::vector<char> value (static_cast<size_t> (size));

        if (getxattr (path.c_str(), name.c_str(), value.data(), value.size()) != size
            || fsetxattr (target, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }

    return true;
}
} // namespace

ScratchFile::~ScratchFile()
{
    if (slot < 0)
        return;

    const SignalsHeld held;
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

    const SignalsHeld held;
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
    // A crash is not held back, so its handler may look at any moment: the first character, which
    // makes the entry count, is written last.
    std::memcpy (pendingPaths[free].data() + 1, pattern.c_str() + 1, pattern.size());
    std::atomic_signal_fence (std::memory_order_seq_cst);
    pendingPaths[free][0] = pattern[0];
    filePath = pattern;
    slot = static_cast<int> (free);
    return true;
}

void ScratchFile::createInTemporaryFolder (const std::string& name, const std::string& purpose)
{
    const auto folder = temporaryFolder();

    if (! create (folder + "/" + fittingName ("ruzo-render-", name)))
        throw UserError ("cannot " + purpose + ": no temporary file in " + folder + ": " + errorText (errno));
}

void ScratchFile::keep()
{
    const SignalsHeld held;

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
            if (! mayWrite (targetPath))
                throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

            copyInto = true;
            scratch.createInTemporaryFolder (nameOf (targetPath), "write " + targetPath);
            return;
        }

        // A folder that allows the rename does not make the file the user's to replace.
        if (! mayWrite (targetPath))
            throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

        // Replacing a file with more than one name would part it from its other names.
        if (status.st_nlink > 1)
        {
            inPlace = true;
            scratch.createInTemporaryFolder (nameOf (targetPath), "write " + targetPath);
            return;
        }

        std::array<char, PATH_MAX> resolved {};

        if (realpath (targetPath.c_str(), resolved.data()) == nullptr)
            throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

        destination = resolved.data();
        replacesFile = true;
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

    if (scratch.create (folderOf (destination) + "/" + fittingName (".", nameOf (destination))))
        return;

    const auto failure = errno;

    // A file we may write in a folder we may not: written in place rather than refused.
    if (replacesFile && isPermissionProblem (failure))
    {
        inPlace = true;
        scratch.createInTemporaryFolder (nameOf (destination), "write " + targetPath);
        return;
    }

    throw UserError (
        "cannot write " + targetPath + ": "
        + (failure == ENAMETOOLONG ? std::string ("the path is too long") : errorText (failure)));
}

std::string PendingFile::stagingFolder() const
{
    return inPlace ? folderOf (scratch.path()) : std::string();
}

void PendingFile::commit()
{
    if (inPlace)
        commitInPlace();
    else if (copyInto)
        commitByCopy();
    else
        commitByRename();
}

void PendingFile::commitByRename()
{
    const auto& temporaryPath = scratch.path();

    // A file whose owner, attributes or mode the new one could not carry is kept and written over.
    if (replacesFile && ! takeOverAttributes())
    {
        commitInPlace();
        return;
    }

    if ((! replacesFile && chmod (temporaryPath.c_str(), creationMode()) != 0)
        || rename (temporaryPath.c_str(), destination.c_str()) != 0)
        throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

    scratch.keep();
}

bool PendingFile::takeOverAttributes() const
{
    Descriptor file { open (scratch.path().c_str(), O_RDONLY | O_CLOEXEC) };
    struct stat replaced
    {
    };

    if (file.number < 0 || stat (destination.c_str(), &replaced) != 0)
        return false;

    // A change of owner clears set-id bits and file capabilities, so it comes first and the mode
    // comes last.
    if ((replaced.st_uid != geteuid() || replaced.st_gid != getegid())
        && fchown (file.number, replaced.st_uid, replaced.st_gid) != 0)
        return false;

    return copyExtendedAttributes (destination, file.number)
           && fchmod (file.number, replaced.st_mode & permissionBits) == 0;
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
        opened.number = openInPlace (targetPath);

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

void PendingFile::commitInPlace()
{
    Descriptor source { open (scratch.path().c_str(), O_RDONLY | O_CLOEXEC) };
    struct stat staged
    {
    };

    if (source.number < 0 || fstat (source.number, &staged) != 0)
        throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

    Descriptor target { open ((destination.empty() ? targetPath : destination).c_str(),
                              O_WRONLY | O_NOCTTY | O_CLOEXEC) };

    if (target.number < 0)
        throw UserError ("cannot write " + targetPath + ": " + errorText (errno));

    const auto length = static_cast<off_t> (staged.st_size);
    struct rlimit sizeLimit
    {
    };

    // Past the limit a write would fail part way through OUT.
    if (getrlimit (RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY
        && static_cast<rlim_t> (length) > sizeLimit.rlim_cur)
        throw UserError ("cannot write " + targetPath + ": " + writeFailureText (EFBIG)
                         + "; it was left as it was");

    // The space is reserved before the first byte of the old file is overwritten, so that a full
    // disk or an exhausted quota fails while the file is still whole. A free-space check could
    // not promise that: others write meanwhile, and quotas do not show in it.

    if (length > 0 && fallocate (target.number, FALLOC_FL_KEEP_SIZE, 0, length) != 0 && errno != EOPNOTSUPP)
        throw UserError ("cannot write " + targetPath + ": " + errorText (errno) + "; it was left as it was");

    // From here the file is neither the old one nor the new one until the copy ends: an interrupt
    // waits for it.
    SignalsHeld held;
    long long copied = 0;
    auto failure = copyToEnd (source.number, target.number, &copied, "in-place-copy");

    if (failure == 0 && ftruncate (target.number, length) != 0)
        failure = errno;

    const auto closed = close (target.number);
    target.number = -1;

    if (failure == 0 && closed != 0 && errno != EINTR)
        failure = errno;

    if (failure != 0)
        throw UserError ("cannot write " + targetPath + ": " + errorText (failure) + "; " + targetPath
                         + " is damaged: " + std::to_string (copied) + " of the render's "
                         + std::to_string (length) + " bytes were written over it");

    held.markCompleted (targetPath);
}

int copyToEnd (int source, int target, long long* copied, const char* testStop)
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

            if (copied != nullptr)
                *copied += std::max<ssize_t> (written, 0);
        }

        if (testStop != nullptr)
            stopIfTestAsks (std::exchange (testStop, nullptr));
    }
}

StandardStreams holdStandardStreams()
{
    StandardStreams streams;
    const std::array<int, 3> accessNeeded { O_RDONLY, O_WRONLY, O_WRONLY };
    struct stat output
    {
    };

    if (fstat (STDOUT_FILENO, &output) == 0)
        standardOutputFile = FileIdentity { output.st_dev, output.st_ino };

    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
    {
        const auto flags = fcntl (descriptor, F_GETFL);
        const auto closed = flags < 0;
        const auto mode = flags & O_ACCMODE;
        const auto usable =
            ! closed && (mode == O_RDWR || mode == accessNeeded[static_cast<size_t> (descriptor)]);

        if (descriptor == STDIN_FILENO)
            streams.input = closed ? "it is closed" : usable ? "" : "it is open only for writing";

        if (descriptor == STDOUT_FILENO)
            streams.output = closed ? "it is closed" : usable ? "" : "it is open only for reading";

        // Held open, so that the first file the tool opens does not become standard input.
        if (closed && open ("/dev/null", O_RDWR | O_CLOEXEC) != descriptor)
            streams.input = streams.output = "descriptors 0-2 cannot be held open";
    }

    return streams;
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

bool namesStandardOutput (const std::string& path)
{
    struct stat status
    {
    };

    return standardOutputFile && path != standardOutputName && stat (path.c_str(), &status) == 0
           && status.st_dev == standardOutputFile->device && status.st_ino == standardOutputFile->inode;
}

int standardOutputDescriptor()
{
    return dataOutput;
}

void removePendingFilesOnSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removePendingAndExit;
    // While one terminating signal is handled, another waits.
    action.sa_mask = heldSignals();

    for (auto signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber)
        if (sigismember (&heldSignals(), signalNumber) == 1)
            sigaction (signalNumber, &action, nullptr);

    struct sigaction crash
    {
    };
    crash.sa_handler = removePendingAndCrash;
    crash.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset (&crash.sa_mask);

    for (const auto signalNumber : crashSignals)
        sigaction (signalNumber, &crash, nullptr);

    // A write past the file size limit fails with EFBIG and is reported like any failed write,
    // instead of ending the process half way.
    signal (SIGXFSZ, SIG_IGN);
}

std::string writeFailureText (int number)
{
    struct rlimit limit
    {
    };

    if (number == EFBIG && getrlimit (RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return "it would pass the file size limit (ulimit -f) of " + std::to_string (limit.rlim_cur)
               + " bytes";

    return std::strerror (number);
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
