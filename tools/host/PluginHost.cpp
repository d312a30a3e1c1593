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

    // JUCE's LV2 hosting first loads every bundle in the standard folders, and of two bundles with the
    // same URI the one loaded first wins: an installed copy would be hosted in place of this one.
    for (const auto* folder : { "~/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2" })
    {
        const auto installed = juce::File (folder).getChildFile (bundle.getFileName());

        if (installed.isDirectory() && installed != bundle)
        {
            error = "an installed " + installed.getFullPathName() + " would be hosted in place of "
                    + bundle.getFullPathName() + "; remove it first";
            return nullptr;
        }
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

namespace
{
/** The plug-in's own state (its document as copyXmlToBinary wraps it: magic, length, text, a zero
    byte; then whatever JUCE's plug-in wrapper appends) with the quality child added, removed or
    replaced and the rest as it was. False when `stream` holds no such document. */
bool withQuality (const juce::MemoryBlock& stream, bool high, juce::MemoryBlock& changed)
{
    const juce::String qualityTag = "QUALITY";
    constexpr size_t headerSize = 8;

    if (stream.getSize() <= headerSize)
        return false;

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

    changed.reset();
    juce::AudioProcessor::copyXmlToBinary (*document, changed);
    changed.append (static_cast<const char*> (stream.getData()) + documentSize,
                    stream.getSize() - documentSize);
    return true;
}
} // namespace

bool setVst3Quality (juce::AudioPluginInstance& plugin, bool high)
{
    // JUCE's VST3 hosting wraps the component's stream as base64 text in its own XML document.
    const char* const hostStateTag = "VST3PluginState";
    const char* const componentStateTag = "IComponent";

    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto wrapper =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    auto* component = wrapper != nullptr ? wrapper->getChildByName (componentStateTag) : nullptr;
    juce::MemoryBlock stream;
    juce::MemoryBlock changed;

    if (component == nullptr || ! stream.fromBase64Encoding (component->getAllSubText())
        || ! withQuality (stream, high, changed))
        return false;

    juce::XmlElement newWrapper (hostStateTag);
    newWrapper.createNewChildElement (componentStateTag)->addTextElement (changed.toBase64Encoding());
    juce::MemoryBlock newHostState;
    juce::AudioProcessor::copyXmlToBinary (newWrapper, newHostState);
    plugin.setStateInformation (newHostState.getData(), static_cast<int> (newHostState.getSize()));
    return true;
}

bool setLv2Quality (juce::AudioPluginInstance& plugin, bool high)
{
    // JUCE's LV2 hosting saves the LV2 state as Turtle text, in which JUCE's plug-in wrapper keeps the
    // plug-in's own state as one string literal of JUCE's base64. Its characters never need escaping.
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto text = hostState.toString();

    for (int open = text.indexOfChar ('"'); open >= 0;)
    {
        const auto close = text.indexOfChar (open + 1, '"');

        if (close < 0)
            return false;

        juce::MemoryBlock stream;
        juce::MemoryBlock changed;

        if (stream.fromBase64Encoding (text.substring (open + 1, close))
            && withQuality (stream, high, changed))
        {
            const auto newText =
                text.substring (0, open + 1) + changed.toBase64Encoding() + text.substring (close);
            plugin.setStateInformation (newText.toRawUTF8(), static_cast<int> (newText.getNumBytesAsUTF8()));
            return true;
        }

        open = text.indexOfChar (close + 1, '"');
    }

    return false;
}

} // namespace ruzo::host
