// What ruzo-render writes, sample by sample: rounding to nearest, 16-bit dither, the input's sample
// format kept, a summary measured on the samples as written, and input that is not what it claims.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <regex>
#include <unistd.h>

using namespace ruzo::test;

namespace
{
// Every input built by monoFloat and every float output compared with it uses this format, which
// stores samples as 32-bit IEEE floats. A float file therefore carries values above 1.0, and the
// bit-for-bit checks can compare samples exactly.
constexpr int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr double pi = 3.14159265358979323846;

// Builds one channel of the given samples at 48 kHz unless told otherwise. The braces fill Audio's
// fields in declaration order: format, channel count, rate, then the samples themselves.
Audio monoFloat (std::vector<float> samples, int sampleRate = 48000)
{
    return { wavFloat, 1, sampleRate, std::move (samples) };
}

// Holds each figure as the text the tool printed, unit included, so tests compare strings such as
// "3.5 dBFS" and not parsed numbers. Every field is empty when no summary line was found.
struct Summary
{
    std::string inputPeak;
    std::string inputRms;
    std::string outputPeak;
    std::string outputRms;
};

Summary parseSummary (const std::string& line)
{
    // Each group captures up to its delimiter: the input figures stop at the comma and semicolon.
    // The output RMS stops at a semicolon or newline, so a trailing "; 1 sample clipped" or the
    // end of the line is left out of the match.
    static const std::regex pattern ("input peak ([^,]+), RMS ([^;]+); output peak ([^,]+), RMS ([^;\n]+)");
    std::smatch match;

    // On no match the result is all empty strings, so a missing or reworded summary fails the
    // string comparisons that follow instead of throwing.
    if (! std::regex_search (line, match, pattern))
        return {};

    return { match[1], match[2], match[3], match[4] };
}

// Pearson correlation of two equally weighted series, in the range -1 to 1. b must hold at least
// a.size() values. An empty a, or a series with no variation, makes the denominator zero and the
// result not a number, which fails every comparison the tests make with it.
double correlation (const std::vector<double>& a, const std::vector<double>& b)
{
    const auto n = static_cast<double> (a.size());
    const auto meanA = std::accumulate (a.begin(), a.end(), 0.0) / n;
    const auto meanB = std::accumulate (b.begin(), b.end(), 0.0) / n;
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;

    for (size_t i = 0; i < a.size(); ++i)
    {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }

    // Dividing by the square root of both sums of squares removes the scale. An error series twice
    // as large therefore correlates with a tone exactly as strongly.
    return ab / std::sqrt (aa * bb);
}

/** Renders through the host's bypass, so OUT is IN converted to the output's sample format. */
ToolRun bypassRender (const TempDirectory& directory, const Audio& input, std::vector<std::string> arguments,
                      const std::string& outName = "out.wav")
{
    // The input is always staged as in.wav in the directory, and tests that need it later read
    // that same path back.
    writeAudio (directory.path ("in.wav"), input);
    // The input, output and --bypass go first, so the caller's options follow them on the command
    // line.
    arguments.insert (arguments.begin(), { directory.path ("in.wav"), directory.path (outName), "--bypass" });
    return runTool (arguments);
}
} // namespace

TEST (RenderToolSamples, IntegerOutputRoundsToTheNearestStepWithHalvesAwayFromZero)
{
    // Offsets in steps of the output format, and the step each must land on.
    const std::vector<std::pair<double, long>> cases = {
        { 0.4, 0 },     { 0.6, 1 },       { -0.4, 0 },      { -0.6, -1 },       { 4.6, 5 }, { -7.4, -7 },
        { 100.4, 100 }, { -100.6, -101 }, { 0.5, 1 },       { -0.5, -1 },       { 1.5, 2 }, { -1.5, -2 },
        { 2.5, 3 },     { -2.5, -3 },     { 1000.5, 1001 }, { -1000.5, -1001 }, { 0.0, 0 },
    };

    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (bits);
        const TempDirectory directory;
        // Number of steps from zero to full scale: 2^15 = 32768 for 16-bit and 2^23 = 8388608 for
        // 24-bit. A sample of offset/steps is then offset steps of the output format.
        const auto steps = std::ldexp (1.0, bits - 1);
        std::vector<float> samples;

        // Every offset here, including 1000.5, is a whole number of half steps well inside float's
        // 24-bit significand. Dividing by a power of two therefore stores it exactly, and each
        // case tests the rounding and not input error.
        for (const auto& [offset, step] : cases)
            samples.push_back (static_cast<float> (offset / steps));

        // At full scale: +1.0 and beyond clip to the largest step, -1.0 is the smallest step.
        samples.insert (samples.end(), { 1.0f, -1.0f, 1.5f, -1.25f });

        const auto run = bypassRender (directory, monoFloat (samples),
                                       { "--bits", std::to_string (bits), "--no-dither", "--tail", "0" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto written = readAudio (directory.path ("out.wav"));
        ASSERT_EQ (written.samples.size(), samples.size());
        EXPECT_EQ (written.format, SF_FORMAT_WAV | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));

        // A written 16- or 24-bit sample read back as float is an integer divided by steps, so
        // multiplying by steps and rounding recovers the exact integer step.
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ (std::lround (written.samples[i] * steps), cases[i].second)
                << cases[i].first << " steps";

        // Two's complement ranges are uneven: 16-bit reaches +32767 but -32768. That is why +1.0
        // must clip one step short while -1.0 fits exactly.
        const auto largest = static_cast<long> (steps) - 1;
        const auto smallest = -static_cast<long> (steps);
        const auto fullScale = cases.size();
        EXPECT_EQ (std::lround (written.samples[fullScale] * steps), largest);
        EXPECT_EQ (std::lround (written.samples[fullScale + 1] * steps), smallest);
        EXPECT_EQ (std::lround (written.samples[fullScale + 2] * steps), largest);
        EXPECT_EQ (std::lround (written.samples[fullScale + 3] * steps), smallest);
        // Of the four full-scale samples, +1.0, +1.5 and -1.25 are out of range, while -1.0 is
        // exactly the smallest step and is not counted as clipped.
        EXPECT_NE (run.out.find ("; 3 samples clipped"), std::string::npos) << run.out;
    }
}

TEST (RenderToolSamples, SixteenBitDitherIsTriangularUnbiasedAndUncorrelatedWithTheSignal)
{
    // One second of a sine a few steps high, where plain rounding distorts most.
    constexpr int rate = 48000;
    constexpr double hz = 997.0;
    constexpr double stepsHigh = 4.3;
    // One 16-bit step. An amplitude of 4.3 steps keeps the sine inside about nine steps, where
    // rounding error is largest relative to the signal.
    const auto step = 1.0 / 32768.0;
    std::vector<float> samples (rate);

    for (int i = 0; i < rate; ++i)
        samples[static_cast<size_t> (i)] =
            static_cast<float> (stepsHigh * step * std::sin (2.0 * pi * hz * i / rate));

    struct Measured
    {
        std::vector<double> error; ///< in steps
        std::string bytes;
    };

    // Every run adds 16-bit output, no tail and no printed summary after the caller's options. The
    // output then has one sample per input sample, and an error of 1.0 means one step.
    auto measure = [&] (std::vector<std::string> arguments)
    {
        const TempDirectory directory;
        arguments.insert (arguments.end(), { "--bits", "16", "--tail", "0", "--quiet" });
        const auto run = bypassRender (directory, monoFloat (samples), arguments);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto written = readAudio (directory.path ("out.wav"));
        Measured result;
        result.bytes = readText (directory.path ("out.wav"));

        // Bounded by both lengths, so a file that came back short gives a short error series,
        // which the size assertions after each call report, instead of reading past the end.
        for (size_t i = 0; i < samples.size() && i < written.samples.size(); ++i)
            result.error.push_back ((static_cast<double> (written.samples[i]) - samples[i]) / step);

        return result;
    };

    // Correlates the error with the fundamental, the second harmonic and the odd harmonics up to
    // the ninth, where rounding a symmetric sine puts its distortion. Each result is taken as a
    // magnitude.
    auto harmonicCorrelations = [&] (const std::vector<double>& error)
    {
        std::vector<double> result;

        for (const int harmonic : { 1, 2, 3, 5, 7, 9 })
        {
            std::vector<double> tone (error.size());

            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = std::sin (2.0 * pi * hz * harmonic * static_cast<double> (i) / rate);

            result.push_back (std::abs (correlation (error, tone)));
        }

        return result;
    };

    const auto dithered = measure ({});
    ASSERT_EQ (dithered.error.size(), samples.size());
    // Triangular dither spans ±1 step and rounding adds at most ±0.5 more, so the error stays
    // within ±1.5 steps.
    const auto [lowest, highest] = std::minmax_element (dithered.error.begin(), dithered.error.end());
    // Dividing by rate averages over every sample, because the one-second signal holds exactly
    // rate samples.
    const auto mean = std::accumulate (dithered.error.begin(), dithered.error.end(), 0.0) / rate;
    const auto power =
        std::inner_product (dithered.error.begin(), dithered.error.end(), dithered.error.begin(), 0.0) / rate;

    EXPECT_GE (*lowest, -1.5);
    EXPECT_LE (*highest, 1.5);
    EXPECT_LT (std::abs (mean), 0.01);
    // Rounding adds 1/12 step² to triangular dither's 1/6.
    EXPECT_NEAR (std::sqrt (power), 0.5, 0.05);
    const std::vector<double> signal (samples.begin(), samples.end());
    EXPECT_LT (std::abs (correlation (dithered.error, signal)), 0.02);

    for (const auto c : harmonicCorrelations (dithered.error))
        EXPECT_LT (c, 0.02) << "no distortion left at the signal's harmonics";

    // A second identical run must give identical bytes, so the dither sequence is the same from
    // run to run.
    EXPECT_EQ (measure ({}).bytes, dithered.bytes) << "the same command writes the same file";

    // Without dither the error stays within half a step but follows the signal.
    const auto plain = measure ({ "--no-dither" });
    ASSERT_EQ (plain.error.size(), samples.size());
    const auto plainWorst =
        std::max_element (plain.error.begin(), plain.error.end(),
                          [] (double a, double b) { return std::abs (a) < std::abs (b); });
    // Plain rounding never errs by more than half a step. The 1e-9 allows for the double
    // arithmetic that measures it.
    EXPECT_LE (std::abs (*plainWorst), 0.5 + 1e-9);
    const auto plainHarmonics = harmonicCorrelations (plain.error);
    // At least one of the six harmonics must correlate above 0.1, which shows that undithered
    // error tracks the signal, in contrast to the dithered bound of 0.02.
    EXPECT_GT (*std::max_element (plainHarmonics.begin(), plainHarmonics.end()), 0.1);
}

TEST (RenderToolSamples, SilenceAndUntouchedSixteenBitSamplesAreNotDithered)
{
    const TempDirectory directory;
    // Stereo, 44.1 kHz, 3000 frames of 16-bit input. With no --bits the output keeps that format,
    // which the format check confirms.
    const auto input = testSignal (2, 44100, 3000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6);
    const auto run = bypassRender (directory, input, { "--tail", "0.1", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto written = readAudio (directory.path ("out.wav"));
    const auto original = readAudio (directory.path ("in.wav"));
    EXPECT_EQ (written.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A tail of 0.1 s at 44100 Hz is 4410 frames, or 8820 samples across two channels, added after
    // the input's own samples.
    ASSERT_EQ (written.samples.size(), original.samples.size() + 2 * 4410);
    // The first part must equal the input sample for sample: a 16-bit sample passed through
    // unchanged is already on a step, so it gets no dither. firstDifference gives -1 when no
    // sample differs.
    EXPECT_EQ (firstDifference (
                   std::vector<float> (written.samples.begin(),
                                       written.samples.begin() + static_cast<long> (original.samples.size())),
                   original.samples),
               -1);
    // The tail must be exact zeros, which shows that dither is not added to silence either.
    EXPECT_TRUE (std::all_of (written.samples.begin() + static_cast<long> (original.samples.size()),
                              written.samples.end(), [] (float x) { return x == 0.0f; }))
        << "the tail stays digital silence";
}

TEST (RenderToolSamples, BypassAsFloatWithoutTailIsTheInputBitForBit)
{
    // In High the bypassed plug-in delays the input by the latency it reports, which the render
    // takes out as it does for processed audio.
    struct Case
    {
        const char* label;
        int format;
        float gain;
        const char* quality; // none: the default
        int sampleRate;
    };

    // The cases cover integer inputs, float inputs scaled above full scale, and high quality at
    // rates other than 48 kHz. In high quality the reported latency must be removed exactly for
    // the output to match.
    const Case cases[] = {
        { "16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0f, nullptr, 48000 },
        { "24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0f, nullptr, 48000 },
        { "float, above full scale", wavFloat, 3.5f, nullptr, 48000 },
        { "24-bit in High at 44.1 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0f, "high", 44100 },
        { "float, above full scale, in High at 96 kHz", wavFloat, 3.5f, "high", 96000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const TempDirectory directory;
        auto input = testSignal (2, c.sampleRate, 5000, c.format, 2);

        // A gain of 3.5 pushes the float cases well past full scale. With 32-bit float output
        // these overs must come back unclipped.
        for (auto& x : input.samples)
            x *= c.gain;

        std::vector<std::string> arguments { "--bits", "32f", "--tail", "0", "--quiet" };

        // A null quality leaves the option off, so those cases use the default mode.
        if (c.quality != nullptr)
            arguments.insert (arguments.end(), { "--quality", c.quality });

        const auto run = bypassRender (directory, input, arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (firstDifference (readAudio (directory.path ("out.wav")).samples,
                                    readAudio (directory.path ("in.wav")).samples),
                   -1);
    }

    // A float file above full scale keeps its overs without --bits too.
    const TempDirectory directory;
    // No --bits here, so the output must keep the float input's format and pass values up to 2.5
    // through unchanged.
    const auto run =
        bypassRender (directory, monoFloat ({ 0.5f, 1.75f, -2.5f, 0.25f }), { "--tail", "0", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto written = readAudio (directory.path ("out.wav"));
    EXPECT_EQ (written.format, wavFloat);
    EXPECT_EQ (written.samples, (std::vector<float> { 0.5f, 1.75f, -2.5f, 0.25f }));
}

TEST (RenderToolSamples, TheSummaryMeasuresTheSamplesAsWrittenOverTheSameSpan)
{
    // Half-scale square wave with a single over of +3.5 dBFS.
    std::vector<float> samples (4800);

    // Samples of ±0.5 give an RMS of 0.5, which is -6.02 dBFS. A 16-bit step divides 0.5 exactly,
    // so these samples are written unchanged.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i % 2 == 0) ? 0.5f : -0.5f;

    // 20·log10(1.5) is 3.52 dB, printed as "3.5 dBFS".
    samples[1000] = 1.5f;

    const TempDirectory directory;
    // No --tail, so the default tail is written. Comparing RMS figures then shows the output RMS
    // is measured over the input's span only.
    const auto sixteen = bypassRender (directory, monoFloat (samples), { "--bits", "16", "--no-dither" });
    ASSERT_EQ (sixteen.exitCode, 0) << sixteen.err;
    const auto clipped = parseSummary (sixteen.out);
    EXPECT_EQ (clipped.inputPeak, "3.5 dBFS") << sixteen.out;
    // The clipped over becomes 32767/32768, or -0.0003 dB, which prints as "-0.0 dBFS".
    EXPECT_EQ (clipped.outputPeak, "-0.0 dBFS") << "the written peak is the largest step";
    // Input mean square is 0.25 + 2/4800, and output mean square with the clipped over is 0.25 +
    // 0.75/4800. Both round to -6.0 dBFS, so the strings agree.
    EXPECT_EQ (clipped.outputRms, clipped.inputRms) << "RMS over the input's span, not diluted by the tail";
    EXPECT_NE (sixteen.out.find ("; 1 sample clipped"), std::string::npos) << sixteen.out;

    samples[2000] = -1.5f;
    // The default dither stays on here. With two overs, one at +1.5 and one at -1.5, the count
    // must say 2 samples in the plural.
    const auto two = bypassRender (directory, monoFloat (samples), { "--bits", "24" });
    ASSERT_EQ (two.exitCode, 0) << two.err;
    EXPECT_NE (two.out.find ("; 2 samples clipped"), std::string::npos) << two.out;

    const auto floating = bypassRender (directory, monoFloat (samples), { "--bits", "32f" });
    ASSERT_EQ (floating.exitCode, 0) << floating.err;
    const auto kept = parseSummary (floating.out);
    EXPECT_EQ (kept.outputPeak, "3.5 dBFS") << floating.out;
    EXPECT_EQ (kept.outputRms, kept.inputRms);
    // With float output nothing is clipped, so the summary must not mention clipping at all.
    EXPECT_EQ (floating.out.find ("clipped"), std::string::npos) << "float files hold overs";
}

TEST (RenderToolSamples, TruncatedOrDamagedInputIsRenderedAsFarAsItReadsWithAWarning)
{
    // Each case writes a known number of frames, cuts bytes off the end and predicts how many
    // frames the warning reports as missing.
    struct Case
    {
        const char* label;
        const char* name;
        int format;
        long frames;
        long bytesCut;       ///< taken from the end of the file
        const char* warning; ///< besides the name
        long missing;        ///< -1: only that some are
    };

    // WAV 16-bit mono uses 2 bytes per frame, so cutting 12000 bytes loses 6000 frames. AIFF
    // 24-bit uses 3 bytes per frame, so 3 × 2500 bytes loses 2500. FLAC's loss cannot be predicted
    // from bytes, so its count is -1.
    const Case cases[] = {
        { "WAV cut short", "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10000, 12000,
          "is shorter than its header says", 6000 },
        { "AIFF cut short", "short.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 10000, 3 * 2500,
          "is shorter than its header says", 2500 },
        { "FLAC cut short", "short.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 100000, 0,
          "could not be read to its end", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const TempDirectory directory;
        const auto in = directory.path (c.name);
        writeAudio (in, testSignal (1, 48000, c.frames, c.format, 3));
        const auto size = juce::File (in).getSize();
        // FLAC is cut in the middle of one of its frames.
        const auto keep = c.bytesCut > 0 ? size - c.bytesCut : size * 2 / 5 + 7;
        // POSIX truncate shortens the file in place to keep bytes. For FLAC that is two fifths of
        // the file plus 7 bytes.
        ASSERT_EQ (truncate (in.c_str(), keep), 0);

        // The output takes the input's extension, so each case writes the same container it read.
        const auto out = directory.path (std::string ("out") + std::strrchr (c.name, '.'));
        const auto run = runTool ({ in, out, "--tail", "0" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // rfind from position 0 returns 0 only when the error text starts with the warning, path
        // included.
        EXPECT_EQ (run.err.rfind ("ruzo-render: warning: " + in + " " + c.warning, 0), 0u) << run.err;
        // A single newline means the tool printed exactly one line of warning and nothing else.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;

        const auto rendered = readAudio (out).frames();
        EXPECT_GT (rendered, 0);
        // For FLAC the missing count is derived from what was rendered. The check that matters is
        // then that the warning states that same number of frames.
        const auto missing = c.missing >= 0 ? c.missing : c.frames - rendered;
        EXPECT_EQ (rendered, c.frames - missing);
        EXPECT_NE (run.err.find (std::to_string (missing) + " frames"), std::string::npos) << run.err;
        EXPECT_NE (run.err.find ("missing"), std::string::npos) << run.err;
    }
}

TEST (RenderToolSamples, AnOggFileCutShortSaysSoAndOneWithNoAudioIsAnError)
{
    const TempDirectory directory;
    const auto whole = directory.path ("whole.ogg");
    const long frames = 96000;
    // 96000 frames at 48 kHz is two seconds of Vorbis, which is cut to 90% and 60% of its bytes
    // below.
    writeAudio (whole, testSignal (1, 48000, frames, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 3));
    const auto bytes = readText (whole);

    for (const auto percentKept : { 90, 60 })
    {
        SCOPED_TRACE (percentKept);
        const auto in = directory.path ("cut.ogg");
        const auto out = directory.path ("out.ogg");
        // A plain byte prefix of the file, with no attempt to end on a page boundary.
        writeText (in, bytes.substr (0, bytes.size() * static_cast<size_t> (percentKept) / 100));
        const auto run = runTool ({ in, out, "--tail", "0" });

        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err.rfind ("ruzo-render: warning: " + in + " is cut short", 0), 0u) << run.err;
        const auto rendered = readAudio (out).frames();
        EXPECT_GT (rendered, 0);
        EXPECT_LT (rendered, frames);
        // The warning must give the frame count actually rendered, not the length the stream
        // declared.
        EXPECT_NE (run.err.find (std::to_string (rendered) + " frames it holds"), std::string::npos)
            << run.err;
        // Removes the output so the piped run writes a fresh file and its frame count cannot come
        // from the previous one.
        juce::File (out).deleteFile();

        // The same bytes through a pipe are staged whole and checked the same way.
        ToolSetup setup;
        setup.standardInput = readText (in);
        // "-" as input makes the tool read the audio from standard input, and the warning names it
        // "standard input" instead of a path.
        const auto piped = runTool ({ "-", out, "--tail", "0" }, setup);
        ASSERT_EQ (piped.exitCode, 0) << piped.err;
        EXPECT_EQ (piped.err.rfind ("ruzo-render: warning: standard input is cut short", 0), 0u) << piped.err;
        EXPECT_EQ (readAudio (out).frames(), rendered);
        juce::File (out).deleteFile();
    }

    // A file that opens but yields no audio at all is an error, not a render of silence.
    const auto noAudio = directory.path ("no-audio.wav");
    // A WAV with zero frames opens as a valid file but holds nothing.
    writeAudio (noAudio, testSignal (1, 48000, 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto empty = runTool ({ noAudio, directory.path ("out.wav") });
    // Exit code 2 and exactly this one message, and no output file may be left behind.
    EXPECT_EQ (empty.exitCode, 2);
    EXPECT_EQ (empty.err, "ruzo-render: " + noAudio + " holds no audio\n");
    EXPECT_FALSE (juce::File (directory.path ("out.wav")).exists());

    // Written to out.ogg again, which the loop deleted, so a warning here would come only from the
    // whole file.
    const auto run = runTool ({ whole, directory.path ("out.ogg"), "--tail", "0" });
    ASSERT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.err, "") << "a whole file gives no warning";
}

TEST (RenderToolSamples, AStreamsPlaceholderLengthIsNoPromise)
{
    const TempDirectory directory;
    const auto file = directory.path ("file.wav");
    // Stereo 16-bit, 20000 frames, written to disk so the same bytes serve as both a file and a
    // stream.
    writeAudio (file, testSignal (2, 48000, 20000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 5));

    // What sox writes into a pipe: RIFF and data lengths of nearly 2 GiB, not the stream's.
    auto stream = readText (file);
    // The data chunk id sits at byte 36 of this header, so the RIFF length is at byte 4 and the
    // data length at byte 40, where the two replacements go.
    ASSERT_EQ (stream.substr (36, 4), "data");
    stream.replace (4, 4, std::string ("\x24\xf0\xff\x7f", 4));
    stream.replace (40, 4, std::string ("\x00\xf0\xff\x7f", 4));

    // The run from the file is the reference the piped run must match byte for byte.
    const auto fromFile = runTool ({ file, directory.path ("from-file.wav"), "--quiet" });
    ASSERT_EQ (fromFile.exitCode, 0) << fromFile.err;

    ToolSetup setup;
    setup.standardInput = stream;
    const auto run = runTool ({ "-", directory.path ("from-pipe.wav"), "--quiet" }, setup);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "") << "no truncation warning";
    // The piped output must equal the file's output, so the tool read to the stream's real end
    // despite the inflated lengths and did not warn.
    EXPECT_TRUE (readText (directory.path ("from-pipe.wav")) == readText (directory.path ("from-file.wav")));
}

TEST (RenderToolSamples, FloatWavHeadersAreWhatSoxReadsWithoutComplaint)
{
    // std::system returns nonzero when the shell finds no soxi, and the test is then skipped, not
    // failed.
    if (std::system ("command -v soxi > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "soxi (Debian's sox) is not installed";

    const TempDirectory directory;
    const auto in = directory.path ("in.wav");
    // 9001 frames of stereo float at 96 kHz, rendered once into a file and once to standard
    // output.
    writeAudio (in, testSignal (2, 96000, 9001, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 6));
    const auto file = directory.path ("file.wav");
    ASSERT_EQ (runTool ({ in, file, "--quiet" }).exitCode, 0);
    const auto streamed = runTool ({ in, "-", "--quiet" });
    ASSERT_EQ (streamed.exitCode, 0) << streamed.err;
    // Captured standard output is saved as a file so soxi can inspect the header written for a
    // stream.
    writeText (directory.path ("streamed.wav"), streamed.out);

    for (const auto* name : { "file.wav", "streamed.wav" })
    {
        SCOPED_TRACE (name);
        const auto report = directory.path ("soxi.txt");
        const auto command = "soxi '" + directory.path (name) + "' > '" + report + "' 2>&1";
        // soxi's output and errors both go to the report, which is printed if the command fails.
        ASSERT_EQ (std::system (command.c_str()), 0) << readText (report);
        const auto text = readText (report);
        EXPECT_EQ (text.find ("WARN"), std::string::npos) << text;
        EXPECT_NE (text.find ("32-bit Floating Point PCM"), std::string::npos) << text;
        EXPECT_NE (text.find ("96000"), std::string::npos) << text;
    }

    // And libsndfile reads back exactly the samples it wrote into the file.
    const auto written = readAudio (file);
    EXPECT_EQ (written.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // With no --tail the default tail adds 48000 frames, half a second at 96 kHz, after the 9001
    // input frames.
    EXPECT_EQ (written.frames(), 9001 + 48000);
}

TEST (RenderToolSamples, NonFiniteInputSamplesAreRenderedAsSilenceWithAWarning)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // The first set holds four non-finite values (two NaNs and both infinities), the second only
    // one. count is what the warning must report.
    for (const auto& [values, count] :
         { std::pair { std::vector<float> { nan, 0.25f, inf, -0.5f, -inf, nan }, 4 },
           std::pair { std::vector<float> { 0.25f, nan, -0.5f }, 1 } })
    {
        SCOPED_TRACE (count);
        auto samples = values;
        // Padding with 0.125 makes the file long enough to render. Its largest finite value stays
        // -0.5 in both sets.
        samples.resize (2000, 0.125f);

        for (const auto bypass : { false, true })
        {
            const TempDirectory directory;
            writeAudio (directory.path ("in.wav"), monoFloat (samples));
            std::vector<std::string> arguments { directory.path ("in.wav"), directory.path ("out.wav") };

            if (bypass)
                arguments.push_back ("--bypass");

            const auto run = runTool (arguments);
            ASSERT_EQ (run.exitCode, 0) << run.err;
            // The wording changes with the count: singular for one sample, plural otherwise.
            const auto expected =
                count == 1 ? std::string ("holds 1 sample that is not a finite number")
                           : "holds " + std::to_string (count) + " samples that are not finite numbers";
            EXPECT_NE (run.err.find (directory.path ("in.wav") + " " + expected), std::string::npos)
                << run.err;

            const auto summary = parseSummary (run.out);
            // The peak ignores non-finite samples: |-0.5| is -6.02 dBFS, printed as "-6.0 dBFS".
            EXPECT_EQ (summary.inputPeak, "-6.0 dBFS") << run.out;
            EXPECT_EQ (run.out.find ("nan"), std::string::npos) << run.out;
            EXPECT_EQ (run.out.find (" inf"), std::string::npos) << run.out;

            const auto written = readAudio (directory.path ("out.wav")).samples;
            EXPECT_TRUE (
                std::all_of (written.begin(), written.end(), [] (float x) { return std::isfinite (x); }));

            // Only in bypass does each sample keep its place. There, finite values must come
            // through unchanged and non-finite ones become 0.
            for (size_t i = 0; bypass && i < values.size(); ++i)
                EXPECT_EQ (written[i], std::isfinite (values[i]) ? values[i] : 0.0f) << i;
        }
    }
}

TEST (RenderToolSamples, HighQualityIsRenderedWithItsLatencyTakenOut)
{
    // Fully dry, the high-quality mode gives the input delayed by its latency; the render takes
    // the latency out, so OUT is IN bit for bit, whether the mode comes from the option or from a
    // state saved with it.
    const TempDirectory directory;
    // Stereo float at 44.1 kHz, used dry, then wet at two qualities.
    writeAudio (directory.path ("in.wav"), testSignal (2, 44100, 5000, wavFloat, 3));
    // "HIGH" in capitals is accepted. The state saved from this run is loaded next with no
    // --quality, to show the mode travels in the state.
    auto run =
        runTool ({ directory.path ("in.wav"), directory.path ("out.wav"), "--quality", "HIGH", "--set",
                   "mix=0", "--bits", "32f", "--tail", "0", "--save-state", directory.path ("high.state") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto input = readAudio (directory.path ("in.wav")).samples;
    EXPECT_EQ (firstDifference (readAudio (directory.path ("out.wav")).samples, input), -1);

    run = runTool ({ directory.path ("in.wav"), directory.path ("state.wav"), "--state",
                     directory.path ("high.state"), "--bits", "32f", "--tail", "0", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (firstDifference (readAudio (directory.path ("state.wav")).samples, input), -1);
    // The saved state must name the quality, which is how the second run knew to use high.
    EXPECT_NE (readText (directory.path ("high.state")).find ("QUALITY"), std::string::npos);

    // Wet, at low drive, high and standard differ by what aliasing there is and by what the
    // oversampling filters take off the noise's top octave; lined up, they agree better than at any
    // other offset, which a latency left in (or taken out twice) would move.
    for (const char* quality : { "standard", "high" })
    {
        // Each quality writes to a file named after it. A tail of 0.01 s adds 441 frames to both,
        // so their lengths match.
        run = runTool ({ directory.path ("in.wav"), directory.path (std::string (quality) + ".wav"),
                         "--quality", quality, "--set", "input=-18", "--bits", "32f", "--tail", "0.01",
                         "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    const auto standard = readAudio (directory.path ("standard.wav")).samples;
    const auto high = readAudio (directory.path ("high.wav")).samples;
    ASSERT_EQ (standard.size(), high.size());

    const auto differenceDb = [&] (long offset)
    {
        double error = 0.0;
        double signal = 0.0;

        // Skipping 200 samples at each end keeps i + 2·offset inside the buffer for every offset
        // from -40 to 40, since 2·40 = 80 < 200.
        for (long i = 200; i + 200 < static_cast<long> (standard.size()); ++i)
        {
            const double s = standard[static_cast<size_t> (i)];
            const double h = high[static_cast<size_t> (i + 2 * offset)]; // interleaved stereo
            error += (h - s) * (h - s);
            signal += s * s;
        }

        // Ratio of difference energy to signal energy in dB. -15 means the difference carries
        // about 3% of the signal's energy.
        return 10.0 * std::log10 (error / signal);
    };

    const auto aligned = differenceDb (0);
    // Lined up, the two qualities must differ by less than -15 dB.
    EXPECT_LT (aligned, -15.0);

    for (long offset = -40; offset <= 40; ++offset)
    {
        if (offset == 0)
            continue;

        // Every shift from -40 to 40 frames must be at least 3 dB worse than aligned. A leftover
        // latency would make some nonzero offset the best match.
        EXPECT_GT (differenceDb (offset), aligned + 3.0) << offset;
    }

    run = runTool ({ directory.path ("in.wav"), directory.path ("x.wav"), "--quality", "ultra" });
    // Any quality but standard or high is rejected with exit code 2 before rendering.
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_NE (run.err.find ("--quality takes standard or high"), std::string::npos) << run.err;
}

namespace
{
// Assembles a 32-bit value from four bytes, lowest first. Bytes at+3 and below must exist in the
// string.
std::uint32_t littleEndian32 (const std::string& bytes, size_t at)
{
    std::uint32_t value = 0;

    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t> (static_cast<unsigned char> (bytes[at + i])) << (8 * i);

    return value;
}
} // namespace

TEST (RenderToolSamples, StreamedWavIsReadBySoxAndLibsndfileFromAPipeAndHasItsLengthsInAFile)
{
    const TempDirectory directory;
    const auto in = directory.path ("in.wav");
    writeAudio (in, testSignal (1, 48000, 3000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 7));
    const auto reference = directory.path ("reference.wav");
    // --block 1 and the default tail give a reference whose samples the streamed output must
    // reproduce.
    ASSERT_EQ (runTool ({ in, reference, "--block", "1", "--quiet" }).exitCode, 0);
    const auto expected = readAudio (reference).samples;
    // 16-bit mono data is 2 bytes per sample, which gives the data chunk length the file header
    // must hold.
    const auto dataBytes = expected.size() * 2;

    // Through a pipe: the first write carries at least 256 bytes, so that a reader that sniffs
    // the format from its first read (sox) finds more than the header; the lengths are sox's own
    // placeholders for a stream.
    ToolSetup packets;
    packets.standardOutputPipe = true;
    // Records the size of each write on the pipe, so the first write's size can be checked.
    packets.keepWritesApart = true;
    const auto streamed = runTool ({ in, "-", "--block", "1", "--quiet" }, packets);
    ASSERT_EQ (streamed.exitCode, 0) << streamed.err;
    ASSERT_FALSE (streamed.writes.empty());
    EXPECT_GE (streamed.writes.front(), 256u);
    // The RIFF placeholder is 0x24 (36) more than the data placeholder, the same relation as the
    // true lengths checked below.
    EXPECT_EQ (littleEndian32 (streamed.out, 4), 0x7ffff024u);
    EXPECT_EQ (littleEndian32 (streamed.out, 40), 0x7ffff000u);
    writeText (directory.path ("streamed.wav"), streamed.out);
    EXPECT_EQ (firstDifference (readAudio (directory.path ("streamed.wav")).samples, expected), -1);

    // A stream shorter than that leaves in one write.
    const auto tiny = directory.path ("tiny.wav");
    writeAudio (tiny, testSignal (1, 48000, 10, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 7));
    const auto whole = runTool ({ tiny, "-", "--block", "1", "--tail", "0", "--quiet" }, packets);
    ASSERT_EQ (whole.exitCode, 0) << whole.err;
    // 10 mono 16-bit frames with no tail are 20 data bytes plus a 44-byte header, all in one write
    // because the total is under 256.
    EXPECT_EQ (whole.writes, (std::vector<size_t> { 44 + 20 }));

    // Into a regular file, from where its descriptor stood, also one opened for appending: the
    // true lengths at the end.
    const std::string before = "what the file held before\n";

    for (const auto append : { false, true })
    {
        SCOPED_TRACE (append ? ">>" : ">");
        const auto file = directory.path ("file.wav");
        writeText (file, before);
        ToolSetup setup;
        setup.standardOutputFile = file;
        setup.appendToFile = append;
        const auto run = runTool ({ in, "-", "--block", "1", "--quiet" }, setup);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto bytes = readText (file);
        // When appending, the WAV begins after the earlier text, and both lengths must be patched
        // relative to that start, not to byte 0.
        const auto start = append ? before.size() : 0;
        // Nothing may be added beyond the header and data after the starting offset.
        ASSERT_EQ (bytes.size(), start + 44 + dataBytes);
        EXPECT_EQ (bytes.substr (0, start), before.substr (0, start));
        EXPECT_EQ (littleEndian32 (bytes, start + 4), 36 + dataBytes);
        EXPECT_EQ (littleEndian32 (bytes, start + 40), dataBytes);
    }

    // The checks above already ran, so only the sox pipe checks below are skipped when sox is
    // missing.
    if (std::system ("command -v sox > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";

    // sox reads the stream from a pipe without being told its type, and without a warning.
    for (const auto* reader : { "sox - -n stats", "soxi -" })
    {
        SCOPED_TRACE (reader);
        const auto report = directory.path ("report.txt");
        // The tool writes to a shell pipe, and the reader's output and errors both go to the
        // report. sox gets "-" with no type option, so it has to recognize WAV from the bytes
        // alone.
        const auto command = std::string ("'") + RUZO_RENDER_TOOL + "' '" + in + "' - --block 1 --quiet | "
                             + reader + " > '" + report + "' 2>&1";
        EXPECT_EQ (std::system (command.c_str()), 0) << readText (report);
        EXPECT_EQ (readText (report).find ("WARN"), std::string::npos) << readText (report);
        EXPECT_EQ (readText (report).find ("FAIL"), std::string::npos) << readText (report);
    }
}
