/*
 * Test hooks, each read from an environment variable: one stops the process at a named point, and
 * one lowers a staging limit.
 */
#include "TestHooks.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tamarind::render
{

void stopIfTestAsks (const char* point)
{
    const auto* asked = std::getenv ("RUZO_RENDER_TEST_STOP_AT");

    if (asked != nullptr && std::strcmp (asked, point) == 0)
        raise (SIGSTOP);
}

std::int64_t stagingLimit (std::int64_t limit)
{
    const auto* asked = std::getenv ("RUZO_RENDER_TEST_STAGING_LIMIT");

    if (asked == nullptr || *asked == '\0')
        return limit;

    char* end = nullptr;
    const auto value = std::strtoll (asked, &end, 10);
    // Only a full decimal number that is at least 0 and below `limit` replaces it; "12x", "-1" or
    // anything at or above `limit` leaves `limit` as it was.
    return *end == '\0' && value >= 0 && value < limit ? value : limit;
}

} // namespace tamarind::render
