#pragma once

#include "editor/CaptureReader.h"
#include "editor/SpectrumAnalyser.h"

namespace tamarind::ui
{

/** The spectrum view's analysis without the view: follows one capture and keeps its traces current,
    one `update` per timer tick. Message thread only. */
class LiveSpectrum
{
public:
    explicit LiveSpectrum (const SpectrumCapture& capture);

    /** Clears the traces after a capture restart, then analyses the newest frames if fresh ones were
        copied consistently, or else lets the traces fall for the elapsed time. False when the traces
        came out as they were. */
    bool update (float elapsedSeconds) noexcept;

    const SpectrumAnalyser& getAnalyser() const noexcept { return analyser; }

private:
    friend struct LiveSpectrumProbe;

    SpectrumAnalyser analyser;
    CaptureReader reader;
};

} // namespace tamarind::ui
