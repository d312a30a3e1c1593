// The cost of the plug-in's audio as a host pays it: the built Ruzo.vst3 hosted through JUCE's
// VST3 hosting at 48 kHz stereo in 512-frame blocks, all four bands driven hard, in each quality.
// A host's own copy of the block is the baseline.

#include "PluginHost.h"

#include "RunBenchmarks.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockFrames = 512;

void BM_HostedAudio (benchmark::State& state)
{
    const bool high = state.range (0) == 1;
    juce::String error;
    auto plugin = ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), sampleRate, blockFrames, error);

    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    // Every band's drive at +24 dB (normalised 1), curve 5.
    auto& parameters = plugin->getParameters();

    for (int band = 0; band < 4; ++band)
        parameters[4 + 2 * band]->setValueNotifyingHost (1.0f);

    parameters[2]->setValueNotifyingHost (1.0f);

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
BENCHMARK (BM_HostedAudio)->Arg (0)->Arg (1);
} // namespace

int main (int argc, char** argv)
{
    ruzo::host::prepareProcessForHosting();
    ruzo::host::keepOffDisplays();
    juce::ScopedJuceInitialiser_GUI juce;
    return ruzo::bench::runBenchmarks (argc, argv);
}
