#pragma once

#include "parameters/EngineSettings.h"

#include <array>
#include <cstddef>

namespace tamarind
{

/** One factory program: a name and a complete setting in the engine's layout. */
struct FactoryProgram
{
    const char* name;
    EngineSettings settings;
};

inline constexpr std::size_t numFactoryPrograms = 41;

extern const std::array<FactoryProgram, numFactoryPrograms> factoryPrograms;

/** True for 0 … 40. */
constexpr bool isFactoryProgramIndex (int index) noexcept
{
    return index >= 0 && index < static_cast<int> (numFactoryPrograms);
}

} // namespace tamarind
