// ruzo-render through its command line: what it writes must be exactly what the hosted bundle
// produces for the same audio, settings and blocks.

#include "RenderToolSupport.h"

#include "PluginHost.h"
#include "Spectrum.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace ruzo::test;

namespace
{
// Every render compared bit for bit with the hosted one goes through this format, because 32-bit
// float keeps the plug-in's output exactly, with no rounding to integer steps.
constexpr int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
// The tool's block size when no --block is given: cases using this size pass no --block, so the
// default is what they exercise.
constexpr long defaultBlock = 512;

// Half a second of tail in frames, the length the tool appends when --tail is not given, e.g.
// 44100 Hz gives 22050 frames and 48000 Hz gives 24000.
long defaultTailFrames (int sampleRate)
{
    return std::lround (0.5 * sampleRate);
}

enum Index
{
    // The parameter whose listing offers "Curve 1" to "Curve 5".
    shape = 2,
    // The parameter the tool calls pre0 and "Band 1 drive".
    firstDrive = 4,
    // The index of edge1; edge2 follows it directly.
    edge1 = 13,
    edge2 = 14,
    mix = 17
};

// The index that --program 38 and --program Quaker both select.
constexpr int quaker = 38;
// The index that "--program Basic Lead" selects, matched without regard to case.
constexpr int basicLead = 14;

/** Selects a program as a host does and lets JUCE's hosting deliver the program change it holds
    back for the audio thread, so that settings made afterwards stay. */
void selectProgram (juce::AudioPluginInstance& plugin, int program)
{
    // The change is only requested here; the silent blocks below are what let the instance act on
    // it.
    plugin.setCurrentProgram (program);
    // Keeps a rate already set and otherwise falls back to 48000, since an instance that was never
    // prepared reports 0.
    plugin.prepareToPlay (plugin.getSampleRate() > 0.0 ? plugin.getSampleRate() : 48000.0, 64);
    juce::AudioBuffer<float> silence (plugin.getTotalNumInputChannels(), 64);
    juce::MidiBuffer midi;

    // Each block is cleared first because processBlock works in place and leaves its output in the
    // buffer, which would otherwise be fed back in as input.
    for (int block = 0; block < 4; ++block)
    {
        silence.clear();
        plugin.processBlock (silence, midi);
    }

    // Leaves the instance unprepared, so whatever renders afterwards must prepare it at its own
    // rate and block size.
    plugin.releaseResources();
}

/** Renders `input` with the tool as 32-bit float and returns the samples written. */
std::vector<float> toolRender (const TempDirectory& directory, const std::string& name, const Audio& input,
                               std::vector<std::string> arguments)
{
    // Files are named after `name`, so a later call with the same name in the same directory
    // overwrites them, as the cases that reuse "case" do.
    const auto in = directory.path (name + "-in.wav");
    const auto out = directory.path (name + "-out.wav");
    writeAudio (in, input);
    // IN and OUT come first and the fixed options follow, so the caller's own options land after
    // them; with --bits 32f the result can be compared bit for bit, and --quiet silences the
    // summary line.
    arguments.insert (arguments.begin(), { in, out, "--bits", "32f", "--quiet" });
    const auto run = runTool (arguments);
    EXPECT_EQ (run.exitCode, 0) << name << ": " << run.err;
    EXPECT_EQ (run.out, "") << name << ": --quiet prints nothing";
    // Only the samples are returned; the format, rate and channel count of the file are not
    // checked here.
    return readAudio (out).samples;
}
} // namespace

TEST (RenderTool, DefaultRenderIsTheHostedPluginBlockByBlock)
{
    struct Case
    {
        const char* label;
        int channels;
        int sampleRate;
        int blockSize;
    };

    // Mono and stereo at two rates with the default block, plus one case at 48 kHz with a block of
    // 100, a size that divides neither the input nor the tail.
    const Case cases[] = {
        { "mono 44.1 kHz", 1, 44100, 512 },
        { "stereo 44.1 kHz", 2, 44100, 512 },
        { "mono 96 kHz", 1, 96000, 512 },
        { "stereo 96 kHz", 2, 96000, 512 },
        { "stereo 48 kHz, --block 100", 2, 48000, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const TempDirectory directory;
        // An odd length, so that the input ends inside a block and the tail starts there.
        const auto input = testSignal (c.channels, c.sampleRate, c.sampleRate * 3 / 10 + 17, wavFloat);
        // The reference render, followed by the same 0.5 s tail the tool adds when no --tail is
        // given.
        const auto expected = hostedRender (input, c.blockSize, defaultTailFrames (c.sampleRate));

        std::vector<std::string> blockArguments;

        // The default block is left implicit so that the tool's own default is what gets tested.
        if (c.blockSize != defaultBlock)
            blockArguments = { "--block", std::to_string (c.blockSize) };

        const auto exact = toolRender (directory, "exact", input, blockArguments);
        EXPECT_EQ (exact.size(), expected.size());
        EXPECT_EQ (firstDifference (exact, expected), -1)
            << "the float render is the hosted render, bit for bit";

        // The default file: the input's container, rate, channel count and sample format (float).
        auto arguments = blockArguments;
        // Reuses the input file that toolRender wrote and passes no --bits, so the output format
        // must come from the input.
        arguments.insert (arguments.begin(),
                          { directory.path ("exact-in.wav"), directory.path ("default.wav") });
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto written = readAudio (directory.path ("default.wav"));
        EXPECT_EQ (written.format, wavFloat);
        EXPECT_EQ (written.channels, c.channels);
        EXPECT_EQ (written.sampleRate, c.sampleRate);
        EXPECT_EQ (firstDifference (written.samples, expected), -1);
        // Standard error is a pipe in runTool, so the tool must not draw its progress bar there.
        EXPECT_EQ (run.err, "") << "no progress bar when stderr is not a terminal";
        EXPECT_NE (run.out.find ("real time"), std::string::npos) << run.out;
        // Exactly one newline in standard output: the summary line containing "real time" and
        // nothing more.
        EXPECT_EQ (std::count (run.out.begin(), run.out.end(), '\n'), 1) << "one summary line";

        // As 24-bit, every sample is rounded to the nearest step.
        arguments.insert (arguments.end(), { "--bits", "24", "--quiet" });
        // Index 1 is OUT because IN and OUT were inserted at the front; replacing it keeps the
        // default render on disk.
        arguments[1] = directory.path ("rounded.wav");
        ASSERT_EQ (runTool (arguments).exitCode, 0);
        const auto rounded = readAudio (directory.path ("rounded.wav"));
        EXPECT_EQ (rounded.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        ASSERT_EQ (rounded.samples.size(), expected.size());

        // The largest absolute error between the 24-bit file, read back as float, and the float
        // reference.
        double worst = 0.0;

        for (size_t i = 0; i < expected.size(); ++i)
            worst = std::max (worst, std::abs (static_cast<double> (rounded.samples[i]) - expected[i]));

        // A 24-bit step is 1/2^23 of full scale, so correct rounding to the nearest step stays
        // within half of it.
        EXPECT_LE (worst, 0.5 / 8388608.0) << "within half a 24-bit step";
    }
}

TEST (RenderTool, ProgramsAndTypedSettingsReachThePluginAsAHostSetsThem)
{
    const TempDirectory directory;
    // Two seconds... no: 24000 frames, half a second of stereo at 48 kHz, with seed 5 so the
    // signal differs from the other tests.
    const auto input = testSignal (2, 48000, 24000, wavFloat, 5);
    const auto tail = defaultTailFrames (48000);

    struct Case
    {
        const char* label;
        std::vector<std::string> arguments;
        HostSettings settings;
    };

    // Each case pairs the command-line form with the calls a host would make; the name-based case
    // must produce the same render as the identifier case, because "Filter edge 3" is edge2 and
    // "Band 1 drive" is pre0.
    const Case cases[] = {
        { "program by name", { "--program", "Quaker" }, [] (auto& p) { selectProgram (p, quaker); } },
        { "program by index", { "--program", "38" }, [] (auto& p) { selectProgram (p, quaker); } },
        { "program by name in other case",
          { "--program", "basic lead" },
          [] (auto& p) { selectProgram (p, basicLead); } },
        { "settings by identifier",
          { "--set", "edge2=1000", "--set", "shape=Curve 3", "--set", "mix=50", "--set", "pre0=6" },
          [] (auto& p)
          {
              setFromText (p, edge2, "1000");
              setFromText (p, shape, "Curve 3");
              setFromText (p, mix, "50");
              setFromText (p, firstDrive, "6");
          } },
        { "settings by name, with units and other case",
          { "--set", "Filter edge 3=1 kHz", "--set", "distortion curve=curve 3", "--set", "mix=50 %", "--set",
            "Band 1 drive=+6.0dB" },
          [] (auto& p)
          {
              setFromText (p, edge2, "1000");
              setFromText (p, shape, "Curve 3");
              setFromText (p, mix, "50");
              setFromText (p, firstDrive, "6");
          } },
        { "a program, then a setting on top",
          { "--program", "Quaker", "--set", "edge1=200" },
          [] (auto& p)
          {
              selectProgram (p, quaker);
              setFromText (p, edge1, "200");
          } },
    };

    // The render with no settings at all, which every case is required to differ from.
    const auto plain = hostedRender (input, defaultBlock, tail);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto expected = hostedRender (input, defaultBlock, tail, c.settings);
        // Without this check a setting the tool silently ignored would still pass, as long as the
        // host side ignored it too.
        EXPECT_NE (firstDifference (expected, plain), -1) << "the settings change the sound";
        // Every case writes the same "case" files, overwriting the previous case's.
        EXPECT_EQ (firstDifference (toolRender (directory, "case", input, c.arguments), expected), -1);
    }
}

TEST (RenderTool, SettingsShowInTheListingsAndProgramsAreListed)
{
    // --program combined with a listing lets the current program be marked in it.
    const auto programs = runTool ({ "--list-programs", "--program", "Quaker" });
    ASSERT_EQ (programs.exitCode, 0) << programs.err;
    // The listing's total line count, header included.
    EXPECT_EQ (std::count (programs.out.begin(), programs.out.end(), '\n'), 41);
    EXPECT_NE (programs.out.find (" 38  Quaker  (current)"), std::string::npos) << programs.out;
    EXPECT_NE (programs.out.find ("  0  Default\n"), std::string::npos) << programs.out;

    const auto parameters = runTool ({ "--list-parameters", "--set", "edge2=1000", "--set", "mix=25" });
    ASSERT_EQ (parameters.exitCode, 0) << parameters.err;
    // trimEnd drops the final newline, so fromLines returns no empty last entry and the count
    // covers only real lines.
    const auto lines = juce::StringArray::fromLines (juce::String (parameters.out).trimEnd());
    // A header plus one line for each parameter index 0 to 17.
    ASSERT_EQ (lines.size(), 19) << parameters.out;
    EXPECT_TRUE (lines[0].startsWith ("ID"));
    EXPECT_TRUE (lines[15].startsWith ("edge2"));
    EXPECT_TRUE (lines[15].contains ("Filter edge 3"));
    // The range is listed with units; the line also shows another value before ending with the
    // value --set gave.
    EXPECT_TRUE (lines[15].contains ("25 to 22050 Hz"));
    EXPECT_TRUE (lines[15].contains ("742.462 Hz"));
    EXPECT_TRUE (lines[15].endsWith ("1000 Hz")) << lines[15];
    // mix is listed with two decimals and a percent sign, so "25" is shown as "25.00 %".
    EXPECT_TRUE (lines[18].endsWith ("25.00 %")) << lines[18];
    // The shape parameter lists its choices by name.
    EXPECT_TRUE (lines[3].contains ("Curve 1, Curve 2, Curve 3, Curve 4, Curve 5"));
}

TEST (RenderTool, SavedStateRendersAsTheSettingsItWasSavedFrom)
{
    const TempDirectory directory;
    const auto input = testSignal (2, 44100, 20000, wavFloat, 9);
    const auto statePath = directory.path ("lead.state");

    // Saved while rendering, and saved without rendering.
    const auto withSettings =
        toolRender (directory, "saving", input,
                    { "--program", "Basic Lead", "--set", "edge1=200", "--save-state", statePath });
    // Loading the state saved by the previous run must reproduce that render exactly, program and
    // edge1 included.
    const auto fromState = toolRender (directory, "loading", input, { "--state", statePath });
    EXPECT_EQ (firstDifference (fromState, withSettings), -1);

    const auto onlyState = directory.path ("only.state");
    // Given no IN and OUT, the tool only saves the state and renders nothing.
    const auto save = runTool ({ "--program", "Quaker", "--save-state", onlyState });
    ASSERT_EQ (save.exitCode, 0) << save.err;
    EXPECT_EQ (firstDifference (toolRender (directory, "only", input, { "--state", onlyState }),
                                toolRender (directory, "program", input, { "--program", "Quaker" })),
               -1);

    // The state carries the program and the values, as the listings show.
    const auto listing = runTool ({ "--list-programs", "--list-parameters", "--state", statePath });
    ASSERT_EQ (listing.exitCode, 0) << listing.err;
    EXPECT_NE (listing.out.find ("Basic Lead  (current)"), std::string::npos) << listing.out;
    // The edge1 value of 200 set when saving, shown at the end of its line.
    EXPECT_NE (listing.out.find ("200 Hz\n"), std::string::npos) << listing.out;

    // A state equal to the settings already there is accepted too.
    const auto defaults = directory.path ("defaults.state");
    // Saved with no program or setting given, so the state holds the values the tool starts with.
    ASSERT_EQ (runTool ({ "--save-state", defaults, "--quiet" }).exitCode, 0);
    // Loading a state that changes nothing must still succeed.
    const auto again = runTool ({ "--list-programs", "--state", defaults });
    EXPECT_EQ (again.exitCode, 0) << again.err;
}

TEST (RenderTool, BypassPassesTheInputAndTheTailIsSilenceOfTheAskedLength)
{
    const TempDirectory directory;
    const auto input = testSignal (2, 48000, 10000, wavFloat, 3);

    // --bypass overrides the selected program, so the output must equal the input even with Quaker
    // selected.
    const auto bypassed = toolRender (directory, "bypass", input, { "--bypass", "--program", "Quaker" });
    // 10000 stereo frames are 20000 samples, and the 24000-frame tail adds 48000 more, giving
    // 68000 in all.
    ASSERT_EQ (bypassed.size(), input.samples.size() + static_cast<size_t> (2 * defaultTailFrames (48000)));
    EXPECT_EQ (
        firstDifference (std::vector<float> (bypassed.begin(),
                                             bypassed.begin() + static_cast<long> (input.samples.size())),
                         input.samples),
        -1);
    // The tail after a bypassed input must be exact zeros, not merely quiet.
    EXPECT_TRUE (std::all_of (bypassed.begin() + static_cast<long> (input.samples.size()), bypassed.end(),
                              [] (float x) { return x == 0.0f; }));

    // --tail is in seconds: "0" appends nothing and "1.25" at 48 kHz appends 60000 frames, 120000
    // samples in stereo.
    for (const auto& [tail, frames] : { std::pair { "0", 0L }, std::pair { "1.25", 60000L } })
    {
        SCOPED_TRACE (tail);
        const auto rendered = toolRender (directory, "tail", input, { "--tail", tail });
        EXPECT_EQ (rendered.size(), input.samples.size() + static_cast<size_t> (2 * frames));
        // The tool's shortened or lengthened tail must still match the hosted render with the same
        // tail length.
        EXPECT_EQ (firstDifference (rendered, hostedRender (input, defaultBlock, frames)), -1);
    }
}

TEST (RenderTool, OutputKeepsTheContainerRateChannelsAndSampleFormatUnlessBitsAreGiven)
{
    struct Case
    {
        const char* label;
        int inputFormat;
        const char* extension;
        int channels;
        int sampleRate;
        std::vector<std::string> arguments;
        int outputFormat;
    };

    // Without --bits the format is kept where it exists, 8-bit and 32-bit integer are widened to
    // 16-bit and float, 64-bit float is narrowed to 32-bit float, and Vorbis ignores --bits.
    const Case cases[] = {
        { "16-bit WAV stays 16-bit",
          SF_FORMAT_WAV | SF_FORMAT_PCM_16,
          "wav",
          1,
          44100,
          {},
          SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "24-bit WAV stays 24-bit",
          SF_FORMAT_WAV | SF_FORMAT_PCM_24,
          "wav",
          2,
          48000,
          {},
          SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "float WAV stays float",
          SF_FORMAT_WAV | SF_FORMAT_FLOAT,
          "wav",
          2,
          96000,
          {},
          SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "8-bit WAV becomes 16-bit",
          SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
          "wav",
          1,
          22050,
          {},
          SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "32-bit integer WAV becomes float",
          SF_FORMAT_WAV | SF_FORMAT_PCM_32,
          "wav",
          1,
          48000,
          {},
          SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "64-bit float WAV becomes 32-bit float",
          SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
          "wav",
          1,
          48000,
          {},
          SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "16-bit WAV, --bits 24",
          SF_FORMAT_WAV | SF_FORMAT_PCM_16,
          "wav",
          2,
          44100,
          { "--bits", "24" },
          SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "float WAV, --bits 16",
          SF_FORMAT_WAV | SF_FORMAT_FLOAT,
          "wav",
          1,
          44100,
          { "--bits", "16" },
          SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "float AIFF stays float",
          SF_FORMAT_AIFF | SF_FORMAT_FLOAT,
          "aiff",
          1,
          48000,
          {},
          SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        { "AIFF, --bits 16",
          SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
          "aiff",
          2,
          48000,
          { "--bits", "16" },
          SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "AIFF, --bits 32f",
          SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
          "aif",
          1,
          96000,
          { "--bits", "32f" },
          SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        { "16-bit FLAC stays 16-bit",
          SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
          "flac",
          2,
          96000,
          {},
          SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "24-bit FLAC stays 24-bit",
          SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
          "flac",
          1,
          44100,
          {},
          SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "24-bit FLAC, --bits 16",
          SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
          "flac",
          1,
          44100,
          { "--bits", "16" },
          SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "Ogg Vorbis",
          SF_FORMAT_OGG | SF_FORMAT_VORBIS,
          "ogg",
          1,
          48000,
          {},
          SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        { "Ogg Vorbis stereo, --bits ignored",
          SF_FORMAT_OGG | SF_FORMAT_VORBIS,
          "ogg",
          2,
          44100,
          { "--bits", "16" },
          SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        { "WAV, no extension on OUT",
          SF_FORMAT_WAV | SF_FORMAT_FLOAT,
          "",
          2,
          44100,
          {},
          SF_FORMAT_WAV | SF_FORMAT_FLOAT },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const TempDirectory directory;
        // An empty extension gives plain "in" and "out", so the output format cannot come from its
        // name.
        const std::string suffix = *c.extension != '\0' ? std::string (".") + c.extension : "";
        const auto in = directory.path ("in" + suffix);
        const auto out = directory.path ("out" + suffix);
        // Each case uses its own channel count, rate and format, written by writeAudio from the
        // Audio's format field.
        const auto input = testSignal (c.channels, c.sampleRate, 7000, c.inputFormat);
        writeAudio (in, input);
        // The frame count is taken from the file as written rather than assumed to be 7000.
        const auto inputFrames = readAudio (in).frames();

        auto arguments = c.arguments;
        arguments.insert (arguments.begin(), { in, out });
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto written = readAudio (out);
        EXPECT_EQ (written.format, c.outputFormat);
        EXPECT_EQ (written.channels, c.channels);
        EXPECT_EQ (written.sampleRate, c.sampleRate);
        // The output length is the input plus the default tail, e.g. 7000 + 22050 = 29050 frames
        // at 44.1 kHz.
        EXPECT_EQ (written.frames(), inputFrames + defaultTailFrames (c.sampleRate));
    }
}

TEST (RenderTool, SpectrumPictureIsWrittenBesideTheRender)
{
    const TempDirectory directory;
    writeAudio (directory.path ("in.wav"), testSignal (2, 48000, 30000, wavFloat));
    const auto run = runTool ({ directory.path ("in.wav"), directory.path ("out.wav"), "--program",
                                "Resofuzz", "--spectrum", directory.path ("spectrum.png") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The picture is loaded from the path given to --spectrum; loading fails if it is not a
    // readable image.
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (directory.path ("spectrum.png")));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 640);

    // Not a blank picture: the traces and labels put many colours into it.
    std::set<juce::uint32> colours;

    // Every third pixel in both directions: 214 rows by 400 columns is enough to find more than 20
    // colours.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 20u);
    // The spectrum must be the only extra file; the tool leaves nothing else in the directory.
    EXPECT_EQ (directory.names(), (std::vector<std::string> { "in.wav", "out.wav", "spectrum.png" }));
}

TEST (RenderTool, TheSpectrumReachesTheNyquistFrequencyAndSaysWhenThereIsLittleToShow)
{
    const TempDirectory directory;

    // A 40 kHz tone at 96 kHz, passed through: the output trace peaks where 40 kHz lies on an axis
    // that ends at 48 kHz. The plot spans x = 70 … 1170 of the picture.
    Audio tone { wavFloat, 1, 96000, std::vector<float> (96000) };

    // One second of a 40 kHz sine at half scale, so 40 kHz lies five sixths of the way to Nyquist
    // at 48 kHz.
    for (size_t i = 0; i < tone.samples.size(); ++i)
        tone.samples[i] =
            static_cast<float> (0.5 * std::sin (2.0 * M_PI * 40000.0 * static_cast<double> (i) / 96000.0));

    writeAudio (directory.path ("tone.wav"), tone);
    // --bypass and --tail 0 make the output identical to the tone, so the trace's peak must be at
    // 40 kHz.
    const auto run = runTool ({ directory.path ("tone.wav"), directory.path ("out.wav"), "--bypass", "--tail",
                                "0", "--spectrum", directory.path ("tone.png") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (directory.path ("tone.png")));
    ASSERT_TRUE (image.isValid());

    // The topmost pixel of the output trace's colour inside the plot (the legend above shows it too).
    const auto traceColour = juce::Colour (0xfff08a4b);
    // Rows from here down to plotBottom make up the plot; starting at 51 keeps the legend out of
    // the search.
    const auto plotTop = 51;
    const auto plotBottom = 580;
    // peakY starts at the bottom, so only pixels above row 580 can count as the peak.
    int peakX = -1;
    int peakY = plotBottom;

    // y only runs to the current peakY, so each column stops at its topmost match and a later
    // column wins only when it is strictly higher; on a tie the leftmost column stays.
    for (int x = 70; x <= 1170; ++x)
        for (int y = plotTop; y < peakY; ++y)
            if (image.getPixelAt (x, y) == traceColour)
            {
                peakX = x;
                peakY = y;
            }

    // The plot spans 1100 pixels from x = 70, so the axis position of 40 kHz is scaled onto that
    // width.
    const auto expectedX = 70.0 + 1100.0 * tamarind::render::frequencyAxisFor (96000.0).position (40000.0);
    // The peak is accepted within six pixels of where the axis puts 40 kHz.
    EXPECT_NEAR (peakX, expectedX, 6.0);

    // A silent input and one of ten samples draw a picture that says why it shows little.
    struct Case
    {
        const char* label;
        long frames;
        float amplitude;
        const char* notice;
    };

    for (const auto& c :
         { Case { "silent", 48000, 0.0f, "the input is silent" },
           Case { "ten samples", 10, 0.5f, "the input is too short for a long-term spectrum: 10 of" } })
    {
        SCOPED_TRACE (c.label);
        // Every sample has the same value: zero for the silent case, a constant 0.5 for the
        // ten-sample case.
        Audio input { wavFloat, 1, 48000, std::vector<float> (static_cast<size_t> (c.frames), c.amplitude) };
        writeAudio (directory.path ("in.wav"), input);
        const auto picture = directory.path (std::string (c.label) + ".png");
        const auto noted = runTool (
            { directory.path ("in.wav"), directory.path ("out.wav"), "--quiet", "--spectrum", picture });
        ASSERT_EQ (noted.exitCode, 0) << noted.err;
        // rfind with position 0 returns 0 only when standard error begins with the warning, so
        // this checks a prefix; the ten-sample notice continues past "10 of".
        EXPECT_EQ (noted.err.rfind ("ruzo-render: warning: " + picture + ": " + c.notice, 0), 0u)
            << noted.err;
        // Even with the notice printed, the picture is still written.
        EXPECT_TRUE (juce::ImageFileFormat::loadFrom (juce::File (picture)).isValid());
    }
}

TEST (RenderTool, TheSpectrumNamesItsNyquistFrequencyAndNoTraceCrossesAnEdgeLabel)
{
    const TempDirectory directory;

    // At 8 kHz the axis ends at 4 kHz, far from the grid label below it (2k): the end is named under
    // the plot's right edge, x = 1170.
    writeAudio (directory.path ("in8.wav"), testSignal (1, 8000, 24000, wavFloat));
    const auto low = runTool ({ directory.path ("in8.wav"), directory.path ("out8.wav"), "--quiet",
                                "--spectrum", directory.path ("8.png") });
    ASSERT_EQ (low.exitCode, 0) << low.err;
    const auto lowImage = juce::ImageFileFormat::loadFrom (juce::File (directory.path ("8.png")));
    ASSERT_TRUE (lowImage.isValid());
    int textPixels = 0;

    // A box 41 pixels wide and 17 high below the plot, centred on x = 1170, the place where the 4
    // kHz label should be drawn.
    for (int y = 586; y <= 602; ++y)
        for (int x = 1150; x <= 1190; ++x)
            textPixels += lowImage.getPixelAt (x, y).getBrightness() > 0.4f ? 1 : 0;

    EXPECT_GT (textPixels, 10) << "a label at the end of the axis";

    // Five edges between 20 and 22.05 kHz at 44.1 kHz: their labels stack at the right end of the
    // plot, one row of 16 pixels every 20 above its bottom (y = 580), and the output's trace, which
    // rises there, passes behind them.
    writeAudio (directory.path ("in44.wav"), testSignal (2, 44100, 44100, wavFloat));
    // edge0 to edge4 are placed between 20 and 22.05 kHz, and pre3 at 24 raises the fourth band so
    // that the trace rises behind the labels.
    const auto high =
        runTool ({ directory.path ("in44.wav"), directory.path ("out44.wav"), "--quiet", "--set",
                   "edge0=20000", "--set", "edge1=20500", "--set", "edge2=21000", "--set", "edge3=21500",
                   "--set", "edge4=22050", "--set", "pre3=24", "--spectrum", directory.path ("44.png") });
    ASSERT_EQ (high.exitCode, 0) << high.err;
    const auto highImage = juce::ImageFileFormat::loadFrom (juce::File (directory.path ("44.png")));
    ASSERT_TRUE (highImage.isValid());
    const auto traceColour = juce::Colour (0xfff08a4b);
    int crossings = 0;

    // Rows 564 to 572 for the lowest label, moving up 20 pixels for each of the five, checked from
    // x = 1125 to 1165.
    for (int row = 0; row < 5; ++row)
        for (int y = 564 - 20 * row; y <= 572 - 20 * row; ++y)
            for (int x = 1125; x <= 1165; ++x)
            {
                const auto pixel = highImage.getPixelAt (x, y);
                // A pixel counts as trace when red, green and blue are each within 0.06 of the
                // trace colour, which allows for smoothed edges.
                crossings += std::abs (pixel.getFloatRed() - traceColour.getFloatRed()) < 0.06f
                                     && std::abs (pixel.getFloatGreen() - traceColour.getFloatGreen()) < 0.06f
                                     && std::abs (pixel.getFloatBlue() - traceColour.getFloatBlue()) < 0.06f
                                 ? 1
                                 : 0;
            }

    EXPECT_EQ (crossings, 0) << "pixels of the output trace inside the edge labels";
}

TEST (RenderTool, DemoWritesTheDryDemoAndItsRendersAndSaysSo)
{
    const TempDirectory directory;
    // With no arguments the tool runs its demo, writing into "out" under the working directory
    // given here.
    const auto run = runTool ({}, directory.root());
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto files =
        juce::File (directory.path ("out")).findChildFiles (juce::File::findFiles, false, "*.wav");
    EXPECT_GE (files.size(), 4) << "the dry demo and a handful of programs";

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        // Every file written must be named in standard output by its path under "out/".
        EXPECT_NE (run.out.find ("out/" + file.getFileName().toStdString()), std::string::npos) << run.out;
        const auto audio = readAudio (file.getFullPathName().toStdString());
        EXPECT_EQ (audio.channels, 2);
        EXPECT_EQ (audio.sampleRate, 48000);
        EXPECT_GE (audio.frames(), 4 * 48000) << "a few seconds";

        float peak = 0.0f;

        for (const auto x : audio.samples)
            peak = std::max (peak, std::abs (x));

        EXPECT_GT (peak, 0.1f);
        // The peak must be above 0.1, so no render is silent, and below 1.0, so none is clipped.
        EXPECT_LT (peak, 1.0f) << "the demo's programs play without clipping";
    }

    EXPECT_TRUE (juce::File (directory.path ("out/demo-dry.wav")).existsAsFile());
    // One output line for each file, so nothing is written without being reported.
    EXPECT_EQ (static_cast<int> (std::count (run.out.begin(), run.out.end(), '\n')), files.size());

    // With settings of its own, the demo renders only those.
    const auto custom =
        runTool ({ "--program", "Quaker", "--demo-dir", "mine", "--quiet" }, directory.root());
    ASSERT_EQ (custom.exitCode, 0) << custom.err;
    EXPECT_EQ (custom.out, "");
    // Exactly two files: demo-custom.wav, checked below, and one more.
    EXPECT_EQ (juce::File (directory.path ("mine")).getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_TRUE (juce::File (directory.path ("mine/demo-custom.wav")).existsAsFile());
}

TEST (RenderTool, VersionNamesToolAndLoadedPluginAndHelpShowsExamplesAndCounting)
{
    juce::String error;
    juce::PluginDescription description;
    // The bundle is loaded in-process only to read its reported version, which the tool's output
    // must repeat.
    const auto plugin =
        ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), 48000.0, 512, error, &description);
    ASSERT_NE (plugin, nullptr) << error;

    const auto version = runTool ({ "--version" });
    ASSERT_EQ (version.exitCode, 0) << version.err;
    const auto lines = juce::StringArray::fromLines (juce::String (version.out).trimEnd());
    ASSERT_EQ (lines.size(), 2) << version.out;
    // The tool's own version equals the plug-in's, so the two are built together.
    EXPECT_EQ (lines[0], "ruzo-render " + description.version) << "the tool is built with the plug-in";
    // The second line names the plug-in, its version and the full path of the bundle it loaded.
    EXPECT_EQ (lines[1], "Ruzo " + description.version + " (Quenbrook), loaded from "
                             + juce::File (RUZO_VST3_BUNDLE).getFullPathName());

    const auto help = runTool ({ "--help" });
    ASSERT_EQ (help.exitCode, 0);

    // Fragments of the help text: examples, how identifiers count from 0 and names from 1, two
    // options and the meaning of IN "-".
    for (const auto* text : { "Examples:\n  ruzo-render ", "Identifiers count bands and edges from 0,\n",
                              "names from 1: pre0 is \"Band 1 drive\"", "--no-dither", "--version",
                              "IN \"-\" reads standard input" })
        EXPECT_NE (help.out.find (text), std::string::npos) << text;
}

TEST (RenderTool, AStateCanComeFromStandardInputUnlessInDoes)
{
    const TempDirectory directory;
    const auto in = directory.path ("in.wav");
    writeAudio (in, testSignal (2, 44100, 8000, wavFloat, 9));
    const auto statePath = directory.path ("lead.state");
    // Saves a state without rendering, then renders from the file to get the reference output.
    ASSERT_EQ (
        runTool ({ "--program", "Basic Lead", "--set", "edge1=200", "--save-state", statePath, "--quiet" })
            .exitCode,
        0);
    ASSERT_EQ (runTool ({ in, directory.path ("from-file.wav"), "--state", statePath, "--quiet" }).exitCode,
               0);

    ToolSetup setup;
    // The state file's contents are fed to the tool through a pipe on standard input.
    setup.standardInput = readText (statePath);
    const auto piped = runTool ({ in, directory.path ("from-pipe.wav"), "--state", "-", "--quiet" }, setup);
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    // Comparing the two outputs as raw bytes requires the files to be identical, header included,
    // not just their samples.
    EXPECT_TRUE (readText (directory.path ("from-pipe.wav")) == readText (directory.path ("from-file.wav")));

    // Reuses the same setup, so standard input is a pipe again; the tool must reject this before
    // reading it.
    const auto both = runTool ({ "-", directory.path ("both.wav"), "--state", "-", "--quiet" }, setup);
    // Exit code 2 for a usage error, with exactly one line of message on standard error.
    EXPECT_EQ (both.exitCode, 2);
    EXPECT_EQ (both.err, "ruzo-render: IN and --state cannot both be \"-\" (standard input)\n");
}

TEST (RenderTool, TextMetadataIsCopiedFromInToOut)
{
    const TempDirectory directory;
    // Six libsndfile string fields, each of which must come back unchanged in OUT.
    const std::vector<std::pair<int, const char*>> fields {
        { SF_STR_TITLE, "Riff in E" }, { SF_STR_ARTIST, "The Quiet Ones" }, { SF_STR_COMMENT, "take 3, dry" },
        { SF_STR_DATE, "2026-12-13" }, { SF_STR_ALBUM, "Rehearsals" },      { SF_STR_GENRE, "Rock" },
    };

    // WAV, FLAC and Ogg Vorbis, each carrying its text metadata in its own way.
    for (const auto& [format, name] : { std::pair { SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav" },
                                        { SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "in.flac" },
                                        { SF_FORMAT_OGG | SF_FORMAT_VORBIS, "in.ogg" } })
    {
        SCOPED_TRACE (name);
        const auto in = directory.path (name);
        const auto out = directory.path (std::string ("out-") + name);
        const auto audio = testSignal (1, 48000, 4000, format, 2);
        // The file is opened directly with libsndfile rather than through writeAudio, so that the
        // strings can be set on it.
        SF_INFO info {};
        info.format = format;
        info.channels = 1;
        info.samplerate = 48000;
        auto* file = sf_open (in.c_str(), SFM_WRITE, &info);
        ASSERT_NE (file, nullptr);

        // The strings are set before any samples are written.
        for (const auto& [field, text] : fields)
            sf_set_string (file, field, text);

        sf_writef_float (file, audio.samples.data(), audio.frames());
        sf_close (file);

        const auto run = runTool ({ in, out, "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // Zeroed, because libsndfile reads the format from the file itself when opening for
        // reading.
        SF_INFO readInfo {};
        auto* written = sf_open (out.c_str(), SFM_READ, &readInfo);
        ASSERT_NE (written, nullptr);

        for (const auto& [field, text] : fields)
        {
            // sf_get_string returns null for a missing field, and EXPECT_STREQ reports that as a
            // failure rather than crashing.
            const auto* got = sf_get_string (written, field);
            EXPECT_STREQ (got, text) << "field " << field;
        }

        sf_close (written);
    }
}
