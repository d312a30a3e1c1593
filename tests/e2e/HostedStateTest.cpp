// Factory programs and saved state through JUCE's VST3 hosting, as a host drives them.

#include "HostedPlugin.h"

#include "state/FactoryPrograms.h"

#include <array>
#include <cstring>

using ruzo::test::HostedPlugin;

namespace
{
/** The plug-in's own document inside the state a VST3 host saves: the host wraps the
    component's state in its own XML, base64-encoded. */
std::unique_ptr<juce::XmlElement> pluginDocument (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto head =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));

    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return nullptr;

    juce::MemoryBlock component;

    if (! component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()))
        return nullptr;

    return juce::AudioProcessor::getXmlFromBinary (component.getData(),
                                                   static_cast<int> (component.getSize()));
}

struct Stored
{
    std::array<float, 18> values {};
    int program = -1;
};

Stored storedIn (const juce::XmlElement& document)
{
    Stored stored;
    stored.program = document.getIntAttribute ("factoryProgram", -1);
    int i = 0;

    for (const auto* child : document.getChildIterator())
        if (i < 18)
            stored.values[static_cast<std::size_t> (i++)] =
                static_cast<float> (child->getStringAttribute ("value").getDoubleValue());

    return stored;
}

std::array<float, 18> rowValues (const tamarind::EngineSettings& s)
{
    std::array<float, 18> v {};
    v[0] = s.inputGain;
    v[1] = s.outputGain;
    v[2] = static_cast<float> (s.curve);
    v[3] = static_cast<float> (s.soloBand + 1);

    for (std::size_t band = 0; band < 4; ++band)
    {
        v[4 + 2 * band] = s.drive[band];
        v[5 + 2 * band] = s.level[band];
    }

    for (std::size_t k = 0; k < 5; ++k)
        v[12 + k] = static_cast<float> (s.edges[k]);

    v[17] = s.mix;
    return v;
}
} // namespace

TEST (HostedState, EveryProgramThroughTheHostGivesItsRow)
{
    HostedPlugin hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    auto& plugin = *hosted.plugin;

    ASSERT_EQ (plugin.getNumPrograms(), 41);

    for (int i = 0; i < 41; ++i)
        EXPECT_EQ (plugin.getProgramName (i), tamarind::factoryPrograms[static_cast<std::size_t> (i)].name)
            << i;

    EXPECT_EQ (plugin.getProgramName (41), "");

    for (int i = 40; i >= 0; --i)
    {
        const auto& row = tamarind::factoryPrograms[static_cast<std::size_t> (i)];
        plugin.setCurrentProgram (i);

        const auto document = pluginDocument (plugin);
        ASSERT_NE (document, nullptr) << i;
        const auto stored = storedIn (*document);

        EXPECT_EQ (stored.program, i);
        EXPECT_EQ (stored.values, rowValues (row.settings)) << row.name;
        EXPECT_EQ (plugin.getCurrentProgram(), i);
    }

    // A negative index reaches the plug-in as it is and changes nothing. (JUCE's host maps
    // indices above the last program onto the last one before the plug-in sees them.)
    plugin.setCurrentProgram (7);
    const auto before = storedIn (*pluginDocument (plugin));
    plugin.setCurrentProgram (-1);
    const auto after = storedIn (*pluginDocument (plugin));
    EXPECT_EQ (after.values, before.values);
    EXPECT_EQ (after.program, 7);
}

TEST (HostedState, SavedStateRestoresBitForBitInAFreshInstance)
{
    HostedPlugin source;
    ASSERT_NE (source.plugin, nullptr);

    source.plugin->setCurrentProgram (23);

    // Host automation on top of the program, so the state is no program's.
    source.set (0, 0.3141f);
    source.set (12, 0.123456f);
    source.set (14, 0.61803f);
    source.set (17, 0.25f);
    source.set (2, 0.75f);

    juce::MemoryBlock saved;
    source.plugin->getStateInformation (saved);
    const auto written = storedIn (*pluginDocument (*source.plugin));

    HostedPlugin target;
    ASSERT_NE (target.plugin, nullptr);
    target.plugin->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    const auto restored = storedIn (*pluginDocument (*target.plugin));

    EXPECT_EQ (std::memcmp (restored.values.data(), written.values.data(), sizeof (written.values)), 0);
    EXPECT_EQ (restored.program, 23);
    EXPECT_EQ (written.values[17], 0.25f);

    // The restoring host re-reads every parameter; those the source host automated itself are the
    // ones whose values it already knew.
    for (const int i : { 0, 2, 12, 14, 17 })
        EXPECT_EQ (target.parameter (i).getCurrentValueAsText(), source.parameter (i).getCurrentValueAsText())
            << i;

    EXPECT_EQ (target.parameter (17).getCurrentValueAsText(), "25.00");
    EXPECT_EQ (target.parameter (1).getCurrentValueAsText(),
               juce::String (tamarind::factoryPrograms[23].settings.outputGain, 2));
}
