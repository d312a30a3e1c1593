/*
 * Builds a long-term power spectrum from interleaved audio and draws input against output as a
 * PNG. LongTermSpectrum::add gathers samples in `pending` until one full frame is there.
 * analyseFrame then hands each channel in turn to the shared analyser, which adds its power into
 * `powerSum`, and `frameCount` counts the frames. levelsDb turns the sums into mean levels in
 * decibels, so it should be called after the last add. drawSpectrumPicture reads both spectra and
 * draws, in order, the bands, the grid, the edge lines, the traces, the edge label boxes, the
 * frame, the title, the legend and any notice, then encodes the image.
 */
#include "Spectrum.h"

#include "Options.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace tamarind::render
{

namespace
{
// Frames do not overlap: for an average over a whole file the lost window edges do not matter,
// and it halves the cost of the analysis.
constexpr int hopSize = LongTermSpectrum::frameSize;
// The level given to zero power, and to every bin when nothing was analysed; yFor clamps it onto
// the bottom edge of the plot.
constexpr double silenceDb = -200.0;

constexpr int pictureWidth = 1200;
constexpr int pictureHeight = 640;
// Ascending; the label code relies on that order, and lines above the file's Nyquist frequency are
// skipped.
constexpr std::array<double, 12> gridHz { 20.0,   50.0,   100.0,   200.0,   500.0,   1000.0,
                                          2000.0, 5000.0, 10000.0, 20000.0, 50000.0, 100000.0 };
constexpr double lowestHz = 20.0;
// The plot's height covers this many decibels below topDb: eight 12 dB steps.
constexpr double dbSpan = 96.0;

double decibels (double power)
{
    // Power 1 gives 0 dB and power 0.01 gives -20 dB; zero or negative power gives silenceDb
    // instead of minus infinity.
    return power > 0.0 ? 10.0 * std::log10 (power) : silenceDb;
}
} // namespace

// At least one channel, so that the buffer has room for a frame and the 1 / channels share in
// analyseFrame never divides by zero.
LongTermSpectrum::LongTermSpectrum (int channelCount, double sampleRateToUse)
    : channels (std::max (channelCount, 1))
    , rate (sampleRateToUse)
    , pending (static_cast<size_t> (frameSize * channels), 0.0f)
{
}

// `interleaved` must hold `frames` × channels samples. Each pass copies as many frames as still
// fit in `pending`. With 100 free frames and 300 given, the first pass takes 100 and analyses the
// full frame, and the next pass takes the other 200.
void LongTermSpectrum::add (const float* interleaved, int frames)
{
    while (frames > 0)
    {
        const auto taken = std::min (frames, frameSize - pendingFrames);
        std::copy (interleaved, interleaved + taken * channels, pending.begin() + pendingFrames * channels);
        pendingFrames += taken;
        interleaved += taken * channels;
        frames -= taken;

        if (pendingFrames == frameSize)
        {
            analyseFrame (pending, *powerSum);
            ++frameCount;
            // The hop equals the frame size, so this shift copies nothing and pendingFrames drops
            // back to 0.
            std::copy (pending.begin() + hopSize * channels, pending.end(), pending.begin());
            pendingFrames -= hopSize;
        }
    }
}

// It is const yet writes `*channel` and runs the analyser, because both sit behind pointers. Each
// channel adds with weight 1 / channels, so the sum over channels is their mean; a stereo frame
// adds half of each side.
void LongTermSpectrum::analyseFrame (const std::vector<float>& frame, PowerSpectrum& sums) const
{
    const double share = 1.0 / channels;

    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < frameSize; ++i)
            (*channel)[static_cast<size_t> (i)] = frame[static_cast<size_t> (i * channels + c)];

        analyser->addChannelPower (channel->data(), sums, share);
    }
}

std::vector<double> LongTermSpectrum::levelsDb() const
{
    // It works on copies, so a padded partial frame never enters the stored sums and repeated
    // calls return the same levels.
    auto sums = *powerSum;
    auto count = frameCount;

    // The padding happens only while no full frame exists; after that, leftover frames short of a
    // frame are left out of the average.
    if (count == 0 && pendingFrames > 0)
    {
        // The frames that came, then silence: a short render still shows its spectrum.
        auto padded = pending;
        std::fill (padded.begin() + pendingFrames * channels, padded.end(), 0.0f);
        analyseFrame (padded, sums);
        count = 1;
    }

    std::vector<double> levels (sums.size());

    for (size_t k = 0; k < sums.size(); ++k)
        levels[k] = count > 0 ? decibels (sums[k] / static_cast<double> (count)) : silenceDb;

    return levels;
}

// Spans are expected from left to right. A label takes the lowest row whose previous label ended,
// plus `gap`, at or before its left edge; if no row is free it goes to the top row. With gap 6,
// spans (0,50), (40,50) and (100,20) get rows 0, 1 and 0, because 40 < 56 but 100 ≥ 56. A rowCount
// of 0 is treated as 1.
std::vector<size_t> labelRows (const std::vector<std::pair<float, float>>& spans, float gap, size_t rowCount)
{
    std::vector<float> rowFreeFrom (std::max<size_t> (rowCount, 1), std::numeric_limits<float>::lowest());
    std::vector<size_t> rows;

    for (const auto& [left, width] : spans)
    {
        size_t row = 0;

        while (row + 1 < rowFreeFrom.size() && left < rowFreeFrom[row])
            ++row;

        rowFreeFrom[row] = left + width + gap;
        rows.push_back (row);
    }

    return rows;
}

// At 48 kHz the axis runs from 20 Hz to 24 kHz.
FrequencyAxis frequencyAxisFor (double sampleRate)
{
    FrequencyAxis axis;
    axis.lowestHz = lowestHz;
    axis.highestHz = sampleRate / 2.0;
    return axis;
}

SpectrumPicture drawSpectrumPicture (const LongTermSpectrum& input, const LongTermSpectrum& output,
                                     const SpectrumLabels& labels, const InputFacts& facts)
{
    const auto inputLevels = input.levelsDb();
    const auto outputLevels = output.levelsDb();
    const auto axis = frequencyAxisFor (input.sampleRate());
    const auto highestHz = axis.highestHz;
    // Bin k of the levels lies at k × binHz; the trace uses this to map pixel columns to bins.
    const auto binHz = input.sampleRate() / LongTermSpectrum::frameSize;
    SpectrumPicture picture;

    // A silent input takes precedence over a short one, so at most one notice is set.
    if (facts.silent)
        picture.notice = "the input is silent: there is no spectrum of it to show";
    else if (facts.frames < LongTermSpectrum::frameSize)
        picture.notice = "the input is too short for a long-term spectrum: " + std::to_string (facts.frames)
                         + " of the " + std::to_string (LongTermSpectrum::frameSize)
                         + " frames that one measurement takes, the rest silence";

    // The margins leave 70 px on the left for dB labels, 50 px at the top for title and legend,
    // and 60 px below for frequency labels and the caption.
    const juce::Rectangle<float> plot (70.0f, 50.0f, pictureWidth - 100.0f, pictureHeight - 110.0f);
    auto xFor = [&] (double hz)
    { return plot.getX() + plot.getWidth() * static_cast<float> (axis.position (hz)); };

    const auto loudest = std::max (*std::max_element (inputLevels.begin(), inputLevels.end()),
                                   *std::max_element (outputLevels.begin(), outputLevels.end()));
    // Adds 3 dB of headroom to the loudest level and rounds up to a multiple of 12, but never
    // below -60. A loudest level of -20 gives -12, 10 gives 24, and a silent pair at -200 gives
    // -60.
    const auto topDb = std::max (-60.0, std::ceil ((loudest + 3.0) / 12.0) * 12.0);
    auto yFor = [&] (double db)
    {
        const auto clamped = std::clamp (db, topDb - dbSpan, topDb);
        return plot.getY() + plot.getHeight() * static_cast<float> ((topDb - clamped) / dbSpan);
    };

    juce::Image image (juce::Image::ARGB, pictureWidth, pictureHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff16181d));

    // Bands between the edges, alternately shaded, with their names.
    g.setFont (14.0f);

    // The five edges bound four bands. Each edge is clamped to the axis, so a band wholly above
    // Nyquist collapses to zero width and is skipped.
    for (int band = 0; band < 4; ++band)
    {
        const auto left = xFor (std::clamp (labels.edges[static_cast<size_t> (band)], lowestHz, highestHz));
        const auto right =
            xFor (std::clamp (labels.edges[static_cast<size_t> (band + 1)], lowestHz, highestHz));

        if (right <= left)
            continue;

        g.setColour (band % 2 == 0 ? juce::Colour (0xff1f232b) : juce::Colour (0xff252a33));
        g.fillRect (juce::Rectangle<float> (left, plot.getY(), right - left, plot.getHeight()));
        // A band too narrow for its name shows its number, or nothing rather than a cut name.
        const auto room = right - left - 4.0f;
        const auto number = juce::String (band + 1);
        // Takes "Band n" if it fits, otherwise the bare number, otherwise an empty string.
        const auto name = g.getCurrentFont().getStringWidthFloat ("Band " + number) <= room ? "Band " + number
                          : g.getCurrentFont().getStringWidthFloat (number) <= room         ? number
                                                                                            : juce::String();
        g.setColour (juce::Colour (0xff8a93a6));
        g.drawText (name, juce::Rectangle<float> (left, plot.getY() + 4.0f, right - left, 18.0f),
                    juce::Justification::centred, false);
    }

    // Grid.
    g.setFont (12.0f);

    for (const auto hz : gridHz)
    {
        if (hz > highestHz)
            continue;

        const auto x = xFor (hz);
        g.setColour (juce::Colour (0x30ffffff));
        g.drawVerticalLine (juce::roundToInt (x), plot.getY(), plot.getBottom());
        g.setColour (juce::Colour (0xffa0a8b8));
        // At and above 1 kHz the label is shown in kilohertz, so 2000 Hz reads "2k".
        g.drawText (hz >= 1000.0 ? juce::String (hz / 1000.0) + "k" : juce::String (hz),
                    juce::Rectangle<float> (x - 30.0f, plot.getBottom() + 6.0f, 60.0f, 16.0f),
                    juce::Justification::centred);
    }

    // The axis ends at the Nyquist frequency, which is named where the grid label below it is not
    // near.
    auto nearestGridHz = lowestHz;

    // Finds the highest grid line at or below Nyquist; because gridHz ascends, the last match
    // wins.
    for (const auto hz : gridHz)
        if (hz <= highestHz)
            nearestGridHz = hz;

    // At 48 kHz the 24 kHz end lies about 28 px right of the 20 kHz line and gets no label. At 96
    // kHz, 48 kHz lies about 124 px right of it and is named.
    if (xFor (highestHz) - xFor (nearestGridHz) > 40.0f)
    {
        g.setColour (juce::Colour (0xffa0a8b8));
        // Two decimals with trailing zeros and point removed: 48 kHz reads "48k" and 22.05 kHz
        // reads "22.05k".
        g.drawText (juce::String (highestHz / 1000.0, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
                        + "k",
                    juce::Rectangle<float> (plot.getRight() - 30.0f, plot.getBottom() + 6.0f, 60.0f, 16.0f),
                    juce::Justification::centred);
    }

    // From topDb down to topDb - 96 inclusive, this draws nine lines.
    for (auto db = topDb; db >= topDb - dbSpan; db -= 12.0)
    {
        const auto y = yFor (db);
        g.setColour (juce::Colour (0x30ffffff));
        g.drawHorizontalLine (juce::roundToInt (y), plot.getX(), plot.getRight());
        g.setColour (juce::Colour (0xffa0a8b8));
        g.drawText (juce::String (juce::roundToInt (db)) + " dB",
                    juce::Rectangle<float> (0.0f, y - 8.0f, plot.getX() - 8.0f, 16.0f),
                    juce::Justification::centredRight);
    }

    // Edge markers. Each label sits in a box of its own, in the lowest row where its neighbours
    // leave room; the dashed lines are drawn first and stop at their boxes, and the boxes cover
    // whatever passes behind them, so no line and no grid crosses the text.
    g.setFont (12.0f);
    constexpr float labelHeight = 16.0f;
    constexpr float labelGap = 6.0f;
    struct EdgeLabel
    {
        float x;
        juce::String text;
        float left;
        float width;
    };

    std::vector<EdgeLabel> edgeLabels;

    for (const auto hz : labels.edges)
    {
        // Edges outside the axis get neither a dashed line nor a box.
        if (hz < lowestHz || hz > highestHz)
            continue;

        char text[32];
        // Below 1 kHz one decimal is kept; 440 Hz reads "440.0 Hz".
        std::snprintf (text, sizeof (text), hz < 1000.0 ? "%.1f Hz" : "%.0f Hz", hz);
        const auto x = xFor (hz);
        const auto width = g.getCurrentFont().getStringWidthFloat (text) + 8.0f;
        // Shifts the box sideways so that it stays within the plot's frame, even when its edge
        // sits near either end of the axis.
        const auto left = std::clamp (x - width / 2.0f, plot.getX() + 1.0f, plot.getRight() - width - 1.0f);
        edgeLabels.push_back ({ x, text, left, width });
    }

    std::vector<std::pair<float, float>> spans;

    for (const auto& label : edgeLabels)
        spans.emplace_back (label.left, label.width);

    // Up to five labels, so five rows are always enough for each to find one with room.
    const auto rows = labelRows (spans, labelGap, labels.edges.size());
    std::vector<std::pair<juce::Rectangle<float>, juce::String>> boxes;

    for (size_t i = 0; i < edgeLabels.size(); ++i)
    {
        const auto& label = edgeLabels[i];
        // Row 0 sits just above the plot's bottom, and each row above it is 20 px higher (16 px of
        // box plus 4 px of space).
        const juce::Rectangle<float> box (
            label.left, plot.getBottom() - (labelHeight + 4.0f) * static_cast<float> (rows[i] + 1),
            label.width, labelHeight);
        g.setColour (juce::Colour (0xffe0c060));
        const float dashes[] = { 6.0f, 4.0f };
        // Starts 24 px below the plot's top, under the band names, and stops at its box's top.
        g.drawDashedLine (juce::Line<float> (label.x, plot.getY() + 24.0f, label.x, box.getY()), dashes, 2,
                          1.5f);
        boxes.emplace_back (box, label.text);
    }

    // Traces: each pixel column shows the mean power of the bins it covers, or the nearest bins'
    // interpolation where columns are narrower than a bin.
    auto trace = [&] (const std::vector<double>& levels)
    {
        juce::Path line;
        const auto columns = static_cast<int> (plot.getWidth());

        for (int column = 0; column <= columns; ++column)
        {
            // The inverse of xFor: column 0 is 20 Hz and column `columns` is Nyquist.
            auto hzAt = [&] (double c) { return lowestHz * std::pow (highestHz / lowestHz, c / columns); };
            const auto lowBin = hzAt (column - 0.5) / binHz;
            const auto highBin = hzAt (column + 0.5) / binHz;
            // These are the bins whose centres fall inside the column's span of half a pixel on
            // either side.
            const auto first = static_cast<size_t> (std::ceil (lowBin));
            const auto last = std::min (static_cast<size_t> (std::floor (highBin)), levels.size() - 1);
            double db = 0.0;

            // Powers, not decibels, are averaged, so one strong bin dominates the column as it
            // would in the signal.
            if (first <= last)
            {
                double power = 0.0;

                for (auto k = first; k <= last; ++k)
                    power += std::pow (10.0, levels[k] / 10.0);

                db = decibels (power / static_cast<double> (last - first + 1));
            }
            else
            {
                // Interpolation in decibels between the two bins around the column's centre. The
                // cap at size − 2 keeps `below + 1` inside the levels.
                const auto position =
                    std::min (hzAt (column) / binHz, static_cast<double> (levels.size() - 2));
                const auto below = static_cast<size_t> (position);
                const auto fraction = position - static_cast<double> (below);
                db = levels[below] + (levels[below + 1] - levels[below]) * fraction;
            }

            const auto point = juce::Point<float> (plot.getX() + static_cast<float> (column), yFor (db));

            // The first column starts the path; each later column joins it with a straight
            // segment.
            if (column == 0)
                line.startNewSubPath (point);
            else
                line.lineTo (point);
        }

        return line;
    };

    const auto inputColour = juce::Colour (0xff7fa7d9);
    const auto outputColour = juce::Colour (0xfff08a4b);
    g.setColour (inputColour);
    g.strokePath (trace (inputLevels), juce::PathStrokeType (1.5f));
    g.setColour (outputColour);
    // Output is drawn second and thicker, so it lies over the input where they meet.
    g.strokePath (trace (outputLevels), juce::PathStrokeType (2.0f));

    // The boxes come last, over the traces as well, so that nothing crosses their text.
    for (const auto& [box, text] : boxes)
    {
        // Filled with the background colour, so the dashed lines, the grid and the traces behind
        // the box vanish under its text.
        g.setColour (juce::Colour (0xff16181d));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (juce::Colour (0xffe0c060));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
        g.drawText (text, box, juce::Justification::centred, false);
    }

    g.setColour (juce::Colour (0xff505868));
    g.drawRect (plot, 1.0f);

    // Title and legend.
    g.setColour (juce::Colours::white);
    g.setFont (18.0f);
    // The title's width stops 260 px short of the plot's right edge, leaving room for the legend.
    g.drawText (labels.title, juce::Rectangle<float> (plot.getX(), 12.0f, plot.getWidth() - 260.0f, 26.0f),
                juce::Justification::centredLeft);
    g.setFont (14.0f);

    // The swatches sit 220 and 110 px left of the plot's right edge, with their names 30 px
    // further right.
    for (const auto& [name, colour, offset] :
         { std::tuple { "input", inputColour, 220.0f }, std::tuple { "output", outputColour, 110.0f } })
    {
        const auto x = plot.getRight() - offset;
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x, 22.0f, 24.0f, 4.0f));
        g.setColour (juce::Colours::white);
        g.drawText (name, juce::Rectangle<float> (x + 30.0f, 14.0f, 70.0f, 20.0f),
                    juce::Justification::centredLeft);
    }

    g.setColour (juce::Colour (0xffa0a8b8));
    g.setFont (12.0f);
    g.drawText ("frequency (Hz), long-term average; 0 dB = full-scale sine",
                juce::Rectangle<float> (plot.getX(), plot.getBottom() + 26.0f, plot.getWidth(), 18.0f),
                juce::Justification::centred);

    if (! picture.notice.empty())
    {
        // Capitalises the first byte of the notice.
        const auto text =
            juce::String (picture.notice.substr (0, 1)).toUpperCase() + picture.notice.substr (1);
        const auto box = plot.withSizeKeepingCentre (plot.getWidth() - 80.0f, 60.0f);
        g.setColour (juce::Colour (0xe016181d));
        g.fillRoundedRectangle (box, 6.0f);
        g.setColour (juce::Colour (0xfff0d080));
        g.drawRoundedRectangle (box, 6.0f, 1.5f);
        g.setFont (16.0f);
        // The notice is wrapped onto at most two lines within the box.
        g.drawFittedText (text, box.reduced (12.0f).toNearestInt(), juce::Justification::centred, 2);
    }

    juce::MemoryOutputStream png;

    // A failed PNG encoding throws UserError instead of returning an empty picture.
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        throw UserError ("cannot draw the spectrum picture");

    picture.png = png.getMemoryBlock();
    return picture;
}

} // namespace tamarind::render
