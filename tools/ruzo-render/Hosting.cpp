/*
 * Loads the plug-in bundle through the VST3 host helpers, checks that it is the expected plug-in
 * with the needed layout, and moves state between the plug-in and files. State travels in two
 * wrappings: JUCE's host state is an XML element holding the component's stream in base64, and
 * saveComponentState and setComponentState convert between that and the bare stream. Programs,
 * quality and state files are all applied by writing a component stream back. Afterwards the
 * plug-in's settings or saved state are read again to confirm the change took effect.
 */
#include "Hosting.h"

#include "Options.h"
#include "PluginHost.h"
#include "PluginSearch.h"
#include "Settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tamarind::render
{

namespace
{
// Element and child names of the host-state XML; setComponentState builds this shape and
// saveComponentState takes it apart.
constexpr const char* hostStateTag = "VST3PluginState";
constexpr const char* componentStateTag = "IComponent";
// The plug-in refuses documents above 1 MiB; the component trailer adds a few dozen bytes.
constexpr juce::int64 largestStateFile = 2 * 1024 * 1024;

void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState)
{
    // JUCE's VST3 hosting restores the component, lets the controller follow it and refreshes its
    // parameter cache when given its own wrapper around the component's stream.
    juce::XmlElement wrapper (hostStateTag);
    // The component stream goes in as base64 text inside the child element.
    wrapper.createNewChildElement (componentStateTag)->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}
// Returns the first bundle on the tool's search path; when none is found, the error lists every
// place searched.
juce::File installedBundle()
{
    const auto candidates = pluginSearchPathOfThisTool();
    const auto bundle = firstBundle (candidates);

    if (bundle != juce::File())
        return bundle;

    juce::StringArray places;

    for (const auto& candidate : candidates)
        places.add (candidate.getFullPathName());

    throw UserError ("no Ruzo.vst3 found in " + places.joinIntoString (", ").toStdString()
                     + "; give one with --plugin");
}
} // namespace

// A relative path resolves against the working directory. The name and parameter-count check turns
// away a bundle that loads but holds another plug-in. Any channel count other than 1 gets the
// stereo layout on both buses.
std::unique_ptr<juce::AudioPluginInstance> loadRuzo (const std::string& bundlePath, double sampleRate,
                                                     int blockSize, int channels)
{
    const auto bundle =
        bundlePath.empty()
            ? installedBundle()
            : juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (bundlePath));
    juce::String error;
    juce::PluginDescription description;
    auto plugin = ruzo::host::loadVst3 (bundle, sampleRate, blockSize, error, &description);

    if (plugin == nullptr)
        throw UserError ("the plug-in failed to load: " + error.toStdString());

    if (description.name != "Ruzo" || plugin->getParameters().size() < parameterCount)
        throw UserError (bundle.getFullPathName().toStdString() + " holds \"" + description.name.toStdString()
                         + "\", not Ruzo");

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! plugin->setBusesLayout (layout))
        throw UserError ("the plug-in refuses " + std::string (channels == 1 ? "mono" : "stereo") + " audio");

    return plugin;
}

// Parses the host state as XML, then decodes the component child's base64 text. A missing child, a
// failed decode or an empty result throws.
juce::MemoryBlock saveComponentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);

    const auto wrapper =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    const auto* component = wrapper != nullptr ? wrapper->getChildByName (componentStateTag) : nullptr;
    juce::MemoryBlock componentState;

    if (component == nullptr || ! componentState.fromBase64Encoding (component->getAllSubText())
        || componentState.isEmpty())
        throw UserError ("the plug-in gave no state to save");

    return componentState;
}

// Loads a second instance, selects the program there, and copies its saved component state into
// plugin. That instance's rate and block size are arbitrary, since only its state is used.
void applyProgram (juce::AudioPluginInstance& plugin, int program, const std::string& bundlePath)
{
    constexpr double anyRate = 48000.0;
    constexpr int anyBlock = 512;
    auto source = loadRuzo (bundlePath, anyRate, anyBlock, 2);
    source->setCurrentProgram (program);
    setComponentState (plugin, saveComponentState (*source));

    // Reads plugin's own program index to confirm the state carried the program.
    if (plugin.getCurrentProgram() != program)
        throw UserError ("the plug-in did not switch to program " + std::to_string (program));
}

void loadComponentState (juce::AudioPluginInstance& plugin, const std::string& path)
{
    const auto fromStandardInput = path == "-";
    const auto name = fromStandardInput ? std::string ("standard input") : path;
    auto descriptor = STDIN_FILENO;

    // A terminal would leave the read below waiting for typed input.
    if (fromStandardInput && isatty (STDIN_FILENO) != 0)
        throw UserError (
            "--state is \"-\", but standard input is a terminal: pipe a state into it or name a file");

    if (! fromStandardInput)
    {
        struct stat status
        {
        };

        // Only a missing path gets its own message; other failures are left to open below, which
        // reports errno.
        if (stat (path.c_str(), &status) != 0 && errno == ENOENT)
            throw UserError ("state file not found: " + path);

        if (S_ISDIR (status.st_mode))
            throw UserError ("cannot read " + path + ": it is a directory");

        // O_CLOEXEC keeps the descriptor from being inherited by child processes.
        descriptor = open (path.c_str(), O_RDONLY | O_CLOEXEC);

        if (descriptor < 0)
            throw UserError ("cannot read " + path + ": " + std::strerror (errno));
    }

    // Read, whatever kind of file it is (a FIFO, a device, standard input), up to one byte past the
    // largest state, so that a file that never ends is refused as soon as it is too long.
    juce::MemoryBlock state;
    std::vector<char> chunk (1 << 16);
    auto failure = 0;

    // Stops once more than 2 MiB are held. An endless FIFO, for example, ends after 33 chunks of
    // 64 KiB (2,162,688 bytes).
    while (static_cast<juce::int64> (state.getSize()) <= largestStateFile)
    {
        const auto got = ::read (descriptor, chunk.data(), chunk.size());

        // A read cut short by a signal is retried rather than treated as failure.
        if (got < 0 && errno == EINTR)
            continue;

        // Zero means end of file and leaves failure at 0.
        if (got <= 0)
        {
            failure = got < 0 ? errno : 0;
            break;
        }

        state.append (chunk.data(), static_cast<size_t> (got));
    }

    // Standard input is not closed here.
    if (! fromStandardInput)
        ::close (descriptor);

    if (failure != 0)
        throw UserError ("cannot read " + name + ": " + std::strerror (failure));

    if (static_cast<juce::int64> (state.getSize()) > largestStateFile)
        throw UserError (name + " is too large to be a Ruzo state");

    if (state.isEmpty())
        throw UserError (name + " is empty, not a Ruzo state");

    // The plug-in reads a state all or nothing and reports nothing, so acceptance is seen in the
    // settings. A state equal to the current settings changes nothing either; moving one parameter
    // away and loading again tells the two apart.
    const auto before = settingsSnapshot (plugin);
    setComponentState (plugin, state);
    const auto after = settingsSnapshot (plugin);

    if (after != before)
        return;

    // Moves parameter 0 to the far end of its range so that the snapshot must change. A state that
    // is accepted restores the snapshot taken as after; a refused one leaves it changed.
    auto& probe = ruzoParameter (plugin, 0);
    probe.setValueNotifyingHost (probe.getValue() < 0.5f ? 1.0f : 0.0f);
    setComponentState (plugin, state);

    if (settingsSnapshot (plugin) != after)
        throw UserError ("the plug-in does not accept the state in " + name);
}

} // namespace tamarind::render

namespace tamarind::render
{

// Both checks must pass: the host helper reports success, and the state read back shows the
// requested quality.
void applyQuality (juce::AudioPluginInstance& plugin, bool high)
{
    if (! ruzo::host::setVst3Quality (plugin, high) || isHighQuality (plugin) != high)
        throw UserError (std::string ("the plug-in did not take the ") + (high ? "high" : "standard")
                         + " quality");
}

// Reads the component state directly as a JUCE binary XML document. A state that does not parse,
// has no QUALITY element, or has any other value counts as standard.
bool isHighQuality (juce::AudioPluginInstance& plugin)
{
    const auto state = saveComponentState (plugin);
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    const auto* quality = xml != nullptr ? xml->getChildByName ("QUALITY") : nullptr;
    return quality != nullptr && quality->getStringAttribute ("value") == "high";
}

} // namespace tamarind::render
