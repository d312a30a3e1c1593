#pragma once

// Audio files through libsndfile: WAV, AIFF, FLAC and Ogg Vorbis, mono or stereo, read as
// interleaved 32-bit floats and written in the sample format asked for.

#include "Options.h"
#include "PendingFile.h"
#include "SampleQuantiser.h"
#include "WavHeader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sf_private_tag;

namespace tamarind::render
{

/** IN or OUT given as "-": standard input or standard output. */
inline bool isStandardStream (const std::string& path)
{
    return path == "-";
}

struct AudioFormat
{
    int container = 0; ///< libsndfile's major format
    int encoding = 0;  ///< libsndfile's subtype
    int channels = 0;
    int sampleRate = 0;
    std::int64_t frames = 0; ///< what libsndfile finds in the file

    std::string containerName() const;

    /** "16-bit", "24-bit" or "32-bit float" for what this tool writes; empty for Ogg Vorbis. */
    std::string sampleFormatName() const;
};

class AudioFileReader
{
public:
    /** Opens and checks the file; "-" reads standard input. WAV and AIFF from a pipe, FIFO or
        socket are read as they arrive, FLAC and Ogg first copied to their end. Throws UserError naming the problem (missing, unreadable, damaged, not a format
        that is read here, too many channels, a rate outside 8 kHz … 384 kHz). */
    explicit AudioFileReader (const std::string& path);
    ~AudioFileReader();

    AudioFileReader (const AudioFileReader&) = delete;
    AudioFileReader& operator= (const AudioFileReader&) = delete;

    const AudioFormat& format() const { return fileFormat; }

    /** The file as messages name it. */
    const std::string& name() const { return displayName; }

    /** Fills up to `frames` interleaved frames and returns how many it read; 0 at the end, and
        after a read error (see warnings). Samples that are not finite numbers are read as silence. */
    int read (float* interleaved, int frames);

    /** What the user should know once the file has been read: frames missing from a truncated or
        damaged file, samples that were not finite numbers. */
    std::vector<std::string> warnings() const;

    /** The text fields (title, artist, comment ...) libsndfile finds in the file, as libsndfile's
        SF_STR_ numbers and their texts. */
    std::vector<std::pair<int, std::string>> textFields() const;

    /** Why a file that opened gave no audio, as words to follow its name ("" when there is
        nothing more to say). */
    std::string whyNoAudio() const;

private:
    std::string displayName;
    ScratchFile spool;
    sf_private_tag* file = nullptr;
    AudioFormat fileFormat;
    std::int64_t promisedFrames = -1;
    bool cutShort = false;   ///< an Ogg file without its last page
    bool fromStream = false; ///< a pipe, FIFO or socket: its header's length is no promise
    std::int64_t framesRead = 0;
    std::int64_t nonFiniteSamples = 0;
    std::string readError;
};

class AudioFileWriter
{
public:
    /** Creates `path` in the given container, encoding, rate and channel count; `name` is how
        messages call it, and `failureText`, when given, words a failure from its detail. Integer
        encodings are rounded to nearest, 16-bit ones dithered if asked. Throws UserError when the
        file cannot be created. */
    AudioFileWriter (const std::string& path, const std::string& name, const AudioFormat& format,
                     bool dither16Bit, std::function<std::string (const std::string&)> failureText = {});

    /** Streams WAV into `descriptor` (not closed here) as it is written, with its lengths left
        open: the first write waits for 256 bytes (or the end, if sooner), so that a reader that
        tells the format from its first read sees more than the header; every later block leaves
        as soon as it is written. When the descriptor is a regular file, the true lengths are
        written at the end into the header, where the stream began. */
    AudioFileWriter (int descriptor, const std::string& name, const AudioFormat& format, bool dither16Bit);
    ~AudioFileWriter();

    AudioFileWriter (const AudioFileWriter&) = delete;
    AudioFileWriter& operator= (const AudioFileWriter&) = delete;

    /** Writes the frames and leaves in `interleaved` the values the file holds now (for integer
        files, the rounded and clipped steps). Returns how many samples were clipped. */
    std::int64_t write (float* interleaved, int frames);

    /** Gives the file the text fields from AudioFileReader::textFields, before the first frame is
        written; the WAV written by this tool itself (a stream, 32-bit float) carries none. */
    void addText (const std::vector<std::pair<int, std::string>>& fields);

    /** Flushes and closes; throws UserError when the data could not all be written. */
    void close();

    /** Samples that were not finite numbers and were written as silence. */
    std::int64_t nonFiniteSamples() const { return nonFinite; }

private:
    void chooseQuantiser (int encoding, bool dither16Bit);
    void startOwnWav (const AudioFormat& format);
    void writeOwn (const float* interleaved, int frames);
    int send (const unsigned char* data, size_t count);
    int flushFirstWrite();
    int writeLengths();
    void closeOwn();
    [[noreturn]] void fail (const std::string& detail) const;

    std::string displayName;
    std::function<std::string (const std::string&)> failureText; ///< a failure's message from its detail
    int channels = 0;
    sf_private_tag* file = nullptr;
    // WAV that we write ourselves, where libsndfile's would not do.
    int descriptor = -1;
    bool ownsDescriptor = false;
    bool lengthsKnownAtEnd = false; ///< a file, whose header is rewritten with the lengths at the end
    bool streaming = false;
    std::vector<unsigned char> firstWrite; ///< a stream's bytes held back until the first write
    off_t headerOffset = -1;               ///< where the header lies, when it can be rewritten
    WavLayout layout;
    std::uint64_t dataBytes = 0;
    std::vector<unsigned char> bytes;
    std::optional<SampleQuantiser> quantiser;
    std::vector<int> steps;
    std::int64_t nonFinite = 0;
};

/** The format the demo is written in. */
AudioFormat wavFormat (int channels, int sampleRate);

/** The format OUT is written in: IN's container (WAV on standard output), rate and channel count,
    in the asked sample format or else the one closest to IN's that loses nothing: 8- and 16-bit
    become 16-bit, 24-bit stays 24-bit, 32-bit and floating point become 32-bit float. Throws
    UserError, before anything is written, when that combination cannot be written. */
AudioFormat outputFormat (const AudioFormat& input, std::optional<SampleFormat> asked, bool toStandardOutput);

/** Refuses an OUT whose extension names another container than `written`, or a format this tool
    does not write (.mp3, .opus, .jpg, …); no extension, or one that names no format, is accepted. */
void checkOutputExtension (const std::string& outputPath, const AudioFormat& written,
                           const AudioFormat& input);

/** Refuses a --spectrum file whose extension names another format than PNG. */
void checkSpectrumExtension (const std::string& path);

} // namespace tamarind::render
