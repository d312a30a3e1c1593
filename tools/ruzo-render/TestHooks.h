#pragma once

// Test hooks: places where the tests make the tool stop or behave as it would in a case too large
// or too rare to bring about for real. Each is driven by an environment variable that users never
// set; without it, every hook does nothing.

#include <cstdint>

namespace tamarind::render
{

/** Stops the whole process (SIGSTOP) when RUZO_RENDER_TEST_STOP_AT names `point`, so that a test
    can send a signal at exactly that point and then continue it. Points: "in-place-copy" (the
    first bytes of the render are over OUT, the rest not yet), "rendered" (the render is complete
    in its temporary file, not yet in place). */
void stopIfTestAsks (const char* point);

/** The most bytes staged from a stream: `limit`, or RUZO_RENDER_TEST_STAGING_LIMIT when it is
    set lower, so that a test meets the limit without writing gigabytes. */
std::int64_t stagingLimit (std::int64_t limit);

} // namespace tamarind::render
