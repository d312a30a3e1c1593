#include "LiveSpectrum.h"

namespace tamarind::ui
{

LiveSpectrum::LiveSpectrum (const SpectrumCapture& capture)
    : reader (capture)
{
}

void LiveSpectrum::update (float elapsedSeconds) noexcept
{
    const auto tick = reader.read();

    if (tick.restarted)
        analyser.clear();

    if (tick.accepted)
        analyser.analyse (reader.excerpt(), elapsedSeconds);
    else
        analyser.fall (elapsedSeconds);
}

} // namespace tamarind::ui
