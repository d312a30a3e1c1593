#include "TraceDrawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamarind::ui
{

namespace
{
/** Dash lengths and positions along the line are counted in these parts of a pixel, as integers:
    a float phase carried over thousands of segments drifts, and the pattern would shift with it. */
constexpr float dashUnitsPerPixel = 256.0f;

juce::Point<float> along (juce::Point<float> a, juce::Point<float> b, float share) noexcept
{
    return a + (b - a) * share;
}

/** Of the points in each pixel column, the first, the highest, the lowest and the last, in their
    order: the line through them covers the column as the line through all of them does, and its
    dashes fall as they did when the view dashed this shorter line as a path. */
void keepColumnExtremes (const std::vector<juce::Point<float>>& points, std::vector<juce::Point<float>>& kept)
{
    kept.clear();

    for (std::size_t first = 0; first < points.size();)
    {
        const float column = std::floor (points[first].x);
        std::size_t last = first;
        std::size_t highest = first;
        std::size_t lowest = first;

        for (std::size_t i = first + 1; i < points.size() && std::floor (points[i].x) == column; ++i)
        {
            last = i;
            highest = points[i].y < points[highest].y ? i : highest;
            lowest = points[i].y > points[lowest].y ? i : lowest;
        }

        kept.push_back (points[first]);

        for (const auto i : { std::min (highest, lowest), std::max (highest, lowest) })
            if (i != first && i != last && (kept.back() != points[i]))
                kept.push_back (points[i]);

        if (last != first)
            kept.push_back (points[last]);

        first = last + 1;
    }
}
} // namespace

void TraceCoverage::clear (juce::Rectangle<int> area)
{
    clip = area;
    const auto columns = static_cast<std::size_t> (std::max (0, clip.getWidth()));
    tops.assign (columns, clip.getY());
    bottoms.assign (columns, clip.getY());
    offsets.assign (columns, 0);
    values.clear();
}

void TraceCoverage::cover (const std::vector<juce::Point<float>>& points, juce::Rectangle<int> area,
                           TraceStroke stroke)
{
    clear (area);

    if (points.size() < 2 || clip.isEmpty())
        return;

    const bool dashed = stroke.dashOn > 0.0f;

    if (dashed)
        keepColumnExtremes (points, reduced);

    const auto& line = dashed ? reduced : points;

    const auto columns = static_cast<std::size_t> (clip.getWidth());
    spans.clear();
    spanStart.assign (columns + 1, 0);
    open.clear();
    openColumn = clip.getX();
    nextStart = 0;

    if (! dashed)
        columnSpans.assign (columns,
                            { std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest() });

    const float halfWidth = stroke.width * 0.5f;
    const auto on = std::max<std::int64_t> (
        1, static_cast<std::int64_t> (std::llround (stroke.dashOn * dashUnitsPerPixel)));
    const auto period = on
                        + std::max<std::int64_t> (
                            1, static_cast<std::int64_t> (std::llround (stroke.dashOff * dashUnitsPerPixel)));
    std::int64_t phase = 0;

    for (std::size_t i = 1; i < line.size(); ++i)
    {
        const auto a = line[i - 1];
        const auto b = line[i];
        const float dx = b.x - a.x;
        const float dy = b.y - a.y;
        const float length = std::sqrt (dx * dx + dy * dy);

        // The stroke's half-width counts vertically as far as the piece runs sideways; across, a
        // steep piece reaches into the neighbouring columns (rasterise).
        const float verticalHalfWidth = length > 0.0f ? halfWidth * std::abs (dx) / length : halfWidth;

        if (! dashed)
        {
            addSolidPiece (a, b, verticalHalfWidth);
            continue;
        }

        const auto units = static_cast<std::int64_t> (std::llround (length * dashUnitsPerPixel));

        for (std::int64_t done = 0; done < units;)
        {
            const bool isOn = phase < on;
            const auto step = std::min (units - done, (isOn ? on : period) - phase);

            if (isOn)
                addPiece (along (a, b, static_cast<float> (done) / static_cast<float> (units)),
                          along (a, b, static_cast<float> (done + step) / static_cast<float> (units)),
                          verticalHalfWidth);

            done += step;
            phase += step;

            if (phase == period)
                phase = 0;
        }
    }

    if (dashed)
    {
        closeColumn();
    }
    else
    {
        for (std::size_t column = 0; column < columns; ++column)
        {
            spanStart[column] = static_cast<std::uint32_t> (spans.size());

            if (columnSpans[column].top <= columnSpans[column].bottom)
                spans.push_back (columnSpans[column]);
        }

        nextStart = columns;
    }

    for (; nextStart <= columns; ++nextStart)
        spanStart[nextStart] = static_cast<std::uint32_t> (spans.size());

    // A column's dashes lie anywhere across it, where the line runs down and up again, rather than
    // at its centre: they reach a fifth of a pixel further to either side (measured against the
    // dashed path through every bin).
    rasterise (stroke.width + (dashed ? 0.4f : 0.0f));
}

template <typename Take>
void TraceCoverage::forEachColumn (juce::Point<float> a, juce::Point<float> b, Take&& take) const
{
    if (b.x < a.x)
        std::swap (a, b);

    const float dx = b.x - a.x;
    const int first = std::max (clip.getX(), static_cast<int> (std::floor (a.x)));
    const int last = std::min (clip.getRight() - 1, std::max (static_cast<int> (std::floor (a.x)),
                                                              static_cast<int> (std::ceil (b.x)) - 1));

    // Most pieces lie inside one column: the same ends as below, without the divisions.
    if (first == last && a.x >= static_cast<float> (first) && b.x <= static_cast<float> (first + 1))
    {
        const float yb = dx > 0.0f ? a.y + (b.y - a.y) : b.y;
        take (first, std::min (a.y, yb), std::max (a.y, yb));
        return;
    }

    for (int column = first; column <= last; ++column)
    {
        float ya = a.y;
        float yb = b.y;

        if (dx > 0.0f)
        {
            const float x0 = std::max (a.x, static_cast<float> (column));
            const float x1 = std::min (b.x, static_cast<float> (column + 1));
            ya = a.y + (b.y - a.y) * ((x0 - a.x) / dx);
            yb = a.y + (b.y - a.y) * ((x1 - a.x) / dx);
        }

        take (column, std::min (ya, yb), std::max (ya, yb));
    }
}

void TraceCoverage::addPiece (juce::Point<float> a, juce::Point<float> b, float verticalHalfWidth)
{
    forEachColumn (a, b,
                   [&] (int column, float top, float bottom)
                   {
                       // Points come left to right; one that does not is kept with the column being
                       // collected.
                       if (column > openColumn)
                       {
                           closeColumn();
                           openColumn = column;
                       }

                       open.push_back ({ top - verticalHalfWidth, bottom + verticalHalfWidth });
                   });
}

void TraceCoverage::addSolidPiece (juce::Point<float> a, juce::Point<float> b, float verticalHalfWidth)
{
    // An unbroken line's pieces in a column join one another: their union is one span.
    forEachColumn (a, b,
                   [&] (int column, float top, float bottom)
                   {
                       auto& span = columnSpans[index (column)];
                       span.top = std::min (span.top, top - verticalHalfWidth);
                       span.bottom = std::max (span.bottom, bottom + verticalHalfWidth);
                   });
}

void TraceCoverage::closeColumn()
{
    if (open.empty())
        return;

    const auto column = static_cast<std::size_t> (openColumn - clip.getX());

    for (; nextStart <= column; ++nextStart)
        spanStart[nextStart] = static_cast<std::uint32_t> (spans.size());

    std::sort (open.begin(), open.end());
    auto run = open.front();

    for (const auto& span : open)
    {
        if (span.top <= run.bottom)
        {
            run.bottom = std::max (run.bottom, span.bottom);
            continue;
        }

        spans.push_back (run);
        run = span;
    }

    spans.push_back (run);
    open.clear();
}

void TraceCoverage::rasterise (float width)
{
    // Across columns: the column a piece lies in is covered (by the part of a pixel the stroke is
    // wide, when narrower), and the stroke's width beyond one pixel reaches into the neighbours, whole
    // columns first, then the remaining fraction.
    const float reach = width * 0.5f - 0.5f;
    const int radius = reach > 0.0f ? static_cast<int> (std::ceil (reach)) : 0;
    const auto weightAt = [&] (int distance)
    {
        if (distance == 0)
            return std::min (1.0f, width);

        return static_cast<float> (distance) <= reach ? 1.0f : reach - static_cast<float> (distance - 1);
    };

    // A pixel's level is the largest coverage any span gives it, its own column's at full weight,
    // the neighbours' at theirs.
    const auto levelOf = [] (float covered)
    { return static_cast<std::uint8_t> (std::clamp (covered, 0.0f, 1.0f) * 255.0f + 0.5f); };

    const int columns = clip.getWidth();
    const auto spansOf = [this] (int c)
    {
        return std::pair { spanStart[static_cast<std::size_t> (c)],
                           spanStart[static_cast<std::size_t> (c) + 1] };
    };

    // The rows of each column first, so that all its levels are written in place.
    std::size_t rows = 0;

    for (int c = 0; c < columns; ++c)
    {
        const auto column = static_cast<std::size_t> (c);
        offsets[column] = static_cast<std::uint32_t> (rows);
        float top = std::numeric_limits<float>::max();
        float bottom = std::numeric_limits<float>::lowest();

        for (int n = std::max (0, c - radius); n <= std::min (columns - 1, c + radius); ++n)
        {
            // A column's spans are sorted and apart: the first starts highest, the last ends lowest.
            if (const auto [begin, end] = spansOf (n); begin < end)
            {
                top = std::min (top, spans[begin].top);
                bottom = std::max (bottom, spans[end - 1].bottom);
            }
        }

        if (! (top < bottom))
            continue;

        const int rowTop = std::max (clip.getY(), static_cast<int> (std::floor (top)));
        const int rowBottom = std::min (clip.getBottom(), static_cast<int> (std::ceil (bottom)));

        if (rowTop >= rowBottom)
            continue;

        tops[column] = rowTop;
        bottoms[column] = rowBottom;
        rows += static_cast<std::size_t> (rowBottom - rowTop);
    }

    values.assign (rows, 0);

    // Each column's own spans at full weight, once: its neighbours take them in at their weight
    // from there, rather than each of up to three columns covering the same spans again.
    ownOffsets.resize (static_cast<std::size_t> (columns) + 1);
    ownTops.resize (static_cast<std::size_t> (columns));
    own.clear();

    for (int c = 0; c < columns; ++c)
    {
        const auto [begin, end] = spansOf (c);
        ownOffsets[static_cast<std::size_t> (c)] = static_cast<std::uint32_t> (own.size());

        if (begin == end)
            continue;

        const int rowTop = std::max (clip.getY(), static_cast<int> (std::floor (spans[begin].top)));
        const int rowBottom =
            std::min (clip.getBottom(), static_cast<int> (std::ceil (spans[end - 1].bottom)));
        own.resize (own.size() + static_cast<std::size_t> (std::max (0, rowBottom - rowTop)), 0);
        auto* const levels = own.data() + ownOffsets[static_cast<std::size_t> (c)];

        for (auto s = begin; s < end; ++s)
        {
            const auto span = spans[s];
            const int first = std::max (rowTop, static_cast<int> (std::floor (span.top)));
            const int last = std::min (rowBottom, static_cast<int> (std::ceil (span.bottom)));

            const auto cover = [&] (int r)
            {
                const float rowTopY = static_cast<float> (r);
                const auto level =
                    levelOf (std::min (span.bottom, rowTopY + 1.0f) - std::max (span.top, rowTopY));
                levels[r - rowTop] = std::max (levels[r - rowTop], level);
            };

            if (last - first <= 2)
            {
                for (int r = first; r < last; ++r)
                    cover (r);

                continue;
            }

            // Between its first and last row a span covers whole rows.
            cover (first);
            std::fill (levels + (first + 1 - rowTop), levels + (last - 1 - rowTop), std::uint8_t { 255 });
            cover (last - 1);
        }

        ownTops[static_cast<std::size_t> (c)] = rowTop;
    }

    ownOffsets[static_cast<std::size_t> (columns)] = static_cast<std::uint32_t> (own.size());

    // A neighbour's level at its weight, for every level.
    weighted.resize (static_cast<std::size_t> (radius) + 1);

    for (int distance = 0; distance <= radius; ++distance)
        for (int level = 0; level < 256; ++level)
            weighted[static_cast<std::size_t> (distance)][static_cast<std::size_t> (level)] =
                levelOf (weightAt (distance) * static_cast<float> (level) / 255.0f);

    for (int c = 0; c < columns; ++c)
    {
        const auto column = static_cast<std::size_t> (c);
        const int rowTop = tops[column];

        if (rowTop >= bottoms[column])
            continue;

        auto* const levels = values.data() + offsets[column];

        for (int n = std::max (0, c - radius); n <= std::min (columns - 1, c + radius); ++n)
        {
            const auto from = ownOffsets[static_cast<std::size_t> (n)];
            const auto to = ownOffsets[static_cast<std::size_t> (n) + 1];

            if (from == to)
                continue;

            const auto& weight = weighted[static_cast<std::size_t> (std::abs (n - c))];
            auto* level = levels + (ownTops[static_cast<std::size_t> (n)] - rowTop);

            if (weight[255] == 255 && weight[1] == 1)
            {
                for (auto i = from; i < to; ++i, ++level)
                    *level = std::max (*level, own[i]);

                continue;
            }

            for (auto i = from; i < to; ++i, ++level)
                *level = std::max (*level, weight[own[i]]);
        }
    }
}

} // namespace tamarind::ui
