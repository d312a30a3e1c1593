// Cost of the parameter store's read paths and of publication, alone and under contention.

#include "parameters/ParameterStateStore.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using tamarind::ParameterSnapshot;
using tamarind::ParameterStateStore;

namespace
{
// Keeps one other thread publishing (or reading) for as long as a benchmark runs.
class BackgroundLoad
{
public:
    // Chooses what the background thread's loop does: publish through update, or read.
    enum class Kind
    {
        writer,
        reader
    };

    // The thread starts inside the member initialiser and uses this->stop; stop is declared before
    // thread, so it is already constructed when the thread first loads it.
    BackgroundLoad (ParameterStateStore& store, Kind kind)
        : thread (
            [this, &store, kind]
            {
                float value = 0.0f;

                while (! stop.load (std::memory_order_relaxed))
                {
                    // The writer changes values[1] while the measured benchmarks change values[0];
                    // value grows by one each time, so every publication writes a new value.
                    if (kind == Kind::writer)
                        store.update ([&value] (ParameterSnapshot& s) { s.values[1] = value += 1.0f; });
                    else
                        benchmark::DoNotOptimize (store.read());
                }
            })
    {
    }

    // The loop reads stop relaxed, so after the store the thread may finish one more update or
    // read before join returns.
    ~BackgroundLoad()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

// Baseline for read: the cost of copying one snapshot by value. DoNotOptimize on source before the
// copy keeps the compiler from hoisting the copy out of the loop.
void copySnapshotBaseline (benchmark::State& state)
{
    ParameterSnapshot source;
    source.values[0] = 1.0f;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (source);
        ParameterSnapshot copy = source;
        benchmark::DoNotOptimize (copy);
    }
}

void read (benchmark::State& state)
{
    ParameterStateStore store;

    for (auto _ : state)
        benchmark::DoNotOptimize (store.read());
}

void tryRead (benchmark::State& state)
{
    ParameterStateStore store;

    for (auto _ : state)
        benchmark::DoNotOptimize (store.tryRead());
}

void update (benchmark::State& state)
{
    ParameterStateStore store;
    // Incremented each iteration, so no update writes the value already there.
    float value = 0.0f;

    for (auto _ : state)
        store.update ([&value] (ParameterSnapshot& s) { s.values[0] = value += 1.0f; });
}

void tryReadWhileAnotherThreadPublishes (benchmark::State& state)
{
    ParameterStateStore store;
    BackgroundLoad writer { store, BackgroundLoad::Kind::writer };
    long failures = 0;

    for (auto _ : state)
    {
        // An empty result means the read gave up during a publication; it is counted rather than
        // retried.
        const auto snapshot = store.tryRead();

        if (! snapshot)
            ++failures;

        benchmark::DoNotOptimize (snapshot);
    }

    // kAvgIterations divides by the iteration count, so the counter is failures per call: 500
    // failures over 100000 iterations shows 0.005.
    state.counters["failedTryReads"] =
        benchmark::Counter (static_cast<double> (failures), benchmark::Counter::kAvgIterations);
}

void readWhileAnotherThreadPublishes (benchmark::State& state)
{
    ParameterStateStore store;
    BackgroundLoad writer { store, BackgroundLoad::Kind::writer };

    for (auto _ : state)
        benchmark::DoNotOptimize (store.read());
}

void updateWhileAnotherThreadPublishes (benchmark::State& state)
{
    ParameterStateStore store;
    BackgroundLoad writer { store, BackgroundLoad::Kind::writer };
    float value = 0.0f;

    for (auto _ : state)
        store.update ([&value] (ParameterSnapshot& s) { s.values[0] = value += 1.0f; });
}

void updateWhileAnotherThreadReads (benchmark::State& state)
{
    ParameterStateStore store;
    BackgroundLoad reader { store, BackgroundLoad::Kind::reader };
    float value = 0.0f;

    for (auto _ : state)
        store.update ([&value] (ParameterSnapshot& s) { s.values[0] = value += 1.0f; });
}
} // namespace

BENCHMARK (copySnapshotBaseline);
BENCHMARK (read);
BENCHMARK (tryRead);
BENCHMARK (update);
// With another thread running, real time makes the timing follow the wall clock, waits on the
// contending thread included.
BENCHMARK (readWhileAnotherThreadPublishes)->UseRealTime();
BENCHMARK (tryReadWhileAnotherThreadPublishes)->UseRealTime();
BENCHMARK (updateWhileAnotherThreadPublishes)->UseRealTime();
BENCHMARK (updateWhileAnotherThreadReads)->UseRealTime();
