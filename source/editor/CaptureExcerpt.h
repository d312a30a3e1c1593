#pragma once

#include <array>

namespace tamarind::ui
{

/** One consistent copy of the newest frames of the capture's four rings: what one spectrum analysis
    transforms. Large (128 KB): keep it as a member, not on the stack. */
struct CaptureExcerpt
{
    static constexpr int frames = 8192;

    /** Rings 0 to 3 (pre channel 0, pre channel 1, post channel 0, post channel 1), oldest frame first. */
    std::array<std::array<float, frames>, 4> samples {};
    double sampleRate = 48000.0;
    int channelCount = 2;
};

} // namespace tamarind::ui
