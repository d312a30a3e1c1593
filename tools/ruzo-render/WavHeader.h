#pragma once

// The header of a WAV file we write ourselves: to standard output while the render runs, where
// libsndfile cannot write WAV because it cannot seek back, and for 32-bit float, whose `fmt `
// chunk must carry the extension size that libsndfile leaves out.

#include <cstdint>
#include <vector>

namespace tamarind::render
{

struct WavLayout
{
    int channels = 2;
    int sampleRate = 48000;
    int bits = 16; ///< 16, 24 or 32
    bool isFloat = false;
};

/** The RIFF length and the data length of a stream whose end is not known when the header
    leaves: what streaming writers put there, and what readers take as "to the end". */
constexpr std::uint32_t lengthLeftOpen = 0xffffffffu;

/** RIFF header, `fmt ` (16 bytes for integers; 18 for float, with its extension size of 0),
    `fact` for float, and the `data` chunk header. `dataBytes` is lengthLeftOpen for a stream;
    a length that does not fit in 32 bits is written as lengthLeftOpen too. */
std::vector<unsigned char> wavHeader (const WavLayout& layout, std::uint64_t dataBytes);

} // namespace tamarind::render
