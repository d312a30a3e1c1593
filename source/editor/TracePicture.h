#pragma once

#include "editor/TraceDrawing.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace tamarind::ui
{

/** The spectrum view's picture below its lines and handles, kept between paints: the background
    (fill, labels, grid, band regions) with both traces written into its pixels. Each write
    rewrites only the pixel columns whose coverage changed, restoring the background where a trace
    left, and tells which areas changed so that only those are repainted. Message thread only. */
class TracePicture
{
public:
    /** At most this many areas are reported changed per write: the plot's width in as many strips,
        each with the rows that changed in it. Each area costs a transfer of its own to the X server,
        and a strip rarely holds much the trace did not touch. */
    static constexpr int maximumAreas = 8;

    /** Starts again from this background: the picture becomes a copy of it, with no trace, and
        traces are written only inside `plot` (in the background's pixels). */
    void reset (const juce::Image& background, juce::Rectangle<int> plot);

    /** Writes the input trace and then the output trace over the background where their coverage
        differs from the last write (a trace that is not shown is a cleared coverage of the plot).
        The two coverages are taken over: on return they hold the previous write's, for their
        storage to be reused. Adds the changed areas, in image pixels, to `changed`. */
    void write (std::array<TraceCoverage, 2>& coverages, const std::array<juce::Colour, 2>& colours,
                std::vector<juce::Rectangle<int>>& changed);

    const juce::Image& getImage() const noexcept { return image; }
    juce::Rectangle<int> getPlot() const noexcept { return plot; }
    bool isNull() const noexcept { return image.isNull(); }

private:
    juce::Image image;
    juce::Rectangle<int> plot;
    std::vector<juce::PixelRGB> backgroundColumns; // the background's plot, column after column
    std::array<TraceCoverage, 2> shown;            // what the image holds

    struct ChangedColumn
    {
        int x, top, bottom;
    };

    std::vector<ChangedColumn> changedColumns;
    std::array<std::array<juce::PixelARGB, 256>, 2> inks;
};

} // namespace tamarind::ui
