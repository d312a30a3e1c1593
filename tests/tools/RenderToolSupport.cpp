/*
 * Runs the render tool as a child process under controlled conditions and inspects what it
 * produces, for use by tests. runTool forks the tool with its standard streams redirected as
 * ToolSetup asks (capture files, pipes, a socket pair, a pseudo-terminal, closed streams),
 * optionally as another user, with a file-size limit or a deadline, and returns its exit code and
 * output. startTool and interruptOnceSeen together launch the tool in the background and send it
 * SIGINT at a chosen moment. The remaining helpers provide temporary directories, seeded test
 * audio and libsndfile input and output, an in-process block-by-block render through the VST3
 * bundle, and a bitwise comparison of sample vectors.
 */
#include "RenderToolSupport.h"

#include "BusLayouts.h"

#include "PluginHost.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ruzo::test
{

namespace
{
// Builds the null-terminated pointer array execve expects. The pointers refer into the strings'
// own buffers, so `arguments` must outlive the result and must not be resized meanwhile.
std::vector<char*> argumentVector (std::vector<std::string>& arguments)
{
    std::vector<char*> result;

    for (auto& argument : arguments)
        result.push_back (argument.data());

    result.push_back (nullptr);
    return result;
}

/** The current environment with `additions` ("NAME=value") replacing entries of the same name. */
std::vector<std::string> environmentWith (const std::vector<std::string>& additions)
{
    std::vector<std::string> result;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        // The name keeps its '=' so that "A=" cannot match an entry for "AB". An entry without '='
        // makes find return npos, npos + 1 wraps to 0, and the empty name then matches any
        // addition.
        const auto name = text.substr (0, text.find ('=') + 1);
        const auto replaced = std::any_of (additions.begin(), additions.end(),
                                           [&] (const std::string& a) { return a.rfind (name, 0) == 0; });

        if (! replaced)
            result.push_back (text);
    }

    result.insert (result.end(), additions.begin(), additions.end());
    return result;
}
} // namespace

// Uses a default ToolSetup in which only the working directory is set.
ToolRun runTool (const std::vector<std::string>& arguments, const std::string& directory)
{
    ToolSetup setup;
    setup.directory = directory;
    return runTool (arguments, setup);
}

ToolRun runTool (const std::vector<std::string>& toolArguments, const ToolSetup& setup)
{
    // Holds the stdout and stderr capture files; the directory is deleted when this function
    // returns, after both files have been read.
    const TempDirectory capture;
    const auto outPath = capture.path ("stdout");
    const auto errPath = capture.path ("stderr");
    std::array<int, 2> input { -1, -1 };

    std::array<int, 2> outputEnds { -1, -1 };

    // A SOCK_SEQPACKET pair keeps each write of the tool a separate message, so the reads below
    // recover its write boundaries; a plain pipe would merge them.
    if ((setup.standardInput && pipe (input.data()) != 0)
        || (setup.standardOutputPipe && ! setup.keepWritesApart && pipe (outputEnds.data()) != 0)
        || (setup.keepWritesApart && socketpair (AF_UNIX, SOCK_SEQPACKET, 0, outputEnds.data()) != 0))
        throw std::runtime_error ("cannot make a pipe");

    // The controlling side stays open while the tool runs: without it the terminal reports
    // errors instead of being one.
    auto controller = -1;
    auto terminal = -1;

    if (setup.onTerminal)
    {
        // O_NOCTTY keeps the test process from taking this terminal as its controlling terminal.
        controller = posix_openpt (O_RDWR | O_NOCTTY);
        const auto* name = controller >= 0 && grantpt (controller) == 0 && unlockpt (controller) == 0
                               ? ptsname (controller)
                               : nullptr;
        terminal = name != nullptr ? open (name, O_RDWR | O_NOCTTY) : -1;

        if (terminal < 0)
        {
            if (controller >= 0)
                close (controller);

            throw std::runtime_error ("no pseudo-terminal on this system");
        }
    }

    // Everything the child needs is built before fork: between fork and exec it only makes
    // system calls.
    const auto tool = setup.tool.empty() ? std::string (RUZO_RENDER_TOOL) : setup.tool;
    auto arguments = std::vector<std::string> { tool };
    arguments.insert (arguments.end(), toolArguments.begin(), toolArguments.end());
    auto environment = environmentWith (setup.environment);
    const auto argv = argumentVector (arguments);
    const auto envp = argumentVector (environment);

    const auto pid = fork();

    if (pid == 0)
    {
        // Redirections are applied in order and each later dup2 overrides an earlier one: stdout
        // goes to the capture file, then the terminal, then standardOutputFile, then the pipe,
        // then a pipe with no reader. stdin goes to the terminal, then the input pipe, then
        // standardInputFile, and is finally closed. stderr always stays in the capture file.
        const auto out = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2 (out, STDOUT_FILENO);
        dup2 (err, STDERR_FILENO);

        if (terminal >= 0)
        {
            dup2 (terminal, STDIN_FILENO);
            dup2 (terminal, STDOUT_FILENO);
        }

        if (! setup.standardOutputFile.empty())
        {
            const auto file = open (setup.standardOutputFile.c_str(),
                                    O_WRONLY | O_CREAT | (setup.appendToFile ? O_APPEND : O_TRUNC), 0644);

            if (file < 0 || dup2 (file, STDOUT_FILENO) < 0)
                _exit (125);

            close (file);
        }

        if (setup.standardOutputPipe)
        {
            dup2 (outputEnds[1], STDOUT_FILENO);
            close (outputEnds[0]);
            close (outputEnds[1]);
        }

        if (setup.fileSizeLimit)
        {
            const rlimit limit { static_cast<rlim_t> (*setup.fileSizeLimit),
                                 static_cast<rlim_t> (*setup.fileSizeLimit) };

            if (setrlimit (RLIMIT_FSIZE, &limit) != 0)
                _exit (125);
        }

        if (setup.standardOutputClosed)
        {
            // The read end is closed at once, so any write to stdout fails with EPIPE or raises
            // SIGPIPE.
            std::array<int, 2> output {};

            if (pipe (output.data()) != 0)
                _exit (125);

            close (output[0]);
            dup2 (output[1], STDOUT_FILENO);
        }

        if (setup.standardInput)
        {
            dup2 (input[0], STDIN_FILENO);
            close (input[0]);
            close (input[1]);
        }

        if (! setup.standardInputFile.empty())
        {
            const auto file = open (setup.standardInputFile.c_str(), O_RDONLY);

            if (file < 0 || dup2 (file, STDIN_FILENO) < 0)
                _exit (125);

            close (file);
        }

        if (setup.standardInputClosed)
            close (STDIN_FILENO);

        // Supplementary groups and the group are dropped before the user, because once setuid
        // succeeds the process no longer has the right to change them.
        if (setup.userId
            && (setgroups (0, nullptr) != 0 || setgid (*setup.userId) != 0 || setuid (*setup.userId) != 0))
            _exit (124);

        // Checks whether the tool and the plugin bundle are reachable under the new identity, so
        // that a permission problem is reported through its own exit code rather than as a failed
        // exec.
        if (setup.userId && (access (tool.c_str(), X_OK) != 0 || access (RUZO_VST3_BUNDLE, R_OK | X_OK) != 0))
            _exit (toolOutOfReach);

        if (! setup.directory.empty() && chdir (setup.directory.c_str()) != 0)
            _exit (126);

        execve (tool.c_str(), argv.data(), envp.data());
        _exit (127);
    }

    if (setup.standardInput)
    {
        // What the tool writes goes to files, never back into a pipe we would have to read, so
        // feeding it here cannot deadlock; a tool that stops reading early ends the writes with
        // EPIPE.
        close (input[0]);
        // Ignoring SIGPIPE turns a write to a tool that has exited into an EPIPE error instead of
        // killing the test process; the previous handler is restored afterwards.
        const auto previous = signal (SIGPIPE, SIG_IGN);
        const auto& bytes = *setup.standardInput;

        for (size_t done = 0; done < bytes.size();)
        {
            const auto written = write (input[1], bytes.data() + done, bytes.size() - done);

            if (written <= 0)
                break;

            done += static_cast<size_t> (written);
        }

        close (input[1]);
        signal (SIGPIPE, previous);
    }

    std::string piped;
    std::vector<size_t> writes;

    if (setup.standardOutputPipe)
    {
        // Closing the parent's write end lets read return 0 once the child has closed its copy,
        // which ends the loop.
        close (outputEnds[1]);
        std::array<char, 65536> chunk {};

        // This read runs before any wait, so the deadline below starts counting only after the
        // output reaches end of file.
        for (ssize_t got = 0; (got = read (outputEnds[0], chunk.data(), chunk.size())) != 0;)
        {
            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                break;

            piped.append (chunk.data(), static_cast<size_t> (got));
            // Records the size of each read; with the socket pair each size is one write of the
            // tool.
            writes.push_back (static_cast<size_t> (got));
        }

        close (outputEnds[0]);
    }

    int status = 0;

    if (setup.deadlineSeconds)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds (*setup.deadlineSeconds);

        // Polls every 10 ms. Once the deadline has passed the child is killed and reaped, which
        // gives exit code 128 + 9 = 137 below.
        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
    else
    {
        waitpid (pid, &status, 0);
    }

    // The pseudo-terminal stays open until the child has exited, so the tool never sees it
    // disappear.
    if (terminal >= 0)
    {
        close (terminal);
        close (controller);
    }

    ToolRun run;
    // Follows the shell convention: a normal exit gives its status, and death by a signal gives
    // 128 plus the signal number, for example 130 for SIGINT.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    // When stdout went to the terminal or to standardOutputFile, the capture file is empty, so
    // `out` is empty too.
    run.out = setup.standardOutputPipe ? piped : readText (outPath);
    run.err = readText (errPath);
    run.writes = writes;
    return run;
}

// Starts the tool without waiting for it and returns its pid, or -1 if fork fails. The caller must
// reap the child, for example through interruptOnceSeen. stdout is discarded, and stderr goes to
// errorFile when one is given.
int startTool (const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const std::string& errorFile)
{
    auto fullArguments = std::vector<std::string> { RUZO_RENDER_TOOL };
    fullArguments.insert (fullArguments.end(), arguments.begin(), arguments.end());
    auto fullEnvironment = environmentWith (environment);
    const auto argv = argumentVector (fullArguments);
    const auto envp = argumentVector (fullEnvironment);
    const auto pid = fork();

    if (pid == 0)
    {
        const auto null = open ("/dev/null", O_WRONLY);
        // A zero core limit stops a crash or abort of the tool from writing a core file.
        const rlimit noCore { 0, 0 };
        setrlimit (RLIMIT_CORE, &noCore);
        dup2 (null, STDOUT_FILENO);
        dup2 (errorFile.empty() ? null : open (errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
              STDERR_FILENO);
        execve (RUZO_RENDER_TOOL, argv.data(), envp.data());
        _exit (127);
    }

    return pid;
}

// Repeatedly freezes the child and calls `seen` while it cannot change its state. Once `seen`
// returns true, SIGINT is queued while the child is still stopped and is delivered on SIGCONT; the
// child is then reaped and `status` holds its end state. If the child has already ended, the
// result is false and `status` holds how it ended.
bool interruptOnceSeen (int pid, const std::function<bool()>& seen, int& status)
{
    for (;;)
    {
        kill (pid, SIGSTOP);
        waitpid (pid, &status, WUNTRACED);

        if (! WIFSTOPPED (status))
            return false; // it ended before the stop

        const bool caught = seen();

        if (caught)
            kill (pid, SIGINT);

        kill (pid, SIGCONT);

        if (caught)
        {
            waitpid (pid, &status, 0);
            return true;
        }

        // Lets the child run for about 1 ms between checks.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

TempDirectory::TempDirectory()
{
    std::string pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("ruzo-render-test-XXXXXX")
                              .getFullPathName()
                              .toStdString();

    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable std::string.
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary directory");

    directory = pattern;
}

TempDirectory::~TempDirectory()
{
    juce::File (directory).deleteRecursively();
}

std::string TempDirectory::path (const std::string& name) const
{
    return directory + "/" + name;
}

// Returns the names of the direct children only, files and directories alike, sorted so that tests
// can compare them in a fixed order.
std::vector<std::string> TempDirectory::names() const
{
    std::vector<std::string> result;

    for (const auto& entry :
         juce::File (directory).findChildFiles (juce::File::findFilesAndDirectories, false))
        result.push_back (entry.getFileName().toStdString());

    std::sort (result.begin(), result.end());
    return result;
}

// Fills interleaved samples: channel c carries a sine of amplitude 0.3 at 220·(c+1) Hz (channel 1
// is 440 Hz) plus uniform noise in ±0.25, so every sample lies within ±0.55. The same seed gives
// the same noise with the same standard library.
Audio testSignal (int channels, int sampleRate, long frames, int format, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
    Audio audio { format, channels, sampleRate, {} };
    audio.samples.resize (static_cast<size_t> (frames * channels));

    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const auto hz = 220.0 * (c + 1);
            const auto sine = 0.3 * std::sin (2.0 * M_PI * hz * static_cast<double> (i) / sampleRate);
            audio.samples[static_cast<size_t> (i * channels + c)] =
                static_cast<float> (sine) + noise (random);
        }

    return audio;
}

void writeAudio (const std::string& path, const Audio& audio)
{
    SF_INFO info {};
    info.format = audio.format;
    info.channels = audio.channels;
    info.samplerate = audio.sampleRate;
    auto* file = sf_open (path.c_str(), SFM_WRITE, &info);

    if (file == nullptr)
        throw std::runtime_error ("cannot write " + path + ": " + sf_strerror (nullptr));

    // Writes whole frames; audio.frames() gives the frame count passed to libsndfile.
    sf_writef_float (file, audio.samples.data(), audio.frames());
    sf_close (file);
}

Audio readAudio (const std::string& path)
{
    SF_INFO info {};
    auto* file = sf_open (path.c_str(), SFM_READ, &info);

    if (file == nullptr)
        throw std::runtime_error ("cannot read " + path + ": " + sf_strerror (nullptr));

    Audio audio { info.format, info.channels, info.samplerate, {} };
    // Sized for the frame count in the header, then shrunk to the frames actually read.
    audio.samples.resize (static_cast<size_t> (info.frames * info.channels));
    const auto got = sf_readf_float (file, audio.samples.data(), info.frames);
    audio.samples.resize (static_cast<size_t> (got * info.channels));
    sf_close (file);
    return audio;
}

std::string readText (const std::string& path)
{
    std::ifstream stream (path, std::ios::binary);
    std::ostringstream text;
    // Reads the file as raw bytes; if the file cannot be opened nothing is copied and the result
    // is an empty string.
    text << stream.rdbuf();
    return text.str();
}

void writeText (const std::string& path, const std::string& text)
{
    std::ofstream stream (path, std::ios::binary);
    stream << text;
}

// Renders in process through the plugin bundle. The output starts as the input followed by
// tailFrames of silence and is processed in place, block by block. For example, 1000 frames, a
// tail of 100 and blocks of 512 give blocks of 512, 512 and 76 frames.
std::vector<float> hostedRender (const Audio& input, int blockSize, long tailFrames,
                                 const HostSettings& settings)
{
    juce::String error;
    auto plugin = ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), input.sampleRate, blockSize, error);

    if (plugin == nullptr)
        throw std::runtime_error (error.toStdString());

    // Only mono and stereo are offered; any input with more than one channel asks for a stereo
    // layout.
    const auto set = input.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! plugin->setBusesLayout (mainBuses (set, set)))
        throw std::runtime_error ("layout refused");

    // The caller's settings are applied after the layout and before prepareToPlay.
    if (settings)
        settings (*plugin);

    plugin->prepareToPlay (input.sampleRate, blockSize);

    const auto channels = input.channels;
    const auto total = input.frames() + tailFrames;
    std::vector<float> output (static_cast<size_t> (total * channels), 0.0f);
    std::copy (input.samples.begin(), input.samples.end(), output.begin());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (long start = 0; start < total; start += blockSize)
    {
        const auto frames = static_cast<int> (std::min<long> (blockSize, total - start));

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, output[static_cast<size_t> ((start + i) * channels + c)]);

        // Wraps the first `frames` samples of buffer's own memory, so a short final block needs no
        // new allocation and the processed samples are read back from buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, frames);
        // Cleared on every block so that events the plugin leaves in the buffer are not fed back
        // into the next block.
        midi.clear();
        plugin->processBlock (block, midi);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                output[static_cast<size_t> ((start + i) * channels + c)] = buffer.getSample (c, i);
    }

    plugin->releaseResources();
    return output;
}

void setFromText (juce::AudioPluginInstance& plugin, int index, const juce::String& text)
{
    auto& parameter = *plugin.getParameters()[index];
    // Converts the text to a normalized value through the parameter itself and sets it with host
    // notification.
    parameter.setValueNotifyingHost (parameter.getValueForText (text));
}

// Compares bit patterns, so 0.0 and -0.0 count as different and identical NaNs count as equal.
// Returns the first differing index, or the shorter length when one vector is a prefix of the
// other (sizes 5 and 3 give 3), or -1 when the two are identical.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto common = std::min (a.size(), b.size());

    for (size_t i = 0; i < common; ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return static_cast<long> (i);

    return a.size() == b.size() ? -1 : static_cast<long> (common);
}

} // namespace ruzo::test
