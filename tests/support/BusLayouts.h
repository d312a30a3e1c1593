#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ruzo::test
{

/** A layout of one main input bus and one main output bus, as a host proposes it. */
inline juce::AudioProcessor::BusesLayout mainBuses (const juce::AudioChannelSet& input,
                                                    const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

} // namespace ruzo::test
