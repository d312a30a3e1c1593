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

struct Rows
{
    int top, bottom;
};

/** The rows of a column that a coverage has anything in; top >= bottom when none. */
Rows rowsOf (const TraceCoverage& coverage, int x) noexcept
{
    return { coverage.getTop (x), coverage.getBottom (x) };
}
} // namespace

void TracePicture::reset (const juce::Image& source, juce::Rectangle<int> plotArea)
{
    image = source.createCopy();
    plot = plotArea.getIntersection (source.getBounds());

    for (auto& coverage : shown)
        coverage.clear (plot);

    // The background inside the plot, column by column: a write reads it down each column it
    // rewrites, and read across the image's lines those reads miss the cache one after another.
    backgroundColumns.resize (static_cast<std::size_t> (plot.getWidth() * plot.getHeight()));
    const juce::Image::BitmapData pixels (source, juce::Image::BitmapData::readOnly);
    auto* column = backgroundColumns.data();

    for (int x = plot.getX(); x < plot.getRight(); ++x)
        for (int y = plot.getY(); y < plot.getBottom(); ++y)
            *column++ = *reinterpret_cast<const juce::PixelRGB*> (pixels.getPixelPointer (x, y));
}

void TracePicture::write (std::array<TraceCoverage, 2>& coverages, const std::array<juce::Colour, 2>& colours,
                          std::vector<juce::Rectangle<int>>& changed)
{
    if (image.isNull())
        return;

    for (auto& coverage : coverages)
        if (coverage.getClip() != plot)
            coverage.clear (plot);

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
    const auto lineStride = static_cast<std::ptrdiff_t> (target.lineStride);

    for (int x = plot.getX(); x < plot.getRight(); ++x)
    {
        if (sameColumn (coverages[0], shown[0], x) && sameColumn (coverages[1], shown[1], x))
            continue;

        // Every row either trace covered before or covers now shows the background again, with the
        // traces written over it in their order; each such row once.
        std::array<Rows, 4> rows { rowsOf (shown[0], x), rowsOf (shown[1], x), rowsOf (coverages[0], x),
                                   rowsOf (coverages[1], x) };
        std::sort (rows.begin(), rows.end(), [] (Rows a, Rows b) { return a.top < b.top; });

        const std::array<Rows, 2> inked { rowsOf (coverages[0], x), rowsOf (coverages[1], x) };
        const std::array<const std::uint8_t*, 2> levels { coverages[0].getColumn (x),
                                                          coverages[1].getColumn (x) };
        int top = std::numeric_limits<int>::max();
        int bottom = std::numeric_limits<int>::lowest();
        int done = std::numeric_limits<int>::lowest(); // the rows above this one are written

        for (const auto& r : rows)
        {
            const int first = std::max (r.top, done);

            if (first >= r.bottom)
                continue;

            top = std::min (top, r.top);
            bottom = std::max (bottom, r.bottom);

            const auto* from =
                backgroundColumns.data()
                + static_cast<std::ptrdiff_t> ((x - plot.getX()) * plot.getHeight() + first - plot.getY());
            auto* to = target.getPixelPointer (x, first);

            for (int y = first; y < r.bottom; ++y, ++from, to += lineStride)
            {
                auto pixel = *from;

                for (std::size_t t = 0; t < 2; ++t)
                    if (y >= inked[t].top && y < inked[t].bottom)
                        if (const auto level = levels[t][y - inked[t].top]; level > 0)
                            pixel.blend (inks[t][level]);

                *reinterpret_cast<juce::PixelRGB*> (to) = pixel;
            }

            done = r.bottom;
        }

        if (top >= bottom)
            continue;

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
