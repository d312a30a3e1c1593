#pragma once

#include "EngineSettings.h"
#include "ParameterStateStore.h"
#include "PhysicalParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

namespace tamarind
{

/** The processor's eighteen host parameters, the store their values live in, and the operations
    that write several of them at once (factory programs) or under a rule (edges). The saved state
    is read and written by the functions of state/StateDocument.h. */
class Parameters
{
public:
    /** Creates the store and the parameters in index order and hands each to the processor,
        which owns them from then on. */
    explicit Parameters (juce::AudioProcessor& processor);

    /** Identifier lookup, exact and case-sensitive; unknown identifiers give "input", never null. */
    PhysicalParameter* findParameter (const juce::String& identifier) const;

    /** Moves edge k (0 … 4) to the requested frequency, keeping half an octave to each neighbour
        and staying within 25 Hz … min (22050 Hz, fs / 2). Only that edge moves. */
    void setEdge (unsigned int edgeIndex, float frequency);

    /** Writes a whole program in one publication; a negative index keeps the recorded program. */
    void applyFactoryProgram (const EngineSettings& settings, bool withGestures, int programIndex);

    /** Tells the host and every attachment that each parameter's stored value may have changed, as
        after a publication of the whole set (a program, a restored state). */
    void notifyAll();

    /** Written by prepare-to-play on the audio side, read by the edge rule on the message thread. */
    std::atomic<float> sampleRate { 44100.0f };
    std::shared_ptr<ParameterStateStore> store;
    std::array<PhysicalParameter*, numParameters> parameters {};
};

/** Everything a host needs to know about one parameter besides its identifier, in index order. */
struct ParameterDescription
{
    const char* name;
    float start;
    float end;
    float interval;
    bool edgeSkew;
    float defaultValue;
    const char* label;
    int choiceSet; // 0 none, 1 curves, 2 solo
};

extern const std::array<ParameterDescription, numParameters> parameterDescriptions;

/** The range a parameter uses, skew included. */
juce::NormalisableRange<float> rangeFor (const ParameterDescription& description);

} // namespace tamarind
