// Test entry point that starts JUCE properly, so message-thread code, parameters and hosted
// plug-ins behave as they do in a host.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if RUZO_TESTS_HOST_PLUGINS
#include "PluginHost.h"
#endif

int main (int argc, char** argv)
{
#if RUZO_TESTS_HOST_PLUGINS
    ruzo::host::prepareProcessForHosting();
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
