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
    brokenLine = dashed;

    if (dashed)
        keepColumnExtremes (points, reduced);

    const auto& line = dashed ? reduced : points;

    const auto columns = static_cast<std::size_t> (clip.getWidth());
    spans.clear();
    spanStart.assign (columns + 1, 0);
    open.clear();
    openColumn = clip.getX();
    nextStart = 0;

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
            addPiece (a, b, verticalHalfWidth);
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

    closeColumn();

    for (; nextStart <= columns; ++nextStart)
        spanStart[nextStart] = static_cast<std::uint32_t> (spans.size());

    // A column's dashes lie anywhere across it, where the line runs down and up again, rather than
    // at its centre: they reach a fifth of a pixel further to either side (measured against the
    // dashed path through every bin).
    rasterise (stroke.width + (dashed ? 0.4f : 0.0f));
}

void TraceCoverage::addPiece (juce::Point<float> a, juce::Point<float> b, float verticalHalfWidth)
{
    if (b.x < a.x)
        std::swap (a, b);

    const float dx = b.x - a.x;
    const int first = std::max (clip.getX(), static_cast<int> (std::floor (a.x)));
    const int last = std::min (clip.getRight() - 1, std::max (static_cast<int> (std::floor (a.x)),
                                                              static_cast<int> (std::ceil (b.x)) - 1));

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

        // Points come left to right; one that does not is kept with the column being collected.
        if (column > openColumn)
        {
            closeColumn();
            openColumn = column;
        }

        open.push_back ({ std::min (ya, yb) - verticalHalfWidth, std::max (ya, yb) + verticalHalfWidth });
    }
}

void TraceCoverage::closeColumn()
{
    if (open.empty())
        return;

    const auto column = static_cast<std::size_t> (openColumn - clip.getX());

    for (; nextStart <= column; ++nextStart)
        spanStart[nextStart] = static_cast<std::uint32_t> (spans.size());

    // An unbroken line's pieces in a column join one another: their union is one span.
    if (! brokenLine)
    {
        auto whole = open.front();

        for (const auto& span : open)
        {
            whole.top = std::min (whole.top, span.top);
            whole.bottom = std::max (whole.bottom, span.bottom);
        }

        spans.push_back (whole);
        open.clear();
        return;
    }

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

    const int columns = clip.getWidth();
    const auto spansOf = [this] (int c)
    {
        return std::pair { spanStart[static_cast<std::size_t> (c)],
                           spanStart[static_cast<std::size_t> (c) + 1] };
    };

    for (int c = 0; c < columns; ++c)
    {
        const int from = std::max (0, c - radius);
        const int to = std::min (columns - 1, c + radius);
        float top = std::numeric_limits<float>::max();
        float bottom = std::numeric_limits<float>::lowest();

        for (int n = from; n <= to; ++n)
        {
            const auto [begin, end] = spansOf (n);

            if (begin < end)
            {
                top = std::min (top, spans[begin].top);
                bottom = std::max (bottom, spans[end - 1].bottom);
            }
        }

        const auto column = static_cast<std::size_t> (c);
        offsets[column] = static_cast<std::uint32_t> (values.size());

        if (! (top < bottom))
            continue;

        const int rowTop = std::max (clip.getY(), static_cast<int> (std::floor (top)));
        const int rowBottom = std::min (clip.getBottom(), static_cast<int> (std::ceil (bottom)));

        if (rowTop >= rowBottom)
            continue;

        rowCoverage.assign (static_cast<std::size_t> (rowBottom - rowTop), 0.0f);

        for (int n = from; n <= to; ++n)
        {
            const float weight = weightAt (std::abs (n - c));
            const auto [begin, end] = spansOf (n);

            for (auto s = begin; s < end; ++s)
            {
                const auto span = spans[s];
                const int first = std::max (rowTop, static_cast<int> (std::floor (span.top)));
                const int last = std::min (rowBottom, static_cast<int> (std::ceil (span.bottom)));

                const auto cover = [&] (int r)
                {
                    const float rowTopY = static_cast<float> (r);
                    const float covered =
                        weight * (std::min (span.bottom, rowTopY + 1.0f) - std::max (span.top, rowTopY));
                    auto& cell = rowCoverage[static_cast<std::size_t> (r - rowTop)];
                    cell = std::max (cell, covered);
                };

                if (last - first <= 2)
                {
                    for (int r = first; r < last; ++r)
                        cover (r);

                    continue;
                }

                // Between its first and last row a span covers whole rows.
                cover (first);
                auto* cell = rowCoverage.data() + (first + 1 - rowTop);

                for (int r = first + 1; r < last - 1; ++r, ++cell)
                    *cell = std::max (*cell, weight);

                cover (last - 1);
            }
        }

        tops[column] = rowTop;
        bottoms[column] = rowBottom;

        for (const float covered : rowCoverage)
            values.push_back (static_cast<std::uint8_t> (std::clamp (covered, 0.0f, 1.0f) * 255.0f + 0.5f));
    }
}

} // namespace tamarind::ui
