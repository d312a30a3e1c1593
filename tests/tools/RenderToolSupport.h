#pragma once

// Support for the command-line tests of ruzo-render: running the built tool, writing and reading
// small audio files with libsndfile, and rendering the same audio through the hosted bundle
// in-process as the reference.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ruzo::test
{

struct ToolRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<size_t> writes; ///< see ToolSetup::keepWritesApart
};

/** Runs the built ruzo-render with the arguments, in `directory` when given, and waits. */
ToolRun runTool (const std::vector<std::string>& arguments, const std::string& directory = {});

/** The exit code of a run whose `userId` cannot reach the tool or the bundle (a folder on their
    path that only the owner may enter). */
constexpr int toolOutOfReach = 123;

struct ToolSetup
{
    std::string directory;
    std::optional<std::string> standardInput; ///< fed through a pipe; otherwise inherited
    std::string standardInputFile;            ///< opened as the shell's "<" opens it
    std::vector<std::string> environment;     ///< "NAME=value" entries added to the tool's
    bool standardOutputClosed = false;        ///< a pipe whose reader has gone
    std::optional<unsigned> userId;           ///< run as this user (and its group), when root
    bool onTerminal = false;                  ///< standard input and output on a pseudo-terminal
    bool standardInputClosed = false;         ///< descriptor 0 closed, as the shell's "<&-" does
    /** Seconds after which a tool still running is killed, so that a hang fails the test instead
        of stopping the whole run; none waits for as long as it takes. */
    std::optional<int> deadlineSeconds;
    /** Another copy of ruzo-render to run; empty runs the built one. */
    std::string tool;
    /** The most bytes a file written by the tool may hold (RLIMIT_FSIZE, as "ulimit -f" sets). */
    std::optional<long long> fileSizeLimit;
    /** Standard output on this file, as the shell's ">" (or ">>" with `appendToFile`) opens it;
        `out` is then empty. */
    std::string standardOutputFile;
    bool appendToFile = false;
    /** Standard output on a pipe that is read to its end into `out`. */
    bool standardOutputPipe = false;
    /** With standardOutputPipe: a socket that keeps each write apart (SOCK_SEQPACKET), so that
        `writes` lists the size of every write the tool made. */
    bool keepWritesApart = false;
};

/** Throws std::runtime_error when the setup cannot be made (no pseudo-terminal, no pipe). */
ToolRun runTool (const std::vector<std::string>& arguments, const ToolSetup& setup);

/** Starts ruzo-render without waiting, with `environment` ("NAME=value") added to its own; returns
    its process id. Standard output goes to /dev/null, standard error to `errorFile` when given
    (else /dev/null); a crash leaves no core file. */
int startTool (const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
               const std::string& errorFile = {});

/** Stops a started tool again and again and, each time it is stopped, asks `seen` whether it has
    reached the moment sought; at the first yes, interrupts it (SIGINT), lets it go on and waits for
    its end. What `seen` finds is still true when the interrupt arrives, however the two processes
    are scheduled. False when the tool ended before the moment was seen; `status` is its end
    either way. */
bool interruptOnceSeen (int pid, const std::function<bool()>& seen, int& status);

/** A fresh directory under the system's temporary directory, removed with everything in it. */
class TempDirectory
{
public:
    TempDirectory();
    ~TempDirectory();

    std::string path (const std::string& name) const;
    const std::string& root() const { return directory; }

    /** The names of the files in the directory, sorted. */
    std::vector<std::string> names() const;

private:
    std::string directory;
};

struct Audio
{
    int format = 0; ///< libsndfile's major format | subtype
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples; ///< interleaved

    long frames() const { return channels > 0 ? static_cast<long> (samples.size()) / channels : 0; }
};

/** Noise and a sine at about half of full scale, different per channel. */
Audio testSignal (int channels, int sampleRate, long frames, int format, unsigned seed = 1);

void writeAudio (const std::string& path, const Audio& audio);
Audio readAudio (const std::string& path);

std::string readText (const std::string& path);
void writeText (const std::string& path, const std::string& text);

using HostSettings = std::function<void (juce::AudioPluginInstance&)>;

/** The input followed by `tailFrames` of silence, pushed through the built bundle block by block
    with only the last block shorter, after `settings` were applied: what the tool must write. */
std::vector<float> hostedRender (const Audio& input, int blockSize, long tailFrames,
                                 const HostSettings& settings = {});

/** Sets a hosted parameter from the text the plug-in itself parses. */
void setFromText (juce::AudioPluginInstance& plugin, int index, const juce::String& text);

/** Index of the first sample at which two buffers differ bit for bit, or -1. */
long firstDifference (const std::vector<float>& a, const std::vector<float>& b);

} // namespace ruzo::test
