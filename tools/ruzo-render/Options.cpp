/*
 * Turns the tool's argument list into an Options value, checking each value's form as it is read
 * and how the options combine once all are read. parseOptions walks the arguments once, splits
 * "--name=value", matches each name to a field and passes numeric or enumerated values to the
 * helpers in the anonymous namespace, each of which throws UserError quoting the offending text.
 * After the loop it assigns IN and OUT, refuses conflicting choices and calls
 * checkOneStandardOutput, which other code can also call on its own. sampleFormatName and
 * usageText return fixed text for messages and help.
 */
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tamarind::render
{

namespace
{
// Inclusive bounds for --block. Six-digit text is at most 999999, which stoi always converts
// without overflow, so the length test below keeps stoi from throwing anything but a UserError.
constexpr int smallestBlock = 1;
constexpr int largestBlock = 65536;
constexpr double longestTailSeconds = 3600.0;
// The name that stands for standard input or standard output, compared against IN, OUT, --state,
// --spectrum and --save-state.
constexpr const char* standardStream = "-";

int parseBlockSize (const std::string& text)
{
    // Only ASCII digits pass, so "+512", " 512", "5.0" and empty text are refused before stoi sees
    // them.
    if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos)
        throw UserError ("--block needs a whole number of samples, not \"" + text + "\"");

    // Digits beyond what an int holds are out of range all the same.
    const auto value = text.size() > 6 ? largestBlock + 1 : std::stoi (text);

    // "0" fails the lower bound, "65536" passes and "70000" fails the upper one.
    if (value < smallestBlock || value > largestBlock)
        throw UserError ("--block must lie between " + std::to_string (smallestBlock) + " and "
                         + std::to_string (largestBlock) + " samples, not " + text);

    return value;
}

double parseTailSeconds (const std::string& text)
{
    // errno is cleared first because strtod sets it only on range errors, and a value left over
    // from an earlier call would reject valid text.
    char* end = nullptr;
    errno = 0;
    const auto value = std::strtod (text.c_str(), &end);

    // The end pointer must reach the whole string, so "1.5s" is refused. isfinite refuses "inf"
    // and "nan", which strtod accepts. A nonzero errno refuses out-of-range text such as "1e999".
    // The x/p test refuses hexadecimal forms such as "0x1p3", which strtod would otherwise parse.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || ! std::isfinite (value)
        || text.find_first_of ("xXpP") != std::string::npos)
        throw UserError ("--tail needs a number of seconds, not \"" + text + "\"");

    // 0 is allowed and renders no silence after the input. "-0" parses to -0.0, which is not below
    // 0.0, so it passes as zero.
    if (value < 0.0 || value > longestTailSeconds)
        throw UserError ("--tail must lie between 0 and 3600 seconds, not " + text);

    return value;
}

// Only exact, case-sensitive matches are accepted: "32F", "16bit" and "32" are all refused.
SampleFormat parseSampleFormat (const std::string& text)
{
    if (text == "16")
        return SampleFormat::int16;

    if (text == "24")
        return SampleFormat::int24;

    if (text == "32f")
        return SampleFormat::float32;

    throw UserError ("--bits takes 16, 24 or 32f, not \"" + text + "\"");
}

std::pair<std::string, std::string> parseAssignment (const std::string& text)
{
    // Splits at the first '=', so "mix=a=b" gives the identifier "mix" and the value "a=b". An
    // empty value such as "mix=" passes here, while an empty identifier ("=5") is refused.
    const auto equals = text.find ('=');

    if (equals == std::string::npos || equals == 0)
        throw UserError ("--set needs ID=VALUE, not \"" + text + "\"");

    return { text.substr (0, equals), text.substr (equals + 1) };
}
} // namespace

Options parseOptions (const std::vector<std::string>& arguments)
{
    Options options;
    std::vector<std::string> positional;
    // Set by "--", after which every argument is positional, even one that begins with '-'.
    bool optionsEnded = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];

        // A lone "-" is positional, so IN or OUT can name a standard stream. Any other argument
        // starting with '-' is treated as an option.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
        {
            positional.push_back (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Both "--name value" and "--name=value" are accepted for options that take a value.
        std::string inlineValue;
        bool hasInlineValue = false;

        // Only long options are split at '='. A short option such as "-q=x" keeps the '=' and
        // falls through to "unknown option". "--set=edge2=1k" splits into "--set" and "edge2=1k".
        if (const auto equals = argument.find ('=');
            argument.rfind ("--", 0) == 0 && equals != std::string::npos)
        {
            inlineValue = argument.substr (equals + 1);
            argument = argument.substr (0, equals);
            hasInlineValue = true;
        }

        // An inline value is used when present. Otherwise the next argument is taken and i is
        // advanced, so the loop does not read that argument again. The next argument is taken even
        // if it starts with '-', so "--tail -1" reaches parseTailSeconds and is refused there by
        // its range check.
        auto value = [&]() -> std::string
        {
            if (hasInlineValue)
                return inlineValue;

            if (i + 1 >= arguments.size())
                throw UserError (argument + " needs a value");

            return arguments[++i];
        };

        // Options without a value refuse "--bypass=yes". Repeating such an option only sets its
        // field to true again.
        auto flag = [&] (bool& target)
        {
            if (hasInlineValue)
                throw UserError (argument + " takes no value");

            target = true;
        };

        // An empty name would otherwise read as "not given".
        auto path = [&]() -> std::string
        {
            auto text = value();

            // The message says "folder" for --demo-dir and "file" for every other option read
            // through path().
            if (text.empty())
                throw UserError (argument + " needs a " + (argument == "--demo-dir" ? "folder" : "file")
                                 + " name");

            return text;
        };

        // A repeated option overwrites the earlier value, except --set, which appends, so
        // assignments stay in command-line order.
        if (argument == "--program")
        {
            options.program = value();
            // Recorded apart from program because "--program=" leaves program empty but must still
            // count as given and as changing settings.
            options.programGiven = true;
        }
        else if (argument == "--set")
            options.sets.push_back (parseAssignment (value()));
        else if (argument == "--state")
            options.stateFile = path();
        else if (argument == "--save-state")
            options.saveStateFile = path();
        else if (argument == "--spectrum")
            options.spectrumFile = path();
        else if (argument == "--plugin")
            options.pluginBundle = path();
        else if (argument == "--demo-dir")
            options.demoDirectory = path();
        else if (argument == "--block")
            options.blockSize = parseBlockSize (value());
        else if (argument == "--tail")
            options.tailSeconds = parseTailSeconds (value());
        else if (argument == "--bits")
            options.sampleFormat = parseSampleFormat (value());
        else if (argument == "--no-dither")
            flag (options.noDither);
        else if (argument == "--bypass")
            flag (options.bypass);
        else if (argument == "--quality")
        {
            auto text = value();
            // Lowercased byte by byte through unsigned char so that tolower gets a valid argument.
            // "HIGH" and "Standard" are both accepted.
            std::transform (text.begin(), text.end(), text.begin(),
                            [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });

            if (text != "standard" && text != "high")
                throw UserError ("--quality takes standard or high");

            // The optional is engaged even for "standard", so an explicit choice of standard is
            // kept apart from no --quality at all.
            options.highQuality = text == "high";
        }
        else if (argument == "--list-programs")
            flag (options.listPrograms);
        else if (argument == "--list-parameters")
            flag (options.listParameters);
        else if (argument == "--quiet" || argument == "-q")
            flag (options.quiet);
        else if (argument == "--help" || argument == "-h")
            flag (options.help);
        else if (argument == "--version")
            flag (options.version);
        else
            throw UserError ("unknown option " + argument + " (see --help)");
    }

    // With zero positionals, input and output stay empty, which means the demo. One positional is
    // refused. Two become IN and OUT. More than two are refused, naming the third.
    if (positional.size() > 2)
        throw UserError ("too many arguments: \"" + positional[2] + "\" (expected IN OUT)");

    if (positional.size() == 1)
        throw UserError ("missing OUT: give both IN and OUT, or neither for the demo");

    if (positional.size() == 2)
    {
        options.input = positional[0];
        options.output = positional[1];

        // An unset variable in a script must not quietly render the demo instead.
        if (options.input.empty())
            throw UserError ("IN is empty");

        if (options.output.empty())
            throw UserError ("OUT is empty");
    }

    // The conflict is checked after the loop, so it is refused whatever order the two options were
    // given in.
    if (options.programGiven && ! options.stateFile.empty())
        throw UserError ("--program and --state both set every parameter; give only one");

    // Applied to the parsed result here, so a command line with two standard outputs fails before
    // anything else runs.
    checkOneStandardOutput (options);

    // Both would need to read standard input, which only one of them can do.
    if (options.input == standardStream && options.stateFile == standardStream)
        throw UserError ("IN and --state cannot both be \"-\" (standard input)");

    return options;
}

void checkOneStandardOutput (const Options& options)
{
    // Each comparison adds 0 or 1. With OUT and --spectrum both "-" the sum is 2 and the call
    // throws; with one or none it returns.
    if ((options.output == standardStream) + (options.spectrumFile == standardStream)
            + (options.saveStateFile == standardStream)
        > 1)
        throw UserError ("only one of OUT, --spectrum and --save-state can be \"-\" (standard output)");
}

const char* sampleFormatName (SampleFormat format)
{
    // Each enumerator has its own case. The empty string after the switch is reached only by a
    // value outside the three.
    switch (format)
    {
        case SampleFormat::int16:
            return "16-bit";
        case SampleFormat::int24:
            return "24-bit";
        case SampleFormat::float32:
            return "32-bit float";
    }

    return "";
}

std::string usageText()
{
    // A raw string literal, so the quotes, backslashes and line breaks in the help text need no
    // escaping. It returns the same text on every call.
    return R"(Usage: ruzo-render IN OUT [options]
   or: ruzo-render [options]            (no IN: render the built-in demo into out/)

Renders an audio file through the Ruzo VST3 plug-in, as a host plays it: the file is read,
processed block by block and written to OUT in the same container, sample rate, channel count
and sample format. Reads WAV, AIFF, FLAC and Ogg Vorbis, mono or stereo, 8 kHz to 384 kHz.
IN "-" reads standard input; OUT "-" writes WAV to standard output as the render runs, its
first write at least 256 bytes (or the whole stream), with the RIFF and data lengths left open as
sox leaves them (data 0x7FFFF000); when standard output is a regular file, the true lengths are
written into the header at the end. Every message then goes to standard error. An OUT,
--spectrum or --save-state that names the file already open as standard output (/dev/stdout,
/proc/self/fd/1, the file behind ">" or ">>" by any name) is written as "-" is: through standard
output, where it stands. WAV and AIFF from a pipe or FIFO are read as they arrive, so audio
leaves within a block of arriving; FLAC and Ogg Vorbis cannot be read without seeking, so they
are first copied whole into $TMPDIR, up to 2048 MiB; anything else from a pipe is refused at
once. From a pipe or FIFO, the length a header declares is no promise: the stream's end is the
end, and no truncation warning is given (an Ogg stream without its last page is still named cut
short).

Settings (applied in this order: --state or --program, then --quality, every --set, --bypass):
  --program NAME|INDEX   a factory program by name ("Basic Lead") or index 0-40
  --set ID=VALUE         one parameter, by identifier (edge2) or name ("Filter edge 3");
                         repeat for several. Identifiers count bands and edges from 0,
                         names from 1: pre0 is "Band 1 drive", edge2 is "Filter edge 3".
                         VALUE is what a host user types:
                           - a number, optionally followed by the parameter's unit
                             (dB, Hz or kHz, %), e.g. -6, "3.5 dB", 1000, 1.2kHz, 50%;
                             it must lie within the range --list-parameters shows;
                           - for a choice, one of its names (case does not matter),
                             e.g. shape="Curve 3", solo="Band 2".
  --state FILE           a state saved by the plug-in (see --save-state), from any kind of
                         file up to 2 MiB; "-" reads standard input (not when IN is "-");
                         a state the plug-in does not accept is an error
  --save-state FILE      save the plug-in's state after the settings above are applied;
                         without IN and OUT, only the state is saved
  --quality standard|high
                         the processing quality (default: the state's, else standard);
                         high oversamples the curves against aliasing and adds latency,
                         which the render takes out so OUT lines up with IN
  --bypass               render with the host's bypass on

Rendering:
  --block N              block size in samples (default 512)
  --tail SECONDS         silence rendered after the input (default 0.5); the plug-in's
                         own tail is infinite
  --bits 16|24|32f       sample format of OUT (default: IN's; 8-bit input gives 16-bit,
                         32-bit integer or 64-bit float input gives 32f; FLAC takes 16 or 24;
                         Ogg Vorbis has none and ignores it)
  --no-dither            round 16-bit output without dither
  --spectrum FILE.png    draw the long-term spectra of input and output with the band edges
  --plugin BUNDLE        the Ruzo.vst3 bundle to load (default: the first found of the one
                         built beside this tool, ~/.vst3/Ruzo.vst3,
                         /usr/local/lib/vst3/Ruzo.vst3 and /usr/lib/vst3/Ruzo.vst3)
  --demo-dir DIR         where the demo is written (default out)
  -q, --quiet            no progress bar and no summary

Information (printed instead of rendering):
  --list-programs        the factory programs, with indices
  --list-parameters      identifier, name, range, default and current text of each parameter
                         (after any settings given)
  --version              the version of ruzo-render and of the plug-in it loads
  -h, --help             this text

Examples:
  ruzo-render guitar.wav guitar-lead.wav --program "Basic Lead"
  ruzo-render drums.flac drums-crushed.flac --set pre0=12 --set shape="Curve 3" --set mix=60
  ruzo-render mix.wav mix-hot.wav --state song.state --set edge2=1.5kHz --spectrum mix.png
  ruzo-render --program Quaker --set edge1=200 --save-state quaker-200.state
  ruzo-render - - --program Resofuzz < riff.wav | aplay

Samples: integer output is rounded to the nearest step, exact halves away from zero. 16-bit
output first gets triangular (TPDF) dither of +-1 step, the same noise on every run, so the same
command writes the same file; samples already exactly on a step (silence, an untouched 16-bit
input) are written unchanged. 24-bit output is rounded without dither, float output is written
exactly. Samples beyond full scale are clipped in integer files and counted in the summary, whose
output peak and RMS are measured on the samples as written (RMS over the input's length).

Files: OUT is written to a temporary file beside it and renamed when complete, so a failed or
interrupted render leaves no partial file and an existing OUT untouched. A replaced OUT keeps its
owner and group, its extended attributes (its access list among them) and its permission bits;
where any of them cannot be kept (another user's file, which only root may give away, such as a
group-shared file written by a member of the group; a security.* or trusted.* attribute without
the privilege), OUT is written in place instead, as below. A symbolic link is followed and its
target receives the render. An existing OUT you may not write is refused before IN is read. An
OUT with other hard links, or in a folder that may not be written, is written in place: the
render is completed in $TMPDIR, OUT's space is reserved, and the copy over OUT holds back every
signal that would end the tool from outside (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1,
SIGALRM, ...) until it ends, so OUT is either as it was or the whole render. A render larger than
the file size limit (ulimit -f) is refused before OUT is touched. What can still leave OUT
damaged: SIGKILL or a power cut during that copy, an I/O error (reported with how much was
written), a full disk on a filesystem that cannot reserve space, and a crash of the tool itself
(which removes its temporary files and ends as the crash would). An OUT that is not a plain file
(standard output, a FIFO, a device, a socket) is never replaced: it gets the finished file.
--spectrum and --save-state are written the same way. Text fields (title, artist, comment ...)
are copied from IN to OUT where OUT's container holds them (not into the WAV that ruzo-render
writes itself: a stream, 32-bit float). A truncated or damaged IN is rendered as far as it reads,
with a warning. Errors print one line and exit with code 2; an interrupted render exits with
128 + the signal's number (130 for Ctrl-C), after saying so if OUT was completed first.
)";
}

} // namespace tamarind::render
