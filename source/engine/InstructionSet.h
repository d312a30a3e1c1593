#pragma once

namespace tamarind
{

/** The vector instructions the engine's inner loops are built for. `sse2` is what every x86-64
    processor has and gives the reference results; every other set gives the same output in the
    standard quality, bit for bit, only sooner (the high quality may differ by roundings). `avx2`
    stands for AVX2 with FMA. */
enum class InstructionSet
{
    sse2,
    avx2
};

inline constexpr InstructionSet allInstructionSets[] { InstructionSet::sse2, InstructionSet::avx2 };

/** Whether this processor (and its operating system) can run `set`. */
bool isAvailable (InstructionSet set) noexcept;

/** The set a new engine uses: the widest available one, unless the environment variable
    RUZO_INSTRUCTION_SET names an available set ("sse2", "avx2"). Decided once, the first time it
    is asked for (when the first engine is built, never on the audio thread). */
InstructionSet defaultInstructionSet() noexcept;

/** "sse2", "avx2". */
const char* nameOf (InstructionSet set) noexcept;

} // namespace tamarind
