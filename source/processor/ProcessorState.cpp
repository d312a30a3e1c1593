/*
 * Connects the processor's program, state and setting entry points to the parameter set. Factory
 * programs are written through `Parameters::applyFactoryProgram`, and saved state goes through the
 * state-document blob functions. Quality and editor scale live in atomics beside the parameters,
 * and each is written back after a successful restore. Every whole-set write (the initial program,
 * an accepted program selection, a restored state) is followed by an increment of
 * `stateChangeCounter`.
 */
#include "ProcessorState.h"

#include "state/FactoryPrograms.h"
#include "state/StateDocument.h"

namespace tamarind
{

ProcessorState::ProcessorState()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , params (*this)
{
    // Program 0 is written without gestures and recorded as the current program.
    params.applyFactoryProgram (factoryPrograms[0].settings, false, 0);
    stateChangeCounter.fetch_add (1);
}

int ProcessorState::getNumPrograms()
{
    return static_cast<int> (numFactoryPrograms);
}

int ProcessorState::getCurrentProgram()
{
    // The current program is whatever index the store last recorded.
    return params.store->read().factoryProgram;
}

void ProcessorState::setCurrentProgram (int index)
{
    // A host program change writes without gestures, while the editor's selection below wraps each
    // write in one.
    applyFactoryProgram (index, false);
}

void ProcessorState::selectFactoryProgram (int index)
{
    applyFactoryProgram (index, true);
}

void ProcessorState::applyFactoryProgram (int index, bool withGestures)
{
    // An out-of-range index writes nothing and leaves the counter unchanged.
    if (! isFactoryProgramIndex (index))
        return;

    params.applyFactoryProgram (factoryPrograms[static_cast<std::size_t> (index)].settings, withGestures,
                                index);
    stateChangeCounter.fetch_add (1);
}

const juce::String ProcessorState::getProgramName (int index)
{
    if (! isFactoryProgramIndex (index))
        return {};

    return factoryPrograms[static_cast<std::size_t> (index)].name;
}

void ProcessorState::setQuality (EngineQuality newQuality)
{
    qualityChoice.store (static_cast<int> (newQuality));
}

EngineQuality ProcessorState::getQuality() const noexcept
{
    // Any stored choice other than high reads as standard.
    return qualityChoice.load() == static_cast<int> (EngineQuality::high) ? EngineQuality::high
                                                                          : EngineQuality::standard;
}

void ProcessorState::setEditorScale (int percent) noexcept
{
    editorScaleChoice.store (validEditorScale (percent));
}

int ProcessorState::getEditorScale() const noexcept
{
    return editorScaleChoice.load();
}

void ProcessorState::getStateInformation (juce::MemoryBlock& destination)
{
    saveStateToBlob (params, destination, getQuality(), getEditorScale());
}

void ProcessorState::setStateInformation (const void* data, int sizeInBytes)
{
    auto quality = EngineQuality::standard;
    int editorScale = editorScaleNotChosen;

    // A blob that fails to restore leaves quality, editor scale and the counter unchanged.
    if (! restoreStateFromBlob (params, data, sizeInBytes, quality, editorScale))
        return;

    setQuality (quality);
    setEditorScale (editorScale);
    stateChangeCounter.fetch_add (1);
}

} // namespace tamarind
