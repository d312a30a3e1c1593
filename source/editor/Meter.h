#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tamarind::ui
{

/** The level meter of one side of the processor: the peak as a number and as one bar per channel
    on a -60 … 0 dBFS scale in three zones, the RMS as a number, and a clip light.

    The audio side already applies peak hold, fall and RMS averaging to what it publishes; between
    publications the meter only lets the shown values fall, and it holds the clip light. */
class Meter final : public juce::Component, public juce::SettableTooltipClient
{
public:
    Meter();
    ~Meter() override = default;

    /** One timer tick: `isNew` when these readings are a publication not seen before. Readings
        that are NaN or infinite count as full scale, negative ones as silence. Repaints only the
        parts of the picture that change (a number, the part of a bar between its old and new
        level, the clip light), and tells whether anything did. */
    bool update (const std::array<float, 2>& peaks, const std::array<float, 2>& rmsValues, int channels,
                 bool isNew, double elapsedSeconds);

    /** The areas the last update repainted. */
    const juce::RectangleList<int>& getChangedAreas() const noexcept { return changedAreas; }

    void paint (juce::Graphics& g) override;

    /** "-inf" below 1e-5, otherwise decibels with one decimal. */
    static juce::String levelText (float linear);

    /** The vertical extent of the three zones of a bar showing `peak`, for a meter `height` high. */
    struct BarZones
    {
        float top = 0.0f;                     // of the scale, 0 dBFS
        float bottom = 0.0f;                  // of the scale, -60 dBFS
        juce::Range<float> low, middle, high; // empty when not lit
    };

    static BarZones barZones (float peak, int height);

    /** The x of the bar of channel `index` when `channels` bars are shown in a meter `width` wide. */
    static float barX (int index, int channels, int width);

    static constexpr float barWidth = 9.0f;
    static constexpr float barTop = 42.0f;

    float getPeak (int channel) const { return peak[static_cast<std::size_t> (channel)]; }
    float getRms (int channel) const { return rms[static_cast<std::size_t> (channel)]; }
    int getChannelCount() const { return channelCount; }
    bool isClipLit() const { return clipHoldSeconds > 0.0; }

    /** The two numbers as painted. */
    juce::String peakText() const;
    juce::String rmsText() const;

private:
    /** Everything the meter's picture depends on, in numbers: the two texts are built only when the
        level they show moved. */
    struct Appearance
    {
        float peakLevel = 0.0f, rmsLevel = 0.0f; // in decibels as the texts show them, or -inf
        std::array<BarZones, 2> bars {};
        int channelCount = -1;
        int height = -1;
        bool clipLit = false;
    };

    Appearance appearance() const;
    float shownRms() const;

    Appearance shown; // as last asked to be painted
    juce::String shownPeakText, shownRmsText;
    juce::RectangleList<int> changedAreas;
    std::array<float, 2> peak { 0.0f, 0.0f };
    std::array<float, 2> rms { 0.0f, 0.0f };
    int channelCount = 2;
    double clipHoldSeconds = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
};

} // namespace tamarind::ui
