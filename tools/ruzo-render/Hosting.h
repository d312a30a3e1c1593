#pragma once

// The Ruzo bundle as a host loads it: through JUCE's VST3 hosting, with the channel layout of the
// file, and the plug-in's saved state read and written as the VST3 component stores it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace tamarind::render
{

/** Loads the bundle (when `bundlePath` is empty, the first found on the tool's search path) for the given rate, block size and
    channel count (1 or 2). Throws UserError when it is missing, fails to load, is not Ruzo or
    refuses the layout. Must be called on the message thread. */
std::unique_ptr<juce::AudioPluginInstance> loadRuzo (const std::string& bundlePath, double sampleRate,
                                                     int blockSize, int channels);

/** The plug-in's state as its VST3 component writes it: the plug-in's own document followed by
    the trailer JUCE's plug-in wrapper appends. This is the form a host stores in a project. */
juce::MemoryBlock saveComponentState (juce::AudioPluginInstance& plugin);

/** Loads a state written by saveComponentState (or the plug-in's bare document). Throws
    UserError when the file cannot be read or the plug-in does not accept it. */
void loadComponentState (juce::AudioPluginInstance& plugin, const std::string& path);

/** Sets the plug-in's processing quality (not a parameter) through its state, as a state saved
    with that quality would. Throws UserError when the plug-in does not take it. */
void applyQuality (juce::AudioPluginInstance& plugin, bool high);

/** Whether the plug-in's state asks for the high quality. */
bool isHighQuality (juce::AudioPluginInstance& plugin);

/** Applies a factory program as the state a fresh instance of the bundle saves with that program
    selected. Selecting it on `plugin` itself would leave JUCE's hosting with a pending program
    change that it delivers again with the first audio block, undoing any parameter set after it. */
void applyProgram (juce::AudioPluginInstance& plugin, int program, const std::string& bundlePath);

} // namespace tamarind::render
