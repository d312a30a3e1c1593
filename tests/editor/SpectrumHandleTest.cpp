// The spectrum view's handles without a display: where they sit, and what mouse, keys and
// double-clicks do to their parameters and the host's gestures.

#include "editor/SpectrumHandle.h"
#include "EditorTestSupport.h"
#include "StateTestSupport.h"
#include "editor/SpectrumComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using ruzo::test::ParameterEvents;
using tamarind::ui::SpectrumComponent;
using Handle = tamarind::ui::SpectrumComponent::Handle;

namespace
{
constexpr int defaultWidth = 952; // the spectrum area of the default 1280 x 820 window
constexpr int defaultHeight = 326;

constexpr std::size_t edge (std::size_t i)
{
    return i;
}
constexpr std::size_t drive (std::size_t band)
{
    return 5 + 2 * band;
}
constexpr std::size_t level (std::size_t band)
{
    return 6 + 2 * band;
}

struct Handles : ::testing::Test
{
    Handles() { view->setSize (defaultWidth, defaultHeight); }

    Handle& handle (std::size_t index) { return view->getHandle (index); }

    juce::Point<int> centre (std::size_t index) { return handle (index).getBounds().getCentre(); }

    tamarind::PhysicalParameter& parameter (const char* identifier)
    {
        return *processor->params.findParameter (identifier);
    }

    float value (const char* identifier) { return parameter (identifier).getPhysicalValue(); }

    /** A mouse event at a point on the screen, in the coordinates of the handle as it is now (the
        handle moves during a drag, the screen point does not). */
    static juce::MouseEvent mouseAt (Handle& target, juce::Point<int> screen, int clicks = 1)
    {
        const auto local = target.getLocalPoint (nullptr, screen.toFloat());
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 local,
                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                 juce::MouseInputSource::defaultPressure,
                 juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation,
                 juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY,
                 &target,
                 &target,
                 now,
                 local,
                 now,
                 clicks,
                 false };
    }

    /** Presses at the handle's centre, moves by each offset in turn (on the screen) and releases. */
    void drag (std::size_t index, std::initializer_list<juce::Point<int>> offsets)
    {
        auto& h = handle (index);
        const auto start = h.localPointToGlobal (juce::Point<int> (16, 16));
        h.mouseDown (mouseAt (h, start));

        for (const auto offset : offsets)
            h.mouseDrag (mouseAt (h, start + offset));

        h.mouseUp (mouseAt (h, start + *std::prev (offsets.end())));
    }

    std::unique_ptr<TamarindAudioProcessor> processor = std::make_unique<TamarindAudioProcessor>();
    std::unique_ptr<SpectrumComponent> view =
        std::make_unique<SpectrumComponent> (processor->params, processor->capture);
};

TEST_F (Handles, ThirteenWithTheirParametersLabelsAndTexts)
{
    const struct
    {
        const char* parameterID;
        const char* label;
        bool isEdge;
    } expected[] = {
        { "edge0", "E1", true },  { "edge1", "E2", true }, { "edge2", "E3", true },  { "edge3", "E4", true },
        { "edge4", "E5", true },  { "pre0", "D1", false }, { "post0", "L1", false }, { "pre1", "D2", false },
        { "post1", "L2", false }, { "pre2", "D3", false }, { "post2", "L3", false }, { "pre3", "D4", false },
        { "post3", "L4", false },
    };

    for (std::size_t h = 0; h < 13; ++h)
    {
        SCOPED_TRACE (h);
        auto& handle = view->getHandle (h);
        EXPECT_EQ (&handle.getParameter(), &parameter (expected[h].parameterID));
        EXPECT_EQ (handle.getLabel(), expected[h].label);
        EXPECT_EQ (handle.getName(), expected[h].label);
        EXPECT_EQ (handle.isEdgeHandle(), expected[h].isEdge);
        EXPECT_EQ (handle.getIndex(), h);
        EXPECT_EQ (handle.getParentComponent(), view.get());
        EXPECT_TRUE (handle.isVisible());
        EXPECT_TRUE (handle.getWantsKeyboardFocus());
        EXPECT_EQ (handle.getWidth(), 32);
        EXPECT_EQ (handle.getTitle(), handle.getParameter().getName (100));
    }

    EXPECT_EQ (handle (edge (0)).getTooltip(),
               "Filter edge 1. Drag horizontally; edges keep a half-octave gap. Only this edge moves.");
    EXPECT_EQ (handle (drive (1)).getTooltip(),
               "Band 2 drive. Drag vertically. Dashed = Drive; solid = Level.");
    EXPECT_EQ (handle (level (3)).getDescription(),
               "Drag to adjust Band 4 level. Arrow keys adjust; double-click resets.");
    EXPECT_EQ (view->getTitle(), "Input and output spectrum with band controls");
}

TEST_F (Handles, PositionsWithDefaultSettings)
{
    const juce::Point<int> expected[] = { { 71, 27 },   { 278, 27 },  { 484, 27 },  { 691, 27 },
                                          { 892, 27 },  { 137, 178 }, { 212, 178 }, { 344, 178 },
                                          { 418, 178 }, { 551, 178 }, { 625, 178 }, { 757, 178 },
                                          { 832, 178 } };

    for (std::size_t h = 0; h < 13; ++h)
        EXPECT_EQ (centre (h), expected[h]) << handle (h).getLabel();

    // Every gain handle on its anchor: no leader lines.
    for (std::size_t j = 0; j < 8; ++j)
        EXPECT_LE (centre (5 + j).toFloat().getDistanceFrom (view->getAnchor (j)), 1.0f) << j;
}

// Edges 1000 and 1100 Hz, as automation may set them: the edge handles are pushed 34 apart, and two
// gain handles move to free grid points, joined to their anchors by leader lines.
TEST_F (Handles, CrowdedEdgesPushHandlesApart)
{
    parameter ("edge1").setPhysicalValue (1000.0f);
    parameter ("edge2").setPhysicalValue (1100.0f);
    ASSERT_EQ (value ("edge1"), 1000.0f);
    ASSERT_EQ (value ("edge2"), 1100.0f);
    view->layoutHandles();

    EXPECT_EQ (centre (edge (1)), juce::Point<int> (521, 27));
    EXPECT_EQ (centre (edge (2)), juce::Point<int> (555, 27));
    EXPECT_EQ (centre (level (1)), juce::Point<int> (572, 177));
    EXPECT_EQ (centre (drive (2)), juce::Point<int> (606, 177));

    EXPECT_GT (centre (level (1)).toFloat().getDistanceFrom (view->getAnchor (3)), 3.0f);
    EXPECT_GT (centre (drive (2)).toFloat().getDistanceFrom (view->getAnchor (4)), 3.0f);
    EXPECT_NEAR (view->getAnchor (3).x,
                 view->getAxes().xForFrequency (1000.0) * 0.32f
                     + view->getAxes().xForFrequency (1100.0) * 0.68f,
                 1e-3f);

    // No two gain handles overlap, and the edge handles keep their order.
    for (std::size_t a = 5; a < 13; ++a)
        for (std::size_t b = a + 1; b < 13; ++b)
            EXPECT_GE (centre (a).toFloat().getDistanceFrom (centre (b).toFloat()), 32.0f) << a << ", " << b;

    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_GE (centre (i).x - centre (i - 1).x, 34) << i;
}

TEST_F (Handles, TooSmallAPlotLeavesThemWhereTheyWere)
{
    const auto before = centre (drive (2));

    for (const auto& [w, h] : { std::pair { 88 + 169, 400 }, std::pair { 600, 85 + 79 }, std::pair { 0, 0 } })
    {
        view->setSize (w, h);
        parameter ("pre2").setPhysicalValue (10.0f);
        view->updateAnalysis (0.03f);
        EXPECT_EQ (centre (drive (2)), before) << w << " x " << h;
    }

    view->setSize (88 + 170, 85 + 80);
    EXPECT_NE (centre (drive (2)), before);
}

// Half the plot's height (here 242 pixels, so 121) is 24 dB, in one gesture whatever the steps.
TEST_F (Handles, GainDragOfHalfThePlotAddsTwentyFourDecibels)
{
    view->setSize (defaultWidth, defaultHeight + 1);
    parameter ("pre1").setPhysicalValue (-12.0f);
    ParameterEvents events (processor->params);

    drag (drive (1), { { 0, -30 }, { 5, -80 }, { 0, -121 } });

    EXPECT_FLOAT_EQ (value ("pre1"), 12.0f);
    EXPECT_EQ (events.count (ParameterEvents::begin), 1);
    EXPECT_EQ (events.count (ParameterEvents::end), 1);
    EXPECT_EQ (events.events.front().kind, ParameterEvents::begin);
    EXPECT_EQ (events.events.back().kind, ParameterEvents::end);

    for (const auto& e : events.events)
        EXPECT_EQ (e.index, 6);

    // The handle follows the value, not the mouse: it sits on the new level line.
    EXPECT_EQ (centre (drive (1)).y, juce::roundToInt (view->getAxes().yForGain (12.0f)));

    // Downward lowers; the range clamps.
    drag (level (0), { { 0, 200 } });
    EXPECT_FLOAT_EQ (value ("post0"), -12.0f);
}

// An edge drag follows the log axis (a plot width multiplies the frequency by 1200) and the edge
// rule (half an octave to each neighbour).
TEST_F (Handles, EdgeDragFollowsTheLogAxisAndTheEdgeRule)
{
    const float start = value ("edge2");
    ParameterEvents events (processor->params);
    auto& e3 = handle (edge (2));
    const auto screenStart = e3.localPointToGlobal (juce::Point<int> (16, 16));
    e3.mouseDown (mouseAt (e3, screenStart));

    e3.mouseDrag (mouseAt (e3, screenStart + juce::Point<int> (100, 7)));
    EXPECT_FLOAT_EQ (value ("edge2"),
                     static_cast<float> (start * std::exp (std::log (1200.0) * 100.0 / 864.0)));
    EXPECT_EQ (centre (edge (2)).x, juce::roundToInt (view->getAxes().xForFrequency (value ("edge2"))));

    e3.mouseDrag (mouseAt (e3, screenStart + juce::Point<int> (400, 0)));
    EXPECT_NEAR (value ("edge2"), value ("edge3") / std::sqrt (2.0f), 0.01f) << "limited by edge 4";

    e3.mouseDrag (mouseAt (e3, screenStart + juce::Point<int> (-600, 0)));
    EXPECT_NEAR (value ("edge2"), value ("edge1") * std::sqrt (2.0f), 0.01f) << "limited by edge 2";

    e3.mouseUp (mouseAt (e3, screenStart));
    EXPECT_EQ (events.count (ParameterEvents::begin), 1);
    EXPECT_EQ (events.count (ParameterEvents::end), 1);
    EXPECT_EQ (events.count (ParameterEvents::change), 3);

    for (const auto& e : events.events)
        EXPECT_EQ (e.index, 14);
}

TEST_F (Handles, ArrowKeysNudgeInOneGestureEach)
{
    processor->params.setEdge (2, 2000.0f);
    processor->params.setEdge (1, 1000.0f);
    parameter ("pre0").setPhysicalValue (23.95f);
    parameter ("post2").setPhysicalValue (-3.0f);

    const struct
    {
        std::size_t handle;
        int key;
        const char* parameterID;
        float before;
        float expected;
    } cases[] = {
        { edge (1), juce::KeyPress::upKey, "edge1", 1000.0f, 1010.0f },
        { edge (1), juce::KeyPress::downKey, "edge1", 1000.0f, 1000.0f / 1.01f },
        { edge (1), juce::KeyPress::rightKey, "edge1", 1000.0f, 1010.0f },
        { edge (1), juce::KeyPress::leftKey, "edge1", 1000.0f, 990.099f },
        { drive (0), juce::KeyPress::upKey, "pre0", 23.95f, 24.0f },
        { level (2), juce::KeyPress::downKey, "post2", -3.0f, -3.1f },
        { level (2), juce::KeyPress::rightKey, "post2", -3.0f, -2.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameterID) + " key " + juce::String (c.key));

        if (std::string (c.parameterID) == "edge1")
            processor->params.setEdge (1, c.before);
        else
            parameter (c.parameterID).setPhysicalValue (c.before);

        ParameterEvents events (processor->params);
        EXPECT_TRUE (handle (c.handle).keyPressed (juce::KeyPress (c.key)));
        EXPECT_NEAR (value (c.parameterID), c.expected, 1e-3f);
        ASSERT_EQ (events.events.size(), 3u);
        EXPECT_EQ (events.events[0].kind, ParameterEvents::begin);
        EXPECT_EQ (events.events[1].kind, ParameterEvents::change);
        EXPECT_EQ (events.events[2].kind, ParameterEvents::end);
    }

    // Other keys are not taken.
    ParameterEvents events (processor->params);
    EXPECT_FALSE (handle (drive (0)).keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (handle (edge (1)).keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (events.events.empty());
}

// Keys and double-clicks during a drag belong to the drag's gesture.
TEST_F (Handles, EditsDuringADragJoinItsGesture)
{
    parameter ("post1").setPhysicalValue (-5.0f);
    ParameterEvents events (processor->params);
    auto& l2 = handle (level (1));
    const auto start = l2.localPointToGlobal (juce::Point<int> (16, 16));

    l2.mouseDown (mouseAt (l2, start));
    l2.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_FLOAT_EQ (value ("post1"), -4.9f);

    // JUCE delivers a double-click as down, up, down, double-click, up.
    l2.mouseUp (mouseAt (l2, start));
    l2.mouseDown (mouseAt (l2, start, 2));
    l2.mouseDoubleClick (mouseAt (l2, start, 2));
    l2.mouseUp (mouseAt (l2, start, 2));
    EXPECT_FLOAT_EQ (value ("post1"), 0.0f);

    EXPECT_EQ (events.count (ParameterEvents::begin), 2);
    EXPECT_EQ (events.count (ParameterEvents::end), 2);
    ASSERT_EQ (events.events.size(), 6u);
    EXPECT_EQ (events.events[1].kind, ParameterEvents::change);
    EXPECT_EQ (events.events[4].kind, ParameterEvents::change);
}

TEST_F (Handles, DoubleClickResetsInOneGesture)
{
    parameter ("post1").setPhysicalValue (-5.0f);
    processor->params.setEdge (2, 2000.0f);

    {
        ParameterEvents events (processor->params);
        handle (level (1)).mouseDoubleClick (mouseAt (handle (level (1)), centre (level (1))));
        EXPECT_EQ (value ("post1"), 0.0f);
        EXPECT_EQ (events.gestures(), 2);
        EXPECT_EQ (events.count (ParameterEvents::change), 1);
    }

    // The edge's default as its range represents it (about 742.46 Hz) ...
    auto& edge2 = parameter ("edge2");
    const auto expected = edge2.convertFrom0to1 (edge2.convertTo0to1 (edge2.getDefaultPhysicalValue()));
    EXPECT_NEAR (expected, 742.46f, 0.01f);
    handle (edge (2)).mouseDoubleClick (mouseAt (handle (edge (2)), centre (edge (2))));
    EXPECT_EQ (value ("edge2"), expected);

    // ... unless the edge rule limits it.
    processor->params.setEdge (2, 2000.0f);
    processor->params.setEdge (1, 600.0f);
    handle (edge (2)).mouseDoubleClick (mouseAt (handle (edge (2)), centre (edge (2))));
    EXPECT_NEAR (value ("edge2"), 600.0f * std::sqrt (2.0f), 0.01f);
}

// Only the round face takes the mouse, not the corners of the 32 x 32 box.
TEST_F (Handles, RoundHitArea)
{
    const struct
    {
        int x;
        int y;
        bool hit;
    } points[] = {
        { 16, 16, true },  { 16, 0, true },  { 0, 16, true },   { 32, 16, true },  { 27, 27, true },
        { 0, 0, false },   { 31, 0, false }, { 0, 31, false },  { 31, 31, false }, { 4, 4, false },
        { 28, 28, false }, { 5, 5, true },   { 16, 33, false },
    };

    for (std::size_t h = 0; h < 13; ++h)
        for (const auto& p : points)
            EXPECT_EQ (handle (h).hitTest (p.x, p.y), p.hit)
                << handle (h).getLabel() << " at " << p.x << ", " << p.y;

    // Through the component tree: a press at a corner goes to the view, not the handle.
    view->setVisible (true);
    const auto corner = handle (drive (0)).getPosition() + juce::Point<int> (1, 1);
    EXPECT_EQ (view->getComponentAt (corner), view.get());
    EXPECT_EQ (view->getComponentAt (centre (drive (0))), &handle (drive (0)));
}

// The editor closed during a drag: the handle's destruction ends the open gesture.
TEST_F (Handles, DestroyedMidDragEndsItsGesture)
{
    ParameterEvents events (processor->params);
    auto& d3 = handle (drive (2));
    const auto start = d3.localPointToGlobal (juce::Point<int> (16, 16));
    d3.mouseDown (mouseAt (d3, start));
    d3.mouseDrag (mouseAt (d3, start + juce::Point<int> (0, -20)));
    EXPECT_EQ (events.count (ParameterEvents::end), 0);

    view.reset();
    EXPECT_EQ (events.count (ParameterEvents::begin), 1);
    EXPECT_EQ (events.count (ParameterEvents::end), 1);
    EXPECT_EQ (events.events.back().kind, ParameterEvents::end);
    EXPECT_EQ (events.events.back().index, 8);
}

// A plot with no height or width (a degenerate size) gives a drag no scale: nothing is stored and
// nothing notified (not even the lowest edge for a leftward edge drag), and the gesture still closes.
TEST_F (Handles, DragOnAPlotWithoutExtentChangesNothing)
{
    view->setSize (88, 85);
    const auto edgeBefore = value ("edge3");
    const auto driveBefore = value ("pre3");
    ParameterEvents events (processor->params);

    drag (drive (3), { { 0, -10 }, { 0, 0 }, { 0, 10 } });
    drag (edge (3), { { -10, 0 }, { 0, 0 }, { 10, 0 } });

    EXPECT_EQ (value ("pre3"), driveBefore);
    EXPECT_EQ (value ("edge3"), edgeBefore);
    EXPECT_EQ (events.count (ParameterEvents::change), 0);
    EXPECT_EQ (events.count (ParameterEvents::begin), 2);
    EXPECT_EQ (events.count (ParameterEvents::end), 2);
}
} // namespace
