/*
 * Checks the editor's look-and-feel against fixed expectations: the colours it sets on JUCE
 * sliders, combo boxes, popup menus and text editors, the exact palette values, the fonts that
 * applyFont selects, the numbers KnobGeometry::compute derives for a rotary knob, the pixels
 * drawRotarySlider paints, and the fader layout it reports. The DrawnKnob helper draws one knob
 * into an image filled with the panel colour. The pixel tests then sample that image at points
 * found with onCircle, using the same angle convention the geometry tests check.
 */
#include "editor/Theme.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using ruzo::test::looksLike;
using tamarind::ui::KnobGeometry;
using tamarind::ui::Palette;
using tamarind::ui::Theme;

namespace
{
// JUCE's default rotary range, which the editor's knobs keep.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.2f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.8f;

// Angles are measured clockwise from twelve o'clock in screen coordinates, with y growing
// downwards. Angle 0 or 2π gives (cx, cy - radius), straight up. Angle π gives (cx, cy + radius),
// straight down.
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

/** A knob drawn by the theme into its own image, the slider's thumb colour set as Content does. */
struct DrawnKnob
{
    // The image is cleared to transparent and then filled with Palette::panel. Any pixel the theme
    // leaves untouched therefore reads as panel.
    DrawnKnob (float position, int size)
        : image (juce::Image::ARGB, size, size, true)
    {
        // Makes the slider a rotary one, so that it matches the knobs the theme is asked to draw.
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        // The value arc is expected in bandColour[1], the thumb colour set here, rather than in
        // the theme's own accent.
        slider.setColour (juce::Slider::thumbColourId, Palette::bandColour[1]);
        juce::Graphics g (image);
        g.fillAll (Palette::panel);
        theme.drawRotarySlider (g, 0, 0, size, size, position, startAngle, endAngle, slider);
    }

    juce::Colour at (juce::Point<float> p) const
    {
        // Samples the pixel nearest to a fractional point.
        return image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
    }

    Theme theme;
    juce::Slider slider;
    juce::Image image;
};
} // namespace

// Each id is printed in hex on failure, the form in which JUCE declares its colour ids.
TEST (Theme, SetsTheDarkColourSetOnJucesControls)
{
    Theme theme;

    const std::pair<int, juce::Colour> expected[] = {
        { juce::Slider::thumbColourId, Palette::accent },
        { juce::Slider::trackColourId, Palette::accent },
        { juce::Slider::backgroundColourId, Palette::line },
        { juce::Slider::textBoxTextColourId, Palette::text },
        { juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::ComboBox::backgroundColourId, Palette::panel },
        { juce::ComboBox::textColourId, Palette::text },
        { juce::ComboBox::outlineColourId, Palette::line },
        { juce::PopupMenu::backgroundColourId, Palette::panel },
        { juce::PopupMenu::textColourId, Palette::text },
        { juce::TextEditor::backgroundColourId, Palette::inset },
        { juce::TextEditor::textColourId, Palette::text },
        { juce::TextEditor::outlineColourId, Palette::line },
        { juce::TextEditor::focusedOutlineColourId, Palette::accent },
    };

    // Reads back the colours through findColour, so the theme itself must hold each pair.
    for (const auto& [id, colour] : expected)
        EXPECT_EQ (theme.findColour (id), colour) << std::hex << id;
}

TEST (Theme, PaletteIsOpaqueAndKeepsItsValues)
{
    const std::pair<juce::Colour, juce::uint32> expected[] = {
        { Palette::background, 0xff202223 },    { Palette::panel, 0xff292c2d },
        { Palette::inset, 0xff171a1b },         { Palette::text, 0xffe6e9e7 },
        { Palette::textDim, 0xffa0a9a9 },       { Palette::line, 0xff3b4141 },
        { Palette::accent, 0xff78bacc },        { Palette::accentWarm, 0xffeba17d },
        { Palette::bandColour[0], 0xffd7ba78 }, { Palette::bandColour[1], 0xffdd996e },
        { Palette::bandColour[2], 0xff8bbba1 }, { Palette::bandColour[3], 0xff8faed3 },
    };

    // The exact 32-bit ARGB value is compared, so even a one-step change in a channel fails. The
    // separate opacity check makes the alpha byte explicit.
    for (const auto& [colour, argb] : expected)
    {
        EXPECT_EQ (colour.getARGB(), argb);
        EXPECT_TRUE (colour.isOpaque());
    }
}

TEST (Theme, ApplyFontSetsTheDefaultTypefaceAtAHeightInBoldOrRegular)
{
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (image);

    // Heights from 30 down to 9 are each tried in both bold and regular.
    for (const float height : { 30.0f, 14.0f, 12.0f, 11.0f, 10.0f, 9.0f })
    {
        for (const bool bold : { false, true })
        {
            tamarind::ui::applyFont (g, height, bold);
            const auto font = g.getCurrentFont();
            EXPECT_FLOAT_EQ (font.getHeight(), height);
            EXPECT_EQ (font.isBold(), bold);
            EXPECT_FALSE (font.isItalic());
            EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
            // Bold text must come from the "Bold" style of the default sans-serif typeface, not
            // from some other face.
            EXPECT_EQ (font.getTypefaceStyle(), bold ? "Bold" : "Regular");
        }
    }
}

TEST (Theme, KnobGeometryAtTheStartTheMiddleAndTheEnd)
{
    struct Case
    {
        float position;
        float angle;
    };

    // The middle case expects 2π: 1.2π + 0.5 × (2.8π - 1.2π) = 2π, not a value wrapped to 0.
    const Case cases[] = { { 0.0f, startAngle },
                           { 0.5f, juce::MathConstants<float>::twoPi },
                           { 1.0f, endAngle } };

    for (const auto& c : cases)
    {
        // A drive knob's box at the default size: 109 x 104 at (170, 676), drawn in slider coordinates.
        const auto k = KnobGeometry::compute (0, 0, 109, 104, c.position, startAngle, endAngle);

        // Centre is half the box: 109 / 2 = 54.5 and 104 / 2 = 52.
        EXPECT_FLOAT_EQ (k.centreX, 54.5f);
        EXPECT_FLOAT_EQ (k.centreY, 52.0f);
        EXPECT_FLOAT_EQ (k.radius, 42.0f); // min (95, 90) / 2 - 3
        EXPECT_FLOAT_EQ (k.bodyRadius, 36.0f);
        EXPECT_NEAR (k.angle, c.angle, 1.0e-5f) << c.position;

        // The pointer starts at 0.3 × 42 = 12.6 pixels from the centre. It ends at 35, which is
        // the radius less 7.
        const auto inner = onCircle (54.5f, 52.0f, 0.3f * 42.0f, c.angle);
        const auto outer = onCircle (54.5f, 52.0f, 35.0f, c.angle);
        EXPECT_NEAR (k.pointerStart.x, inner.x, 1.0e-3f);
        EXPECT_NEAR (k.pointerStart.y, inner.y, 1.0e-3f);
        EXPECT_NEAR (k.pointerEnd.x, outer.x, 1.0e-3f);
        EXPECT_NEAR (k.pointerEnd.y, outer.y, 1.0e-3f);
    }

    // At the middle the pointer stands straight up.
    const auto middle = KnobGeometry::compute (0, 0, 109, 104, 0.5f, startAngle, endAngle);
    // At angle 2π the pointer end is (54.5, 52 - 35).
    EXPECT_NEAR (middle.pointerEnd.x, 54.5f, 1.0e-3f);
    EXPECT_NEAR (middle.pointerEnd.y, 52.0f - 35.0f, 1.0e-3f);
}

TEST (Theme, KnobSmallerThanItsMarginsStillHasARadius)
{
    // Boxes with a side of 14 or less leave no room once the margins are taken. This covers zero,
    // one narrow side and a square 14 box.
    for (const auto& [w, h] :
         { std::pair { 0, 0 }, std::pair { 13, 40 }, std::pair { 40, 13 }, std::pair { 14, 14 } })
    {
        const auto k = KnobGeometry::compute (3, 4, w, h, 0.3f, startAngle, endAngle);
        // The radius never drops below 1, so the pointer coordinates stay finite rather than
        // turning negative or NaN.
        EXPECT_FLOAT_EQ (k.radius, 1.0f) << w << " x " << h;
        EXPECT_TRUE (std::isfinite (k.pointerEnd.x) && std::isfinite (k.pointerEnd.y));

        juce::Image image (juce::Image::ARGB, 48, 48, true);
        juce::Graphics g (image);
        Theme theme;
        juce::Slider slider;
        // Drawing such a box must complete. No pixels are checked.
        theme.drawRotarySlider (g, 3, 4, w, h, 0.3f, startAngle, endAngle, slider);
    }
}

TEST (Theme, KnobDrawsTrackValueArcBodyAndPointer)
{
    // A 104-pixel box: radius 42 about (52, 52); the arcs are 3 pixels wide.
    constexpr float centre = 52.0f;
    constexpr float radius = 42.0f;
    // Maps a fraction of the sweep to an angle. For example, 0.25 gives 1.2π + 0.4π = 1.6π.
    const auto angleAt = [] (float fraction) { return startAngle + fraction * (endAngle - startAngle); };
    const auto arcPoint = [&] (float fraction)
    { return onCircle (centre, centre, radius, angleAt (fraction)); };
    const auto valueColour = Palette::bandColour[1];
    // The knob body is the panel colour brightened by 0.08, so it can be told apart from the
    // background.
    const auto body = Palette::panel.brighter (0.08f);

    struct Case
    {
        float position;
        juce::Colour atQuarter;
        juce::Colour atThreeQuarters;
    };

    // The track is drawn in Palette::line and the value arc in the thumb colour. At position 0.5,
    // the quarter point is covered by the value arc but the three-quarter point shows only the
    // track.
    const Case cases[] = {
        { 0.0f, Palette::line, Palette::line },
        { 0.5f, valueColour, Palette::line },
        { 1.0f, valueColour, valueColour },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        DrawnKnob knob (c.position, 104);

        EXPECT_TRUE (looksLike (knob.at (arcPoint (0.25f)), c.atQuarter));
        EXPECT_TRUE (looksLike (knob.at (arcPoint (0.75f)), c.atThreeQuarters));

        // The pointer runs along the current angle from 0.3 r to r - 7; the body is under it.
        const auto angle = angleAt (c.position);
        // A point 24 pixels out along the current angle lies inside the pointer's span of 12.6 to
        // 35.
        EXPECT_TRUE (looksLike (knob.at (onCircle (centre, centre, 24.0f, angle)), Palette::text));
        EXPECT_TRUE (looksLike (
            knob.at (onCircle (centre, centre, 24.0f, angle + juce::MathConstants<float>::halfPi)), body, 0));

        // Outside the arcs, and in the gap at the bottom, nothing is drawn.
        EXPECT_TRUE (looksLike (knob.at (onCircle (centre, centre, radius + 4.0f, angleAt (0.5f))),
                                Palette::panel, 0));
        // The point straight below the centre is at angle π, inside the unswept gap. It must stay
        // the panel colour.
        EXPECT_TRUE (looksLike (knob.at ({ centre, centre + radius }), Palette::panel, 0));
    }
}

TEST (Theme, FaderLayoutIsFixedToTheFadersHeight)
{
    // For a height of 300, the text box is the bottom 24 rows starting at 274 (300 - 26). The
    // slider runs from y 16 with a height of 300 - 58 = 242, and is 32 wide at x 18 within a width
    // of 68.
    const auto layout = Theme::faderLayout (300);
    EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (0, 274, 68, 24));
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (18, 16, 32, 242));
    // The text box centre is (34, 286), which is the middle of 68 and of 274 plus 12.
    EXPECT_EQ (layout.textBoxBounds.getCentre(), juce::Point<int> (34, 286));

    // At a height of 40 the slider height would be 40 - 58, which is negative, so it is held at 0.
    EXPECT_EQ (Theme::faderLayout (40).sliderBounds.getHeight(), 0);

    // Through the slider: the theme answers for vertical faders only.
    Theme theme;
    juce::Slider fader (juce::Slider::LinearVertical, juce::Slider::TextBoxBelow);
    fader.setLookAndFeel (&theme);
    fader.setBounds (0, 0, 68, 556);
    // Height 556 gives 556 - 58 = 498 for the slider and 556 - 26 = 530 for the text box, matching
    // the figures from faderLayout.
    EXPECT_EQ (theme.getSliderLayout (fader).sliderBounds, juce::Rectangle<int> (18, 16, 32, 498));
    EXPECT_EQ (theme.getSliderLayout (fader).textBoxBounds, juce::Rectangle<int> (0, 530, 68, 24));

    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    knob.setBounds (0, 0, 109, 104);
    // For a rotary slider the result must equal LookAndFeel_V4's layout, called explicitly on the
    // base class.
    EXPECT_EQ (theme.getSliderLayout (knob).sliderBounds,
               theme.juce::LookAndFeel_V4::getSliderLayout (knob).sliderBounds);
    // Detaches the theme from the fader before both go out of scope.
    fader.setLookAndFeel (nullptr);
}
