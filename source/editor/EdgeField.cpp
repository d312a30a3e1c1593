#include "EdgeField.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace tamarind::ui
{

namespace
{
constexpr float fontHeight = 13.0f;
} // namespace

EdgeField::EdgeField (Parameters& parameters, std::uint64_t edge)
    : juce::TextEditor (juce::String())
    , parameterSet (parameters)
    , edgeIndex (edge)
    , parameter (*parameters.findParameter ("edge" + juce::String (edge)))
    , attachment (parameter,
                  [this] (float)
                  {
                      if (hasKeyboardFocus (true))
                          return;

                      showStoredValue();
                  })
{
    setName (parameter.getName (100));
    setTitle (parameter.getName (100));
    setJustification (juce::Justification::centred);
    setFont (juce::Font (fontHeight));
    setSelectAllWhenFocused (true);
    // A caret blinks on a timer of its own from the moment it is placed for as long as it exists,
    // focused or not; made only while the field has the focus, an idle editor wakes nothing for it.
    setCaretVisible (false);

    onReturnKey = [this] { commit(); };
    onEscapeKey = [this] { cancel(); };
    onFocusLost = [this] { showStoredValue(); };

    setTooltip ("Frequency in Hz. Enter applies; Escape or leaving this field cancels. Edges keep a "
                "half-octave gap; only this edge moves.");
    attachment.sendInitialUpdate();
}

juce::String EdgeField::displayText (float frequency)
{
    return juce::String (frequency, 1);
}

std::optional<double> EdgeField::parseFrequency (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return std::nullopt;

    std::istringstream stream (trimmed.toStdString());
    stream.imbue (std::locale::classic());

    double value = 0.0;
    stream >> value;

    if (stream.fail())
        return std::nullopt;

    stream >> std::ws;

    if (! stream.eof() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

void EdgeField::showStoredValue()
{
    setText (displayText (parameter.getPhysicalValue()), false);
}

void EdgeField::focusGained (FocusChangeType cause)
{
    setCaretVisible (true);
    juce::TextEditor::focusGained (cause);
}

void EdgeField::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    setCaretVisible (false);
}

void EdgeField::commit()
{
    if (const auto typed = parseFrequency (getText()))
    {
        // Clamped to the parameter's own range first, so a far-off number never reaches the edge
        // rule as an infinity or a float it cannot hold.
        const auto& range = parameter.getNormalisableRange();
        const auto value = static_cast<float> (
            juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), *typed));

        parameter.beginChangeGesture();
        parameterSet.setEdge (static_cast<unsigned int> (edgeIndex), value);
        parameter.endChangeGesture();
    }

    showStoredValue();
    selectAll();
}

void EdgeField::cancel()
{
    showStoredValue();
    giveAwayKeyboardFocus();
}

} // namespace tamarind::ui
