#pragma once

// Loads the built Ruzo.vst3 through JUCE's VST3 hosting, as a host does, for end-to-end tests.

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace ruzo::test
{

inline juce::File builtBundle()
{
    return juce::File (RUZO_VST3_BUNDLE);
}

struct HostedPlugin
{
    explicit HostedPlugin (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        plugin = ruzo::host::loadVst3 (builtBundle(), sampleRate, blockSize, error, &description);
        EXPECT_NE (plugin, nullptr) << error;
    }

    juce::AudioProcessorParameter& parameter (int index) { return *plugin->getParameters()[index]; }

    /** Sets a parameter as a host's automation does. */
    void set (int index, float normalised) { parameter (index).setValueNotifyingHost (normalised); }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription description;
};

} // namespace ruzo::test
