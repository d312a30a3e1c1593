#pragma once

#include <cstddef>

namespace tamarind
{

/** Deepest element nesting a saved state may have. The saved document is two levels deep; JUCE's
    XML reader and the trees built from its result recurse once per level, so anything deeper is
    refused before parsing rather than risking the stack of whatever thread the host calls on. */
inline constexpr int deepestStateNesting = 64;

/** True when the `size` bytes at `text` are made only of the XML constructs a saved state may
    contain, nested no deeper than `deepestStateNesting`: valid UTF-8, no DOCTYPE (so no entity
    expansion), well-formed references and tags, no binary attributes, no processing instructions
    inside elements. Such text is something JUCE's XML reader handles in linear time, bounded memory
    and bounded stack. Reads nothing beyond `size`; a null `text` is not safe. */
bool isSafeStateMarkup (const char* text, std::size_t size);

} // namespace tamarind
