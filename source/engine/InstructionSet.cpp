/*
 * Chooses and names the vector instruction set the engine runs. isAvailable asks the processor at
 * run time, but only when the AVX2 kernels are built in. defaultInstructionSet keeps
 * chooseDefault's pick, and nameOf gives the names that the environment variable is matched
 * against.
 */
#include "engine/InstructionSet.h"

#include <cstdlib>
#include <cstring>

namespace tamarind
{
namespace
{

InstructionSet chooseDefault() noexcept
{
    // A name that is unknown or unavailable falls through to the widest available set rather than
    // failing.
    if (const char* forced = std::getenv ("RUZO_INSTRUCTION_SET"))
        for (const auto set : allInstructionSets)
            if (std::strcmp (forced, nameOf (set)) == 0 && isAvailable (set))
                return set;

    return isAvailable (InstructionSet::avx2) ? InstructionSet::avx2 : InstructionSet::sse2;
}

} // namespace

bool isAvailable (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::sse2:
            return true;

        case InstructionSet::avx2:
#if RUZO_AVX2_KERNELS
            // Also checks that the operating system saves the wide registers. The set's high-quality
            // code uses fused multiply-adds, which every AVX2 processor has.
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
#else
            // Without the built kernels, avx2 is never reported, whatever the processor has.
            return false;
#endif
    }

    return false;
}

InstructionSet defaultInstructionSet() noexcept
{
    // The static is initialised once and thread-safely, so the environment is read only on the
    // first call.
    static const InstructionSet chosen = chooseDefault();
    return chosen;
}

const char* nameOf (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::sse2:
            return "sse2";
        case InstructionSet::avx2:
            return "avx2";
    }

    // A value outside the enumerators falls back to "sse2".
    return "sse2";
}

} // namespace tamarind
