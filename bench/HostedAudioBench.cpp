// The cost of the plug-in's audio as a host pays it: the built Ruzo.vst3 hosted through JUCE's
// VST3 hosting, stereo, in each quality, at 48 and 96 kHz, in 64- and 512-frame blocks, with the
// default program or all four bands driven hard. A host's own copy of the block is the baseline.
// The engine picks its instruction set once per process: RUZO_INSTRUCTION_SET=sse2 in the
// environment measures the SSE2 code.

#include "PluginHost.h"

#include "RunBenchmarks.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{

/** Args: quality (0 standard, 1 high), sample rate, block frames, 0 = the default program or
    1 = all bands driven (+24 dB, curve 5). */
void BM_HostedAudio (benchmark::State& state)
{
    const bool high = state.range (0) == 1;
    const auto sampleRate = static_cast<double> (state.range (1));
    const auto blockFrames = static_cast<int> (state.range (2));
    const bool driven = state.range (3) == 1;
    juce::String error;
    auto plugin = ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), sampleRate, blockFrames, error);

    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    if (driven)
    {
        // Every band's drive at +24 dB (normalised 1), curve 5.
        auto& parameters = plugin->getParameters();

        for (int band = 0; band < 4; ++band)
            parameters[4 + 2 * band]->setValueNotifyingHost (1.0f);

        parameters[2]->setValueNotifyingHost (1.0f);
    }

    if (! ruzo::host::setVst3Quality (*plugin, high))
    {
        state.SkipWithError ("no state to set the quality through");
        return;
    }

    plugin->prepareToPlay (sampleRate, blockFrames);

    juce::AudioBuffer<float> source (2, blockFrames);
    juce::AudioBuffer<float> buffer (2, blockFrames);
    juce::MidiBuffer midi;
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockFrames; ++i)
            source.setSample (c, i, noise (random));

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        plugin->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["per_frame"] =
        benchmark::Counter (static_cast<double> (blockFrames),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["latency"] = plugin->getLatencySamples();
    plugin->releaseResources();
}
BENCHMARK (BM_HostedAudio)->ArgsProduct ({ { 0, 1 }, { 48000, 96000 }, { 64, 512 }, { 0, 1 } });
} // namespace

int main (int argc, char** argv)
{
    ruzo::host::prepareProcessForHosting();
    ruzo::host::keepOffDisplays();
    juce::ScopedJuceInitialiser_GUI juce;
    return ruzo::bench::runBenchmarks (argc, argv);
}
