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

} // namespace ruzo::host
