// Test entry point that starts JUCE properly, so message-thread code, parameters and hosted
// plug-ins behave as they do in a host.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>

#if RUZO_TESTS_HOST_PLUGINS
#include "PluginHost.h"
#endif

#if RUZO_TESTS_NEED_DISPLAY
#include "VirtualDisplay.h"
#endif

int main (int argc, char** argv)
{
#if RUZO_TESTS_NEED_DISPLAY
    // Before JUCE opens the display, and outliving everything JUCE does with it.
    ruzo::test::VirtualDisplay display;

    if (! display.isRunning())
    {
        std::cerr << "No display for the tests: " << display.getError() << "\n";
        return 1;
    }
#else
    // Tests that need no display stay off every X server, as the command-line tools do: JUCE would
    // otherwise try ":0", and a server there that goes away would end the tests through Xlib.
    setenv ("DISPLAY", "none", 1);
#endif
    // The editor follows the desktop's scale where nothing else sets one; the tests' pictures and
    // sizes are those of the designed size, whatever desktop they are started from.
    unsetenv ("GDK_SCALE");
#if RUZO_TESTS_HOST_PLUGINS
    ruzo::host::prepareProcessForHosting();
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
