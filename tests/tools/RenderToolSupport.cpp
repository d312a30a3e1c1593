#include "RenderToolSupport.h"

#include "BusLayouts.h"

#include "PluginHost.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace ruzo::test
{

namespace
{
std::vector<char*> argumentVector (std::vector<std::string>& arguments)
{
    std::vector<char*> result;

    for (auto& argument : arguments)
        result.push_back (argument.data());

    result.push_back (nullptr);
    return result;
}

[[noreturn]] void execTool (std::vector<std::string> arguments)
{
    arguments.insert (arguments.begin(), RUZO_RENDER_TOOL);
    auto argv = argumentVector (arguments);
    execv (RUZO_RENDER_TOOL, argv.data());
    _exit (127);
}
} // namespace

ToolRun runTool (const std::vector<std::string>& arguments, const std::string& directory)
{
    const TempDirectory capture;
    const auto outPath = capture.path ("stdout");
    const auto errPath = capture.path ("stderr");
    const auto pid = fork();

    if (pid == 0)
    {
        const auto out = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2 (out, STDOUT_FILENO);
        dup2 (err, STDERR_FILENO);

        if (! directory.empty() && chdir (directory.c_str()) != 0)
            _exit (126);

        execTool (arguments);
    }

    int status = 0;
    waitpid (pid, &status, 0);

    ToolRun run;
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    run.out = readText (outPath);
    run.err = readText (errPath);
    return run;
}

int startTool (const std::vector<std::string>& arguments)
{
    const auto pid = fork();

    if (pid == 0)
    {
        const auto null = open ("/dev/null", O_WRONLY);
        dup2 (null, STDOUT_FILENO);
        dup2 (null, STDERR_FILENO);
        execTool (arguments);
    }

    return pid;
}

TempDirectory::TempDirectory()
{
    std::string pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("ruzo-render-test-XXXXXX")
                              .getFullPathName()
                              .toStdString();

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

std::vector<std::string> TempDirectory::names() const
{
    std::vector<std::string> result;

    for (const auto& entry :
         juce::File (directory).findChildFiles (juce::File::findFilesAndDirectories, false))
        result.push_back (entry.getFileName().toStdString());

    std::sort (result.begin(), result.end());
    return result;
}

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
    text << stream.rdbuf();
    return text.str();
}

void writeText (const std::string& path, const std::string& text)
{
    std::ofstream stream (path, std::ios::binary);
    stream << text;
}

std::vector<float> hostedRender (const Audio& input, int blockSize, long tailFrames,
                                 const HostSettings& settings)
{
    juce::String error;
    auto plugin = ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), input.sampleRate, blockSize, error);

    if (plugin == nullptr)
        throw std::runtime_error (error.toStdString());

    const auto set = input.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! plugin->setBusesLayout (mainBuses (set, set)))
        throw std::runtime_error ("layout refused");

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

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, frames);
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
    parameter.setValueNotifyingHost (parameter.getValueForText (text));
}

long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto common = std::min (a.size(), b.size());

    for (size_t i = 0; i < common; ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return static_cast<long> (i);

    return a.size() == b.size() ? -1 : static_cast<long> (common);
}

} // namespace ruzo::test
