#include "AliasMeasurement.h"
#include "engine/BandEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using tamarind::BandEngine;
using tamarind::EngineSettings;

constexpr double benchSampleRate = 48000.0;
constexpr int blockFrames = 512;

/** Fixed stereo noise and a work buffer it is copied into before every block, so every run sees
    the same signal. The copy alone is the baseline. */
struct StereoSignal
{
    std::vector<float> source, work;
    std::array<float*, 2> channels {};

    explicit StereoSignal (int frames)
        : source (static_cast<std::size_t> (2 * frames))
        , work (source.size())
    {
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (auto& x : source)
            x = noise (random);

        channels = { work.data(), work.data() + frames };
    }

    void refill() { std::memcpy (work.data(), source.data(), source.size() * sizeof (float)); }
};

/** Benchmarks that compare instruction sets take the set as their last argument (0 = SSE2, the
    code every processor runs, 1 = AVX2); a set the processor lacks is skipped. */
bool useInstructionSet (benchmark::State& state, BandEngine& engine, int argument)
{
    const auto set = tamarind::allInstructionSets[state.range (argument)];

    if (engine.setInstructionSet (set))
    {
        state.SetLabel (tamarind::nameOf (set));
        return true;
    }

    state.SkipWithError ("instruction set not available");
    return false;
}

void reportPerFrame (benchmark::State& state, int frames)
{
    state.counters["per_frame"] =
        benchmark::Counter (static_cast<double> (frames),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** Times the engine settled on `settings`: blocks of `frames` frames of stereo noise, the settings
    applied before each block as a host's parameter updates would be, in the instruction set given
    by the benchmark's argument `setArgument`. */
void timeSettledEngine (benchmark::State& state, const EngineSettings& settings, int setArgument,
                        double sampleRate, int frames,
                        tamarind::EngineQuality quality = tamarind::EngineQuality::standard)
{
    BandEngine engine;

    if (! useInstructionSet (state, engine, setArgument))
        return;

    engine.setSampleRate (sampleRate);
    engine.setQuality (quality);
    engine.restart();
    engine.applySettings (settings);
    StereoSignal signal (frames);

    for (auto _ : state)
    {
        signal.refill();
        engine.applySettings (settings);
        engine.process (signal.channels.data(), 2, frames);
        benchmark::DoNotOptimize (signal.work.data());
    }

    if (! engine.isSettled())
        state.SkipWithError ("left the steady path");

    reportPerFrame (state, frames);
}

EngineSettings settingsA()
{
    EngineSettings s;
    s.drive = { 6.0f, 9.0f, 3.0f, 12.0f };
    s.level = { -3.0f, 0.0f, -1.0f, -6.0f };
    s.inputGain = 2.0f;
    s.outputGain = -1.0f;
    return s;
}

/** Differs from A in every field, edges included. */
EngineSettings settingsB()
{
    EngineSettings s;
    s.drive = { 12.0f, 3.0f, 9.0f, 0.0f };
    s.level = { 0.0f, -4.0f, 2.0f, -2.0f };
    s.edges = { 40.0, 180.0, 900.0, 5000.0, 18000.0 };
    s.inputGain = -2.0f;
    s.outputGain = 3.0f;
    s.curve = 3;
    s.soloBand = 1;
    s.mix = 0.6f;
    return s;
}

/** Differs from B in every field except the edges. */
EngineSettings settingsC()
{
    EngineSettings s = settingsB();
    s.drive = { 1.0f, 2.0f, 4.0f, 8.0f };
    s.level = { -1.0f, -2.0f, -3.0f, -4.0f };
    s.inputGain = 5.0f;
    s.outputGain = -5.0f;
    s.curve = 1;
    s.soloBand = 3;
    s.mix = 0.4f;
    return s;
}

void BM_PassThroughCopy (benchmark::State& state)
{
    StereoSignal signal (blockFrames);

    for (auto _ : state)
    {
        signal.refill();
        benchmark::DoNotOptimize (signal.work.data());
        benchmark::ClobberMemory();
    }

    reportPerFrame (state, blockFrames);
}
BENCHMARK (BM_PassThroughCopy);

/** Steady path: settings in force, nothing ramping. Args: 0 = all bands wet, 1 = half mix,
    2 = solo band with half mix; instruction set. */
void BM_SteadyPath (benchmark::State& state)
{
    EngineSettings s = settingsA();

    if (state.range (0) >= 1)
        s.mix = 0.5f;

    if (state.range (0) == 2)
        s.soloBand = 2;

    timeSettledEngine (state, s, 1, benchSampleRate, blockFrames);
}
BENCHMARK (BM_SteadyPath)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } });

/** The engine's default settings (the default program's, with its edges as the defaults widened
    to six decimals), settled. Args: block frames; instruction set. */
void BM_DefaultSettings (benchmark::State& state)
{
    timeSettledEngine (state, EngineSettings {}, 1, benchSampleRate, static_cast<int> (state.range (0)));
}
BENCHMARK (BM_DefaultSettings)->ArgsProduct ({ { 64, 512 }, { 0, 1 } });

/** All four bands driven (+24 dB each, curve 5) on stereo noise, settled, in either mode.
    Args: 0 = standard, 1 = high; instruction set; sample rate; block frames. Standard and high
    side by side give the cost of the mode; the cost per second at a rate is per_frame times the
    rate. */
void BM_AllBandsDriven (benchmark::State& state)
{
    EngineSettings s;
    s.drive = { 24.0f, 24.0f, 24.0f, 24.0f };
    s.curve = 4;
    timeSettledEngine (state, s, 1, static_cast<double> (state.range (2)), static_cast<int> (state.range (3)),
                       state.range (0) == 1 ? tamarind::EngineQuality::high
                                            : tamarind::EngineQuality::standard);
}
BENCHMARK (BM_AllBandsDriven)->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 44100, 48000, 96000 }, { 64, 512 } });

/** The alias ratio of every curve at +24 dB on the band of a -6 dBFS sine, as figures beside the
    time (the engine tests hold the bound). Args: quality (0 standard, 1 high), sine in Hz, sample
    rate. */
void BM_AliasRatio (benchmark::State& state)
{
    const auto quality =
        state.range (0) == 1 ? tamarind::EngineQuality::high : tamarind::EngineQuality::standard;
    const auto frequency = static_cast<double> (state.range (1));
    const auto sampleRate = static_cast<double> (state.range (2));

    for (auto _ : state)
    {
        for (int curve = 0; curve < tamarind::numCurves; ++curve)
        {
            BandEngine engine;
            tamarind::test::prepareForSine (engine, quality, curve, frequency, 24.0f, sampleRate);
            state.counters["curve" + std::to_string (curve + 1) + "_dB"] = tamarind::test::aliasRatioDb (
                tamarind::test::renderSine (engine, frequency), frequency, sampleRate);
        }
    }
}
BENCHMARK (BM_AliasRatio)
    ->Args ({ 0, 2700, 48000 })
    ->Args ({ 0, 6100, 48000 })
    ->ArgsProduct ({ { 1 }, { 2700, 6100 }, { 44100, 48000, 88200, 96000, 176400, 192000 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

/** Ramping path with every gain, mix, solo and curve ramp freshly started and all four bands in an
    edge crossfade whose filters are already designed (the design is timed separately). At 48 kHz
    the ramps last 480 frames, so with the argument 480 every ramp runs on every frame; with 512 the
    last 32 frames keep only the crossfades. */
void BM_RampingPath (benchmark::State& state)
{
    const int frames = static_cast<int> (state.range (0));
    BandEngine prepared;

    if (! useInstructionSet (state, prepared, 1))
        return;

    prepared.setSampleRate (benchSampleRate);
    prepared.restart();
    prepared.applySettings (settingsA());

    StereoSignal signal (frames);
    signal.refill();
    prepared.process (signal.channels.data(), 2, frames);

    // B starts crossfades on every band (designed in this one frame) and every ramp; C restarts
    // every ramp at full length from mid-way, with three curves weighted.
    prepared.applySettings (settingsB());
    prepared.process (signal.channels.data(), 2, 1);
    prepared.applySettings (settingsC());

    BandEngine engine;

    for (auto _ : state)
    {
        state.PauseTiming();
        engine = prepared;
        state.ResumeTiming();

        signal.refill();
        engine.process (signal.channels.data(), 2, frames);
        benchmark::DoNotOptimize (signal.work.data());
    }

    for (int k = 0; k < BandEngine::numBands; ++k)
        if (! engine.getEdgeRamp (k).active)
            state.SkipWithError ("a crossfade ended inside the block");

    reportPerFrame (state, frames);
}
BENCHMARK (BM_RampingPath)->ArgsProduct ({ { 480, 512 }, { 0, 1 } });

//==============================================================================
struct EdgeSet
{
    double sampleRate;
    std::array<double, 5> edges;
};

/** Random edge sets as a user would set them, plus narrow bands built to defeat the direct design
    (each band's upper edge just above 1.15 x its lower), which take the longest fall-back paths. */
std::vector<EdgeSet> edgeSweep()
{
    std::vector<EdgeSet> sets;
    std::mt19937_64 random (17);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        for (int i = 0; i < 60; ++i)
        {
            EdgeSet set { fs, {} };

            for (auto& e : set.edges)
                e = 25.0 * std::pow (0.49 * fs / 25.0, unit (random));

            std::sort (set.edges.begin(), set.edges.end());
            sets.push_back (set);
        }

        for (const double gap : { 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2 })
        {
            for (const double bottom : { 25.0, 60.0, 200.0, 1000.0 })
            {
                EdgeSet set { fs, {} };
                double e = bottom;

                for (auto& edge : set.edges)
                {
                    edge = e;
                    e = e * 1.15 * (1.0 + gap);
                }

                sets.push_back (set);
            }
        }
    }

    return sets;
}

/** A restarted engine redesigns all four bands (one design per band, copied to both channels). */
BandEngine engineFor (const EdgeSet& set)
{
    BandEngine engine;
    EngineSettings s = settingsA();
    s.edges = set.edges;
    engine.setSampleRate (set.sampleRate);
    engine.restart();
    engine.applySettings (s);
    return engine;
}

void BM_FourBandDesign_Typical (benchmark::State& state)
{
    const auto sets = edgeSweep();
    std::vector<BandEngine> engines;

    for (const auto& set : sets)
        engines.push_back (engineFor (set));

    std::size_t next = 0;

    for (auto _ : state)
    {
        engines[next].restart();
        benchmark::DoNotOptimize (&engines[next]);
        next = (next + 1) % engines.size();
    }

    state.counters["edge_sets"] = static_cast<double> (sets.size());
}
BENCHMARK (BM_FourBandDesign_Typical)->Unit (benchmark::kMicrosecond);

void BM_FourBandDesign_Worst (benchmark::State& state)
{
    // Find the slowest edge set (best of several runs each, so noise does not pick it), then time
    // that one.
    const auto sets = edgeSweep();
    std::size_t worst = 0;
    double worstSeconds = 0.0;

    for (std::size_t i = 0; i < sets.size(); ++i)
    {
        BandEngine engine = engineFor (sets[i]);
        double best = 1e9;

        for (int run = 0; run < 7; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            engine.restart();
            benchmark::DoNotOptimize (&engine);
            best = std::min (
                best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        }

        if (best > worstSeconds)
        {
            worstSeconds = best;
            worst = i;
        }
    }

    BandEngine engine = engineFor (sets[worst]);

    for (auto _ : state)
    {
        engine.restart();
        benchmark::DoNotOptimize (&engine);
    }

    const auto& e = sets[worst].edges;
    char label[160];
    std::snprintf (label, sizeof (label), "fs %.0f edges %.7g %.7g %.7g %.7g %.7g", sets[worst].sampleRate,
                   e[0], e[1], e[2], e[3], e[4]);
    state.SetLabel (label);
}
BENCHMARK (BM_FourBandDesign_Worst)->Unit (benchmark::kMicrosecond);

} // namespace
