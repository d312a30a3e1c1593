#pragma once

// Where ruzo-render finds the Ruzo.vst3 it loads when no --plugin is given: the bundle built beside
// the tool first (a build folder), then the VST3 standard's Linux locations, the user's before the
// system's.

#include <juce_core/juce_core.h>

#include <vector>

namespace tamarind::render
{

/** The bundles looked for, in order: `besideTool` (a path relative to the tool's folder) in
    `toolFolder`, then ~/.vst3 (skipped when `home` is empty), /usr/local/lib/vst3 and
    /usr/lib/vst3. */
std::vector<juce::File> pluginSearchPath (const juce::File& toolFolder, const juce::String& besideTool,
                                          const juce::String& home);

/** The first of `candidates` that is a folder, or a default File when none is. */
juce::File firstBundle (const std::vector<juce::File>& candidates);

/** The search path of this process: the folder of its executable as the kernel reports it (never
    the name it was started by), and $HOME. */
std::vector<juce::File> pluginSearchPathOfThisTool();

} // namespace tamarind::render
