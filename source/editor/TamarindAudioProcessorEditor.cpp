#include "TamarindAudioProcessorEditor.h"

#include "Content.h"
#include "ProcessorView.h"
#include "WindowSizeLimits.h"
#include "processor/TamarindAudioProcessor.h"

namespace
{
/** The plug-in's processor as its editor sees it. */
class PluginProcessorView final : public tamarind::ui::ProcessorView
{
public:
    explicit PluginProcessorView (TamarindAudioProcessor& owner)
        : processor (owner)
    {
    }

    tamarind::Parameters& parameters() override { return processor.params; }
    tamarind::SpectrumCapture& capture() override { return processor.capture; }
    tamarind::MeterReadings::Values meterReadings() const override
    {
        return processor.meters.readings.load();
    }
    std::uint64_t stateChangeCount() const override { return processor.stateChangeCounter.load(); }

    int getNumPrograms() override { return processor.getNumPrograms(); }
    juce::String getProgramName (int index) override { return processor.getProgramName (index); }
    int getCurrentProgram() override { return processor.getCurrentProgram(); }
    void selectFactoryProgram (int index) override { processor.selectFactoryProgram (index); }

    tamarind::EngineQuality getQuality() const override { return processor.getQuality(); }
    void setQuality (tamarind::EngineQuality quality) override { processor.setQuality (quality); }

private:
    TamarindAudioProcessor& processor;
};
} // namespace

TamarindAudioProcessorEditor::TamarindAudioProcessorEditor (TamarindAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner)
    , view (std::make_unique<PluginProcessorView> (owner))
    , content (std::make_unique<Content> (*view))
{
    addAndMakeVisible (*content);
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    setSize (defaultWidth, defaultHeight);
}

TamarindAudioProcessorEditor::~TamarindAudioProcessorEditor()
{
    if (auto* owner = windowOwner.getComponent())
        owner->removeComponentListener (this);
}

void TamarindAudioProcessorEditor::resized()
{
    content->setBounds (getLocalBounds());
    publishSizeLimits();
}

// On Linux, JUCE places a new window once more when it first paints it, which rewrites its size
// hints without any callback; the first paint of the editor comes right after.
void TamarindAudioProcessorEditor::paintOverChildren (juce::Graphics&)
{
    if (limitsPublishedSinceFirstPaint)
        return;

    limitsPublishedSinceFirstPaint = true;
    publishSizeLimits();
}

// JUCE rewrites the native window's size hints whenever it moves or sizes that window, so the
// limits follow every such change of the component that owns it.
void TamarindAudioProcessorEditor::parentHierarchyChanged()
{
    limitsPublishedSinceFirstPaint = false;

    auto* owner = getTopLevelComponent();

    if (owner != windowOwner.getComponent())
    {
        if (auto* previous = windowOwner.getComponent())
            previous->removeComponentListener (this);

        windowOwner = owner;

        if (owner != nullptr && owner != this)
            owner->addComponentListener (this);
    }

    publishSizeLimits();
}

void TamarindAudioProcessorEditor::componentMovedOrResized (juce::Component&, bool, bool)
{
    publishSizeLimits();
}

void TamarindAudioProcessorEditor::publishSizeLimits()
{
    if (auto* limits = getConstrainer())
        tamarind::ui::publishWindowSizeLimits (*this, *limits);
}
