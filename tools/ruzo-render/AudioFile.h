#pragma once

// Audio files through libsndfile: WAV, AIFF, FLAC and Ogg Vorbis, mono or stereo, read and written
// as interleaved 32-bit floats.

#include "Options.h"

#include <cstdint>
#include <string>

struct sf_private_tag;

namespace tamarind::render
{

struct AudioFormat
{
    int container = 0; ///< libsndfile's major format of the file read
    int encoding = 0;  ///< libsndfile's subtype of the file read
    int channels = 0;
    int sampleRate = 0;
    std::int64_t frames = 0;

    std::string containerName() const;
};

class AudioFileReader
{
public:
    /** Opens and checks the file; throws UserError naming the problem (missing, unreadable, not a
        format that is read here, too many channels, a rate outside 8 kHz … 384 kHz). */
    explicit AudioFileReader (const std::string& path);
    ~AudioFileReader();

    AudioFileReader (const AudioFileReader&) = delete;
    AudioFileReader& operator= (const AudioFileReader&) = delete;

    const AudioFormat& format() const { return fileFormat; }

    /** Fills up to `frames` interleaved frames and returns how many it read; 0 at the end. */
    int read (float* interleaved, int frames);

private:
    std::string path;
    sf_private_tag* file = nullptr;
    AudioFormat fileFormat;
};

class AudioFileWriter
{
public:
    /** Creates a file of the input's container, rate and channel count in the given sample format
        (ignored for Ogg Vorbis). Throws UserError when the combination cannot be written. */
    AudioFileWriter (const std::string& path, const AudioFormat& like, SampleFormat sampleFormat);
    ~AudioFileWriter();

    AudioFileWriter (const AudioFileWriter&) = delete;
    AudioFileWriter& operator= (const AudioFileWriter&) = delete;

    void write (const float* interleaved, int frames);

    /** Flushes and closes; throws UserError when the data could not all be written. */
    void close();

    bool clips() const { return integerSamples; }

private:
    std::string path;
    sf_private_tag* file = nullptr;
    bool integerSamples = false;
};

/** The format the demo is written in. */
AudioFormat wavFormat (int channels, int sampleRate);

/** Refuses an OUT whose extension names another container than IN's (OUT is always written in
    IN's container); an unknown or missing extension is accepted. */
void checkOutputExtension (const std::string& outputPath, const AudioFormat& input);

/** Checks, before anything is written, that the input's container can hold the sample format. */
void checkWritable (const AudioFormat& input, SampleFormat sampleFormat);

} // namespace tamarind::render
