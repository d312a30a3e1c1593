#pragma once

#include "editor/CaptureReader.h"

#include <cstdint>

namespace tamarind::ui
{
/** The counts behind the reader's decisions, as the tests and benchmarks look at them. */
struct CaptureReaderProbe
{
    /** The capture's publishedTotal at the last copy: the running position just after its newest frame. */
    static std::uint64_t capturedTotal (const CaptureReader& reader) { return reader.capturedTotal; }
    static std::uint64_t capturedEpoch (const CaptureReader& reader) { return reader.capturedEpoch; }
    static std::uint64_t startTotal (const CaptureReader& reader) { return reader.startTotal; }
    static std::uint64_t lastAnalysedTotal (const CaptureReader& reader) { return reader.lastAnalysedTotal; }
    static std::uint64_t lastEpoch (const CaptureReader& reader) { return reader.lastEpoch; }
};
} // namespace tamarind::ui
