#pragma once

#include <cstdint>
#include <string>

namespace tamarind::render
{

/** "1 sample", "2 samples": a count with its noun in the right number. */
inline std::string countOf (std::int64_t count, const std::string& singular)
{
    return std::to_string (count) + " " + singular + (count == 1 ? "" : "s");
}

} // namespace tamarind::render
