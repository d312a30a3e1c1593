/*
 * Draws a one- or two-channel level meter: a peak text, per-channel bars coloured by zone, a
 * combined RMS text and a held clip marker. A caller passes fresh or stale readings to update on
 * each tick. update replaces or decays the stored peaks and RMS values, builds an Appearance
 * snapshot and compares it with the last one shown, so that only the changed strips are repainted.
 * paint redraws everything from the same stored state, so barZones, barX and the text helpers must
 * give the same answers in both paths.
 */
#include "Meter.h"

#include "Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tamarind::ui
{

namespace
{
const juce::Colour lowZoneColour { 0xff8bbba1 };
const juce::Colour middleZoneColour { 0xffd7ba78 };
const juce::Colour clipColour { 0xffe47570 };

// 1e-5 is -100 dBFS, the same as floorDb; below it the texts read -inf.
constexpr float silenceThreshold = 1.0e-5f;
constexpr float floorDb = -100.0f;
// A bar spans 60 dB, with 0 dBFS at its top and -60 dBFS at its bottom.
constexpr float scaleRangeDb = 60.0f;
constexpr float lowZoneTop = 0.8f;     // -12 dBFS
constexpr float middleZoneTop = 0.95f; // -3 dBFS
constexpr int barSpaceBelow = 65;      // label, RMS value and caption under the bars
constexpr double clipHoldTime = 1.0;
constexpr double rmsDecaySeconds = 0.6;
constexpr float twoBarOffset = 11.0f; // two 9-pixel bars with a 4-pixel gap, centred
constexpr float barPitch = 13.0f;
constexpr float oneBarOffset = 5.0f;

/** What a meter makes of a published value it cannot trust: non-finite reads as full scale, as
    the audio side treats non-finite samples; below zero reads as silence. */
float sanitise (float value)
{
    // Only positive infinity is tested here; negative infinity falls to zero in the line below.
    if (std::isnan (value) || value == std::numeric_limits<float>::infinity())
        return 1.0f;

    return std::max (0.0f, value);
}

float peakDb (float linear)
{
    if (! (linear > 0.0f))
        return floorDb;

    // Clamping to the largest float keeps log10 finite. A value of 0.5 gives about -6.0 dB; zero,
    // a negative value or NaN gives the -100 dB floor.
    return std::max (floorDb, 20.0f * std::log10 (std::min (linear, std::numeric_limits<float>::max())));
}
} // namespace

Meter::Meter()
{
    // It paints its whole area, so its repaints leave the panel behind it alone.
    setOpaque (true);
}

namespace
{
/** The level a text shows: its value in decibels, or -inf for "-inf". Equal levels give equal
    texts, so a text need not be built while its level stands still. */
float textLevel (float linear)
{
    return linear < silenceThreshold ? -std::numeric_limits<float>::infinity() : peakDb (linear);
}

bool sameZones (const Meter::BarZones& a, const Meter::BarZones& b)
{
    return a.top == b.top && a.bottom == b.bottom && a.low == b.low && a.middle == b.middle
           && a.high == b.high;
}

/** The top of the lit part of a bar: where its level line is drawn. */
float litTop (const Meter::BarZones& zones)
{
    // Zones are tried from the highest on screen down, so the first lit one holds the level line;
    // a bar with nothing lit yields its bottom.
    for (const auto& zone : { zones.high, zones.middle, zones.low })
        if (! zone.isEmpty())
            return zone.getStart();

    return zones.bottom;
}
} // namespace

Meter::Appearance Meter::appearance() const
{
    Appearance a;
    a.peakLevel = textLevel (std::max (peak[0], peak[1]));
    a.rmsLevel = textLevel (shownRms());
    a.channelCount = channelCount;
    a.height = getHeight();
    a.clipLit = isClipLit();

    // Bars beyond the channel count stay default, so an unused channel never differs between
    // snapshots.
    for (std::size_t c = 0; c < 2; ++c)
        if (static_cast<int> (c) < channelCount)
            a.bars[c] = barZones (peak[c], getHeight());

    return a;
}

bool Meter::update (const std::array<float, 2>& peaks, const std::array<float, 2>& rmsValues, int channels,
                    bool isNew, double elapsedSeconds)
{
    // A non-finite or negative elapsed time counts as none, so neither the decay nor the clip hold
    // runs backwards.
    const double t = std::isfinite (elapsedSeconds) ? std::max (0.0, elapsedSeconds) : 0.0;

    channelCount = std::clamp (channels, 0, 2);
    clipHoldSeconds = std::max (clipHoldSeconds - t, 0.0);

    // The factor is 10 to the power -t; a 1/30 s tick scales the peak by about 0.926, a drop of
    // 0.67 dB.
    const auto peakFall = static_cast<float> (std::exp (-std::log (10.0) * t)); // 20 dB per second
    // After 0.6 s an RMS value is at 1/e, about 37 percent, of where it started.
    const auto rmsFall = std::exp (-t / rmsDecaySeconds);

    for (std::size_t c = 0; c < 2; ++c)
    {
        if (isNew)
        {
            peak[c] = sanitise (peaks[c]);
            rms[c] = sanitise (rmsValues[c]);
        }
        else
        {
            peak[c] = peak[c] * peakFall;
            rms[c] = static_cast<float> (static_cast<double> (rms[c]) * rmsFall);
        }

        // Unused channels are zeroed before the clip test, so they can neither light CLIP nor add
        // to shownRms.
        if (static_cast<int> (c) >= channelCount)
        {
            peak[c] = 0.0f;
            rms[c] = 0.0f;
        }

        // NaN and infinity were sanitised to 1.0 and so light the clip marker too; only fresh
        // readings restart the one-second hold.
        if (isNew && peak[c] >= 1.0f)
            clipHoldSeconds = clipHoldTime;
    }

    // Thirty ticks a second mostly repeat the picture: a meter at rest, or a publication that moves
    // no number and no bar, repaints nothing; otherwise only what moved is repainted.
    const auto now = appearance();
    const int w = getWidth();
    const int h = getHeight();
    changedAreas.clear();

    // A new channel count or height moves every element, so the whole meter is repainted and both
    // cached texts are rebuilt.
    if (now.channelCount != shown.channelCount || now.height != shown.height)
    {
        shownPeakText = peakText();
        shownRmsText = rmsText();
        changedAreas.add (getLocalBounds());
    }
    else
    {
        // peakText is built only when the level moved, since equal levels give equal texts.
        if (now.peakLevel != shown.peakLevel || now.clipLit != shown.clipLit)
        {
            auto text = peakText();

            // A moved level can still round to the same one-decimal text; the strip is repainted
            // only if the text or its clip colour differs.
            if (text != shownPeakText || now.clipLit != shown.clipLit)
                changedAreas.add ({ 0, 0, w, 19 });

            shownPeakText = std::move (text);
        }

        // Rows 30 to 42 hold the CLIP caption that paint draws.
        if (now.clipLit != shown.clipLit)
            changedAreas.add ({ 0, 30, w, 12 });

        for (int c = 0; c < channelCount; ++c)
        {
            const auto& before = shown.bars[static_cast<std::size_t> (c)];
            const auto& after = now.bars[static_cast<std::size_t> (c)];

            if (sameZones (before, after))
                continue;

            // Only the level line moves: the rows between where it was and where it is change.
            const float top = std::min (litTop (before), litTop (after));
            const float bottom = std::max (litTop (before), litTop (after));
            // The area is rounded out to whole pixels and grown by a row above and below, so the
            // line's fractional edges are covered.
            changedAreas.add (juce::Rectangle<float> (barX (c, channelCount, w), top, barWidth, bottom - top)
                                  .getSmallestIntegerContainer()
                                  .expanded (0, 1));
        }

        if (now.rmsLevel != shown.rmsLevel)
        {
            auto text = rmsText();

            // This strip covers the RMS value that paint draws from h - 40.
            if (text != shownRmsText)
                changedAreas.add ({ 0, h - 42, w, 22 });

            shownRmsText = std::move (text);
        }
    }

    shown = now;

    for (const auto& area : changedAreas)
        repaint (area);

    // True when any area was scheduled for repainting.
    return ! changedAreas.isEmpty();
}

juce::String Meter::levelText (float linear)
{
    if (linear < silenceThreshold)
        return "-inf";

    return juce::String (peakDb (linear), 1);
}

Meter::BarZones Meter::barZones (float peakValue, int height)
{
    // The bar's height is what remains below barTop after the space for the texts, and it is at
    // least one pixel.
    const auto barHeight =
        static_cast<float> (std::max (height - barSpaceBelow - static_cast<int> (barTop), 1));
    // Maps 0..1 to screen rows from the top down, clamped: 1 lands on barTop and 0 on the bar's
    // bottom.
    const auto y = [barHeight] (float v) { return barTop + barHeight * (1.0f - std::clamp (v, 0.0f, 1.0f)); };
    // For example, a peak of 0.5 is -6.02 dB, and (-6.02 + 60) / 60 is about 0.90, which falls
    // between 0.8 and 0.95, the middle zone.
    const auto level = y ((peakDb (peakValue) + scaleRangeDb) / scaleRangeDb);

    // A zone lights from the level line, or from its own top if the level is higher, down to its
    // bottom; a level below the zone leaves it empty.
    const auto lit = [level] (float zoneTop, float zoneBottom)
    {
        const auto top = std::max (zoneTop, level);
        return zoneBottom > top ? juce::Range<float> (top, zoneBottom) : juce::Range<float>();
    };

    BarZones zones;
    zones.top = barTop;
    zones.bottom = y (0.0f);
    zones.low = lit (y (lowZoneTop), y (0.0f));
    zones.middle = lit (y (middleZoneTop), y (lowZoneTop));
    // For a 0.5 peak, low is fully lit, middle is lit from the level line down to y(0.8), and high
    // is empty.
    zones.high = lit (barTop, y (middleZoneTop));
    return zones;
}

float Meter::barX (int index, int channels, int width)
{
    const auto centreX = static_cast<float> (width) * 0.5f;

    // A single bar is centred on its own; two bars sit barPitch apart, with the pair centred.
    if (channels == 1)
        return centreX - oneBarOffset;

    return static_cast<float> (index) * barPitch + centreX - twoBarOffset;
}

juce::String Meter::peakText() const
{
    return levelText (std::max (peak[0], peak[1]));
}

float Meter::shownRms() const
{
    if (channelCount == 0)
        return 0.0f;

    const auto r0 = static_cast<double> (rms[0]);
    const auto r1 = static_cast<double> (rms[1]);
    // Takes the root of the mean square over the present channels, whose unused partners were
    // zeroed. Stereo values 0.5 and 0.3 give sqrt((0.25 + 0.09) / 2), about 0.41.
    return static_cast<float> (std::sqrt ((r0 * r0 + r1 * r1) / channelCount));
}

juce::String Meter::rmsText() const
{
    return levelText (shownRms());
}

void Meter::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const bool clipLit = isClipLit();

    // The panel colour fills every pixel, as the opaque flag set in the constructor requires.
    g.fillAll (Palette::panel);

    applyFont (g, 12.0f, true);
    // The peak text takes the clip colour while the hold lasts.
    g.setColour (clipLit ? clipColour : Palette::text);
    g.drawText (peakText(), 0, 0, w, 18, juce::Justification::centred, true);

    applyFont (g, 9.0f, false);
    g.setColour (Palette::textDim);
    g.drawText ("PEAK dBFS", 0, 19, w, 14, juce::Justification::centred, true);

    for (int i = 0; i < channelCount; ++i)
    {
        const auto x = barX (i, channelCount, w);
        const auto zones = barZones (peak[static_cast<std::size_t> (i)], h);

        g.setColour (Palette::line);
        // The unlit track is drawn first and the lit zones are laid over it.
        g.fillRect (x, barTop, barWidth, zones.bottom - barTop);

        const std::pair<juce::Range<float>, juce::Colour> lit[] = { { zones.low, lowZoneColour },
                                                                    { zones.middle, middleZoneColour },
                                                                    { zones.high, clipColour } };

        for (const auto& [range, colour] : lit)
        {
            if (range.isEmpty())
                continue;

            g.setColour (colour);
            g.fillRect (x, range.getStart(), barWidth, range.getLength());
        }

        g.setColour (Palette::textDim);
        applyFont (g, 9.0f, false);
        // Mono shows M; stereo shows L, then R.
        const auto* label = channelCount == 1 ? "M" : (i == 0 ? "L" : "R");
        g.drawText (label, juce::Rectangle<float> (x - 2.0f, static_cast<float> (h - 61), 13.0f, 12.0f),
                    juce::Justification::centred, true);
    }

    applyFont (g, 12.0f, true);
    g.setColour (Palette::text);
    g.drawText (rmsText(), 0, h - 40, w, 18, juce::Justification::centred, true);

    applyFont (g, 9.0f, false);
    g.setColour (Palette::textDim);
    g.drawText ("RMS dBFS", 0, h - 21, w, 13, juce::Justification::centred, true);

    if (clipLit)
    {
        g.setColour (clipColour);
        applyFont (g, 9.0f, true);
        g.drawText ("CLIP", 0, 32, w, 10, juce::Justification::centred, true);
    }
}

} // namespace tamarind::ui
