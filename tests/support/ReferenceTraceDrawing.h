#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace ruzo::test
{

/** The spectrum traces as the view drew them through juce::Graphics before it wrote them into its
    own pixels: the reference the pixel drawing is compared with, kept as it was.

    Draws a spectrum trace: the polyline through one point per FFT bin, left to right.

    Above a few hundred hertz many bins share a pixel column of the log frequency axis, and a stroke
    through all of them costs the software renderer dearly (every segment adds to every scanline it
    crosses) while covering no more of that column than the span from its lowest to its highest
    point. Both functions therefore draw the dense part with less geometry and the same coverage;
    where bins lie further apart than that, the polyline is stroked as it is. */

/** Solid, 1.5 pixels wide. Where bins lie closer than 0.7 pixels, each pixel column is one
    bar from its highest to its lowest point (taking in the segments that cross into its neighbours,
    so the line stays joined), widened by the stroke's half-width. */
void strokeTrace (juce::Graphics& g, const std::vector<juce::Point<float>>& points);

/** Dashed (5 on, 3 off), 1.3 pixels wide. The polyline keeps, of the points in each pixel column,
    the first, the lowest, the highest and the last, in their order; where bins lie closer than
    0.7 pixels its dashes run nearly vertically and are drawn as upright rectangles. */
void dashTrace (juce::Graphics& g, const std::vector<juce::Point<float>>& points);

/** The polyline through every point, as drawn before the reductions above: the reference they are
    measured against. */
juce::Path fullTracePath (const std::vector<juce::Point<float>>& points);

} // namespace ruzo::test
