/*
 * Builds the editor's controls and keeps them in step with the processor. The constructor attaches
 * each gain slider to its parameter by ID and fills the preset, quality and size boxes. It creates
 * five shape buttons, five solo buttons and five edge fields, and four drive and level knob pairs.
 * It then counts itself as a viewer of the capture and starts a 30 Hz timer. Each tick feeds the
 * meters, refreshes the edge fields after state changes, re-shows the program, quality and size
 * without notifications, and drives the spectrum analysis. The tooltip window exists only while
 * the pointer is over the editor. The destructor undoes the constructor's registrations, clearing
 * the attachments before it drops the theme.
 */
#include "Content.h"

#include "Layout.h"
#include "PanelPainting.h"
#include "engine/BandEngine.h"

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

// Item IDs of the size box: none chosen first, then the offered sizes in their order.
constexpr int automaticScaleId = 1;

// The size box's IDs are 2 plus the index in editorScaleChoices: the third offered size has ID 4.
// Any percent not offered, editorScaleNotChosen among them, shows as Auto.
int scaleIdOf (int percent)
{
    for (std::size_t i = 0; i < tamarind::editorScaleChoices.size(); ++i)
        if (tamarind::editorScaleChoices[i] == percent)
            return automaticScaleId + 1 + static_cast<int> (i);

    return automaticScaleId;
}

int scaleOfId (int id)
{
    // Auto (ID 1) gives index −1 and no selection (ID 0) gives −2. Both fall outside the table and
    // come back as editorScaleNotChosen.
    const auto index = id - automaticScaleId - 1;

    if (! juce::isPositiveAndBelow (index, static_cast<int> (tamarind::editorScaleChoices.size())))
        return tamarind::editorScaleNotChosen;

    return tamarind::editorScaleChoices[static_cast<std::size_t> (index)];
}

/** A caption over a box in the header row. */
void setUpCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (10.0f));
    label.setColour (juce::Label::textColourId, Palette::textDim);
    label.setBorderSize ({});
    label.setInterceptsMouseClicks (false, false);
}

int qualityIdOf (tamarind::EngineQuality quality)
{
    // Every quality other than high shows as Standard.
    return quality == tamarind::EngineQuality::high ? highQualityId : standardQualityId;
}

juce::String qualityTooltip()
{
    // The figures come from the engine's own latency function, so the tooltip follows any change
    // in the oversampling.
    const auto highLatencyAt = [] (double rate)
    { return juce::String (tamarind::BandEngine::latencyFor (tamarind::EngineQuality::high, rate)); };

    return "Standard: the curves applied at the session's rate, no latency. High: the curves oversampled "
           "(eightfold up to 48 kHz, fourfold up to 96 kHz, twofold above) with anti-aliasing, which removes "
           "the inharmonic haze of hard drive on high notes; it costs several times the processing and adds "
           + highLatencyAt (44100.0) + " samples of latency at 44.1 kHz, " + highLatencyAt (48000.0)
           + " at 48 kHz, which the host compensates.";
}
} // namespace

TamarindAudioProcessorEditor::Content::Content (tamarind::ui::ProcessorView& owner)
    : processor (owner)
    , spectrum (owner.parameters(), owner.capture())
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
    // This comes after configureGainSlider, whose 0.0 double-click value it replaces with 1.0,
    // 100% wet.
    mixKnob.setDoubleClickReturnValue (true, 1.0);
    mixKnob.setTooltip (
        "Global Wet / Dry. Linear blend of processed audio and dry input; output gain affects "
        "both. Double-click = 100% wet.");

    mixValue.setJustificationType (juce::Justification::centredRight);
    mixValue.setColour (juce::Label::textColourId, Palette::text);

    addAndMakeVisible (mixValue);
    addAndMakeVisible (presetBox);
    presetBox.setName ("Factory preset");

    // Item IDs are program index + 1, because a ComboBox ID of 0 stands for no selection.
    // programChosen subtracts the 1 again.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        presetBox.addItem (processor.getProgramName (i), i + 1);

    presetBox.setSelectedId (processor.getCurrentProgram() + 1, juce::dontSendNotification);
    presetBox.onChange = [this] { programChosen(); };

    setUpCaption (qualityLabel, "QUALITY");
    addAndMakeVisible (qualityLabel);
    qualityBox.setName ("Quality");
    qualityBox.addItem ("Standard", standardQualityId);
    qualityBox.addItem ("High", highQualityId);
    qualityBox.setSelectedId (qualityIdOf (processor.getQuality()), juce::dontSendNotification);
    qualityBox.setTooltip (qualityTooltip());
    qualityBox.onChange = [this] { qualityChosen(); };
    addAndMakeVisible (qualityBox);

    setUpCaption (scaleLabel, "SIZE");
    addAndMakeVisible (scaleLabel);
    scaleBox.setName ("Editor size");
    scaleBox.addItem ("Auto", automaticScaleId);

    for (const auto percent : tamarind::editorScaleChoices)
        scaleBox.addItem (juce::String (percent) + "%", scaleIdOf (percent));

    // Seeded with the processor's choice, so the first tick's showEditorScale finds nothing
    // changed and does not fire onEditorScaleChange.
    shownEditorScale = processor.getEditorScale();
    scaleBox.setSelectedId (scaleIdOf (shownEditorScale), juce::dontSendNotification);
    scaleBox.setTooltip ("The editor's size. Auto follows the host's or the desktop's scale; a size chosen "
                         "here is saved with the plug-in's state.");
    scaleBox.onChange = [this] { editorScaleChosen(); };
    addAndMakeVisible (scaleBox);

    auto& parameters = processor.parameters();

    // Choices 0 to 4: shape buttons draw curves 1 to 5, and solo buttons show "All" and then bands
    // 1 to 4.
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
        // Gives parameter IDs "pre0" to "pre3" and "post0" to "post3", one pair per band colour.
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

    // Baselines taken now, so the first tick neither counts the readings already present as new
    // nor refreshes the edge fields for earlier state changes. Its elapsed time is then measured
    // from construction.
    lastMeterSequence = processor.meterReadings().sequence;
    lastStateChangeCount = processor.stateChangeCount();
    lastTickMs = juce::Time::getMillisecondCounterHiRes();

    updateMixLabel();

    // Paired with removeViewer in the destructor, so the count holds for exactly this component's
    // lifetime.
    processor.capture().addViewer();
    // Listening to every child too, so enter and exit on any control reach mouseEnter and
    // mouseExit.
    addMouseListener (this, true);
    startTimerHz (timerHz);
}

TamarindAudioProcessorEditor::Content::~Content()
{
    // The timer and any pending async update are stopped first, so no tick or tooltip reset runs
    // while members are being torn down.
    stopTimer();
    cancelPendingUpdate();
    removeMouseListener (this);
    tooltipWindow.reset();
    processor.capture().removeViewer();
    // The attachments hold listeners on the sliders, and the sliders must not outlive the theme.
    attachments.clear();
    setLookAndFeel (nullptr);
}

void TamarindAudioProcessorEditor::Content::configureGainSlider (juce::Slider& slider,
                                                                 const juce::String& parameterID, bool rotary,
                                                                 juce::Colour colour)
{
    auto& parameter = *processor.parameters().findParameter (parameterID);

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
    // No undo manager is given. Each attachment lives in the vector until the destructor clears
    // it.
    attachments.push_back (std::make_unique<juce::SliderParameterAttachment> (parameter, slider, nullptr));
}

void TamarindAudioProcessorEditor::Content::setupTrace (juce::TextButton& button, const juce::String& text,
                                                        juce::Colour colour)
{
    button.setButtonText (text);
    button.setName (text + " spectrum visibility");
    // Both traces start shown. A click on either sends both toggle states, so the spectrum always
    // gets the pair.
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
    // Every control's bounds come from one layout of the current size, so a resize moves them all
    // together.
    const auto bounds = tamarind::ui::controlBounds (tamarind::ui::computeLayout (getWidth(), getHeight()));

    inputFader.setBounds (bounds.inputFader);
    inputMeter.setBounds (bounds.inputMeter);
    outputFader.setBounds (bounds.outputFader);
    outputMeter.setBounds (bounds.outputMeter);
    mixKnob.setBounds (bounds.mixKnob);
    mixValue.setBounds (bounds.mixValue);
    presetBox.setBounds (bounds.presetBox);
    qualityLabel.setBounds (bounds.qualityLabel);
    qualityBox.setBounds (bounds.qualityBox);
    scaleLabel.setBounds (bounds.scaleLabel);
    scaleBox.setBounds (bounds.scaleBox);

    for (std::size_t j = 0; j < 5; ++j)
    {
        shapeButtons[j]->setBounds (bounds.shapeButtons[j]);
        soloButtons[j]->setBounds (bounds.soloButtons[j]);
        edgeFields[j]->setBounds (bounds.edgeFields[j]);
    }

    spectrum.setBounds (bounds.spectrum);
    inputTrace.setBounds (bounds.inputTrace);
    outputTrace.setBounds (bounds.outputTrace);

    for (std::size_t k = 0; k < 4; ++k)
    {
        driveKnobs[k].setBounds (bounds.driveKnobs[k]);
        levelKnobs[k].setBounds (bounds.levelKnobs[k]);
    }
}

void TamarindAudioProcessorEditor::Content::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Clamped at 0 so a counter that steps back never hands a negative time to the meters or the
    // spectrum. At 30 Hz a tick is about 0.033 s.
    const auto elapsed = std::max (0.0, (now - lastTickMs) * millisecondsToSeconds);
    lastTickMs = now;

    const auto readings = processor.meterReadings();
    // The meters are told whether the processor published fresh readings since the last tick. The
    // elapsed time lets them move their display even when no new readings arrived.
    const bool isNew = readings.sequence != lastMeterSequence;
    inputMeter.update (readings.inputPeak, readings.inputRms, readings.channelCount, isNew, elapsed);
    outputMeter.update (readings.outputPeak, readings.outputRms, readings.channelCount, isNew, elapsed);
    lastMeterSequence = readings.sequence;

    const auto stateChanges = processor.stateChangeCount();

    if (stateChanges != lastStateChangeCount)
    {
        lastStateChangeCount = stateChanges;
        refreshEdgeFields();
    }

    // Set every tick without notification, so changes made by the host show in the boxes without
    // calling their onChange handlers.
    presetBox.setSelectedId (processor.getCurrentProgram() + 1, juce::dontSendNotification);
    qualityBox.setSelectedId (qualityIdOf (processor.getQuality()), juce::dontSendNotification);
    showEditorScale (processor.getEditorScale());
    updateMixLabel();

    // A window that is on screen but hidden or minimised shows no spectrum: the analysis waits, and
    // once it shows again the traces fall by the whole time. (Off screen, as when a picture of the
    // editor is made, every tick analyses.)
    unseenSeconds += elapsed;

    // Example: hidden for 2 s, the window skips its ticks while unseenSeconds grows. The first
    // tick after it shows again passes about 2.03 s to the analysis.
    if (getPeer() != nullptr && ! isShowing())
        return;

    spectrum.updateAnalysis (static_cast<float> (unseenSeconds));
    unseenSeconds = 0.0;

    // What this tick changed goes to the screen now rather than on the window's next repaint
    // timer, which then has nothing to do and rests.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

// Enter and exit arrive for this component and every one inside it (it listens to them all); moving
// from one control to the next is an exit followed at once by an enter, so the tooltips stop only if
// no enter followed by the time the message loop comes back.
void TamarindAudioProcessorEditor::Content::mouseEnter (const juce::MouseEvent&)
{
    // Set on every enter, so an exit followed by an enter before the async update runs leaves the
    // tooltip window in place.
    pointerInside = true;

    if (! tooltipWindow.has_value())
        tooltipWindow.emplace (this, tooltipDelayMs);
}

void TamarindAudioProcessorEditor::Content::mouseExit (const juce::MouseEvent&)
{
    pointerInside = false;
    // The decision is deferred to handleAsyncUpdate, where pointerInside has seen any enter that
    // came straight after.
    triggerAsyncUpdate();
}

void TamarindAudioProcessorEditor::Content::handleAsyncUpdate()
{
    if (! pointerInside)
        tooltipWindow.reset();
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
    // Discards text being typed in the edge fields before the program loads.
    refreshEdgeFields();
    // No selection gives -1, which selectFactoryProgram ignores like any index outside the table.
    processor.selectFactoryProgram (presetBox.getSelectedId() - 1);
}

void TamarindAudioProcessorEditor::Content::qualityChosen()
{
    const int id = qualityBox.getSelectedId();

    // No selection gives ID 0, which is ignored here and changes nothing.
    if (id != standardQualityId && id != highQualityId)
        return;

    processor.setQuality (id == highQualityId ? tamarind::EngineQuality::high
                                              : tamarind::EngineQuality::standard);
}

void TamarindAudioProcessorEditor::Content::editorScaleChosen()
{
    // The box shows what the processor then holds rather than the item picked. showEditorScale
    // fires onEditorScaleChange only if that differs from what was shown.
    processor.setEditorScale (scaleOfId (scaleBox.getSelectedId()));
    showEditorScale (processor.getEditorScale());
}

void TamarindAudioProcessorEditor::Content::showEditorScale (int percent)
{
    // The box is always reset, but the callback fires only on a real change, so calling this every
    // tick costs nothing while the choice stays put.
    scaleBox.setSelectedId (scaleIdOf (percent), juce::dontSendNotification);

    if (percent == shownEditorScale)
        return;

    shownEditorScale = percent;

    if (onEditorScaleChange != nullptr)
        onEditorScaleChange();
}
