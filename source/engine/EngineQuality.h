#pragma once

namespace tamarind
{

/** How the band engine applies the curves: `standard` reads them at the base rate, as the plain
    per-sample rules say; `high` oversamples them with anti-aliasing at the cost of a fixed
    latency and more processing. Not a host parameter: the processor and the saved state carry it. */
enum class EngineQuality
{
    standard,
    high
};

} // namespace tamarind
