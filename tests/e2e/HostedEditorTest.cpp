// The editor as a host opens it: the built Ruzo.vst3 hosted through JUCE's VST3 hosting, its
// window embedded in the host's window on the test's own X server.

// gtest before the X11 headers, whose macros would break it.
#include "HostedPlugin.h"

#include "HostedEditorSupport.h"

#include <fstream>
#include <iostream>
#include <unistd.h>

using ruzo::test::AudioThread;
using ruzo::test::deliverPending;
using ruzo::test::HostedPlugin;
using ruzo::test::HostWindow;
using ruzo::test::runOneRound;
using ruzo::test::XScreenReader;

namespace
{
// Rounds of the host's message loop while waiting for the plug-in's window to show something.
// Each round waits for an event, so only a plug-in that never paints makes this many.
constexpr int paintRounds = 3000;

long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long total = 0;
    long resident = 0;
    statm >> total >> resident;
    return resident * sysconf (_SC_PAGESIZE);
}
} // namespace

TEST (HostedEditor, OpensAtItsDefaultSizeAndPaints)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    XScreenReader screen;
    ASSERT_NE (screen.display, nullptr);

    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);
    EXPECT_EQ (window.editor->getWidth(), 1280);
    EXPECT_EQ (window.editor->getHeight(), 820);

    const auto plugInWindow = screen.deepest (window.nativeWindow());
    EXPECT_GE (plugInWindow.depth, 1);
    EXPECT_EQ (plugInWindow.width, 1280);
    EXPECT_EQ (plugInWindow.height, 820);

    // What the screen shows of the plug-in's window: the editor's background and band colours.
    const juce::Colour background (0xff202223);
    const juce::Colour firstBand (0xffd7ba78);

    for (int round = 0; round < paintRounds && screen.pixel (plugInWindow.id, 5, 5) != background; ++round)
        runOneRound();

    EXPECT_EQ (screen.pixel (plugInWindow.id, 5, 5), background);
    EXPECT_EQ (screen.pixel (plugInWindow.id, 164 + 13, 626 + 20), firstBand) << "band 1 marker";
}

TEST (HostedEditor, HostCannotSizeItOutsideItsLimits)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    XScreenReader screen;
    HostWindow window (*hosted.plugin);
    ASSERT_NE (window.editor, nullptr);

    struct Case
    {
        int width;
        int height;
        int expectedWidth;
        int expectedHeight;
    };

    const Case cases[] = {
        { 1400, 900, 1400, 900 },   { 500, 300, 1100, 760 },    { 0, 0, 1100, 760 },
        { 4000, 3000, 1600, 1100 }, { 1000, 1050, 1100, 1050 }, { 1700, 700, 1600, 760 },
        { 1600, 1100, 1600, 1100 }, { 1100, 760, 1100, 760 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        window.editor->setSize (c.width, c.height);
        deliverPending();

        EXPECT_EQ (window.editor->getWidth(), c.expectedWidth);
        EXPECT_EQ (window.editor->getHeight(), c.expectedHeight);

        const auto plugInWindow = screen.deepest (window.nativeWindow());
        EXPECT_EQ (plugInWindow.width, c.expectedWidth);
        EXPECT_EQ (plugInWindow.height, c.expectedHeight);
    }
}

TEST (HostedEditor, OpensAndClosesAHundredTimesWithAudioRunning)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    AudioThread audio (*hosted.plugin);

    constexpr int warmUpCycles = 10;
    constexpr int cycles = 100;
    // One leaked editor would hold at least its 1280 x 820 backing image (4 MB); growth over 90
    // cycles below this bound is allocator and font-cache noise.
    constexpr long allowedGrowth = 24L * 1024 * 1024;

    long residentAfterWarmUp = 0;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        {
            HostWindow window (*hosted.plugin);
            ASSERT_NE (window.editor, nullptr) << cycle;
            ASSERT_EQ (window.editor->getWidth(), 1280) << cycle;

            // Let the editor's timer run at least once with audio arriving.
            runOneRound();
        }

        if (cycle + 1 == warmUpCycles)
            residentAfterWarmUp = residentBytes();
    }

    const auto growth = residentBytes() - residentAfterWarmUp;
    EXPECT_LT (growth, allowedGrowth) << "resident memory grew by " << growth / 1024 << " KB";
    EXPECT_GT (audio.blocks.load(), 0);
    RecordProperty ("ResidentGrowthKB", std::to_string (growth / 1024));
    std::cout << "resident growth over " << cycles - warmUpCycles << " cycles: " << growth / 1024 << " KB\n";
}
