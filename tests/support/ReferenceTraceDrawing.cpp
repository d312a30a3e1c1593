#include "ReferenceTraceDrawing.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ruzo::test
{

namespace
{
constexpr float solidWidth = 1.5f;
constexpr float dashedWidth = 1.3f;
constexpr float dashOn = 5.0f;
constexpr float dashOff = 3.0f;
constexpr float dashLengths[] = { dashOn, dashOff };

/** Points closer than this are drawn column by column: with more than one bin to a column, and a
    stroke width of one and a half, the line through them fills the column from its lowest to its
    highest point and runs nearly vertically. (Measured against the plain polyline: closer than
    0.34 pixels gives the same picture, closer than 1 pixel a visibly heavier one.) */
constexpr float denseSpacing = 0.7f;

float columnOf (juce::Point<float> point)
{
    return std::floor (point.x);
}

/** Index of the first point of the dense part (points.size() if there is none). Bins get closer
    with frequency on a log axis, so it is everything from the first close pair on. */
std::size_t denseStart (const std::vector<juce::Point<float>>& points)
{
    std::size_t i = 1;

    while (i < points.size() && points[i].x - points[i - 1].x >= denseSpacing)
        ++i;

    return i;
}

std::vector<juce::Point<float>> slice (const std::vector<juce::Point<float>>& points, std::size_t from,
                                       std::size_t to)
{
    return { points.begin() + static_cast<std::ptrdiff_t> (from),
             points.begin() + static_cast<std::ptrdiff_t> (std::min (to, points.size())) };
}

/** The points of one pixel column that a polyline through all of them cannot do without: the first,
    the lowest, the highest and the last, in their original order. */
class ColumnExtremes
{
public:
    /** Adds the point if it lies in the current column; false if it belongs to a new one. */
    bool take (juce::Point<float> point)
    {
        if (count == 0 || columnOf (point) != column)
            return false;

        if (point.y < lowest.y)
        {
            lowest = point;
            lowestOrder = count;
        }

        if (point.y > highest.y)
        {
            highest = point;
            highestOrder = count;
        }

        last = point;
        ++count;
        return true;
    }

    void start (juce::Point<float> point)
    {
        column = columnOf (point);
        first = last = lowest = highest = point;
        lowestOrder = highestOrder = 0;
        count = 1;
    }

    /** Appends the kept points, then empties the column. */
    void appendTo (std::vector<juce::Point<float>>& kept)
    {
        if (count == 0)
            return;

        kept.push_back (first);
        const int lastOrder = count - 1;
        auto earlier = std::pair { lowestOrder, lowest };
        auto later = std::pair { highestOrder, highest };

        if (later.first < earlier.first)
            std::swap (earlier, later);

        if (earlier.first > 0 && earlier.first < lastOrder)
            kept.push_back (earlier.second);

        if (later.first > 0 && later.first < lastOrder && later.first != earlier.first)
            kept.push_back (later.second);

        if (lastOrder > 0)
            kept.push_back (last);

        count = 0;
    }

private:
    float column = 0.0f;
    int count = 0;
    juce::Point<float> first, last, lowest, highest;
    int lowestOrder = 0;
    int highestOrder = 0;
};

std::vector<juce::Point<float>> columnExtremes (const std::vector<juce::Point<float>>& points)
{
    std::vector<juce::Point<float>> kept;
    ColumnExtremes column;

    for (const auto& point : points)
    {
        if (column.take (point))
            continue;

        column.appendTo (kept);
        column.start (point);
    }

    column.appendTo (kept);
    return kept;
}

/** The distance between two points of the plot. Its coordinates are a few thousand at most, so the
    plain square root serves; hypot's guard against overflow costs more than the rest of a dash. */
float distance (juce::Point<float> a, juce::Point<float> b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    return std::sqrt (dx * dx + dy * dy);
}

float lengthOf (const std::vector<juce::Point<float>>& points)
{
    float length = 0.0f;

    for (std::size_t i = 1; i < points.size(); ++i)
        length += distance (points[i - 1], points[i]);

    return length;
}

/** What a stroke of the given width covers of a near-vertical piece of line: the width across, centred
    on the piece, from the piece's top to its bottom widened by the part of the half-width that
    stands vertically (none for a vertical piece, all of it for a horizontal one). */
juce::Rectangle<float> strokedPiece (juce::Point<float> a, juce::Point<float> b, float width)
{
    const float length = distance (a, b);
    const float vertical = length > 0.0f ? std::abs (b.x - a.x) / length * width * 0.5f : width * 0.5f;
    const float top = std::min (a.y, b.y) - vertical;
    const float bottom = std::max (a.y, b.y) + vertical;
    const float middle = (a.x + b.x) * 0.5f;
    return { middle - width * 0.5f, top, width, bottom - top };
}
} // namespace

namespace
{
/** Collects the upright pieces of one pixel column and fills the union of their vertical extents,
    centred on their mean position: what the pieces cover, without filling twice where they overlap
    and with a fraction of the fills. */
class ColumnUnion
{
public:
    explicit ColumnUnion (juce::Graphics& graphics)
        : g (graphics)
    {
        extents.reserve (32);
    }

    ~ColumnUnion() { flush(); }

    void add (juce::Rectangle<float> piece)
    {
        const float pieceColumn = std::floor (piece.getCentreX());

        if (pieceColumn != column)
        {
            flush();
            column = pieceColumn;
        }

        extents.push_back ({ piece.getY(), piece.getBottom() });
        centreSum += piece.getCentreX();
        width = piece.getWidth();
    }

private:
    void flush()
    {
        if (extents.empty())
            return;

        std::sort (extents.begin(), extents.end());
        const float left = centreSum / static_cast<float> (extents.size()) - width * 0.5f;
        auto run = extents.front();

        for (const auto& extent : extents)
        {
            if (extent.first <= run.second)
            {
                run.second = std::max (run.second, extent.second);
                continue;
            }

            g.fillRect (juce::Rectangle<float> { left, run.first, width, run.second - run.first });
            run = extent;
        }

        g.fillRect (juce::Rectangle<float> { left, run.first, width, run.second - run.first });
        extents.clear();
        centreSum = 0.0f;
    }

    juce::Graphics& g;
    std::vector<std::pair<float, float>> extents; // top and bottom of each piece
    float column = -1.0f;
    float centreSum = 0.0f;
    float width = 0.0f;
};
} // namespace

juce::Path fullTracePath (const std::vector<juce::Point<float>>& points)
{
    juce::Path path;

    if (points.empty())
        return path;

    path.startNewSubPath (points.front());

    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);

    return path;
}

void strokeTrace (juce::Graphics& g, const std::vector<juce::Point<float>>& points)
{
    if (points.empty())
        return;

    const auto dense = denseStart (points);
    g.strokePath (fullTracePath (slice (points, 0, dense + 1)), juce::PathStrokeType (solidWidth));

    if (dense >= points.size())
        return;

    // One bar per column from its highest to its lowest point. Each bar also takes in the segments
    // that cross into its neighbours: the stroke, half a width to each side, covers both columns
    // along them.
    constexpr float halfWidth = solidWidth / 2.0f;
    float previous = points[dense - 1].y;

    for (std::size_t i = dense; i < points.size();)
    {
        const float column = columnOf (points[i]);
        float top = previous;
        float bottom = previous;

        for (; i < points.size() && columnOf (points[i]) == column; ++i)
        {
            top = std::min (top, points[i].y);
            bottom = std::max (bottom, points[i].y);
            previous = points[i].y;
        }

        if (i < points.size())
        {
            top = std::min (top, points[i].y);
            bottom = std::max (bottom, points[i].y);
        }

        g.fillRect (
            juce::Rectangle<float> { column, top - halfWidth, 1.0f, bottom - top + 2.0f * halfWidth });
    }
}

void dashTrace (juce::Graphics& g, const std::vector<juce::Point<float>>& points)
{
    if (points.empty())
        return;

    const auto kept = columnExtremes (points);
    const auto dense = denseStart (points);
    const float denseX = dense < points.size() ? points[dense - 1].x : points.back().x + 1.0f;

    // The sparse part is stroked and dashed as it is; the dense part continues its dash pattern.
    std::size_t split = 1;

    while (split < kept.size() && kept[split].x <= denseX)
        ++split;

    const auto sparse = slice (kept, 0, split);
    juce::Path dashes;
    juce::PathStrokeType (dashedWidth).createDashedStroke (dashes, fullTracePath (sparse), dashLengths, 2);
    g.fillPath (dashes);

    if (split >= kept.size())
        return;

    // In the dense part every segment runs nearly vertically within a column or across into the
    // next, so each dash is the upright rectangle it nearly is; a column's dashes overlap where the
    // line runs down and up again, and are filled as their union.
    float phase = std::fmod (lengthOf (sparse), dashOn + dashOff);
    ColumnUnion column (g);

    for (std::size_t i = split; i < kept.size(); ++i)
    {
        const auto a = kept[i - 1];
        const auto b = kept[i];
        const float length = distance (a, b);
        float done = 0.0f;

        while (done < length)
        {
            const bool on = phase < dashOn;
            const float step = std::min (length - done, (on ? dashOn : dashOn + dashOff) - phase);

            if (on && step > 0.0f)
                column.add (strokedPiece (a + (b - a) * (done / length),
                                          a + (b - a) * ((done + step) / length), dashedWidth));

            done += step;
            phase += step;

            if (phase >= dashOn + dashOff)
                phase -= dashOn + dashOff;
        }
    }
}

} // namespace ruzo::test
