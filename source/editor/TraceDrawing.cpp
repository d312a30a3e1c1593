#include "TraceDrawing.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tamarind::ui
{

namespace
{
constexpr float solidWidth = 1.5f;
constexpr float dashedWidth = 1.3f;
constexpr float dashLengths[] = { 5.0f, 3.0f };

/** Points closer than this are drawn as column bars: with three or more bins to a column, the
    stroke through them fills the column from its lowest to its highest point. */
constexpr float barSpacing = 0.34f;

float columnOf (juce::Point<float> point)
{
    return std::floor (point.x);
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

    /** Appends the kept points to the path, then empties the column. */
    void appendTo (juce::Path& path, bool& started)
    {
        if (count == 0)
            return;

        const auto add = [&] (juce::Point<float> point)
        {
            if (started)
                path.lineTo (point);
            else
                path.startNewSubPath (point);

            started = true;
        };

        add (first);
        const int lastOrder = count - 1;
        auto earlier = std::pair { lowestOrder, lowest };
        auto later = std::pair { highestOrder, highest };

        if (later.first < earlier.first)
            std::swap (earlier, later);

        if (earlier.first > 0 && earlier.first < lastOrder)
            add (earlier.second);

        if (later.first > 0 && later.first < lastOrder && later.first != earlier.first)
            add (later.second);

        if (lastOrder > 0)
            add (last);

        count = 0;
    }

private:
    float column = 0.0f;
    int count = 0;
    juce::Point<float> first, last, lowest, highest;
    int lowestOrder = 0;
    int highestOrder = 0;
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

    // Bins get closer with frequency on a log axis, so the dense part is everything from the first
    // pair that is close.
    std::size_t dense = 1;

    while (dense < points.size() && points[dense].x - points[dense - 1].x >= barSpacing)
        ++dense;

    const std::vector<juce::Point<float>> sparse (
        points.begin(), points.begin() + static_cast<std::ptrdiff_t> (std::min (dense + 1, points.size())));
    g.strokePath (fullTracePath (sparse), juce::PathStrokeType (solidWidth));

    if (dense >= points.size())
        return;

    // Each bar also takes in the segments that cross into its neighbours: the stroke, half a width to
    // each side, covers both columns along them.
    constexpr float halfWidth = solidWidth / 2.0f;
    juce::RectangleList<float> bars;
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

        bars.addWithoutMerging ({ column, top - halfWidth, 1.0f, bottom - top + 2.0f * halfWidth });
    }

    g.fillRectList (bars);
}

void dashTrace (juce::Graphics& g, const std::vector<juce::Point<float>>& points)
{
    if (points.empty())
        return;

    juce::Path path;
    bool started = false;
    ColumnExtremes column;

    for (const auto& point : points)
    {
        if (column.take (point))
            continue;

        column.appendTo (path, started);
        column.start (point);
    }

    column.appendTo (path, started);

    juce::Path dashes;
    juce::PathStrokeType (dashedWidth).createDashedStroke (dashes, path, dashLengths, 2);
    g.fillPath (dashes);
}

} // namespace tamarind::ui
