/*
 * Writes render feedback to stderr: a throttled, single-line progress bar while rendering, and
 * afterwards one summary line of timing and levels. ProgressBar decides once, at construction,
 * whether it may draw at all. update redraws in place with a carriage return, and finish, which
 * the destructor also runs, erases that line so later output starts on a clean line. summaryLine
 * only builds the text and leaves printing to the caller.
 */
#include "Report.h"

#include "Plural.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace tamarind::render
{

namespace
{
constexpr auto quietPeriod = std::chrono::milliseconds (400);
constexpr auto redrawPeriod = std::chrono::milliseconds (100);
constexpr int barWidth = 32;

std::string decibelText (double db)
{
    if (! std::isfinite (db))
        return "-inf dBFS";

    char text[32];
    std::snprintf (text, sizeof (text), "%.1f dBFS", db);
    return text;
}
} // namespace

// Disabled when stderr is not a terminal or the expected total is zero or negative, which also
// keeps update's division away from zero.
ProgressBar::ProgressBar (bool wanted, std::int64_t expectedFrames, double sampleRate)
    : enabled (wanted && isatty (STDERR_FILENO) != 0 && expectedFrames > 0)
    , expected (expectedFrames)
    , rate (sampleRate)
    , started (std::chrono::steady_clock::now())
    , lastDrawn (started)
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update (std::int64_t framesDone)
{
    if (! enabled)
        return;

    const auto now = std::chrono::steady_clock::now();

    // Keeps quick renders silent and limits terminal writes to about ten a second.
    if (now - started < quietPeriod || (drawn && now - lastDrawn < redrawPeriod))
        return;

    const auto fraction = std::min (1.0, static_cast<double> (framesDone) / static_cast<double> (expected));
    // Truncates, so three quarters done fills 24 of the 32 cells, and the bar is full only at the
    // end.
    const auto filled = static_cast<int> (fraction * barWidth);
    std::string bar (static_cast<size_t> (filled), '#');
    bar.append (static_cast<size_t> (barWidth - filled), '-');

    std::fprintf (stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar.c_str(), static_cast<int> (fraction * 100.0),
                  static_cast<double> (framesDone) / rate, static_cast<double> (expected) / rate);
    std::fflush (stderr);
    drawn = true;
    lastDrawn = now;
}

void ProgressBar::finish()
{
    if (! drawn)
        return;

    // The carriage return goes back to column 0 and ESC [K clears to the end of the line.
    std::fputs ("\r\033[K", stderr);
    std::fflush (stderr);
    drawn = false;
}

std::string summaryLine (const SummaryFacts& facts, const RenderResult& result)
{
    const auto duration = static_cast<double> (result.outputFrames) / facts.sampleRate;
    // A zero elapsed time reports 0x instead of dividing by zero.
    const auto speed = facts.seconds > 0.0 ? duration / facts.seconds : 0.0;
    char timing[96];
    std::snprintf (timing, sizeof (timing), "%.2f s %s %d Hz in %.2f s (%.0fx real time)", duration,
                   facts.channels == 1 ? "mono" : "stereo", facts.sampleRate, facts.seconds, speed);

    std::ostringstream line;
    line << facts.output << " (" << facts.format << "): " << timing << "; input peak "
         << decibelText (result.input.peakDb()) << ", RMS " << decibelText (result.input.rmsDb())
         << "; output peak " << decibelText (result.output.peakDb()) << ", RMS "
         << decibelText (result.output.rmsDb());

    if (result.clippedSamples > 0)
        line << "; " << countOf (result.clippedSamples, "sample") << " clipped";

    return line.str();
}

} // namespace tamarind::render
