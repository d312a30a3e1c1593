// ruzo-render's long-term spectrum: the editor's measurement of a frame, averaged over a whole
// render and its channels.

#include "Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using tamarind::render::LongTermSpectrum;

namespace
{
constexpr int frameSize = LongTermSpectrum::frameSize;

/** Interleaved frames of a sine on bin `bin` of the transform, one amplitude per channel. */
std::vector<float> sineOnBin (int frames, double bin, const std::vector<float>& amplitudes)
{
    const auto channels = amplitudes.size();
    std::vector<float> samples (static_cast<std::size_t> (frames) * channels);

    for (std::size_t i = 0; i < static_cast<std::size_t> (frames); ++i)
        for (std::size_t c = 0; c < channels; ++c)
            samples[i * channels + c] =
                amplitudes[c]
                * static_cast<float> (std::sin (2.0 * M_PI * bin * static_cast<double> (i) / frameSize));

    return samples;
}
} // namespace

TEST (LongTermSpectrum, FullScaleSineOnABinReadsZeroDecibels)
{
    LongTermSpectrum spectrum (1, 48000.0);
    const auto samples = sineOnBin (3 * frameSize, 512.0, { 1.0f });

    // In uneven pieces, as blocks arrive.
    spectrum.add (samples.data(), 1000);
    spectrum.add (samples.data() + 1000, 3 * frameSize - 1000);

    const auto levels = spectrum.levelsDb();
    ASSERT_EQ (levels.size(), static_cast<std::size_t> (frameSize / 2 + 1));
    EXPECT_NEAR (levels[512], 0.0, 0.01);
    EXPECT_NEAR (levels[511], -6.02, 0.01) << "the Hann window's neighbouring bin";
    EXPECT_LT (levels[600], -100.0);
    EXPECT_EQ (spectrum.sampleRate(), 48000.0);
}

// The powers of the channels and of the frames are averaged, not their levels.
TEST (LongTermSpectrum, AveragesPowerOverChannelsAndFrames)
{
    LongTermSpectrum stereo (2, 44100.0);
    const auto samples = sineOnBin (frameSize, 100.0, { 1.0f, 0.5f });
    stereo.add (samples.data(), frameSize);
    EXPECT_NEAR (stereo.levelsDb()[100], 10.0 * std::log10 ((1.0 + 0.25) / 2.0), 0.01);

    // A second, silent frame halves the mean power.
    const std::vector<float> silence (2 * frameSize, 0.0f);
    stereo.add (silence.data(), frameSize);
    EXPECT_NEAR (stereo.levelsDb()[100], 10.0 * std::log10 ((1.0 + 0.25) / 4.0), 0.01);
}

// A render shorter than one frame is measured as that much audio followed by silence; no audio at
// all reads as silence, far below anything drawn.
TEST (LongTermSpectrum, ShortAndEmptyRenders)
{
    LongTermSpectrum shortRender (1, 48000.0);
    const auto samples = sineOnBin (frameSize / 2, 1024.0, { 1.0f });
    shortRender.add (samples.data(), frameSize / 2);
    const auto levels = shortRender.levelsDb();
    EXPECT_NEAR (levels[1024], 20.0 * std::log10 (0.5), 0.5) << "half a frame of the tone";

    LongTermSpectrum empty (2, 48000.0);

    for (const double level : empty.levelsDb())
        ASSERT_EQ (level, -200.0);
}

TEST (LongTermSpectrum, TheAxisReachesTheNyquistFrequencyAtEveryRate)
{
    for (const auto rate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        const auto axis = tamarind::render::frequencyAxisFor (rate);
        EXPECT_EQ (axis.highestHz, rate / 2.0);
        EXPECT_DOUBLE_EQ (axis.position (rate / 2.0), 1.0);
        EXPECT_DOUBLE_EQ (axis.position (20.0), 0.0);
    }
}

TEST (LongTermSpectrum, EdgeLabelsThatWouldTouchGoToRowsOfTheirOwn)
{
    using tamarind::render::labelRows;
    using Spans = std::vector<std::pair<float, float>>;

    struct Case
    {
        const char* label;
        Spans spans;
        std::vector<size_t> rows;
        size_t rowCount = 5;
    };

    const Case cases[] = {
        { "apart", Spans { { 0, 50 }, { 100, 50 }, { 200, 50 } }, { 0, 0, 0 } },
        { "within the gap", Spans { { 0, 50 }, { 53, 50 } }, { 0, 1 } },
        { "three close", Spans { { 0, 50 }, { 20, 50 }, { 40, 50 } }, { 0, 1, 2 } },
        { "back to the lowest row", Spans { { 0, 50 }, { 20, 50 }, { 60, 50 } }, { 0, 1, 0 } },
        { "more than the rows", Spans { { 0, 50 }, { 1, 50 }, { 2, 50 } }, { 0, 1, 1 }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (labelRows (c.spans, 6.0f, c.rowCount), c.rows);
    }
}
