#include "AudioFile.h"

#include "DeclaredLength.h"
#include "Plural.h"
#include "TestHooks.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tamarind::render
{

namespace
{
constexpr int lowestSampleRate = 8000;
// FLAC and Ogg Vorbis from a pipe are copied into $TMPDIR before they are read; a stream that
// never ends must not fill it.
constexpr std::int64_t bytesPerMebibyte = 1 << 20;
constexpr std::int64_t largestStagedStream = 2048 * bytesPerMebibyte;
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();
// sox tells a WAV stream's format from its first read, which needs about this much.
constexpr size_t smallestFirstWrite = 256;
constexpr int highestSampleRate = 384000;

// libsndfile's own error numbers beyond the public SF_ERR_ ones, as sf_error_number () lists them.
constexpr int notRegularFile = 7; // also what its MP3 decoder reports for damaged data
constexpr int unimplementedFormat = 18;
constexpr int incompleteFormatInfo = 24;
constexpr int unspecifiedInternalError = 29;
constexpr int zeroChannels = 32;
constexpr int tooManyChannels = 33;
constexpr int badChannelCount = 34;

constexpr std::array<const char*, 4> containerExtensions { "wav", "aiff", "flac", "ogg" };

// Extensions of formats this tool never writes: other audio and video formats, pictures and
// documents. An extension that names none of these or of the four containers is no promise of a
// format, so it is accepted.
constexpr std::array<const char*, 66> otherFormatExtensions {
    "mp3",  "mp2",  "mp1",  "mpga", "opus", "m4a", "m4b", "aac",  "alac", "wma", "ac3", "eac3", "dts", "amr",
    "ape",  "wv",   "mka",  "ra",   "au",   "snd", "caf", "w64",  "raw",  "pcm", "voc", "sd2",  "paf", "svx",
    "8svx", "mat",  "xi",   "sds",  "avr",  "htk", "pvf", "mpc",  "spx",  "tta", "tak", "dsf",  "dff", "mid",
    "midi", "mp4",  "mkv",  "webm", "avi",  "mov", "wmv", "flv",  "3gp",  "png", "jpg", "jpeg", "gif", "bmp",
    "tif",  "tiff", "webp", "svg",  "pdf",  "txt", "csv", "json", "html", "xml"
};

bool isWavFamily (int container)
{
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

bool isReadContainer (int container, int encoding)
{
    return isWavFamily (container) || container == SF_FORMAT_AIFF || container == SF_FORMAT_FLAC
           || (container == SF_FORMAT_OGG && encoding == SF_FORMAT_VORBIS);
}

/** libsndfile's name for a container or an encoding, such as "W64 (SoundFoundry WAVE 64)". */
std::string libraryFormatName (int format)
{
    SF_FORMAT_INFO info {};
    info.format = format;

    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) != 0 || info.name == nullptr)
        return "an unknown";

    return info.name;
}

/** The specific part of libsndfile's text: without "Error : " or "Error in WAV file. " before it
    (messages name the file already) and without the final full stop. */
std::string libraryDetail (std::string text)
{
    for (const auto* prefix : { "Error : ", "Error: ", "System error : " })
        if (text.rfind (prefix, 0) == 0)
            text.erase (0, std::strlen (prefix));

    if (const auto sentenceEnd = text.find (". ");
        text.rfind ("Error in ", 0) == 0 && sentenceEnd != std::string::npos)
        text.erase (0, sentenceEnd + 2);

    while (! text.empty() && (text.back() == '.' || text.back() == '\n'))
        text.pop_back();

    if (! text.empty())
        text[0] = static_cast<char> (std::tolower (static_cast<unsigned char> (text[0])));

    return text;
}

/** What the first bytes of a file say about it: which reader it needs, and words for messages
    when libsndfile cannot open it. */
struct FileStart
{
    bool empty = false;
    bool waveOrAiff = false;
    bool aiff = false;
    bool flacOrOgg = false;
    bool waveWithCodecNotDecoded = false;
};

constexpr size_t fileStartBytes = 22;

FileStart lookAtBytes (const std::vector<unsigned char>& bytes)
{
    // WAV codecs libsndfile decodes: integer, MS ADPCM, float, A-law, mu-law, IMA ADPCM, GSM 6.10,
    // G.721, MPEG, MP3, and the extensible format that names one of them.
    constexpr std::array<unsigned, 11> decodedWaveCodecs { 0x0001, 0x0002, 0x0003, 0x0006, 0x0007, 0x0011,
                                                           0x0031, 0x0040, 0x0050, 0x0055, 0xfffe };
    FileStart start;
    start.empty = bytes.empty();

    if (bytes.size() < fileStartBytes)
        return start;

    auto is = [&bytes] (size_t at, const char* id) { return std::memcmp (bytes.data() + at, id, 4) == 0; };
    const auto wave = (is (0, "RIFF") || is (0, "RIFX") || is (0, "RF64")) && is (8, "WAVE");
    start.aiff = is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC"));
    start.waveOrAiff = wave || start.aiff;
    start.flacOrOgg = is (0, "fLaC") || is (0, "OggS");

    if (wave && is (0, "RIFF") && is (12, "fmt "))
    {
        const auto codec = static_cast<unsigned> (bytes[20] | (bytes[21] << 8));
        start.waveWithCodecNotDecoded =
            std::find (decodedWaveCodecs.begin(), decodedWaveCodecs.end(), codec) == decodedWaveCodecs.end();
    }

    return start;
}

/** Reads from `source` until `count` bytes or its end; returns 0 or the errno of a failure. */
int readUpTo (int source, size_t count, std::vector<unsigned char>& bytes)
{
    bytes.resize (count);
    size_t done = 0;

    while (done < count)
    {
        const auto got = ::read (source, bytes.data() + done, count - done);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return errno;

        if (got == 0)
            break;

        done += static_cast<size_t> (got);
    }

    bytes.resize (done);
    return 0;
}

FileStart lookAtStart (const std::string& path)
{
    std::vector<unsigned char> bytes;
    const auto descriptor = open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return {};

    readUpTo (descriptor, fileStartBytes, bytes);
    ::close (descriptor);
    return lookAtBytes (bytes);
}

/** Why libsndfile could not open a file for reading, in words that name the file and say what is
    wrong with it rather than what went wrong inside the library. */
std::string openFailure (const std::string& name, const FileStart& start, int code, const char* text)
{
    if (start.empty)
        return name + " is empty";

    if (start.waveWithCodecNotDecoded)
        return name + " stores its samples in an encoding ruzo-render cannot decode";

    // libsndfile calls a FLAC or Ogg file cut short an "unimplemented format"; these formats are
    // read here, so what fails is the file.
    if (start.flacOrOgg && code != SF_ERR_SYSTEM)
        return name + " is damaged or incomplete and cannot be read";

    switch (code)
    {
        case SF_ERR_UNRECOGNISED_FORMAT:
            return name + " is not in a format ruzo-render reads (WAV, AIFF, FLAC, Ogg Vorbis)";
        case SF_ERR_SYSTEM:
            return "cannot read " + name + ": " + libraryDetail (text);
        case SF_ERR_UNSUPPORTED_ENCODING:
        case unimplementedFormat:
            return name + " stores its samples in an encoding ruzo-render cannot decode";
        case incompleteFormatInfo:
        case zeroChannels:
        case tooManyChannels:
        case badChannelCount:
            return name + " is damaged: its header gives no usable sample rate or channel count";
        case SF_ERR_MALFORMED_FILE:
        case unspecifiedInternalError:
        case notRegularFile:
            return name + " is damaged or incomplete and cannot be read";
        default:
            return name + " is damaged or incomplete and cannot be read (" + libraryDetail (text) + ")";
    }
}

std::string lowerExtension (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    const auto dot = path.find_last_of ('.');

    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};

    auto extension = path.substr (dot + 1);
    std::transform (extension.begin(), extension.end(), extension.begin(),
                    [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return extension;
}

/** The container an extension names, or 0 when it names none of the four. */
int containerForExtension (const std::string& extension)
{
    if (extension == "wav" || extension == "wave" || extension == "rf64" || extension == "bwf")
        return SF_FORMAT_WAV;

    if (extension == "aif" || extension == "aiff" || extension == "aifc")
        return SF_FORMAT_AIFF;

    if (extension == "flac")
        return SF_FORMAT_FLAC;

    if (extension == "ogg" || extension == "oga")
        return SF_FORMAT_OGG;

    return 0;
}

int containerFamily (int container)
{
    return isWavFamily (container) ? SF_FORMAT_WAV : container;
}

bool namesAnotherFormat (const std::string& extension)
{
    return std::find (otherFormatExtensions.begin(), otherFormatExtensions.end(), extension)
           != otherFormatExtensions.end();
}

std::string usualExtension (int container)
{
    switch (containerFamily (container))
    {
        case SF_FORMAT_WAV:
            return containerExtensions[0];
        case SF_FORMAT_AIFF:
            return containerExtensions[1];
        case SF_FORMAT_FLAC:
            return containerExtensions[2];
        default:
            return containerExtensions[3];
    }
}

SampleFormat closestSampleFormat (int encoding)
{
    switch (encoding)
    {
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_DWVW_24:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
            return SampleFormat::int24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ALAC_32:
        case SF_FORMAT_VORBIS:
            return SampleFormat::float32;
        default:
            return SampleFormat::int16;
    }
}

int encodingOf (SampleFormat sampleFormat)
{
    switch (sampleFormat)
    {
        case SampleFormat::int16:
            return SF_FORMAT_PCM_16;
        case SampleFormat::int24:
            return SF_FORMAT_PCM_24;
        case SampleFormat::float32:
            return SF_FORMAT_FLOAT;
    }

    return SF_FORMAT_PCM_24;
}

std::string folderOfFile (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
}

/** Writes all of `bytes`, retrying after interruptions; returns 0 or the errno of the failure. */
int writeAll (int target, const unsigned char* data, size_t count)
{
    for (size_t done = 0; done < count;)
    {
        const auto written = ::write (target, data + done, count - done);

        if (written < 0 && errno != EINTR)
            return errno;

        done += static_cast<size_t> (std::max<ssize_t> (written, 0));
    }

    return 0;
}

/** Reads `source` to its end into `spool`, after `alreadyRead`, so that libsndfile can read it as
    a file; a stream is refused once it passes `limit` bytes, since it may never end. */
void spoolToEnd (int source, ScratchFile& spool, const std::string& name,
                 const std::vector<unsigned char>& alreadyRead, std::int64_t limit)
{
    spool.createInTemporaryFolder ("input", "read " + name);
    const auto output = open (spool.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    auto failure = output < 0 ? errno : writeAll (output, alreadyRead.data(), alreadyRead.size());
    auto staged = static_cast<std::int64_t> (alreadyRead.size());
    std::vector<unsigned char> chunk (1 << 16);

    while (failure == 0 && staged <= limit)
    {
        const auto got = ::read (source, chunk.data(), chunk.size());

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
        {
            failure = got < 0 ? errno : 0;
            break;
        }

        failure = writeAll (output, chunk.data(), static_cast<size_t> (got));
        staged += got;
    }

    if (output >= 0 && close (output) != 0 && failure == 0)
        failure = errno;

    if (failure != 0)
        throw UserError ("cannot read " + name + ": copying it into $TMPDIR (" + folderOfFile (spool.path())
                         + ") failed: " + writeFailureText (failure));

    if (staged > limit)
        throw UserError (name + " is longer than " + std::to_string (limit / bytesPerMebibyte)
                         + " MiB, the most ruzo-render copies from a pipe before reading it");
}

/** libsndfile reads WAV and AIFF from a pipe as the data arrives, but the first bytes have been
    taken from `source` already to learn its format. A thread puts them back in front: it feeds
    them, and then everything `source` yields, into a pipe of our own that libsndfile reads.
    The thread owns what it uses and is left to run: it ends when the stream does or when
    libsndfile closes its end, and it would otherwise wait for a live source that may never end. */
sf_private_tag* openStream (int source, bool ownsSource, std::vector<unsigned char> firstBytes, SF_INFO& info)
{
    std::array<int, 2> ends {};

    if (pipe2 (ends.data(), O_CLOEXEC) != 0)
        return nullptr;

    std::thread (
        [source, ownsSource, writeEnd = ends[1], firstBytes = std::move (firstBytes)]
        {
            // A reader that has gone makes a write fail with EPIPE rather than end us.
            sigset_t quiet;
            sigemptyset (&quiet);
            sigaddset (&quiet, SIGPIPE);
            pthread_sigmask (SIG_BLOCK, &quiet, nullptr);

            if (writeAll (writeEnd, firstBytes.data(), firstBytes.size()) == 0)
                copyToEnd (source, writeEnd);

            ::close (writeEnd);

            if (ownsSource)
                ::close (source);
        })
        .detach();

    return sf_open_fd (ends[0], SFM_READ, &info, SF_TRUE);
}
} // namespace

std::string AudioFormat::containerName() const
{
    if (isWavFamily (container))
        return "WAV";

    if (container == SF_FORMAT_AIFF)
        return "AIFF";

    if (container == SF_FORMAT_FLAC)
        return "FLAC";

    if (container == SF_FORMAT_OGG)
        return "Ogg Vorbis";

    return libraryFormatName (container);
}

std::string AudioFormat::sampleFormatName() const
{
    switch (encoding)
    {
        case SF_FORMAT_PCM_16:
            return render::sampleFormatName (SampleFormat::int16);
        case SF_FORMAT_PCM_24:
            return render::sampleFormatName (SampleFormat::int24);
        case SF_FORMAT_FLOAT:
            return render::sampleFormatName (SampleFormat::float32);
        default:
            return {};
    }
}

AudioFileReader::AudioFileReader (const std::string& path)
    : displayName (isStandardStream (path) ? "standard input" : path)
{
    auto source = path;
    auto stream = -1;
    auto ownsStream = false;
    struct stat status
    {
    };

    if (isStandardStream (path))
    {
        if (isatty (STDIN_FILENO) != 0)
            throw UserError (
                "IN is \"-\", but standard input is a terminal: pipe audio into it or name a file");

        // A file behind "<" is copied whole, so that its header's promise still counts.
        if (fstat (STDIN_FILENO, &status) == 0 && S_ISREG (status.st_mode))
        {
            spoolToEnd (STDIN_FILENO, spool, displayName, {}, noLimit);
            source = spool.path();
        }
        else
        {
            stream = STDIN_FILENO;
        }
    }
    else
    {
        if (stat (path.c_str(), &status) != 0)
        {
            if (errno == ENOENT)
                throw UserError ("input not found: " + path);

            throw UserError ("cannot read " + path + ": " + std::strerror (errno));
        }

        if (S_ISDIR (status.st_mode))
            throw UserError ("cannot read " + path + ": it is a directory");

        if (access (path.c_str(), R_OK) != 0)
            throw UserError ("cannot read " + path + ": " + std::strerror (errno));

        if (S_ISFIFO (status.st_mode) || S_ISSOCK (status.st_mode))
        {
            stream = open (path.c_str(), O_RDONLY | O_CLOEXEC);

            if (stream < 0)
                throw UserError ("cannot read " + path + ": " + std::strerror (errno));

            ownsStream = true;
        }
    }

    SF_INFO info {};
    FileStart start;
    auto staged = false; ///< a stream copied whole into a file, which can be checked as one

    if (stream >= 0)
    {
        fromStream = true;
        std::vector<unsigned char> firstBytes;

        if (const auto failure = readUpTo (stream, fileStartBytes, firstBytes); failure != 0)
        {
            if (ownsStream)
                close (stream);

            throw UserError ("cannot read " + displayName + ": " + std::strerror (failure));
        }

        start = lookAtBytes (firstBytes);

        // WAV and AIFF are read as they arrive; FLAC and Ogg need to seek, so they are copied
        // to their end first, up to a limit. Anything else is refused before it is copied.
        if (start.waveOrAiff)
        {
            file = openStream (stream, ownsStream, std::move (firstBytes), info);

            if (file == nullptr && start.aiff)
                throw UserError (displayName
                                 + " cannot be read from a pipe: it is an AIFF whose sound data comes "
                                   "before its COMM chunk, or it is damaged; give it as a file");
        }
        else if (! start.flacOrOgg)
        {
            if (ownsStream)
                close (stream);

            throw UserError (openFailure (displayName, start, SF_ERR_UNRECOGNISED_FORMAT, ""));
        }
        else
        {
            try
            {
                spoolToEnd (stream, spool, displayName, firstBytes, stagingLimit (largestStagedStream));
            }
            catch (...)
            {
                if (ownsStream)
                    close (stream);

                throw;
            }

            if (ownsStream)
                close (stream);

            source = spool.path();
            start = lookAtStart (source);
            staged = true;
        }
    }
    else
    {
        start = lookAtStart (source);
    }

    if (file == nullptr && ! (stream >= 0 && start.waveOrAiff))
        file = sf_open (source.c_str(), SFM_READ, &info);

    if (file == nullptr)
    {
        const auto code = sf_error (nullptr);
        const std::string text = sf_strerror (nullptr);
        throw UserError (openFailure (displayName, start, code, text.c_str()));
    }

    fileFormat.container = info.format & SF_FORMAT_TYPEMASK;
    fileFormat.encoding = info.format & SF_FORMAT_SUBMASK;
    fileFormat.channels = info.channels;
    fileFormat.sampleRate = info.samplerate;
    fileFormat.frames = info.frames;

    auto refuse = [this] (const std::string& message)
    {
        sf_close (file);
        file = nullptr;
        throw UserError (message);
    };

    if (! isReadContainer (fileFormat.container, fileFormat.encoding))
        refuse (displayName
                + (fileFormat.container == SF_FORMAT_OGG
                       ? " holds " + libraryFormatName (fileFormat.encoding) + " in an Ogg container"
                       : " is in the " + libraryFormatName (fileFormat.container) + " format")
                + ", which is not read: ruzo-render reads WAV, AIFF, FLAC and Ogg Vorbis");

    if (fileFormat.channels < 1 || fileFormat.channels > 2)
        refuse (displayName + " has " + std::to_string (info.channels)
                + " channels; Ruzo processes mono or stereo");

    if (fileFormat.sampleRate < lowestSampleRate || fileFormat.sampleRate > highestSampleRate)
        refuse (displayName + " has a sample rate of " + std::to_string (info.samplerate)
                + " Hz; Ruzo works from 8000 to 384000 Hz");

    // A length libsndfile cannot know (a stream) is reported as the largest count.
    const auto counted = info.frames < SF_COUNT_MAX ? static_cast<std::int64_t> (info.frames) : unknownLength;
    // From a pipe or FIFO, the length a header declares is a placeholder or a guess: the stream's
    // end is the end.
    promisedFrames = fromStream ? unknownLength : std::max (counted, declaredFrames (source));
    cutShort =
        (! fromStream || staged) && fileFormat.container == SF_FORMAT_OGG && ! endsAsOggShould (source);

    if (fromStream)
        fileFormat.frames = 0;
}

AudioFileReader::~AudioFileReader()
{
    if (file != nullptr)
        sf_close (file);
}

int AudioFileReader::read (float* interleaved, int frames)
{
    if (file == nullptr || ! readError.empty())
        return 0;

    const auto got = static_cast<int> (sf_readf_float (file, interleaved, frames));

    if (got < frames && sf_error (file) != SF_ERR_NO_ERROR)
        readError = libraryDetail (sf_strerror (file));

    // The plug-in would hear a NaN as silence anyway; the summary and the spectrum must not.
    const auto samples = static_cast<size_t> (std::max (got, 0)) * static_cast<size_t> (fileFormat.channels);

    for (size_t i = 0; i < samples; ++i)
    {
        if (! std::isfinite (interleaved[i]))
        {
            interleaved[i] = 0.0f;
            ++nonFiniteSamples;
        }
    }

    framesRead += std::max (got, 0);
    return std::max (got, 0);
}

std::vector<std::string> AudioFileReader::warnings() const
{
    std::vector<std::string> result;
    const auto missing = promisedFrames > framesRead ? promisedFrames - framesRead : 0;

    if (! readError.empty())
    {
        auto text = displayName + " could not be read to its end (" + readError + "): rendered the "
                    + countOf (framesRead, "frame") + " before the fault";

        if (missing > 0)
            text += ", " + countOf (missing, "frame") + " missing";

        result.push_back (text);
    }
    else if (cutShort)
    {
        result.push_back (displayName + " is cut short: it ends without its last page; rendered the "
                          + countOf (framesRead, "frame") + " it holds");
    }
    else if (missing > 0)
    {
        result.push_back (displayName + " is shorter than its header says: rendered the "
                          + countOf (framesRead, "frame") + " it holds, " + countOf (missing, "frame")
                          + " of the " + std::to_string (promisedFrames) + " promised are missing");
    }

    if (nonFiniteSamples > 0)
        result.push_back (
            displayName + " holds " + countOf (nonFiniteSamples, "sample")
            + (nonFiniteSamples == 1 ? " that is not a finite number" : " that are not finite numbers")
            + " (NaN or infinity); rendered as silence");

    return result;
}

std::vector<std::pair<int, std::string>> AudioFileReader::textFields() const
{
    std::vector<std::pair<int, std::string>> fields;

    for (int field = SF_STR_FIRST; field <= SF_STR_LAST && file != nullptr; ++field)
        if (const auto* text = sf_get_string (file, field); text != nullptr && *text != '\0')
            fields.emplace_back (field, text);

    return fields;
}

std::string AudioFileReader::whyNoAudio() const
{
    if (! readError.empty())
        return " (" + readError + ")";

    return cutShort ? " (it is cut short)" : "";
}

AudioFileWriter::AudioFileWriter (const std::string& path, const std::string& name, const AudioFormat& format,
                                  bool dither16Bit,
                                  std::function<std::string (const std::string&)> describeFailure)
    : displayName (name)
    , failureText (std::move (describeFailure))
    , channels (format.channels)
{
    chooseQuantiser (format.encoding, dither16Bit);

    // libsndfile's float WAV lacks the extension size that a `fmt ` chunk of any format but
    // integer PCM must carry, and strict readers complain about it.
    if (isWavFamily (format.container) && format.encoding == SF_FORMAT_FLOAT)
    {
        descriptor = open (path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);

        if (descriptor < 0)
            fail (writeFailureText (errno));

        ownsDescriptor = true;
        headerOffset = 0;
        startOwnWav (format);
        return;
    }

    SF_INFO info {};
    info.format = format.container | format.encoding;
    info.channels = format.channels;
    info.samplerate = format.sampleRate;

    file = sf_open (path.c_str(), SFM_WRITE, &info);

    if (file == nullptr)
        fail (libraryDetail (sf_strerror (nullptr)));
}

AudioFileWriter::AudioFileWriter (int target, const std::string& name, const AudioFormat& format,
                                  bool dither16Bit)
    : displayName (name)
    , channels (format.channels)
    , descriptor (target)
    , streaming (true)
{
    chooseQuantiser (format.encoding, dither16Bit);
    startOwnWav (format);
}

void AudioFileWriter::addText (const std::vector<std::pair<int, std::string>>& fields)
{
    // A field the container cannot hold is left out; the audio matters more.
    for (const auto& [field, text] : fields)
        if (file != nullptr)
            sf_set_string (file, field, text.c_str());
}

void AudioFileWriter::fail (const std::string& detail) const
{
    throw UserError (failureText ? failureText (detail) : "writing " + displayName + " failed: " + detail);
}

void AudioFileWriter::chooseQuantiser (int encoding, bool dither16Bit)
{
    // libsndfile's own float-to-integer conversion rounds toward minus infinity; rounding is done
    // here and libsndfile is handed the integers.
    if (encoding == SF_FORMAT_PCM_16)
        quantiser.emplace (16, dither16Bit);
    else if (encoding == SF_FORMAT_PCM_24)
        quantiser.emplace (24, false);
}

void AudioFileWriter::startOwnWav (const AudioFormat& format)
{
    layout.channels = format.channels;
    layout.sampleRate = format.sampleRate;
    layout.isFloat = format.encoding == SF_FORMAT_FLOAT;
    layout.bits = format.encoding == SF_FORMAT_PCM_16 ? 16 : format.encoding == SF_FORMAT_PCM_24 ? 24 : 32;

    const auto header = wavHeader (layout, lengthLeftOpen);

    if (const auto failure = send (header.data(), header.size()); failure != 0)
        fail (writeFailureText (failure));
}

int AudioFileWriter::send (const unsigned char* data, size_t count)
{
    if (! streaming || (firstWrite.empty() && headerOffset >= 0))
        return writeAll (descriptor, data, count);

    firstWrite.insert (firstWrite.end(), data, data + count);

    if (firstWrite.size() < smallestFirstWrite)
        return 0;

    return flushFirstWrite();
}

int AudioFileWriter::flushFirstWrite()
{
    if (const auto failure = writeAll (descriptor, firstWrite.data(), firstWrite.size()); failure != 0)
        return failure;

    // Where the stream began in a file, so that its header can be completed at the end; behind
    // ">>" the write went to the end, wherever the offset stood before.
    struct stat status
    {
    };
    const auto end = lseek (descriptor, 0, SEEK_CUR);
    headerOffset = fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode) && end >= 0
                       ? end - static_cast<off_t> (firstWrite.size())
                       : std::numeric_limits<off_t>::max();
    firstWrite.clear();
    firstWrite.shrink_to_fit();
    return 0;
}

AudioFileWriter::~AudioFileWriter()
{
    if (file != nullptr)
        sf_close (file);

    if (ownsDescriptor && descriptor >= 0)
        ::close (descriptor);
}

std::int64_t AudioFileWriter::write (float* interleaved, int frames)
{
    const auto samples = static_cast<size_t> (frames) * static_cast<size_t> (channels);

    for (size_t i = 0; i < samples; ++i)
    {
        if (! std::isfinite (interleaved[i]))
        {
            interleaved[i] = 0.0f;
            ++nonFinite;
        }
    }

    std::int64_t clipped = 0;

    if (quantiser)
    {
        steps.resize (samples);
        clipped = quantiser->quantise (interleaved, steps.data(), samples);
    }

    if (descriptor >= 0)
    {
        writeOwn (interleaved, frames);
        return clipped;
    }

    errno = 0;
    const auto written =
        quantiser ? sf_writef_int (file, steps.data(), frames) : sf_writef_float (file, interleaved, frames);

    if (written != frames)
        fail (errno == EFBIG ? writeFailureText (EFBIG) : libraryDetail (sf_strerror (file)));

    return clipped;
}

void AudioFileWriter::writeOwn (const float* interleaved, int frames)
{
    const auto samples = static_cast<size_t> (frames) * static_cast<size_t> (channels);
    const auto width = static_cast<size_t> (layout.bits / 8);
    bytes.resize (samples * width);
    auto* out = bytes.data();

    for (size_t i = 0; i < samples; ++i)
    {
        // Integer steps arrive left-justified in 32 bits; WAV holds the top bytes, low byte first.
        std::uint32_t word = 0;

        if (quantiser)
            word = static_cast<std::uint32_t> (steps[i]) >> (32 - layout.bits);
        else
            std::memcpy (&word, &interleaved[i], sizeof (word));

        for (size_t b = 0; b < width; ++b)
            *out++ = static_cast<unsigned char> (word >> (8 * b));
    }

    if (const auto failure = send (bytes.data(), bytes.size()); failure != 0)
        fail (writeFailureText (failure));

    dataBytes += bytes.size();
}

int AudioFileWriter::writeLengths()
{
    if (headerOffset < 0 || headerOffset == std::numeric_limits<off_t>::max())
        return 0;

    const auto header = wavHeader (layout, dataBytes);
    auto target = descriptor;
    auto reopened = -1;

    // On Linux a positioned write through a descriptor opened for appending appends all the same;
    // the file is opened again, for writing where we say.
    if ((fcntl (descriptor, F_GETFL) & O_APPEND) != 0)
    {
        reopened = open (("/proc/self/fd/" + std::to_string (descriptor)).c_str(), O_WRONLY | O_CLOEXEC);

        // Without it the header keeps its open lengths, which readers take as "to the end".
        if (reopened < 0)
            return 0;

        target = reopened;
    }

    auto failure = 0;

    if (pwrite (target, header.data(), header.size(), headerOffset) != static_cast<ssize_t> (header.size()))
        failure = errno != 0 ? errno : EIO;

    if (reopened >= 0)
        ::close (reopened);

    return failure;
}

void AudioFileWriter::closeOwn()
{
    auto failure = 0;

    // A stream shorter than the first write leaves whole.
    if (! firstWrite.empty())
        failure = flushFirstWrite();

    // A chunk of odd length is followed by a pad byte.
    if (failure == 0 && (dataBytes & 1) != 0)
    {
        const unsigned char pad = 0;
        failure = writeAll (descriptor, &pad, 1);
    }

    if (failure == 0)
        failure = writeLengths();

    if (ownsDescriptor)
    {
        if (::close (descriptor) != 0 && failure == 0 && errno != EINTR)
            failure = errno;

        ownsDescriptor = false;
    }

    descriptor = -1;

    if (failure != 0)
        fail (writeFailureText (failure));
}

void AudioFileWriter::close()
{
    if (descriptor >= 0)
    {
        closeOwn();
        return;
    }

    sf_write_sync (file);
    const auto error = sf_error (file);
    const auto result = sf_close (file);
    file = nullptr;

    if (error != SF_ERR_NO_ERROR || result != 0)
        fail (libraryDetail (sf_error_number (error != 0 ? error : result)));
}

AudioFormat wavFormat (int channels, int sampleRate)
{
    AudioFormat format;
    format.container = SF_FORMAT_WAV;
    format.encoding = SF_FORMAT_PCM_24;
    format.channels = channels;
    format.sampleRate = sampleRate;
    return format;
}

AudioFormat outputFormat (const AudioFormat& input, std::optional<SampleFormat> asked, bool toStandardOutput)
{
    auto output = input;
    output.frames = 0;

    // libsndfile writes WAV only to files it can seek in; standard output receives the finished
    // file, so its header is right.
    if (toStandardOutput)
        output.container = SF_FORMAT_WAV;

    const auto sampleFormat = asked ? *asked : closestSampleFormat (input.encoding);

    if (output.container == SF_FORMAT_OGG)
        output.encoding = SF_FORMAT_VORBIS;
    else if (output.container == SF_FORMAT_FLAC && sampleFormat == SampleFormat::float32)
        throw UserError ("FLAC cannot hold 32-bit float samples; use --bits 16 or 24");
    else
        output.encoding = encodingOf (sampleFormat);

    SF_INFO info {};
    info.format = output.container | output.encoding;
    info.channels = output.channels;
    info.samplerate = output.sampleRate;

    if (! sf_format_check (&info))
        throw UserError ("cannot write " + output.containerName() + " at "
                         + std::to_string (output.sampleRate) + " Hz with " + std::to_string (output.channels)
                         + " channel(s) in " + sampleFormatName (sampleFormat));

    return output;
}

void checkOutputExtension (const std::string& outputPath, const AudioFormat& written,
                           const AudioFormat& input)
{
    const auto extension = lowerExtension (outputPath);
    const auto named = containerForExtension (extension);

    if (named != 0 && named != containerFamily (written.container))
        throw UserError ("refused: OUT ends in ." + extension + " but IN is " + input.containerName()
                         + ", and OUT is always written in IN's format; nothing was written (name OUT ."
                         + usualExtension (written.container) + ")");

    if (named == 0 && namesAnotherFormat (extension))
        throw UserError ("OUT ends in ." + extension
                         + ", a format ruzo-render does not write; OUT is written as "
                         + written.containerName() + " like IN: name it ."
                         + usualExtension (written.container) + " or leave the extension out");
}

void checkSpectrumExtension (const std::string& path)
{
    const auto extension = lowerExtension (path);

    if (extension != "png" && (containerForExtension (extension) != 0 || namesAnotherFormat (extension)))
        throw UserError ("--spectrum ends in ." + extension
                         + ", but the spectrum is drawn as PNG: name it .png");
}

} // namespace tamarind::render
