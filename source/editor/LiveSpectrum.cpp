/*
 * Drives a SpectrumAnalyser from a CaptureReader once per tick, choosing between clearing,
 * analysing fresh frames, analysing silence or letting the traces fall.
 */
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

    const auto& excerpt = reader.excerpt();
    // Unaccepted ticks only decay the traces; silent ones skip the analysis of samples.
    const bool changed = ! tick.accepted ? analyser.fall (elapsedSeconds)
                         : tick.silent   ? analyser.analyseSilence (excerpt.sampleRate, elapsedSeconds)
                                         : analyser.analyse (excerpt, elapsedSeconds);
    // The merge cannot see a clearing.
    return changed || tick.restarted;
}

} // namespace tamarind::ui
