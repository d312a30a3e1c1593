// libFuzzer target over the saved-state reader. Every input goes through the same entry point
// as a host's setStateInformation; the fuzzer then checks what a crash-free run alone would
// not show: a refused blob changed nothing, a taken one holds a complete legal set that saves
// and restores unchanged.

#include "StateTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "state fuzzer: %s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static ruzo::test::StateHost processor;
    static ruzo::test::StateHost replay;
    auto& params = processor.params;

    // Start every input from a known, non-default state so that a partial write would show.
    params.applyFactoryProgram (tamarind::factoryPrograms[17].settings, false, 17);
    const auto before = params.store->read();
    const auto generation = params.store->generation();

    const auto taken = tamarind::restoreStateFromBlob (
        params, data, static_cast<int> (std::min<std::size_t> (size, 0x7fffffff)));
    const auto after = params.store->read();

    if (! taken)
    {
        check (ruzo::test::sameSnapshot (before, after), "a refused blob changed the parameters");
        check (params.store->generation() == generation, "a refused blob published");
        return 0;
    }

    check (params.store->generation() == generation + 1, "a taken blob must publish exactly once");
    check (after.factoryProgram >= 0 && after.factoryProgram <= 40, "program out of range");

    for (std::size_t i = 0; i < tamarind::numParameters; ++i)
    {
        const auto& range = params.parameters[i]->getNormalisableRange();
        const auto value = after.values[i];
        check (value >= range.start && value <= range.end, "a taken value lies outside its range");
        check (range.snapToLegalValue (value) == value, "a taken value is not a legal value");
    }

    juce::MemoryBlock saved;

    tamarind::saveStateToBlob (params, saved);

    check (
        tamarind::restoreStateFromBlob (replay.params, saved.getData(), static_cast<int> (saved.getSize())),
        "a taken state does not save readably");
    check (ruzo::test::sameSnapshot (replay.params.store->read(), after),
           "a taken state does not survive save and restore");
    return 0;
}
