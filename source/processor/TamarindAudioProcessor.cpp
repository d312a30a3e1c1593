#include "TamarindAudioProcessor.h"

#include "editor/TamarindAudioProcessorEditor.h"
#include "state/FactoryPrograms.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double engineMinimumSampleRate = 8000.0;
constexpr double engineMaximumSampleRate = 384000.0;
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

    const auto engineRate = std::isfinite (sampleRate)
                                ? juce::jlimit (engineMinimumSampleRate, engineMaximumSampleRate, sampleRate)
                                : engineFallbackSampleRate;
    juce::ignoreUnused (engineRate);

    wasBypassed = false;

    const auto meterRate =
        std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : meterFallbackSampleRate;
    juce::ignoreUnused (meterRate);
}

void TamarindAudioProcessor::releaseResources()
{
    wasBypassed = false;
}

void TamarindAudioProcessor::reset()
{
    releaseResources();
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

    midi.clear();
    clearUnusedOutputs (buffer);

    if (wasBypassed)
        wasBypassed = false;

    if (const auto snapshot = params.store->tryRead())
        engineSettings = tamarind::toEngineSettings (*snapshot);
}

void TamarindAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    wasBypassed = true;
    midi.clear();
    clearUnusedOutputs (buffer);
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
    if (!tamarind::isFactoryProgramIndex (index))
        return;

    params.applyFactoryProgram (tamarind::factoryPrograms[static_cast<std::size_t> (index)].settings, false,
                                index);
    stateChangeCounter.fetch_add (1);
}

void TamarindAudioProcessor::selectFactoryProgram (int index)
{
    if (!tamarind::isFactoryProgramIndex (index))
        return;

    params.applyFactoryProgram (tamarind::factoryPrograms[static_cast<std::size_t> (index)].settings, true,
                                index);
    stateChangeCounter.fetch_add (1);
}

const juce::String TamarindAudioProcessor::getProgramName (int index)
{
    if (!tamarind::isFactoryProgramIndex (index))
        return {};

    return tamarind::factoryPrograms[static_cast<std::size_t> (index)].name;
}

void TamarindAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    if (const auto xml = params.createState().createXml())
        copyXmlToBinary (*xml, destination);
}

void TamarindAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    constexpr int largestAcceptedState = 1048576;

    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > largestAcceptedState)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    if (params.restoreState (juce::ValueTree::fromXml (*xml)))
        stateChangeCounter.fetch_add (1);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TamarindAudioProcessor();
}
