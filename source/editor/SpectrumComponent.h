#pragma once

#include "editor/LiveSpectrum.h"
#include "editor/SpectrumAxes.h"
#include "editor/TracePicture.h"
#include "parameters/Parameters.h"
#include "processor/SpectrumCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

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

    /** What a tick repainted. */
    enum class Repaint
    {
        nothing,
        plot, // the traces moved
        whole // the bands moved: their lines, regions and handles
    };

    /** Called by the editor's timer with the time since its previous tick: analyses the newest
        captured audio, places the handles for the current values, and repaints what either changed. */
    Repaint updateAnalysis (float elapsedSeconds);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Places all thirteen handles from the current parameter values. Does nothing while the plot is
        too small to hold them. */
    void layoutHandles();

    /** The plot's scales at the current size. */
    const SpectrumAxes& getAxes() const noexcept { return axes; }

    Handle& getHandle (std::size_t index) const { return *handles[index]; }

    /** Where a gain handle (0 … 7, drive before level, band by band) would sit on its band's line
        without collision avoidance; a handle moved away is joined to it by a leader line. */
    juce::Point<float> getAnchor (std::size_t gainHandle) const { return anchors[gainHandle]; }

    /** Which of the input and the output trace are drawn; set by the editor's trace toggles. */
    void showTraces (bool input, bool output);
    bool isInputShown() const noexcept { return showInput; }
    bool isOutputShown() const noexcept { return showOutput; }

    const SpectrumAnalyser& getAnalyser() const noexcept { return analysis.getAnalyser(); }

private:
    /** What the bands draw and the handles are placed by. */
    struct BandValues
    {
        std::array<double, 5> edges {};
        std::array<float, 4> drive {};
        std::array<float, 4> level {};

        static BandValues read (const Parameters& parameters);
        bool operator== (const BandValues& other) const;
    };

    friend struct SpectrumComponentProbe;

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

    /** What the kept picture was drawn for, besides the traces themselves. */
    struct PictureKey
    {
        BackgroundKey background;
        bool showInput = false;
        bool showOutput = false;

        bool operator== (const PictureKey& other) const
        {
            return background == other.background && showInput == other.showInput
                   && showOutput == other.showOutput;
        }
    };

    /** Where the bins of a transform at one sample rate lie on the plot at one size. */
    struct BinPlacement
    {
        juce::Rectangle<float> plot;
        double sampleRate = 0.0;
        int firstBin = 0;      // the lowest bin drawn
        std::vector<float> xs; // of bins firstBin, firstBin + 1, …
    };

    /** Fill, axis labels, grid and band regions: everything drawn below the traces. */
    void paintBackground (juce::Graphics& g, const std::array<float, 5>& edgeX) const;
    void placeBins();

    std::array<float, 5> edgePositions (const BandValues& settings) const;
    PictureKey pictureKeyFor (float scale, const std::array<float, 5>& edgeX) const;
    /** The plot's clip in pixels of the picture at a scale. */
    juce::Rectangle<int> plotPixels (float scale) const;
    /** Brings the kept picture up to date for this scale and these edges: a new background and
        picture when anything but the traces changed, else the traces rewritten if they moved. */
    void refreshPicture (float scale, const std::array<float, 5>& edgeX);
    /** Writes the shown traces into the picture; the changed areas go to `changedAreas`. */
    void writeTraces();
    /** After the traces moved: the picture updated and what changed of it repainted. */
    void repaintTraces();
    /** An area of the picture in the view's coordinates. */
    juce::Rectangle<int> areaInView (juce::Rectangle<int> pictureArea) const;

    const std::array<SpectrumAnalyser::Trace, 2>& currentTraces() const noexcept;
    double currentSampleRate() const noexcept;

    Parameters& parameterSet;
    SpectrumAxes axes;
    LiveSpectrum analysis;
    bool showInput = true;
    bool showOutput = true;
    std::array<std::unique_ptr<Handle>, handleCount> handles;

    std::array<juce::Point<float>, gainHandleCount> anchors {};
    BandValues laidOut;

    // Everything below the lines and handles is kept as pictures at the display's pixel scale: the
    // background (fill, labels, grid, regions), and the same with the traces written into it.
    juce::Image background;
    BackgroundKey backgroundKey;
    TracePicture picture;
    PictureKey pictureKey;
    std::uint64_t traceGeneration = 1;   // counts moves of the traces
    std::uint64_t pictureGeneration = 0; // the move the picture shows
    float pixelScale = 1.0f;             // of the last paint: where the next tick writes the traces

    BinPlacement bins;
    std::vector<juce::Point<float>> tracePoints; // kept for their capacity, as are the following
    std::array<TraceCoverage, 2> coverages;
    std::vector<juce::Rectangle<int>> changedAreas;

    // Traces replayed from a recording instead of the analysis' own (a benchmark's).
    const std::array<SpectrumAnalyser::Trace, 2>* replayedTraces = nullptr;
    double replayedSampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumComponent)
};

} // namespace tamarind::ui
