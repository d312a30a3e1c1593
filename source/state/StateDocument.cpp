// The saved state: the "TamarindState" document written from one snapshot and read back
// all-or-nothing.

#include "StateDocument.h"

#include "state/FactoryPrograms.h"
#include "state/StateMarkupCheck.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <locale>
#include <optional>
#include <sstream>

namespace tamarind
{

namespace
{
// Documents with a stateVersion outside 1 to 3 are rejected, one without it counts as version 1,
// and only a version below 3 may leave out the mix parameter.
constexpr int writtenStateVersion = 3;
constexpr int oldestStateVersion = 1;
// The first little-endian word of a copyXmlToBinary blob; the next four bytes give the text
// length, hence the eight-byte header.
constexpr std::uint32_t xmlBlobMagic = 0x21324356; // what copyXmlToBinary writes first
constexpr int blobHeaderSize = 8;

// Function-local statics are built on first use, so these identifiers never depend on the order in
// which globals are constructed.
const juce::Identifier& stateType()
{
    static const juce::Identifier identifier { "TamarindState" };
    return identifier;
}

const juce::Identifier& parameterType()
{
    static const juce::Identifier identifier { "PARAM" };
    return identifier;
}

const juce::Identifier& programAttribute()
{
    static const juce::Identifier identifier { "factoryProgram" };
    return identifier;
}

const juce::Identifier& versionAttribute()
{
    static const juce::Identifier identifier { "stateVersion" };
    return identifier;
}

const juce::Identifier& idAttribute()
{
    static const juce::Identifier identifier { "id" };
    return identifier;
}

const juce::Identifier& valueAttribute()
{
    static const juce::Identifier identifier { "value" };
    return identifier;
}

const juce::Identifier& qualityType()
{
    static const juce::Identifier identifier { "QUALITY" };
    return identifier;
}

// The only quality name ever written; a missing QUALITY element or any other value reads back as
// standard.
constexpr const char* highQualityName = "high";

const juce::Identifier& editorType()
{
    static const juce::Identifier identifier { "EDITOR" };
    return identifier;
}

const juce::Identifier& scaleAttribute()
{
    static const juce::Identifier identifier { "scale" };
    return identifier;
}

/** An optional minus and decimal digits only, within the 32-bit range. */
std::optional<int> parseWholeNumber (const juce::String& text)
{
    // Examples: "-2147483648" passes, "2147483648" fails, and "", "-", "+5" and " 5" all fail,
    // since only digits may follow the optional minus.
    auto character = text.getCharPointer();
    const bool negative = *character == '-';

    if (negative)
        ++character;

    if (character.isEmpty())
        return std::nullopt;

    std::int64_t magnitude = 0;

    for (; ! character.isEmpty(); ++character)
    {
        const auto digit = *character;

        if (digit < '0' || digit > '9')
            return std::nullopt;

        // The magnitude is at most 2147483648 before this step, so multiplying by 10 and adding 9
        // still fits in 64 bits.
        magnitude = magnitude * 10 + (digit - '0');

        // Stopping here keeps arbitrarily long digit runs from overflowing the accumulator.
        if (magnitude > 2147483648LL)
            return std::nullopt;
    }

    if (! negative && magnitude > 2147483647LL)
        return std::nullopt;

    // Negating 2147483648 gives exactly the smallest int, which is the only case where the
    // magnitude passes 2147483647.
    return static_cast<int> (negative ? -magnitude : magnitude);
}

/** One number in the classic locale, white space around it allowed, nothing else. The stream is
    imbued explicitly because a host may have changed the global locale to one with a decimal
    comma. */
std::optional<double> parseClassicNumber (const juce::String& text)
{
    // The extraction skips leading white space, and trailing white space is eaten before the end
    // check; "0,5" reads 0 and then stops at the comma, so it is rejected.
    std::istringstream stream (text.toStdString());
    stream.imbue (std::locale::classic());

    double number = 0.0;

    if (! (stream >> number))
        return std::nullopt;

    stream >> std::ws;

    if (! stream.eof())
        return std::nullopt;

    return number;
}

std::optional<float> parseParameterValue (const juce::String& text,
                                          const juce::NormalisableRange<float>& range)
{
    const auto number = parseClassicNumber (text);

    // Checking against FLT_MAX first keeps the float conversion in range; a double beyond it could
    // not become a finite float.
    if (! number.has_value() || ! std::isfinite (*number)
        || std::abs (*number) > static_cast<double> (FLT_MAX))
        return std::nullopt;

    const auto value = static_cast<float> (*number);

    // Out of range by any amount is a broken document, not something to clamp.
    if (value < range.start || value > range.end)
        return std::nullopt;

    // A value inside the range is snapped to a legal value of the range, so a value stored between
    // steps of a stepped parameter reads back on a step.
    return range.snapToLegalValue (value);
}

} // namespace

//==============================================================================
juce::ValueTree createState (const Parameters& parameters, EngineQuality quality, int editorScale)
{
    // A single snapshot supplies both the program and the values, so the document never mixes two
    // states.
    const auto snapshot = parameters.store->read();

    juce::ValueTree state { stateType() };
    state.setProperty (programAttribute(), snapshot.factoryProgram, nullptr);
    state.setProperty (versionAttribute(), writtenStateVersion, nullptr);

    for (std::size_t index = 0; index < numParameters; ++index)
    {
        juce::ValueTree parameter { parameterType() };
        parameter.setProperty (idAttribute(), parameters.parameters[index]->getParameterID(), nullptr);
        // The attribute is written in parameter order, one PARAM child per parameter; reading
        // matches by id, so the order does not matter when the document is read back.
        parameter.setProperty (valueAttribute(), static_cast<double> (snapshot.values[index]), nullptr);
        state.appendChild (parameter, nullptr);
    }

    // Standard quality writes nothing, and readQuality treats a missing element as standard.
    if (quality == EngineQuality::high)
    {
        juce::ValueTree child { qualityType() };
        child.setProperty (valueAttribute(), highQualityName, nullptr);
        state.appendChild (child, nullptr);
    }

    // Only an offered size is written; none chosen or an unknown size leaves the EDITOR element
    // out.
    if (const auto scale = validEditorScale (editorScale); scale != editorScaleNotChosen)
    {
        juce::ValueTree child { editorType() };
        child.setProperty (scaleAttribute(), scale, nullptr);
        state.appendChild (child, nullptr);
    }

    return state;
}

EngineQuality readQuality (const juce::ValueTree& state)
{
    // Never rejects a document: anything other than the exact high value means standard.
    const auto child = state.getChildWithName (qualityType());

    if (child.isValid() && child[valueAttribute()].toString() == highQualityName)
        return EngineQuality::high;

    return EngineQuality::standard;
}

int readEditorScale (const juce::ValueTree& state)
{
    // A malformed or unoffered scale falls back to none chosen instead of failing the restore.
    const auto child = state.getChildWithName (editorType());

    if (! child.isValid())
        return editorScaleNotChosen;

    const auto parsed = parseWholeNumber (child[scaleAttribute()].toString());
    return parsed.has_value() ? validEditorScale (*parsed) : editorScaleNotChosen;
}

bool restoreState (Parameters& parameters, const juce::ValueTree& state)
{
    // Everything is checked into local arrays first; the parameters are changed only after every
    // check passes, so a rejected document leaves them as they were.
    if (! state.hasType (stateType()))
        return false;

    int version = oldestStateVersion;

    if (state.hasProperty (versionAttribute()))
    {
        const auto parsed = parseWholeNumber (state[versionAttribute()].toString());

        if (! parsed.has_value() || *parsed < oldestStateVersion || *parsed > writtenStateVersion)
            return false;

        version = *parsed;
    }

    // A document without a program attribute restores as program 0.
    int program = 0;

    if (state.hasProperty (programAttribute()))
    {
        const auto parsed = parseWholeNumber (state[programAttribute()].toString());

        if (! parsed.has_value() || ! isFactoryProgramIndex (*parsed))
            return false;

        program = *parsed;
    }

    // One pass over the children finds every parameter's element and every duplicate; which
    // rule fails first does not matter, since any failure rejects the whole document.
    std::array<juce::ValueTree, numParameters> matches;

    for (const auto& child : state)
    {
        // Children of other types, such as QUALITY and EDITOR, are skipped here; a PARAM whose id
        // matches no parameter is ignored as well.
        if (! child.hasType (parameterType()))
            continue;

        const auto identifier = child[idAttribute()].toString();

        for (std::size_t index = 0; index < numParameters; ++index)
        {
            if (identifier != parameters.parameters[index]->getParameterID())
                continue;

            // A second element with the same id rejects the document rather than letting one of
            // them win.
            if (matches[index].isValid())
                return false;

            matches[index] = child;
            break;
        }
    }

    std::array<float, numParameters> values {};

    for (std::size_t index = 0; index < numParameters; ++index)
    {
        const auto& match = matches[index];

        if (! match.isValid())
        {
            // Documents from before the wet/dry control existed were fully wet.
            if (index == ParameterIndex::mix && version < writtenStateVersion)
            {
                // Fully wet is 1.0; at the current version a missing mix is an error like any
                // other missing parameter.
                values[index] = 1.0f;
                continue;
            }

            return false;
        }

        // An element that is present but has no value attribute is rejected, not defaulted.
        if (! match.hasProperty (valueAttribute()))
            return false;

        const auto value = parseParameterValue (match[valueAttribute()].toString(),
                                                parameters.parameters[index]->getNormalisableRange());

        if (! value.has_value())
            return false;

        values[index] = *value;
    }

    // One update writes the values and the program together, so a reader of the store never sees
    // half of a restore.
    parameters.store->update (
        [&] (ParameterSnapshot& snapshot)
        {
            snapshot.values = values;
            snapshot.factoryProgram = program;
        });

    // The parameters are notified only once the store holds the complete new state.
    parameters.notifyAll();
    return true;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    // At least one byte of text must follow the eight-byte header.
    if (data == nullptr || sizeInBytes <= blobHeaderSize)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != xmlBlobMagic)
        return nullptr;

    // A declared length with its top bit set becomes negative here and is refused by the next
    // check.
    const auto declaredLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));

    if (declaredLength <= 0)
        return nullptr;

    // A blob shorter than it claims is checked only as far as it goes; for example, 108 bytes
    // declaring 200 gives 100 bytes of text.
    const auto textLength = std::min (sizeInBytes - blobHeaderSize, declaredLength);

    // The same text getXmlFromBinary will hand to the parser.
    const auto text = juce::String::fromUTF8 (bytes + blobHeaderSize, textLength);

    // The markup is checked before the XML parser ever sees the text.
    if (! isSafeStateMarkup (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return nullptr;

    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}

void saveStateToBlob (const Parameters& parameters, juce::MemoryBlock& destination, EngineQuality quality,
                      int editorScale)
{
    // When createXml gives nothing, the destination is left untouched.
    if (const auto xml = createState (parameters, quality, editorScale).createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

bool restoreStateFromBlob (Parameters& parameters, const void* data, int sizeInBytes)
{
    // Restores parameters only; the quality read from the document is discarded.
    EngineQuality ignored {};
    return restoreStateFromBlob (parameters, data, sizeInBytes, ignored);
}

bool restoreStateFromBlob (Parameters& parameters, const void* data, int sizeInBytes, EngineQuality& quality)
{
    // The editor scale read from the document is discarded.
    int ignored = editorScaleNotChosen;
    return restoreStateFromBlob (parameters, data, sizeInBytes, quality, ignored);
}

bool restoreStateFromBlob (Parameters& parameters, const void* data, int sizeInBytes, EngineQuality& quality,
                           int& editorScale)
{
    // Oversized blobs are refused before any decoding.
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > largestStateSize)
        return false;

    const auto xml = readStateXml (data, sizeInBytes);

    if (xml == nullptr)
        return false;

    const auto state = juce::ValueTree::fromXml (*xml);

    // The quality and the scale are written to the caller only after a successful restore; on
    // failure the caller's variables keep their values.
    if (! restoreState (parameters, state))
        return false;

    quality = readQuality (state);
    editorScale = readEditorScale (state);
    return true;
}

} // namespace tamarind
