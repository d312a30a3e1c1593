#pragma once

// Float samples into the integer steps of a 16- or 24-bit file.

#include <cstddef>
#include <cstdint>

namespace tamarind::render
{

/** Rounds each sample to the nearest step, ties away from zero (so a signal and its negation give
    mirrored files), optionally after adding triangular (TPDF) dither of ±1 step, and clips at the
    format's limits. A sample that already lies exactly on a step is written as it is, undithered:
    digital silence stays silent and an untouched 16-bit input comes out unchanged. The dither's
    noise sequence is the same on every run, so the same render always writes the same file. */
class SampleQuantiser
{
public:
    SampleQuantiser (int bits, bool dither);

    /** Converts `count` samples into `steps` as libsndfile takes integers (left-justified in 32
        bits) and replaces each float by the value written. Non-finite samples become silence.
        Returns how many samples lay beyond full scale and were clipped. */
    std::int64_t quantise (float* samples, int* steps, size_t count);

private:
    double nextUniform();

    double scale;
    double lowest;
    double highest;
    int justification;
    bool dithered;
    std::uint64_t noiseState;
};

} // namespace tamarind::render
