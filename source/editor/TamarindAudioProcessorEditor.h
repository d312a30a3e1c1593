#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class TamarindAudioProcessor;

namespace tamarind::ui
{
class ProcessorView;
}

/** The plug-in's editor window: 1280 × 820, resizable between 1100 × 760 and 1600 × 1100, all in
    the layout's own units. It only owns, sizes and scales its Content, which holds every control
    and sees the processor through a ProcessorView.

    The window is drawn at a scale: the size the user chose, else the host's, else the desktop's.
    The host's scale is the editor's own transform, as JUCE's plug-in wrappers set it; what the
    scale adds beyond it is a transform of Content, so the editor's size and its limits are the
    layout's times that factor, and everything is drawn at its scaled size rather than stretched. */
class TamarindAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                           private juce::ComponentListener,
                                           private juce::AsyncUpdater
{
public:
    class Content;

    explicit TamarindAudioProcessorEditor (TamarindAudioProcessor& processor);
    ~TamarindAudioProcessorEditor() override;

    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;
    void parentHierarchyChanged() override;
    void setScaleFactor (float newScale) override;

    /** The scale the window is drawn at, host's included. */
    float getEffectiveScale() const noexcept;

    /** The factor from the layout's units to the editor's: the effective scale over the host's. */
    float getContentScale() const noexcept { return contentScale; }

    /** The size of Content in the layout's units. */
    juce::Point<int> getLayoutSize() const noexcept { return layoutSize; }

    Content& getContent() noexcept { return *content; }

    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 1100;
    static constexpr int minimumHeight = 760;
    static constexpr int maximumWidth = 1600;
    static constexpr int maximumHeight = 1100;

private:
    void componentMovedOrResized (juce::Component& window, bool wasMoved, bool wasResized) override;
    void handleAsyncUpdate() override;
    void publishSizeLimits();
    void applyScale();
    int scaled (int layoutUnits) const noexcept;
    int unscaled (int editorUnits) const noexcept;

    // Before the content, which keeps a reference to it until its last moment.
    std::unique_ptr<tamarind::ui::ProcessorView> view;
    std::unique_ptr<Content> content;
    // The component that owns the native window holding the editor (the host wrapper's).
    juce::Component::SafePointer<juce::Component> windowOwner;
    bool limitsPublishedSinceFirstPaint = false;
    float hostScale = 1.0f;
    float desktopScale = 1.0f;
    float contentScale = 1.0f;
    juce::Point<int> layoutSize { defaultWidth, defaultHeight };
    bool applyingScale = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamarindAudioProcessorEditor)
};
