// The spectrum view in the editor of the built Ruzo.vst3, hosted through JUCE's VST3 hosting on the
// test's own X server with audio running: what the screen shows of it, and a drag made with the
// X server's own pointer.

// gtest before the X11 headers, whose macros would break it.
#include "HostedPlugin.h"

#include "HostedEditorSupport.h"

#include <X11/extensions/XTest.h>

#include <cmath>

using ruzo::test::AudioThread;
using ruzo::test::HostedPlugin;
using ruzo::test::HostWindow;
using ruzo::test::runOneRound;
using ruzo::test::XScreenReader;

namespace
{
// At the default size the spectrum sits at (164, 234) in the editor and its plot at (44, 57) in it.
const juce::Rectangle<int> plotInEditor { 164 + 44, 234 + 57, 864, 241 };
const juce::Point<int> firstDriveHandleInEditor { 164 + 137, 234 + 178 }; // "D1" with default settings
constexpr int firstDriveIndex = 4;                                        // "pre0"

// Bounds on waiting, in rounds of the host's loop (each waits for a message; the editor's timer
// sends thirty a second): only an editor that never paints or never reacts makes this many.
constexpr int maximumRounds = 6000;

int differingPixels (const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
{
    if (a.size() != b.size())
        return -1;

    int count = 0;

    for (std::size_t i = 0; i < a.size(); ++i)
        count += a[i] != b[i] ? 1 : 0;

    return count;
}

/** Runs the host's loop for at least the given time (and at most maximumRounds rounds). */
void runFor (double milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    for (int round = 0; round < maximumRounds && juce::Time::getMillisecondCounterHiRes() < end; ++round)
        runOneRound();
}

/** Gestures and values the host hears of one parameter. */
struct HostParameterEvents final : juce::AudioProcessorParameter::Listener
{
    explicit HostParameterEvents (juce::AudioProcessorParameter& p)
        : parameter (p)
    {
        parameter.addListener (this);
    }

    ~HostParameterEvents() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0;
    int ends = 0;
    int changes = 0;
};
} // namespace

// Once audio reaches the editor the traces appear, and they go on moving: the plot's pixels differ
// from one second to the next (nothing else in the plot moves while no parameter changes).
TEST (HostedSpectrum, TracesMoveWithAudioRunning)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    XScreenReader screen;
    ASSERT_NE (screen.display, nullptr);
    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);
    AudioThread audio (*hosted.plugin, ruzo::test::AudioThread::glidingToneOverNoise);

    const auto plugInWindow = screen.deepest (window.nativeWindow()).id;
    auto before = screen.pixels (plugInWindow, plotInEditor);
    ASSERT_FALSE (before.empty());

    // First the traces appear (at most a whole transform of audio after the editor opened) ...
    int changed = 0;

    for (int second = 0; second < 60 && changed < 500; ++second)
    {
        runFor (1000.0);
        const auto now = screen.pixels (plugInWindow, plotInEditor);
        changed = differingPixels (before, now);
        before = now;
    }

    ASSERT_GE (changed, 500) << "the plot never showed the audio";

    // ... and then they move from one second to the next (on a machine too loaded to tick within a
    // second, from one look to a later one).
    for (int interval = 0; interval < 3; ++interval)
    {
        int moved = 0;

        for (int second = 0; second < 30 && moved < 200; ++second)
        {
            runFor (1000.0);
            moved = differingPixels (before, screen.pixels (plugInWindow, plotInEditor));
        }

        EXPECT_GE (moved, 200) << "interval " << interval;
        before = screen.pixels (plugInWindow, plotInEditor);
    }

    EXPECT_GT (audio.blocks.load(), 0);
}

// The X server's pointer presses "D1", moves up 60 pixels in steps and lets go: the host sees one
// gesture and the drive of band 1 raised by 60 / 241 of 48 dB.
TEST (HostedSpectrum, DragOnAHandleChangesTheHostsParameter)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    XScreenReader screen;
    ASSERT_NE (screen.display, nullptr);

    ASSERT_TRUE (ruzo::test::hasXTest (screen.display));

    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);
    AudioThread audio (*hosted.plugin);

    auto& drive = hosted.parameter (firstDriveIndex);
    ASSERT_EQ (drive.getName (100), "Band 1 drive");
    ASSERT_FLOAT_EQ (drive.getValue(), 0.5f);
    HostParameterEvents events (drive);

    // Wait for the editor to be on screen, then act as a user's hand would.
    const auto plugInWindow = screen.deepest (window.nativeWindow()).id;
    const juce::Colour background (0xff202223);

    for (int round = 0; round < maximumRounds && screen.pixel (plugInWindow, 5, 5) != background; ++round)
        runOneRound();

    runFor (200.0);
    const auto start = screen.toScreen (plugInWindow, firstDriveHandleInEditor);

    const auto pointer = [&] (juce::Point<int> at)
    {
        XTestFakeMotionEvent (screen.display, -1, at.x, at.y, CurrentTime);
        XFlush (screen.display);
        runFor (60.0);
    };

    const auto button = [&] (bool pressed)
    {
        XTestFakeButtonEvent (screen.display, 1, pressed ? True : False, CurrentTime);
        XFlush (screen.display);
        runFor (60.0);
    };

    pointer (start);
    button (true);

    for (int step = 1; step <= 6; ++step)
        pointer (start - juce::Point<int> (0, 10 * step));

    button (false);

    for (int round = 0; round < maximumRounds && events.ends == 0; ++round)
        runOneRound();

    const float expectedDb = 60.0f * 48.0f / 241.0f;
    EXPECT_NEAR (drive.getValue(), (expectedDb + 24.0f) / 48.0f, 1e-3f);
    EXPECT_EQ (events.begins, 1);
    EXPECT_EQ (events.ends, 1);
    EXPECT_GE (events.changes, 1);
    EXPECT_EQ (drive.getCurrentValueAsText().getFloatValue(), juce::String (expectedDb, 2).getFloatValue());
}
