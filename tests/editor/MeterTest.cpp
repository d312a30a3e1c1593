#include "editor/Meter.h"
#include "EditorTestSupport.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using ruzo::test::pixelLooksLike;
using tamarind::ui::Meter;

namespace
{
using Pair = std::array<float, 2>;

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// The meter's size in the editor at 1280 x 820.
constexpr int meterWidth = 56;
constexpr int meterHeight = 620;

const juce::Colour lowZone { 0xff8bbba1 };
const juce::Colour middleZone { 0xffd7ba78 };
const juce::Colour clipColour { 0xffe47570 };

float dbToGain (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

/** The scale position of a level, as the meter maps -60 … 0 dBFS onto its bar. */
float yForDb (float db, int height)
{
    const auto barHeight = static_cast<float> (height - 65 - 42);
    return 42.0f + barHeight * (1.0f - juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f));
}
} // namespace

TEST (Meter, LevelTexts)
{
    struct Case
    {
        float linear;
        const char* text;
    };

    const Case cases[] = {
        { 1.0f, "0.0" },          { 0.5f, "-6.0" },      { 2.0f, "6.0" },       { 0.1f, "-20.0" },
        { 1.0e-5f, "-100.0" },    { 9.9e-6f, "-inf" },   { 0.0f, "-inf" },      { -0.5f, "-inf" },
        { notANumber, "-100.0" }, { -infinity, "-inf" }, { infinity, "770.6" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Meter::levelText (c.linear), c.text) << c.linear;
}

TEST (Meter, PeakFallsTwentyDecibelsPerSecondAndRmsDecaysWithSixTenthsOfASecond)
{
    Meter meter;
    meter.update ({ 0.5f, 0.25f }, { 0.2f, 0.1f }, 2, true, 0.0);
    EXPECT_FLOAT_EQ (meter.getPeak (0), 0.5f);
    EXPECT_FLOAT_EQ (meter.getRms (1), 0.1f);

    // Three ticks without a publication: 0.5 s, 0.25 s, 0.25 s.
    double elapsed = 0.0;

    for (const double dt : { 0.5, 0.25, 0.25 })
    {
        meter.update ({ 0.9f, 0.9f }, { 0.9f, 0.9f }, 2, false, dt);
        elapsed += dt;

        const auto fallDb = 20.0 * elapsed;
        EXPECT_NEAR (20.0 * std::log10 (meter.getPeak (0) / 0.5), -fallDb, 1.0e-3) << elapsed;
        EXPECT_NEAR (20.0 * std::log10 (meter.getPeak (1) / 0.25), -fallDb, 1.0e-3) << elapsed;
        EXPECT_NEAR (meter.getRms (0), 0.2 * std::exp (-elapsed / 0.6), 1.0e-6) << elapsed;
        EXPECT_NEAR (meter.getRms (1), 0.1 * std::exp (-elapsed / 0.6), 1.0e-6) << elapsed;
    }

    EXPECT_EQ (meter.peakText(), "-26.0"); // -6 dB, then 20 dB down after a second

    // A publication replaces the fallen values at once.
    meter.update ({ 0.7f, 0.6f }, { 0.3f, 0.2f }, 2, true, 0.033);
    EXPECT_FLOAT_EQ (meter.getPeak (0), 0.7f);
    EXPECT_FLOAT_EQ (meter.getRms (0), 0.3f);
}

TEST (Meter, ClipLightHoldsOneSecondAfterTheLastFullScalePublication)
{
    Meter meter;
    meter.update ({ 0.9f, 0.9f }, { 0.1f, 0.1f }, 2, true, 0.0);
    EXPECT_FALSE (meter.isClipLit());

    meter.update ({ 1.0f, 0.2f }, { 0.1f, 0.1f }, 2, true, 0.033);
    EXPECT_TRUE (meter.isClipLit());

    meter.update ({ 0.5f, 0.5f }, { 0.1f, 0.1f }, 2, true, 0.6);
    EXPECT_TRUE (meter.isClipLit()) << "0.6 s after";

    // A repeated reading is no new publication: it does not restart the hold.
    meter.update ({ 1.0f, 1.0f }, { 0.1f, 0.1f }, 2, false, 0.3);
    EXPECT_TRUE (meter.isClipLit()) << "0.9 s after";

    meter.update ({ 0.5f, 0.5f }, { 0.1f, 0.1f }, 2, true, 0.11);
    EXPECT_FALSE (meter.isClipLit()) << "1.01 s after";

    // The right channel clips too; values above full scale as well.
    meter.update ({ 0.1f, 1.5f }, { 0.1f, 0.1f }, 2, true, 0.033);
    EXPECT_TRUE (meter.isClipLit());
}

TEST (Meter, MonoShowsOneCentredBarAndItsOwnRms)
{
    Meter meter;
    meter.update ({ 0.5f, 0.9f }, { 0.25f, 0.9f }, 1, true, 0.0);

    EXPECT_EQ (meter.getChannelCount(), 1);
    EXPECT_EQ (meter.getPeak (1), 0.0f) << "a hidden channel shows nothing";
    EXPECT_EQ (meter.getRms (1), 0.0f);
    EXPECT_EQ (meter.peakText(), "-6.0");
    EXPECT_EQ (meter.rmsText(), Meter::levelText (0.25f));
    EXPECT_FLOAT_EQ (Meter::barX (0, 1, meterWidth) + Meter::barWidth / 2.0f, meterWidth / 2.0f - 0.5f);

    // Stereo: the power mean of both channels.
    meter.update ({ 0.5f, 0.5f }, { 0.3f, 0.4f }, 2, true, 0.0);
    EXPECT_EQ (meter.rmsText(), Meter::levelText (std::sqrt ((0.09f + 0.16f) / 2.0f)));
    EXPECT_FLOAT_EQ (Meter::barX (0, 2, meterWidth), 17.0f);
    EXPECT_FLOAT_EQ (Meter::barX (1, 2, meterWidth), 30.0f);

    // No channels: nothing shown, the RMS reads silence.
    meter.update ({ 0.5f, 0.5f }, { 0.3f, 0.4f }, 0, true, 0.0);
    EXPECT_EQ (meter.rmsText(), "-inf");
    EXPECT_EQ (meter.peakText(), "-inf");

    meter.update ({ 0.5f, 0.5f }, { 0.3f, 0.4f }, 7, true, 0.0);
    EXPECT_EQ (meter.getChannelCount(), 2);
}

TEST (Meter, ZonesOfABarForKnownLevels)
{
    const auto y = [] (float db) { return yForDb (db, meterHeight); };

    {
        // -6 dBFS: the low zone full, the middle zone from -12 dBFS up to the -6 dBFS mark.
        const auto zones = Meter::barZones (dbToGain (-6.0f), meterHeight);
        EXPECT_FLOAT_EQ (zones.bottom, y (-60.0f));
        EXPECT_FLOAT_EQ (zones.low.getStart(), y (-12.0f));
        EXPECT_FLOAT_EQ (zones.low.getEnd(), y (-60.0f));
        EXPECT_NEAR (zones.middle.getStart(), y (-6.0f), 1.0e-3f);
        EXPECT_FLOAT_EQ (zones.middle.getEnd(), y (-12.0f));
        EXPECT_TRUE (zones.high.isEmpty());
    }
    {
        // Full scale and beyond: all three zones, the top one up to the top of the bar.
        const auto zones = Meter::barZones (4.0f, meterHeight);
        EXPECT_FLOAT_EQ (zones.high.getStart(), 42.0f);
        EXPECT_FLOAT_EQ (zones.high.getEnd(), y (-3.0f));
        EXPECT_FLOAT_EQ (zones.middle.getStart(), y (-3.0f));
    }
    {
        // -30 dBFS lights part of the low zone only; silence and below -60 light nothing.
        const auto zones = Meter::barZones (dbToGain (-30.0f), meterHeight);
        EXPECT_NEAR (zones.low.getStart(), y (-30.0f), 1.0e-3f);
        EXPECT_TRUE (zones.middle.isEmpty());

        for (const float silent : { 0.0f, dbToGain (-70.0f), -1.0f, notANumber })
        {
            const auto none = Meter::barZones (silent, meterHeight);
            EXPECT_TRUE (none.low.isEmpty() && none.middle.isEmpty() && none.high.isEmpty()) << silent;
        }
    }
    {
        // A meter too short for its bar still has a one-pixel scale.
        const auto zones = Meter::barZones (1.0f, 20);
        EXPECT_FLOAT_EQ (zones.bottom - zones.top, 1.0f);
    }
}

TEST (Meter, PaintedBarsShowTheirZones)
{
    Meter meter;
    meter.setSize (meterWidth, meterHeight);
    meter.update ({ dbToGain (-6.0f), 1.0f }, { 0.1f, 0.1f }, 2, true, 0.0);

    const auto image = ruzo::test::snapshot (meter, "meter-left-6dB-right-clipped.png");
    const int left = 17 + 4;  // centre of the left bar
    const int right = 30 + 4; // centre of the right bar
    const auto y = [] (float db) { return juce::roundToInt (yForDb (db, meterHeight)); };

    EXPECT_TRUE (pixelLooksLike (image, left, y (-30.0f), lowZone, 0));
    EXPECT_TRUE (pixelLooksLike (image, left, y (-9.0f), middleZone, 0));
    EXPECT_TRUE (pixelLooksLike (image, left, y (-4.0f), tamarind::ui::Palette::line, 0));
    EXPECT_TRUE (pixelLooksLike (image, left, y (-1.0f), tamarind::ui::Palette::line, 0));

    EXPECT_TRUE (pixelLooksLike (image, right, y (-30.0f), lowZone, 0));
    EXPECT_TRUE (pixelLooksLike (image, right, y (-9.0f), middleZone, 0));
    EXPECT_TRUE (pixelLooksLike (image, right, y (-1.0f), clipColour, 0));

    // Between and beside the bars the meter shows the panel it sits on: it paints every pixel, so
    // that its repaints need not repaint the panel behind it.
    EXPECT_TRUE (meter.isOpaque());
    EXPECT_TRUE (pixelLooksLike (image, left + 6, y (-30.0f), tamarind::ui::Palette::panel, 0));
    EXPECT_TRUE (pixelLooksLike (image, 2, y (-30.0f), tamarind::ui::Palette::panel, 0));
}

// Thirty ticks a second: a meter repaints only when its picture changes.
TEST (Meter, RepaintsOnlyWhenThePictureChanges)
{
    Meter meter;
    meter.setSize (meterWidth, meterHeight);
    constexpr double tick = 1.0 / 30.0;
    const std::array<float, 2> silent { 0.0f, 0.0f };
    const std::array<float, 2> playing { 0.5f, 0.25f };
    const std::array<float, 2> fullScale { 1.0f, 0.25f };

    EXPECT_TRUE (meter.update (silent, silent, 2, true, tick)) << "the first picture";
    EXPECT_FALSE (meter.update (silent, silent, 2, true, tick)) << "a silent publication";
    EXPECT_FALSE (meter.update (silent, silent, 2, false, tick)) << "nothing new";
    EXPECT_TRUE (meter.update (playing, playing, 2, true, tick));
    EXPECT_FALSE (meter.update (playing, playing, 2, true, 0.0)) << "the same readings again";
    EXPECT_TRUE (meter.update (playing, playing, 2, false, tick)) << "falling";

    // It falls to rest within a few seconds of ticks, and then stays still.
    int fallingTicks = 0;

    while (meter.update (silent, silent, 2, false, tick) && fallingTicks < 1000)
        ++fallingTicks;

    EXPECT_LT (fallingTicks, 300);
    EXPECT_FALSE (meter.update (silent, silent, 2, false, tick));
    EXPECT_TRUE (meter.update (silent, silent, 1, false, tick)) << "mono";

    // The clip light going out changes the picture too.
    EXPECT_TRUE (meter.update (fullScale, silent, 1, true, tick));
    bool repaintedAsItWentOut = false;

    for (int t = 0; t < 100 && meter.isClipLit(); ++t)
        repaintedAsItWentOut = meter.update (silent, silent, 1, true, tick);

    EXPECT_FALSE (meter.isClipLit());
    EXPECT_TRUE (repaintedAsItWentOut);
    EXPECT_FALSE (meter.update (silent, silent, 1, true, tick));
}

TEST (Meter, ReadingsThatAreNotNumbersOrNegativeDrawNothingNonFinite)
{
    const Pair hostile[] = { { notANumber, notANumber },
                             { infinity, -infinity },
                             { -1.0f, -0.0f },
                             { 1.0e30f, 3.4e38f },
                             { std::numeric_limits<float>::denorm_min(), -1.0e-30f } };

    for (const auto& values : hostile)
    {
        Meter meter;
        meter.setSize (meterWidth, meterHeight);
        meter.update (values, values, 2, true, notANumber);
        meter.update (values, values, 2, false, infinity);
        meter.update (values, values, 2, true, -1.0);

        for (int c = 0; c < 2; ++c)
        {
            EXPECT_TRUE (std::isfinite (meter.getPeak (c)) && meter.getPeak (c) >= 0.0f) << values[0];
            EXPECT_TRUE (std::isfinite (meter.getRms (c)) && meter.getRms (c) >= 0.0f) << values[0];
        }

        for (const auto& text : { meter.peakText(), meter.rmsText() })
        {
            EXPECT_FALSE (text.containsIgnoreCase ("notANumber")) << text;
            EXPECT_TRUE (text == "-inf" || std::isfinite (text.getDoubleValue())) << text;
            EXPECT_FALSE (text.startsWith ("inf")) << text;
        }

        juce::Image image (juce::Image::ARGB, meterWidth, meterHeight, true);
        juce::Graphics g (image);
        meter.paintEntireComponent (g, true);
    }

    // Untrustworthy peaks count as full scale, as the audio side counts non-finite samples.
    Meter meter;
    meter.update ({ notANumber, infinity }, { notANumber, 0.0f }, 2, true, 0.0);
    EXPECT_EQ (meter.getPeak (0), 1.0f);
    EXPECT_EQ (meter.getPeak (1), 1.0f);
    EXPECT_TRUE (meter.isClipLit());
}

// What a tick repaints of a meter, painted over its previous picture, gives the picture painted
// whole: for every kind of change a tick brings.
TEST (Meter, PaintingWhatChangedGivesTheWholePicture)
{
    struct Step
    {
        const char* name;
        Pair peaks, rms;
        int channels;
        bool isNew;
        double seconds;
    };

    const Step before { "playing", { 0.5f, 0.25f }, { 0.2f, 0.1f }, 2, true, 1.0 / 30.0 };
    const Step changes[] = {
        { "louder", { 0.7f, 0.3f }, { 0.3f, 0.1f }, 2, true, 1.0 / 30.0 },
        { "falling", { 0.0f, 0.0f }, { 0.0f, 0.0f }, 2, false, 1.0 / 30.0 },
        { "only the right bar", { 0.5f, 0.9f }, { 0.2f, 0.1f }, 2, true, 0.0 },
        { "clipping", { 1.0f, 0.25f }, { 0.2f, 0.1f }, 2, true, 1.0 / 30.0 },
        { "silence", { 0.0f, 0.0f }, { 0.0f, 0.0f }, 2, true, 1.0 / 30.0 },
        { "mono", { 0.5f, 0.0f }, { 0.2f, 0.0f }, 1, true, 1.0 / 30.0 },
    };

    const auto paint = [] (Meter& meter, juce::Image& canvas, const juce::RectangleList<int>* areas)
    {
        juce::Graphics g (canvas);

        if (areas != nullptr)
            g.reduceClipRegion (*areas);

        meter.paintEntireComponent (g, true);
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        Meter meter;
        meter.setSize (meterWidth, meterHeight);
        juce::Image canvas (juce::Image::ARGB, meterWidth, meterHeight, true, juce::SoftwareImageType());
        meter.update (before.peaks, before.rms, before.channels, before.isNew, before.seconds);
        paint (meter, canvas, nullptr);

        EXPECT_TRUE (meter.update (change.peaks, change.rms, change.channels, change.isNew, change.seconds));
        const auto changed = meter.getChangedAreas();
        EXPECT_FALSE (changed.containsRectangle (meter.getLocalBounds())
                      && change.channels == before.channels)
            << "repainted whole";
        paint (meter, canvas, &changed);

        juce::Image whole (juce::Image::ARGB, meterWidth, meterHeight, true, juce::SoftwareImageType());
        paint (meter, whole, nullptr);
        int different = 0;

        for (int y = 0; y < meterHeight; ++y)
            for (int x = 0; x < meterWidth; ++x)
                different += canvas.getPixelAt (x, y) == whole.getPixelAt (x, y) ? 0 : 1;

        EXPECT_EQ (different, 0);
    }
}
