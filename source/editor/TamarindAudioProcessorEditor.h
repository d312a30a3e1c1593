#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class TamarindAudioProcessor;

/** The plug-in's editor window: 1280 × 820, resizable between 1100 × 760 and 1600 × 1100. It only
    owns and sizes its Content, which holds every control. */
class TamarindAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    class Content;

    explicit TamarindAudioProcessorEditor (TamarindAudioProcessor& processor);
    ~TamarindAudioProcessorEditor() override;

    void resized() override;
    void parentSizeChanged() override;
    void parentHierarchyChanged() override;

    Content& getContent() noexcept { return *content; }

    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 1100;
    static constexpr int minimumHeight = 760;
    static constexpr int maximumWidth = 1600;
    static constexpr int maximumHeight = 1100;

private:
    std::unique_ptr<Content> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamarindAudioProcessorEditor)
};
