// ruzo-render's failures: each one a single line naming the problem, exit code 2, and nothing
// written; an interrupted render leaves no trace.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ruzo::test;

namespace
{
// Fields of the 16-byte 'fmt ' chunk that libsndfile writes right after the RIFF header.
constexpr long formatTagOffset = 20;
// Offsets counted from the start of the file, past the 12-byte RIFF header and the 8-byte header
// of the 'fmt ' chunk. WAV fields are little-endian, so each patch lists its least significant
// byte first.
constexpr long rateOffset = 24;
constexpr long blockAlignOffset = 32;
constexpr long bitsOffset = 34;

// Copies `from` to `to` byte for byte, overwriting each patch's bytes at its offset. Every patch
// must fall inside the file, since bytes are indexed without growing the string.
void patchedCopy (const std::string& from, const std::string& to,
                  const std::vector<std::pair<long, std::vector<unsigned char>>>& patches)
{
    auto bytes = readText (from);

    // For example, { bitsOffset, { 64, 0 } } writes the 16-bit value 64 into the bits-per-sample
    // field.
    for (const auto& [offset, values] : patches)
        for (size_t i = 0; i < values.size(); ++i)
            bytes[static_cast<size_t> (offset) + i] = static_cast<char> (values[i]);

    writeText (to, bytes);
}
} // namespace

// Every failure listed below is run twice, once with no OUT present and once over an existing OUT.
// Each run must exit with 2, write one line to stderr and leave the directory as it was.
TEST (RenderToolErrors, EachIsOneLineExitTwoAndWritesNothing)
{
    const TempDirectory directory;
    const auto in = directory.path ("in.wav");
    const auto flacIn = directory.path ("in.flac");
    // The stereo 24-bit WAV that most cases use as IN; the header patches below start from it.
    writeAudio (in, testSignal (2, 48000, 4000, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    writeAudio (flacIn, testSignal (1, 48000, 4000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    writeAudio (directory.path ("in.au"), testSignal (1, 48000, 4000, SF_FORMAT_AU | SF_FORMAT_PCM_16));
    writeAudio (directory.path ("surround.wav"),
                testSignal (3, 48000, 4000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeAudio (directory.path ("slow.wav"), testSignal (1, 4000, 4000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeText (directory.path ("notes.wav"), "these are not samples\n");
    writeText (directory.path ("garbage.state"), "not a state at all");
    // A directory named like audio, and an empty folder named like a plug-in bundle, for the
    // unreadable-input and broken-bundle cases.
    juce::File (directory.path ("folder.wav")).createDirectory();
    juce::File (directory.path ("Fake.vst3")).createDirectory();

    // Headers libsndfile refuses with words of its own ("SF_INFO struct incomplete",
    // "unimplemented format"): a rate of 0, 64-bit integer samples, an unknown codec.
    patchedCopy (in, directory.path ("no-rate.wav"), { { rateOffset, { 0, 0, 0, 0 } } });
    // The input is stereo, so 64-bit samples need a block align of 2 × 8 = 16 bytes. With that
    // field changed as well, the header stays consistent and only the sample size is refused.
    patchedCopy (in, directory.path ("64-bit.wav"),
                 { { blockAlignOffset, { 16, 0 } }, { bitsOffset, { 64, 0 } } });
    patchedCopy (in, directory.path ("codec.wav"), { { formatTagOffset, { 0x55, 0 } } });
    patchedCopy (in, directory.path ("adpcm.wav"), { { formatTagOffset, { 0x20, 0 } } });
    // A file of zero bytes, for the "is empty" message rather than a format error.
    writeText (directory.path ("empty.wav"), "");

    // The first 30 bytes of a FLAC and an Ogg Vorbis file: their formats, cut short.
    writeAudio (directory.path ("whole.ogg"), testSignal (1, 48000, 4000, SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    writeText (directory.path ("cut.flac"), readText (flacIn).substr (0, 30));
    writeText (directory.path ("cut.ogg"), readText (directory.path ("whole.ogg")).substr (0, 30));
    // Only the truncated copy is needed. The whole file is removed before the directory is listed
    // below, so it is not part of the expected listing.
    juce::File (directory.path ("whole.ogg")).deleteFile();

    struct Case
    {
        const char* label;
        // Arguments start with IN, because OUT is inserted at index 1.
        std::vector<std::string> arguments; ///< OUT is appended when `withOut`
        const char* message;
        // False when the case gives OUT itself, or tests what happens without one.
        bool withOut = true;
    };

    const auto out = directory.path ("out.wav");

    const Case cases[] = {
        { "missing input", { directory.path ("absent.wav") }, "input not found" },
        { "empty IN", { "" }, "IN is empty" },
        { "unreadable input", { directory.path ("folder.wav") }, "it is a directory" },
        { "not audio", { directory.path ("notes.wav") }, "is not in a format ruzo-render reads" },
        { "a format not read",
          { directory.path ("in.au") },
          "ruzo-render reads WAV, AIFF, FLAC and Ogg Vorbis" },
        { "three channels", { directory.path ("surround.wav") }, "mono or stereo" },
        { "rate below 8 kHz", { directory.path ("slow.wav") }, "8000 to 384000 Hz" },
        { "unknown program", { in, "--program", "Nope" }, "unknown program \"Nope\"" },
        { "program index too high", { in, "--program", "41" }, "no program 41" },
        { "unknown parameter", { in, "--set", "volume=3" }, "unknown parameter \"volume\"" },
        { "not a number", { in, "--set", "edge2=loud" }, "edge2 cannot take \"loud\"" },
        { "trailing text", { in, "--set", "pre0=3x" }, "pre0 cannot take" },
        { "wrong unit", { in, "--set", "edge2=1000 dB" }, "edge2 cannot take" },
        { "above the range", { in, "--set", "pre0=30" }, "from -24 to 24" },
        { "below the range", { in, "--set", "edge0=20" }, "from 25 to 22050" },
        { "mix above 100 %", { in, "--set", "mix=150" }, "mix cannot take" },
        { "unknown choice", { in, "--set", "shape=Curve 9" }, "choose one of Curve 1" },
        { "choice by number", { in, "--set", "solo=2" }, "choose one of All bands" },
        { "no value", { in, "--set", "edge2" }, "--set needs ID=VALUE" },
        { "bundle missing",
          { in, "--plugin", directory.path ("absent.vst3") },
          "the plug-in failed to load" },
        { "bundle broken", { in, "--plugin", directory.path ("Fake.vst3") }, "the plug-in failed to load" },
        { "state missing", { in, "--state", directory.path ("absent.state") }, "state file not found" },
        { "state refused", { in, "--state", directory.path ("garbage.state") }, "does not accept the state" },
        { "state and program",
          { in, "--state", directory.path ("garbage.state"), "--program", "1" },
          "give only one" },
        { "OUT is IN", { in, in }, "same file as IN", false },
        { "OUT is IN by another path", { in, directory.root() + "/./in.wav" }, "same file as IN", false },
        { "FLAC as float",
          { flacIn, directory.path ("out.flac"), "--bits", "32f" },
          "FLAC cannot hold",
          false },
        { "OUT names another format", { in, directory.path ("out.flac") }, "OUT ends in .flac", false },
        { "OUT's directory missing", { in, directory.path ("nowhere/out.wav") }, "does not exist", false },
        { "bad block size", { in, "--block", "0" }, "--block must lie between" },
        { "bad bits", { in, "--bits", "8" }, "--bits takes 16, 24 or 32f" },
        { "negative tail", { in, "--tail", "-1" }, "--tail must lie between" },
        { "unknown option", { in, "--louder" }, "unknown option --louder" },
        { "IN without OUT", { in }, "missing OUT", false },
        { "OUT names a format not written",
          { in, directory.path ("out.mp3") },
          "OUT ends in .mp3, a format",
          false },
        { "OUT names Opus", { in, directory.path ("out.opus") }, "OUT ends in .opus, a format", false },
        { "OUT names a picture", { in, directory.path ("out.jpg") }, "OUT ends in .jpg, a format", false },
        { "--spectrum names another picture format",
          { in, "--spectrum", directory.path ("s.jpg") },
          "--spectrum ends in .jpg, but the spectrum is drawn as PNG" },
        { "--spectrum names audio",
          { in, "--spectrum", directory.path ("s.wav") },
          "--spectrum ends in .wav, but the spectrum is drawn as PNG" },
        { "empty program name", { in, "--program", "" }, "unknown program \"\"" },
        { "empty --spectrum", { in, "--spectrum", "" }, "--spectrum needs a file name" },
        { "empty --state", { in, "--state", "" }, "--state needs a file name" },
        { "two outputs on standard output", { in, "-", "--save-state", "-" }, "only one of OUT", false },
        { "no sample rate",
          { directory.path ("no-rate.wav") },
          "no-rate.wav is damaged: its header gives no usable sample rate" },
        { "64-bit integers",
          { directory.path ("64-bit.wav") },
          "64-bit.wav stores its samples in an encoding ruzo-render cannot decode" },
        { "MP3 data that is not MP3",
          { directory.path ("codec.wav") },
          "codec.wav is damaged or incomplete and cannot be read" },
        { "a codec not decoded",
          { directory.path ("adpcm.wav") },
          "adpcm.wav stores its samples in an encoding ruzo-render cannot decode" },
        { "an empty file", { directory.path ("empty.wav") }, "empty.wav is empty" },
        { "FLAC cut short", { directory.path ("cut.flac") }, "cut.flac is damaged or incomplete" },
        { "Ogg cut short", { directory.path ("cut.ogg") }, "cut.ogg is damaged or incomplete" },
        { "block size far too large",
          { in, "--block", "100000000" },
          "--block must lie between 1 and 65536" },
    };

    // A snapshot of the fixture files. After every run the listing must equal this, so no output
    // or temporary file can be left behind.
    const auto before = directory.names();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        // Once with no OUT, once with an OUT that is already there and must stay as it was.
        for (const auto outExists : { false, true })
        {
            if (outExists)
                writeText (out, "an earlier render");

            auto arguments = c.arguments;

            // OUT goes right after IN. For example, { in, "--program", "41" } becomes { in, out,
            // "--program", "41" }.
            if (c.withOut)
                arguments.insert (arguments.begin() + 1, out);

            // A spectrum and a state file are requested too, unless the case already uses that
            // option. They are further outputs that a failed run must not write.
            for (const auto& [option, file] :
                 { std::pair { "--spectrum", "s.png" }, { "--save-state", "saved.state" } })
                if (std::find (arguments.begin(), arguments.end(), option) == arguments.end())
                    arguments.insert (arguments.end(), { option, directory.path (file) });

            const auto run = runTool (arguments);
            EXPECT_EQ (run.exitCode, 2);
            EXPECT_EQ (run.out, "");
            // rfind from position 0 checks that stderr starts with the tool's name, and the count
            // below checks that it is a single line.
            EXPECT_EQ (run.err.rfind ("ruzo-render: ", 0), 0u) << run.err;
            EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
            // libsndfile's own wording must not leak through; the tool has to say what went wrong
            // in its own words.
            EXPECT_EQ (run.err.find ("SF_INFO"), std::string::npos) << run.err;
            EXPECT_EQ (run.err.find ("unimplemented format"), std::string::npos) << run.err;

            // The earlier render must be intact. It is then deleted, so the listing below can
            // equal `before`, which has no out.wav.
            if (outExists)
            {
                EXPECT_EQ (readText (out), "an earlier render");
                juce::File (out).deleteFile();
            }

            EXPECT_EQ (directory.names(), before) << "nothing written, no temporary file left";
        }
    }
}

namespace
{
/** Size of the render's temporary file beside `out`, or -1 while there is none. */
long long temporarySize (const TempDirectory& directory, const std::string& outName)
{
    for (const auto& name : directory.names())
        if (name.rfind ("." + outName + ".", 0) == 0)
            return juce::File (directory.path (name)).getSize();

    return -1;
}
} // namespace

// The tool is interrupted in the middle of a render. The existing OUT must keep its old content,
// and no temporary file may remain.
TEST (RenderToolErrors, InterruptedRenderLeavesNoFileAndTheOldOutputUntouched)
{
    const TempDirectory directory;
    const auto in = directory.path ("long.wav");
    const auto out = directory.path ("out.wav");

    // The tool is looked at only while it is stopped, so what is seen is still true when the
    // interrupt arrives: a temporary file that holds something but not yet all of the input's
    // samples belongs to a render in the middle, long before it could be put in place. Should a
    // render ever outrun the looks, it is tried again on a longer input; nothing here depends on
    // how fast the tool runs or how the two processes are scheduled.
    for (long seconds = 30;; seconds *= 4)
    {
        SCOPED_TRACE (seconds);
        // 30 seconds at 48 kHz give 1,440,000 frames. Each retry quadruples the length, to 120 and
        // then 480 seconds.
        const long frames = 48000 * seconds;
        writeAudio (in, testSignal (1, 48000, frames, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        writeText (out, "an earlier render");
        const auto before = directory.names();
        // Mono 16-bit takes 2 bytes a frame, so 1,440,000 frames are 2,880,000 bytes of samples. A
        // temporary file below that size cannot hold the render yet.
        const auto allSamples = static_cast<long long> (frames) * 2;

        // With a block of one frame the tool processes samples one at a time, which keeps the
        // render busy long enough to be seen in the middle.
        const auto pid = startTool ({ in, out, "--block", "1" });
        int status = 0;
        // When `caught` is false, the predicate never held before the tool finished, and the loop
        // tries again with a longer input. `status` is filled when `caught` is true.
        const bool caught = interruptOnceSeen (
            pid,
            [&]
            {
                const auto size = temporarySize (directory, "out.wav");
                return size > 0 && size < allSamples;
            },
            status);

        if (! caught)
            continue;

        ASSERT_TRUE (WIFEXITED (status));
        // 130 is the exit code this test requires from an interrupted render.
        EXPECT_EQ (WEXITSTATUS (status), 130);
        EXPECT_EQ (readText (out), "an earlier render");
        // The same names as before the run: the temporary file is gone and no other file appeared.
        EXPECT_EQ (directory.names(), before);
        return;
    }
}

TEST (RenderToolErrors, AClosedStandardInputIsAnErrorAtOnce)
{
    const TempDirectory directory;
    const auto out = directory.path ("out.wav");
    ToolSetup setup;
    // The deadline bounds the run. A tool that waited forever on the closed input would be killed
    // and fail the exit-code check.
    setup.standardInputClosed = true;
    setup.deadlineSeconds = 120;

    // "-" as IN makes the tool read its audio from standard input.
    const auto run = runTool ({ "-", out, "--quiet" }, setup);
    EXPECT_EQ (run.exitCode, 2) << "a hang is killed at the deadline";
    EXPECT_EQ (run.err, "ruzo-render: cannot read standard input: it is closed\n");
    // The directory stays empty: no OUT and no staging file were created.
    EXPECT_TRUE (directory.names().empty());
}

TEST (RenderToolErrors, InputThatNeverEndsIsRefusedOrStagedOnlyUpToTheLimit)
{
    const TempDirectory directory;
    // TMPDIR points into the test's directory, so any staging file the tool makes can be counted
    // at the end.
    const auto scratch = directory.path ("tmp");
    juce::File (scratch).createDirectory();
    const auto out = directory.path ("out.wav");

    // Bytes of no known format are refused at once, not staged.
    ToolSetup zeros;
    // /dev/zero never ends. Zero bytes match no format, so the tool must refuse them before
    // staging anything.
    zeros.standardInputFile = "/dev/zero";
    zeros.environment = { "TMPDIR=" + scratch };
    zeros.deadlineSeconds = 120;
    const auto fromZeros = runTool ({ "-", out, "--quiet" }, zeros);
    EXPECT_EQ (fromZeros.exitCode, 2) << "a hang is killed at the deadline";
    EXPECT_EQ (fromZeros.err,
               "ruzo-render: standard input is not in a format ruzo-render reads (WAV, AIFF, FLAC, "
               "Ogg Vorbis)\n");

    // An Ogg stream that goes on and on: staged up to the limit (lowered by the test hook), then
    // refused with nothing left behind. The writer dies of SIGPIPE once the tool has gone.
    const auto fifo = directory.path ("endless.ogg");
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
    // The child opens the FIFO for writing and writes 64 KiB chunks. Only the first chunk starts
    // with "OggS"; the memset zeroes those four bytes after the first write. It stops once a write
    // fails or it is killed.
    const auto writer = fork();

    if (writer == 0)
    {
        const auto descriptor = open (fifo.c_str(), O_WRONLY);
        std::vector<char> chunk (65536, '\0');
        std::memcpy (chunk.data(), "OggS", 4);

        while (descriptor >= 0 && write (descriptor, chunk.data(), chunk.size()) > 0)
            std::memset (chunk.data(), 0, 4);

        _exit (0);
    }

    ToolSetup endless;
    // The hook lowers the staging limit to 1 MiB, 1,048,576 bytes, which is 16 of the writer's
    // chunks.
    endless.environment = { "TMPDIR=" + scratch, "RUZO_RENDER_TEST_STAGING_LIMIT=1048576" };
    endless.deadlineSeconds = 120;
    const auto fromEndless = runTool ({ fifo, out, "--quiet" }, endless);
    // The writer is killed and reaped whether or not it has already died, so no child outlives the
    // test.
    kill (writer, SIGKILL);
    waitpid (writer, nullptr, 0);
    EXPECT_EQ (fromEndless.exitCode, 2) << "a hang is killed at the deadline";
    EXPECT_NE (fromEndless.err.find (fifo + " is longer than"), std::string::npos) << fromEndless.err;
    EXPECT_EQ (std::count (fromEndless.err.begin(), fromEndless.err.end(), '\n'), 1) << fromEndless.err;

    // A state is read with the same limit from whatever kind of file names it.
    ToolSetup state;
    state.environment = { "TMPDIR=" + scratch };
    state.deadlineSeconds = 120;
    const auto in = directory.path ("in.wav");
    writeAudio (in, testSignal (1, 48000, 4000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // /dev/zero given as a state file never ends, so the state must be refused by its size.
    const auto fromZeroState = runTool ({ in, out, "--state", "/dev/zero", "--quiet" }, state);
    EXPECT_EQ (fromZeroState.exitCode, 2) << "a hang or a crash";
    EXPECT_EQ (fromZeroState.err, "ruzo-render: /dev/zero is too large to be a Ruzo state\n");

    // The scratch folder is empty again: whatever was staged for the endless Ogg was removed.
    EXPECT_EQ (juce::File (scratch).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    // Only what the test made itself remains; out.wav was never created by any of the three runs.
    EXPECT_EQ (directory.names(), (std::vector<std::string> { "endless.ogg", "in.wav", "tmp" }));
}

TEST (RenderToolErrors, MessagesSayWhatWasRefusedAndWhy)
{
    const TempDirectory directory;
    const auto in = directory.path ("in16.wav");
    writeAudio (in, testSignal (1, 48000, 4000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeAudio (directory.path ("in.w64"), testSignal (1, 48000, 4000, SF_FORMAT_W64 | SF_FORMAT_PCM_16));
    writeAudio (directory.path ("in.caf"), testSignal (1, 48000, 4000, SF_FORMAT_CAF | SF_FORMAT_PCM_16));
    writeAudio (directory.path ("in.au"), testSignal (1, 48000, 4000, SF_FORMAT_AU | SF_FORMAT_PCM_16));

    // An AIFF whose sound data comes before its COMM chunk: a file, not a stream, can be read.
    const auto aiff = directory.path ("in.aiff");
    // In the AIFF that libsndfile writes, COMM comes before SSND; the ASSERT below checks that.
    writeAudio (aiff, testSignal (1, 48000, 4000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16));
    const auto bytes = readText (aiff);
    const auto comm = bytes.find ("COMM");
    const auto ssnd = bytes.find ("SSND");
    ASSERT_LT (comm, ssnd);
    const auto commChunk = bytes.substr (comm, ssnd - comm);
    const auto soundFirst = directory.path ("sound-first.aiff");
    // The result is the header up to COMM, then everything from SSND to the end, then the COMM
    // chunk moved to the end.
    writeText (soundFirst, bytes.substr (0, comm) + bytes.substr (ssnd) + commChunk);
    // The reordered AIFF renders when given as a file, so the piped case below fails only because
    // the input is a pipe.
    ASSERT_EQ (runTool ({ soundFirst, directory.path ("from-file.aiff"), "--quiet" }).exitCode, 0);

    struct Case
    {
        const char* label;
        std::vector<std::string> arguments;
        std::string message;
        // When set, this is fed to the tool on standard input.
        std::optional<std::string> standardInput;
    };

    const Case cases[] = {
        { "OUT names another container",
          { in, directory.path ("x.flac") },
          "ruzo-render: refused: OUT ends in .flac but IN is WAV, and OUT is always written in IN's format; "
          "nothing was written (name OUT .wav)\n",
          {} },
        { "W64",
          { directory.path ("in.w64"), directory.path ("o.wav") },
          "ruzo-render: " + directory.path ("in.w64")
              + " is in the W64 (SoundFoundry WAVE 64) format, which is not read: ruzo-render reads WAV, AIFF, "
                "FLAC and Ogg Vorbis\n",
          {} },
        { "CAF",
          { directory.path ("in.caf"), directory.path ("o.wav") },
          "ruzo-render: " + directory.path ("in.caf")
              + " is in the CAF (Apple Core Audio File) format, which is not read: ruzo-render reads WAV, AIFF, "
                "FLAC and Ogg Vorbis\n",
          {} },
        { "AU",
          { directory.path ("in.au"), directory.path ("o.wav") },
          "ruzo-render: " + directory.path ("in.au")
              + " is in the AU (Sun/NeXT) format, which is not read: ruzo-render reads WAV, AIFF, FLAC and Ogg "
                "Vorbis\n",
          {} },
        { "AIFF with its sound data first, piped",
          { "-", directory.path ("o.aiff") },
          "ruzo-render: standard input cannot be read from a pipe: it is an AIFF whose sound data comes before its "
          "COMM chunk, or it is damaged; give it as a file\n",
          readText (soundFirst) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ToolSetup setup;
        setup.standardInput = c.standardInput;
        auto arguments = c.arguments;
        // --quiet is added to every run, and stderr is compared whole against the expected line.
        arguments.push_back ("--quiet");
        const auto run = runTool (arguments, setup);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.err, c.message);
    }
}
