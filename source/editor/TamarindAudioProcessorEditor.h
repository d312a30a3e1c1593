#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class TamarindAudioProcessor;

/** The plug-in's editor window. A plain placeholder until the editor's controls land. */
class TamarindAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TamarindAudioProcessorEditor (TamarindAudioProcessor& processor);

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamarindAudioProcessorEditor)
};
