/*
 * Checks the editor's content component against a real processor and against a fake ProcessorView.
 * It covers controls built and bound to parameters, a timer that pulls processor state, viewer
 * counting on the spectrum capture, and program and quality boxes. It also covers edge fields that
 * follow host changes, trace toggles and meter readings. Most tests build an OpenEditor, take a
 * probe of its controls, and drive a control or the processor. They then call tick() or
 * deliverPostedMessages() before comparing, because a tick and the message loop are the two ways
 * updates reach the controls.
 */
#include "EditorTestSupport.h"
#include "StateTestSupport.h"
#include "editor/ProcessorView.h"
#include "state/FactoryPrograms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using ruzo::test::deliverPostedMessages;
using ruzo::test::OpenEditor;
using ruzo::test::ParameterEvents;
using ruzo::test::playSine;
using tamarind::ui::EdgeField;
using tamarind::ui::Palette;

namespace
{
/** Counts the change messages a text field sends. */
struct TextChanges final : juce::TextEditor::Listener
{
    // Counts every text-change callback, so a test can show that edge fields updated from the
    // processor raise none.
    void textEditorTextChanged (juce::TextEditor&) override { ++count; }
    int count = 0;
};

/** A factory program whose edges differ from program 0's, so the fields must change. */
int programWithOtherEdges()
{
    // Program 0 is the reference, because a fresh editor shows program 0.
    const auto& first = tamarind::factoryPrograms[0].settings.edges;

    // Takes the first later program whose edge settings compare unequal to program 0's, so
    // choosing it must rewrite the fields.
    for (int i = 1; i < static_cast<int> (tamarind::numFactoryPrograms); ++i)
        if (tamarind::factoryPrograms[static_cast<std::size_t> (i)].settings.edges != first)
            return i;

    // If every program shares program 0's edges, program 1 is returned all the same.
    return 1;
}

/** A processor as the editor sees it, with three programs, a quality and meter readings of its own. */
struct FakeProcessorView final : tamarind::ui::ProcessorView
{
    // Hands out its own Parameters, so the content binds its controls to parameters this fake
    // owns.
    tamarind::Parameters& parameters() override { return params; }
    tamarind::SpectrumCapture& capture() override { return spectrumCapture; }
    // Returned by value on each call, so a test edits `readings` and the next timer tick picks up
    // the new values.
    tamarind::MeterReadings::Values meterReadings() const override { return readings; }
    // Reports a constant count of zero.
    std::uint64_t stateChangeCount() const override { return 0; }

    // A fixed list of three programs named "Program 0" to "Program 2", small enough to check the
    // preset box item by item.
    int getNumPrograms() override { return 3; }
    juce::String getProgramName (int index) override { return "Program " + juce::String (index); }
    int getCurrentProgram() override { return current; }
    // Only records the index. The current program does not change, so a test sets `current` itself
    // to show what the box follows.
    void selectFactoryProgram (int index) override { selected.push_back (index); }

    tamarind::EngineQuality getQuality() const override { return quality; }
    void setQuality (tamarind::EngineQuality chosen) override { quality = chosen; }

    int getEditorScale() const override { return editorScale; }
    void setEditorScale (int percent) override { editorScale = percent; }

    // Parameters need a processor to own them; an empty graph is the smallest one JUCE has.
    juce::AudioProcessorGraph parameterOwner;
    // Declared after `parameterOwner`, so the owning graph is constructed before these parameters
    // and destroyed after them.
    tamarind::Parameters params { parameterOwner };
    tamarind::SpectrumCapture spectrumCapture;
    tamarind::MeterReadings::Values readings;
    // Starts at 1 rather than 0, so a preset box showing "Program 1" proves it read the view's
    // current program.
    int current = 1;
    std::vector<int> selected;
    // Starts high, so a box showing "High" came from the view and not from a default.
    tamarind::EngineQuality quality = tamarind::EngineQuality::high;
    int editorScale = tamarind::editorScaleNotChosen;
};

// Edge k sits at index 12 + k of a store snapshot. Each of the five fields must show that stored
// value through EdgeField::displayText.
void expectFieldsShowStoredEdges (OpenEditor& open)
{
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_EQ (open.probe().edgeFields[k]->getText(),
                   EdgeField::displayText (open.processor->params.store->read().values[12 + k]))
            << "edge " << k;
}

} // namespace

TEST (Content, BuildsEveryControlBoundToItsParameter)
{
    OpenEditor open;
    auto& content = open.content();
    auto probe = open.probe();

    // Eleven parameter attachments are expected on a fresh editor.
    EXPECT_EQ (probe.attachments.size(), 11u);
    // The content and its child controls share the probe's theme as their look-and-feel.
    EXPECT_EQ (&content.getLookAndFeel(), &probe.theme);
    EXPECT_EQ (&probe.mixKnob.getLookAndFeel(), &probe.theme);
    EXPECT_EQ (&probe.edgeFields[0]->getLookAndFeel(), &probe.theme);

    struct SliderCase
    {
        juce::Slider* slider;
        const char* name;
        bool rotary;
        juce::Colour colour;
        const char* defaultText;
    };

    // Faders are linear and knobs rotary. Each band's drive and level knobs take that band's
    // palette colour, for example index 3 for band 4.
    const SliderCase sliders[] = {
        { &probe.inputFader, "Input", false, Palette::accent, "0.00 dB" },
        { &probe.outputFader, "Output", false, Palette::accentWarm, "0.00 dB" },
        { &probe.driveKnobs[0], "Band 1 drive", true, Palette::bandColour[0], "0.00 dB" },
        { &probe.levelKnobs[0], "Band 1 level", true, Palette::bandColour[0], "0.00 dB" },
        { &probe.driveKnobs[3], "Band 4 drive", true, Palette::bandColour[3], "0.00 dB" },
        { &probe.levelKnobs[2], "Band 3 level", true, Palette::bandColour[2], "0.00 dB" },
    };

    for (const auto& c : sliders)
    {
        auto& s = *c.slider;
        SCOPED_TRACE (c.name);
        EXPECT_EQ (s.getName(), c.name);
        EXPECT_EQ (s.getTitle(), c.name);
        EXPECT_EQ (s.getSliderStyle(),
                   c.rotary ? juce::Slider::RotaryHorizontalVerticalDrag : juce::Slider::LinearVertical);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        // Rotary text boxes are 78 pixels wide and fader boxes 68.
        EXPECT_EQ (s.getTextBoxWidth(), c.rotary ? 78 : 68);
        EXPECT_EQ (s.getTextBoxHeight(), 24);
        EXPECT_EQ (s.getTextValueSuffix(), " dB");
        // A 0 dB default is formatted with two decimals and the " dB" suffix.
        EXPECT_EQ (s.getTextFromValue (s.getValue()), c.defaultText);
        EXPECT_EQ (s.getDoubleClickReturnValue(), 0.0);
        EXPECT_TRUE (s.isDoubleClickReturnEnabled());
        EXPECT_EQ (s.findColour (juce::Slider::thumbColourId), c.colour);
        EXPECT_EQ (s.findColour (juce::Slider::trackColourId), c.colour);
    }

    // The mix knob has no text box. The mixValue label shows its value instead, and a double-click
    // returns it to 1.0, shown as "100%".
    EXPECT_EQ (probe.mixKnob.getName(), "Global Wet / Dry");
    EXPECT_EQ (probe.mixKnob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (probe.mixKnob.getDoubleClickReturnValue(), 1.0);
    EXPECT_EQ (probe.mixKnob.getTextValueSuffix(), "");
    EXPECT_EQ (probe.mixKnob.findColour (juce::Slider::thumbColourId), Palette::text);
    EXPECT_EQ (probe.inputFader.getTooltip(),
               "Input gain for the processed signal. Double-click resets to 0 dB.");
    EXPECT_EQ (probe.outputMeter.getTooltip(),
               "Final output sample peaks and 300 ms RMS after wet/dry and output gain.");

    EXPECT_EQ (probe.mixValue.getText(), "100%");
    EXPECT_EQ (probe.mixValue.getJustificationType(), juce::Justification::centredRight);

    EXPECT_EQ (probe.presetBox.getName(), "Factory preset");
    // The box holds one item per program. Item ids are index + 1 because a JUCE ComboBox reserves
    // id 0 for "no selection".
    ASSERT_EQ (probe.presetBox.getNumItems(), 41);

    for (int i = 0; i < 41; ++i)
    {
        EXPECT_EQ (probe.presetBox.getItemId (i), i + 1);
        EXPECT_EQ (probe.presetBox.getItemText (i), open.processor->getProgramName (i));
    }

    // Id 1 is program 0, the processor's starting program.
    EXPECT_EQ (probe.presetBox.getSelectedId(), 1);

    // Both trace buttons start on and flip on each click.
    for (auto* trace : { &probe.inputTrace, &probe.outputTrace })
    {
        EXPECT_TRUE (trace->getToggleState());
        EXPECT_TRUE (trace->getClickingTogglesState());
        EXPECT_EQ (trace->getName(), trace->getButtonText() + " spectrum visibility");
        EXPECT_EQ (trace->findColour (juce::TextButton::buttonColourId), Palette::inset);
        EXPECT_EQ (trace->findColour (juce::TextButton::buttonOnColourId), Palette::panel);
        EXPECT_EQ (trace->findColour (juce::TextButton::textColourOffId), Palette::textDim);
    }

    // When on, each trace button uses its fader's colour: accent for input, accentWarm for output.
    EXPECT_EQ (probe.inputTrace.findColour (juce::TextButton::textColourOnId), Palette::accent);
    EXPECT_EQ (probe.outputTrace.findColour (juce::TextButton::textColourOnId), Palette::accentWarm);
    EXPECT_EQ (probe.spectrum.getTitle(), "Input and output spectrum with band controls");
}

TEST (Content, TimerRunsThirtyTimesASecond)
{
    TamarindAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // createEditor returns the base editor type, so the cast reaches the content through the
    // concrete editor.
    auto& content = static_cast<TamarindAudioProcessorEditor&> (*editor).getContent();

    EXPECT_TRUE (content.isTimerRunning());
    // 33 ms is 1000 / 30 rounded down, about 30.3 ticks a second.
    EXPECT_EQ (content.getTimerInterval(), 33);
}

TEST (Content, HoldsOneViewerCountWhileItExists)
{
    TamarindAudioProcessor processor;
    // Counts are compared against `before`, so the test does not depend on the processor's
    // starting count.
    const auto before = processor.capture.viewers();

    {
        std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
        EXPECT_EQ (processor.capture.viewers(), before + 1);

        {
            std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());
            // Each living content adds one viewer, and destroying it takes that one away, as the
            // nested scopes show going 1, 2, 1, 0.
            EXPECT_EQ (processor.capture.viewers(), before + 2);
        }

        EXPECT_EQ (processor.capture.viewers(), before + 1);
    }

    EXPECT_EQ (processor.capture.viewers(), before);
}

TEST (Content, ShowsAndDrivesWhateverProcessorItsViewStandsFor)
{
    FakeProcessorView view;

    {
        TamarindAudioProcessorEditor::Content content (view);
        // With the timer stopped, only the explicit timerCallback below refreshes the controls, so
        // nothing races the assertions.
        content.stopTimer();
        ContentProbe probe (content);
        EXPECT_EQ (view.spectrumCapture.viewers(), 1);

        ASSERT_EQ (probe.presetBox.getNumItems(), 3);
        EXPECT_EQ (probe.presetBox.getItemText (2), "Program 2");
        EXPECT_EQ (probe.presetBox.getText(), "Program 1");
        EXPECT_EQ (probe.qualityBox.getText(), "High");

        // Id 3 is index 2, which the fake records.
        probe.presetBox.setSelectedId (3, juce::sendNotificationSync);
        EXPECT_EQ (view.selected, std::vector<int> { 2 });
        // Id 1 is the first quality item, "Standard".
        probe.qualityBox.setSelectedId (1, juce::sendNotificationSync);
        EXPECT_EQ (view.quality, tamarind::EngineQuality::standard);

        // What the view reports next shows at the next tick.
        view.current = 0;
        // Set back to high after the box chose standard. The tick must show the view's value, not
        // the box's last choice.
        view.quality = tamarind::EngineQuality::high;
        view.readings.inputPeak = { 0.5f, 0.25f };
        // A new sequence number marks these readings as new, so the tick copies them into the
        // meter.
        view.readings.sequence = 1;
        // The callback is reached through the juce::Timer base class, standing in for one timer
        // tick.
        static_cast<juce::Timer&> (content).timerCallback();

        EXPECT_EQ (probe.presetBox.getText(), "Program 0");
        EXPECT_EQ (probe.qualityBox.getText(), "High");
        EXPECT_FLOAT_EQ (probe.inputMeter.getPeak (0), 0.5f);
        EXPECT_FLOAT_EQ (probe.inputMeter.getPeak (1), 0.25f);
    }

    // Destroying the content gives back its viewer, so the count is zero again.
    EXPECT_EQ (view.spectrumCapture.viewers(), 0);
    // Posted messages are delivered while the view is still alive.
    deliverPostedMessages();
}

TEST (Content, MixLabelFollowsTheKnob)
{
    OpenEditor open;
    auto probe = open.probe();

    // A synchronous notification makes the attachment write the parameter at once, as during a
    // drag.
    probe.mixKnob.setValue (0.5, juce::sendNotificationSync); // as a drag sends it
    open.tick();
    EXPECT_EQ (probe.mixValue.getText(), "50%");
    EXPECT_FLOAT_EQ (open.parameter ("mix").getPhysicalValue(), 0.5f);

    // The host moves the mix: the knob follows at once, the label at the next tick.
    open.parameter ("mix").setValueNotifyingHost (0.254f);
    open.tick();
    EXPECT_EQ (probe.mixValue.getText(), "25%");

    open.parameter ("mix").setValueNotifyingHost (0.0f);
    open.tick();
    EXPECT_EQ (probe.mixValue.getText(), "0%");
}

TEST (Content, ProgramChosenInTheBoxIsAppliedWithGesturesAndStaysSelected)
{
    OpenEditor open;
    auto probe = open.probe();
    const int program = programWithOtherEdges();
    ParameterEvents events (open.processor->params);

    // Id program + 1 chooses that program.
    probe.presetBox.setSelectedId (program + 1, juce::sendNotificationSync);

    EXPECT_EQ (open.processor->getCurrentProgram(), program);
    // Applying a program wraps each of the 18 parameters in its own gesture. The loop checks that
    // each of indices 0 to 17 begins exactly once.
    EXPECT_EQ (events.count (ParameterEvents::begin), 18);
    EXPECT_EQ (events.count (ParameterEvents::end), 18);

    for (int index = 0; index < 18; ++index)
    {
        const auto begins = std::count_if (events.events.begin(), events.events.end(),
                                           [index] (const auto& e)
                                           { return e.index == index && e.kind == ParameterEvents::begin; });
        EXPECT_EQ (begins, 1) << index;
    }

    expectFieldsShowStoredEdges (open);
    open.tick();
    // After a tick the box still shows the chosen program, and the fields still show its stored
    // edges.
    EXPECT_EQ (probe.presetBox.getSelectedId(), program + 1);
    expectFieldsShowStoredEdges (open);

    // No selection is no program: nothing changes.
    const auto before = open.processor->params.store->read();
    ParameterEvents none (open.processor->params);
    // Id 0 clears the selection. No program is applied, no gesture starts, and the store snapshot
    // stays equal.
    probe.presetBox.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_TRUE (none.events.empty());
    EXPECT_TRUE (ruzo::test::sameSnapshot (open.processor->params.store->read(), before));
}

TEST (Content, ProgramOrStateAppliedByTheHostShowsWithinOneTick)
{
    OpenEditor open;
    auto probe = open.probe();
    TextChanges changes;

    for (auto& field : probe.edgeFields)
        field->addListener (&changes);

    // From a host thread: the attachments' updates wait for the message loop, the tick does not.
    const int program = programWithOtherEdges();
    // The program is set from another thread and joined, so the attachments' updates sit in the
    // message queue when tick() runs.
    std::thread host ([&] { open.processor->setCurrentProgram (program); });
    host.join();

    open.tick();
    EXPECT_EQ (probe.presetBox.getSelectedId(), program + 1);
    expectFieldsShowStoredEdges (open);
    // "136.2" is program 0's second edge, so the field must have changed.
    EXPECT_NE (probe.edgeFields[1]->getText(), "136.2");

    // A state saved elsewhere, restored by the host.
    TamarindAudioProcessor other;
    other.setCurrentProgram (0);
    // The saved state carries program 0 with edge 2 moved to 1234.5, a value that no factory
    // program need hold.
    other.params.setEdge (2, 1234.5f);
    const auto state = ruzo::test::saveState (other);

    std::thread restore ([&] { ruzo::test::restore (*open.processor, state); });
    restore.join();

    open.tick();
    EXPECT_EQ (probe.edgeFields[2]->getText(), "1234.5");
    // The restored state shows program 0, id 1.
    EXPECT_EQ (probe.presetBox.getSelectedId(), 1);
    expectFieldsShowStoredEdges (open);

    // The queue is flushed first, so any late change message would be counted before the check.
    deliverPostedMessages();
    EXPECT_EQ (changes.count, 0) << "the fields send no change messages";

    // The listeners are removed before `changes` goes out of scope, since it is destroyed before
    // the editor that holds the fields.
    for (auto& field : probe.edgeFields)
        field->removeListener (&changes);
}

TEST (Content, TraceTogglesShowAndHideTheTraces)
{
    OpenEditor open;
    auto probe = open.probe();
    EXPECT_TRUE (probe.spectrum.isInputShown());
    EXPECT_TRUE (probe.spectrum.isOutputShown());

    probe.inputTrace.triggerClick();
    deliverPostedMessages();
    EXPECT_FALSE (probe.spectrum.isInputShown());
    EXPECT_TRUE (probe.spectrum.isOutputShown());

    // Two clicks before one delivery both take effect: output goes off and input comes back on.
    probe.outputTrace.triggerClick();
    probe.inputTrace.triggerClick();
    deliverPostedMessages();
    EXPECT_TRUE (probe.spectrum.isInputShown());
    EXPECT_FALSE (probe.spectrum.isOutputShown());
}

TEST (Content, TickCopiesNewMeterReadingsAndLetsThemFallOtherwise)
{
    OpenEditor open;
    auto probe = open.probe();

    playSine (*open.processor, 0.5f, 2, 20);
    open.tick();

    const auto readings = open.processor->meters.readings.load();
    // The content remembers the sequence number of the readings it last copied.
    EXPECT_EQ (probe.lastMeterSequence, readings.sequence);
    EXPECT_FLOAT_EQ (probe.inputMeter.getPeak (0), readings.inputPeak[0]);
    EXPECT_FLOAT_EQ (probe.outputMeter.getRms (1), readings.outputRms[1]);
    // A 0.5-amplitude sine gives an input peak near 0.5.
    EXPECT_NEAR (probe.inputMeter.getPeak (0), 0.5f, 0.01f);
    EXPECT_EQ (probe.inputMeter.getChannelCount(), 2);

    // No publication since: the shown peak only falls.
    const auto shown = probe.inputMeter.getPeak (0);
    open.tick();
    EXPECT_LE (probe.inputMeter.getPeak (0), shown);

    // Mono playback shows one bar.
    playSine (*open.processor, 0.25f, 1, 20);
    open.tick();
    EXPECT_EQ (probe.inputMeter.getChannelCount(), 1);
    // With mono playback the meter has one channel, and the unused second channel reads zero.
    EXPECT_EQ (probe.inputMeter.getPeak (1), 0.0f);
}

TEST (Content, QualityBoxSitsBetweenTitleAndProgramsAndFollowsTheProcessor)
{
    OpenEditor open;
    auto probe = open.probe();
    auto& box = probe.qualityBox;

    EXPECT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemText (0), "Standard");
    EXPECT_EQ (box.getItemText (1), "High");
    // A fresh processor shows "Standard".
    EXPECT_EQ (box.getText(), "Standard");
    EXPECT_TRUE (box.getTooltip().contains ("latency"));

    // In the header row, right of the title and subtitle, left of the program box, at every size.
    for (const auto& [w, h] : { std::pair (1100, 760), std::pair (1280, 820), std::pair (1600, 1100) })
    {
        open.editor->setSize (w, h);
        EXPECT_EQ (box.getY(), probe.presetBox.getY());
        EXPECT_EQ (box.getHeight(), probe.presetBox.getHeight());
        EXPECT_LT (box.getRight(), probe.presetBox.getX());
        EXPECT_GT (box.getX(), 342);
        EXPECT_EQ (probe.qualityLabel.getX(), box.getX());
        EXPECT_LT (probe.qualityLabel.getBottom(), box.getY());
    }

    // No parameter moves and no gesture starts: the quality is not a host parameter.
    ParameterEvents events (open.processor->params);
    probe.qualityBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (open.processor->getQuality(), tamarind::EngineQuality::high);
    // High quality reports latency and standard reports none, as the end of the test checks.
    EXPECT_GT (open.processor->getLatencySamples(), 0);
    EXPECT_TRUE (events.events.empty());

    // A restored state shows within a tick.
    open.processor->setQuality (tamarind::EngineQuality::standard);
    open.tick();
    EXPECT_EQ (box.getText(), "Standard");
    EXPECT_EQ (open.processor->getLatencySamples(), 0);
}
