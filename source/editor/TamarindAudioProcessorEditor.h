#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class TamarindAudioProcessor;

namespace tamarind::ui
{
class ProcessorView;
}

/** The plug-in's editor window: 1280 × 820, resizable between 1100 × 760 and 1600 × 1100. It only
    owns and sizes its Content, which holds every control and sees the processor through a
    ProcessorView. */
class TamarindAudioProcessorEditor final : public juce::AudioProcessorEditor, private juce::ComponentListener
{
public:
    class Content;

    explicit TamarindAudioProcessorEditor (TamarindAudioProcessor& processor);
    ~TamarindAudioProcessorEditor() override;

    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;
    void parentHierarchyChanged() override;

    Content& getContent() noexcept { return *content; }

    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 1100;
    static constexpr int minimumHeight = 760;
    static constexpr int maximumWidth = 1600;
    static constexpr int maximumHeight = 1100;

private:
    void componentMovedOrResized (juce::Component& window, bool wasMoved, bool wasResized) override;
    void publishSizeLimits();

    // Before the content, which keeps a reference to it until its last moment.
    std::unique_ptr<tamarind::ui::ProcessorView> view;
    std::unique_ptr<Content> content;
    // The component that owns the native window holding the editor (the host wrapper's).
    juce::Component::SafePointer<juce::Component> windowOwner;
    bool limitsPublishedSinceFirstPaint = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamarindAudioProcessorEditor)
};
