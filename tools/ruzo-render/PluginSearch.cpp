/*
 * Builds the ordered list of places a Ruzo.vst3 bundle may sit and picks the first one present.
 * pluginSearchPathOfThisTool reads the executable's folder and HOME from the process,
 * pluginSearchPath turns them into candidate bundle paths, and firstBundle returns the earliest
 * candidate that exists as a folder, so list order is priority order.
 */
#include "PluginSearch.h"

#include <cstdlib>

namespace tamarind::render
{

namespace
{
constexpr const char* bundleName = "Ruzo.vst3";
constexpr const char* systemFolders[] = { "/usr/local/lib/vst3", "/usr/lib/vst3" };
} // namespace

std::vector<juce::File> pluginSearchPath (const juce::File& toolFolder, const juce::String& besideTool,
                                          const juce::String& home)
{
    std::vector<juce::File> candidates { toolFolder.getChildFile (besideTool) };

    // A relative or empty HOME names no one's home; it must not turn into the working folder.
    if (juce::File::isAbsolutePath (home))
        candidates.push_back (juce::File (home).getChildFile (".vst3").getChildFile (bundleName));

    for (const auto* folder : systemFolders)
        candidates.push_back (juce::File (folder).getChildFile (bundleName));

    return candidates;
}

juce::File firstBundle (const std::vector<juce::File>& candidates)
{
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;

    return {};
}

std::vector<juce::File> pluginSearchPathOfThisTool()
{
    // The /proc link names the file actually running, even when it was started through a symlink
    // or by a relative name.
    const auto executable = juce::File ("/proc/self/exe").getLinkedTarget();
    const auto* home = std::getenv ("HOME");
    return pluginSearchPath (executable.getParentDirectory(), RUZO_VST3_BUNDLE_BESIDE,
                             home != nullptr ? juce::String (home) : juce::String());
}

} // namespace tamarind::render
