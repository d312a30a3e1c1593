#pragma once

// Output files that appear complete or not at all, without ever replacing something that is not a
// plain file of the user's.
//
// A regular file (or a new one) is written to a temporary file beside it and renamed over it once
// the whole job has succeeded, keeping the permission bits of the file it replaces; a symbolic link
// is followed and its target written that way. Anything else — standard output ("-"), a FIFO, a
// device, a socket — is never replaced: the output is completed in a temporary file of the system's
// temporary folder and then copied into it. A regular file with other hard links, or in a folder
// that may not be written, is overwritten in place the same way, with its space reserved first and
// the termination signals held back during the copy, so that it ends either as it was or whole.
// An existing file the user may not write is refused, whatever its folder allows.

#include <string>
#include <sys/types.h>

namespace tamarind::render
{

/** A temporary file of our own: removed when the object ends, and when a signal ends the process
    (see removePendingFilesOnSignals). */
class ScratchFile
{
public:
    ScratchFile() = default;
    ~ScratchFile();

    ScratchFile (const ScratchFile&) = delete;
    ScratchFile& operator= (const ScratchFile&) = delete;

    /** Creates an empty file from a mkstemps pattern ending in "XXXXXX.part". Returns false with
        errno set when it cannot. */
    bool create (std::string pattern);

    /** Creates an empty file in the system's temporary folder ($TMPDIR, else /tmp); throws
        UserError naming `purpose` when it cannot. */
    void createInTemporaryFolder (const std::string& name, const std::string& purpose);

    const std::string& path() const { return filePath; }

    /** The file has been renamed into place: it is no longer ours to remove. */
    void keep();

private:
    std::string filePath;
    int slot = -1;
};

class PendingFile
{
public:
    /** Prepares the temporary file for `targetPath` ("-" for standard output); throws UserError
        when the target cannot be written (a directory, a missing folder, no permission). */
    explicit PendingFile (std::string targetPath);

    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    const std::string& target() const { return targetPath; }
    const std::string& temporary() const { return scratch.path(); }

    /** The temporary folder where the render of a file written in place is finished; empty when
        the temporary file lies beside the target or feeds a stream. */
    std::string stagingFolder() const;

    /** Puts the completed temporary file in place: renamed over the target with the permission
        bits (and, where allowed, the owner) of the file it replaces, or copied into the target.
        Throws UserError on failure; the temporary file is removed either way. */
    void commit();

private:
    void commitByRename();
    void commitByCopy();
    void commitInPlace();
    bool takeOverAttributes() const;

    std::string targetPath;
    std::string destination; ///< the regular file a rename replaces, links followed
    bool copyInto = false;
    bool inPlace = false; ///< an existing file overwritten through its own inode
    bool replacesFile = false;
    ScratchFile scratch;
};

/** Copies everything `source` yields, to its end, into `target`, adding the bytes written to
    `copied` when given. `testStop` names the test hook's point reached after the first chunk.
    Returns 0, or the errno of the first failure. */
int copyToEnd (int source, int target, long long* copied = nullptr, const char* testStop = nullptr);

/** Why standard input or output cannot carry audio ("it is closed"), or empty when it can. */
struct StandardStreams
{
    std::string input;
    std::string output;
};

/** Looks at descriptors 0, 1 and 2 before anything else opens a file, and holds those the caller
    closed open on /dev/null, so that none of the tool's own files takes their number. */
StandardStreams holdStandardStreams();

/** From now on, what the program prints to standard output goes to standard error, and standard
    output receives only what a PendingFile for "-" delivers. */
void reserveStandardOutputForData();

/** Whether `path` names the file the caller gave as standard output (/dev/stdout, /proc/self/fd/1,
    a hard link to the file behind ">", the file itself), compared by device and inode. */
bool namesStandardOutput (const std::string& path);

/** Where audio for OUT "-" goes: standard output, as reserveStandardOutputForData left it. */
int standardOutputDescriptor();

/** Installs handlers that remove every temporary file: a terminating signal from outside (SIGINT,
    SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1 ...) then ends the process with 128 + its number, a
    fault (SIGSEGV, SIGABRT ...) acts as it would have, and SIGXFSZ is ignored so that a write past
    the file size limit fails instead. */
void removePendingFilesOnSignals();

/** The words for a failed write's errno; EFBIG names the file size limit. */
std::string writeFailureText (int number);

/** The same paths, compared by the file they name when both exist (hard links, symbolic links,
    "./a.wav" against "a.wav"), otherwise by their absolute, normalised form. "-" (standard input
    or output) is never the same file as anything. */
bool sameFile (const std::string& a, const std::string& b);

} // namespace tamarind::render
