#pragma once

#include <benchmark/benchmark.h>

namespace ruzo::bench
{

/** What Google Benchmark's own main does, for the programs that first start JUCE or a display. */
inline int runBenchmarks (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace ruzo::bench
