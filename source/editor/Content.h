#pragma once

#include "ChoiceButton.h"
#include "ClickFocusKeeper.h"
#include "EdgeField.h"
#include "Meter.h"
#include "ProcessorView.h"
#include "SpectrumComponent.h"
#include "TamarindAudioProcessorEditor.h"
#include "Theme.h"
#include "state/EditorScale.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** Everything inside the editor window: the controls, the theme they inherit, the tooltip window
    and the slider attachments. It lays the controls out from its size, paints the static panels,
    and polls the processor 30 times a second for meters, program and state changes and spectrum
    data, painting what changed before the tick ends. While it exists, it holds one count in the
    spectrum capture's viewer count.

    The members' declaration order is the construction order, and destruction undoes it. */
class TamarindAudioProcessorEditor::Content final : public juce::Component,
                                                    public juce::Timer,
                                                    private juce::AsyncUpdater
{
public:
    explicit Content (tamarind::ui::ProcessorView& processor);
    ~Content() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    /** Shows each edge's stored value in its field, discarding anything being typed. */
    void refreshEdgeFields();
    void updateMixLabel();

    /** Called when the editor size the user chose changes, from the size box or from a restored
        state, once the processor holds the new choice. */
    std::function<void()> onEditorScaleChange;

    static constexpr int timerHz = 30;
    static constexpr int tooltipDelayMs = 600;

private:
    // The tests reach the controls and the tick's bookkeeping through ContentProbe; nothing
    // else does.
    friend struct ContentProbe;

    tamarind::ui::ProcessorView& processor;
    // Before the controls, so that it outlives every focus change their destruction makes.
    tamarind::ui::ClickFocusKeeper focusKeeper { *this };
    tamarind::ui::Theme theme;
    // Only while the pointer is over the editor: a tooltip window polls the pointer (its own timer,
    // and the desktop's while any window listens to every mouse event), and an editor at rest with
    // the pointer elsewhere should wake nothing but its tick.
    std::optional<juce::TooltipWindow> tooltipWindow;
    bool pointerInside = false;
    juce::Slider inputFader;
    juce::Slider outputFader;
    juce::Slider mixKnob;
    std::array<juce::Slider, 4> driveKnobs;
    std::array<juce::Slider, 4> levelKnobs;
    juce::Label mixValue;
    tamarind::ui::Meter inputMeter;
    tamarind::ui::Meter outputMeter;
    juce::ComboBox presetBox;
    std::array<std::unique_ptr<tamarind::ui::ChoiceButton>, 5> shapeButtons;
    std::array<std::unique_ptr<tamarind::ui::ChoiceButton>, 5> soloButtons;
    std::array<std::unique_ptr<tamarind::ui::EdgeField>, 5> edgeFields;
    tamarind::ui::SpectrumComponent spectrum;
    juce::TextButton inputTrace;
    juce::TextButton outputTrace;
    juce::Label qualityLabel;
    juce::ComboBox qualityBox;
    juce::Label scaleLabel;
    juce::ComboBox scaleBox;
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> attachments;
    double lastTickMs = 0.0;
    double unseenSeconds = 0.0; // since the spectrum last analysed
    std::int32_t lastMeterSequence = 0;
    std::uint64_t lastStateChangeCount = 0;
    int shownEditorScale = tamarind::editorScaleNotChosen;

    void configureGainSlider (juce::Slider& slider, const juce::String& parameterID, bool rotary,
                              juce::Colour colour);
    void setupTrace (juce::TextButton& button, const juce::String& text, juce::Colour colour);
    void programChosen();
    void qualityChosen();
    void editorScaleChosen();
    void showEditorScale (int percent);
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};
