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

constexpr float silenceThreshold = 1.0e-5f;
constexpr float floorDb = -100.0f;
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
    if (std::isnan (value) || value == std::numeric_limits<float>::infinity())
        return 1.0f;

    return std::max (0.0f, value);
}

float peakDb (float linear)
{
    if (! (linear > 0.0f))
        return floorDb;

    return std::max (floorDb, 20.0f * std::log10 (std::min (linear, std::numeric_limits<float>::max())));
}
} // namespace

Meter::Meter()
{
    // It paints its whole area, so its repaints leave the panel behind it alone.
    setOpaque (true);
}

bool Meter::Appearance::operator== (const Appearance& other) const
{
    const auto sameZones = [] (const BarZones& a, const BarZones& b)
    {
        return a.top == b.top && a.bottom == b.bottom && a.low == b.low && a.middle == b.middle
               && a.high == b.high;
    };

    return peakText == other.peakText && rmsText == other.rmsText && channelCount == other.channelCount
           && clipLit == other.clipLit && sameZones (bars[0], other.bars[0])
           && sameZones (bars[1], other.bars[1]);
}

Meter::Appearance Meter::appearance() const
{
    Appearance a;
    a.peakText = peakText();
    a.rmsText = rmsText();
    a.channelCount = channelCount;
    a.clipLit = isClipLit();

    for (std::size_t c = 0; c < 2; ++c)
        if (static_cast<int> (c) < channelCount)
            a.bars[c] = barZones (peak[c], getHeight());

    return a;
}

bool Meter::update (const std::array<float, 2>& peaks, const std::array<float, 2>& rmsValues, int channels,
                    bool isNew, double elapsedSeconds)
{
    const double t = std::isfinite (elapsedSeconds) ? std::max (0.0, elapsedSeconds) : 0.0;

    channelCount = std::clamp (channels, 0, 2);
    clipHoldSeconds = std::max (clipHoldSeconds - t, 0.0);

    const auto peakFall = static_cast<float> (std::exp (-std::log (10.0) * t)); // 20 dB per second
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

        if (static_cast<int> (c) >= channelCount)
        {
            peak[c] = 0.0f;
            rms[c] = 0.0f;
        }

        if (isNew && peak[c] >= 1.0f)
            clipHoldSeconds = clipHoldTime;
    }

    // Thirty ticks a second mostly repeat the picture: a meter at rest, or a publication that moves
    // no number and no bar, repaints nothing. A resize repaints anyway.
    auto now = appearance();

    if (now == shown)
        return false;

    shown = std::move (now);
    repaint();
    return true;
}

juce::String Meter::levelText (float linear)
{
    if (linear < silenceThreshold)
        return "-inf";

    return juce::String (peakDb (linear), 1);
}

Meter::BarZones Meter::barZones (float peakValue, int height)
{
    const auto barHeight =
        static_cast<float> (std::max (height - barSpaceBelow - static_cast<int> (barTop), 1));
    const auto y = [barHeight] (float v) { return barTop + barHeight * (1.0f - std::clamp (v, 0.0f, 1.0f)); };
    const auto level = y ((peakDb (peakValue) + scaleRangeDb) / scaleRangeDb);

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
    zones.high = lit (barTop, y (middleZoneTop));
    return zones;
}

float Meter::barX (int index, int channels, int width)
{
    const auto centreX = static_cast<float> (width) * 0.5f;

    if (channels == 1)
        return centreX - oneBarOffset;

    return static_cast<float> (index) * barPitch + centreX - twoBarOffset;
}

juce::String Meter::peakText() const
{
    return levelText (std::max (peak[0], peak[1]));
}

juce::String Meter::rmsText() const
{
    if (channelCount == 0)
        return levelText (0.0f);

    const auto r0 = static_cast<double> (rms[0]);
    const auto r1 = static_cast<double> (rms[1]);
    return levelText (static_cast<float> (std::sqrt ((r0 * r0 + r1 * r1) / channelCount)));
}

void Meter::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const bool clipLit = isClipLit();

    g.fillAll (Palette::panel);

    applyFont (g, 12.0f, true);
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
