#include "TamarindAudioProcessor.h"

#include "editor/TamarindAudioProcessorEditor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace
{
constexpr double engineFallbackSampleRate = 44100.0;
constexpr double meterFallbackSampleRate = 48000.0;

// No block for this long and the host is taken to have stopped, so a new latency is reported at
// once: longer than the period of any block a host runs (8192 frames at 22.05 kHz is 372 ms), and
// short enough that a stopped host shows the new latency almost at once. Judging a running host
// stopped only brings back the report at once: the dip's hold then counts from the mode change, and
// a restart the report brings comes back from silence.
constexpr std::int64_t audioIdleMilliseconds = 1000;

// How often the message thread looks for the silence in the new quality; the dip stays silent
// until then, so this only lengthens it.
constexpr int latencyPollMilliseconds = 10;

// A host whose message thread stands still while it plays would never pass the new latency on, and
// the switch would stay silent for good: after this long the switch goes on without the report.
// Counted in time, not in frames: the report waits on the message thread's clock.
constexpr std::int64_t longestReportWaitMilliseconds = 2000;

std::int64_t nowMilliseconds() noexcept
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds> (now).count();
}
} // namespace

void TamarindAudioProcessor::prepareToPlay (double sampleRate, int)
{
    params.sampleRate.store (static_cast<float> (sampleRate), std::memory_order_relaxed);
    engineSettings = tamarind::toEngineSettings (params.store->read());

    // The engine keeps the rate within the range its filters are designed for; the meters and the
    // capture only need a usable rate, so they take the host's rate as it is whenever it is positive.
    engine.setSampleRate (std::isfinite (sampleRate) ? sampleRate : engineFallbackSampleRate);
    engine.setQuality (getQuality());
    engine.setLatencyReported (true);
    engine.restart();
    reportLatency();
    lastBlockMilliseconds.store (0);
    reportAwaitedSince = 0;
    prepared.store (true);

    engine.applySettings (engineSettings);

    wasBypassed = false;

    const auto meterRate =
        std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : meterFallbackSampleRate;
    meters.prepare (meterRate);
    capture.prepare (static_cast<float> (meterRate), engineSettings.inputGain);
}

void TamarindAudioProcessor::restartAfterStop()
{
    // The engine learns of a quality chosen since its last block, so that a switch under way
    // counts as one at the restart.
    engine.setQuality (getQuality());
    engine.restart();
    wasBypassed = false;
    meters.clear();
    capture.restart();
}

void TamarindAudioProcessor::releaseResources()
{
    prepared.store (false);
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

    beginAudioBlock (getQuality());
    engine.applySettings (engineSettings);

    capture.capturePre (buffer.getArrayOfReadPointers(), inputChannels, numSamples, engineSettings.inputGain,
                        false);
    engine.process (buffer.getArrayOfWritePointers(), numChannels, numSamples);
    endAudioBlock();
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
    beginAudioBlock (getQuality());
    engine.processBypassed (buffer.getArrayOfWritePointers(), numChannels, numSamples);
    endAudioBlock();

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

void TamarindAudioProcessor::setQuality (tamarind::EngineQuality newQuality)
{
    ProcessorState::setQuality (newQuality);

    // A host may stop and restart the plug-in the moment it learns of a new latency; while audio
    // runs, that moment waits until the output is silent in the new mode. A state restored during
    // playback takes the same way.
    if (isAudioRunning())
        latencyReportTimer.startTimer (latencyPollMilliseconds);
    else
        reportLatency();
}

bool TamarindAudioProcessor::isAudioRunning() const noexcept
{
    const auto lastBlock = lastBlockMilliseconds.load();
    return prepared.load() && lastBlock != 0 && nowMilliseconds() - lastBlock < audioIdleMilliseconds;
}

void TamarindAudioProcessor::pollLatencyReport()
{
    const auto quality = getQuality();

    if (reportedQuality.load() != static_cast<int> (quality)
        && reportableQuality.load() != static_cast<int> (quality) && isAudioRunning())
        return;

    latencyReportTimer.stopTimer();
    reportLatency();
}

void TamarindAudioProcessor::reportLatency()
{
    // Never called from the audio thread: telling the host about a latency change may take a
    // lock, and a host may restart the plug-in in answer. The high quality's latency depends on
    // the rate, which the engine holds from prepareToPlay on.
    const auto quality = getQuality();
    const int latency = tamarind::BandEngine::latencyFor (quality, engine.getSampleRate());
    reportedQuality.store (static_cast<int> (quality));

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void TamarindAudioProcessor::beginAudioBlock (tamarind::EngineQuality quality) noexcept
{
    // Never 0, which stands for no block since the last prepare.
    const auto now = std::max<std::int64_t> (1, nowMilliseconds());
    lastBlockMilliseconds.store (now);
    engine.setQuality (quality);

    // The hold counts from the block that first sees the value set: an LV2 host reads it from the
    // port after this block, and a VST3 host is told while it is being set, from the message
    // thread, before that call returns. (JUCE's wrappers read the latency on the audio thread too.)
    const int latency = tamarind::BandEngine::latencyFor (quality, engine.getSampleRate());
    const bool reported =
        reportedQuality.load() == static_cast<int> (quality) && getLatencySamples() == latency;

    if (reported)
        reportAwaitedSince = 0;
    else if (reportAwaitedSince == 0)
        reportAwaitedSince = now;

    const bool awaitedTooLong =
        reportAwaitedSince != 0 && now - reportAwaitedSince >= longestReportWaitMilliseconds;
    engine.setLatencyReported (reported || awaitedTooLong);
}

void TamarindAudioProcessor::endAudioBlock() noexcept
{
    // Silent in the requested quality; or already heard in it, with no dip to wait for, which a
    // restart that took it at once leaves, so that a report never waits for a dip that will not come.
    const bool inRequestedQuality = engine.getAppliedQuality() == engine.getQuality();
    const bool reportable =
        engine.isSilentInRequestedQuality() || (inRequestedQuality && ! engine.isSwitchingQuality());
    reportableQuality.store (reportable ? static_cast<int> (engine.getAppliedQuality()) : noQuality);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TamarindAudioProcessor();
}
