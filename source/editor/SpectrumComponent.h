#pragma once

#include "editor/LiveSpectrum.h"
#include "parameters/Parameters.h"
#include "processor/SpectrumCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace tamarind::ui
{

/** The spectrum graph in the middle of the editor: the input (dashed) and output (solid) spectra
    over a log frequency axis, the four bands as regions between the edges, each band's drive
    (dashed) and level (solid) on a ±24 dB scale, and thirteen handles that drag the edges sideways
    and the gains up and down. Message thread only. */
class SpectrumComponent final : public juce::Component
{
public:
    class Handle;

    static constexpr int handleCount = 13;
    static constexpr int gainHandleCount = 8;
    static constexpr int firstGainHandle = 5;

    SpectrumComponent (Parameters& parameterSet, SpectrumCapture& capture);
    ~SpectrumComponent() override;

    /** Called by the editor's timer with the time since its previous tick: analyses the newest
        captured audio, places the handles for the current values and repaints. */
    void updateAnalysis (float elapsedSeconds);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Places all thirteen handles from the current parameter values. Does nothing while the plot is
        too small to hold them. */
    void layoutHandles();

    /** The plot inside the margins for the axis labels and the edge handles' strip. */
    juce::Rectangle<float> plotArea() const;
    /** 20 Hz at the plot's left edge, 24 kHz at its right, logarithmic between; clamped to the plot. */
    float xForFrequency (double frequency) const;
    /** -90 dBFS at the plot's bottom, +6 dBFS at its top; clamped to the plot. */
    float yForLevel (float decibels) const;
    /** 0 dB in the middle, ±24 dB at the top and bottom edges; not clamped. */
    float yForGain (float decibels) const;

    Handle& getHandle (std::size_t index) const { return *handles[index]; }

    Parameters& parameterSet;
    SpectrumCapture& capture;
    LiveSpectrum analysis;

    /** Whether the input and the output trace are drawn; set by the editor's trace toggles. */
    bool showInput = true;
    bool showOutput = true;

    std::array<std::unique_ptr<Handle>, handleCount> handles;

    /** Where each gain handle (index - firstGainHandle) would sit on its band's line without
        collision avoidance; a handle moved away is joined to its anchor by a leader line. */
    std::array<juce::Point<float>, gainHandleCount> anchors {};

private:
    /** What the background image was drawn for. */
    struct BackgroundKey
    {
        int width = 0;
        int height = 0;
        float scale = 0.0f;
        std::array<float, 5> edgeX {};

        bool operator== (const BackgroundKey& other) const
        {
            return width == other.width && height == other.height && scale == other.scale
                   && edgeX == other.edgeX;
        }
    };

    /** Fill, axis labels, grid and band regions: everything drawn below the traces. */
    void paintBackground (juce::Graphics& g, const std::array<float, 5>& edgeX) const;
    void paintTrace (juce::Graphics& g, std::size_t trace, juce::Colour colour, bool dashed) const;

    juce::Image background;
    BackgroundKey backgroundKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumComponent)
};

} // namespace tamarind::ui
