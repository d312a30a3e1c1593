// The trace drawing's reductions against the plain polyline through every bin: same pixels, give or
// take the anti-aliasing, on traces as dense and as wild as music makes them.

#include "editor/SpectrumAxes.h"
#include "editor/TraceDrawing.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using tamarind::ui::dashTrace;
using tamarind::ui::fullTracePath;
using tamarind::ui::strokeTrace;

namespace
{
constexpr int width = 952;
constexpr int height = 326;

/** Bins 1 … 4096 of a 48 kHz transform on the default plot: log x from 20 Hz to 24 kHz, a level
    falling with frequency plus Rayleigh-like noise of about ±10 dB, as a noisy mix shows. */
std::vector<juce::Point<float>> musicLikeTrace (unsigned seed)
{
    const auto axes = tamarind::ui::SpectrumAxes::forView (width, height);
    std::mt19937 random (seed);
    std::exponential_distribution<float> power (1.0f);
    std::vector<juce::Point<float>> points;

    for (int k = 1; k <= 4096; ++k)
    {
        const double f = k * 48000.0 / 8192.0;

        if (f < 20.0)
            continue;

        const auto level = -30.0f - 12.0f * static_cast<float> (std::log10 (f / 100.0))
                           + 10.0f * std::log10 (power (random) + 1e-6f);
        points.push_back ({ axes.xForFrequency (f), axes.yForLevel (level) });
    }

    return points;
}

template <typename Draw>
juce::Image render (Draw&& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    draw (g);
    return image;
}

void keep (const juce::Image& image, const juce::String& name)
{
    const auto directory = ruzo::test::snapshotDirectory();
    directory.createDirectory();
    const auto file = directory.getChildFile (name);
    file.deleteFile();

    if (juce::FileOutputStream out (file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Brightness of the green channel, averaged over 3 x 3 pixels: what an eye sees of thin
    anti-aliased lines, so a line moved by a fraction of a pixel reads as the same line. */
std::vector<float> seen (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    std::vector<float> result (static_cast<std::size_t> (width * height), 0.0f);

    for (int y = 1; y + 1 < height; ++y)
    {
        for (int x = 1; x + 1 < width; ++x)
        {
            float sum = 0.0f;

            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += pixels.getPixelColour (x + dx, y + dy).getGreen();

            result[static_cast<std::size_t> (y * width + x)] = sum / 9.0f;
        }
    }

    return result;
}

struct Comparison
{
    int lit = 0;       // places the reference lights
    int different = 0; // places whose seen brightness differs by more than a quarter of full
};

Comparison compare (const juce::Image& reference, const juce::Image& drawn)
{
    const auto a = seen (reference);
    const auto b = seen (drawn);
    Comparison result;

    for (std::size_t i = 0; i < a.size(); ++i)
    {
        result.lit += a[i] > 16.0f ? 1 : 0;
        result.different += std::abs (a[i] - b[i]) > 64.0f ? 1 : 0;
    }

    return result;
}
} // namespace

TEST (TraceDrawing, MatchesThePolylineThroughEveryBin)
{
    for (const unsigned seed : { 1u, 2u, 3u })
    {
        SCOPED_TRACE (seed);
        const auto points = musicLikeTrace (seed);

        const auto solidReference = render (
            [&] (juce::Graphics& g) { g.strokePath (fullTracePath (points), juce::PathStrokeType (1.5f)); });
        const auto solid = render ([&] (juce::Graphics& g) { strokeTrace (g, points); });

        const auto dashedReference = render (
            [&] (juce::Graphics& g)
            {
                juce::Path dashes;
                const float lengths[] = { 5.0f, 3.0f };
                juce::PathStrokeType (1.3f).createDashedStroke (dashes, fullTracePath (points), lengths, 2);
                g.fillPath (dashes);
            });
        const auto dashed = render ([&] (juce::Graphics& g) { dashTrace (g, points); });

        const auto s = compare (solidReference, solid);
        const auto d = compare (dashedReference, dashed);
        // Measured: 2 to 2.5 % for the solid trace (drawing bars where bins lie up to 2 pixels apart
        // gives 4.5 to 5.5 %), 2.5 to 3.5 % for the dashed one, whose dashes fall a little
        // differently along the shorter polyline.
        EXPECT_LT (s.different, s.lit * 35 / 1000) << s.different << " of " << s.lit;
        EXPECT_LT (d.different, d.lit * 50 / 1000) << d.different << " of " << d.lit;

        if (seed == 1)
        {
            keep (solidReference, "trace-solid-reference.png");
            keep (solid, "trace-solid.png");
            keep (dashedReference, "trace-dashed-reference.png");
            keep (dashed, "trace-dashed.png");
        }
    }
}
