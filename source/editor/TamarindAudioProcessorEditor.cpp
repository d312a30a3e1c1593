#include "TamarindAudioProcessorEditor.h"

#include "Content.h"
#include "WindowSizeLimits.h"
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

    if (auto* limits = getConstrainer())
        tamarind::ui::publishWindowSizeLimits (*this, *limits);
}

// The window holding the editor is sized by the host's wrapper, after which JUCE has written its
// size hints anew.
void TamarindAudioProcessorEditor::parentSizeChanged()
{
    if (auto* limits = getConstrainer())
        tamarind::ui::publishWindowSizeLimits (*this, *limits);
}

void TamarindAudioProcessorEditor::parentHierarchyChanged()
{
    parentSizeChanged();
}
