#include "BusLayouts.h"
#include "editor/LiveSpectrum.h"
#include "processor/TamarindAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <dlfcn.h>
#include <memory>
#include <random>
#include <vector>

namespace tamarind::ui
{

/** The copy a live spectrum analysed last. */
struct LiveSpectrumProbe
{
    static const CaptureExcerpt& excerpt (const LiveSpectrum& spectrum) { return spectrum.reader.excerpt(); }
};

namespace
{

constexpr int kFrames = CaptureExcerpt::frames;
constexpr int kBlock = 512;
constexpr float kTick = 1.0f / 30.0f;

/** A processor with an open view, fed a steady tone (or silence) block by block, analysed as the
    editor's timer does. */
struct CapturedAnalysis : ::testing::Test
{
    void start (int channels = 2)
    {
        if (channels == 1)
        {
            ASSERT_TRUE (processor.setBusesLayout (
                ruzo::test::mainBuses (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
        }

        processor.prepareToPlay (48000.0, kBlock);
        processor.capture.addViewer();
        buffer.setSize (channels, kBlock);
        spectrum = std::make_unique<LiveSpectrum> (processor.capture);
    }

    /** Processes at least `frames` frames (whole blocks) of the current tone, then runs one tick;
        returns whether the traces changed. */
    bool run (int frames, bool bypassed = false, float elapsed = kTick)
    {
        for (int done = 0; done < frames; done += kBlock)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample (
                        c, i,
                        amplitude
                            * static_cast<float> (std::sin (phaseStep * static_cast<double> (position + i))));

            position += kBlock;

            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        }

        return spectrum->update (elapsed);
    }

    const SpectrumAnalyser::Trace& trace (std::size_t index) const
    {
        return spectrum->getAnalyser().getTraces()[index];
    }

    TamarindAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::unique_ptr<LiveSpectrum> spectrum;
    double phaseStep = 2.0 * M_PI * 1000.0 / 48000.0;
    float amplitude = 1.0f;
    long position = 0;
};

// 1 kHz lies at bin 170.67 of an 8192-point transform at 48 kHz: a third of a bin from bin 171, two
// thirds from bin 170, where the Hann window's main lobe reads -0.63 dB and -2.57 dB.
TEST_F (CapturedAnalysis, FullScaleSineReadsTheWindowsLossNearItsBin)
{
    start();
    run (kFrames, true);

    for (std::size_t t = 0; t < 2; ++t)
    {
        SCOPED_TRACE (t);
        EXPECT_NEAR (trace (t)[171], -0.63f, 0.05f);
        EXPECT_NEAR (trace (t)[170], -2.57f, 0.05f);
        EXPECT_LT (trace (t)[172], trace (t)[170]);
        EXPECT_LT (trace (t)[169], trace (t)[170]);

        for (std::size_t k = 0; k < trace (t).size(); ++k)
            ASSERT_LE (trace (t)[k], trace (t)[171]) << k;
    }

    EXPECT_EQ (spectrum->getAnalyser().getAnalysedSampleRate(), 48000.0);
}

TEST_F (CapturedAnalysis, NothingIsAnalysedBeforeAWholeTransformOfFramesArrived)
{
    start();
    run (kFrames - kBlock, true);

    for (const auto& t : spectrum->getAnalyser().getTraces())
        for (const float level : t)
            ASSERT_EQ (level, -100.0f);
}

// Once the newest frames are silent, every tick (with or without new frames) takes 35 dB per second
// off, and the traces end on the floor.
TEST_F (CapturedAnalysis, SilenceFallsAt35DecibelsPerSecondToTheFloor)
{
    start();
    run (kFrames, true);
    amplitude = 0.0f;
    run (kFrames, true, 0.0f);
    const float peak = trace (1)[171];
    ASSERT_NEAR (peak, -0.63f, 0.05f);

    const float steps[] = { 0.1f, 0.25f, 0.0f, 0.5f };
    float expected = peak;

    for (const float elapsed : steps)
    {
        run (elapsed == 0.25f ? 0 : 2 * kBlock, true, elapsed);
        expected -= 35.0f * elapsed;

        for (std::size_t t = 0; t < 2; ++t)
            EXPECT_NEAR (trace (t)[171], expected, 1e-4f) << elapsed;
    }

    run (kBlock, true, 10.0f);

    for (const auto& t : spectrum->getAnalyser().getTraces())
        for (const float level : t)
            ASSERT_EQ (level, -100.0f);
}

// In mono the traces are the one channel's power, not half of it: the silent second rings are skipped.
TEST_F (CapturedAnalysis, MonoAnalysesTheFirstChannelOnly)
{
    start (1);
    run (kFrames, true);
    EXPECT_EQ (LiveSpectrumProbe::excerpt (*spectrum).channelCount, 1);

    for (std::size_t t = 0; t < 2; ++t)
        EXPECT_NEAR (trace (t)[171], -0.63f, 0.05f) << t;
}

TEST_F (CapturedAnalysis, CaptureRestartClearsTheTraces)
{
    start();
    run (kFrames, true);
    ASSERT_GT (trace (0)[171], -1.0f);

    processor.reset();
    run (kFrames / 2, true);

    for (const auto& t : spectrum->getAnalyser().getTraces())
        for (const float level : t)
            ASSERT_EQ (level, -100.0f);

    run (kFrames / 2, true);
    EXPECT_NEAR (trace (0)[171], -0.63f, 0.05f);
}

// The input trace follows the input gain exactly, whatever the bands do to the output.
TEST_F (CapturedAnalysis, InputGainRaisesTheInputTrace)
{
    start();
    amplitude = 0.25f;
    run (kFrames);
    const float before171 = trace (0)[171];
    const float before170 = trace (0)[170];
    ASSERT_NEAR (before171, -0.63f - 12.04f, 0.05f);

    // The capture's 10 ms gain ramp ends within the first block; the newest 8192 frames follow it.
    processor.params.findParameter ("input")->setPhysicalValue (6.0f);
    run (kFrames + kBlock);
    EXPECT_NEAR (trace (0)[171] - before171, 6.0f, 0.01f);
    EXPECT_NEAR (trace (0)[170] - before170, 6.0f, 0.01f);
}

// From rest (silence long enough for the traces to lie on the floor, ticks changing nothing) the
// first block of audio shows on the first tick after it: the bound is one tick, whatever the frames
// that came before.
TEST_F (CapturedAnalysis, AudioAfterRestShowsOnTheFirstTickAfterIt)
{
    start();
    amplitude = 0.0f;
    run (kFrames, true);

    // Three blocks between ticks, as at 48 kHz and 30 Hz, until the traces are at rest.
    for (int tick = 0; tick < 10; ++tick)
        run (3 * kBlock, true);

    ASSERT_FALSE (run (3 * kBlock, true)) << "not at rest";
    ASSERT_FALSE (run (0, true)) << "a tick without frames at rest";

    for (const int blocks : { 1, 3 })
    {
        SCOPED_TRACE (blocks);
        amplitude = 0.0f;

        for (int tick = 0; tick < 12; ++tick)
            run (3 * kBlock, true, 1.0f);

        ASSERT_EQ (trace (0)[171], -100.0f);

        // The newest block sits where the window is lowest, so it reads far below its level, but far
        // above the floor.
        amplitude = 0.5f;
        EXPECT_TRUE (run (blocks * kBlock, true));

        for (std::size_t t = 0; t < 2; ++t)
            EXPECT_GT (trace (t)[171], -80.0f) << t;
    }

    // And a transform's worth later, the tone's level.
    run (kFrames, true);
    EXPECT_NEAR (trace (1)[171], -0.63f - 6.02f, 0.05f);
}

// Silence is not transformed: its levels are what the transform of near-silence (power far below the
// floor) gives, to the bit, and on traces already at the floor it changes nothing.
TEST (SpectrumAnalyser, SilenceGivesWhatItsTransformWouldGive)
{
    auto excerpt = std::make_unique<CaptureExcerpt>();
    auto silent = std::make_unique<SpectrumAnalyser>();
    auto transformed = std::make_unique<SpectrumAnalyser>();

    for (std::size_t j = 0; j < static_cast<std::size_t> (kFrames); ++j)
        for (auto& ring : excerpt->samples)
            ring[j] = static_cast<float> (std::sin (0.1 * static_cast<double> (j)));

    silent->analyse (*excerpt, 0.0f);
    transformed->analyse (*excerpt, 0.0f);

    for (auto& ring : excerpt->samples)
        ring.fill (0.0f);

    EXPECT_TRUE (silent->analyse (*excerpt, 0.5f)) << "the traces fall";

    for (auto& ring : excerpt->samples)
        ring.fill (1.0e-20f);

    transformed->analyse (*excerpt, 0.5f);
    EXPECT_EQ (silent->getTraces(), transformed->getTraces());

    for (auto& ring : excerpt->samples)
        ring.fill (0.0f);

    for (int tick = 0; tick < 10; ++tick)
        silent->analyse (*excerpt, 0.5f);

    EXPECT_FALSE (silent->analyse (*excerpt, 0.5f)) << "silence on the floor";
    EXPECT_FALSE (silent->fall (0.5f));
}

// A trace is the mean of its channels' powers, each channel transformed on its own; channels beyond the
// count are never read, whatever they hold.
TEST (SpectrumAnalyser, AveragesChannelPowersAndSkipsChannelsBeyondTheCount)
{
    auto excerpt = std::make_unique<CaptureExcerpt>();
    auto analyser = std::make_unique<SpectrumAnalyser>();
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // Bin 1024 of an 8192-point transform: exactly on a bin, so the window costs nothing.
    for (std::size_t j = 0; j < static_cast<std::size_t> (kFrames); ++j)
    {
        const auto tone =
            static_cast<float> (std::cos (2.0 * M_PI * 1024.0 * static_cast<double> (j) / kFrames));
        excerpt->samples[0][j] = tone;
        excerpt->samples[1][j] = 0.5f * tone;
        excerpt->samples[2][j] = 0.25f * tone;
        excerpt->samples[3][j] = noise (random);
    }

    excerpt->channelCount = 1;
    excerpt->sampleRate = 44100.0;
    analyser->analyse (*excerpt, 0.0f);
    EXPECT_NEAR (analyser->getTraces()[0][1024], 0.0f, 0.01f);
    EXPECT_NEAR (analyser->getTraces()[1][1024], -12.04f, 0.01f);
    EXPECT_EQ (analyser->getTraces()[1][3000], -100.0f) << "the noise ring was read";
    EXPECT_EQ (analyser->getAnalysedSampleRate(), 44100.0);

    analyser->clear();
    excerpt->channelCount = 2;
    excerpt->samples[3] = excerpt->samples[2];
    analyser->analyse (*excerpt, 0.0f);
    EXPECT_NEAR (analyser->getTraces()[0][1024], 10.0f * std::log10 ((1.0f + 0.25f) / 2.0f), 0.01f);
    EXPECT_NEAR (analyser->getTraces()[1][1024], -12.04f, 0.01f);

    // No channel at all: nothing is transformed and both traces only fall.
    excerpt->channelCount = 0;
    analyser->analyse (*excerpt, 1.0f);
    EXPECT_NEAR (analyser->getTraces()[1][1024], -12.04f - 35.0f, 0.01f);
    EXPECT_EQ (analyser->getTraces()[0][100], -100.0f);
}

// The scaling: full-scale DC and a full-scale tone on a bin both read 0 dB; a NaN elapsed time makes
// nothing fall and nothing non-finite.
TEST (SpectrumAnalyser, FullScaleOnABinReadsZeroDecibels)
{
    auto excerpt = std::make_unique<CaptureExcerpt>();
    auto analyser = std::make_unique<SpectrumAnalyser>();
    EXPECT_NEAR (analyser->getWindowSum(), 4096.0, 1e-3);

    for (auto& ring : excerpt->samples)
        ring.fill (1.0f);

    analyser->analyse (*excerpt, std::nanf (""));
    EXPECT_NEAR (analyser->getTraces()[0][0], 0.0f, 1e-3f);
    // The window's leakage into bin 1 is counted twice, as every bin but DC and Nyquist is.
    EXPECT_NEAR (analyser->getTraces()[1][1], 0.0f, 1e-3f);
    EXPECT_EQ (analyser->getTraces()[0][2], -100.0f);

    for (std::size_t j = 0; j < static_cast<std::size_t> (kFrames); ++j)
        excerpt->samples[2][j] = excerpt->samples[3][j] = (j % 2 == 0) ? 1.0f : -1.0f;

    analyser->clear();
    analyser->analyse (*excerpt, 0.0f);
    EXPECT_NEAR (analyser->getTraces()[1][SpectrumAnalyser::binCount - 1], 0.0f, 1e-3f) << "Nyquist";

    analyser->fall (std::nanf (""));

    for (const auto& t : analyser->getTraces())
        for (const float level : t)
            ASSERT_TRUE (std::isfinite (level));
}

} // namespace
} // namespace tamarind::ui

namespace tamarind::ui
{
namespace
{

/** Levels of one windowed channel by a direct DFT in double precision, scaled as the analyser scales. */
std::vector<double> referenceLevels (const std::array<float, CaptureExcerpt::frames>& samples,
                                     const std::array<float, SpectrumAnalyser::fftSize>& window,
                                     double windowSum)
{
    constexpr auto size = static_cast<std::size_t> (SpectrumAnalyser::fftSize);
    std::vector<double> windowed (size);
    std::vector<double> cosine (size);
    std::vector<double> sine (size);

    for (std::size_t j = 0; j < size; ++j)
    {
        windowed[j] = static_cast<double> (samples[j] * window[j]);
        cosine[j] = std::cos (2.0 * M_PI * static_cast<double> (j) / static_cast<double> (size));
        sine[j] = std::sin (2.0 * M_PI * static_cast<double> (j) / static_cast<double> (size));
    }

    std::vector<double> levels (static_cast<std::size_t> (SpectrumAnalyser::binCount));

    for (std::size_t k = 0; k < levels.size(); ++k)
    {
        double re = 0.0;
        double im = 0.0;

        for (std::size_t j = 0; j < size; ++j)
        {
            const auto phase = (j * k) % size;
            re += windowed[j] * cosine[phase];
            im -= windowed[j] * sine[phase];
        }

        const double weight = (k == 0 || k == levels.size() - 1) ? 1.0 : 2.0;
        const double amplitude = std::hypot (re, im) * weight / windowSum;
        levels[k] = 10.0 * std::log10 (std::max (amplitude * amplitude, 1e-10));
    }

    return levels;
}

// Whatever FFT engine JUCE picks, the traces must be the true spectrum to within 0.01 dB wherever the
// signal stands above the float transform's rounding noise.
TEST (SpectrumAnalyser, MatchesADirectTransformInDoublePrecision)
{
    auto excerpt = std::make_unique<CaptureExcerpt>();
    auto analyser = std::make_unique<SpectrumAnalyser>();
    std::mt19937 random (11);
    std::normal_distribution<float> noise (0.0f, 0.05f);

    for (std::size_t j = 0; j < static_cast<std::size_t> (kFrames); ++j)
    {
        const double t = static_cast<double> (j) / 48000.0;
        excerpt->samples[0][j] = static_cast<float> (0.5 * std::sin (2.0 * M_PI * 110.0 * t)
                                                     + 0.1 * std::sin (2.0 * M_PI * 5003.0 * t))
                                 + noise (random);
    }

    excerpt->channelCount = 1;
    analyser->analyse (*excerpt, 0.0f);
    const auto reference =
        referenceLevels (excerpt->samples[0], analyser->getWindow(), analyser->getWindowSum());
    int compared = 0;

    for (std::size_t k = 0; k < reference.size(); ++k)
    {
        if (reference[k] < -80.0)
            continue;

        ++compared;
        ASSERT_NEAR (analyser->getTraces()[0][k], reference[k], 0.01) << "bin " << k;
    }

    EXPECT_GT (compared, 4000);
}

} // namespace
} // namespace tamarind::ui

namespace tamarind::ui
{
namespace
{

/** The analysis as it was before the transform had a plan of its own: JUCE's FFT in place on a
    cleared buffer of twice the size, powers summed in double. Kept to hold the faster analysis to
    its levels. */
std::array<SpectrumAnalyser::Trace, 2>
    earlierLevels (const CaptureExcerpt& excerpt, const std::array<float, SpectrumAnalyser::fftSize>& window,
                   double windowSum)
{
    constexpr auto size = static_cast<std::size_t> (SpectrumAnalyser::fftSize);
    constexpr auto bins = static_cast<std::size_t> (SpectrumAnalyser::binCount);
    juce::dsp::FFT fft (SpectrumAnalyser::fftOrder);
    std::vector<float> buffer (2 * size);
    std::array<std::vector<double>, 2> power { std::vector<double> (bins), std::vector<double> (bins) };
    const double share = 1.0 / static_cast<double> (std::max (excerpt.channelCount, 1));

    for (std::size_t ring = 0; ring < 4; ++ring)
    {
        if (static_cast<int> (ring % 2) >= excerpt.channelCount)
            continue;

        std::fill (buffer.begin(), buffer.end(), 0.0f);

        for (std::size_t j = 0; j < size; ++j)
            buffer[j] = excerpt.samples[ring][j] * window[j];

        fft.performRealOnlyForwardTransform (buffer.data(), true);
        const double edgeScale = share / (windowSum * windowSum);

        for (std::size_t k = 0; k < bins; ++k)
        {
            const auto re = static_cast<double> (buffer[2 * k]);
            const auto im = static_cast<double> (buffer[2 * k + 1]);
            power[ring / 2][k] +=
                (re * re + im * im) * ((k == 0 || k == bins - 1) ? edgeScale : 4.0 * edgeScale);
        }
    }

    std::array<SpectrumAnalyser::Trace, 2> levels {};

    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t k = 0; k < bins; ++k)
            levels[t][k] = 10.0f * std::log10 (static_cast<float> (std::max (power[t][k], 1e-10)));

    return levels;
}

struct EarlierAnalysisCase
{
    const char* name;
    float level;      // of the music, linear
    int channelCount; // channels analysed
};

// Every level of both traces within 0.05 dB of the earlier analysis (a quarter of a pixel where the
// plot is tallest), down to the floor, with music-like audio of several loudnesses.
TEST (SpectrumAnalyser, EveryLevelWithinFiveHundredthsOfADecibelOfTheEarlierAnalysis)
{
    constexpr EarlierAnalysisCase cases[] = {
        { "loud stereo", 0.9f, 2 },
        { "quiet stereo", 0.001f, 2 },
        { "mono", 0.3f, 1 },
        { "near the floor", 3e-5f, 2 },
    };

    auto excerpt = std::make_unique<CaptureExcerpt>();
    auto analyser = std::make_unique<SpectrumAnalyser>();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::mt19937 random (23);
        std::normal_distribution<float> noise (0.0f, 0.1f);

        for (std::size_t ring = 0; ring < 4; ++ring)
        {
            const double shift = 1.0 + 0.01 * static_cast<double> (ring);

            for (std::size_t j = 0; j < static_cast<std::size_t> (kFrames); ++j)
            {
                const double t = static_cast<double> (j) / 48000.0;
                const double tones = 0.5 * std::sin (2.0 * M_PI * 82.0 * shift * t)
                                     + 0.2 * std::sin (2.0 * M_PI * 1234.5 * t)
                                     + 0.05 * std::sin (2.0 * M_PI * 9876.0 * shift * t);
                excerpt->samples[ring][j] = c.level * (static_cast<float> (tones) + noise (random));
            }
        }

        excerpt->channelCount = c.channelCount;
        analyser->clear();
        analyser->analyse (*excerpt, 0.0f);
        const auto earlier = earlierLevels (*excerpt, analyser->getWindow(), analyser->getWindowSum());

        for (std::size_t t = 0; t < 2; ++t)
            for (std::size_t k = 0; k < earlier[t].size(); ++k)
                ASSERT_NEAR (analyser->getTraces()[t][k], earlier[t][k], 0.05f)
                    << "trace " << t << " bin " << k;
    }
}

} // namespace
} // namespace tamarind::ui

#if JUCE_DSP_USE_SHARED_FFTW
// The build chooses FFTW for its speed; JUCE would fall back to its own transform without a word if
// the library were missing.
TEST (SpectrumAnalyserEngine, TransformsOnFftw)
{
    auto analyser = std::make_unique<tamarind::ui::SpectrumAnalyser>();
    void* library = dlopen ("libfftw3f.so", RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE (library, nullptr);

    if (library != nullptr)
        dlclose (library);

    EXPECT_TRUE (tamarind::ui::RealTransform().isOnFftw());
}
#endif
