#include "TamarindAudioProcessorEditor.h"

#include "Content.h"
#include "DesktopScale.h"
#include "ProcessorView.h"
#include "WindowSizeLimits.h"
#include "processor/TamarindAudioProcessor.h"

#include <cmath>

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

    int getEditorScale() const override { return processor.getEditorScale(); }
    void setEditorScale (int percent) override { processor.setEditorScale (percent); }

private:
    TamarindAudioProcessor& processor;
};

/** A scale a wrapper hands over, or 1 where it is not a usable one. */
float usableScale (float scale)
{
    return std::isfinite (scale) && scale > 0.0f ? scale : 1.0f;
}
} // namespace

TamarindAudioProcessorEditor::TamarindAudioProcessorEditor (TamarindAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner)
    , view (std::make_unique<PluginProcessorView> (owner))
    , content (std::make_unique<Content> (*view))
    , desktopScale (tamarind::ui::desktopScale())
{
    addAndMakeVisible (*content);
    content->onEditorScaleChange = [this] { applyScale(); };
    setResizable (true, true);
    applyScale();
}

TamarindAudioProcessorEditor::~TamarindAudioProcessorEditor()
{
    cancelPendingUpdate();

    if (auto* owner = windowOwner.getComponent())
        owner->removeComponentListener (this);
}

void TamarindAudioProcessorEditor::resized()
{
    // A size the host or the resize corner gives, in the layout's units; rounded up, so that
    // Content covers the whole window. While a rescale is being applied, the layout keeps its size.
    if (! applyingScale && ! isUpdatePending())
        layoutSize = { unscaled (getWidth()), unscaled (getHeight()) };

    content->setBounds (0, 0, layoutSize.x, layoutSize.y);
    publishSizeLimits();
}

// JUCE's wrappers call this with the host's scale, and then may size the editor once more to the
// size it had in its own units before; the layout's size is kept across that and applied again
// once they are done.
void TamarindAudioProcessorEditor::setScaleFactor (float newScale)
{
    hostScale = usableScale (newScale);
    juce::AudioProcessorEditor::setScaleFactor (hostScale);
    applyScale();
    triggerAsyncUpdate();
}

void TamarindAudioProcessorEditor::handleAsyncUpdate()
{
    applyScale();
}

float TamarindAudioProcessorEditor::getEffectiveScale() const noexcept
{
    if (const auto chosen = view->getEditorScale(); chosen != tamarind::editorScaleNotChosen)
        return static_cast<float> (chosen) / 100.0f;

    // Wrappers hand over 1 when the host says nothing; then the desktop decides.
    return hostScale != 1.0f ? hostScale : desktopScale;
}

int TamarindAudioProcessorEditor::scaled (int layoutUnits) const noexcept
{
    return juce::roundToInt (static_cast<float> (layoutUnits) * contentScale);
}

int TamarindAudioProcessorEditor::unscaled (int editorUnits) const noexcept
{
    // A thousandth of a unit keeps float noise from rounding an exact size up.
    return static_cast<int> (std::ceil (static_cast<float> (editorUnits) / contentScale - 1.0e-3f));
}

void TamarindAudioProcessorEditor::applyScale()
{
    contentScale = getEffectiveScale() / hostScale;

    if (std::abs (contentScale - 1.0f) < 1.0e-4f)
        contentScale = 1.0f;

    content->setTransform (contentScale == 1.0f ? juce::AffineTransform()
                                                : juce::AffineTransform::scale (contentScale));

    const juce::ScopedValueSetter<bool> keepingLayoutSize (applyingScale, true);
    setResizeLimits (scaled (minimumWidth), scaled (minimumHeight), scaled (maximumWidth),
                     scaled (maximumHeight));
    setSize (scaled (layoutSize.x), scaled (layoutSize.y));
    content->setBounds (0, 0, layoutSize.x, layoutSize.y);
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
