/*
 * Implements a host parameter that keeps no value of its own: its value is the slot at `index` in
 * the shared store's snapshot, read through `store->read()` and written through `store->update`.
 * The host works in normalised 0…1 values, converted through `range`, while the plug-in reads and
 * writes physical values directly. A host write through `setValue` publishes without notifying
 * anyone. An editor edit wraps the store write in a gesture and then reports the value actually
 * stored. Choice parameters show and parse their choice names; the others show numbers, with
 * percent parameters stored as fractions.
 */
#include "PhysicalParameter.h"

#include <cmath>

namespace tamarind
{

PhysicalParameter::PhysicalParameter (const juce::String& identifier, const juce::String& parameterName,
                                      juce::NormalisableRange<float> rangeToUse, float defaultPhysicalValue,
                                      const juce::String& parameterLabel,
                                      std::shared_ptr<ParameterStateStore> sharedStore,
                                      std::uint64_t indexInSnapshot, const juce::StringArray& choiceNames)
    : juce::RangedAudioParameter (juce::ParameterID { identifier, 1 }, parameterName,
                                  juce::AudioProcessorParameterWithIDAttributes().withLabel (parameterLabel))
    , range (rangeToUse)
    , defaultValue (defaultPhysicalValue)
    , store (std::move (sharedStore))
    , index (indexInSnapshot)
    , choices (choiceNames)
{
    // Published exactly as passed: the default is part of the layout, not user input.
    store->update ([this] (ParameterSnapshot& snapshot) { snapshot.values[index] = defaultValue; });
}

float PhysicalParameter::getValue() const
{
    return convertTo0to1 (getPhysicalValue());
}

void PhysicalParameter::setValue (float newNormalisedValue)
{
    // A NaN or infinite value from the host is dropped, leaving the stored value untouched.
    if (! std::isfinite (newNormalisedValue))
        return;

    const auto clamped = juce::jlimit (0.0f, 1.0f, newNormalisedValue);

    // An unchanged normalised value skips the store update, so no new snapshot is published for
    // it.
    if (clamped == getValue())
        return;

    const auto physical = convertFrom0to1 (clamped);
    // Only the store is written here; sending the change to listeners is left to the caller.
    store->update ([this, physical] (ParameterSnapshot& snapshot) { snapshot.values[index] = physical; });
}

float PhysicalParameter::getDefaultValue() const
{
    return convertTo0to1 (defaultValue);
}

bool PhysicalParameter::isDiscrete() const
{
    return isChoice();
}

juce::String PhysicalParameter::getText (float normalisedValue, int maximumLength) const
{
    // A host may ask for the text of any float; NaN would otherwise reach an integer conversion.
    if (! std::isfinite (normalisedValue))
        normalisedValue = 0.0f;

    const auto physical = convertFrom0to1 (normalisedValue);
    juce::String text;

    if (isChoice())
    {
        // nearbyint rounds ties to even in the default rounding mode.
        const auto nearest = std::nearbyint (physical);
        // Rounding and then clamping keeps any input, even one outside 0…1, on a valid entry: a
        // physical 2.5 rounds to 2, and with only two choices it is clamped to index 1.
        const auto choice = juce::jlimit (0, choices.size() - 1, static_cast<int> (nearest));
        text = choices[choice];
    }
    else
    {
        const auto& unit = getLabel();
        // Frequencies show whole hertz, and percent parameters store a fraction, so a stored 0.25
        // shows as 25.00.
        const auto decimals = unit == "Hz" ? 0 : 2;
        const auto shown = unit == "%" ? physical * 100.0f : physical;
        text = juce::String (shown, decimals);
    }

    // A maximum length of zero or less returns the whole text.
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

float PhysicalParameter::getValueForText (const juce::String& text) const
{
    if (isChoice())
    {
        // The name match ignores case; unmatched text falls through to the numeric parse, so
        // typing a choice index also works.
        const auto position = choices.indexOf (text, false);

        if (position >= 0)
            return convertTo0to1 (static_cast<float> (position));
    }

    auto physical = text.getFloatValue();

    // A NaN parse becomes 0, so the host never receives NaN as a normalised value.
    if (std::isnan (physical))
        physical = 0.0f;

    // Percent text is turned back into the stored fraction, so 25 becomes 0.25.
    if (getLabel() == "%")
        physical /= 100.0f;

    return convertTo0to1 (physical);
}

float PhysicalParameter::getPhysicalValue() const
{
    return store->read().values[index];
}

void PhysicalParameter::setPhysicalValue (float physicalValue)
{
    // Snapping keeps the stored value inside the range and on its interval.
    const auto snapped = range.snapToLegalValue (physicalValue);
    store->update ([this, snapped] (ParameterSnapshot& snapshot) { snapshot.values[index] = snapped; });
}

void PhysicalParameter::setPhysicalValueAsGesture (float physicalValue)
{
    // The gesture is begun and ended even when nothing is stored, so each begin has its matching
    // end.
    beginChangeGesture();

    if (std::isfinite (physicalValue))
    {
        setPhysicalValue (physicalValue);
        // Notifying after the write reports the snapped value, not the requested one.
        notifyStoredValue();
    }

    endChangeGesture();
}

void PhysicalParameter::notifyStoredValue()
{
    sendValueChangedMessageToListeners (convertTo0to1 (getPhysicalValue()));
}

} // namespace tamarind
