#pragma once

// What the editor tests share: an open editor on its own processor, the message loop the
// asynchronous parts of JUCE's controls need, and snapshots written as PNG files.

#include "BusLayouts.h"
#include "editor/Content.h"
#include "editor/TamarindAudioProcessorEditor.h"
#include "processor/TamarindAudioProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

/** Content's children and what its tick remembers, as the tests look at them. */
struct ContentProbe
{
    explicit ContentProbe (TamarindAudioProcessorEditor::Content& content)
        : theme (content.theme)
        , inputFader (content.inputFader)
        , outputFader (content.outputFader)
        , mixKnob (content.mixKnob)
        , driveKnobs (content.driveKnobs)
        , levelKnobs (content.levelKnobs)
        , mixValue (content.mixValue)
        , inputMeter (content.inputMeter)
        , outputMeter (content.outputMeter)
        , presetBox (content.presetBox)
        , shapeButtons (content.shapeButtons)
        , soloButtons (content.soloButtons)
        , edgeFields (content.edgeFields)
        , spectrum (content.spectrum)
        , inputTrace (content.inputTrace)
        , outputTrace (content.outputTrace)
        , qualityLabel (content.qualityLabel)
        , qualityBox (content.qualityBox)
        , scaleLabel (content.scaleLabel)
        , scaleBox (content.scaleBox)
        , attachments (content.attachments)
        , lastMeterSequence (content.lastMeterSequence)
    {
    }

    const tamarind::ui::Theme& theme;
    juce::Slider& inputFader;
    juce::Slider& outputFader;
    juce::Slider& mixKnob;
    std::array<juce::Slider, 4>& driveKnobs;
    std::array<juce::Slider, 4>& levelKnobs;
    juce::Label& mixValue;
    tamarind::ui::Meter& inputMeter;
    tamarind::ui::Meter& outputMeter;
    juce::ComboBox& presetBox;
    std::array<std::unique_ptr<tamarind::ui::ChoiceButton>, 5>& shapeButtons;
    std::array<std::unique_ptr<tamarind::ui::ChoiceButton>, 5>& soloButtons;
    std::array<std::unique_ptr<tamarind::ui::EdgeField>, 5>& edgeFields;
    tamarind::ui::SpectrumComponent& spectrum;
    juce::TextButton& inputTrace;
    juce::TextButton& outputTrace;
    juce::Label& qualityLabel;
    juce::ComboBox& qualityBox;
    juce::Label& scaleLabel;
    juce::ComboBox& scaleBox;
    const std::vector<std::unique_ptr<juce::SliderParameterAttachment>>& attachments;
    const std::int32_t& lastMeterSequence;
};

namespace juce
{
// JUCE's own step of its message loop. Ruzo builds JUCE without modal loops, so the public
// runDispatchLoopUntil is missing; this is the function it runs.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace ruzo::test
{

/** Delivers every message already posted (clicks, text-field commands, parameter updates from
    other threads). Returns once the queue is empty; it never waits for messages to come. */
inline void deliverPostedMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** A processor with its editor open, as a host has it. The editor's timer is stopped, so that
    each test decides when a tick happens. */
struct OpenEditor
{
    OpenEditor()
        : OpenEditor (tamarind::editorScaleNotChosen)
    {
    }

    /** The editor of a processor whose saved editor size is the given one. */
    explicit OpenEditor (int editorScale)
        : processor (std::make_unique<TamarindAudioProcessor>())
    {
        processor->setEditorScale (editorScale);
        editor.reset (static_cast<TamarindAudioProcessorEditor*> (processor->createEditor()));
        content().stopTimer();
    }

    ~OpenEditor()
    {
        editor.reset();
        deliverPostedMessages();
    }

    TamarindAudioProcessorEditor::Content& content() { return editor->getContent(); }
    ContentProbe probe() { return ContentProbe (content()); }

    void tick() { static_cast<juce::Timer&> (content()).timerCallback(); }

    tamarind::PhysicalParameter& parameter (const char* identifier)
    {
        return *processor->params.findParameter (identifier);
    }

    std::unique_ptr<TamarindAudioProcessor> processor;
    std::unique_ptr<TamarindAudioProcessorEditor> editor;
};

/** Runs blocks of a sine through the processor on a mono or stereo layout, as a host's audio
    thread does, so that meters and capture have something to show. */
inline void playSine (TamarindAudioProcessor& processor, float amplitude, int channels, int blocks)
{
    constexpr int blockSize = 512;
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout (mainBuses (layout, layout));
    processor.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int block = 0; block < blocks; ++block)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i,
                                  amplitude * std::sin (0.05f * static_cast<float> (block * blockSize + i)));

        processor.processBlock (buffer, midi);
    }
}

inline juce::File snapshotDirectory()
{
    return juce::File (RUZO_SNAPSHOT_DIRECTORY);
}

/** Renders a component without a display and keeps the picture as a PNG in the build folder. */
inline juce::Image snapshot (juce::Component& component, const juce::String& pngName)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);

    const auto directory = snapshotDirectory();
    directory.createDirectory();
    const auto file = directory.getChildFile (pngName);
    file.deleteFile();

    if (juce::FileOutputStream out (file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);

    return image;
}

/** Whether a pixel shows a colour, allowing for the blending of anti-aliased edges. */
inline ::testing::AssertionResult looksLike (juce::Colour pixel, juce::Colour expected, int tolerance = 40)
{
    const auto difference = [] (juce::uint8 a, juce::uint8 b) { return std::abs (int (a) - int (b)); };
    const int distance = std::max ({ difference (pixel.getRed(), expected.getRed()),
                                     difference (pixel.getGreen(), expected.getGreen()),
                                     difference (pixel.getBlue(), expected.getBlue()),
                                     difference (pixel.getAlpha(), expected.getAlpha()) });

    if (distance <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure()
           << "pixel " << pixel.toDisplayString (true) << " is not " << expected.toDisplayString (true)
           << " (distance " << distance << ")";
}

inline ::testing::AssertionResult pixelLooksLike (const juce::Image& image, int x, int y,
                                                  juce::Colour expected, int tolerance = 40)
{
    return looksLike (image.getPixelAt (x, y), expected, tolerance) << " at (" << x << ", " << y << ")";
}

} // namespace ruzo::test
