/*
 * Builds the bytes of a WAV header. wavHeader works out the chunk lengths, and the LittleEndian
 * helper appends IDs and integers, least significant byte first, to the vector.
 */
#include "WavHeader.h"

#include <limits>

namespace tamarind::render
{

namespace
{
constexpr std::uint16_t integerTag = 1;
constexpr std::uint16_t floatTag = 3;
constexpr std::uint32_t integerFormatBytes = 16;
constexpr std::uint32_t floatFormatBytes = 18;
constexpr std::uint32_t factBytes = 4;

class LittleEndian
{
public:
    explicit LittleEndian (std::vector<unsigned char>& target)
        : bytes (target)
    {
    }

    // Writes exactly four characters, with no terminator.
    void id (const char* fourCharacters)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back (static_cast<unsigned char> (fourCharacters[i]));
    }

    // Takes a 32-bit value but appends only its low two bytes.
    void u16 (std::uint32_t value)
    {
        for (int shift = 0; shift < 16; shift += 8)
            bytes.push_back (static_cast<unsigned char> (value >> shift));
    }

    void u32 (std::uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back (static_cast<unsigned char> (value >> shift));
    }

private:
    std::vector<unsigned char>& bytes;
};
} // namespace

std::vector<unsigned char> wavHeader (const WavLayout& layout, std::uint64_t dataBytes)
{
    const auto channels = static_cast<std::uint32_t> (layout.channels);
    // For example, 24-bit stereo gives 6 bytes per frame.
    const auto blockAlign = channels * static_cast<std::uint32_t> (layout.bits / 8);
    const auto formatBytes = layout.isFloat ? floatFormatBytes : integerFormatBytes;
    // Counts "WAVE", the fmt chunk with its 8-byte header, `fact` for float, and the data chunk
    // header: 36 bytes for integer samples and 50 for float.
    const auto chunksBytes = 4 + (8 + formatBytes) + (layout.isFloat ? 8 + factBytes : 0) + 8;
    const auto stream = dataBytes == lengthLeftOpen;
    // A data length plus chunk bytes beyond 32 bits makes both length fields lengthTooLong.
    const auto tooLong = ! stream && dataBytes + chunksBytes > std::numeric_limits<std::uint32_t>::max();
    const auto data = stream    ? streamDataPlaceholder
                      : tooLong ? lengthTooLong
                                : static_cast<std::uint32_t> (dataBytes);

    std::vector<unsigned char> header;
    LittleEndian out (header);
    out.id ("RIFF");
    // The RIFF length counts everything after its own 8 bytes, including the pad byte an odd data
    // length needs. For 16-bit stereo, 4000 data bytes give 4036.
    out.u32 (tooLong ? lengthTooLong : chunksBytes + data + (data & 1));
    out.id ("WAVE");

    out.id ("fmt ");
    out.u32 (formatBytes);
    out.u16 (layout.isFloat ? floatTag : integerTag);
    out.u16 (channels);
    out.u32 (static_cast<std::uint32_t> (layout.sampleRate));
    // The bytes per second: 48000 × 4 = 192000 for 16-bit stereo.
    out.u32 (static_cast<std::uint32_t> (layout.sampleRate) * blockAlign);
    out.u16 (blockAlign);
    out.u16 (static_cast<std::uint32_t> (layout.bits));

    if (layout.isFloat)
    {
        out.u16 (0); // no extension follows, but non-integer formats must say so
        out.id ("fact");
        out.u32 (factBytes);
        // The frame count: 8000 bytes of 32-bit float stereo (8 bytes a frame) give 1000. A stream
        // counts the frames of the placeholder length.
        out.u32 (tooLong ? lengthTooLong : data / blockAlign);
    }

    out.id ("data");
    out.u32 (data);
    return header;
}

} // namespace tamarind::render
