#pragma once

#include "ParameterStateStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tamarind
{

/** The plug-in's one parameter class. It keeps no value of its own: its value is its entry in the
    current snapshot of the shared store, in physical units (dB, Hz, a fraction, a choice index).
    The host sees normalised values; the plug-in reads and writes physical ones. */
class PhysicalParameter final : public juce::RangedAudioParameter
{
public:
    PhysicalParameter (const juce::String& identifier, const juce::String& name,
                       juce::NormalisableRange<float> range, float defaultValue, const juce::String& label,
                       std::shared_ptr<ParameterStateStore> store, std::uint64_t index,
                       const juce::StringArray& choices);

    float getValue() const override;
    void setValue (float newNormalisedValue) override;
    float getDefaultValue() const override;
    bool isDiscrete() const override;
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    float getPhysicalValue() const;

    /** Stores the value snapped into the range; notifies nobody. Callers pass finite values. */
    void setPhysicalValue (float physicalValue);

    /** An edit from the editor: one gesture around the store write and the notification of the
        value really stored. A non-finite value stores nothing and notifies nobody. */
    void setPhysicalValueAsGesture (float physicalValue);

    /** Tells the host and attachments the value now in the store. */
    void notifyStoredValue();

    bool isChoice() const noexcept { return ! choices.isEmpty(); }
    const juce::StringArray& getChoices() const noexcept { return choices; }
    std::uint64_t getIndex() const noexcept { return index; }
    float getDefaultPhysicalValue() const noexcept { return defaultValue; }

private:
    juce::NormalisableRange<float> range;
    float defaultValue;
    std::shared_ptr<ParameterStateStore> store;
    std::uint64_t index;
    juce::StringArray choices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhysicalParameter)
};

} // namespace tamarind
