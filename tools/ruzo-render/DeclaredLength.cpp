/*
 * Reads the frame count that a WAV-family or AIFF header declares, and checks whether an Ogg file
 * ends on an end-of-stream page, using raw seeks and reads on a C stream. declaredFrames reads the
 * 12-byte form header and picks waveFrames or aiffFrames from its two four-byte tags. Both of
 * those walk the chunk list through walkChunks, whose visitor gathers fields and decides when to
 * stop. readNumber assembles little- or big-endian integers from bytes fetched by readAt. A read
 * failure or an unrecognised layout ends in unknownLength, never in an error.
 */
#include "DeclaredLength.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tamarind::render
{

namespace
{
// Bounds the walk, so a file with very many or tiny chunks stops after 1000 headers instead of
// being read to its end.
constexpr int mostChunksVisited = 1000;
// Compared with the data chunk's 32-bit size: for RF64 it means the real size is in ds64, and
// otherwise it means the length was never filled in.
constexpr std::uint32_t sizeLeftOpen = 0xffffffffu;
// Four-byte chunk id followed by a four-byte body size.
constexpr size_t chunkHeaderBytes = 8;
// Form id, 32-bit form size, then the four-byte kind (WAVE, AIFF or AIFC) that declaredFrames
// reads at offset 8.
constexpr size_t formHeaderBytes = 12;

// Deleter that lets File close the stream on every return path of declaredFrames and
// endsAsOggShould.
struct FileCloser
{
    void operator() (std::FILE* file) const { std::fclose (file); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

// Byte i of the result goes to shift 8*(count-1-i), taken from index i when big-endian or
// count-1-i when little-endian. For example, bytes 01 02 give 0x0102 big-endian and 0x0201
// little-endian; count must not exceed 8.
std::uint64_t readNumber (const unsigned char* bytes, size_t count, bool bigEndian)
{
    std::uint64_t value = 0;

    for (size_t i = 0; i < count; ++i)
        value |= static_cast<std::uint64_t> (bytes[bigEndian ? i : count - 1 - i]) << (8 * (count - 1 - i));

    return value;
}

// Seeks to an absolute offset before every read, so callers keep no running file position. A short
// read at end of file counts as failure, and that is how chunk walks end.
bool readAt (std::FILE* file, long offset, unsigned char* bytes, size_t count)
{
    return std::fseek (file, offset, SEEK_SET) == 0 && std::fread (bytes, 1, count, file) == count;
}

// Chunk ids are four raw bytes with no terminator, so exactly four are compared.
bool isId (const unsigned char* bytes, const char* id)
{
    return std::memcmp (bytes, id, 4) == 0;
}

/** Walks the chunks after the form header, calling `visit (id, bodyOffset, size)` until it returns
    false or the chunks end. Chunk bodies are padded to an even length. */
template <typename Visit>
void walkChunks (std::FILE* file, bool bigEndian, Visit&& visit)
{
    long offset = static_cast<long> (formHeaderBytes);

    for (int chunk = 0; chunk < mostChunksVisited; ++chunk)
    {
        std::array<unsigned char, chunkHeaderBytes> header {};

        if (! readAt (file, offset, header.data(), header.size()))
            return;

        // The size counts only the body, not this 8-byte header, and is read in the form's byte
        // order.
        const auto size = readNumber (header.data() + 4, 4, bigEndian);
        const auto body = offset + static_cast<long> (chunkHeaderBytes);

        // A visitor returning false ends the walk; the data chunk and the COMM chunk are found
        // this way without reading their bodies.
        if (! visit (header.data(), body, size))
            return;

        // Odd bodies are followed by a pad byte: a 5-byte chunk at offset 12 has its body at 20,
        // and the next chunk starts at 20 + 6 = 26.
        offset = body + static_cast<long> (size + (size & 1));
    }
}

// A single chunk walk collects ds64, fmt and the data size, stopping at data. ds64 and fmt count
// only when they come before the data chunk.
std::int64_t waveFrames (std::FILE* file, bool bigEndian, bool rf64)
{
    std::uint64_t dataSize = 0;
    std::uint64_t extendedDataSize = 0;
    std::uint64_t blockAlign = 0;
    std::uint64_t channels = 0;
    std::uint64_t bits = 0;
    bool dataFound = false;

    walkChunks (file, bigEndian,
                [&] (const unsigned char* id, long body, std::uint64_t size)
                {
                    // Sixteen bytes cover both ds64's two leading 64-bit sizes and fmt's basic
                    // fields.
                    std::array<unsigned char, 16> bytes {};

                    // RF64 keeps the real data size in "ds64", after the 64-bit RIFF size.
                    if (rf64 && isId (id, "ds64") && size >= 16 && readAt (file, body, bytes.data(), 16))
                        extendedDataSize = readNumber (bytes.data() + 8, 8, false);

                    if (isId (id, "fmt ") && size >= 16 && readAt (file, body, bytes.data(), 16))
                    {
                        // fmt fields: channels at offset 2, block align at 12 and bits per sample
                        // at 14.
                        channels = readNumber (bytes.data() + 2, 2, bigEndian);
                        blockAlign = readNumber (bytes.data() + 12, 2, bigEndian);
                        bits = readNumber (bytes.data() + 14, 2, bigEndian);
                    }

                    if (isId (id, "data"))
                    {
                        dataSize = size;
                        dataFound = true;
                        // The size in the header is all that is needed, so the walk stops without
                        // reading the samples.
                        return false;
                    }

                    return true;
                });

    // An RF64 data chunk sized 0xFFFFFFFF takes its size from ds64. With no earlier ds64 this
    // stays 0 and is reported as unknown below.
    if (rf64 && dataSize == sizeLeftOpen)
        dataSize = extendedDataSize;

    // Compressed data has blocks of many frames; only plain samples are counted here.
    const auto uncompressed = blockAlign != 0 && blockAlign == channels * ((bits + 7) / 8);

    // A missing data chunk, a block that is not whole plain samples, or a size of 0 or 0xFFFFFFFF
    // all mean the header promises no usable length.
    if (! dataFound || ! uncompressed || dataSize == 0 || dataSize == sizeLeftOpen)
        return unknownLength;

    // Example: 16-bit stereo has block align 2 * 2 = 4, so 400000 data bytes give 100000 frames.
    return static_cast<std::int64_t> (dataSize / blockAlign);
}

// AIFC compression types whose COMM frame count is taken as is; any other type makes aiffFrames
// report unknownLength.
bool isPlainAiffCompression (const unsigned char* type)
{
    constexpr std::array<const char*, 14> plain { "NONE", "sowt", "twos", "raw ", "fl32", "FL32", "fl64",
                                                  "FL64", "in24", "in32", "ulaw", "ULAW", "alaw", "ALAW" };

    for (const auto* name : plain)
        if (isId (type, name))
            return true;

    return false;
}

// AIFF is always big-endian. The walk stops at the first COMM chunk whether or not that chunk
// yields a count.
std::int64_t aiffFrames (std::FILE* file, bool compressible)
{
    std::int64_t frames = unknownLength;

    walkChunks (file, true,
                [&] (const unsigned char* id, long body, std::uint64_t size)
                {
                    if (! isId (id, "COMM"))
                        return true;

                    // Channels (2), frames (4), bits (2), rate (10), then AIFC's compression type.
                    std::array<unsigned char, 22> bytes {};
                    // Plain AIFF needs 18 bytes; AIFC adds the four-byte compression type at
                    // offset 18, so it needs 22.
                    const auto length = compressible ? bytes.size() : size_t { 18 };

                    // A COMM that is too short, cannot be read, or names another compression
                    // leaves frames at unknownLength.
                    if (size >= length && readAt (file, body, bytes.data(), length)
                        && (! compressible || isPlainAiffCompression (bytes.data() + 18)))
                        frames = static_cast<std::int64_t> (readNumber (bytes.data() + 2, 4, true));

                    return false;
                });

    return frames;
}
} // namespace

// A missing file or a header shorter than 12 bytes gives unknownLength. RIFX selects big-endian
// sizes, RF64 turns on the ds64 lookup, and AIFC turns on the compression check.
std::int64_t declaredFrames (const std::string& path)
{
    const File file (std::fopen (path.c_str(), "rb"));
    std::array<unsigned char, formHeaderBytes> header {};

    if (file == nullptr || ! readAt (file.get(), 0, header.data(), header.size()))
        return unknownLength;

    const auto* form = header.data();
    const auto* kind = header.data() + 8;

    if (isId (kind, "WAVE") && (isId (form, "RIFF") || isId (form, "RIFX") || isId (form, "RF64")))
        return waveFrames (file.get(), isId (form, "RIFX"), isId (form, "RF64"));

    if (isId (form, "FORM") && (isId (kind, "AIFF") || isId (kind, "AIFC")))
        return aiffFrames (file.get(), isId (kind, "AIFC"));

    return unknownLength;
}

// Hops from page to page using each page's header and segment table, and remembers whether the
// last whole page read carries the end-of-stream flag. A file that cannot be opened or does not
// start with OggS returns true. A page that does not start with OggS, a segment table that cannot
// be read, or a body that runs past the end returns false. The loop ends when no full 27-byte
// header can be read at the next offset.
bool endsAsOggShould (const std::string& path)
{
    constexpr size_t pageHeaderBytes = 27;
    // Flag bit in the header-type byte at offset 5 that marks a stream's last page.
    constexpr unsigned char endOfStream = 0x04;
    const File file (std::fopen (path.c_str(), "rb"));
    std::array<unsigned char, pageHeaderBytes> header {};

    if (file == nullptr || ! readAt (file.get(), 0, header.data(), 4) || ! isId (header.data(), "OggS"))
        return true;

    bool lastPageEnds = false;

    for (long offset = 0; readAt (file.get(), offset, header.data(), header.size());)
    {
        if (! isId (header.data(), "OggS"))
            return false;

        // The segment table gives the body's length.
        const auto segments = static_cast<size_t> (header[26]);
        // Byte 26 counts the lacing values, at most 255, which fits this table; each value adds up
        // to 255 bytes to the body.
        std::array<unsigned char, 255> table {};

        if (! readAt (file.get(), offset + static_cast<long> (pageHeaderBytes), table.data(), segments))
            return false;

        long body = 0;

        for (size_t i = 0; i < segments; ++i)
            body += table[i];

        // Example: three segments of 255, 255 and 10 give a 520-byte body, so the next page starts
        // 27 + 3 + 520 = 550 bytes further on.
        const auto next = offset + static_cast<long> (pageHeaderBytes + segments) + body;
        unsigned char lastByte = 0;

        // Reading the body's last byte is what shows the page is whole; a truncated page fails
        // here and returns false.
        if (body > 0 && ! readAt (file.get(), next - 1, &lastByte, 1))
            return false;

        // Overwritten for every page, so only the last complete page decides the result.
        lastPageEnds = (header[5] & endOfStream) != 0;
        offset = next;
    }

    return lastPageEnds;
}

} // namespace tamarind::render
