#pragma once

#include "engine/EngineQuality.h"
#include "parameters/Parameters.h"
#include "state/EditorScale.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace tamarind
{

/** The plug-in as a host knows it apart from its audio: identity and buses, the eighteen
    parameters with factory program 0 applied, the factory programs, the quality and editor size
    chosen, and the saved state that carries them. The processor adds the audio; the state's own
    tests (and its sanitizer build, which compiles no audio code) run on this part alone. */
class ProcessorState : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "Ruzo"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    /** The editor's program selector: like setCurrentProgram, but as a user edit with gestures. */
    void selectFactoryProgram (int index);

    /** The processing quality: not a host parameter, but saved with the state. Any thread but the
        audio thread; the processor also has the new latency reported. */
    virtual void setQuality (EngineQuality newQuality);
    EngineQuality getQuality() const noexcept;

    /** The editor size the user chose, in percent (EditorScale.h), saved with the state like the
        quality; none chosen lets the editor follow the host's or the desktop's scale. A size that
        is not offered counts as none chosen. */
    void setEditorScale (int percent) noexcept;
    int getEditorScale() const noexcept;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Declaration order is construction order, which the parameter set and program 0 rely on.
    Parameters params;
    std::atomic<std::uint64_t> stateChangeCounter { 0 };

protected:
    ProcessorState();

private:
    void applyFactoryProgram (int index, bool withGestures);

    std::atomic<int> qualityChoice { static_cast<int> (EngineQuality::standard) };
    std::atomic<int> editorScaleChoice { editorScaleNotChosen };
};

} // namespace tamarind
