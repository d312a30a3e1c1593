// Where ruzo-render's files go: plain files are replaced atomically and keep their permission bits,
// links are followed, and anything that is not a plain file (a FIFO, a device, standard output) is
// written into, never replaced. Every output, --spectrum and --save-state alike, follows the rules.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <optional>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ruzo::test;

namespace
{
// User id passed as ToolSetup::userId when the test runs as root, so that the tool runs as a user
// that lacks root's right to write any folder.
constexpr unsigned nobody = 65534;

/** IN and the three outputs of one render, and the render's arguments. */
struct RenderFiles
{
    // Path given as IN; the same input is reused by every render of a test so that their outputs
    // can be compared byte for byte.
    std::string in;
    std::string out;
    std::string spectrum;
    std::string state;

    // IN and OUT come first as positional arguments, then a fixed program and tail, so every
    // render of these files produces the same bytes as referenceBytes does for the same IN.
    std::vector<std::string> arguments() const
    {
        return { in,           out,      "--program",    "Resofuzz", "--tail", "0.1",
                 "--spectrum", spectrum, "--save-state", state,      "--quiet" };
    }
};

/** A 16-bit input, so that OUT is 16-bit and dithered: the same bytes on every run. */
std::string writeInput (const TempDirectory& directory, const std::string& name)
{
    // Two channels at 48000 Hz, 6000 frames, written as 16-bit PCM WAV.
    const auto path = directory.path (name);
    writeAudio (path, testSignal (2, 48000, 6000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4));
    return path;
}

/** What the outputs of a render into plain new files hold. */
std::array<std::string, 3> referenceBytes (const std::string& in)
{
    // A fresh directory, so every output is created as a new plain file: the case whose bytes the
    // other tests expect from their special targets.
    const TempDirectory directory;
    const RenderFiles files { in, directory.path ("out.wav"), directory.path ("s.png"),
                              directory.path ("s.state") };
    const auto run = runTool (files.arguments());
    // EXPECT rather than ASSERT, because gtest's fatal assertions may only be used in functions
    // that return void.
    EXPECT_EQ (run.exitCode, 0) << run.err;
    // Order is out, spectrum, state, matching the order of RenderFiles' fields, so tests index the
    // result with the same position as the output they changed.
    return { readText (files.out), readText (files.spectrum), readText (files.state) };
}

// Uses lstat, so for a symbolic link this is the mode of the link itself, not of its target; if
// lstat fails the zeroed struct gives 0, which matches no S_IS* test.
mode_t modeOf (const std::string& path)
{
    struct stat status
    {
    };
    lstat (path.c_str(), &status);
    return status.st_mode;
}

// umask can only be read by setting it, so it is set to 0 and immediately set back to the value it
// returned. Example: with umask 022 this returns 022, and new files are expected with 0666 & ~022
// = 0644.
mode_t currentUmask()
{
    const auto mask = umask (0);
    umask (mask);
    return mask;
}

// readlink does not terminate the text, so the returned length decides the string; a path that is
// not a link, or any error, gives an empty string. A target longer than 4096 bytes would come back
// cut to that length.
std::string linkTarget (const std::string& path)
{
    std::array<char, 4096> target {};
    const auto length = readlink (path.c_str(), target.data(), target.size());
    return length > 0 ? std::string (target.data(), static_cast<size_t> (length)) : std::string();
}

/** A copy in its own process, as `cat FROM > TO &` would make: reading from a FIFO it waits for a
    writer, writing into one it waits for a reader, and it copies until the input ends. */
class BackgroundCopy
{
public:
    // The parent returns at once holding the child's pid; only the child goes on to copy. Opening
    // a FIFO blocks until its other end is opened, which is what makes the child wait for the
    // tool.
    BackgroundCopy (const std::string& from, const std::string& to)
    {
        pid = fork();

        // The parent, and also a failed fork with pid -1, leave here.
        if (pid != 0)
            return;

        // Opened in the child, after the fork, so that the blocking open of a FIFO stalls only the
        // child and never the test.
        const auto input = open (from.c_str(), O_RDONLY);
        const auto output = open (to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::array<char, 4096> chunk {};

        // Copies until read returns 0 at end of input or fails; if IN could not be opened the loop
        // never runs and the exit status below reports it.
        for (ssize_t got = 0; input >= 0 && (got = read (input, chunk.data(), chunk.size())) > 0;)
            if (write (output, chunk.data(), static_cast<size_t> (got)) != got)
                _exit (1);

        // _exit instead of return or exit, so the child never returns into the test and runs none
        // of the parent's atexit handlers or stream flushes.
        _exit (input >= 0 && output >= 0 ? 0 : 1);
    }

    /** After a successful render the tool has opened the FIFO and closed it again, so the copy
        ends by itself; after a failed one it may still wait and is stopped. */
    void finish (bool toolCame)
    {
        // When the tool failed it may never have opened the FIFO, leaving the child blocked in
        // open forever; killing it lets waitpid below return.
        if (! toolCame)
            kill (pid, SIGKILL);

        int status = 0;
        // Reaps the child so that no zombie is left; its exit status is collected but not
        // examined.
        waitpid (pid, &status, 0);
    }

private:
    pid_t pid = -1;
};

// Length in bytes of the last path component. Example: "/a/bcd" gives 6 - 2 - 1 = 3; with no
// slash, rfind's npos plus one wraps to zero and the whole size is returned.
size_t nameOfLength (const std::string& path)
{
    return path.size() - path.rfind ('/') - 1;
}

// Pointing TMPDIR at a folder of the test's own lets it check afterwards that the tool left
// nothing in that folder.
ToolSetup withTemporaryFolder (const std::string& folder)
{
    ToolSetup setup;
    setup.environment = { "TMPDIR=" + folder };
    return setup;
}
} // namespace

TEST (RenderToolFiles, AFifoReadInTheBackgroundReceivesExactlyWhatAFileWould)
{
    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const auto expected = referenceBytes (in);
    // The tool's TMPDIR during the FIFO render, so the check below can prove no temporary file was
    // left behind.
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();

    // Labels for SCOPED_TRACE only, indexed by the same position as paths and expected.
    const char* targets[] = { "OUT", "--spectrum", "--save-state" };

    for (size_t which = 0; which < 3; ++which)
    {
        SCOPED_TRACE (targets[which]);
        RenderFiles files { in, directory.path ("out.wav"), directory.path ("s.png"),
                            directory.path ("s.state") };
        const auto fifo = directory.path ("fifo");
        // The FIFO is created again on every pass because the previous one is unlinked at the end
        // of the loop.
        ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
        // Pointers into files, so that assigning through the chosen one turns that single output
        // into the FIFO while the other two stay plain paths.
        std::array<std::string*, 3> paths { &files.out, &files.spectrum, &files.state };
        *paths[which] = fifo;

        // Started before the tool, because the tool's open of the FIFO for writing blocks until a
        // reader has it open.
        BackgroundCopy reader (fifo, directory.path ("received"));
        const auto run = runTool (files.arguments(), withTemporaryFolder (scratch));
        // Finished before any ASSERT, so that a failing assertion returning early cannot leave the
        // child running or unreaped.
        reader.finish (run.exitCode == 0);

        ASSERT_EQ (run.exitCode, 0) << run.err;
        // Had the tool renamed a temporary file over the path, the FIFO would be gone and a plain
        // file would stand there.
        EXPECT_TRUE (S_ISFIFO (modeOf (fifo))) << "still a FIFO";
        EXPECT_EQ (readText (directory.path ("received")), expected[which])
            << "the whole file, as a file gets it";
        EXPECT_EQ (juce::File (scratch).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << "no temporary file left";

        for (size_t other = 0; other < 3; ++other)
        {
            if (other == which)
                continue;

            // A FIFO for one output must not change how the other two are written.
            EXPECT_EQ (readText (*paths[other]), expected[other]) << "the other outputs as usual";
        }

        // Both are removed so that the next pass can make the FIFO again and starts with no
        // received file.
        unlink (fifo.c_str());
        unlink (directory.path ("received").c_str());
    }
}

TEST (RenderToolFiles, ASocketReceivesTheFileThroughAConnection)
{
    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const auto expected = referenceBytes (in);
    const auto socketPath = directory.path ("sock");

    // A listener in this process and, in another, the one who accepts and keeps what arrives.
    sockaddr_un address {};
    // The listener is created in this process before forking, so it already accepts connections
    // when the tool starts.
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL copied below, hence strictly less.
    ASSERT_LT (socketPath.size(), sizeof (address.sun_path));
    // The size plus one also copies the terminating NUL.
    std::memcpy (address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const auto listener = socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ (bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (listen (listener, 1), 0);

    // The child inherits the listening socket and accepts on it; the parent goes on to run the
    // tool.
    const auto receiver = fork();

    if (receiver == 0)
    {
        // Blocks until the tool connects to the socket path; a failed accept leaves the copy loop
        // below unrun.
        const auto connection = accept (listener, nullptr, nullptr);
        const auto output = open (directory.path ("received").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::array<char, 4096> chunk {};

        // Reads until the tool closes its end of the connection, where read returns 0.
        for (ssize_t got = 0; connection >= 0 && (got = read (connection, chunk.data(), chunk.size())) > 0;)
            if (write (output, chunk.data(), static_cast<size_t> (got)) != got)
                _exit (1);

        _exit (0);
    }

    // The parent no longer needs its copy; the child's copy keeps the socket listening.
    close (listener);
    const RenderFiles files { in, socketPath, directory.path ("s.png"), directory.path ("s.state") };
    const auto run = runTool (files.arguments());

    // After a failure the tool may never have connected, leaving the child blocked in accept, so
    // it is killed before waiting.
    if (run.exitCode != 0)
        kill (receiver, SIGKILL);

    waitpid (receiver, nullptr, 0);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // Replacing the socket with a file would also have broken the listener's path.
    EXPECT_TRUE (S_ISSOCK (modeOf (socketPath))) << "still a socket";
    EXPECT_EQ (readText (directory.path ("received")), expected[0]);

    // Removing the temporary folder leaves sockets behind.
    unlink (socketPath.c_str());
}

TEST (RenderToolFiles, ACharacterDeviceStaysACharacterDevice)
{
    // mknod of a character device needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";

    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const RenderFiles files { in, directory.path ("null-out"), directory.path ("null-spectrum"),
                              directory.path ("null-state") };

    // Each of the three outputs becomes a character device node with the same numbers; a system
    // that refuses to make one skips the whole test.
    for (const auto& device : { files.out, files.spectrum, files.state })
        if (mknod (device.c_str(), S_IFCHR | 0666, makedev (1, 3)) != 0)
            GTEST_SKIP() << "this system refuses device nodes here (" << std::strerror (errno) << ")";

    const auto run = runTool (files.arguments());
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // Each node must still be a character device with the same device number afterwards, so none
    // was replaced by a plain file.
    for (const auto& device : { files.out, files.spectrum, files.state })
    {
        SCOPED_TRACE (device);
        struct stat status
        {
        };
        ASSERT_EQ (lstat (device.c_str(), &status), 0);
        EXPECT_TRUE (S_ISCHR (status.st_mode));
        EXPECT_EQ (status.st_rdev, makedev (1, 3));
    }

    // Exactly these four names, so no temporary file was left beside the device nodes.
    EXPECT_EQ (directory.names(),
               (std::vector<std::string> { "in.wav", "null-out", "null-spectrum", "null-state" }));
}

TEST (RenderToolFiles, SymbolicLinksKeepPointingAtTargetsThatHoldTheRender)
{
    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const auto expected = referenceBytes (in);
    juce::File (directory.path ("takes")).createDirectory();

    // Existing targets in another folder, through relative links; and a link to a target that
    // does not exist yet, which the render creates.
    writeText (directory.path ("takes/out.wav"), "an earlier render");
    // Both existing targets hold text that no render produces, so the checks below tell whether
    // they were rewritten.
    writeText (directory.path ("takes/s.png"), "an earlier picture");
    // Relative targets are resolved from the folder that holds the link, here the test directory.
    ASSERT_EQ (symlink ("takes/out.wav", directory.path ("out.wav").c_str()), 0);
    ASSERT_EQ (symlink ("takes/s.png", directory.path ("s.png").c_str()), 0);
    // A dangling link: the state's target does not exist until the render creates it.
    ASSERT_EQ (symlink ("takes/new.state", directory.path ("s.state").c_str()), 0);

    const RenderFiles files { in, directory.path ("out.wav"), directory.path ("s.png"),
                              directory.path ("s.state") };
    const auto run = runTool (files.arguments());
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The links themselves must keep their text; a rename over a link would have turned it into a
    // plain file.
    EXPECT_EQ (linkTarget (files.out), "takes/out.wav");
    EXPECT_EQ (linkTarget (files.spectrum), "takes/s.png");
    EXPECT_EQ (linkTarget (files.state), "takes/new.state");
    EXPECT_EQ (readText (directory.path ("takes/out.wav")), expected[0]);
    EXPECT_EQ (readText (directory.path ("takes/s.png")), expected[1]);
    EXPECT_EQ (readText (directory.path ("takes/new.state")), expected[2]);
    // The names at the top level are only the links and the folder; nothing was created beside the
    // links.
    EXPECT_EQ (directory.names(),
               (std::vector<std::string> { "in.wav", "out.wav", "s.png", "s.state", "takes" }));
    // Exactly the three targets are in takes, so no temporary file was left beside them either.
    EXPECT_EQ (
        juce::File (directory.path ("takes")).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3)
        << "no temporary file left beside the targets";
}

TEST (RenderToolFiles, ReplacedFilesKeepTheirPermissionBitsAndNewOnesFollowTheUmask)
{
    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");

    // The modes include 0604, where others have more than the group, and the executable 0755, so
    // none of them can pass only by matching what a new file gets.
    for (const mode_t mode : { 0600, 0640, 0664, 0604, 0755 })
    {
        SCOPED_TRACE (mode);
        const RenderFiles files { in, directory.path ("out.wav"), directory.path ("s.png"),
                                  directory.path ("s.state") };

        for (const auto& path : { files.out, files.spectrum, files.state })
        {
            writeText (path, "earlier");
            // chmod after writing, because the mode writeText creates a file with depends on the
            // umask; chmod sets exactly the mode under test.
            ASSERT_EQ (chmod (path.c_str(), mode), 0);
        }

        const auto run = runTool (files.arguments());
        ASSERT_EQ (run.exitCode, 0) << run.err;

        for (const auto& path : { files.out, files.spectrum, files.state })
        {
            // Changed content shows the file was rewritten, not left untouched with its old bits.
            EXPECT_NE (readText (path), "earlier") << path;
            // Masking with 07777 drops the file-type bits so that only the permission bits,
            // including setuid, setgid and sticky, are compared.
            EXPECT_EQ (modeOf (path) & 07777, mode) << path;
        }

        // The outputs are removed so that the next mode starts from newly created files.
        for (const auto& path : { files.out, files.spectrum, files.state })
            unlink (path.c_str());
    }

    const RenderFiles fresh { in, directory.path ("new.wav"), directory.path ("new.png"),
                              directory.path ("new.state") };
    const auto run = runTool (fresh.arguments());
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // A new file gets 0666 limited by the umask and no execute bits. Example: umask 022 gives
    // 0644, umask 077 gives 0600.
    for (const auto& path : { fresh.out, fresh.spectrum, fresh.state })
        EXPECT_EQ (modeOf (path) & 07777, 0666 & ~currentUmask()) << path;
}

TEST (RenderToolFiles, AWritableFileInAFolderThatMayNotBeWrittenIsWrittenInPlace)
{
    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const auto expected = referenceBytes (in);
    const auto locked = directory.path ("locked");
    const auto scratch = directory.path ("tmp");
    juce::File (locked).createDirectory();
    juce::File (scratch).createDirectory();

    const RenderFiles files { in, locked + "/out.wav", locked + "/s.png", locked + "/s.state" };

    for (const auto& path : { files.out, files.spectrum, files.state })
    {
        writeText (path, "earlier");
        // Writable by anyone, so that nobody may write the files themselves while the folder
        // around them stays locked.
        ASSERT_EQ (chmod (path.c_str(), 0666), 0);
    }

    auto setup = withTemporaryFolder (scratch);

    // Root may write any folder, so the tool runs as nobody in a folder only root may write.
    if (geteuid() == 0)
    {
        // Running as nobody restores the refusal that root would otherwise override.
        setup.userId = nobody;
        // The test directory is opened to others so that nobody can reach the files inside it.
        ASSERT_EQ (chmod (directory.root().c_str(), 0755), 0);
        ASSERT_EQ (chmod (in.c_str(), 0644), 0);
        // nobody must be able to create and remove its temporary files in the scratch folder.
        ASSERT_EQ (chmod (scratch.c_str(), 0777), 0);
    }

    // Without write permission on the folder, nothing can be created or renamed in it, so
    // replacing OUT is impossible and OUT can only be written in place.
    ASSERT_EQ (chmod (locked.c_str(), 0555), 0);
    struct stat before
    {
    };
    // The inode before the render, compared afterwards to tell an in-place write from a
    // replacement.
    stat (files.out.c_str(), &before);

    const auto run = runTool (files.arguments(), setup);
    // Writable again straight away, before any skip or assertion can leave the test, so the test
    // directory can still be removed.
    chmod (locked.c_str(), 0755);

    // toolOutOfReach is the exit code the support code reports when user nobody cannot reach the
    // built tool, which is a property of the machine and not of the tool.
    if (setup.userId && run.exitCode == toolOutOfReach)
        GTEST_SKIP() << "user nobody cannot reach the built tool from here";

    ASSERT_EQ (run.exitCode, 0) << run.err;

    struct stat after
    {
    };
    stat (files.out.c_str(), &after);
    // A replacement would carry a new inode; the same inode means the existing file was
    // overwritten.
    EXPECT_EQ (after.st_ino, before.st_ino) << "the same file, written in place";
    EXPECT_EQ (readText (files.out), expected[0]);
    EXPECT_EQ (readText (files.spectrum), expected[1]);
    EXPECT_EQ (readText (files.state), expected[2]);
    // Exactly the three outputs in the locked folder, and nothing in scratch: no temporary file
    // left in either place.
    EXPECT_EQ (juce::File (locked).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3);
    EXPECT_EQ (juce::File (scratch).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (RenderToolFiles, StandardInputAndOutputCarryTheAudio)
{
    const TempDirectory directory;
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    const auto wav = writeInput (directory, "in.wav");
    const auto flac = directory.path ("in.flac");
    // A one-channel, 24-bit FLAC at 44100 Hz, so that a container other than WAV is read from
    // standard input below.
    writeAudio (flac, testSignal (1, 44100, 5000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 8));

    // OUT "-": standard output carries the WAV a file would hold, and only that; the summary
    // goes to standard error.
    const auto toFile = runTool ({ wav, directory.path ("file.wav"), "--tail", "0.1" });
    ASSERT_EQ (toFile.exitCode, 0) << toFile.err;
    // The same render, with "-" as OUT so that the audio comes out on standard output.
    const auto toStandardOutput = runTool ({ wav, "-", "--tail", "0.1" }, withTemporaryFolder (scratch));
    ASSERT_EQ (toStandardOutput.exitCode, 0) << toStandardOutput.err;
    // The same bytes as the file: standard output is a file here, so the lengths that were left
    // open while the stream ran are written into its header at the end.
    auto streamed = readText (directory.path ("file.wav"));
    // The file must hold more than the 44-byte header used elsewhere in this file, so the
    // comparison below is not between two empty outputs.
    ASSERT_GT (streamed.size(), 44u);

    // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch prints only a byte count instead of
    // both binary strings.
    EXPECT_TRUE (toStandardOutput.out == streamed) << toStandardOutput.out.size() << " bytes";
    // The summary on standard error names standard output as the destination, with its container
    // and sample format.
    EXPECT_NE (toStandardOutput.err.find ("standard output (WAV, 16-bit)"), std::string::npos)
        << toStandardOutput.err;
    EXPECT_NE (toStandardOutput.err.find ("real time"), std::string::npos);

    // IN "-": any container, here FLAC, which libsndfile cannot read from a pipe by itself.
    for (const auto& input : { wav, flac })
    {
        SCOPED_TRACE (input);
        // The extension including its dot, such as ".wav" or ".flac", so both renders of an input
        // write the same container.
        const auto extension = input.substr (input.rfind ('.'));
        const auto fromFile = directory.path ("from-file" + extension);
        const auto fromPipe = directory.path ("from-pipe" + extension);
        // A reference rendered straight from the file, compared with the render from a pipe below.
        ASSERT_EQ (runTool ({ input, fromFile, "--quiet" }).exitCode, 0);

        auto setup = withTemporaryFolder (scratch);
        // The whole input is handed to the tool on standard input, as a pipe would carry it.
        setup.standardInput = readText (input);
        const auto run = runTool ({ "-", fromPipe, "--quiet" }, setup);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (readText (fromPipe), readText (fromFile));
    }

    // IN a FIFO that another process writes into.
    const auto fifo = directory.path ("in.fifo");
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
    // Opening the FIFO for writing blocks the child until the tool opens it for reading.
    BackgroundCopy writer (wav, fifo);
    const auto fromFifo =
        runTool ({ fifo, directory.path ("from-fifo.wav"), "--quiet" }, withTemporaryFolder (scratch));
    // Called before the assertion, so the child is reaped or stopped even when the render failed.
    writer.finish (fromFifo.exitCode == 0);
    ASSERT_EQ (fromFifo.exitCode, 0) << fromFifo.err;
    // Compared with the render of the same WAV made from a plain file inside the loop above.
    EXPECT_EQ (readText (directory.path ("from-fifo.wav")), readText (directory.path ("from-file.wav")));

    // Both at once: a filter in a pipeline. A FLAC arriving on standard input leaves as WAV.
    auto setup = withTemporaryFolder (scratch);
    setup.standardInput = readText (flac);
    // Both IN and OUT are "-": the tool reads standard input and writes standard output in the
    // same run.
    const auto filter = runTool ({ "-", "-", "--quiet" }, setup);
    ASSERT_EQ (filter.exitCode, 0) << filter.err;
    // Written to a file so that readAudio can parse it as it would any WAV.
    writeText (directory.path ("filtered.wav"), filter.out);
    const auto filtered = readAudio (directory.path ("filtered.wav"));
    const auto direct = readAudio (directory.path ("from-file.flac"));
    // The WAV keeps the input's 24-bit samples.
    EXPECT_EQ (filtered.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // firstDifference gives -1 when the two sample lists agree throughout, so the filter changed
    // none of the samples.
    EXPECT_EQ (firstDifference (filtered.samples, direct.samples), -1);

    // Every render above that used standard input or output had scratch as TMPDIR, so any spool
    // left behind would be counted here.
    EXPECT_EQ (juce::File (scratch).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "the spools of standard input and output are removed";
}

namespace
{
/** Writes all of `bytes` into a pipe; false when its reader has gone. */
bool writeAllTo (int descriptor, const std::string& bytes)
{
    // write may take only part of what it is given, especially on a pipe, so the loop resumes at
    // the first byte not yet written.
    for (size_t done = 0; done < bytes.size();)
    {
        const auto written = write (descriptor, bytes.data() + done, bytes.size() - done);

        // With SIGPIPE ignored, a write after the reader has gone returns -1 instead of killing
        // the test, and ends the loop here.
        if (written <= 0)
            return false;

        done += static_cast<size_t> (written);
    }

    return true;
}

/** Reads what `descriptor` has until it holds at least `wanted` bytes, it ends, or the deadline
    passes; appends to `received`. */
void readUntil (int descriptor, size_t wanted, std::string& received, std::chrono::seconds deadline)
{
    // An absolute end time, so the total wait is bounded however many reads it takes.
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::array<char, 65536> chunk {};

    while (received.size() < wanted && std::chrono::steady_clock::now() < end)
    {
        pollfd ready { descriptor, POLLIN, 0 };

        // poll wakes at least every 100 ms, so the deadline is checked even when nothing arrives;
        // a failed poll, such as one interrupted by a signal, is simply tried again.
        if (poll (&ready, 1, 100) <= 0)
            continue;

        const auto got = read (descriptor, chunk.data(), chunk.size());

        // 0 means every write end of the pipe is closed, so nothing more will arrive; an error
        // also stops the reading.
        if (got <= 0)
            return;

        received.append (chunk.data(), static_cast<size_t> (got));
    }
}
} // namespace

TEST (RenderToolFiles, AWavStreamFlowsThroughWhileItsInputIsStillBeingWritten)
{
    const TempDirectory directory;
    const auto file = directory.path ("in.wav");
    // Four seconds of one channel at 48000 Hz.
    const long frames = 48000 * 4;
    writeAudio (file, testSignal (1, 48000, frames, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 9));
    // The reference render, from a complete file, that the streamed output must match apart from
    // its header lengths.
    const auto fromFile = runTool ({ file, directory.path ("from-file.wav"), "--quiet" });
    ASSERT_EQ (fromFile.exitCode, 0) << fromFile.err;

    // A live source: its header leaves the length open, and only the first second has been
    // written when the first output is looked for.
    auto input = readText (file);
    // The canonical WAV header: its RIFF chunk length sits at byte 4 and its data chunk length at
    // byte 40, both of which are overwritten below.
    const auto header = size_t { 44 };
    input.replace (4, 4, "\xff\xff\xff\xff");
    input.replace (40, 4, "\xff\xff\xff\xff");
    // One second of one-channel 16-bit audio after the header: 44 + 48000 × 2 = 96044 bytes.
    const auto firstSecond = header + 48000 * 2;

    std::array<int, 2> toTool {};
    std::array<int, 2> fromTool {};
    ASSERT_EQ (pipe (toTool.data()), 0);
    ASSERT_EQ (pipe (fromTool.data()), 0);
    // The tool is started by hand rather than through runTool, because the test must write its
    // input and read its output at the same time.
    const std::string tool = RUZO_RENDER_TOOL;
    std::vector<std::string> arguments { tool, "-", "-", "--quiet" };
    // argv points into the strings of arguments, which must therefore outlive the exec; both are
    // built before the fork so the child only execs.
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);
    const auto pid = fork();

    if (pid == 0)
    {
        // The child's standard input and output become the pipe ends the test talks to.
        dup2 (toTool[0], STDIN_FILENO);
        dup2 (fromTool[1], STDOUT_FILENO);

        // All four original descriptors are closed; if the child kept the write end of toTool, the
        // tool's standard input would never reach end of file.
        for (const auto descriptor : { toTool[0], toTool[1], fromTool[0], fromTool[1] })
            close (descriptor);

        execv (tool.c_str(), argv.data());
        // 127 if execv fails, the shell's code for a command that could not be run.
        _exit (127);
    }

    // The parent closes the ends it does not use; without closing the write end of fromTool,
    // reading would never see end of file after the tool exits.
    close (toTool[0]);
    close (fromTool[1]);
    // Ignored so that a write after the tool has gone fails in writeAllTo rather than killing the
    // test; restored below.
    const auto previous = signal (SIGPIPE, SIG_IGN);
    std::string received;

    // The header and one block of 512 samples of audio, while the input is still open.
    const auto firstBlock = header + 512 * 2;
    // 1068 bytes, the header plus one block of 512 two-byte samples, must arrive while the rest of
    // the input has not been written yet.
    EXPECT_TRUE (writeAllTo (toTool[1], input.substr (0, firstSecond)));
    readUntil (fromTool[0], firstBlock, received, std::chrono::seconds (60));
    EXPECT_GE (received.size(), firstBlock) << "audio left before the input ended";

    // The rest is written while the output is read, as a pipeline does.
    std::thread writer (
        [&]
        {
            // Written from a thread, because the tool's output must be drained at the same time or
            // both pipes could fill up and each side would wait for the other.
            writeAllTo (toTool[1], input.substr (firstSecond));
            // Closing the write end is what gives the tool end of file on standard input.
            close (toTool[1]);
        });
    // With the maximum size as the goal, only end of file or the 600-second deadline ends the
    // reading.
    readUntil (fromTool[0], std::numeric_limits<size_t>::max(), received, std::chrono::seconds (600));
    writer.join();
    close (fromTool[0]);
    signal (SIGPIPE, previous);
    int status = 0;
    // Reaps the tool and reads its exit status only after all of its output has been read.
    waitpid (pid, &status, 0);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);

    auto expected = readText (directory.path ("from-file.wav"));
    ASSERT_GT (expected.size(), header);
    // Through a pipe the lengths stay open: sox's placeholders for a stream.
    expected.replace (4, 4, std::string ("\x24\xf0\xff\x7f", 4));
    // The explicit length of 4 is needed because the literal holds a NUL byte, where a constructor
    // taking only a char pointer would stop.
    expected.replace (40, 4, std::string ("\x00\xf0\xff\x7f", 4));
    // Compared with == and a size message, so a mismatch does not print all the bytes.
    EXPECT_TRUE (received == expected) << received.size() << " bytes, " << expected.size() << " expected";
}

TEST (RenderToolFiles, ABrokenPipeRemovesTheTemporaryFilesLikeAnInterruption)
{
    const TempDirectory directory;
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    const auto in = writeInput (directory, "in.wav");
    writeText (directory.path ("s.png"), "an earlier picture");
    // The names before the render, so the check afterwards proves nothing new appeared beside
    // --spectrum.
    const auto before = directory.names();

    auto setup = withTemporaryFolder (scratch);
    // The tool's standard output has no reader, so its first write of audio hits a broken pipe.
    setup.standardOutputClosed = true;
    const auto run = runTool ({ in, "-", "--spectrum", directory.path ("s.png"), "--quiet" }, setup);

    // 128 + SIGPIPE is the status a shell shows for a process ended by that signal; here the tool
    // exits with it instead of dying.
    EXPECT_EQ (run.exitCode, 128 + SIGPIPE) << run.err;
    EXPECT_EQ (directory.names(), before) << "no temporary file beside --spectrum";
    // The earlier picture is not replaced by a spectrum from a render that did not finish.
    EXPECT_EQ (readText (directory.path ("s.png")), "an earlier picture");
    EXPECT_EQ (juce::File (scratch).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (RenderToolFiles, AudioIsNeitherReadFromNorWrittenToATerminal)
{
    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const auto before = directory.names();
    ToolSetup setup;
    // The tool's standard input and output are a terminal.
    setup.onTerminal = true;

    struct Case
    {
        std::vector<std::string> arguments;
        const char* message;
    };

    // Each case names audio or a state on a terminal and the message expected on standard error.
    const Case cases[] = {
        { { "-", directory.path ("out.wav") }, "standard input is a terminal" },
        { { in, "-" }, "standard output is a terminal" },
        { { in, directory.path ("out.wav"), "--save-state", "-" }, "standard output is a terminal" },
    };

    for (const auto& c : cases)
    {
        ToolRun run;

        try
        {
            // A runTool that throws, taken here as having no terminal to give the tool, skips the
            // test with its message.
            run = runTool (c.arguments, setup);
        }
        catch (const std::runtime_error& error)
        {
            GTEST_SKIP() << error.what();
        }

        // Refused with exit code 2, and with no file created, so the directory's names stay as
        // they were.
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_EQ (directory.names(), before);
    }
}

namespace
{
// stat follows links, so this is the inode of the file a name leads to; two names of one file give
// the same number. A failed stat gives 0.
ino_t inodeOf (const std::string& path)
{
    struct stat status
    {
    };
    stat (path.c_str(), &status);
    return status.st_ino;
}

// -1 for a path that cannot be stat'ed, so a missing file is told apart from an empty one.
long long sizeOf (const std::string& path)
{
    struct stat status
    {
    };
    return stat (path.c_str(), &status) == 0 ? static_cast<long long> (status.st_size) : -1;
}

// Counts files and folders directly inside, without descending into subfolders.
int filesIn (const std::string& folder)
{
    return juce::File (folder).getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

/** A tmpfs of `bytes` mounted on a folder of the test's own, unmounted when the object ends. */
class SmallFilesystem
{
public:
    // Mounting needs root; a failure is not thrown but kept in failure, so the tests can skip with
    // its reason.
    SmallFilesystem (const std::string& folder, long bytes)
        : mountPoint (folder)
    {
        juce::File (folder).createDirectory();
        // mode=0777 on the root of the tmpfs, so users other than root may create files on it too.
        const auto options = "size=" + std::to_string (bytes) + ",mode=0777";
        // The source name is only a label; nosuid, nodev and noexec keep anything written there
        // from running or acting as a device.
        mounted = mount ("ruzo-render-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                         options.c_str())
                  == 0;
        // errno is copied at once, before any later call can overwrite it.
        failure = mounted ? 0 : errno;
    }

    ~SmallFilesystem()
    {
        // MNT_DETACH detaches the mount even while something still uses it, so the destructor
        // cannot fail on a busy filesystem.
        if (mounted)
            umount2 (mountPoint.c_str(), MNT_DETACH);
    }

    // Copying is forbidden so that one mount cannot be unmounted by two objects.
    SmallFilesystem (const SmallFilesystem&) = delete;
    SmallFilesystem& operator= (const SmallFilesystem&) = delete;

    bool isMounted() const { return mounted; }
    int error() const { return failure; }

private:
    std::string mountPoint;
    bool mounted = false;
    int failure = 0;
};

/** Fills the filesystem that holds `folder` until it refuses another byte. */
void fillUp (const std::string& folder)
{
    // A single file takes all the free space; later tests count it as the only file left on the
    // filesystem.
    const auto descriptor = open ((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::array<char, 4096> zeros {};

    // Whole 4096-byte chunks first, until a write is refused or writes nothing.
    while (descriptor >= 0 && write (descriptor, zeros.data(), zeros.size()) > 0)
    {
    }

    // Then single bytes, to take the remainder that is smaller than a chunk, so not one byte is
    // left free.
    while (descriptor >= 0 && write (descriptor, zeros.data(), 1) > 0)
    {
    }

    if (descriptor >= 0)
        close (descriptor);
}
} // namespace

TEST (RenderToolFiles, AHardLinkedOutIsWrittenInPlaceSoEveryNameHoldsTheRender)
{
    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const auto expected = referenceBytes (in);
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    const RenderFiles files { in, directory.path ("out.wav"), directory.path ("s.png"),
                              directory.path ("s.state") };

    for (const auto& path : { files.out, files.spectrum, files.state })
    {
        writeText (path, "earlier");
        ASSERT_EQ (chmod (path.c_str(), 0640), 0);
        // A second name for each output: replacing the file under one name would leave the other
        // name holding the earlier text.
        ASSERT_EQ (link (path.c_str(), (path + ".other-name").c_str()), 0);
    }

    const auto run = runTool (files.arguments(), withTemporaryFolder (scratch));
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const std::array paths { files.out, files.spectrum, files.state };

    for (size_t which = 0; which < 3; ++which)
    {
        const auto& path = paths[which];
        SCOPED_TRACE (path);
        // Both names still lead to the same inode, so the file was written in place and the link
        // kept.
        EXPECT_EQ (inodeOf (path), inodeOf (path + ".other-name")) << "the link is kept";
        EXPECT_EQ (readText (path), expected[which]);
        // The 0640 set before the render is kept as well.
        EXPECT_EQ (modeOf (path) & 07777, 0640u);
    }

    // In-place writing of these outputs leaves nothing behind in the TMPDIR given to the tool.
    EXPECT_EQ (filesIn (scratch), 0);
}

TEST (RenderToolFiles, InterruptingTheInPlaceWriteLeavesOutAsItWasOrAsTheWholeRender)
{
    const TempDirectory directory;
    const auto in = directory.path ("long.wav");
    const auto out = directory.path ("out.wav");
    const auto reference = directory.path ("reference.wav");
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    const std::string earlier = "an earlier render";

    // A hard-linked OUT is written in place. The tool is looked at only while it is stopped, and
    // the interrupt is sent as soon as OUT is seen to change; should the write ever slip between
    // two looks, it is tried again on a longer input.
    for (long seconds = 60;; seconds *= 4)
    {
        SCOPED_TRACE (seconds);
        // One channel at 48000 Hz, seconds × 48000 frames long.
        writeAudio (in, testSignal (1, 48000, 48000 * seconds, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        const std::vector<std::string> arguments { in, out, "--block", "4096", "--quiet" };
        // The reference uses the same block size as the interrupted run, so its bytes are exactly
        // what the whole render writes.
        ASSERT_EQ (runTool ({ in, reference, "--block", "4096", "--quiet" }).exitCode, 0);
        // Both names are removed before OUT is made again with a fresh second name, so each
        // attempt starts the same way.
        unlink (out.c_str());
        unlink ((out + ".other-name").c_str());
        writeText (out, earlier);
        ASSERT_EQ (link (out.c_str(), (out + ".other-name").c_str()), 0);

        // Started without waiting for it, with TMPDIR set so leftovers can be counted.
        const auto pid = startTool (arguments, { "TMPDIR=" + scratch });
        int status = 0;
        // OUT is seen to change once its size differs from the 17 bytes of the earlier text.
        const bool caught = interruptOnceSeen (
            pid, [&] { return sizeOf (out) != static_cast<long long> (earlier.size()); }, status);

        // The change was not seen before the tool ended, so the attempt is made again on a longer
        // input.
        if (! caught)
            continue;

        ASSERT_TRUE (WIFEXITED (status));
        // The interrupted tool exits with status 130 instead of dying by the signal.
        EXPECT_EQ (WEXITSTATUS (status), 130);
        const auto now = readText (out);
        // OUT may hold only the earlier text or the whole reference render, never a part of it.
        EXPECT_TRUE (now == earlier || now == readText (reference))
            << "OUT holds " << now.size() << " bytes, neither the earlier file nor the whole render";
        // The second name still leads to the same file.
        EXPECT_EQ (inodeOf (out), inodeOf (out + ".other-name"));
        EXPECT_EQ (filesIn (scratch), 0) << "no temporary file left";
        return;
    }
}

namespace
{
/** Starts the tool with the test hook that stops it at `point`, sends `signalNumber` while it is
    stopped there and lets it go on; returns its wait status, or nothing when it ended without
    reaching the point, and what it wrote on standard error into `err`. Nothing depends on timing:
    the signal is pending before the tool runs on. A signal for the whole process goes to whichever
    of its threads takes it first; `toTheStoppedThread` sends it to the thread that stopped (the
    main thread), as a fault there would raise it. */
std::optional<int> signalledAt (const std::vector<std::string>& arguments, const std::string& scratch,
                                const char* point, int signalNumber, std::string* err = nullptr,
                                bool toTheStoppedThread = false)
{
    // The tool's standard error goes to a file in its own temporary directory, removed when this
    // function returns.
    const TempDirectory capture;
    const auto errorFile = capture.path ("stderr");
    // The environment variable makes the tool stop itself at the named point, which waitpid with
    // WUNTRACED then reports.
    const auto pid = startTool (
        arguments, { "TMPDIR=" + scratch, std::string ("RUZO_RENDER_TEST_STOP_AT=") + point }, errorFile);
    int status = 0;
    // Returns when the tool stops or when it ends; the status tells which.
    waitpid (pid, &status, WUNTRACED);
    const auto stopped = WIFSTOPPED (status);

    if (stopped)
    {
        // tgkill with the pid as the thread id targets the main thread, whose thread id equals the
        // process id, so the signal cannot land on another thread.
        if (toTheStoppedThread)
            syscall (SYS_tgkill, pid, pid, signalNumber);
        else
            kill (pid, signalNumber);

        // The signal was sent while the tool was stopped, so it is already pending when SIGCONT
        // lets it run on.
        kill (pid, SIGCONT);
        waitpid (pid, &status, 0);
    }

    if (err != nullptr)
        *err = readText (errorFile);

    // nullopt when the tool ended without stopping, meaning it never reached the point.
    return stopped ? std::optional (status) : std::nullopt;
}

/** A mono 16-bit input of two seconds: its render spans several chunks of the in-place copy. */
std::string writeLongerInput (const TempDirectory& directory)
{
    const auto path = directory.path ("long.wav");
    // One channel, 48000 Hz, 96000 frames: two seconds.
    writeAudio (path, testSignal (1, 48000, 96000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6));
    return path;
}
} // namespace

TEST (RenderToolFiles, EveryTerminatingSignalDuringTheInPlaceCopyWaitsForTheCopyToEnd)
{
    const TempDirectory directory;
    const auto in = writeLongerInput (directory);
    const auto out = directory.path ("out.wav");
    const auto reference = directory.path ("reference.wav");
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    // The reference is rendered with the same --tail 0 as the signalled runs, so their outputs
    // must match it exactly.
    ASSERT_EQ (runTool ({ in, reference, "--tail", "0", "--quiet" }).exitCode, 0);
    const auto rendered = readText (reference);

    // Signals whose default action ends the process, including the first real-time signal.
    const std::array signals { SIGINT,  SIGTERM,   SIGHUP,  SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2,
                               SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGRTMIN };

    for (const auto signalNumber : signals)
    {
        SCOPED_TRACE (strsignal (signalNumber));
        unlink (out.c_str());
        unlink ((out + ".other-name").c_str());
        // Each signal starts from a fresh OUT with a fresh second name.
        writeText (out, "an earlier render");
        ASSERT_EQ (link (out.c_str(), (out + ".other-name").c_str()), 0);

        std::string err;
        // The signal arrives while the tool is stopped at the start of the in-place copy.
        const auto status =
            signalledAt ({ in, out, "--tail", "0", "--quiet" }, scratch, "in-place-copy", signalNumber, &err);
        ASSERT_TRUE (status.has_value()) << "the tool never reached the in-place copy";
        // The message gives the signal's number and name and says OUT was written completely, on a
        // single line.
        EXPECT_EQ (err, "ruzo-render: stopped by signal " + std::to_string (signalNumber) + " ("
                            + strsignal (signalNumber) + ") after " + out + " was written completely\n");
        // The tool must exit by itself; ending by the signal would mean the copy was not waited
        // for.
        ASSERT_TRUE (WIFEXITED (*status)) << "ended by signal " << WTERMSIG (*status);
        // 128 plus the signal's number, the status a shell would show for a process the signal
        // ended.
        EXPECT_EQ (WEXITSTATUS (*status), 128 + signalNumber);
        // OUT holds the whole render, not the earlier text or a part.
        EXPECT_TRUE (readText (out) == rendered)
            << "OUT holds " << sizeOf (out) << " bytes, not the whole render";
        EXPECT_EQ (inodeOf (out), inodeOf (out + ".other-name"));
        EXPECT_EQ (filesIn (scratch), 0) << "no temporary file left";
    }
}

TEST (RenderToolFiles, ACrashRemovesTheTemporaryFilesAndEndsAsTheCrashWould)
{
    const TempDirectory directory;
    const auto in = writeLongerInput (directory);
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    const auto linked = directory.path ("linked.wav");
    // An existing file with a second name, so that OUT written there goes in place.
    writeText (linked, "an earlier render");
    ASSERT_EQ (link (linked.c_str(), directory.path ("other-name.wav").c_str()), 0);
    // Names before the runs, so that any temporary file left beside OUT shows as a difference.
    const auto before = directory.names();

    // Renamed into place (a new OUT, picture and state), and written in place (a linked OUT).
    const std::vector<std::string> renamed { in,
                                             directory.path ("out.wav"),
                                             "--spectrum",
                                             directory.path ("s.png"),
                                             "--save-state",
                                             directory.path ("s.state"),
                                             "--quiet" };
    const std::vector<std::string> inPlace { in, linked, "--quiet" };

    // Signals that a fault or abort in the tool would raise.
    for (const auto signalNumber : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        for (const auto& [arguments, point] :
             { std::pair { renamed, "rendered" }, { inPlace, "in-place-copy" } })
        {
            SCOPED_TRACE (std::string (strsignal (signalNumber)) + " at " + point);
            // Sent to the stopped main thread, where a fault in that thread would raise it.
            const auto status = signalledAt (arguments, scratch, point, signalNumber, nullptr, true);
            ASSERT_TRUE (status.has_value()) << "the tool never reached " << point;
            // Unlike the terminating signals above, these must end the tool by the signal itself
            // rather than by exit.
            ASSERT_TRUE (WIFSIGNALED (*status)) << "exited with " << WEXITSTATUS (*status);
            EXPECT_EQ (WTERMSIG (*status), signalNumber);
            // No temporary file remains beside OUT, nor in the TMPDIR given to the tool.
            EXPECT_EQ (directory.names(), before) << "no temporary file beside OUT";
            EXPECT_EQ (filesIn (scratch), 0) << "no temporary file in $TMPDIR";
        }
}

TEST (RenderToolFiles, ARenderBeyondTheFileSizeLimitIsRefusedAndLeavesOutAsItWas)
{
    const TempDirectory directory;
    const auto in = writeLongerInput (directory);
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    const auto existing = directory.path ("existing.wav");
    const auto linked = directory.path ("linked.wav");
    const std::string earlier = "an earlier render";
    writeText (existing, earlier);
    writeText (linked, earlier);
    ASSERT_EQ (link (linked.c_str(), directory.path ("other-name.wav").c_str()), 0);
    // Names before the runs; new.wav must not appear, nor any temporary file.
    const auto before = directory.names();

    // The render takes about 190 kB; "ulimit -f" allows 64 kB.
    for (const auto& out : { directory.path ("new.wav"), existing, linked })
    {
        SCOPED_TRACE (out);
        auto setup = withTemporaryFolder (scratch);
        // 65536 bytes, the 64 kB of the existing comment; the render does not fit.
        setup.fileSizeLimit = 65536;
        const auto run = runTool ({ in, out, "--quiet" }, setup);
        // Refused with exit code 2 and a single line on standard error naming the file size limit.
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE (run.err.find ("file size limit"), std::string::npos) << run.err;
        EXPECT_EQ (directory.names(), before);
        EXPECT_EQ (filesIn (scratch), 0);

        // Only the two files that existed before can be compared with their earlier text; the new
        // name is covered by the check of the names.
        if (out != directory.path ("new.wav"))
        {
            EXPECT_EQ (readText (out), earlier);
        }
    }
}

namespace
{
/** What a shell command prints on standard output; nothing when it fails. */
std::optional<std::string> commandOutput (const std::string& command)
{
    // Standard error is discarded, so only the command's standard output is collected.
    auto* pipe = popen ((command + " 2>/dev/null").c_str(), "r");

    if (pipe == nullptr)
        return std::nullopt;

    std::string text;
    std::array<char, 4096> chunk {};

    // Reads until fread returns 0 at the end of the command's output.
    for (size_t got = 0; (got = fread (chunk.data(), 1, chunk.size(), pipe)) > 0;)
        text.append (chunk.data(), got);

    // pclose returns the command's wait status, which is 0 only when it exited with 0; any other
    // status gives nullopt, so callers can also use this as a success test.
    return pclose (pipe) == 0 ? std::optional (text) : std::nullopt;
}

std::optional<std::string> accessList (const std::string& path)
{
    // --omit-header leaves out the comment lines that name the file, so the lists of two paths can
    // be compared as they are.
    return commandOutput ("getfacl --omit-header --absolute-names '" + path + "'");
}

uid_t ownerOf (const std::string& path)
{
    struct stat status
    {
    };
    stat (path.c_str(), &status);
    return status.st_uid;
}
} // namespace

TEST (RenderToolFiles, AReplacedFileKeepsItsOwnerItsAccessListAndItsMode)
{
    // Used only as a success test: both commands must be found on the path.
    if (! commandOutput ("command -v setfacl && command -v getfacl"))
        GTEST_SKIP() << "setfacl and getfacl (Debian's acl) are not installed";

    const TempDirectory directory;
    ASSERT_EQ (chmod (directory.root().c_str(), 0777), 0);
    const auto in = writeInput (directory, "in.wav");
    ASSERT_EQ (chmod (in.c_str(), 0644), 0);
    const auto reference = directory.path ("reference.wav");
    // The reference render that the replaced file must hold afterwards.
    ASSERT_EQ (runTool ({ in, reference, "--quiet" }).exitCode, 0);
    const auto rendered = readText (reference);
    const auto out = directory.path ("out.wav");
    writeText (out, "an earlier render");
    // Mode set before the list is added.
    ASSERT_EQ (chmod (out.c_str(), 0640), 0);

    // Adds an entry for user nobody; a filesystem without access lists refuses it and the test is
    // skipped.
    if (! commandOutput ("setfacl -m u:nobody:rw '" + out + "'"))
        GTEST_SKIP() << "the filesystem of " << directory.root() << " holds no access lists";

    // The list and the mode are read after setfacl, because adding a named entry can change the
    // group bits that the mode shows.
    const auto list = accessList (out);
    ASSERT_TRUE (list.has_value());
    const auto mode = modeOf (out) & 07777;

    // Replaced by its owner: the new file has the list and the mode of the old one.
    const auto byOwner = runTool ({ in, out, "--quiet" });
    ASSERT_EQ (byOwner.exitCode, 0) << byOwner.err;
    EXPECT_TRUE (readText (out) == rendered);
    // The replacement carries the same list and mode as the old file, and belongs to the user who
    // ran the tool.
    EXPECT_EQ (accessList (out), list);
    EXPECT_EQ (modeOf (out) & 07777, mode);
    EXPECT_EQ (ownerOf (out), geteuid());

    // A new file in a folder whose default list the old file did not have keeps having none.
    const auto plain = directory.path ("plain.wav");
    writeText (plain, "an earlier render");
    ASSERT_EQ (chmod (plain.c_str(), 0644), 0);
    const auto plainList = accessList (plain);
    // A default list on the folder would be given to any file newly created there; the replaced
    // file must not pick it up.
    ASSERT_TRUE (commandOutput ("setfacl -d -m u:nobody:rwx '" + directory.root() + "'"));
    const auto inFolderWithDefault = runTool ({ in, plain, "--quiet" });
    ASSERT_EQ (inFolderWithDefault.exitCode, 0) << inFolderWithDefault.err;
    EXPECT_EQ (accessList (plain), plainList);
    // The mode stays 0644 as well.
    EXPECT_EQ (modeOf (plain) & 07777, 0644u);
    // Removes the default list again, so the checks that follow are not affected by it.
    ASSERT_TRUE (commandOutput ("setfacl -k '" + directory.root() + "'"));

    // The rest needs root to make a file of root's that nobody may write.
    if (geteuid() != 0)
        return;

    // Root's file that user nobody may write through the list, in a folder nobody may write:
    // replacing it would make it nobody's, so it is written in place and stays root's.
    ASSERT_EQ (chown (out.c_str(), 0, 0), 0);
    // Rewritten after the chown, with the earlier text, so the render must overwrite it.
    writeText (out, "an earlier render");
    // The inode is compared afterwards to show the file was written in place.
    const auto inode = inodeOf (out);
    ToolSetup setup;
    setup.userId = nobody;
    const auto byNobody = runTool ({ in, out, "--quiet" }, setup);

    if (byNobody.exitCode == toolOutOfReach)
        GTEST_SKIP() << "user nobody cannot reach the built tool from here";

    ASSERT_EQ (byNobody.exitCode, 0) << byNobody.err;
    EXPECT_TRUE (readText (out) == rendered);
    // Still root's file, with the same list and mode.
    EXPECT_EQ (ownerOf (out), 0u);
    EXPECT_EQ (accessList (out), list);
    EXPECT_EQ (modeOf (out) & 07777, mode);
    EXPECT_EQ (inodeOf (out), inode) << "written in place";
}

namespace
{
/** The samples of a WAV held in `bytes` from `offset` on, read as a file would be. */
std::vector<float> samplesOf (const TempDirectory& directory, const std::string& bytes, size_t offset = 0)
{
    // Written to a file so that readAudio can parse it; offset skips any bytes placed before the
    // WAV, such as an earlier log.
    const auto path = directory.path ("samples-of.wav");
    writeText (path, bytes.substr (offset));
    auto samples = readAudio (path).samples;
    // The scratch file is removed again once its samples have been read.
    unlink (path.c_str());
    return samples;
}
} // namespace

TEST (RenderToolFiles, AnOutOrStateThatIsStandardOutputIsWrittenThroughItLikeADash)
{
    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const auto reference = directory.path ("reference.wav");
    const auto referenceState = directory.path ("reference.state");
    // The reference holds both the audio samples and the state the runs below must reproduce.
    ASSERT_EQ (runTool ({ in, reference, "--program", "Resofuzz", "--save-state", referenceState, "--quiet" })
                   .exitCode,
               0);
    const auto expected = readAudio (reference).samples;
    const auto linked = directory.path ("linked.wav");
    const auto other = directory.path ("other-name.wav");
    const std::string oldLog = "an earlier log line\n";

    struct Case
    {
        const char* label;
        // What the tool is given as OUT.
        std::string out;            ///< OUT as given
        // The file that standard output is redirected to, or empty when standard output is a pipe.
        std::string standardOutput; ///< the file behind descriptor 1; empty for a pipe
        // Standard output opened for appending, as >> would open it.
        bool append = false;
        // Where the render starts in that file: after the old log when appending, else 0.
        size_t offset = 0; ///< where the render starts in that file
    };

    // /dev/stdout, /proc/self/fd/1 and /dev/fd/1 all lead to the tool's descriptor 1; in the
    // hard-link case OUT is another name of the file standard output writes into.
    const Case cases[] = {
        { "> f.wav", "/dev/stdout", directory.path ("f.wav"), false, 0 },
        { "> f.wav, /proc/self/fd/1", "/proc/self/fd/1", directory.path ("f.wav"), false, 0 },
        { ">> log", "/dev/fd/1", directory.path ("log.txt"), true, oldLog.size() },
        { "a hard link to standard output's file", linked, other, false, 0 },
        { "a pipe", "/dev/stdout", "", false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Every case starts from a fresh pair of linked names and a fresh log.
        unlink (linked.c_str());
        unlink (other.c_str());
        writeText (linked, "an earlier render");
        ASSERT_EQ (link (linked.c_str(), other.c_str()), 0);
        writeText (directory.path ("log.txt"), oldLog);

        ToolSetup setup;
        setup.standardOutputFile = c.standardOutput;
        setup.appendToFile = c.append;
        // A pipe is used exactly when no file is given.
        setup.standardOutputPipe = c.standardOutput.empty();
        // No --quiet, so the summary is written and must keep out of the audio.
        const auto run = runTool ({ in, c.out, "--program", "Resofuzz" }, setup);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NE (run.err.find ("standard output (WAV"), std::string::npos) << "the summary: " << run.err;

        // For a file, its bytes; for a pipe, what the tool wrote on standard output.
        const auto bytes = c.standardOutput.empty() ? run.out : readText (c.standardOutput);
        // No part of the summary text may appear among the audio bytes.
        EXPECT_EQ (bytes.find ("output peak"), std::string::npos) << "no message among the audio";
        // When appending, the earlier log is kept ahead of the render.
        EXPECT_EQ (bytes.substr (0, c.offset), oldLog.substr (0, c.offset));
        // The samples from the render's start agree with the reference throughout.
        EXPECT_EQ (firstDifference (samplesOf (directory, bytes, c.offset), expected), -1);
        // Writing through the other name kept both names on one file.
        EXPECT_EQ (inodeOf (linked), inodeOf (other));
    }

    // A state on standard output: the state and nothing else.
    ToolSetup setup;
    // Standard output is a pipe here.
    setup.standardOutputPipe = true;
    const auto run = runTool (
        { in, directory.path ("out.wav"), "--program", "Resofuzz", "--save-state", "/dev/stdout" }, setup);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // Standard output carries exactly the reference state, with no audio and no message.
    EXPECT_TRUE (run.out == readText (referenceState)) << run.out.size() << " bytes";
    // The summary still goes to standard error and names the audio file.
    EXPECT_NE (run.err.find ("out.wav (WAV"), std::string::npos) << run.err;
}

TEST (RenderToolFiles, AFullDiskLeavesAnOutWrittenInPlaceAsItWas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs, and running as another user, needs root";

    const TempDirectory directory;
    // Opened for others so that nobody can reach the files inside.
    ASSERT_EQ (chmod (directory.root().c_str(), 0755), 0);
    const auto in = directory.path ("in.wav");
    writeAudio (in, testSignal (2, 48000, 96000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // nobody must be able to read IN.
    ASSERT_EQ (chmod (in.c_str(), 0644), 0);
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    // nobody must be able to use scratch as TMPDIR.
    ASSERT_EQ (chmod (scratch.c_str(), 0777), 0);
    const auto small = directory.path ("small");
    // 256 × 1024 = 262144 bytes, smaller than the render.
    const SmallFilesystem filesystem (small, 256 * 1024);

    if (! filesystem.isMounted())
        GTEST_SKIP() << "this system refuses to mount a tmpfs here (" << std::strerror (filesystem.error())
                     << ")";

    // Both ways of being written in place: a file in a folder only root may write, run as nobody,
    // and a file with a second name. The render needs about 400 kB; the rest of the space is taken.
    const auto locked = small + "/locked";
    juce::File (locked).createDirectory();
    const std::string earlier = "an earlier render";
    const auto lockedOut = locked + "/out.wav";
    const auto linkedOut = small + "/linked.wav";

    for (const auto& out : { lockedOut, linkedOut })
    {
        writeText (out, earlier);
        // Writable by anyone, so nobody is refused only for lack of space.
        ASSERT_EQ (chmod (out.c_str(), 0666), 0);
    }

    // The second name forces the in-place write for this OUT even though the tmpfs root may be
    // written.
    ASSERT_EQ (link (linkedOut.c_str(), (small + "/other-name.wav").c_str()), 0);
    // The folder is locked so that the file inside cannot be replaced, only written in place.
    ASSERT_EQ (chmod (locked.c_str(), 0555), 0);
    // Filled last, after every file the test needs has been made.
    fillUp (small);

    for (const auto& out : { lockedOut, linkedOut })
    {
        SCOPED_TRACE (out);
        auto setup = withTemporaryFolder (scratch);
        // Both runs are made as nobody.
        setup.userId = nobody;
        const auto run = runTool ({ in, out, "--quiet" }, setup);

        if (run.exitCode == toolOutOfReach)
            GTEST_SKIP() << "user nobody cannot reach the built tool from here";

        EXPECT_EQ (run.exitCode, 2);
        // Exit code 2, and a single line naming OUT, the system's reason and that OUT was left as
        // it was.
        EXPECT_EQ (run.err,
                   "ruzo-render: cannot write " + out + ": No space left on device; it was left as it was\n");
        EXPECT_TRUE (readText (out) == earlier) << "OUT now holds " << sizeOf (out) << " bytes";
        // No temporary file is left in scratch either.
        EXPECT_EQ (filesIn (scratch), 0);
    }
}

TEST (RenderToolFiles, AFullTemporaryFolderIsNamedInTheMessage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";

    const TempDirectory directory;
    const auto flac = directory.path ("in.flac");
    // Stereo FLAC at 48000 Hz, two seconds long.
    writeAudio (flac, testSignal (2, 48000, 96000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    const auto in = writeInput (directory, "in.wav");
    const auto linked = directory.path ("linked.wav");
    writeText (linked, "an earlier render");
    // A second name, so that OUT written there goes in place.
    ASSERT_EQ (link (linked.c_str(), directory.path ("other-name.wav").c_str()), 0);
    const auto small = directory.path ("small");
    // 64 × 1024 bytes, then filled up completely below, so TMPDIR has no room at all.
    const SmallFilesystem filesystem (small, 64 * 1024);

    if (! filesystem.isMounted())
        GTEST_SKIP() << "this system refuses to mount a tmpfs here (" << std::strerror (filesystem.error())
                     << ")";

    fillUp (small);

    // Standard input staged there, and the render of an OUT written in place finished there.
    ToolSetup staging = withTemporaryFolder (small);
    // A FLAC on standard input has to be copied into TMPDIR before it can be read.
    staging.standardInput = readText (flac);
    const auto fromPipe = runTool ({ "-", directory.path ("out.flac"), "--quiet" }, staging);
    EXPECT_EQ (fromPipe.exitCode, 2);
    // rfind from position 0 finds the text only at the start, so this checks that the message
    // begins with it.
    EXPECT_EQ (fromPipe.err.rfind ("ruzo-render: cannot read standard input: copying it into $TMPDIR ("
                                       + small + ") failed: No space left on device",
                                   0),
               0u)
        << fromPipe.err;

    // The render of an OUT written in place is finished in TMPDIR, which is full.
    const auto inPlace = runTool ({ in, linked, "--quiet" }, withTemporaryFolder (small));
    EXPECT_EQ (inPlace.exitCode, 2);
    EXPECT_EQ (inPlace.err.rfind ("ruzo-render: cannot write " + linked
                                      + ": finishing the render in $TMPDIR (" + small + ") failed: ",
                                  0),
               0u)
        << inPlace.err;
    // The message ends by saying the linked file was left as it was.
    EXPECT_NE (inPlace.err.find ("; " + linked + " was left as it was\n"), std::string::npos) << inPlace.err;
    // Everything is reported on a single line.
    EXPECT_EQ (std::count (inPlace.err.begin(), inPlace.err.end(), '\n'), 1) << inPlace.err;
    EXPECT_EQ (readText (linked), "an earlier render");
}

TEST (RenderToolFiles, APictureOrStateThatCannotBeWrittenKeepsTheAudioAndSaysWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";

    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const auto expected = referenceBytes (in);
    const auto small = directory.path ("small");
    // 64 × 1024 bytes, filled up completely before the renders.
    const SmallFilesystem filesystem (small, 64 * 1024);

    if (! filesystem.isMounted())
        GTEST_SKIP() << "this system refuses to mount a tmpfs here (" << std::strerror (filesystem.error())
                     << ")";

    fillUp (small);

    for (const auto* option : { "--spectrum", "--save-state" })
    {
        SCOPED_TRACE (option);
        RenderFiles files { in, directory.path ("out.wav"), directory.path ("s.png"),
                            directory.path ("s.state") };
        // A reference to whichever field the option names, so the assignment below changes that
        // output only.
        auto& full = std::string (option) == "--spectrum" ? files.spectrum : files.state;
        full = small + "/on-a-full-disk";
        // No TMPDIR is set here; only the picture or the state points at the full tmpfs.
        const auto run = runTool (files.arguments());

        EXPECT_EQ (run.exitCode, 2);
        // The message names the file that failed and the system's reason, and says the audio was
        // written.
        EXPECT_EQ (run.err, "ruzo-render: cannot write " + full + ": No space left on device (" + files.out
                                + " was written)\n");
        EXPECT_TRUE (readText (files.out) == expected[0]) << "the audio is kept";
        // Only the filler remains on the tmpfs: no partial picture or state was left.
        EXPECT_EQ (filesIn (small), 1) << "only the filler";
        // OUT is removed so that the next option's run creates it anew.
        unlink (files.out.c_str());
    }
}

TEST (RenderToolFiles, NamesUpToTheLongestTheFilesystemTakesAreWritten)
{
    const TempDirectory directory;
    const auto in = writeInput (directory, "in.wav");
    const auto expected = referenceBytes (in);

    // 250 bytes each; OUT's in three-byte characters, so a shortened temporary name must not cut
    // one in half.
    std::string cjk;

    // 82 × 3 = 246 bytes; with ".wav" the name is 250 bytes long.
    for (int i = 0; i < 82; ++i)
        cjk += "\xe9\x9f\xb3";

    // 246 + 4 and 244 + 6 also give names of 250 bytes, close to the usual 255-byte limit, so a
    // temporary name made longer than its file's name would not fit.
    const RenderFiles files { in, directory.path (cjk + ".wav"),
                              directory.path (std::string (246, 's') + ".png"),
                              directory.path (std::string (244, 'c') + ".state") };
    // The length is counted in bytes, not characters.
    ASSERT_EQ (nameOfLength (files.out), 250u);
    const auto run = runTool (files.arguments());
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (readText (files.out), expected[0]);
    EXPECT_EQ (readText (files.spectrum), expected[1]);
    EXPECT_EQ (readText (files.state), expected[2]);
    // Exactly IN and the three outputs.
    EXPECT_EQ (directory.names().size(), 4u) << "no temporary file left";

    // Staged in the temporary folder when OUT is written in place.
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    // The output is given earlier text and a second name, so it is written in place with the
    // render staged in scratch.
    writeText (files.out, "earlier");
    ASSERT_EQ (link (files.out.c_str(), directory.path ("other-name").c_str()), 0);
    const auto inPlace = runTool (files.arguments(), withTemporaryFolder (scratch));
    ASSERT_EQ (inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ (readText (files.out), expected[0]);
    // The staged render is removed from scratch afterwards.
    EXPECT_EQ (filesIn (scratch), 0);
}

TEST (RenderToolFiles, AnExistingFileTheUserMayNotWriteIsRefusedBeforeAnythingIsRead)
{
    const TempDirectory directory;
    const auto shared = directory.path ("shared");
    juce::File (shared).createDirectory();

    struct Case
    {
        const char* label;
        // Whether the file belongs to root, and so to a user other than the one the tool runs as.
        bool ownedByRoot;
        mode_t mode;
    };

    // A folder anyone may write, without the sticky bit: the folder would allow a rename, the file
    // does not allow writing.
    const Case cases[] = {
        { "another user's file, mode 644", true, 0644 },
        { "the user's own file, mode 444", false, 0444 },
    };

    ToolSetup setup;

    // As root, the tool runs as nobody, since root could write either file regardless of its mode.
    if (geteuid() == 0)
    {
        setup.userId = nobody;
        // Opened for others so that nobody can reach shared.
        ASSERT_EQ (chmod (directory.root().c_str(), 0755), 0);
    }

    // Anyone may write the shared folder, and without the sticky bit the folder does not protect
    // another user's file from a rename.
    ASSERT_EQ (chmod (shared.c_str(), 0777), 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        // Without root no file of another user can be made; that case is reported as skipped and
        // the other one still runs.
        if (c.ownedByRoot && geteuid() != 0)
        {
            std::cout << "[ SKIPPED  ] " << c.label << ": needs root to make another user's file\n";
            continue;
        }

        const auto out = shared + "/out.wav";
        writeText (out, "an earlier render");

        // When running as nobody, the user's own file must belong to nobody.
        if (! c.ownedByRoot && setup.userId)
        {
            ASSERT_EQ (chown (out.c_str(), *setup.userId, *setup.userId), 0);
        }

        ASSERT_EQ (chmod (out.c_str(), c.mode), 0);

        // IN does not exist: the refusal must come before IN is even looked at.
        const auto run = runTool ({ shared + "/absent.wav", out, "--quiet" }, setup);

        if (setup.userId && run.exitCode == toolOutOfReach)
            GTEST_SKIP() << "user nobody cannot reach the built tool from here";

        // Exit code 2 and exactly one line that names OUT with the system's reason.
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.err, "ruzo-render: cannot write " + out + ": Permission denied\n");
        EXPECT_EQ (readText (out), "an earlier render");
        // The file's content and mode are untouched.
        EXPECT_EQ (modeOf (out) & 07777, c.mode);
        // Only OUT is in shared, so no temporary file was created there.
        EXPECT_EQ (filesIn (shared), 1);
        // Removed so that the next case creates its own file.
        unlink (out.c_str());
    }
}
