#pragma once

// How long a WAV or AIFF file says it is. libsndfile reports how many frames a truncated file still
// holds, not how many its header promises, so the promise is read from the header here.

#include <cstdint>
#include <string>

namespace tamarind::render
{

constexpr std::int64_t unknownLength = -1;

/** The frames the sound data of a WAV (RIFF, RIFX, RF64) or AIFF/AIFC header promises, or
    unknownLength when the file is of another kind, its data is compressed, or the header gives no
    real length (the 0 or 0xFFFFFFFF that writers streaming to a pipe leave in it). */
std::int64_t declaredFrames (const std::string& path);

/** Whether an Ogg file ends with a whole page that marks the end of its stream, as every
    complete Ogg file does; a file cut short ends without one. True for any other kind of file. */
bool endsAsOggShould (const std::string& path);

} // namespace tamarind::render
