#include "TamarindAudioProcessor.h"

#include "editor/TamarindAudioProcessorEditor.h"
#include "state/FactoryPrograms.h"
#include "state/StateDocument.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double engineFallbackSampleRate = 44100.0;
constexpr double meterFallbackSampleRate = 48000.0;
} // namespace

TamarindAudioProcessor::TamarindAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , params (*this)
{
    params.applyFactoryProgram (tamarind::factoryPrograms[0].settings, false, 0);
    stateChangeCounter.fetch_add (1);
}

void TamarindAudioProcessor::prepareToPlay (double sampleRate, int)
{
    params.sampleRate.store (static_cast<float> (sampleRate), std::memory_order_relaxed);
    engineSettings = tamarind::toEngineSettings (params.store->read());

    // The engine keeps the rate within the range its filters are designed for; the meters and the
    // capture only need a usable rate, so they take the host's rate as it is whenever it is positive.
    engine.setSampleRate (std::isfinite (sampleRate) ? sampleRate : engineFallbackSampleRate);
    engine.setQuality (getQuality());
    engine.restart();
    reportLatency();

    engine.applySettings (engineSettings);

    wasBypassed = false;

    const auto meterRate =
        std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : meterFallbackSampleRate;
    meters.prepare (meterRate);
    capture.prepare (static_cast<float> (meterRate), engineSettings.inputGain);
}

void TamarindAudioProcessor::restartAfterStop()
{
    engine.restart();
    wasBypassed = false;
    meters.clear();
    capture.restart();
}

void TamarindAudioProcessor::releaseResources()
{
    restartAfterStop();
}

void TamarindAudioProcessor::reset()
{
    restartAfterStop();
}

void TamarindAudioProcessor::clearUnusedOutputs (juce::AudioBuffer<float>& buffer) const
{
    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);
}

void TamarindAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto inputChannels = juce::jmin (numChannels, getTotalNumInputChannels());
    const auto outputChannels = juce::jmin (numChannels, getTotalNumOutputChannels());

    // The input is metered before anything touches it.
    meters.measureInput (buffer.getArrayOfReadPointers(), inputChannels, numSamples);

    midi.clear();
    clearUnusedOutputs (buffer);

    // The restart keeps the output's timing: the bypassed blocks fed the delay line of the
    // high-quality mode, and a quality switch under way goes on.
    if (wasBypassed)
    {
        engine.restartKeepingTiming();
        capture.restart();
        wasBypassed = false;
    }

    // Bounded: if writers keep the store busy, this block runs on the previous settings.
    if (const auto snapshot = params.store->tryRead())
        engineSettings = tamarind::toEngineSettings (*snapshot);

    engine.setQuality (getQuality());
    engine.applySettings (engineSettings);

    capture.capturePre (buffer.getArrayOfReadPointers(), inputChannels, numSamples, engineSettings.inputGain,
                        false);
    engine.process (buffer.getArrayOfWritePointers(), numChannels, numSamples);
    capture.capturePost (buffer.getArrayOfReadPointers(), outputChannels, numSamples);

    meters.measureOutput (buffer.getArrayOfReadPointers(), outputChannels, numSamples);

    if (numSamples > 0)
        meters.publish (outputChannels);
}

void TamarindAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto inputChannels = juce::jmin (numChannels, getTotalNumInputChannels());
    const auto outputChannels = juce::jmin (numChannels, getTotalNumOutputChannels());

    meters.measureInput (buffer.getArrayOfReadPointers(), inputChannels, numSamples);
    // The pre trace shows the input at unity while bypassed, so both traces agree.
    capture.capturePre (buffer.getArrayOfReadPointers(), inputChannels, numSamples, 0.0f, true);

    if (! wasBypassed)
        engine.restartKeepingTiming();

    wasBypassed = true;

    midi.clear();
    clearUnusedOutputs (buffer);

    // In high quality the input comes out as late as the latency reported says it does.
    engine.setQuality (getQuality());
    engine.processBypassed (buffer.getArrayOfWritePointers(), numChannels, numSamples);

    capture.capturePost (buffer.getArrayOfReadPointers(), outputChannels, numSamples);
    meters.measureOutput (buffer.getArrayOfReadPointers(), outputChannels, numSamples);

    if (numSamples > 0)
        meters.publish (outputChannels);
}

bool TamarindAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto output = layout.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layout.getMainInputChannelSet() == output;
}

double TamarindAudioProcessor::getTailLengthSeconds() const
{
    return std::numeric_limits<double>::infinity();
}

juce::AudioProcessorEditor* TamarindAudioProcessor::createEditor()
{
    return new TamarindAudioProcessorEditor (*this);
}

int TamarindAudioProcessor::getNumPrograms()
{
    return static_cast<int> (tamarind::numFactoryPrograms);
}

int TamarindAudioProcessor::getCurrentProgram()
{
    return params.store->read().factoryProgram;
}

void TamarindAudioProcessor::setCurrentProgram (int index)
{
    applyFactoryProgram (index, false);
}

void TamarindAudioProcessor::selectFactoryProgram (int index)
{
    applyFactoryProgram (index, true);
}

void TamarindAudioProcessor::applyFactoryProgram (int index, bool withGestures)
{
    if (! tamarind::isFactoryProgramIndex (index))
        return;

    params.applyFactoryProgram (tamarind::factoryPrograms[static_cast<std::size_t> (index)].settings,
                                withGestures, index);
    stateChangeCounter.fetch_add (1);
}

const juce::String TamarindAudioProcessor::getProgramName (int index)
{
    if (! tamarind::isFactoryProgramIndex (index))
        return {};

    return tamarind::factoryPrograms[static_cast<std::size_t> (index)].name;
}

void TamarindAudioProcessor::setQuality (tamarind::EngineQuality newQuality)
{
    qualityChoice.store (static_cast<int> (newQuality));

    reportLatency();
}

void TamarindAudioProcessor::reportLatency()
{
    // Never called from processBlock: telling the host about a latency change may take a lock.
    // JUCE's plug-in wrappers pass the news on from the message thread whichever thread this runs
    // on, so the value itself is set at once and a host that prepares next reads it. A host that
    // is playing applies it some blocks later; the engine's switch keeps the output silent over
    // that moment. The high quality's latency depends on the rate, which the engine holds from
    // prepareToPlay on.
    const int latency = tamarind::BandEngine::latencyFor (getQuality(), engine.getSampleRate());

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

tamarind::EngineQuality TamarindAudioProcessor::getQuality() const noexcept
{
    return qualityChoice.load() == static_cast<int> (tamarind::EngineQuality::high)
               ? tamarind::EngineQuality::high
               : tamarind::EngineQuality::standard;
}

void TamarindAudioProcessor::setEditorScale (int percent) noexcept
{
    editorScaleChoice.store (tamarind::validEditorScale (percent));
}

int TamarindAudioProcessor::getEditorScale() const noexcept
{
    return editorScaleChoice.load();
}

void TamarindAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    tamarind::saveStateToBlob (params, destination, getQuality(), getEditorScale());
}

void TamarindAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto quality = tamarind::EngineQuality::standard;
    int editorScale = tamarind::editorScaleNotChosen;

    if (! tamarind::restoreStateFromBlob (params, data, sizeInBytes, quality, editorScale))
        return;

    setQuality (quality);
    setEditorScale (editorScale);
    stateChangeCounter.fetch_add (1);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TamarindAudioProcessor();
}
