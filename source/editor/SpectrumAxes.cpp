/*
 * Maps frequencies, levels and gains to positions in the spectrum plot, and pixel moves back to
 * frequency ratios and gain steps. `forView` fixes the plot rectangle inside constant margins;
 * every other method reads only that stored rectangle and the static ranges.
 */
#include "SpectrumAxes.h"

#include <algorithm>
#include <cmath>

namespace tamarind::ui
{

namespace
{
// The right margin is 88 - 44 = 44 pixels and the bottom one 85 - 57 = 28.
constexpr float leftMargin = 44.0f;
constexpr float topMargin = 57.0f;
constexpr float horizontalMargins = 88.0f;
constexpr float verticalMargins = 85.0f;
} // namespace

SpectrumAxes SpectrumAxes::forView (int width, int height) noexcept
{
    return SpectrumAxes ({ leftMargin, topMargin,
                           std::max (0.0f, static_cast<float> (width) - horizontalMargins),
                           std::max (0.0f, static_cast<float> (height) - verticalMargins) });
}

// Position grows with the logarithm of the frequency: 20 Hz lands on the left edge, 24 kHz on the
// right, and their geometric mean, about 693 Hz, in the middle.
float SpectrumAxes::xForFrequency (double frequency) const noexcept
{
    const double f =
        std::isnan (frequency) ? lowestFrequency : std::clamp (frequency, lowestFrequency, highestFrequency);
    return static_cast<float> (static_cast<double> (plot.getX())
                               + std::log (f / lowestFrequency)
                                     / std::log (highestFrequency / lowestFrequency)
                                     * static_cast<double> (plot.getWidth()));
}

// Linear in decibels from the bottom up: -90 at the bottom, +6 at the top, -42 halfway.
float SpectrumAxes::yForLevel (float decibels) const noexcept
{
    const float v = std::isnan (decibels) ? lowestLevel : std::clamp (decibels, lowestLevel, highestLevel);
    return plot.getY() + plot.getHeight()
           - ((v - lowestLevel) / (highestLevel - lowestLevel)) * plot.getHeight();
}

// The middle is 0 dB; with 48 dB over the height, +24 is the top and -24 the bottom.
float SpectrumAxes::yForGain (float decibels) const noexcept
{
    const float g = std::isfinite (decibels) ? decibels : 0.0f;
    return plot.getY() + plot.getHeight() / 2.0f - (g / gainSpan) * plot.getHeight();
}

// The inverse of the log scale: a move of one full plot width multiplies by 24000 / 20 = 1200.
double SpectrumAxes::frequencyRatioForMove (double pixels) const noexcept
{
    return std::exp (std::log (highestFrequency / lowestFrequency) * pixels
                     / static_cast<double> (plot.getWidth()));
}

float SpectrumAxes::gainForMove (float pixels) const noexcept
{
    // Linear: a move of the full plot height is 48 dB.
    return pixels * gainSpan / plot.getHeight();
}

} // namespace tamarind::ui
