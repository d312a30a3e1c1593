#include "TamarindAudioProcessorEditor.h"

#include "Content.h"
#include "processor/TamarindAudioProcessor.h"

TamarindAudioProcessorEditor::TamarindAudioProcessorEditor (TamarindAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner)
    , content (std::make_unique<Content> (owner))
{
    addAndMakeVisible (*content);
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    setSize (defaultWidth, defaultHeight);
}

TamarindAudioProcessorEditor::~TamarindAudioProcessorEditor() = default;

void TamarindAudioProcessorEditor::resized()
{
    content->setBounds (getLocalBounds());
}
