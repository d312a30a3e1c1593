#include "LiveSpectrum.h"

namespace tamarind::ui
{

LiveSpectrum::LiveSpectrum (const SpectrumCapture& capture)
    : reader (capture)
{
}

bool LiveSpectrum::update (float elapsedSeconds) noexcept
{
    const auto tick = reader.read();

    if (tick.restarted)
        analyser.clear();

    const bool changed =
        tick.accepted ? analyser.analyse (reader.excerpt(), elapsedSeconds) : analyser.fall (elapsedSeconds);
    // The merge cannot see a clearing.
    return changed || tick.restarted;
}

} // namespace tamarind::ui
