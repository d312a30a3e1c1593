#include "TracePicture.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tamarind::ui
{

namespace
{
bool sameColumn (const TraceCoverage& a, const TraceCoverage& b, int x) noexcept
{
    const int top = a.getTop (x);
    const int bottom = a.getBottom (x);

    if (top != b.getTop (x) || bottom != b.getBottom (x))
        return false;

    return bottom <= top
           || std::memcmp (a.getColumn (x), b.getColumn (x), static_cast<std::size_t> (bottom - top)) == 0;
}

/** The rows of a column that either coverage has anything in, widened by `rows`. */
void takeRows (const TraceCoverage& coverage, int x, int& top, int& bottom) noexcept
{
    if (coverage.getBottom (x) <= coverage.getTop (x))
        return;

    top = std::min (top, coverage.getTop (x));
    bottom = std::max (bottom, coverage.getBottom (x));
}
} // namespace

void TracePicture::reset (const juce::Image& source, juce::Rectangle<int> plotArea)
{
    background = source;
    image = source.createCopy();
    plot = plotArea.getIntersection (source.getBounds());

    for (auto& coverage : shown)
        coverage.clear (plot);
}

void TracePicture::write (std::array<TraceCoverage, 2>& coverages, const std::array<juce::Colour, 2>& colours,
                          std::vector<juce::Rectangle<int>>& changed)
{
    if (image.isNull())
        return;

    for (auto& coverage : coverages)
        if (coverage.getClip() != plot)
            coverage.clear (plot);

    const juce::Image::BitmapData source (background, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target (image, juce::Image::BitmapData::readWrite);
    // Each trace's colour at every coverage level, premultiplied once per write.
    for (std::size_t t = 0; t < 2; ++t)
    {
        for (int level = 0; level < 256; ++level)
        {
            auto ink = colours[t].getPixelARGB();
            ink.multiplyAlpha (level);
            inks[t][static_cast<std::size_t> (level)] = ink;
        }
    }

    changedColumns.clear();

    for (int x = plot.getX(); x < plot.getRight(); ++x)
    {
        if (sameColumn (coverages[0], shown[0], x) && sameColumn (coverages[1], shown[1], x))
            continue;

        // Every row either trace covered before or covers now is rewritten from the background.
        int top = std::numeric_limits<int>::max();
        int bottom = std::numeric_limits<int>::lowest();

        for (std::size_t t = 0; t < 2; ++t)
        {
            takeRows (coverages[t], x, top, bottom);
            takeRows (shown[t], x, top, bottom);
        }

        if (top >= bottom)
            continue;

        for (int y = top; y < bottom; ++y)
        {
            auto* pixel = reinterpret_cast<juce::PixelRGB*> (target.getPixelPointer (x, y));
            *pixel = *reinterpret_cast<const juce::PixelRGB*> (source.getPixelPointer (x, y));

            for (std::size_t t = 0; t < 2; ++t)
            {
                const auto& coverage = coverages[t];

                if (y < coverage.getTop (x) || y >= coverage.getBottom (x))
                    continue;

                if (const auto level = coverage.getColumn (x)[y - coverage.getTop (x)]; level > 0)
                    pixel->blend (inks[t][level]);
            }
        }

        changedColumns.push_back ({ x, top, bottom });
    }

    std::swap (coverages, shown);

    // The changed columns gathered into at most maximumAreas strips across the plot.
    const int stripWidth = std::max (1, (plot.getWidth() + maximumAreas - 1) / maximumAreas);

    for (auto column = changedColumns.begin(); column != changedColumns.end();)
    {
        const int strip = (column->x - plot.getX()) / stripWidth;
        juce::Rectangle<int> area (column->x, column->top, 1, column->bottom - column->top);

        for (; column != changedColumns.end() && (column->x - plot.getX()) / stripWidth == strip; ++column)
            area = area.getUnion ({ column->x, column->top, 1, column->bottom - column->top });

        changed.push_back (area);
    }
}

} // namespace tamarind::ui
