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

/** Asks wavHeader for the header of a stream whose end is not known when the header leaves. */
constexpr std::uint64_t lengthLeftOpen = 0xffffffffu;

/** The data length a stream's header carries: what sox writes into a pipe. sox reads it back
    without warning at the stream's end (it does warn of a premature end after 0xFFFFFFFF), and
    libsndfile and aplay read on to the real end. The RIFF length follows from it. */
constexpr std::uint32_t streamDataPlaceholder = 0x7ffff000u;

/** The RIFF and data length fields of a file too long for them: readers take it as "to the end". */
constexpr std::uint32_t lengthTooLong = 0xffffffffu;

/** RIFF header, `fmt ` (16 bytes for integers; 18 for float, with its extension size of 0),
    `fact` for float, and the `data` chunk header. `dataBytes` is lengthLeftOpen for a stream; a
    length that does not fit in 32 bits is written as lengthTooLong. */
std::vector<unsigned char> wavHeader (const WavLayout& layout, std::uint64_t dataBytes);

} // namespace tamarind::render
