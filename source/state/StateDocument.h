#pragma once

#include "parameters/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tamarind
{

/** The largest saved-state blob the plug-in will look at. */
inline constexpr int largestStateSize = 1048576;

/** Deepest element nesting a saved state may have. The saved document is two levels deep; JUCE's
    XML reader and the trees built from its result recurse once per level, so anything deeper is
    refused before parsing rather than risking the stack of whatever thread the host calls on. */
inline constexpr int deepestStateNesting = 64;

/** Unwraps a blob as `copyXmlToBinary` writes it and parses it with `getXmlFromBinary`, after
    making sure the text is something JUCE's parser handles in linear time and bounded depth:
    no DOCTYPE (so no entity expansion), well-formed references, well-formed tags, limited
    nesting. Anything else gives null, as an unreadable blob does. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

/** True when the text is made only of the XML constructs a saved state may contain, nested no
    deeper than `deepestStateNesting`. Exposed for tests. */
bool isSafeStateMarkup (const juce::String& text);

/** The whole of setStateInformation: size limits, unwrapping, and the all-or-nothing restore.
    Returns whether the parameters took the blob's values. */
bool restoreStateFromBlob (Parameters& parameters, const void* data, int sizeInBytes);

} // namespace tamarind
