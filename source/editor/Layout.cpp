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

} // namespace tamarind::ui
