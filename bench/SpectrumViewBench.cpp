// Repaints of the spectrum view at its size in the default window, with both traces full of
// music-like audio, against filling the same area once.

#include "SpectrumComponentProbe.h"
#include "editor/Layout.h"
#include "editor/SpectrumComponent.h"
#include "processor/TamarindAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int viewWidth = 952; // the spectrum area of the default 1280 x 820 window
constexpr int viewHeight = 326;

using Traces = std::array<tamarind::ui::SpectrumAnalyser::Trace, 2>;

/** A view whose traces hold the analysis of a second of tones and noise through the processor;
    `recording` then holds the traces of every tick of the second, in order. */
struct FilledView
{
    FilledView()
    {
        view->setSize (viewWidth, viewHeight);
        processor->capture.addViewer();
        processor->prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        unsigned state = 12345u;
        long frame = 0;

        for (int block = 0; block < 94; ++block)
        {
            for (int i = 0; i < 512; ++i, ++frame)
            {
                state = state * 1664525u + 1013904223u;
                const auto noise = static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
                const double t = static_cast<double> (frame) / 48000.0;
                const auto x = static_cast<float> (0.4 * std::sin (2.0 * M_PI * 110.0 * t)
                                                   + 0.2 * std::sin (2.0 * M_PI * 997.0 * t))
                               + 0.05f * noise;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, 0.8f * x);
            }

            processor->processBlock (buffer, midi);

            if (block % 2 == 1)
            {
                view->updateAnalysis (1.0f / 30.0f);
                recording.push_back (view->getAnalyser().getTraces());
            }
        }
    }

    ~FilledView() { processor->capture.removeViewer(); }

    std::unique_ptr<TamarindAudioProcessor> processor = std::make_unique<TamarindAudioProcessor>();
    std::unique_ptr<tamarind::ui::SpectrumComponent> view =
        std::make_unique<tamarind::ui::SpectrumComponent> (processor->params, processor->capture);
    std::vector<Traces> recording;
};

// Baseline: filling the view's area once, the least any repaint of it costs.
void BM_SpectrumRepaintBaselineFill (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff171a1b));
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_SpectrumRepaintBaselineFill)->Unit (benchmark::kMillisecond);

// The view with its handles, both traces shown, as the editor repaints it after every tick.
void BM_SpectrumRepaint (benchmark::State& state)
{
    FilledView filled;
    juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        filled.view->paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_SpectrumRepaint)->Unit (benchmark::kMillisecond);

// A tick with moving traces, from the recorded analysis of music, one tick's traces per iteration:
// the update of the view's kept picture, then the paint of what changed of it, handles included, into
// a window-sized image as the window's repaint does; with both traces (0), the output's solid trace
// only (1), the input's dashed trace only (2), and neither (3).
void BM_SpectrumPlotRepaint (benchmark::State& state)
{
    FilledView filled;
    auto& view = *filled.view;
    const auto shown = state.range (0);
    view.showTraces (shown == 0 || shown == 2, shown == 0 || shown == 1);

    const auto origin = tamarind::ui::computeLayout (1280, 820).spectrumArea.getPosition();
    juce::Image window (juce::Image::ARGB, 1280, 820, true, juce::SoftwareImageType());
    {
        juce::Graphics g (window);
        g.setOrigin (origin);
        view.paintEntireComponent (g, true);
    }

    std::size_t tick = 0;
    long pixels = 0;

    for (auto _ : state)
    {
        const auto& traces = filled.recording[tick++ % filled.recording.size()];
        const auto changed = tamarind::ui::SpectrumComponentProbe::replay (view, traces, 48000.0);
        juce::RectangleList<int> region;

        for (const auto& area : changed)
            region.add (area);

        if (region.isEmpty())
            continue;

        for (const auto& area : region)
            pixels += area.getWidth() * area.getHeight();

        juce::Graphics g (window);
        g.setOrigin (origin);
        g.reduceClipRegion (region);
        view.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }

    state.counters["pixels"] =
        benchmark::Counter (static_cast<double> (pixels), benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_SpectrumPlotRepaint)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
} // namespace
