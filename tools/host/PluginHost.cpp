#include "PluginHost.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace ruzo::host
{

namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
int ignoreXIOError (Display*)
{
    return 0;
}
} // namespace

void prepareProcessForHosting()
{
    XInitThreads();
    XSetErrorHandler (ignoreXError);
    XSetIOErrorHandler (ignoreXIOError);
}

void keepOffDisplays()
{
    // A name without a colon is no display at all: Xlib refuses it at once, without a connection.
    setenv ("DISPLAY", "none", 1);
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate,
                                                     int blockSize, juce::String& error,
                                                     juce::PluginDescription* description)
{
    if (! bundle.exists())
    {
        error = "plug-in bundle not found: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 plug-in could be loaded from " + bundle.getFullPathName();
        return nullptr;
    }

    if (description != nullptr)
        *description = *found.getFirst();

    auto instance = format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);

    if (instance == nullptr && error.isEmpty())
        error = "the plug-in in " + bundle.getFullPathName() + " could not be instantiated";

    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::File& bundle, const juce::String& uri,
                                                    double sampleRate, int blockSize, juce::String& error,
                                                    juce::PluginDescription* description)
{
    if (! bundle.isDirectory())
    {
        error = "plug-in bundle not found: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::LV2PluginFormat format;
    format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false,
                                  false);

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);

    if (found.isEmpty())
    {
        error = "no LV2 plug-in " + uri + " in " + bundle.getFullPathName();
        return nullptr;
    }

    if (description != nullptr)
        *description = *found.getFirst();

    auto instance = format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);

    if (instance == nullptr && error.isEmpty())
        error = "the LV2 plug-in " + uri + " could not be instantiated";

    return instance;
}

bool setVst3Quality (juce::AudioPluginInstance& plugin, bool high)
{
    // JUCE's VST3 hosting wraps the component's stream as base64 text in its own XML document.
    const char* const hostStateTag = "VST3PluginState";
    const char* const componentStateTag = "IComponent";
    const juce::String qualityTag = "QUALITY";
    constexpr size_t headerSize = 8;

    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto wrapper =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    auto* component = wrapper != nullptr ? wrapper->getChildByName (componentStateTag) : nullptr;
    juce::MemoryBlock stream;

    if (component == nullptr || ! stream.fromBase64Encoding (component->getAllSubText())
        || stream.getSize() <= headerSize)
        return false;

    // The plug-in's document as copyXmlToBinary wraps it (magic, length, text, a zero byte), then
    // whatever JUCE's plug-in wrapper appends.
    const auto document =
        juce::AudioProcessor::getXmlFromBinary (stream.getData(), static_cast<int> (stream.getSize()));
    const auto documentSize =
        headerSize + juce::ByteOrder::littleEndianInt (static_cast<const char*> (stream.getData()) + 4) + 1;

    if (document == nullptr || documentSize > stream.getSize())
        return false;

    while (auto* old = document->getChildByName (qualityTag))
        document->removeChildElement (old, true);

    if (high)
        document->createNewChildElement (qualityTag)->setAttribute ("value", "high");

    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*document, changed);
    changed.append (static_cast<const char*> (stream.getData()) + documentSize,
                    stream.getSize() - documentSize);

    juce::XmlElement newWrapper (hostStateTag);
    newWrapper.createNewChildElement (componentStateTag)->addTextElement (changed.toBase64Encoding());
    juce::MemoryBlock newHostState;
    juce::AudioProcessor::copyXmlToBinary (newWrapper, newHostState);
    plugin.setStateInformation (newHostState.getData(), static_cast<int> (newHostState.getSize()));
    return true;
}

} // namespace ruzo::host
