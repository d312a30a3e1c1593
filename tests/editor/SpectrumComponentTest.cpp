// The spectrum view without a display: its axes, what it paints (pixel probes on snapshots kept as
// PNG files in the build folder) and its analysis as the editor's timer drives it.

#include "editor/SpectrumComponent.h"
#include "EditorTestSupport.h"
#include "SpectrumComponentProbe.h"
#include "editor/SpectrumHandle.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using ruzo::test::pixelLooksLike;
using tamarind::ui::Palette;
using tamarind::ui::SpectrumComponent;

namespace
{
constexpr int defaultWidth = 952; // the spectrum area of the default 1280 x 820 window
constexpr int defaultHeight = 326;
constexpr int blockSize = 512;

/** A processor and a spectrum view of its own, the size it has in the default window. */
struct View
{
    View()
    {
        view->setSize (defaultWidth, defaultHeight);
        processor->capture.addViewer();
    }

    ~View() { processor->capture.removeViewer(); }

    /** Plays `blocks` blocks of a tone (bypassed, so both traces show the input) and ticks once. */
    void playAndTick (double frequency, float amplitude, int blocks, double rate = 48000.0)
    {
        if (rate != preparedRate)
        {
            processor->prepareToPlay (rate, blockSize);
            preparedRate = rate;
        }

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int block = 0; block < blocks; ++block, position += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (
                        c, i,
                        amplitude
                            * static_cast<float> (std::sin (2.0 * M_PI * frequency
                                                            * static_cast<double> (position + i) / rate)));

            processor->processBlockBypassed (buffer, midi);
        }

        view->updateAnalysis (1.0f / 30.0f);
    }

    tamarind::PhysicalParameter& parameter (const char* identifier)
    {
        return *processor->params.findParameter (identifier);
    }

    std::unique_ptr<TamarindAudioProcessor> processor = std::make_unique<TamarindAudioProcessor>();
    std::unique_ptr<SpectrumComponent> view =
        std::make_unique<SpectrumComponent> (processor->params, processor->capture);
    double preparedRate = 0.0;
    long position = 0;
};

/** The view's own painting, without its handles, at its current size. */
juce::Image paintAlone (SpectrumComponent& view)
{
    juce::Image image (juce::Image::ARGB, std::max (1, view.getWidth()), std::max (1, view.getHeight()), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    view.paint (g);
    return image;
}

/** The largest difference of the four channels. */
int distance (juce::Colour a, juce::Colour b)
{
    const auto d = [] (juce::uint8 x, juce::uint8 y) { return std::abs (int (x) - int (y)); };
    return std::max ({ d (a.getRed(), b.getRed()), d (a.getGreen(), b.getGreen()),
                       d (a.getBlue(), b.getBlue()), d (a.getAlpha(), b.getAlpha()) });
}

/** Whether any pixel within `radius` of (x, y) shows the colour. */
bool anyPixelNear (const juce::Image& image, int x, int y, int radius, juce::Colour colour, int tolerance)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (distance (image.getPixelAt (x + dx, y + dy), colour) <= tolerance)
                return true;

    return false;
}

/** Counts the pixels of an area that show a colour. */
int countInPlot (const juce::Image& image, const juce::Rectangle<float>& area, juce::Colour colour,
                 int tolerance)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    int count = 0;

    for (int y = static_cast<int> (area.getY()); y < static_cast<int> (area.getBottom()); ++y)
        for (int x = static_cast<int> (area.getX()); x < static_cast<int> (area.getRight()); ++x)
            count += distance (pixels.getPixelColour (x, y), colour) <= tolerance ? 1 : 0;

    return count;
}
} // namespace

TEST (SpectrumView, AxesAtTheDefaultSize)
{
    View v;
    const auto& axes = v.view->getAxes();
    EXPECT_EQ (axes.getPlot(), juce::Rectangle<float> (44.0f, 57.0f, 864.0f, 241.0f));

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    const struct
    {
        const char* what;
        float value;
        float expected;
        float tolerance;
    } cases[] = {
        { "edge 25 Hz", axes.xForFrequency (25.0), 71.2f, 0.05f },
        { "edge 136.24 Hz", axes.xForFrequency (136.240784), 277.8f, 0.05f },
        { "edge 742.46 Hz", axes.xForFrequency (742.462036), 484.4f, 0.05f },
        { "edge 4046.14 Hz", axes.xForFrequency (4046.144531), 691.1f, 0.05f },
        { "edge 22050 Hz", axes.xForFrequency (22049.998047), 897.7f, 0.05f },
        { "1 kHz grid line", static_cast<float> (juce::roundToInt (axes.xForFrequency (1000.0))), 521.0f,
          0.0f },
        { "below 20 Hz", axes.xForFrequency (5.0), 44.0f, 0.0f },
        { "above 24 kHz", axes.xForFrequency (96000.0), 908.0f, 0.0f },
        { "NaN frequency", axes.xForFrequency (nan), 44.0f, 0.0f },
        { "drive +24 dB on the top border", axes.yForGain (24.0f), 57.0f, 0.0f },
        { "level -12 dB a quarter below the middle", axes.yForGain (-12.0f), 57.0f + 120.5f + 60.25f, 0.0f },
        { "gain not clamped", axes.yForGain (48.0f), 57.0f - 120.5f, 0.0f },
        { "non-finite gain at 0 dB", axes.yForGain (inf), 177.5f, 0.0f },
        { "level 0 dBFS", axes.yForLevel (0.0f), 57.0f + 241.0f * 6.0f / 96.0f, 1e-4f },
        { "trace below -90 dB on the bottom border", axes.yForLevel (-100.0f), 298.0f, 0.0f },
        { "trace above +6 dB on the top border", axes.yForLevel (20.0f), 57.0f, 0.0f },
        { "NaN level on the bottom border", axes.yForLevel (nan), 298.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.value, c.expected, c.tolerance) << c.what;
}

// A drag moves a value by what the pointer moved on the same scale the value is drawn on.
TEST (SpectrumView, MovesOnTheAxesMatchTheirPlacement)
{
    const auto axes = tamarind::ui::SpectrumAxes::forView (defaultWidth, defaultHeight);

    for (const auto& [frequency, pixels] :
         { std::pair { 100.0, 37.0 }, std::pair { 1000.0, -120.0 }, std::pair { 25.0, 500.0 } })
    {
        const auto moved = frequency * axes.frequencyRatioForMove (pixels);
        EXPECT_NEAR (axes.xForFrequency (moved) - axes.xForFrequency (frequency), pixels, 1e-3) << frequency;
    }

    for (const auto& [gain, pixels] : { std::pair { 0.0f, 30.0f }, std::pair { -12.0f, -75.5f } })
        EXPECT_NEAR (axes.yForGain (gain - axes.gainForMove (pixels)) - axes.yForGain (gain), pixels, 1e-3f)
            << gain;
}

TEST (SpectrumView, PlotShrinksToNothingWithTheComponent)
{
    View v;

    for (const auto& [w, h, plotW, plotH] :
         { std::tuple { 88, 85, 0.0f, 0.0f }, std::tuple { 89, 86, 1.0f, 1.0f },
           std::tuple { 0, 0, 0.0f, 0.0f }, std::tuple { 30, 500, 0.0f, 415.0f } })
    {
        v.view->setSize (w, h);
        const auto plot = v.view->getAxes().getPlot();
        EXPECT_EQ (plot.getWidth(), plotW) << w << " x " << h;
        EXPECT_EQ (plot.getHeight(), plotH) << w << " x " << h;
        EXPECT_TRUE (std::isfinite (v.view->getAxes().xForFrequency (1000.0)));
        EXPECT_TRUE (std::isfinite (v.view->getAxes().yForLevel (-20.0f)));
        EXPECT_TRUE (std::isfinite (v.view->getAxes().yForGain (12.0f)));
    }
}

// What the view paints, probed at points whose contents are known: both traces of a 1 kHz tone,
// a band region, a solid level line, a dashed drive line and the frame; then the toggles.
TEST (SpectrumView, PaintsTracesRegionsLinesAndFrame)
{
    View v;
    auto& view = *v.view;
    v.parameter ("post0").setPhysicalValue (-12.0f);
    v.parameter ("pre1").setPhysicalValue (6.0f);
    v.playAndTick (1000.0, 1.0f, 20);

    const auto plot = view.getAxes().getPlot();
    const int peakX = juce::roundToInt (view.getAxes().xForFrequency (1000.0));
    const int peakY = juce::roundToInt (view.getAxes().yForLevel (-0.63f));

    view.showTraces (false, true);
    const auto outputOnly = ruzo::test::snapshot (view, "spectrum-output-trace.png");
    EXPECT_TRUE (anyPixelNear (outputOnly, peakX, peakY, 3, Palette::accentWarm, 40));
    EXPECT_FALSE (anyPixelNear (outputOnly, peakX, peakY, 3, Palette::accent, 40));

    view.showTraces (true, false);
    const auto inputOnly = ruzo::test::snapshot (view, "spectrum-input-trace.png");
    EXPECT_TRUE (anyPixelNear (inputOnly, peakX, peakY, 3, Palette::accent, 40));
    EXPECT_FALSE (anyPixelNear (inputOnly, peakX, peakY, 3, Palette::accentWarm, 40));

    view.showTraces (true, true);
    const auto both = ruzo::test::snapshot (view, "spectrum-1khz.png");

    // Band 2's region, between the grid lines, away from every line and handle.
    const auto region = Palette::inset.overlaidWith (Palette::bandColour[1].withAlpha (0.12f));
    EXPECT_TRUE (pixelLooksLike (both, 360, 95, region, 2));

    // Band 1's level at -12 dB: a solid line a quarter of the plot below the middle, in its colour.
    const int levelY = juce::roundToInt (view.getAxes().yForGain (-12.0f));
    EXPECT_TRUE (anyPixelNear (both, 100, levelY, 1, Palette::bandColour[0], 60));
    EXPECT_TRUE (anyPixelNear (both, 250, levelY, 1, Palette::bandColour[0], 60));

    // Band 2's drive at +6 dB: dashes and gaps along its row.
    const int driveY = static_cast<int> (view.getAxes().yForGain (6.0f));
    int dashPixels = 0;
    int gapPixels = 0;

    for (int x = 290; x < 330; ++x)
    {
        const bool dash = distance (both.getPixelAt (x, driveY), Palette::bandColour[1]) <= 90;
        dashPixels += dash ? 1 : 0;
        gapPixels += dash ? 0 : 1;
    }

    EXPECT_GE (dashPixels, 15);
    EXPECT_GE (gapPixels, 10);

    // The frame, and the level labels' column left of it.
    EXPECT_TRUE (pixelLooksLike (both, 44, 200, Palette::line, 0));
    EXPECT_TRUE (pixelLooksLike (both, 600, 297, Palette::line, 0));
    EXPECT_TRUE (pixelLooksLike (both, 10, 200, Palette::inset, 0));

    // Both toggles off: no trace anywhere, the rest unchanged.
    view.showTraces (false, false);
    const auto none = ruzo::test::snapshot (view, "spectrum-no-traces.png");
    EXPECT_EQ (countInPlot (none, plot, Palette::accent, 10), 0);
    EXPECT_EQ (countInPlot (none, plot, Palette::accentWarm, 10), 0);
    EXPECT_TRUE (pixelLooksLike (none, 360, 95, region, 2));
    EXPECT_TRUE (anyPixelNear (none, 100, levelY, 1, Palette::bandColour[0], 60));
    EXPECT_TRUE (pixelLooksLike (none, 44, 200, Palette::line, 0));
}

TEST (SpectrumView, OnlyBackgroundBelowTheSmallestPlot)
{
    View v;
    v.playAndTick (1000.0, 1.0f, 20);

    for (const auto& [w, h] : { std::pair { 88, 300 }, std::pair { 600, 85 }, std::pair { 40, 40 } })
    {
        v.view->setSize (w, h);
        const auto image = paintAlone (*v.view);
        const juce::Rectangle<float> whole (0.0f, 0.0f, static_cast<float> (w), static_cast<float> (h));
        EXPECT_EQ (countInPlot (image, whole, Palette::inset, 0), w * h) << w << " x " << h;
    }

    // Nothing at all to paint: no crash.
    v.view->setSize (0, 0);
    paintAlone (*v.view);
}

// Sample rates from 8 kHz to 384 kHz: the traces use the bins between 20 Hz and 24 kHz (at 8 kHz
// they end at 4 kHz), and everything drawn stays finite and inside the plot.
TEST (SpectrumView, FrequencyAxisAcrossSampleRates)
{
    for (const double rate : { 8000.0, 44100.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        View v;
        v.view->showTraces (false, true);
        v.playAndTick (1000.0, 0.5f, static_cast<int> (rate / blockSize) + 1, rate);
        EXPECT_EQ (v.view->getAnalyser().getAnalysedSampleRate(), rate);

        const auto image =
            ruzo::test::snapshot (*v.view, "spectrum-" + juce::String (juce::roundToInt (rate)) + "hz.png");
        const int peakX = juce::roundToInt (v.view->getAxes().xForFrequency (1000.0));
        EXPECT_TRUE (anyPixelNear (image, peakX, juce::roundToInt (v.view->getAxes().yForLevel (-6.0f)), 4,
                                   Palette::accentWarm, 60));

        // Outside the plot (the label margins) no trace colour.
        const auto plot = v.view->getAxes().getPlot();
        const juce::Rectangle<float> whole (0.0f, 0.0f, static_cast<float> (v.view->getWidth()),
                                            static_cast<float> (v.view->getHeight()));
        EXPECT_EQ (countInPlot (image, whole, Palette::accentWarm, 20),
                   countInPlot (image, plot, Palette::accentWarm, 20));

        if (rate == 8000.0)
        {
            const auto nyquistX = juce::roundToInt (v.view->getAxes().xForFrequency (4000.0));
            const auto right = plot.withLeft (static_cast<float> (nyquistX + 3));
            EXPECT_EQ (countInPlot (image, right, Palette::accentWarm, 20), 0);
        }
    }
}

// Opened while the host is stopped: no frames arrive, the traces stay on the floor (drawn along the
// bottom border) until a whole transform of new frames has been processed.
TEST (SpectrumView, OpenedWhileTheHostIsStopped)
{
    View v;

    for (int tick = 0; tick < 5; ++tick)
        v.view->updateAnalysis (1.0f / 30.0f);

    for (const auto& trace : v.view->getAnalyser().getTraces())
        for (const float level : trace)
            ASSERT_EQ (level, -100.0f);

    v.playAndTick (1000.0, 1.0f, 15);
    EXPECT_EQ (v.view->getAnalyser().getTraces()[1][171], -100.0f) << "7680 frames are not a transform";
    v.playAndTick (1000.0, 1.0f, 1);
    EXPECT_NEAR (v.view->getAnalyser().getTraces()[1][171], -0.63f, 0.05f);
}

// Thirty ticks a second: the view repaints the plot while a shown trace moves, the whole view when
// the bands move, and nothing at all while the host is stopped or plays silence.
TEST (SpectrumView, RepaintsOnlyWhatChanged)
{
    using Repaint = SpectrumComponent::Repaint;
    View v;
    auto& view = *v.view;

    EXPECT_EQ (view.updateAnalysis (1.0f / 30.0f), Repaint::nothing) << "host stopped";
    v.playAndTick (1000.0, 0.0f, 20);
    EXPECT_EQ (view.updateAnalysis (1.0f / 30.0f), Repaint::nothing) << "silence";

    v.playAndTick (1000.0, 1.0f, 20);
    EXPECT_EQ (view.updateAnalysis (1.0f / 30.0f), Repaint::plot)
        << "a tone, falling on a tick without frames";

    v.parameter ("pre1").setPhysicalValue (6.0f);
    EXPECT_EQ (view.updateAnalysis (1.0f / 30.0f), Repaint::whole);

    view.showTraces (false, false);
    EXPECT_EQ (view.updateAnalysis (1.0f / 30.0f), Repaint::nothing) << "moving traces, none shown";
    view.showTraces (true, false);

    // Stopped again: the traces fall to the floor within three seconds of ticks, then stay there.
    int fallingTicks = 0;

    while (view.updateAnalysis (1.0f / 30.0f) == Repaint::plot && fallingTicks < 1000)
        ++fallingTicks;

    EXPECT_LT (fallingTicks, 100);
    EXPECT_EQ (view.updateAnalysis (1.0f / 30.0f), Repaint::nothing);

    for (const auto& trace : view.getAnalyser().getTraces())
        for (const float level : trace)
            ASSERT_EQ (level, -100.0f);
}

namespace
{
/** The view painted with its handles at a pixel scale, as a window at that scale paints it: the
    whole view, or only `areas` of it over what `canvas` already shows. */
void paintView (SpectrumComponent& view, float scale, juce::Image& canvas,
                const std::vector<juce::Rectangle<int>>& areas = {})
{
    const int w = juce::roundToInt (static_cast<float> (view.getWidth()) * scale);
    const int h = juce::roundToInt (static_cast<float> (view.getHeight()) * scale);

    if (canvas.getWidth() != w || canvas.getHeight() != h)
        canvas = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());

    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (scale));

    if (! areas.empty())
    {
        juce::RectangleList<int> region;

        for (const auto& area : areas)
            region.add (area);

        g.reduceClipRegion (region);
    }

    view.paintEntireComponent (g, true);
}

/** The number of pixels that differ at all. */
int differentPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + 1;

    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) == b.getPixelAt (x, y) ? 0 : 1;

    return count;
}
} // namespace

// The kept picture after every kind of change equals the picture painted afresh: a tick with
// moving traces (painting only what the tick reported changed over the previous paint), a resize,
// a change of pixel scale, a trace toggle, a moved edge and a moved gain.
TEST (SpectrumView, KeptPictureEqualsAFreshPaintAfterEveryChange)
{
    using tamarind::ui::SpectrumComponentProbe;

    struct Case
    {
        const char* name;
        std::function<void (View&, float&)> change;
        bool onlyChangedAreas;
    };

    const Case cases[] = {
        { "traces move", [] (View&, float&) {}, true },
        { "size", [] (View& v, float&) { v.view->setSize (772, 266); }, false },
        { "scale 125 %", [] (View&, float& scale) { scale = 1.25f; }, false },
        { "scale 200 %", [] (View&, float& scale) { scale = 2.0f; }, false },
        { "input hidden", [] (View& v, float&) { v.view->showTraces (false, true); }, false },
        { "output hidden", [] (View& v, float&) { v.view->showTraces (true, false); }, false },
        { "edge", [] (View& v, float&) { v.parameter ("edge2").setPhysicalValue (1500.0f); }, false },
        { "gain", [] (View& v, float&) { v.parameter ("post1").setPhysicalValue (-9.0f); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        View v;
        float scale = 1.0f;
        juce::Image canvas;
        v.playAndTick (440.0, 0.5f, 20);
        paintView (*v.view, scale, canvas);

        c.change (v, scale);
        v.playAndTick (3000.0, 0.8f, 4); // the traces move too
        const auto changed = SpectrumComponentProbe::changedAreas (*v.view);

        if (c.onlyChangedAreas)
        {
            ASSERT_FALSE (changed.empty());
            paintView (*v.view, scale, canvas, changed);
        }
        else
        {
            paintView (*v.view, scale, canvas);
        }

        SpectrumComponentProbe::forgetPictures (*v.view);
        juce::Image fresh;
        paintView (*v.view, scale, fresh);
        EXPECT_EQ (differentPixels (canvas, fresh), 0);
    }
}
