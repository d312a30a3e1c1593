// The traces written into pixels against the plain polyline through every bin, and against the
// path drawing the view used before: same pixels, give or take the anti-aliasing, on traces as
// dense and as wild as music makes them.

#include "editor/TraceDrawing.h"
#include "EditorTestSupport.h"
#include "ReferenceTraceDrawing.h"
#include "editor/Layout.h"
#include "editor/SpectrumAxes.h"
#include "editor/SpectrumComponent.h"
#include "editor/TracePicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using ruzo::test::fullTracePath;
using tamarind::ui::TraceCoverage;
using tamarind::ui::TraceStroke;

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

/** Through juce::Graphics, in white at 0.9 on black, clipped to `clip`. */
template <typename Draw>
juce::Image render (Draw&& draw, int w = width, int h = height, juce::Rectangle<int> clip = { width, height })
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.reduceClipRegion (clip);
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    draw (g);
    return image;
}

/** Written into the pixels of a picture, as the view writes its traces, in white at 0.9 on black. */
juce::Image write (const std::vector<juce::Point<float>>& points, TraceStroke stroke, int w = width,
                   int h = height, juce::Rectangle<int> clip = { width, height })
{
    juce::Image black (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    tamarind::ui::TracePicture picture;
    picture.reset (black, clip);
    std::array<TraceCoverage, 2> coverages;
    coverages[0].cover (points, clip, stroke);
    coverages[1].clear (clip);
    std::vector<juce::Rectangle<int>> changed;
    const auto white = juce::Colours::white.withAlpha (0.9f);
    picture.write (coverages, { white, white }, changed);
    return picture.getImage().createCopy();
}

/** Two pictures side by side, the reference on the left. */
juce::Image sideBySide (const juce::Image& left, const juce::Image& right)
{
    juce::Image both (juce::Image::RGB, left.getWidth() + right.getWidth() + 8,
                      std::max (left.getHeight(), right.getHeight()), true, juce::SoftwareImageType());
    juce::Graphics g (both);
    g.fillAll (juce::Colours::darkred);
    g.drawImageAt (left, 0, 0);
    g.drawImageAt (right, left.getWidth() + 8, 0);
    return both;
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
    const int w = image.getWidth();
    const int h = image.getHeight();
    std::vector<float> result (static_cast<std::size_t> (w * h), 0.0f);

    for (int y = 1; y + 1 < h; ++y)
    {
        for (int x = 1; x + 1 < w; ++x)
        {
            float sum = 0.0f;

            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += pixels.getPixelColour (x + dx, y + dy).getGreen();

            result[static_cast<std::size_t> (y * w + x)] = sum / 9.0f;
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
        const auto solid = write (points, TraceStroke::solid (1.0f));

        const auto dashedReference = render (
            [&] (juce::Graphics& g)
            {
                juce::Path dashes;
                const float lengths[] = { 5.0f, 3.0f };
                juce::PathStrokeType (1.3f).createDashedStroke (dashes, fullTracePath (points), lengths, 2);
                g.fillPath (dashes);
            });
        const auto dashed = write (points, TraceStroke::dashed (1.0f));

        const auto s = compare (solidReference, solid);
        const auto d = compare (dashedReference, dashed);
        // Measured: 0.7 to 0.8 % for the solid trace, 3.4 to 4.5 % for the dashed one, whose dashes
        // fall a little differently along the shorter line it follows (the path drawing before it
        // measured 3.5 to 4.7 %).
        EXPECT_LT (s.different, s.lit * 35 / 1000) << s.different << " of " << s.lit;
        EXPECT_LT (d.different, d.lit * 50 / 1000) << d.different << " of " << d.lit;

        if (seed == 1)
        {
            keep (sideBySide (solidReference, solid), "trace-solid-polyline-and-pixels.png");
            keep (sideBySide (dashedReference, dashed), "trace-dashed-polyline-and-pixels.png");
        }
    }
}

namespace
{
/** A view of the spectrum at a window size, its traces holding the analysis of a few seconds of
    music-like audio through the processor: a bass line and chords over noise bursts, processed
    (so the output differs from the input) and ticked as the editor does. */
struct AnalysedView
{
    explicit AnalysedView (juce::Rectangle<int> area)
    {
        view->setSize (area.getWidth(), area.getHeight());
        processor->capture.addViewer();
        processor->params.findParameter ("pre1")->setPhysicalValue (12.0f);
        processor->prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        long frame = 0;

        for (int block = 0; block < 240; ++block)
        {
            const double root = 55.0 * std::pow (2.0, (block / 24 % 4) * 5.0 / 12.0);

            for (int i = 0; i < 512; ++i, ++frame)
            {
                const double t = static_cast<double> (frame) / 48000.0;
                const double beat = std::fmod (t, 0.5);
                double x = 0.3 * std::sin (2.0 * M_PI * root * t);

                for (const double ratio : { 4.0, 5.04, 5.99, 8.0 })
                    x += 0.06 * std::sin (2.0 * M_PI * root * ratio * t);

                x += 0.25 * std::exp (-beat * 30.0) * static_cast<double> (noise (random));
                buffer.setSample (0, i, static_cast<float> (x));
                buffer.setSample (1, i, static_cast<float> (0.9 * x));
            }

            processor->processBlock (buffer, midi);

            if (block % 3 == 2)
                view->updateAnalysis (1.0f / 30.0f);
        }
    }

    ~AnalysedView() { processor->capture.removeViewer(); }

    /** Trace 0 (input) or 1 (output) as the view places it: one point per bin from 20 Hz up. */
    std::vector<juce::Point<float>> points (std::size_t trace) const
    {
        const auto& axes = view->getAxes();
        const auto& analyser = view->getAnalyser();
        std::vector<juce::Point<float>> result;

        for (int k = 1; k <= tamarind::ui::SpectrumAnalyser::fftSize / 2; ++k)
        {
            const double f = k * analyser.getAnalysedSampleRate() / tamarind::ui::SpectrumAnalyser::fftSize;

            if (f < tamarind::ui::SpectrumAxes::lowestFrequency
                || f > tamarind::ui::SpectrumAxes::highestFrequency)
                continue;

            result.push_back ({ axes.xForFrequency (f),
                                axes.yForLevel (analyser.getTraces()[trace][static_cast<std::size_t> (k)]) });
        }

        return result;
    }

    juce::Rectangle<int> plotClip() const
    {
        const auto plot = view->getAxes().getPlot();
        return { juce::roundToInt (plot.getX()), juce::roundToInt (plot.getY()),
                 juce::roundToInt (plot.getWidth()), juce::roundToInt (plot.getHeight()) };
    }

    std::unique_ptr<TamarindAudioProcessor> processor = std::make_unique<TamarindAudioProcessor>();
    std::unique_ptr<tamarind::ui::SpectrumComponent> view =
        std::make_unique<tamarind::ui::SpectrumComponent> (processor->params, processor->capture);
};
} // namespace

// The traces as the view writes them now against the path drawing it used before, at the smallest,
// the default and the largest window, on the analysis of music.
TEST (TraceDrawing, MatchesThePathDrawingItReplacesAtEveryWindowSize)
{
    for (const auto& [windowWidth, windowHeight] :
         { std::pair { 1100, 760 }, std::pair { 1280, 820 }, std::pair { 1600, 1100 } })
    {
        const auto name = juce::String (windowWidth) + "x" + juce::String (windowHeight);
        SCOPED_TRACE (name);
        const AnalysedView analysed (tamarind::ui::computeLayout (windowWidth, windowHeight).spectrumArea);
        const int w = analysed.view->getWidth();
        const int h = analysed.view->getHeight();
        const auto clip = analysed.plotClip();
        const auto input = analysed.points (0);
        const auto output = analysed.points (1);

        const auto dashedReference =
            render ([&] (juce::Graphics& g) { ruzo::test::dashTrace (g, input); }, w, h, clip);
        const auto solidReference =
            render ([&] (juce::Graphics& g) { ruzo::test::strokeTrace (g, output); }, w, h, clip);
        const auto dashed = write (input, TraceStroke::dashed (1.0f), w, h, clip);
        const auto solid = write (output, TraceStroke::solid (1.0f), w, h, clip);

        const auto s = compare (solidReference, solid);
        const auto d = compare (dashedReference, dashed);
        // Measured: 0.9 to 1.4 % for the solid trace, under 0.1 % for the dashed one.
        EXPECT_GT (s.lit, w) << "the output trace shows";
        EXPECT_GT (d.lit, w) << "the input trace shows";
        EXPECT_LT (s.different, s.lit * 35 / 1000) << s.different << " of " << s.lit;
        EXPECT_LT (d.different, d.lit * 50 / 1000) << d.different << " of " << d.lit;

        keep (sideBySide (solidReference, solid), "trace-solid-paths-and-pixels-" + name + ".png");
        keep (sideBySide (dashedReference, dashed), "trace-dashed-paths-and-pixels-" + name + ".png");
    }
}
