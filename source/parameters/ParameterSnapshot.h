#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tamarind
{

/** Number of host parameters; also the number of values in a snapshot. */
inline constexpr std::size_t numParameters = 18;

/** Bands of the signal path, and the movable edges that bound them. */
inline constexpr std::size_t numBands = 4;
inline constexpr std::size_t numEdges = numBands + 1;

/** Parameter indices: host index, list position and snapshot position are the same number. */
namespace ParameterIndex
{
inline constexpr std::size_t input = 0;
inline constexpr std::size_t output = 1;
inline constexpr std::size_t shape = 2;
inline constexpr std::size_t solo = 3;
inline constexpr std::size_t firstBand = 4; // drive and level of band 0, then of band 1, ...
inline constexpr std::size_t firstEdge = 12;
inline constexpr std::size_t mix = 17;

constexpr std::size_t drive (std::size_t band)
{
    return firstBand + 2 * band;
}
constexpr std::size_t level (std::size_t band)
{
    return firstBand + 1 + 2 * band;
}
constexpr std::size_t edge (std::size_t edgeIndex)
{
    return firstEdge + edgeIndex;
}
} // namespace ParameterIndex

/** The identifiers hosts, saved states and the tools know the parameters by, in index order. */
inline constexpr std::array<const char*, numParameters> parameterIdentifiers {
    "input", "output", "shape", "solo",  "pre0",  "post0", "pre1",  "post1", "pre2",
    "post2", "pre3",   "post3", "edge0", "edge1", "edge2", "edge3", "edge4", "mix"
};

/** One complete, consistent set of parameter values in physical units, plus the factory
    program that was last applied or restored. */
struct ParameterSnapshot
{
    std::array<float, numParameters> values {};
    std::int32_t factoryProgram = 0;
};

} // namespace tamarind
