#include "editor/CaptureReader.h"
#include "processor/LevelMeters.h"
#include "processor/SpectrumCapture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

/** A stereo block of a 997 Hz tone with some noise, the same for every iteration. */
struct StereoBlock
{
    std::vector<float> left = std::vector<float> (kBlock);
    std::vector<float> right = std::vector<float> (kBlock);
    const float* channels[2] = { left.data(), right.data() };

    StereoBlock()
    {
        unsigned state = 12345u;

        for (std::size_t i = 0; i < static_cast<std::size_t> (kBlock); ++i)
        {
            state = state * 1664525u + 1013904223u;
            const auto noise = static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
            left[i] = 0.5f
                          * static_cast<float> (
                              std::sin (2.0 * 3.14159265358979 * 997.0 * static_cast<double> (i) / kRate))
                      + 0.01f * noise;
            right[i] = 0.9f * left[i] - 0.02f * noise;
        }
    }
};

/** Time per stereo frame, shown by the benchmark library as seconds with an SI prefix (e.g. "4.2n"). */
void reportPerFrame (benchmark::State& state)
{
    state.counters["per_frame"] =
        benchmark::Counter (static_cast<double> (kBlock),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Baseline: copying the block once, the least any per-frame pass over it costs.
void BM_CopyBaseline (benchmark::State& state)
{
    StereoBlock in;
    StereoBlock out;

    for (auto _ : state)
    {
        std::memcpy (out.left.data(), in.left.data(), sizeof (float) * kBlock);
        std::memcpy (out.right.data(), in.right.data(), sizeof (float) * kBlock);
        benchmark::ClobberMemory();
    }

    reportPerFrame (state);
}
BENCHMARK (BM_CopyBaseline);

// What the processor does for metering in every stereo block: input, output, publish.
void BM_Metering (benchmark::State& state)
{
    StereoBlock in;
    StereoBlock out;
    auto meters = std::make_unique<tamarind::LevelMeters>();
    meters->prepare (kRate);

    for (auto _ : state)
    {
        meters->measureInput (in.channels, 2, kBlock);
        meters->measureOutput (out.channels, 2, kBlock);
        meters->publish (2);
        benchmark::ClobberMemory();
    }

    reportPerFrame (state);
}
BENCHMARK (BM_Metering);

// Capture with an editor open (state.range(0) = 1) and without one (0), steady input gain.
void BM_Capture (benchmark::State& state)
{
    StereoBlock in;
    StereoBlock out;
    auto capture = std::make_unique<tamarind::SpectrumCapture>();
    capture->prepare (static_cast<float> (kRate), 3.0f);
    if (state.range (0) > 0)
        capture->addViewer();

    for (auto _ : state)
    {
        capture->capturePre (in.channels, 2, kBlock, 3.0f, false);
        capture->capturePost (out.channels, 2, kBlock);
        benchmark::ClobberMemory();
    }

    reportPerFrame (state);
}
BENCHMARK (BM_Capture)->Arg (1)->Arg (0);

// Capture while the input gain keeps moving, so every block has ramping frames.
void BM_CaptureRampingGain (benchmark::State& state)
{
    StereoBlock in;
    StereoBlock out;
    auto capture = std::make_unique<tamarind::SpectrumCapture>();
    capture->prepare (static_cast<float> (kRate), 0.0f);
    capture->addViewer();
    int block = 0;

    for (auto _ : state)
    {
        const float gainDb = (block++ % 2 == 0) ? 0.0f : 6.0f;
        capture->capturePre (in.channels, 2, kBlock, gainDb, false);
        capture->capturePost (out.channels, 2, kBlock);
        benchmark::ClobberMemory();
    }

    reportPerFrame (state);
}
BENCHMARK (BM_CaptureRampingGain);

// Everything the processor does besides the engine, with an editor open.
void BM_MeteringAndCapture (benchmark::State& state)
{
    StereoBlock in;
    StereoBlock out;
    auto meters = std::make_unique<tamarind::LevelMeters>();
    auto capture = std::make_unique<tamarind::SpectrumCapture>();
    meters->prepare (kRate);
    capture->prepare (static_cast<float> (kRate), 3.0f);
    capture->addViewer();

    for (auto _ : state)
    {
        meters->measureInput (in.channels, 2, kBlock);
        capture->capturePre (in.channels, 2, kBlock, 3.0f, false);
        capture->capturePost (out.channels, 2, kBlock);
        meters->measureOutput (out.channels, 2, kBlock);
        meters->publish (2);
        benchmark::ClobberMemory();
    }

    reportPerFrame (state);
}
BENCHMARK (BM_MeteringAndCapture);

// The editor's side: one timer tick of the spectrum view's reader that accepts a consistent copy of the
// newest 8192 frames of all four rings. One frame is published between ticks, so every tick finds
// fresh frames.
void BM_CaptureRead (benchmark::State& state)
{
    StereoBlock in;
    auto capture = std::make_unique<tamarind::SpectrumCapture>();
    capture->prepare (static_cast<float> (kRate), 0.0f);
    capture->addViewer();
    auto reader = std::make_unique<tamarind::ui::CaptureReader> (*capture);

    for (int b = 0; b < 40; ++b)
    {
        capture->capturePre (in.channels, 2, kBlock, 0.0f, false);
        capture->capturePost (in.channels, 2, kBlock);
    }

    for (auto _ : state)
    {
        capture->capturePre (in.channels, 2, 1, 0.0f, false);
        capture->capturePost (in.channels, 2, 1);

        if (! reader->read().accepted)
            state.SkipWithError ("a tick without a copy");

        benchmark::DoNotOptimize (reader->excerpt().samples[3][0]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_CaptureRead);

} // namespace
