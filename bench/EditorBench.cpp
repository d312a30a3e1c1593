// The editor's two recurring costs on the message thread: one timer tick of Content, and one full
// repaint of the window with JUCE's software renderer. Each has a baseline in the same run.

#include "editor/Content.h"
#include "editor/TamarindAudioProcessorEditor.h"
#include "processor/TamarindAudioProcessor.h"

#include "RunBenchmarks.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace
{
/** An editor open on a processor that has played a little audio, its timer stopped so that the
    benchmark drives the ticks. */
struct OpenEditor
{
    OpenEditor()
        : processor (std::make_unique<TamarindAudioProcessor>())
        , editor (static_cast<TamarindAudioProcessorEditor*> (processor->createEditor()))
    {
        editor->getContent().stopTimer();
        processor->setCurrentProgram (14);
        processor->prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (int block = 0; block < 100; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.5f * std::sin (0.03f * static_cast<float> (block * 512 + i)));

            processor->processBlock (buffer, midi);
        }

        tick();
    }

    void tick() { static_cast<juce::Timer&> (editor->getContent()).timerCallback(); }

    /** What the audio thread does after each block: new levels under a new sequence number. */
    void publishMovingLevels (int step)
    {
        auto& r = processor->meters.readings;
        const auto level = 0.25f + 0.5f * static_cast<float> (step % 32) / 32.0f;

        for (std::size_t c = 0; c < 2; ++c)
        {
            r.inputPeak[c].store (level);
            r.outputPeak[c].store (level * 0.9f);
            r.inputRms[c].store (level * 0.5f);
            r.outputRms[c].store (level * 0.45f);
        }

        r.sequence.store (r.sequence.load() + 1, std::memory_order_release);
    }

    std::unique_ptr<TamarindAudioProcessor> processor;
    std::unique_ptr<TamarindAudioProcessorEditor> editor;
};

// Baseline: only reading what a tick reads from the processor.
void BM_TickBaselineReadProcessorState (benchmark::State& state)
{
    OpenEditor open;
    int step = 0;

    for (auto _ : state)
    {
        open.publishMovingLevels (++step);
        benchmark::DoNotOptimize (open.processor->meters.readings.load());
        benchmark::DoNotOptimize (open.processor->stateChangeCounter.load());
        benchmark::DoNotOptimize (open.processor->getCurrentProgram());
    }
}
BENCHMARK (BM_TickBaselineReadProcessorState);

void BM_ContentTickWithMovingMeters (benchmark::State& state)
{
    OpenEditor open;
    int step = 0;

    for (auto _ : state)
    {
        open.publishMovingLevels (++step);
        open.tick();
    }
}
BENCHMARK (BM_ContentTickWithMovingMeters)->Unit (benchmark::kMicrosecond);

// A tick while the host plays silence (three blocks between ticks, as at 48 kHz and 30 Hz), after the
// meters and traces have come to rest: only the checks that find nothing changed.
void BM_ContentTickAtRest (benchmark::State& state)
{
    OpenEditor open;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Processing is in place: the buffer is silenced again before every block.
    const auto playSilence = [&]
    {
        for (int block = 0; block < 3; ++block)
        {
            buffer.clear();
            open.processor->processBlock (buffer, midi);
        }
    };

    for (int settle = 0; settle < 200; ++settle)
    {
        playSilence();
        open.tick();
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        playSilence();
        state.ResumeTiming();
        open.tick();
    }
}
BENCHMARK (BM_ContentTickAtRest)->Unit (benchmark::kMicrosecond);

// Baseline: filling every pixel of the window once, the least any full repaint costs.
void BM_RepaintBaselineFill (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, TamarindAudioProcessorEditor::defaultWidth,
                       TamarindAudioProcessorEditor::defaultHeight, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff202223));
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_RepaintBaselineFill)->Unit (benchmark::kMillisecond);

void BM_FullRepaintDefaultSize (benchmark::State& state)
{
    OpenEditor open;
    juce::Image image (juce::Image::ARGB, open.editor->getWidth(), open.editor->getHeight(), true,
                       juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        open.editor->paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_FullRepaintDefaultSize)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    return ruzo::bench::runBenchmarks (argc, argv);
}
