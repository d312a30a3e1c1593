#include "SampleQuantiser.h"

#include <algorithm>
#include <cmath>

namespace tamarind::render
{

namespace
{
constexpr int libraryIntegerBits = 32;
// Any odd constant gives a full-period sequence; a fixed one makes renders reproducible.
constexpr std::uint64_t ditherSeed = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t xorshiftMultiplier = 0x2545f4914f6cdd1dULL;
constexpr int mantissaShift = 11;
constexpr double unitFromMantissa = 1.0 / 9007199254740992.0; // 2^-53
} // namespace

SampleQuantiser::SampleQuantiser (int bits, bool dither)
    : scale (std::ldexp (1.0, bits - 1))
    , lowest (-std::ldexp (1.0, bits - 1))
    , highest (std::ldexp (1.0, bits - 1) - 1.0)
    , justification (1 << (libraryIntegerBits - bits))
    , dithered (dither)
    , noiseState (ditherSeed)
{
}

double SampleQuantiser::nextUniform()
{
    // xorshift64*: fast, and far more than good enough for noise at the level of one step.
    noiseState ^= noiseState >> 12;
    noiseState ^= noiseState << 25;
    noiseState ^= noiseState >> 27;
    return static_cast<double> ((noiseState * xorshiftMultiplier) >> mantissaShift) * unitFromMantissa;
}

std::int64_t SampleQuantiser::quantise (float* samples, int* steps, size_t count)
{
    std::int64_t clipped = 0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto value = static_cast<double> (samples[i]);
        // Exact: a float times a power of two.
        const auto exact = std::isfinite (value) ? value * scale : 0.0;
        auto rounded = std::round (exact);

        if (rounded > highest || rounded < lowest)
            ++clipped;

        // The difference of two uniform values is triangular on (-1, 1).
        if (dithered && rounded != exact)
            rounded = std::round (exact + (nextUniform() - nextUniform()));

        rounded = std::clamp (rounded, lowest, highest);
        steps[i] = static_cast<int> (rounded) * justification;
        samples[i] = static_cast<float> (rounded / scale);
    }

    return clipped;
}

} // namespace tamarind::render
