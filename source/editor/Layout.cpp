#include "Layout.h"

namespace tamarind::ui
{

namespace
{
constexpr int sideMargin = 20;
constexpr int sidePanelWidth = 132;
constexpr int panelTop = 114;
constexpr int bottomReserve = 34; // below the columns: the footer
constexpr int centreX = 164;      // margin, side panel and a 12-pixel gap
constexpr int centreLoss = 328;   // both margins, both side panels and both gaps
constexpr int topRowLoss = 512;   // centre loss, the mix panel and the two gaps beside it
constexpr int shapeSharePercent = 55;
constexpr int topRowHeight = 86;
constexpr int topRowGap = 20;
constexpr int mixPanelWidth = 144;
constexpr int mixPanelFromRight = 308;
constexpr int spectrumHeaderY = 210;
constexpr int spectrumHeaderHeight = 24;
constexpr int spectrumY = 234;
constexpr int spectrumHeightLoss = 494;
constexpr int bandPanelFromBottom = 194;
constexpr int bandPanelHeight = 158;
constexpr int bandPanelGap = 8;

// The header row right of the title: the size box, the quality box, then the program box at the
// right margin.
constexpr int headerRowY = 37;
constexpr int headerRowHeight = 30;
constexpr int headerCaptionY = 16;
constexpr int headerCaptionHeight = 16;
constexpr int presetBoxWidth = 290;
constexpr int qualityBoxWidth = 140;
constexpr int scaleBoxWidth = 90;
constexpr int headerBoxGap = 20;

// Side panels: the fader on the left, the meter on the right, both below the caption.
constexpr int faderInset = 2;
constexpr int faderTop = 68;
constexpr int faderWidth = 68;
constexpr int faderHeightLoss = 116;
constexpr int meterInset = 74;
constexpr int meterTop = 42;
constexpr int meterWidth = 56;
constexpr int meterHeightLoss = 52;

// Top row: the controls sit below each panel's caption.
constexpr int mixKnobTop = 28;
constexpr int mixKnobSize = 58;
constexpr int mixValueInset = 64;
constexpr int mixValueTop = 45;
constexpr int mixValueWidth = 58;
constexpr int mixValueHeight = 24;
constexpr int choiceCount = 5;
constexpr int choiceGap = 4;
constexpr int shapeButtonTop = 29;
constexpr int shapeButtonHeight = 57;
constexpr int soloButtonTop = 39;
constexpr int soloButtonHeight = 38;

// The edge fields: one per fifth of the centre column, in the strip under the spectrum.
constexpr int edgeFieldCount = 5;
constexpr int edgeFieldInset = 32;
constexpr int edgeFieldWidthLoss = 40;
constexpr int edgeFieldGap = 19;
constexpr int edgeFieldHeight = 30;

// The trace toggles at the right end of the spectrum's header.
constexpr int traceTop = 2;
constexpr int traceHeight = 20;
constexpr int inputTraceFromRight = 174;
constexpr int inputTraceWidth = 75;
constexpr int outputTraceFromRight = 94;
constexpr int outputTraceWidth = 84;

// Band panels: drive and level knobs side by side under the band's caption.
constexpr int knobInset = 6;
constexpr int knobTop = 50;
constexpr int knobHeight = 104;

using Box = juce::Rectangle<int>;

/** Five equal cells from a panel's left edge, `choiceGap` apart. */
std::array<Box, choiceCount> choiceRow (const Box& panel, int top, int height)
{
    const int width = (panel.getWidth() - (choiceCount - 1) * choiceGap) / choiceCount;
    std::array<Box, choiceCount> cells;

    for (int i = 0; i < choiceCount; ++i)
        cells[static_cast<std::size_t> (i)] = { panel.getX() + i * (width + choiceGap), panel.getY() + top,
                                                width, height };

    return cells;
}
} // namespace

Layout computeLayout (int width, int height)
{
    // Integer divisions truncate toward zero, as the pixel figures were worked out.
    const int w = width - centreLoss;
    const int e = ((width - topRowLoss) * shapeSharePercent) / 100;
    const int columnHeight = height - panelTop - bottomReserve;

    Layout layout;
    layout.inputPanel = { sideMargin, panelTop, sidePanelWidth, columnHeight };
    layout.outputPanel = { width - sideMargin - sidePanelWidth, panelTop, sidePanelWidth, columnHeight };
    layout.centre = { centreX, panelTop, w, columnHeight };
    layout.shapePanel = { centreX, panelTop, e, topRowHeight };
    layout.soloPanel = { centreX + topRowGap + e, panelTop, width - topRowLoss - e, topRowHeight };
    layout.mixPanel = { width - mixPanelFromRight, panelTop, mixPanelWidth, topRowHeight };
    layout.spectrumHeader = { centreX, spectrumHeaderY, w, spectrumHeaderHeight };
    layout.spectrumArea = { centreX, spectrumY, w, height - spectrumHeightLoss };

    for (int k = 0; k < 4; ++k)
    {
        const int left = (k * w) / 4;
        const int right = ((k + 1) * w) / 4;
        layout.bandPanels[static_cast<std::size_t> (k)] = { centreX + left, height - bandPanelFromBottom,
                                                            right - left - bandPanelGap, bandPanelHeight };
    }

    return layout;
}

ControlBounds controlBounds (const Layout& layout)
{
    ControlBounds bounds;

    const auto fader = [] (const Box& panel)
    {
        return Box { panel.getX() + faderInset, panel.getY() + faderTop, faderWidth,
                     panel.getHeight() - faderHeightLoss };
    };
    const auto meter = [] (const Box& panel)
    {
        return Box { panel.getX() + meterInset, panel.getY() + meterTop, meterWidth,
                     panel.getHeight() - meterHeightLoss };
    };

    bounds.inputFader = fader (layout.inputPanel);
    bounds.inputMeter = meter (layout.inputPanel);
    bounds.outputFader = fader (layout.outputPanel);
    bounds.outputMeter = meter (layout.outputPanel);

    const auto& mix = layout.mixPanel;
    bounds.mixKnob = { mix.getX(), mix.getY() + mixKnobTop, mixKnobSize, mixKnobSize };
    bounds.mixValue = { mix.getX() + mixValueInset, mix.getY() + mixValueTop, mixValueWidth, mixValueHeight };

    // The output panel's right side is the window's right margin.
    bounds.presetBox = { layout.outputPanel.getRight() - presetBoxWidth, headerRowY, presetBoxWidth,
                         headerRowHeight };
    bounds.qualityBox = { bounds.presetBox.getX() - headerBoxGap - qualityBoxWidth, headerRowY,
                          qualityBoxWidth, headerRowHeight };
    bounds.qualityLabel = { bounds.qualityBox.getX(), headerCaptionY, qualityBoxWidth, headerCaptionHeight };
    bounds.scaleBox = { bounds.qualityBox.getX() - headerBoxGap - scaleBoxWidth, headerRowY, scaleBoxWidth,
                        headerRowHeight };
    bounds.scaleLabel = { bounds.scaleBox.getX(), headerCaptionY, scaleBoxWidth, headerCaptionHeight };

    bounds.shapeButtons = choiceRow (layout.shapePanel, shapeButtonTop, shapeButtonHeight);
    bounds.soloButtons = choiceRow (layout.soloPanel, soloButtonTop, soloButtonHeight);

    const auto& centre = layout.centre;
    const int fieldY = layout.spectrumArea.getBottom() + edgeFieldGap;

    for (int i = 0; i < edgeFieldCount; ++i)
        bounds.edgeFields[static_cast<std::size_t> (i)] = {
            centre.getX() + (centre.getWidth() * i) / edgeFieldCount + edgeFieldInset, fieldY,
            centre.getWidth() / edgeFieldCount - edgeFieldWidthLoss, edgeFieldHeight
        };

    bounds.spectrum = layout.spectrumArea;

    const auto& header = layout.spectrumHeader;
    bounds.inputTrace = { header.getRight() - inputTraceFromRight, header.getY() + traceTop, inputTraceWidth,
                          traceHeight };
    bounds.outputTrace = { header.getRight() - outputTraceFromRight, header.getY() + traceTop,
                           outputTraceWidth, traceHeight };

    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto& panel = layout.bandPanels[k];
        const int half = panel.getWidth() / 2;
        bounds.driveKnobs[k] = { panel.getX() + knobInset, panel.getY() + knobTop, half - knobInset,
                                 knobHeight };
        bounds.levelKnobs[k] = { panel.getX() + half, panel.getY() + knobTop, half - knobInset, knobHeight };
    }

    return bounds;
}

} // namespace tamarind::ui
