#pragma once

#include "engine/EngineQuality.h"
#include "parameters/Parameters.h"
#include "state/EditorScale.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tamarind
{

/** The largest saved-state blob the plug-in will look at. */
inline constexpr int largestStateSize = 1048576;

/** Unwraps a blob as `copyXmlToBinary` writes it and parses it with `getXmlFromBinary`, after
    `isSafeStateMarkup` has accepted the text. Anything else gives null, as an unreadable blob does. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

/** The saved-state document of the parameters, built from one consistent snapshot. A quality
    other than standard, and an editor size the user chose, are each added as one more child of
    the root, which readers that do not know them ignore; in standard with no size chosen the
    document is exactly the parameters'. */
juce::ValueTree createState (const Parameters& parameters, EngineQuality quality = EngineQuality::standard,
                             int editorScale = editorScaleNotChosen);

/** The quality a document asks for: standard unless its quality child names another one. */
EngineQuality readQuality (const juce::ValueTree& state);

/** The editor size a document asks for (EditorScale.h): one of the offered sizes, or none chosen
    when it has no editor child or the child's size is anything else. */
int readEditorScale (const juce::ValueTree& state);

/** Applies a saved-state document to the parameters all-or-nothing, as one publication; returns
    whether it did. A document that is wrong in any part changes nothing. */
bool restoreState (Parameters& parameters, const juce::ValueTree& state);

/** The whole of getStateInformation: the document as `copyXmlToBinary` wraps it. */
void saveStateToBlob (const Parameters& parameters, juce::MemoryBlock& destination,
                      EngineQuality quality = EngineQuality::standard,
                      int editorScale = editorScaleNotChosen);

/** The whole of setStateInformation: size limits, unwrapping, and the all-or-nothing restore.
    Returns whether the parameters took the blob's values. */
bool restoreStateFromBlob (Parameters& parameters, const void* data, int sizeInBytes);

/** The same, also giving the document's quality (readQuality) when the parameters took it. */
bool restoreStateFromBlob (Parameters& parameters, const void* data, int sizeInBytes, EngineQuality& quality);

/** The same, also giving the document's editor size (readEditorScale) when the parameters took
    it. */
bool restoreStateFromBlob (Parameters& parameters, const void* data, int sizeInBytes, EngineQuality& quality,
                           int& editorScale);

} // namespace tamarind
