/*
 * Draws the spectrum view and places the thirteen handles that edit the band parameters. Under
 * everything lies a background image of grid, labels and band regions; the two traces are written
 * into a picture built from it; gain lines, edge lines, leaders and the frame are drawn live on
 * top. Each tick calls `updateAnalysis`, which advances the capture, counts trace changes in
 * `traceGeneration` and chooses how much to repaint. `paint` rebuilds the background and picture
 * only when their keys differ, and rewrites the traces only when `pictureGeneration` lags
 * `traceGeneration`. Band values are read from the parameter store at each use; `laidOut` records
 * those the handles were last placed for.
 */
#include "SpectrumComponent.h"

#include "SpectrumHandle.h"
#include "Theme.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tamarind::ui
{

namespace
{
constexpr float gridAlpha = 0.45f;
constexpr float regionAlpha = 0.12f;
constexpr float gainLineAlpha = 0.85f;
constexpr float gainLineThickness = 1.2f;
constexpr float gainDashOn = 5.0f;
constexpr float gainDashOff = 4.0f;
constexpr float edgeLineAlpha = 0.5f;
constexpr float leaderAlpha = 0.7f;
constexpr float leaderMinimumLength = 3.0f;
constexpr float traceAlpha = 0.9f;

// Handle placement.
constexpr float minimumLayoutWidth = 170.0f;
// Below 170 by 80 pixels of plot the handles are not moved.
constexpr float minimumLayoutHeight = 80.0f;
constexpr float edgeHandleInset = 16.0f;
constexpr float edgeHandleSpacing = 34.0f;
// Centre row of the edge handles in the 57-pixel strip above the plot.
constexpr int edgeHandleCentreY = 27;
constexpr float gainHandleInset = 18.0f;
constexpr float gainGridStep = 34.0f;
// Just under the 34-pixel grid step, so handles on neighbouring grid points do not block each
// other.
constexpr double gainHandleClearance = 33.0;
// The drive handle anchors at 32% of its band's width from the lower edge, the level handle at
// 68%.
constexpr float driveAnchorShare = 0.32f;
constexpr float levelAnchorShare = 0.68f;

// The highest bin, at half the sample rate: 4096 for an 8192-point transform.
constexpr int traceBins = SpectrumAnalyser::fftSize / 2;

void drawText (juce::Graphics& g, const juce::String& text, int x, int y, int width, int height,
               juce::Justification justification)
{
    g.drawText (text, x, y, width, height, justification, true);
}

juce::String gainLabel (int decibels)
{
    // Positive gains get a sign: "+12", "0", "-12".
    return decibels > 0 ? "+" + juce::String (decibels) : juce::String (decibels);
}

juce::String frequencyLabel (int hertz)
{
    // Whole kilohertz with no decimals: 300 gives "300", 3000 gives "3k", 20000 gives "20k".
    return hertz < 1000 ? juce::String (hertz) : juce::String (hertz / 1000.0, 0) + "k";
}

/** A horizontal line of the given thickness from x1 to x2 (x1 <= x2), as the rectangle a stroke of it
    covers: a rectangle fill takes the renderer's quickest path. */
juce::Rectangle<float> horizontalLine (float x1, float x2, float y, float thickness)
{
    // The rectangle is centred on y.
    return { x1, y - thickness / 2.0f, x2 - x1, thickness };
}

/** A dashed horizontal line (5 on, 4 off, starting with a dash), each dash a rectangle. */
void fillDashedHorizontalLine (juce::Graphics& g, float x1, float x2, float y, float thickness)
{
    // A 9-pixel period, with the last dash cut at x2: from 0 to 12 the dashes cover 0 to 5 and 9
    // to 12.
    for (float x = x1; x < x2; x += gainDashOn + gainDashOff)
        g.fillRect (horizontalLine (x, std::min (x + gainDashOn, x2), y, thickness));
}

/** The one-pixel frame inside a rectangle, as four rectangle fills. */
void fillFrame (juce::Graphics& g, juce::Rectangle<float> r)
{
    constexpr float t = 1.0f;
    // Top and bottom rows take the full width; the side columns lie only between them, so no pixel
    // is filled twice.
    g.fillRect (r.withHeight (t));
    g.fillRect (r.withTop (r.getBottom() - t));
    g.fillRect (r.withTrimmedTop (t).withTrimmedBottom (t).withWidth (t));
    g.fillRect (r.withTrimmedTop (t).withTrimmedBottom (t).withTrimmedLeft (r.getWidth() - t));
}

struct HandleDescription
{
    const char* parameterID;
    const char* label;
};

// Five edges, then a drive and a level handle for each band in turn; `layoutHandles` and `paint`
// rely on this order (band = pair index / 2, drive on even indices).
constexpr HandleDescription handleDescriptions[SpectrumComponent::handleCount] = {
    { "edge0", "E1" }, { "edge1", "E2" }, { "edge2", "E3" }, { "edge3", "E4" }, { "edge4", "E5" },
    { "pre0", "D1" },  { "post0", "L1" }, { "pre1", "D2" },  { "post1", "L2" }, { "pre2", "D3" },
    { "post2", "L3" }, { "pre3", "D4" },  { "post3", "L4" },
};
} // namespace

SpectrumComponent::BandValues SpectrumComponent::BandValues::read (const Parameters& parameters)
{
    // The whole store is converted to engine settings, and only what the view draws is kept.
    const auto settings = toEngineSettings (parameters.store->read());
    return { settings.edges, settings.drive, settings.level };
}

bool SpectrumComponent::BandValues::operator== (const BandValues& other) const
{
    return edges == other.edges && drive == other.drive && level == other.level;
}

SpectrumComponent::SpectrumComponent (Parameters& parameters, SpectrumCapture& spectrumCapture)
    : parameterSet (parameters)
    , analysis (spectrumCapture)
{
    for (std::size_t h = 0; h < handles.size(); ++h)
    {
        const bool isEdge = h < firstGainHandle;
        // A gain handle's pair index picks its band colour, so a band's drive and level handles
        // share one.
        const auto colour = isEdge ? Palette::textDim : Palette::bandColour[(h - firstGainHandle) / 2];
        // Each parameter ID in the table has to exist, since the lookup's result is dereferenced.
        handles[h] =
            std::make_unique<Handle> (*this, *parameterSet.findParameter (handleDescriptions[h].parameterID),
                                      handleDescriptions[h].label, isEdge, h, colour);
        addAndMakeVisible (*handles[h]);
    }

    setTitle ("Input and output spectrum with band controls");

    // It fills every pixel, so its 30 repaints a second need not repaint the panels behind it.
    setOpaque (true);
}

SpectrumComponent::~SpectrumComponent()
{
    // Before anything they point at goes: a handle in a drag ends its gesture on the way out.
    for (auto& handle : handles)
        handle.reset();
}

// Thirty ticks a second mostly repeat the picture, and repainting it costs far more than deciding
// what changed: the whole view when the bands moved, else the places where a shown trace moved,
// and nothing while both stand still.
SpectrumComponent::Repaint SpectrumComponent::updateAnalysis (float elapsedSeconds)
{
    // A change here is counted even when no trace is shown, so showing a trace later rewrites the
    // picture.
    const bool tracesChanged = analysis.update (elapsedSeconds);
    // After a tick, the traces and sample rate come from the analyser again.
    replayedTraces = nullptr;

    if (tracesChanged)
        ++traceGeneration;

    // Moved bands outrank trace changes: the handles are placed again and everything repaints.
    if (! (BandValues::read (parameterSet) == laidOut))
    {
        layoutHandles();
        repaint();
        return Repaint::whole;
    }

    // Hidden traces need no repaint, whatever they did.
    if (! tracesChanged || ! (showInput || showOutput))
        return Repaint::nothing;

    repaintTraces();
    return Repaint::plot;
}

void SpectrumComponent::repaintTraces()
{
    // The edge positions are needed only to build the key the picture is checked against.
    const auto settings = BandValues::read (parameterSet);
    const auto edgeX = edgePositions (settings);

    // The picture is written at the scale of the last paint; when anything else it depends on
    // changed since, the next paint draws it afresh.
    if (picture.isNull() || ! (pictureKeyFor (pixelScale, edgeX) == pictureKey))
    {
        repaint (axes.getPlot().getSmallestIntegerContainer());
        return;
    }

    // `writeTraces` collects the changed areas in picture pixels; each one is turned into view
    // units for its repaint.
    changedAreas.clear();
    writeTraces();

    for (const auto& area : changedAreas)
        repaint (areaInView (area));
}

juce::Rectangle<int> SpectrumComponent::areaInView (juce::Rectangle<int> pictureArea) const
{
    // Away from whole pixels the picture is resampled, and a pixel on either side takes in what
    // that spreads.
    const auto area = (pictureArea.toFloat() / pixelScale).getSmallestIntegerContainer();
    // At scale 2, picture area (100, 40, 10, 6) becomes (50, 20, 5, 3) in the view, then (49, 19,
    // 7, 5) after the expansion.
    return pixelScale == 1.0f ? area : area.expanded (1);
}

void SpectrumComponent::showTraces (bool input, bool output)
{
    if (input == showInput && output == showOutput)
        return;

    showInput = input;
    showOutput = output;
    // The flags are part of the picture key, so the next paint resets the picture and draws only
    // the shown traces.
    repaint (axes.getPlot().getSmallestIntegerContainer());
}

void SpectrumComponent::resized()
{
    // The axes come first: `layoutHandles` reads their plot.
    axes = SpectrumAxes::forView (getWidth(), getHeight());
    layoutHandles();
}

void SpectrumComponent::layoutHandles()
{
    const auto settings = BandValues::read (parameterSet);
    // Recorded before the size check, so a plot too small for handles is not laid out again on
    // every tick.
    laidOut = settings;
    const auto plot = axes.getPlot();

    if (plot.getWidth() < minimumLayoutWidth || plot.getHeight() < minimumLayoutHeight)
        return;

    // Edge handles in the strip above the plot: in the order of their frequencies, at least
    // edgeHandleSpacing apart, pushed in from the right end if the walk ran past it.
    std::array<std::pair<float, std::size_t>, 5> edgeOrder;

    for (std::size_t i = 0; i < edgeOrder.size(); ++i)
        edgeOrder[i] = { axes.xForFrequency (settings.edges[i]), i };

    // Sorted by position, with the edge index breaking ties.
    std::sort (edgeOrder.begin(), edgeOrder.end());

    std::array<float, 5> positions;
    // Positions 100, 110, 120, 400 and 500 become 100, 134, 168, 400, 500.
    positions[0] = std::max (plot.getX() + edgeHandleInset, edgeOrder[0].first);

    for (std::size_t i = 1; i < positions.size(); ++i)
        positions[i] = std::max (edgeOrder[i].first, positions[i - 1] + edgeHandleSpacing);

    const float rightLimit = plot.getRight() - edgeHandleInset;

    // The backward walk keeps the spacing from the right. Since 170 ≥ 2 × 16 + 4 × 34 = 168, the
    // first handle still ends inside the left inset.
    if (positions.back() > rightLimit)
    {
        positions.back() = rightLimit;

        // Runs i = 3 down to 0.
        for (std::size_t i = positions.size() - 1; i-- > 0;)
            positions[i] = std::min (positions[i], positions[i + 1] - edgeHandleSpacing);
    }

    // Each edge handle takes the slot of its frequency's rank, so edges that cross swap their
    // places along the strip.
    for (std::size_t i = 0; i < positions.size(); ++i)
        handles[edgeOrder[i].second]->setCentrePosition (juce::roundToInt (positions[i]), edgeHandleCentreY);

    // Gain handles on their band's line, each moved to the nearest free point of a grid when an
    // earlier one is in the way (vertical moves cost twice as much as horizontal ones).
    const float innerLeft = plot.getX() + gainHandleInset;
    const float innerRight = plot.getRight() - gainHandleInset;
    const float innerTop = plot.getY() + gainHandleInset;
    const float innerBottom = plot.getBottom() - gainHandleInset;
    std::array<juce::Point<float>, gainHandleCount> placed;

    for (std::size_t j = 0; j < gainHandleCount; ++j)
    {
        const std::size_t band = j / 2;
        const bool drive = j % 2 == 0;
        const float x1 = axes.xForFrequency (settings.edges[band]);
        const float x2 = axes.xForFrequency (settings.edges[band + 1]);
        // Edges may be out of order, so the band's span runs from the lower x to the higher.
        const float lo = std::min (x1, x2);
        const float hi = std::max (x1, x2);
        const float ax = lo + (hi - lo) * (drive ? driveAnchorShare : levelAnchorShare);
        const float ay = axes.yForGain (drive ? settings.drive[band] : settings.level[band]);
        anchors[j] = { ax, ay };

        // Only handles placed earlier are checked, so handles earlier in the order keep their
        // anchors first.
        const auto isFree = [&] (float x, float y)
        {
            for (std::size_t k = 0; k < j; ++k)
            {
                const double dx = static_cast<double> (x) - static_cast<double> (placed[k].x);
                const double dy = static_cast<double> (y) - static_cast<double> (placed[k].y);

                if (dx * dx + dy * dy < gainHandleClearance * gainHandleClearance)
                    return false;
            }

            return true;
        };

        // A 10-pixel vertical shift costs 200, a 10-pixel horizontal one 100.
        const auto cost = [&] (float x, float y)
        {
            const double dy = static_cast<double> (y) - static_cast<double> (ay);
            const double dx = static_cast<double> (x) - static_cast<double> (ax);
            return 2.0 * dy * dy + dx * dx;
        };

        // The anchor clamped into the inner rectangle is the first candidate; a grid point
        // replaces it only when free and cheaper. When nothing is free, the clamped anchor stays.
        juce::Point<float> c { ax < innerLeft ? innerLeft : std::min (ax, innerRight),
                               ay < innerTop ? innerTop : std::min (ay, innerBottom) };
        double best = isFree (c.x, c.y) ? cost (c.x, c.y) : DBL_MAX;

        for (float y = innerTop; y <= innerBottom; y += gainGridStep)
        {
            for (float x = innerLeft; x <= innerRight; x += gainGridStep)
            {
                if (! isFree (x, y))
                    continue;

                if (const double candidate = cost (x, y); candidate < best)
                {
                    best = candidate;
                    c = { x, y };
                }
            }
        }

        // Later handles test their clearance against this point.
        placed[j] = c;
        handles[firstGainHandle + j]->setCentrePosition (juce::roundToInt (c.x), juce::roundToInt (c.y));
    }
}

// Drawn in view coordinates; `refreshPicture` scales it into the background image.
void SpectrumComponent::paintBackground (juce::Graphics& g, const std::array<float, 5>& edgeX) const
{
    g.fillAll (Palette::inset);

    const auto plot = axes.getPlot();
    const int W = getWidth();
    const int H = getHeight();

    applyFont (g, 10.0f, false);
    g.setColour (Palette::textDim);
    drawText (g, "dBFS", 0, 38, 40, 14, juce::Justification::centredRight);
    drawText (g, "Gain dB", W - 44, 38, 44, 14, juce::Justification::centred);

    // Level grid every 18 dB, from 0 down to the bottom of the axis.
    for (const int v : { 0, -18, -36, -54, -72, -90 })
    {
        const int y = juce::roundToInt (axes.yForLevel (static_cast<float> (v)));
        g.setColour (Palette::line.withAlpha (gridAlpha));
        g.drawHorizontalLine (y, plot.getX(), plot.getRight());
        g.setColour (Palette::textDim);
        drawText (g, juce::String (v), 0, y - 7, 36, 14, juce::Justification::centredRight);
    }

    g.setColour (Palette::textDim);

    // Gain labels every 12 dB: +24 at the top, -24 at the bottom.
    for (const int gain : { 24, 12, 0, -12, -24 })
    {
        const int y = juce::roundToInt (axes.yForGain (static_cast<float> (gain)));
        drawText (g, gainLabel (gain), W - 38, y - 7, 36, 14, juce::Justification::centredLeft);
    }

    for (const int f : { 30, 100, 300, 1000, 3000, 10000, 20000 })
    {
        const int x = juce::roundToInt (axes.xForFrequency (f));
        g.setColour (Palette::line.withAlpha (gridAlpha));
        g.drawVerticalLine (x, plot.getY(), plot.getBottom());
        g.setColour (Palette::textDim);
        drawText (g, frequencyLabel (f), x - 20, H - 22, 40, 14, juce::Justification::centred);
    }

    g.setColour (Palette::textDim);
    drawText (g, "Hz", W - 36, H - 22, 28, 14, juce::Justification::centredLeft);

    // One region between each pair of neighbouring edges; min and abs keep crossed edges from
    // giving a negative width.
    for (std::size_t n = 0; n < 4; ++n)
    {
        g.setColour (Palette::bandColour[n].withAlpha (regionAlpha));
        g.fillRect (juce::Rectangle<float> (std::min (edgeX[n], edgeX[n + 1]), plot.getY(),
                                            std::abs (edgeX[n + 1] - edgeX[n]), plot.getHeight()));
    }
}

std::array<float, 5> SpectrumComponent::edgePositions (const BandValues& settings) const
{
    std::array<float, 5> edgeX;

    for (std::size_t i = 0; i < edgeX.size(); ++i)
        edgeX[i] = axes.xForFrequency (settings.edges[i]);

    return edgeX;
}

// Holds everything the background key holds, plus the shown flags, so any background change also
// changes the picture key.
SpectrumComponent::PictureKey SpectrumComponent::pictureKeyFor (float scale,
                                                                const std::array<float, 5>& edgeX) const
{
    return { { getWidth(), getHeight(), scale, edgeX }, showInput, showOutput };
}

juce::Rectangle<int> SpectrumComponent::plotPixels (float scale) const
{
    // The traces are clipped to the plot's rectangle rounded to whole units of the view.
    const auto plot = axes.getPlot();
    // Each edge is rounded in view units before scaling, so the clip matches the rounded plot that
    // `paint` clips the gain lines to. For x 44 and width 120.4 at scale 1.5, this gives left 66
    // and right 246.
    const auto left = static_cast<float> (juce::roundToInt (plot.getX()));
    const auto top = static_cast<float> (juce::roundToInt (plot.getY()));
    const auto right = left + static_cast<float> (juce::roundToInt (plot.getWidth()));
    const auto bottom = top + static_cast<float> (juce::roundToInt (plot.getHeight()));
    return juce::Rectangle<int>::leftTopRightBottom (
        juce::roundToInt (left * scale), juce::roundToInt (top * scale), juce::roundToInt (right * scale),
        juce::roundToInt (bottom * scale));
}

void SpectrumComponent::refreshPicture (float scale, const std::array<float, 5>& edgeX)
{
    const BackgroundKey backgroundFor { getWidth(), getHeight(), scale, edgeX };

    // Everything below the traces changes only with the size and the edges, but its texts and
    // translucent regions cost as much to draw as a trace; it is drawn once into an image at the
    // display's pixel scale and kept while nothing it shows has changed.
    if (background.isNull() || ! (backgroundFor == backgroundKey))
    {
        // At least one pixel each way; RGB with no alpha, as the view is opaque.
        background = juce::Image (juce::Image::RGB,
                                  std::max (1, juce::roundToInt (static_cast<float> (getWidth()) * scale)),
                                  std::max (1, juce::roundToInt (static_cast<float> (getHeight()) * scale)),
                                  false, juce::SoftwareImageType());
        juce::Graphics layer (background);
        // Lets `paintBackground` draw in view units at the display's resolution.
        layer.addTransform (juce::AffineTransform::scale (scale));
        paintBackground (layer, edgeX);
        backgroundKey = backgroundFor;
    }

    if (const auto key = pictureKeyFor (scale, edgeX); picture.isNull() || ! (key == pictureKey))
    {
        // A new picture starts from the background, clipped to the plot's pixels, and holds no
        // trace generation yet.
        picture.reset (background, plotPixels (scale));
        pictureKey = key;
        pictureGeneration = 0;
    }

    // Traces are written only when a change was counted since the last write.
    if (pictureGeneration != traceGeneration)
    {
        changedAreas.clear();
        writeTraces();
    }
}

void SpectrumComponent::writeTraces()
{
    // The scale the picture was built at, which `repaintTraces` reaches only when it still
    // matches.
    const float scale = pictureKey.background.scale;
    const auto clip = picture.getPlot();
    placeBins();

    const std::array<bool, 2> shown { showInput, showOutput };
    // Input dashed, output solid.
    const std::array<TraceStroke, 2> strokes { TraceStroke::dashed (scale), TraceStroke::solid (scale) };
    const auto& traces = currentTraces();

    for (std::size_t t = 0; t < 2; ++t)
    {
        // A hidden trace, or a rate that places no bin inside the axis, clears that trace's
        // coverage.
        if (! shown[t] || bins.xs.empty())
        {
            coverages[t].clear (clip);
            continue;
        }

        const auto& levels = traces[t];
        tracePoints.clear();

        // Point i is trace bin firstBin + i, in picture pixels.
        for (std::size_t i = 0; i < bins.xs.size(); ++i)
            tracePoints.push_back (
                { bins.xs[i] * scale,
                  axes.yForLevel (levels[static_cast<std::size_t> (bins.firstBin) + i]) * scale });

        coverages[t].cover (tracePoints, clip, strokes[t]);
    }

    picture.write (coverages,
                   { Palette::accent.withAlpha (traceAlpha), Palette::accentWarm.withAlpha (traceAlpha) },
                   changedAreas);
    // Marks the picture as current until the next counted change.
    pictureGeneration = traceGeneration;
}

const std::array<SpectrumAnalyser::Trace, 2>& SpectrumComponent::currentTraces() const noexcept
{
    return replayedTraces != nullptr ? *replayedTraces : getAnalyser().getTraces();
}

double SpectrumComponent::currentSampleRate() const noexcept
{
    return replayedTraces != nullptr ? replayedSampleRate : getAnalyser().getAnalysedSampleRate();
}

void SpectrumComponent::paint (juce::Graphics& g)
{
    const auto plot = axes.getPlot();

    // The negated test also catches a NaN size.
    if (! (plot.getWidth() > 0.0f && plot.getHeight() > 0.0f))
    {
        g.fillAll (Palette::inset);
        return;
    }

    const auto top = plot.getY();
    const auto bottom = plot.getBottom();
    const auto settings = BandValues::read (parameterSet);
    const auto edgeX = edgePositions (settings);

    // Never a stale picture, whether or not a tick came before this paint.
    pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    refreshPicture (pixelScale, edgeX);

    // At scale 1 the picture matches view pixels; otherwise it holds physical pixels and is drawn
    // into the local bounds.
    if (pixelScale == 1.0f)
        g.drawImageAt (picture.getImage(), 0, 0);
    else
        g.drawImage (picture.getImage(), getLocalBounds().toFloat());

    {
        // Gain lines are clipped to the plot, since gains beyond ±24 dB fall outside it.
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (juce::roundToInt (plot.getX()), juce::roundToInt (top),
                            juce::roundToInt (plot.getWidth()), juce::roundToInt (plot.getHeight()));

        for (std::size_t n = 0; n < 4; ++n)
        {
            const float lo = std::min (edgeX[n], edgeX[n + 1]);
            const float hi = std::max (edgeX[n], edgeX[n + 1]);
            g.setColour (Palette::bandColour[n].withAlpha (gainLineAlpha));

            // Dashed for drive, solid for level, like the traces' input and output.
            fillDashedHorizontalLine (g, lo, hi, axes.yForGain (settings.drive[n]), gainLineThickness);
            g.fillRect (horizontalLine (lo, hi, axes.yForGain (settings.level[n]), gainLineThickness));
        }
    }

    g.setColour (Palette::textDim.withAlpha (edgeLineAlpha));

    for (std::size_t i = 0; i < edgeX.size(); ++i)
    {
        const int x = juce::roundToInt (edgeX[i]);
        g.drawVerticalLine (x, top, bottom);

        const auto bounds = handles[i]->getBounds();
        const int centreX = bounds.getX() + bounds.getWidth() / 2;
        const int centreY = bounds.getY() + bounds.getHeight() / 2;
        // A leader from the bottom of each edge handle to the top of its edge line, as the handles
        // are pushed apart from their edges.
        g.drawLine (static_cast<float> (centreX), static_cast<float> (centreY + Handle::size / 2),
                    static_cast<float> (x), top, 1.0f);
    }

    for (std::size_t j = 0; j < gainHandleCount; ++j)
    {
        const auto bounds = handles[firstGainHandle + j]->getBounds();
        const juce::Point<float> centre { static_cast<float> (bounds.getX() + bounds.getWidth() / 2),
                                          static_cast<float> (bounds.getY() + bounds.getHeight() / 2) };
        const auto anchor = anchors[j];

        // A leader is drawn only when the handle was moved off its anchor; the negated test also
        // skips NaN distances.
        if (! (centre.getDistanceFrom (anchor) > leaderMinimumLength))
            continue;

        g.setColour (Palette::bandColour[j / 2].withAlpha (leaderAlpha));
        g.drawLine ({ anchor, centre }, 1.0f);
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (anchor));
    }

    // Drawn last, over the regions and lines at the plot's border.
    g.setColour (Palette::line);
    fillFrame (g, plot);
}

void SpectrumComponent::placeBins()
{
    const auto rate = currentSampleRate();

    // Bin positions depend only on the plot and the rate. An empty list is rebuilt each time.
    if (bins.plot == axes.getPlot() && bins.sampleRate == rate && ! bins.xs.empty())
        return;

    bins.plot = axes.getPlot();
    bins.sampleRate = rate;
    bins.xs.clear();
    bins.firstBin = 0;

    // Bin 0 (DC) is never drawn.
    const double binWidth = rate / SpectrumAnalyser::fftSize;

    // At 48 kHz a bin is 48000 / 8192 ≈ 5.86 Hz wide: bin 4 (23.4 Hz) is the first drawn and bin
    // 4096 (24 kHz) the last. At 96 kHz, bins above 2048 fall past the axis.
    for (int k = 1; k <= traceBins; ++k)
    {
        const double f = k * binWidth;

        // The negated test also skips NaN frequencies.
        if (! (f >= SpectrumAxes::lowestFrequency && f <= SpectrumAxes::highestFrequency))
            continue;

        if (bins.xs.empty())
            bins.firstBin = k;

        bins.xs.push_back (axes.xForFrequency (f));
    }
}

} // namespace tamarind::ui
