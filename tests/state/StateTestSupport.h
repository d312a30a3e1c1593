#pragma once

// What the state tests share: the processor they run against, blobs written as hosts hand them
// over, and observation of everything a rejected blob must leave alone.

#include "parameters/Parameters.h"
#include "state/FactoryPrograms.h"
#include "state/StateDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#if RUZO_STATE_ONLY_BUILD
#include "processor/ProcessorState.h"

namespace ruzo::test
{
/** The sanitizer build compiles no audio code: the plug-in's own state part, with nothing behind
    the audio entry points. */
class StateHost final : public tamarind::ProcessorState
{
public:
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
};
} // namespace ruzo::test
#else
#include "processor/TamarindAudioProcessor.h"

namespace ruzo::test
{
using StateHost = TamarindAudioProcessor;
}
#endif

namespace ruzo::test
{
/** Records every value notification and gesture the parameters send, in order. */
struct ParameterEvents final : juce::AudioProcessorParameter::Listener
{
    enum Kind
    {
        begin,
        change,
        end
    };

    struct Event
    {
        Kind kind;
        int index;
        float value;
    };

    explicit ParameterEvents (tamarind::Parameters& p)
        : params (p)
    {
        for (auto* parameter : params.parameters)
            parameter->addListener (this);
    }

    ~ParameterEvents() override
    {
        for (auto* parameter : params.parameters)
            parameter->removeListener (this);
    }

    void parameterValueChanged (int index, float value) override
    {
        events.push_back ({ change, index, value });
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ({ starting ? begin : end, index, 0.0f });
    }

    int count (Kind kind) const
    {
        return static_cast<int> (
            std::count_if (events.begin(), events.end(), [kind] (const Event& e) { return e.kind == kind; }));
    }

    int gestures() const { return count (begin) + count (end); }

    /** The value notifications alone. */
    std::vector<Event> changes() const
    {
        std::vector<Event> result;
        std::copy_if (events.begin(), events.end(), std::back_inserter (result),
                      [] (const Event& e) { return e.kind == change; });
        return result;
    }

    tamarind::Parameters& params;
    std::vector<Event> events;
};

/** Everything a rejected blob must leave exactly as it was. */
struct Observation
{
    tamarind::ParameterSnapshot snapshot;
    std::uint64_t generation = 0;
    std::uint64_t stateChanges = 0;
};

inline Observation observe (StateHost& host)
{
    return { host.params.store->read(), host.params.store->generation(), host.stateChangeCounter.load() };
}

/** Bitwise, so that -0 and +0 or two NaN payloads are told apart. */
inline bool sameSnapshot (const tamarind::ParameterSnapshot& a, const tamarind::ParameterSnapshot& b)
{
    return std::memcmp (a.values.data(), b.values.data(), sizeof (a.values)) == 0
           && a.factoryProgram == b.factoryProgram;
}

inline juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** Wraps XML text exactly as copyXmlToBinary does: magic, little-endian length, text, zero. */
inline juce::MemoryBlock wrapText (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.getNumBytesAsUTF8()));
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

inline void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

/** The XML text of a saved blob. */
inline juce::String textOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                   static_cast<int> (block.getSize()) - 9);
}
} // namespace ruzo::test
