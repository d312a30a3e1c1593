#include "TamarindAudioProcessorEditor.h"

#include "processor/TamarindAudioProcessor.h"

TamarindAudioProcessorEditor::TamarindAudioProcessorEditor (TamarindAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner)
{
    setResizable (true, true);
    setResizeLimits (1100, 760, 1600, 1100);
    setSize (1280, 820);
}

void TamarindAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1d22));
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (28.0f, juce::Font::bold));
    g.drawText ("Ruzo", getLocalBounds(), juce::Justification::centred);
}
