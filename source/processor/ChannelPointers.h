#pragma once

#include <algorithm>

namespace tamarind
{

/** How many leading channels of a block can be read: at most two, and none from the first null
    pointer on, since hosts may hand over fewer buffers than they announce. */
inline int readableChannels (const float* const* channels, int numChannels) noexcept
{
    if (channels == nullptr)
        return 0;

    const int count = std::clamp (numChannels, 0, 2);

    for (int c = 0; c < count; ++c)
        if (channels[c] == nullptr)
            return c;

    return count;
}

} // namespace tamarind
