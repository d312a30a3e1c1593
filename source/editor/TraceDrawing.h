#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tamarind::ui
{

/** How a spectrum trace is stroked, in pixels of the image it is written into. */
struct TraceStroke
{
    float width = 1.0f;
    float dashOn = 0.0f; // 0: solid
    float dashOff = 0.0f;

    /** The view's two traces at a pixel scale: the output solid 1.5 wide, the input dashed 5 on, 3
        off, 1.3 wide (in the view's own units). */
    static TraceStroke solid (float scale) noexcept { return { 1.5f * scale, 0.0f, 0.0f }; }
    static TraceStroke dashed (float scale) noexcept { return { 1.3f * scale, 5.0f * scale, 3.0f * scale }; }
};

/** What a spectrum trace covers of each pixel, column by column: the polyline through one point
    per FFT bin, left to right, stroked (and dashed) by our own code rather than as a path.

    A path through 4096 points costs the software renderer edge tables, sorting and a fill; with
    many bins to a pixel column, nearly all of that is spent on places another segment already
    covers. Here each column collects the vertical spans its pieces of the line cover (a piece's
    half-width counted vertically as far as the piece runs sideways), merges them, and turns them
    into a coverage per pixel: exact in y, and across columns the stroke's width beyond one pixel
    reaches into the neighbours. A dashed stroke follows the line through each column's first,
    highest, lowest and last point, and its dash phase is kept in whole 1/256 pixels along all of
    it, so the pattern runs on without drift from one column to the next. */
class TraceCoverage
{
public:
    /** Covers `points` (in pixels of the target, x never decreasing) inside `clip`. */
    void cover (const std::vector<juce::Point<float>>& points, juce::Rectangle<int> clip, TraceStroke stroke);

    /** Forgets any trace: every column empty. */
    void clear (juce::Rectangle<int> clip);

    juce::Rectangle<int> getClip() const noexcept { return clip; }

    /** Rows [top, bottom) of a column of the clip (x in target pixels) that have any coverage;
        top == bottom when none. */
    int getTop (int x) const noexcept { return tops[index (x)]; }
    int getBottom (int x) const noexcept { return bottoms[index (x)]; }

    /** Coverage 0 … 255 of rows getTop (x) … getBottom (x) - 1. */
    const std::uint8_t* getColumn (int x) const noexcept { return values.data() + offsets[index (x)]; }

private:
    struct Span
    {
        float top, bottom;
        bool operator<(const Span& other) const noexcept { return top < other.top; }
    };

    std::size_t index (int x) const noexcept { return static_cast<std::size_t> (x - clip.getX()); }
    /** Calls take (column, top, bottom) for each column of the clip that the piece from a to b
        crosses, with the highest and lowest y it reaches in that column. */
    template <typename Take>
    void forEachColumn (juce::Point<float> a, juce::Point<float> b, Take&& take) const;
    void addPiece (juce::Point<float> a, juce::Point<float> b, float verticalHalfWidth);
    void addSolidPiece (juce::Point<float> a, juce::Point<float> b, float verticalHalfWidth);
    void closeColumn();
    void rasterise (float width);

    juce::Rectangle<int> clip;

    // The merged spans of each column: those of column c are spans[spanStart[c] … spanStart[c + 1]).
    std::vector<Span> spans;
    std::vector<std::uint32_t> spanStart;
    std::vector<juce::Point<float>> reduced; // the line a dashed stroke follows
    std::vector<Span> open;                  // the spans of the column being collected
    int openColumn = 0;
    std::size_t nextStart = 0;     // the first column whose spans do not start yet
    std::vector<Span> columnSpans; // solid: each column's one span, empty while top > bottom

    std::vector<int> tops, bottoms;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint8_t> values;

    // Each column's coverage by its own spans alone: rows ownTops[c] … of own[ownOffsets[c] …
    // ownOffsets[c + 1]).
    std::vector<std::uint8_t> own;
    std::vector<std::uint32_t> ownOffsets;
    std::vector<int> ownTops;
    std::vector<std::array<std::uint8_t, 256>> weighted; // a level at a neighbour's weight, by distance
};

} // namespace tamarind::ui
