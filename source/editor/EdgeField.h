#pragma once

#include "parameters/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>

namespace tamarind::ui
{

/** A one-line text field for one band edge. Enter applies the typed frequency through the
    half-octave edge rule; Escape and leaving the field discard it. While the field has the focus,
    changes from elsewhere do not overwrite what is being typed. */
class EdgeField final : public juce::TextEditor
{
public:
    EdgeField (Parameters& parameterSet, std::uint64_t edgeIndex);

    /** The stored edge as the field shows it: one decimal, fixed notation ("742.5"). */
    static juce::String displayText (float frequency);

    /** The number a typed text stands for: exactly one finite number in "C" notation, with white
        space around it allowed. Anything else yields nothing. */
    static std::optional<double> parseFrequency (const juce::String& text);

    /** Shows the stored value, discarding anything typed. */
    void showStoredValue();

private:
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    void commit();
    void cancel();

    Parameters& parameterSet;
    std::uint64_t edgeIndex;
    PhysicalParameter& parameter;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EdgeField)
};

} // namespace tamarind::ui
