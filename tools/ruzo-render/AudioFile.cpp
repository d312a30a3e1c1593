#include "AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tamarind::render
{

namespace
{
constexpr int lowestSampleRate = 8000;
constexpr int highestSampleRate = 384000;

bool isWavFamily (int container)
{
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

bool isReadContainer (int container, int encoding)
{
    return isWavFamily (container) || container == SF_FORMAT_AIFF || container == SF_FORMAT_FLAC
           || (container == SF_FORMAT_OGG && encoding == SF_FORMAT_VORBIS);
}

std::string libraryFormatName (int format, int command)
{
    SF_FORMAT_INFO info {};
    info.format = format;

    if (sf_command (nullptr, command, &info, sizeof (info)) != 0 || info.name == nullptr)
        return "an unknown format";

    return info.name;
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
    if (extension == "wav" || extension == "wave")
        return SF_FORMAT_WAV;

    if (extension == "aif" || extension == "aiff" || extension == "aifc")
        return SF_FORMAT_AIFF;

    if (extension == "flac")
        return SF_FORMAT_FLAC;

    if (extension == "ogg" || extension == "oga")
        return SF_FORMAT_OGG;

    return 0;
}

int encodingFor (const AudioFormat& input, SampleFormat sampleFormat)
{
    if (input.container == SF_FORMAT_OGG)
        return SF_FORMAT_VORBIS;

    if (input.container == SF_FORMAT_FLAC && sampleFormat == SampleFormat::float32)
        throw UserError ("FLAC cannot hold 32-bit float samples; use --bits 16 or 24");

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

    return libraryFormatName (container, SFC_GET_FORMAT_MAJOR);
}

AudioFileReader::AudioFileReader (const std::string& pathToRead)
    : path (pathToRead)
{
    struct stat status
    {
    };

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

    SF_INFO info {};
    file = sf_open (path.c_str(), SFM_READ, &info);

    if (file == nullptr)
    {
        if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT || status.st_size == 0)
            throw UserError (path + " is not in a format ruzo-render reads (WAV, AIFF, FLAC, Ogg Vorbis)");

        throw UserError ("cannot read " + path + ": " + sf_strerror (nullptr));
    }

    fileFormat.container = info.format & SF_FORMAT_TYPEMASK;
    fileFormat.encoding = info.format & SF_FORMAT_SUBMASK;
    fileFormat.channels = info.channels;
    fileFormat.sampleRate = info.samplerate;
    fileFormat.frames = info.frames;

    if (! isReadContainer (fileFormat.container, fileFormat.encoding))
    {
        sf_close (file);
        file = nullptr;
        throw UserError (path + " is " + libraryFormatName (fileFormat.container, SFC_GET_FORMAT_MAJOR) + " ("
                         + libraryFormatName (fileFormat.encoding, SFC_GET_FORMAT_SUBTYPE)
                         + "); ruzo-render reads WAV, AIFF, FLAC and Ogg Vorbis");
    }

    if (fileFormat.channels < 1 || fileFormat.channels > 2)
    {
        sf_close (file);
        file = nullptr;
        throw UserError (path + " has " + std::to_string (info.channels)
                         + " channels; Ruzo processes mono or stereo");
    }

    if (fileFormat.sampleRate < lowestSampleRate || fileFormat.sampleRate > highestSampleRate)
    {
        sf_close (file);
        file = nullptr;
        throw UserError (path + " has a sample rate of " + std::to_string (info.samplerate)
                         + " Hz; Ruzo works from 8000 to 384000 Hz");
    }
}

AudioFileReader::~AudioFileReader()
{
    if (file != nullptr)
        sf_close (file);
}

int AudioFileReader::read (float* interleaved, int frames)
{
    const auto got = sf_readf_float (file, interleaved, frames);

    if (got < frames && sf_error (file) != SF_ERR_NO_ERROR)
        throw UserError ("reading " + path + " failed: " + sf_strerror (file));

    return static_cast<int> (got);
}

AudioFileWriter::AudioFileWriter (const std::string& pathToWrite, const AudioFormat& like,
                                  SampleFormat sampleFormat)
    : path (pathToWrite)
{
    const auto encoding = encodingFor (like, sampleFormat);
    SF_INFO info {};
    info.format = like.container | encoding;
    info.channels = like.channels;
    info.samplerate = like.sampleRate;

    if (! sf_format_check (&info))
        throw UserError ("cannot write " + like.containerName() + " with "
                         + libraryFormatName (encoding, SFC_GET_FORMAT_SUBTYPE));

    file = sf_open (path.c_str(), SFM_WRITE, &info);

    if (file == nullptr)
        throw UserError ("cannot write " + path + ": " + sf_strerror (nullptr));

    integerSamples = encoding != SF_FORMAT_FLOAT && encoding != SF_FORMAT_VORBIS;

    // Without clipping, libsndfile's float-to-integer conversion wraps around on overs.
    if (integerSamples)
        sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioFileWriter::~AudioFileWriter()
{
    if (file != nullptr)
        sf_close (file);
}

void AudioFileWriter::write (const float* interleaved, int frames)
{
    if (sf_writef_float (file, interleaved, frames) != frames)
        throw UserError ("writing " + path + " failed: " + sf_strerror (file));
}

void AudioFileWriter::close()
{
    sf_write_sync (file);
    const auto error = sf_error (file);
    const auto result = sf_close (file);
    file = nullptr;

    if (error != SF_ERR_NO_ERROR || result != 0)
        throw UserError ("writing " + path + " failed: " + sf_error_number (error != 0 ? error : result));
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

void checkOutputExtension (const std::string& outputPath, const AudioFormat& input)
{
    const auto extension = lowerExtension (outputPath);
    const auto named = containerForExtension (extension);
    const auto inputFamily = isWavFamily (input.container) ? SF_FORMAT_WAV : input.container;

    if (named != 0 && named != inputFamily)
        throw UserError ("OUT ends in ." + extension + " but IN is " + input.containerName()
                         + "; OUT is written in IN's format");
}

void checkWritable (const AudioFormat& input, SampleFormat sampleFormat)
{
    SF_INFO info {};
    info.format = input.container | encodingFor (input, sampleFormat);
    info.channels = input.channels;
    info.samplerate = input.sampleRate;

    if (! sf_format_check (&info))
        throw UserError ("cannot write " + input.containerName() + " at " + std::to_string (input.sampleRate)
                         + " Hz with " + std::to_string (input.channels) + " channel(s) in "
                         + sampleFormatName (sampleFormat));
}

} // namespace tamarind::render
