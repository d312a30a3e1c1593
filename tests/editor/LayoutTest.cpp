/*
 * Checks where the editor's layout puts its panels and controls. computeLayout gives the panel
 * rectangles and controlBounds gives each control's rectangle within them. Both are compared
 * exactly with hand-worked tables at three sizes, then swept across the whole size range in
 * ten-pixel steps for containment, minimum size and overlap. Where real components are needed
 * (child bounds, painting, scaled windows), an OpenEditor drives them by resizing its editor. At
 * 75 % and 150 % the editor's layout size must be the smallest one whose scaled size covers the
 * window.
 */
#include "editor/Layout.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using ruzo::test::OpenEditor;
using tamarind::ui::computeLayout;
using tamarind::ui::controlBounds;

namespace
{
using R = juce::Rectangle<int>;

// One expected set of panel rectangles for a window of width by height, in the order
// computeLayout's fields are compared.
struct LayoutCase
{
    int width;
    int height;
    R inputPanel, outputPanel, centre, shapePanel, soloPanel, mixPanel, spectrumHeader, spectrumArea;
    // The four band panels, left to right, compared index by index.
    std::array<R, 4> bandPanels;
};

// Worked out by hand from the layout rules, at the default, the minimum and the maximum size.
const LayoutCase layoutCases[] = {
    { 1280,
      820,
      { 20, 114, 132, 672 },
      { 1128, 114, 132, 672 },
      { 164, 114, 952, 672 },
      { 164, 114, 422, 86 },
      { 606, 114, 346, 86 },
      { 972, 114, 144, 86 },
      { 164, 210, 952, 24 },
      { 164, 234, 952, 326 },
      { R { 164, 626, 230, 158 }, R { 402, 626, 230, 158 }, R { 640, 626, 230, 158 },
        R { 878, 626, 230, 158 } } },
    { 1100,
      760,
      { 20, 114, 132, 612 },
      { 948, 114, 132, 612 },
      { 164, 114, 772, 612 },
      { 164, 114, 323, 86 },
      { 507, 114, 265, 86 },
      { 792, 114, 144, 86 },
      { 164, 210, 772, 24 },
      { 164, 234, 772, 266 },
      { R { 164, 566, 185, 158 }, R { 357, 566, 185, 158 }, R { 550, 566, 185, 158 },
        R { 743, 566, 185, 158 } } },
    { 1600,
      1100,
      { 20, 114, 132, 952 },
      { 1448, 114, 132, 952 },
      { 164, 114, 1272, 952 },
      { 164, 114, 598, 86 },
      { 782, 114, 490, 86 },
      { 1292, 114, 144, 86 },
      { 164, 210, 1272, 24 },
      { 164, 234, 1272, 606 },
      { R { 164, 906, 310, 158 }, R { 482, 906, 310, 158 }, R { 800, 906, 310, 158 },
        R { 1118, 906, 310, 158 } } },
};

// Expected child bounds at one window size. Each five-button row shares one y, width and height,
// so it is given as five x positions plus one rectangle.
struct ChildCase
{
    int width;
    int height;
    R inputFader, inputMeter, outputFader, outputMeter, mixKnob, mixValue, presetBox, spectrum, inputTrace,
        outputTrace;
    // The x of each of the five curve buttons; withX puts each one onto shapeSize.
    std::array<int, 5> shapeX;
    R shapeSize; // x unused
    std::array<int, 5> soloX;
    R soloSize;
    std::array<int, 5> edgeX;
    R edgeSize;
    std::array<R, 4> driveKnobs;
    std::array<R, 4> levelKnobs;
};

// The same three sizes as layoutCases, in the same order, but measured on the components after the
// editor is resized.
const ChildCase childCases[] = {
    { 1280,
      820,
      { 22, 182, 68, 556 },
      { 94, 156, 56, 620 },
      { 1130, 182, 68, 556 },
      { 1202, 156, 56, 620 },
      { 972, 142, 58, 58 },
      { 1036, 159, 58, 24 },
      { 970, 37, 290, 30 },
      { 164, 234, 952, 326 },
      { 942, 212, 75, 20 },
      { 1022, 212, 84, 20 },
      { 164, 249, 334, 419, 504 },
      { 0, 143, 81, 57 },
      { 606, 676, 746, 816, 886 },
      { 0, 153, 66, 38 },
      { 196, 386, 576, 767, 957 },
      { 0, 579, 150, 30 },
      { R { 170, 676, 109, 104 }, R { 408, 676, 109, 104 }, R { 646, 676, 109, 104 },
        R { 884, 676, 109, 104 } },
      { R { 279, 676, 109, 104 }, R { 517, 676, 109, 104 }, R { 755, 676, 109, 104 },
        R { 993, 676, 109, 104 } } },
    { 1100,
      760,
      { 22, 182, 68, 496 },
      { 94, 156, 56, 560 },
      { 950, 182, 68, 496 },
      { 1022, 156, 56, 560 },
      { 792, 142, 58, 58 },
      { 856, 159, 58, 24 },
      { 790, 37, 290, 30 },
      { 164, 234, 772, 266 },
      { 762, 212, 75, 20 },
      { 842, 212, 84, 20 },
      { 164, 229, 294, 359, 424 },
      { 0, 143, 61, 57 },
      { 507, 560, 613, 666, 719 },
      { 0, 153, 49, 38 },
      { 196, 350, 504, 659, 813 },
      { 0, 519, 114, 30 },
      { R { 170, 616, 86, 104 }, R { 363, 616, 86, 104 }, R { 556, 616, 86, 104 }, R { 749, 616, 86, 104 } },
      { R { 256, 616, 86, 104 }, R { 449, 616, 86, 104 }, R { 642, 616, 86, 104 },
        R { 835, 616, 86, 104 } } },
    { 1600,
      1100,
      { 22, 182, 68, 836 },
      { 94, 156, 56, 900 },
      { 1450, 182, 68, 836 },
      { 1522, 156, 56, 900 },
      { 1292, 142, 58, 58 },
      { 1356, 159, 58, 24 },
      { 1290, 37, 290, 30 },
      { 164, 234, 1272, 606 },
      { 1262, 212, 75, 20 },
      { 1342, 212, 84, 20 },
      { 164, 284, 404, 524, 644 },
      { 0, 143, 116, 57 },
      { 782, 880, 978, 1076, 1174 },
      { 0, 153, 94, 38 },
      { 196, 450, 704, 959, 1213 },
      { 0, 859, 214, 30 },
      { R { 170, 956, 149, 104 }, R { 488, 956, 149, 104 }, R { 806, 956, 149, 104 },
        R { 1124, 956, 149, 104 } },
      { R { 319, 956, 149, 104 }, R { 637, 956, 149, 104 }, R { 955, 956, 149, 104 },
        R { 1273, 956, 149, 104 } } },
};
} // namespace

// Every rectangle must match exactly, so a one-pixel change in any layout rule fails here with the
// size named by SCOPED_TRACE.
TEST (Layout, RectanglesAtTheDefaultMinimumAndMaximumSizes)
{
    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto L = computeLayout (c.width, c.height);

        EXPECT_EQ (L.inputPanel, c.inputPanel);
        EXPECT_EQ (L.outputPanel, c.outputPanel);
        EXPECT_EQ (L.centre, c.centre);
        EXPECT_EQ (L.shapePanel, c.shapePanel);
        EXPECT_EQ (L.soloPanel, c.soloPanel);
        EXPECT_EQ (L.mixPanel, c.mixPanel);
        EXPECT_EQ (L.spectrumHeader, c.spectrumHeader);
        EXPECT_EQ (L.spectrumArea, c.spectrumArea);

        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ (L.bandPanels[k], c.bandPanels[k]) << "band " << k;
    }
}

// The step of 7 gives 72 widths, 1100 to 1597, odd and even alike, at a fixed height of 900. The
// top row must end flush with the centre's right edge, while the band row stops 8 pixels short of
// it. At 1280 wide, band 3 ends at 878 + 230 = 1108, and 1108 + 8 = 1116, the centre's right edge
// (164 + 952).
TEST (Layout, TopPanelsKeepTwentyPixelGapsAndBandPanelsEight)
{
    for (int width = 1100; width <= 1600; width += 7)
    {
        const auto L = computeLayout (width, 900);
        EXPECT_EQ (L.soloPanel.getX() - L.shapePanel.getRight(), 20) << width;
        EXPECT_EQ (L.mixPanel.getX() - L.soloPanel.getRight(), 20) << width;
        EXPECT_EQ (L.mixPanel.getRight(), L.centre.getRight()) << width;

        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ (L.bandPanels[k + 1].getX() - L.bandPanels[k].getRight(), 8) << width << " band " << k;

        EXPECT_EQ (L.bandPanels[3].getRight() + 8, L.centre.getRight()) << width;
    }
}

// The two sizes differ by 500 in width and 340 in height. The output panel's right edge moves by
// all 500 (1080 to 1580), and the spectrum area's height takes all 340 (266 to 606), while fixed
// panels keep their sizes.
TEST (Layout, OnlyTheCentreWidthAndTheColumnHeightsStretch)
{
    const auto small = computeLayout (1100, 760);
    const auto large = computeLayout (1600, 1100);

    EXPECT_EQ (small.inputPanel.getWidth(), large.inputPanel.getWidth());
    EXPECT_EQ (small.mixPanel.getWidth(), large.mixPanel.getWidth());
    EXPECT_EQ (small.shapePanel.getHeight(), large.shapePanel.getHeight());
    EXPECT_EQ (small.bandPanels[0].getHeight(), large.bandPanels[0].getHeight());
    EXPECT_EQ (large.outputPanel.getRight() - small.outputPanel.getRight(), 500);
    EXPECT_EQ (large.spectrumArea.getHeight() - small.spectrumArea.getHeight(), 340);
}

TEST (Layout, ChildBoundsAtTheDefaultMinimumAndMaximumSizes)
{
    OpenEditor open;
    auto& content = open.content();
    auto probe = open.probe();

    for (const auto& c : childCases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        // Resizing the editor makes Content lay out its children; the ASSERT stops a case whose
        // Content has a different size, since every child comparison would then fail too.
        open.editor->setSize (c.width, c.height);

        ASSERT_EQ (content.getBounds(), R (0, 0, c.width, c.height));
        EXPECT_EQ (probe.inputFader.getBounds(), c.inputFader);
        EXPECT_EQ (probe.inputMeter.getBounds(), c.inputMeter);
        EXPECT_EQ (probe.outputFader.getBounds(), c.outputFader);
        EXPECT_EQ (probe.outputMeter.getBounds(), c.outputMeter);
        EXPECT_EQ (probe.mixKnob.getBounds(), c.mixKnob);
        EXPECT_EQ (probe.mixValue.getBounds(), c.mixValue);
        EXPECT_EQ (probe.presetBox.getBounds(), c.presetBox);
        EXPECT_EQ (probe.spectrum.getBounds(), c.spectrum);
        EXPECT_EQ (probe.inputTrace.getBounds(), c.inputTrace);
        EXPECT_EQ (probe.outputTrace.getBounds(), c.outputTrace);

        for (std::size_t i = 0; i < 5; ++i)
        {
            // withX replaces the unused x of the shared rectangle with this button's own position.
            EXPECT_EQ (probe.shapeButtons[i]->getBounds(), c.shapeSize.withX (c.shapeX[i])) << "curve " << i;
            EXPECT_EQ (probe.soloButtons[i]->getBounds(), c.soloSize.withX (c.soloX[i])) << "solo " << i;
            EXPECT_EQ (probe.edgeFields[i]->getBounds(), c.edgeSize.withX (c.edgeX[i])) << "edge " << i;
        }

        for (std::size_t k = 0; k < 4; ++k)
        {
            EXPECT_EQ (probe.driveKnobs[k].getBounds(), c.driveKnobs[k]) << "band " << k;
            EXPECT_EQ (probe.levelKnobs[k].getBounds(), c.levelKnobs[k]) << "band " << k;
        }
    }
}

// The three sizes above are worked out by hand; this covers the sizes between them.
TEST (Layout, EveryControlFitsItsPanelAndNoneOverlapsAtEverySizeInTenPixelSteps)
{
    using Editor = TamarindAudioProcessorEditor;
    // A step of 10 keeps the sweep to 51 × 35 sizes.
    constexpr int step = 10;
    // Controls that take the mouse must be at least this many pixels in both directions; labels
    // are exempt.
    constexpr int smallestControl = 20;
    // Only this many problems are printed, though all are counted.
    constexpr std::size_t problemsShown = 20;

    // One control's rectangle, the area it must stay inside, and whether it takes the mouse. Only
    // controls that take the mouse are checked for size and overlap.
    struct Placed
    {
        std::string name;
        R bounds;
        R panel;
        bool takesMouse;
    };

    std::vector<std::string> problems;
    int sizesChecked = 0;

    // Both ranges run from the editor's minimum to its maximum inclusive; the count checked at the
    // end pins their spans.
    for (int w = Editor::minimumWidth; w <= Editor::maximumWidth; w += step)
    {
        for (int h = Editor::minimumHeight; h <= Editor::maximumHeight; h += step)
        {
            ++sizesChecked;
            const auto L = computeLayout (w, h);
            // The bounds come straight from the layout functions, so no components are created or
            // resized in this loop.
            const auto B = controlBounds (L);
            const R window { 0, 0, w, h };
            // The strip above the panels, from the window's top to the input panel's top (114 in
            // the hand-worked cases), which holds the header's boxes and labels.
            const R header { 0, 0, w, L.inputPanel.getY() };
            // The band between the spectrum's bottom and the band row's top, across the centre
            // column. At 1280 x 820 it spans y 560 to 626, and the edge fields at y 579, 30 high,
            // fit inside it.
            const R underSpectrum { L.centre.getX(), L.spectrumArea.getBottom(), L.centre.getWidth(),
                                    L.bandPanels[0].getY() - L.spectrumArea.getBottom() };

            std::vector<Placed> placed {
                { "input fader", B.inputFader, L.inputPanel, true },
                { "input meter", B.inputMeter, L.inputPanel, true },
                { "output fader", B.outputFader, L.outputPanel, true },
                { "output meter", B.outputMeter, L.outputPanel, true },
                { "mix knob", B.mixKnob, L.mixPanel, true },
                { "mix value", B.mixValue, L.mixPanel, true },
                { "size label", B.scaleLabel, header, false },
                { "size box", B.scaleBox, header, true },
                { "quality label", B.qualityLabel, header, false },
                { "quality box", B.qualityBox, header, true },
                { "program box", B.presetBox, header, true },
                { "spectrum", B.spectrum, L.spectrumArea, true },
                { "input trace", B.inputTrace, L.spectrumHeader, true },
                { "output trace", B.outputTrace, L.spectrumHeader, true },
            };

            for (std::size_t i = 0; i < 5; ++i)
            {
                // Names count from 1, so messages read "curve 1" to "curve 5".
                const auto n = " " + std::to_string (i + 1);
                placed.push_back ({ "curve" + n, B.shapeButtons[i], L.shapePanel, true });
                placed.push_back ({ "solo" + n, B.soloButtons[i], L.soloPanel, true });
                placed.push_back ({ "edge field" + n, B.edgeFields[i], underSpectrum, true });
            }

            for (std::size_t k = 0; k < 4; ++k)
            {
                const auto n = " " + std::to_string (k + 1);
                placed.push_back ({ "drive" + n, B.driveKnobs[k], L.bandPanels[k], true });
                placed.push_back ({ "level" + n, B.levelKnobs[k], L.bandPanels[k], true });
            }

            const auto at = std::to_string (w) + " x " + std::to_string (h) + ": ";

            // Each pair is tested once, since j starts after i. Overlap only counts between two
            // controls that take the mouse.
            for (std::size_t i = 0; i < placed.size(); ++i)
            {
                const auto& a = placed[i];

                // Rectangle::contains with a rectangle is true only when it lies wholly inside,
                // edges included.
                if (! a.panel.contains (a.bounds))
                    problems.push_back (at + a.name + " leaves its panel");

                if (! window.contains (a.bounds))
                    problems.push_back (at + a.name + " leaves the window");

                // Labels stop here: they must fit, but may be small and may overlap.
                if (! a.takesMouse)
                    continue;

                if (a.bounds.getWidth() < smallestControl || a.bounds.getHeight() < smallestControl)
                    problems.push_back (at + a.name + " is smaller than " + std::to_string (smallestControl)
                                        + " pixels");

                for (std::size_t j = i + 1; j < placed.size(); ++j)
                    if (placed[j].takesMouse && a.bounds.intersects (placed[j].bounds))
                        problems.push_back (at + a.name + " overlaps " + placed[j].name);
            }
        }
    }

    // 51 widths and 35 heights: with a step of 10 the limits must be 500 and 340 apart, so a
    // change to the editor's limits shows here.
    EXPECT_EQ (sizesChecked, 51 * 35);

    std::string shown;

    // Only the first problemsShown lines go into the message; the total is reported beside them.
    for (std::size_t i = 0; i < std::min (problems.size(), problemsShown); ++i)
        shown += problems[i] + "\n";

    EXPECT_TRUE (problems.empty()) << problems.size() << " problems, the first:\n" << shown;
}

// These sizes lie outside the editor's limits. setSize is not constrained, so Content is expected
// to take exactly the size asked for, even zero or tens of thousands of pixels.
TEST (Layout, SizesOutsideTheLimitsGiveNoNegativeBoundsAndPaintWithoutFault)
{
    OpenEditor open;
    auto& content = open.content();

    const std::pair<int, int> sizes[] = { { 0, 0 },       { 1, 1 },      { 0, 820 },
                                          { 1280, 0 },    { 300, 200 },  { 1099, 759 },
                                          { 1601, 1101 }, { 5000, 300 }, { 40000, 30000 } };

    for (const auto& [w, h] : sizes)
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        open.editor->setSize (w, h);
        EXPECT_EQ (content.getBounds(), R (0, 0, w, h));

        for (auto* child : content.getChildren())
        {
            // A negative width or height would mean a layout subtraction ran past zero; the
            // child's name identifies it.
            EXPECT_GE (child->getWidth(), 0) << child->getName();
            EXPECT_GE (child->getHeight(), 0) << child->getName();
        }

        // Painted into a small image: the clip keeps a huge window cheap, and every paint routine
        // of every child runs.
        juce::Image image (juce::Image::ARGB, 256, 256, true);
        // The graphics context's clip is the 256 × 256 image, whatever the window's size.
        juce::Graphics g (image);
        content.paintEntireComponent (g, true);

        // Painted again on their own at the image's origin, children that lie outside the clip in
        // Content's own pass still run their paint code.
        for (auto* child : content.getChildren())
            child->paintEntireComponent (g, true);

        // A tick after each size runs the timer's work with the odd layout in place.
        open.tick();
    }
}

// At a chosen size the window is the layout times the scale: the limits scale, the layout keeps its
// own units, and Content, transformed, covers the window exactly (to within one window pixel).
TEST (Layout, AtSeventyFiveAndOneHundredFiftyPercentTheLayoutIsTheSameInItsOwnUnits)
{
    using Editor = TamarindAudioProcessorEditor;

    // A chosen scale in percent and the window's expected minimum and maximum sizes at that scale.
    struct ScaleCase
    {
        int percent;
        R smallest; // the window's limits
        R largest;
    };

    // The limits are the layout's limits times the scale: 1100 × 760 and 1600 × 1100 give 825 ×
    // 570 and 1200 × 825 at 75 %, and 1650 × 1140 and 2400 × 1650 at 150 %.
    const ScaleCase scaleCases[] = {
        { 75, { 0, 0, 825, 570 }, { 0, 0, 1200, 825 } },
        { 150, { 0, 0, 1650, 1140 }, { 0, 0, 2400, 1650 } },
    };

    constexpr int step = 10; // in the layout's units

    for (const auto& sc : scaleCases)
    {
        SCOPED_TRACE (std::to_string (sc.percent) + " %");
        OpenEditor open (sc.percent);
        auto& editor = *open.editor;
        auto& content = open.content();
        auto probe = open.probe();
        const auto scale = sc.percent / 100.0;

        // The scale comes from the processor's saved choice, so the window opens at the default
        // layout size times that scale.
        EXPECT_FLOAT_EQ (editor.getEffectiveScale(), static_cast<float> (scale));
        EXPECT_EQ (editor.getBounds(), R (0, 0, juce::roundToInt (Editor::defaultWidth * scale),
                                          juce::roundToInt (Editor::defaultHeight * scale)));

        const auto* limits = editor.getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (R (0, 0, limits->getMinimumWidth(), limits->getMinimumHeight()), sc.smallest);
        EXPECT_EQ (R (0, 0, limits->getMaximumWidth(), limits->getMaximumHeight()), sc.largest);

        // Asked for sizes beyond them, the editor keeps within them.
        editor.setBoundsConstrained ({ 0, 0, 10, 10 });
        EXPECT_EQ (editor.getBounds(), sc.smallest);
        EXPECT_EQ (editor.getLayoutSize(), juce::Point<int> (Editor::minimumWidth, Editor::minimumHeight));
        editor.setBoundsConstrained ({ 0, 0, 9000, 9000 });
        EXPECT_EQ (editor.getBounds(), sc.largest);
        EXPECT_EQ (editor.getLayoutSize(), juce::Point<int> (Editor::maximumWidth, Editor::maximumHeight));

        std::vector<std::string> problems;

        for (int w = Editor::minimumWidth; w <= Editor::maximumWidth; w += step)
        {
            for (int h = Editor::minimumHeight; h <= Editor::maximumHeight; h += step)
            {
                // Every other size is off the layout's grid by a window pixel, as a host may give it.
                const int odd = ((w + h) / step) % 2;
                const R window { 0, 0, juce::roundToInt (w * scale) + odd,
                                 juce::roundToInt (h * scale) + odd };
                editor.setSize (window.getWidth(), window.getHeight());
                const auto at =
                    std::to_string (window.getWidth()) + " x " + std::to_string (window.getHeight()) + ": ";

                // The layout size is what the editor chose for this window, in the layout's own
                // units.
                const auto size = editor.getLayoutSize();

                // The smallest layout that covers the window: the size on the grid where the scaled
                // size is a whole number of pixels.
                const auto smallestCovering = [scale] (int layoutUnits, int windowPixels) {
                    return layoutUnits * scale >= windowPixels - 1.0e-6
                           && (layoutUnits - 1) * scale < windowPixels - 1.0e-6;
                };

                if (! smallestCovering (size.x, window.getWidth())
                    || ! smallestCovering (size.y, window.getHeight()))
                    problems.push_back (at + "the layout is not the smallest that covers the window");

                // On the grid and with a whole scaled size, the layout must be exactly w × h. At
                // 75 % that holds only for multiples of 4 (1100 gives 825, 1110 gives 832.5); at
                // 150 % it holds for every width here.
                if (odd == 0 && w * scale == std::round (w * scale) && h * scale == std::round (h * scale)
                    && size != juce::Point<int> (w, h))
                    problems.push_back (at + "the layout is not " + std::to_string (w) + " x "
                                        + std::to_string (h));

                // Content keeps the layout's size in its own units; its transform, not its bounds,
                // does the scaling.
                if (content.getBounds() != R (0, 0, size.x, size.y))
                    problems.push_back (at + "content is not at the layout's size");

                const auto covered = content.getBoundsInParent();

                // The transformed Content must cover the whole window and may overhang it by at
                // most one pixel on the right and bottom, the rounding of the covering size.
                if (! covered.contains (window) || covered.getRight() > window.getRight() + 1
                    || covered.getBottom() > window.getBottom() + 1)
                    problems.push_back (at + "content does not cover the window exactly");

                // Ten children are sampled and compared against bounds computed afresh for the
                // editor's chosen layout size.
                const auto B = controlBounds (computeLayout (size.x, size.y));
                const std::pair<const juce::Component*, R> expected[] = {
                    { &probe.inputFader, B.inputFader },
                    { &probe.outputMeter, B.outputMeter },
                    { &probe.mixKnob, B.mixKnob },
                    { &probe.presetBox, B.presetBox },
                    { &probe.scaleBox, B.scaleBox },
                    { &probe.qualityBox, B.qualityBox },
                    { &probe.spectrum, B.spectrum },
                    { probe.edgeFields[4].get(), B.edgeFields[4] },
                    { &probe.levelKnobs[3], B.levelKnobs[3] },
                    { &probe.outputTrace, B.outputTrace },
                };

                for (const auto& [child, bounds] : expected)
                {
                    if (child->getBounds() != bounds)
                        problems.push_back (at + child->getName().toStdString()
                                            + " is not where the layout puts it");

                    // getLocalArea maps the child's own bounds through Content's transform into
                    // editor pixels, so this checks the child's scaled position, not its layout
                    // units.
                    if (! window.contains (editor.getLocalArea (child, child->getLocalBounds())))
                        problems.push_back (at + child->getName().toStdString() + " leaves the window");
                }
            }
        }

        std::string shown;

        // The first 20 problems are listed, with the total beside them.
        for (std::size_t i = 0; i < std::min<std::size_t> (problems.size(), 20); ++i)
            shown += problems[i] + "\n";

        EXPECT_TRUE (problems.empty()) << problems.size() << " problems, the first:\n" << shown;
    }
}
