#include "editor/LiveSpectrum.h"
#include "editor/RealTransform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

using tamarind::SpectrumCapture;
using tamarind::ui::CaptureExcerpt;
using tamarind::ui::LiveSpectrum;
using tamarind::ui::SpectrumAnalyser;

constexpr int kRingFill = SpectrumCapture::ringFrames;
constexpr double kRate = 48000.0;

/** A capture with one viewer and a ring's worth of music-like stereo audio (three tones and noise) to
    publish: all of it once the view exists (a view analyses only frames captured after it was built),
    then one frame between ticks so that every tick finds fresh frames. */
struct FilledCapture
{
    std::unique_ptr<SpectrumCapture> capture = std::make_unique<SpectrumCapture>();
    std::vector<float> left = std::vector<float> (kRingFill);
    std::vector<float> right = std::vector<float> (kRingFill);

    FilledCapture()
    {
        capture->prepare (static_cast<float> (kRate), 0.0f);
        capture->addViewer();
        unsigned state = 12345u;

        for (std::size_t i = 0; i < left.size(); ++i)
        {
            state = state * 1664525u + 1013904223u;
            const auto noise = static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
            const double t = static_cast<double> (i) / kRate;
            const double tones = 0.4 * std::sin (2.0 * M_PI * 110.0 * t)
                                 + 0.2 * std::sin (2.0 * M_PI * 997.0 * t)
                                 + 0.05 * std::sin (2.0 * M_PI * 6100.0 * t);
            left[i] = static_cast<float> (tones) + 0.05f * noise;
            right[i] = 0.8f * left[i] - 0.03f * noise;
        }
    }

    void publish (int frames)
    {
        const float* channels[2] = { left.data(), right.data() };
        capture->capturePre (channels, 2, frames, 0.0f, false);
        capture->capturePost (channels, 2, frames);
    }

    /** The next frame of the music, round the ring: the newest frames keep moving, however many
        ticks are run (repeating one frame would, after a transform's worth of ticks, leave nothing
        that changes). */
    void publishNext()
    {
        const auto index = static_cast<std::size_t> (next++ % kRingFill);
        const float* channels[2] = { left.data() + index, right.data() + index };
        capture->capturePre (channels, 2, 1, 0.0f, false);
        capture->capturePost (channels, 2, 1);
    }

    long next = 0;
};

// One timer tick of the spectrum view: the consistent copy of 4 × 8192 frames, four 8192-point
// transforms, the power sums and 8194 logarithms.
void BM_AnalysisTick (benchmark::State& state)
{
    FilledCapture source;
    auto spectrum = std::make_unique<LiveSpectrum> (*source.capture);
    source.publish (kRingFill);

    for (auto _ : state)
    {
        source.publishNext();

        if (! spectrum->update (1.0f / 30.0f))
            state.SkipWithError ("a tick that changed nothing");

        benchmark::DoNotOptimize (spectrum->getAnalyser().getTraces()[1][171]);
    }
}
BENCHMARK (BM_AnalysisTick)->Unit (benchmark::kMicrosecond);

// The same tick while the audio is silent and the traces lie on the floor (the resting tick, whose
// goal is 10 µs): new frames arrive, but the capture says they are all silence, so nothing is copied
// or transformed.
void BM_AnalysisTickOfSilence (benchmark::State& state)
{
    FilledCapture source;
    std::fill (source.left.begin(), source.left.end(), 0.0f);
    std::fill (source.right.begin(), source.right.end(), 0.0f);
    auto spectrum = std::make_unique<LiveSpectrum> (*source.capture);
    source.publish (kRingFill);

    for (auto _ : state)
    {
        source.publish (1);

        if (spectrum->update (1.0f / 30.0f))
            state.SkipWithError ("silence changed the traces");
    }
}
BENCHMARK (BM_AnalysisTickOfSilence)->Unit (benchmark::kMicrosecond);

// The resting tick while no frames arrive at all (a host that stops calling the plug-in).
void BM_AnalysisTickWithoutNewFrames (benchmark::State& state)
{
    FilledCapture source;
    std::fill (source.left.begin(), source.left.end(), 0.0f);
    std::fill (source.right.begin(), source.right.end(), 0.0f);
    auto spectrum = std::make_unique<LiveSpectrum> (*source.capture);
    source.publish (kRingFill);
    spectrum->update (1.0f / 30.0f);

    for (auto _ : state)
        if (spectrum->update (1.0f / 30.0f))
            state.SkipWithError ("a tick without frames changed the traces");
}
BENCHMARK (BM_AnalysisTickWithoutNewFrames)->Unit (benchmark::kMicrosecond);

// Its parts: the copy alone (the only part the audio thread can make fail) ...
void BM_CopyOfTheNewestFrames (benchmark::State& state)
{
    FilledCapture source;
    auto reader = std::make_unique<tamarind::ui::CaptureReader> (*source.capture);
    source.publish (kRingFill);

    for (auto _ : state)
    {
        source.publish (1);

        if (! reader->read().accepted)
            state.SkipWithError ("no copy");
    }
}
BENCHMARK (BM_CopyOfTheNewestFrames)->Unit (benchmark::kMicrosecond);

// ... the analysis of a copy ...
void BM_AnalyseExcerpt (benchmark::State& state)
{
    FilledCapture source;
    auto reader = std::make_unique<tamarind::ui::CaptureReader> (*source.capture);
    source.publish (kRingFill);

    if (! reader->read().accepted)
    {
        state.SkipWithError ("no copy");
        return;
    }

    auto analyser = std::make_unique<SpectrumAnalyser>();

    for (auto _ : state)
    {
        analyser->analyse (reader->excerpt(), 1.0f / 30.0f);
        benchmark::DoNotOptimize (analyser->getTraces()[0][171]);
    }
}
BENCHMARK (BM_AnalyseExcerpt)->Unit (benchmark::kMicrosecond);

// ... and one bare 8192-point real transform, the part the FFT engine decides.
void BM_RealTransform (benchmark::State& state)
{
    FilledCapture source;
    juce::dsp::FFT fft (SpectrumAnalyser::fftOrder);
    std::vector<float> buffer (2 * SpectrumAnalyser::fftSize);

    for (auto _ : state)
    {
        std::copy (source.left.begin(), source.left.begin() + SpectrumAnalyser::fftSize, buffer.begin());
        fft.performRealOnlyForwardTransform (buffer.data(), true);
        benchmark::DoNotOptimize (buffer[171]);
    }
}
BENCHMARK (BM_RealTransform)->Unit (benchmark::kMicrosecond);

// The same transform as the analysis makes it: on FFTW's own plan, out of place on aligned buffers.
void BM_AnalysisRealTransform (benchmark::State& state)
{
    FilledCapture source;
    auto transform = std::make_unique<tamarind::ui::RealTransform>();

    if (! transform->isOnFftw())
        state.SetLabel ("JUCE's FFT: no FFTW");

    for (auto _ : state)
    {
        std::copy (source.left.begin(), source.left.begin() + SpectrumAnalyser::fftSize, transform->input());
        benchmark::DoNotOptimize (transform->perform()[171]);
    }
}
BENCHMARK (BM_AnalysisRealTransform)->Unit (benchmark::kMicrosecond);

} // namespace
