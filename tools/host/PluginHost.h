#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace ruzo::host
{

/** Must run first in a console host: JUCE's X11 code may be used from the plug-in's threads, and
    a missing display must not end the process through Xlib's default error handler. */
void prepareProcessForHosting();

/** For hosts that never show a window (the command-line tools), before JUCE starts: keeps JUCE, in
    the host and in the loaded plug-in, off every X server. Without DISPLAY, JUCE tries ":0", and a
    server there that goes away while the process runs would end it through Xlib. */
void keepOffDisplays();

/** Loads the first plug-in in a VST3 bundle exactly as a host does: scan the bundle with JUCE's
    VST3 format, then instantiate the description it reports. Returns null and fills `error` on
    failure. Must be called on the message thread. */
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate,
                                                     int blockSize, juce::String& error,
                                                     juce::PluginDescription* description = nullptr);

/** Loads the LV2 plug-in `uri` from the bundle folder `bundle` through JUCE's LV2 hosting, which
    reads the bundle's Turtle files with lilv as LV2 hosts do. JUCE also reads the usual LV2 folders
    (~/.lv2, /usr/lib/lv2, ...); a plug-in with the same URI installed there is found first, so tests
    run with a HOME of their own. Returns null and fills `error` on failure. Message thread only. */
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::File& bundle, const juce::String& uri,
                                                    double sampleRate, int blockSize, juce::String& error,
                                                    juce::PluginDescription* description = nullptr);

/** Sets a hosted Ruzo VST3's processing quality, which is no parameter, the one way a host can:
    through a state that carries it (the plug-in's document in the component's stream, with its
    quality child added, removed or replaced; the rest of the stream as it was). Returns false when
    the plug-in gave no state this can change. Message thread only. */
bool setVst3Quality (juce::AudioPluginInstance& plugin, bool high);

/** The same for a Ruzo LV2 hosted through JUCE's LV2 hosting: through the LV2 state that carries
    the plug-in's document. Message thread only. */
bool setLv2Quality (juce::AudioPluginInstance& plugin, bool high);

} // namespace ruzo::host
