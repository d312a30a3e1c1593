#include "Content.h"

#include "Layout.h"
#include "PanelPainting.h"
#include "processor/TamarindAudioProcessor.h"

#include <algorithm>

using tamarind::ui::Palette;

namespace
{
constexpr int faderTextBoxWidth = 68;
constexpr int knobTextBoxWidth = 78;
constexpr int textBoxHeight = 24;

constexpr double millisecondsToSeconds = 0.001;

// Item IDs of the quality box.
constexpr int standardQualityId = 1;
constexpr int highQualityId = 2;

int qualityIdOf (tamarind::EngineQuality quality)
{
    return quality == tamarind::EngineQuality::high ? highQualityId : standardQualityId;
}

juce::String qualityTooltip()
{
    return "Standard: the curves applied at the session's rate, no latency. High: the curves oversampled "
           "eightfold with anti-aliasing, which removes the inharmonic haze of hard drive on high notes; "
           "it costs about seven times the processing and adds "
           + juce::String (tamarind::BandEngine::latencyFor (tamarind::EngineQuality::high))
           + " samples of latency, which the host compensates.";
}
} // namespace

TamarindAudioProcessorEditor::Content::Content (TamarindAudioProcessor& owner)
    : processor (owner)
    , tooltipWindow (this, tooltipDelayMs)
    , spectrum (owner.params, owner.capture)
{
    setLookAndFeel (&theme);

    configureGainSlider (inputFader, "input", false, Palette::accent);
    configureGainSlider (outputFader, "output", false, Palette::accentWarm);
    inputFader.setTooltip ("Input gain for the processed signal. Double-click resets to 0 dB.");
    outputFader.setTooltip ("Output gain for the final wet/dry mix. Double-click resets to 0 dB.");

    addAndMakeVisible (inputMeter);
    addAndMakeVisible (outputMeter);
    inputMeter.setTooltip ("Incoming sample peaks before input gain; RMS uses a 300 ms mean-square average.");
    outputMeter.setTooltip ("Final output sample peaks and 300 ms RMS after wet/dry and output gain.");

    configureGainSlider (mixKnob, "mix", true, Palette::text);
    mixKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    mixKnob.setDoubleClickReturnValue (true, 1.0);
    mixKnob.setTooltip (
        "Global Wet / Dry. Linear blend of processed audio and dry input; output gain affects "
        "both. Double-click = 100% wet.");

    mixValue.setJustificationType (juce::Justification::centredRight);
    mixValue.setColour (juce::Label::textColourId, Palette::text);

    addAndMakeVisible (mixValue);
    addAndMakeVisible (presetBox);
    presetBox.setName ("Factory preset");

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        presetBox.addItem (processor.getProgramName (i), i + 1);

    presetBox.setSelectedId (processor.getCurrentProgram() + 1, juce::dontSendNotification);
    presetBox.onChange = [this] { programChosen(); };

    qualityLabel.setText ("QUALITY", juce::dontSendNotification);
    qualityLabel.setFont (juce::Font (10.0f));
    qualityLabel.setColour (juce::Label::textColourId, Palette::textDim);
    qualityLabel.setBorderSize ({});
    qualityLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (qualityLabel);
    qualityBox.setName ("Quality");
    qualityBox.addItem ("Standard", standardQualityId);
    qualityBox.addItem ("High", highQualityId);
    qualityBox.setSelectedId (qualityIdOf (processor.getQuality()), juce::dontSendNotification);
    qualityBox.setTooltip (qualityTooltip());
    qualityBox.onChange = [this] { qualityChosen(); };
    addAndMakeVisible (qualityBox);

    auto& parameters = processor.params;

    for (std::size_t j = 0; j < 5; ++j)
    {
        const auto choice = static_cast<int> (j);
        shapeButtons[j] =
            std::make_unique<tamarind::ui::ChoiceButton> (*parameters.findParameter ("shape"), choice, true);
        soloButtons[j] =
            std::make_unique<tamarind::ui::ChoiceButton> (*parameters.findParameter ("solo"), choice, false);
        edgeFields[j] = std::make_unique<tamarind::ui::EdgeField> (parameters, j);
        addAndMakeVisible (*shapeButtons[j]);
        addAndMakeVisible (*soloButtons[j]);
        addAndMakeVisible (*edgeFields[j]);
    }

    for (std::size_t n = 0; n < 4; ++n)
    {
        const auto band = juce::String (static_cast<int> (n));
        configureGainSlider (driveKnobs[n], "pre" + band, true, Palette::bandColour[n]);
        configureGainSlider (levelKnobs[n], "post" + band, true, Palette::bandColour[n]);
    }

    addAndMakeVisible (spectrum);

    setupTrace (inputTrace, "Input", Palette::accent);
    setupTrace (outputTrace, "Output", Palette::accentWarm);

    // Sliders build their text boxes when their style is set, before they have a parent, so from
    // JUCE's default look; telling every child about the theme now gives those boxes its colours.
    sendLookAndFeelChange();

    lastMeterSequence = processor.meters.readings.load().sequence;
    lastStateChangeCount = processor.stateChangeCounter.load();
    lastTickMs = juce::Time::getMillisecondCounterHiRes();

    updateMixLabel();

    processor.capture.addViewer();
    startTimerHz (timerHz);
}

TamarindAudioProcessorEditor::Content::~Content()
{
    stopTimer();
    processor.capture.removeViewer();
    // The attachments hold listeners on the sliders, and the sliders must not outlive the theme.
    attachments.clear();
    setLookAndFeel (nullptr);
}

void TamarindAudioProcessorEditor::Content::configureGainSlider (juce::Slider& slider,
                                                                 const juce::String& parameterID, bool rotary,
                                                                 juce::Colour colour)
{
    auto& parameter = *processor.params.findParameter (parameterID);

    slider.setName (parameter.getName (100));
    slider.setTitle (parameter.getName (100));
    slider.setSliderStyle (rotary ? juce::Slider::RotaryHorizontalVerticalDrag
                                  : juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, rotary ? knobTextBoxWidth : faderTextBoxWidth,
                            textBoxHeight);
    slider.setTextValueSuffix (parameterID == "mix" ? "" : " dB");
    slider.setNumDecimalPlacesToDisplay (2);
    slider.setDoubleClickReturnValue (true, 0.0);
    slider.setColour (juce::Slider::thumbColourId, colour);
    slider.setColour (juce::Slider::trackColourId, colour);
    addAndMakeVisible (slider);
    attachments.push_back (std::make_unique<juce::SliderParameterAttachment> (parameter, slider, nullptr));
}

void TamarindAudioProcessorEditor::Content::setupTrace (juce::TextButton& button, const juce::String& text,
                                                        juce::Colour colour)
{
    button.setButtonText (text);
    button.setName (text + " spectrum visibility");
    button.setClickingTogglesState (true);
    button.setToggleState (true, juce::dontSendNotification);
    button.setColour (juce::TextButton::buttonColourId, Palette::inset);
    button.setColour (juce::TextButton::buttonOnColourId, Palette::panel);
    button.setColour (juce::TextButton::textColourOnId, colour);
    button.setColour (juce::TextButton::textColourOffId, Palette::textDim);
    button.onClick = [this]
    { spectrum.showTraces (inputTrace.getToggleState(), outputTrace.getToggleState()); };
    addAndMakeVisible (button);
}

void TamarindAudioProcessorEditor::Content::paint (juce::Graphics& g)
{
    tamarind::ui::paintPanels (g, getWidth(), getHeight());
}

void TamarindAudioProcessorEditor::Content::resized()
{
    const auto L = tamarind::ui::computeLayout (getWidth(), getHeight());

    for (auto [fader, meter, panel] : { std::tuple (&inputFader, &inputMeter, L.inputPanel),
                                        std::tuple (&outputFader, &outputMeter, L.outputPanel) })
    {
        fader->setBounds (panel.getX() + 2, panel.getY() + 68, 68, panel.getHeight() - 116);
        meter->setBounds (panel.getX() + 74, panel.getY() + 42, 56, panel.getHeight() - 52);
    }

    mixKnob.setBounds (L.mixPanel.getX(), 142, 58, 58);
    mixValue.setBounds (L.mixPanel.getX() + 64, 159, 58, 24);
    presetBox.setBounds (getWidth() - 310, 37, 290, 30);
    // Between the title and the program box, in the program box's row and style.
    qualityLabel.setBounds (getWidth() - 470, 16, 140, 16);
    qualityBox.setBounds (getWidth() - 470, 37, 140, 30);

    const int shapeWidth = (L.shapePanel.getWidth() - 16) / 5;
    const int soloWidth = (L.soloPanel.getWidth() - 16) / 5;
    const auto& centre = L.centre;
    const int fieldY = L.spectrumArea.getBottom() + 19;

    for (int i = 0; i < 5; ++i)
    {
        const auto j = static_cast<std::size_t> (i);
        shapeButtons[j]->setBounds (L.shapePanel.getX() + i * (shapeWidth + 4), 143, shapeWidth, 57);
        soloButtons[j]->setBounds (L.soloPanel.getX() + i * (soloWidth + 4), 153, soloWidth, 38);
        edgeFields[j]->setBounds (centre.getX() + (centre.getWidth() * i) / 5 + 32, fieldY,
                                  centre.getWidth() / 5 - 40, 30);
    }

    spectrum.setBounds (L.spectrumArea);

    const auto& header = L.spectrumHeader;
    inputTrace.setBounds (header.getRight() - 174, header.getY() + 2, 75, 20);
    outputTrace.setBounds (header.getRight() - 94, header.getY() + 2, 84, 20);

    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto& panel = L.bandPanels[k];
        const int half = panel.getWidth() / 2;
        driveKnobs[k].setBounds (panel.getX() + 6, panel.getY() + 50, half - 6, 104);
        levelKnobs[k].setBounds (panel.getX() + half, panel.getY() + 50, half - 6, 104);
    }
}

void TamarindAudioProcessorEditor::Content::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto elapsed = std::max (0.0, (now - lastTickMs) * millisecondsToSeconds);
    lastTickMs = now;

    const auto readings = processor.meters.readings.load();
    const bool isNew = readings.sequence != lastMeterSequence;
    inputMeter.update (readings.inputPeak, readings.inputRms, readings.channelCount, isNew, elapsed);
    outputMeter.update (readings.outputPeak, readings.outputRms, readings.channelCount, isNew, elapsed);
    lastMeterSequence = readings.sequence;

    const auto stateChanges = processor.stateChangeCounter.load();

    if (stateChanges != lastStateChangeCount)
    {
        lastStateChangeCount = stateChanges;
        refreshEdgeFields();
    }

    presetBox.setSelectedId (processor.getCurrentProgram() + 1, juce::dontSendNotification);
    qualityBox.setSelectedId (qualityIdOf (processor.getQuality()), juce::dontSendNotification);
    updateMixLabel();
    spectrum.updateAnalysis (static_cast<float> (elapsed));
}

void TamarindAudioProcessorEditor::Content::refreshEdgeFields()
{
    for (auto& field : edgeFields)
        field->showStoredValue();
}

void TamarindAudioProcessorEditor::Content::updateMixLabel()
{
    mixValue.setText (juce::String (juce::roundToInt (mixKnob.getValue() * 100.0)) + "%",
                      juce::dontSendNotification);
}

void TamarindAudioProcessorEditor::Content::programChosen()
{
    refreshEdgeFields();
    // No selection gives -1, which selectFactoryProgram ignores like any index outside the table.
    processor.selectFactoryProgram (presetBox.getSelectedId() - 1);
}

void TamarindAudioProcessorEditor::Content::qualityChosen()
{
    const int id = qualityBox.getSelectedId();

    if (id != standardQualityId && id != highQualityId)
        return;

    processor.setQuality (id == highQualityId ? tamarind::EngineQuality::high
                                              : tamarind::EngineQuality::standard);
}
