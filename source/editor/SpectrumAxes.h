#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tamarind::ui
{

/** The spectrum plot's two scales over its rectangle, both ways: a log frequency axis from 20 Hz at
    the left edge to 24 kHz at the right; a level axis from -90 dBFS at the bottom to +6 dBFS at the
    top for the traces; and a gain axis of ±24 dB about the middle for the bands' drive and level. */
class SpectrumAxes
{
public:
    static constexpr double lowestFrequency = 20.0;
    static constexpr double highestFrequency = 24000.0;
    static constexpr float lowestLevel = -90.0f;
    static constexpr float highestLevel = 6.0f;
    static constexpr float gainSpan = 48.0f; // over the plot's height

    SpectrumAxes() = default;
    explicit SpectrumAxes (juce::Rectangle<float> plotArea) noexcept
        : plot (plotArea)
    {
    }

    /** The axes of a spectrum view of the given size: the plot inside the margins for the level
        labels (left), the gain labels (right), the edge handles' strip (above) and the frequency
        labels (below); empty when the view is smaller than its margins. */
    static SpectrumAxes forView (int width, int height) noexcept;

    juce::Rectangle<float> getPlot() const noexcept { return plot; }

    /** Clamped to the plot; a NaN goes to the left edge with the other frequencies too low to show. */
    float xForFrequency (double frequency) const noexcept;
    /** Clamped to the plot; a NaN goes to the bottom with the other levels too low to show. */
    float yForLevel (float decibels) const noexcept;
    /** Not clamped; a non-finite gain draws at 0 dB rather than nowhere. */
    float yForGain (float decibels) const noexcept;

    /** The factor a frequency is multiplied by when it moves `pixels` to the right. */
    double frequencyRatioForMove (double pixels) const noexcept;
    /** How many decibels a gain changes by over a vertical move of `pixels` (upwards raises it). */
    float gainForMove (float pixels) const noexcept;

private:
    juce::Rectangle<float> plot;
};

} // namespace tamarind::ui
