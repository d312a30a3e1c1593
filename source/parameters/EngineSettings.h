#pragma once

#include "ParameterSnapshot.h"

#include <array>
#include <cstdint>

namespace tamarind
{

/** What the audio thread hands to the band engine every block, in physical units.
    Factory-program rows use the same layout. */
struct EngineSettings
{
    /** `soloBand` when no band is soloed. */
    static constexpr std::int32_t allBands = -1;

    std::array<float, numBands> drive { 0.0f, 0.0f, 0.0f, 0.0f };
    std::array<float, numBands> level { 0.0f, 0.0f, 0.0f, 0.0f };
    // Written with six decimals on purpose: these are not the parameters' float defaults widened.
    // The edges have three sets of limits, apart on purpose, each for its own writer or reader:
    // - the parameter range, 24.9999905 ... 22050.0098 Hz (Parameters.cpp): what a host may send,
    //   a hair beyond the round numbers so that 25 Hz and 22050 Hz are themselves inside;
    // - the edge rule, 25 Hz ... min (22050 Hz, fs / 2), half an octave apart (Parameters.cpp):
    //   what the editor lets a user choose;
    // - the engine's guard, 24.99999 Hz ... 0.49 fs (BandEngine.cpp): any value at all reaches it,
    //   so it leaves the whole range's low end alone and keeps every band below half the rate,
    //   where its filters hold. Hosts and saved sessions depend on each as it is.
    std::array<double, numEdges> edges { 25.0, 136.240784, 742.462036, 4046.144531, 22049.998047 };
    float inputGain = 0.0f;
    float outputGain = 0.0f;
    std::int32_t curve = 0;
    std::int32_t soloBand = allBands;
    float mix = 1.0f;
};

/** Truncates toward zero. A value no int can hold (NaN, huge) would be undefined behaviour to
    convert; it becomes 0, which the engine's sanitising treats like any other out-of-range choice. */
inline std::int32_t truncateChoice (float value) noexcept
{
    if (! (value > -2147483648.0f && value < 2147483648.0f))
        return 0;

    return static_cast<std::int32_t> (value);
}

/** Every field comes from the snapshot; the defaults above never survive. */
inline EngineSettings toEngineSettings (const ParameterSnapshot& snapshot) noexcept
{
    const auto& v = snapshot.values;
    EngineSettings settings;

    for (std::size_t band = 0; band < numBands; ++band)
    {
        settings.drive[band] = v[ParameterIndex::drive (band)];
        settings.level[band] = v[ParameterIndex::level (band)];
    }

    for (std::size_t edge = 0; edge < numEdges; ++edge)
        settings.edges[edge] = static_cast<double> (v[ParameterIndex::edge (edge)]);

    settings.inputGain = v[ParameterIndex::input];
    settings.outputGain = v[ParameterIndex::output];
    settings.curve = truncateChoice (v[ParameterIndex::shape]);
    settings.soloBand = truncateChoice (v[ParameterIndex::solo]) - 1;
    settings.mix = v[ParameterIndex::mix];
    return settings;
}

} // namespace tamarind
