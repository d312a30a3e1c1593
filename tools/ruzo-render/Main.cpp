// ruzo-render: renders audio files, or a built-in demo, through the built Ruzo.vst3 loaded with
// JUCE's VST3 hosting, exactly as a host would play them.

#include "AudioFile.h"
#include "DemoSong.h"
#include "Hosting.h"
#include "Options.h"
#include "PendingFile.h"
#include "PluginHost.h"
#include "Plural.h"
#include "Renderer.h"
#include "Report.h"
#include "Settings.h"
#include "Spectrum.h"
#include "TestHooks.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <unistd.h>

namespace tamarind::render
{

namespace
{
using ApplySettings = std::function<void (juce::AudioPluginInstance&)>;

// Rate used when the plug-in is loaded only to list, save state or report its version, with no
// audio to match.
constexpr double listingSampleRate = 48000.0;
// Programs that stay below full scale on the demo, so that the files play without clipping.
constexpr std::array<const char*, 6> demoPrograms { "DrumSmasher", "DrumSqueeze",   "Resofuzz",
                                                    "PowerChord",  "KordKrunch+Hi", "Garage Drums" };

// Order matters. A state file comes first, then a program, which replaces the whole state, then
// quality, also set through the state. Individual settings follow, and bypass comes last, so each
// later step overrides the earlier ones.
void applyOptions (juce::AudioPluginInstance& plugin, const Options& options)
{
    if (! options.stateFile.empty())
        loadComponentState (plugin, options.stateFile);

    if (options.programGiven)
        applyProgram (plugin, findProgram (plugin, options.program), options.pluginBundle);

    if (options.highQuality.has_value())
        applyQuality (plugin, *options.highQuality);

    for (const auto& [identifier, value] : options.sets)
        applySetting (plugin, identifier, value);

    if (options.bypass)
    {
        auto* bypass = plugin.getBypassParameter();

        if (bypass == nullptr)
            throw UserError ("the plug-in offers no bypass");

        // 1.0 is the bypass parameter's on end.
        bypass->setValueNotifyingHost (1.0f);
    }
}

// Title for the spectrum picture: the current program name, the state file's name, each setting in
// order, then quality and bypass when they apply.
std::string settingsTitle (juce::AudioPluginInstance& plugin, const Options& options)
{
    auto title = "Ruzo: " + plugin.getProgramName (plugin.getCurrentProgram()).toStdString();

    if (! options.stateFile.empty())
        title += " (state " + juce::File (options.stateFile).getFileName().toStdString() + ")";

    for (const auto& [identifier, value] : options.sets)
        title += ", " + identifier + " " + value;

    if (isHighQuality (plugin))
        title += ", high quality";

    if (options.bypass)
        title += ", bypassed";

    return title;
}

// errno is cleared first so that a failure which sets none is reported as EIO. An error from
// fclose counts too, since buffered data may fail only when it is flushed.
void writeBytes (const std::string& path, const std::string& name, const juce::MemoryBlock& bytes)
{
    errno = 0;
    auto* file = std::fopen (path.c_str(), "wb");
    const auto written = file != nullptr ? std::fwrite (bytes.getData(), 1, bytes.getSize(), file) : 0;
    auto failure = file == nullptr || written != bytes.getSize() ? errno : 0;

    if (file != nullptr && std::fclose (file) != 0 && failure == 0)
        failure = errno != 0 ? errno : EIO;

    if (failure != 0 || written != bytes.getSize())
        throw UserError ("cannot write " + name + ": " + std::strerror (failure != 0 ? failure : EIO));
}

// Skips the check when either path is empty, which means that destination is not used.
void refuseSameFile (const std::string& a, const std::string& b, const char* what)
{
    if (! a.empty() && ! b.empty() && sameFile (a, b))
        throw UserError (std::string (what) + " (" + a + ")");
}

// "-" is named in messages as standard output.
std::string shownName (const std::string& path)
{
    return isStandardStream (path) ? "standard output" : path;
}

// What one render hands back for the caller to print: the render result, the summary facts and any
// warnings.
struct RenderedFile
{
    RenderResult result;
    SummaryFacts facts;
    std::vector<std::string> warnings;
};

// One render. An empty spectrum or saveState path means no such file; settings is applied to the
// freshly loaded plug-in.
struct FileJob
{
    std::string input;
    std::string output;
    std::string spectrum;
    std::string saveState;
    ApplySettings settings;
};

/** Everything that can fail for a reason the user can fix is checked before the first file is
    created; from then on, files appear only if the whole render succeeds. */
RenderedFile renderFile (const FileJob& fileJob, const Options& options)
{
    // Every pair of distinct paths is compared, so no run can overwrite its own input or let two
    // of its outputs share a file.
    refuseSameFile (fileJob.input, fileJob.output, "OUT is the same file as IN");
    refuseSameFile (fileJob.input, fileJob.spectrum, "--spectrum would overwrite IN");
    refuseSameFile (fileJob.output, fileJob.spectrum, "--spectrum would overwrite OUT");
    refuseSameFile (fileJob.input, fileJob.saveState, "--save-state would overwrite IN");
    refuseSameFile (fileJob.output, fileJob.saveState, "--save-state would overwrite OUT");
    refuseSameFile (fileJob.spectrum, fileJob.saveState, "--save-state and --spectrum name the same file");

    if (! fileJob.spectrum.empty() && ! isStandardStream (fileJob.spectrum))
        checkSpectrumExtension (fileJob.spectrum);

    // An output that may not be written is refused before IN is read: reading may take as long
    // as the render, or consume a stream that cannot be read again.
    const auto toStandardOutput = isStandardStream (fileJob.output);
    // Each file destination is reserved here, before IN is opened, and is committed only after its
    // content is complete.
    std::optional<PendingFile> pendingOutput;
    std::optional<PendingFile> pendingSpectrum;
    std::optional<PendingFile> pendingState;

    // Standard output is a stream, written as the render runs.
    if (! toStandardOutput)
        pendingOutput.emplace (fileJob.output);

    if (! fileJob.spectrum.empty())
        pendingSpectrum.emplace (fileJob.spectrum);

    if (! fileJob.saveState.empty())
        pendingState.emplace (fileJob.saveState);

    AudioFileReader reader (fileJob.input);
    const auto format = reader.format();
    // The written format follows the input's, the requested sample format, and whether the output
    // is a stream.
    const auto written = outputFormat (format, options.sampleFormat, toStandardOutput);

    if (! toStandardOutput)
        checkOutputExtension (fileJob.output, written, format);

    // Loaded at the input's rate and channel count, so that the plug-in's layout matches the file.
    auto plugin = loadRuzo (options.pluginBundle, format.sampleRate, options.blockSize, format.channels);
    fileJob.settings (*plugin);

    // Taken after the settings are applied and before any audio runs.
    const auto state = fileJob.saveState.empty() ? juce::MemoryBlock() : saveComponentState (*plugin);
    const SpectrumLabels labels { settingsTitle (*plugin, options), bandEdges (*plugin) };

    // Timing starts after loading and settings, so seconds covers the render and the writing.
    const auto started = std::chrono::steady_clock::now();

    std::optional<AudioFileWriter> writer;

    if (toStandardOutput)
        writer.emplace (standardOutputDescriptor(), shownName (fileJob.output), written, ! options.noDither);
    else
    {
        // Stays empty when there is no staging folder, leaving the writer's own failure text in
        // use.
        std::function<std::string (const std::string&)> failureText;

        // A failure there leaves OUT untouched, and the folder that was short of space is $TMPDIR.
        if (const auto folder = pendingOutput->stagingFolder(); ! folder.empty())
            failureText = [out = fileJob.output, folder] (const std::string& detail)
            {
                return "cannot write " + out + ": finishing the render in $TMPDIR (" + folder
                       + ") failed: " + detail + "; " + out + " was left as it was";
            };

        writer.emplace (pendingOutput->temporary(), fileJob.output, written, ! options.noDither, failureText);
    }

    // Carries the input's text fields over to the output.
    writer->addText (reader.textFields());

    std::optional<LongTermSpectrum> inputSpectrum;
    std::optional<LongTermSpectrum> outputSpectrum;

    if (pendingSpectrum)
    {
        inputSpectrum.emplace (format.channels, format.sampleRate);
        outputSpectrum.emplace (format.channels, format.sampleRate);
    }

    // Rounded to the nearest frame: a 2 s tail at 44100 Hz adds 88200 frames.
    const auto tailFrames =
        static_cast<std::int64_t> (std::llround (options.tailSeconds * format.sampleRate));
    // A stream's length is not known, so there is nothing to measure progress against.
    ProgressBar progress (! options.quiet && format.frames > 0, format.frames + tailFrames,
                          format.sampleRate);

    RenderJob job;
    job.blockSize = options.blockSize;
    job.tailFrames = tailFrames;
    // Null pointers tell render to skip spectrum measurement.
    job.inputSpectrum = inputSpectrum ? &*inputSpectrum : nullptr;
    job.outputSpectrum = outputSpectrum ? &*outputSpectrum : nullptr;
    job.progress = [&progress] (std::int64_t done) { progress.update (done); };

    RenderedFile rendered;
    std::string spectrumNotice;
    rendered.result = render (*plugin, reader, *writer, job);
    progress.finish();

    // Checked after rendering because a stream's length is not known in advance. Throwing here
    // leaves the pending output uncommitted.
    if (rendered.result.inputFrames == 0)
        throw UserError (reader.name() + " holds no audio" + reader.whyNoAudio());

    // Closed before the commit, so the file that appears under OUT is complete.
    writer->close();
    stopIfTestAsks ("rendered");

    if (pendingOutput)
        pendingOutput->commit();

    // The audio is kept when the picture or the state cannot be written: it was rendered fine.
    try
    {
        if (pendingSpectrum)
        {
            // Input facts for the picture: the frame count and whether the input was entirely
            // silent.
            const InputFacts facts { rendered.result.inputFrames, rendered.result.input.peak == 0.0f };
            const auto picture = drawSpectrumPicture (*inputSpectrum, *outputSpectrum, labels, facts);
            writeBytes (pendingSpectrum->temporary(), shownName (fileJob.spectrum), picture.png);
            pendingSpectrum->commit();

            if (! picture.notice.empty())
                spectrumNotice = shownName (fileJob.spectrum) + ": " + picture.notice;
        }

        if (pendingState)
        {
            writeBytes (pendingState->temporary(), shownName (fileJob.saveState), state);
            pendingState->commit();
        }
    }
    catch (const UserError& error)
    {
        // Rethrown with a note, since OUT has already been committed at this point.
        throw UserError (std::string (error.what()) + " (" + shownName (fileJob.output) + " was written)");
    }

    rendered.warnings = reader.warnings();

    if (! spectrumNotice.empty())
        rendered.warnings.push_back (spectrumNotice);

    // The count comes from the writer, which wrote these samples as silence.
    if (writer->nonFiniteSamples() > 0)
        rendered.warnings.push_back (
            "the plug-in produced " + countOf (writer->nonFiniteSamples(), "sample") + " that "
            + (writer->nonFiniteSamples() == 1 ? "is not a finite number" : "are not finite numbers")
            + "; written as silence");

    rendered.facts.output = shownName (fileJob.output);
    rendered.facts.format = written.containerName();

    if (! written.sampleFormatName().empty())
        rendered.facts.format += ", " + written.sampleFormatName();

    rendered.facts.channels = format.channels;
    rendered.facts.sampleRate = format.sampleRate;
    rendered.facts.seconds =
        std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    return rendered;
}

void warn (const std::vector<std::string>& warnings)
{
    for (const auto& warning : warnings)
        std::cerr << "ruzo-render: warning: " << warning << "\n";
}

// Renders the single IN to OUT with the options' settings; warnings go to standard error and the
// summary line to standard output.
int runFile (const Options& options)
{
    const auto rendered =
        renderFile ({ options.input, options.output, options.spectrumFile, options.saveStateFile,
                      [&options] (juce::AudioPluginInstance& plugin) { applyOptions (plugin, options); } },
                    options);

    warn (rendered.warnings);

    if (! options.quiet)
        std::cout << summaryLine (rendered.facts, rendered.result) << std::endl;

    return 0;
}

// The options are applied first, so the listings show the settings they produce.
int runListings (const Options& options)
{
    auto plugin = loadRuzo (options.pluginBundle, listingSampleRate, options.blockSize, 2);
    applyOptions (*plugin, options);

    if (options.listPrograms)
        listPrograms (*plugin, std::cout);

    // A blank line separates the two listings when both are asked for.
    if (options.listPrograms && options.listParameters)
        std::cout << "\n";

    if (options.listParameters)
        listParameters (*plugin, std::cout);

    return 0;
}

// Saves the state produced by the options without rendering any audio, reported by the program it
// ends on.
int runSaveStateOnly (const Options& options)
{
    auto plugin = loadRuzo (options.pluginBundle, listingSampleRate, options.blockSize, 2);
    applyOptions (*plugin, options);
    const auto state = saveComponentState (*plugin);

    PendingFile pending (options.saveStateFile);
    writeBytes (pending.temporary(), shownName (options.saveStateFile), state);
    pending.commit();

    if (! options.quiet)
        std::cout << "wrote " << shownName (options.saveStateFile) << " (state, program \""
                  << plugin->getProgramName (plugin->getCurrentProgram()) << "\")" << std::endl;

    return 0;
}

// Lowercases letters and digits and turns each run of other characters into one hyphen, never
// leading or trailing. "KordKrunch+Hi" becomes "kordkrunch-hi", and "Garage Drums" becomes
// "garage-drums".
std::string slug (const std::string& name)
{
    std::string result;

    for (const auto c : name)
    {
        if (std::isalnum (static_cast<unsigned char> (c)) != 0)
            result += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        else if (! result.empty() && result.back() != '-')
            result += '-';
    }

    while (! result.empty() && result.back() == '-')
        result.pop_back();

    return result;
}

// Writes the dry demo once, then renders it once per entry in renders. There is one custom render
// when the options change settings, otherwise one per demo program. renderFile loads a fresh
// plug-in for each entry.
int runDemo (const Options& options)
{
    const auto directory =
        juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.demoDirectory));

    if (! directory.isDirectory() && directory.createDirectory().failed())
        throw UserError ("cannot create the demo directory " + options.demoDirectory);

    auto pathFor = [&] (const std::string& name) { return options.demoDirectory + "/" + name; };

    struct DemoRender
    {
        std::string file;
        std::string description;
        ApplySettings settings;
    };

    std::vector<DemoRender> renders;

    if (options.changesSettings())
    {
        renders.push_back ({ "demo-custom.wav", "your settings",
                             [&options] (juce::AudioPluginInstance& plugin)
                             { applyOptions (plugin, options); } });
    }
    else
    {
        // Programs are found by name in the plug-in itself, so the list stays honest if the
        // plug-in's programs are renumbered.
        auto probe = loadRuzo (options.pluginBundle, listingSampleRate, options.blockSize, 2);

        for (const auto* name : demoPrograms)
        {
            // Looked up on the probe instance; each render later applies the number found here.
            const auto program = findProgram (*probe, name);
            // Names such as demo-<number>-drumsmasher.wav keep the program number visible and the
            // files in program order.
            renders.push_back ({ "demo-" + std::to_string (program) + "-" + slug (name) + ".wav",
                                 "program " + std::to_string (program) + " \"" + name + "\"",
                                 [program, &options] (juce::AudioPluginInstance& plugin)
                                 { applyProgram (plugin, program, options.pluginBundle); } });
        }
    }

    const auto demo = synthesiseDemo();
    const auto dryPath = pathFor ("demo-dry.wav");
    {
        PendingFile pending (dryPath);
        AudioFileWriter writer (
            pending.temporary(), dryPath,
            outputFormat (wavFormat (demo.channels, demo.sampleRate), options.sampleFormat, false),
            ! options.noDither);
        // write gets a mutable copy, so demo stays as it was synthesised.
        auto samples = demo.interleaved;
        writer.write (samples.data(), demo.frames());
        writer.close();
        pending.commit();
    }

    if (! options.quiet)
        std::printf ("wrote %s (the dry demo: drums, bass and chords, %.1f s)\n", dryPath.c_str(),
                     static_cast<double> (demo.frames()) / demo.sampleRate);

    for (const auto& demoRender : renders)
    {
        // Demo renders write neither a spectrum nor a state, so those paths are left empty.
        const auto rendered =
            renderFile ({ dryPath, pathFor (demoRender.file), {}, {}, demoRender.settings }, options);
        warn (rendered.warnings);

        if (! options.quiet)
        {
            auto facts = rendered.facts;
            facts.format = demoRender.description + ", " + facts.format;
            std::cout << "wrote " << summaryLine (facts, rendered.result) << std::endl;
        }
    }

    return 0;
}

// The tool's version is printed before loading, so it still appears when the bundle cannot be
// loaded.
int runVersion (const Options& options)
{
    std::cout << "ruzo-render " << RUZO_RENDER_VERSION << std::endl;
    const auto plugin = loadRuzo (options.pluginBundle, listingSampleRate, options.blockSize, 2);
    const auto description = plugin->getPluginDescription();
    std::cout << description.name << " " << description.version << " (" << description.manufacturerName
              << "), loaded from " << description.fileOrIdentifier << std::endl;
    return 0;
}

/** An output that is the caller's standard output by another name (/dev/stdout, or the file
    behind ">") is written as "-" is: through the descriptor, where it stands, with the messages
    on standard error. Replacing or rewriting the file behind it would destroy what the caller
    had there (">>") and mix the messages into the data. */
void nameStandardOutputAsDash (Options& options)
{
    // Covers all three destinations that could name standard output.
    for (auto* path : { &options.output, &options.spectrumFile, &options.saveStateFile })
        if (! path->empty() && namesStandardOutput (*path))
            *path = "-";

    checkOneStandardOutput (options);
}

/** Standard output as a destination is checked and set aside before anything else can print. */
void prepareStandardOutput (const Options& options)
{
    if (! isStandardStream (options.output) && ! isStandardStream (options.spectrumFile)
        && ! isStandardStream (options.saveStateFile))
        return;

    // Binary data on a terminal would garble it, so a terminal is refused.
    if (isatty (STDOUT_FILENO) != 0)
        throw UserError ("an output is \"-\", but standard output is a terminal: redirect it to a file or a "
                         "program");

    reserveStandardOutputForData();
}

// Precedence: version, then listings, then a file render, then save-state alone, then the demo.
// The options that one mode takes are not used by the modes after it.
int run (const Options& options)
{
    if (options.version)
        return runVersion (options);

    if (options.listPrograms || options.listParameters)
        return runListings (options);

    if (! options.input.empty())
        return runFile (options);

    // A spectrum without IN is an error rather than a reason to run the demo.
    if (! options.spectrumFile.empty())
        throw UserError ("--spectrum needs IN and OUT");

    if (! options.saveStateFile.empty())
        return runSaveStateOnly (options);

    return runDemo (options);
}
} // namespace

} // namespace tamarind::render

// Every user error exits with 2 and success with 0. Parsing errors and problems with the standard
// streams are reported before JUCE is initialised.
int main (int argc, char** argv)
{
    using namespace tamarind::render;

    // Carries text describing any problem with the inherited standard input or output, empty when
    // there is none; it matters only when an option names that stream.
    const auto standardStreams = holdStandardStreams();
    ruzo::host::keepOffDisplays();
    ruzo::host::prepareProcessForHosting();
    Options options;

    try
    {
        options = parseOptions (std::vector<std::string> (argv + 1, argv + argc));
    }
    catch (const UserError& error)
    {
        std::cerr << "ruzo-render: " << error.what() << "\n";
        return 2;
    }

    if (options.help)
    {
        std::cout << usageText();
        return 0;
    }

    removePendingFilesOnSignals();

    try
    {
        nameStandardOutputAsDash (options);

        // Reading "-" needs a usable standard input, so its problem is reported here.
        if (isStandardStream (options.input) && ! standardStreams.input.empty())
            throw UserError ("cannot read standard input: " + standardStreams.input);

        if (! standardStreams.output.empty()
            && (isStandardStream (options.output) || isStandardStream (options.spectrumFile)
                || isStandardStream (options.saveStateFile)))
            throw UserError ("cannot write standard output: " + standardStreams.output);

        prepareStandardOutput (options);
    }
    catch (const UserError& error)
    {
        std::cerr << "ruzo-render: " << error.what() << "\n";
        return 2;
    }

    // JUCE starts only after every check above has passed, and stays alive until main returns,
    // covering every plug-in load in run.
    juce::ScopedJuceInitialiser_GUI juceSystem;

    try
    {
        return run (options);
    }
    catch (const UserError& error)
    {
        std::cerr << "ruzo-render: " << error.what() << "\n";
        return 2;
    }
}
