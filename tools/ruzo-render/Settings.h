#pragma once

// Ruzo's parameters and factory programs as a host user reaches them: by identifier or name, with
// values typed as text, checked strictly before the plug-in sees them.

#include "parameters/ParameterSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace tamarind::render
{

/** The plug-in's own parameters come first among the hosted ones, in the order of
    parameterIdentifiers; the VST3 ids the host sees are numbers, so the identifiers are known here
    rather than asked for. */
constexpr int parameterCount = static_cast<int> (parameterIdentifiers.size());

/** The hosted parameter at an index of parameterIdentifiers. */
juce::AudioProcessorParameter& ruzoParameter (juce::AudioProcessor& plugin, int index);

/** The index of a parameter named by identifier or by the name the host shows (case-insensitive
    when no exact match exists). Throws UserError when there is none. */
int findParameter (juce::AudioProcessor& plugin, const std::string& identifierOrName);

/** The normalised value for a typed text under the strict rule of --help. Throws UserError with
    the accepted form when the parameter cannot take it. */
float valueForTypedText (juce::AudioProcessor& plugin, int index, const std::string& text);

/** Checks and applies one --set. */
void applySetting (juce::AudioProcessor& plugin, const std::string& identifierOrName,
                   const std::string& text);

/** Finds a factory program by index or name. Throws UserError when there is none. */
int findProgram (juce::AudioProcessor& plugin, const std::string& indexOrName);

/** The normalised values of the eighteen parameters and the current program, as the host sees
    them; two equal snapshots mean the same settings. */
std::vector<float> settingsSnapshot (juce::AudioProcessor& plugin);

/** The five band edges in hertz, as the plug-in shows them. */
std::array<double, 5> bandEdges (juce::AudioProcessor& plugin);

void listPrograms (juce::AudioProcessor& plugin, std::ostream& out);
void listParameters (juce::AudioProcessor& plugin, std::ostream& out);

} // namespace tamarind::render
