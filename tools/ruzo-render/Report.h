#pragma once

// What the user sees while and after rendering: a progress bar on a terminal and one summary line.

#include "Renderer.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tamarind::render
{

/** Draws on stderr only when it is a terminal, and only once a render has taken more than a
    moment, so quick renders and redirected output stay clean. */
class ProgressBar
{
public:
    ProgressBar (bool wanted, std::int64_t expectedFrames, double sampleRate);
    ~ProgressBar();

    void update (std::int64_t framesDone);

    /** Removes the bar, if one was drawn. */
    void finish();

private:
    bool enabled;
    bool drawn = false;
    std::int64_t expected;
    double rate;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
};

struct SummaryFacts
{
    std::string output;
    std::string format;
    int channels = 0;
    int sampleRate = 0;
    double seconds = 0.0;
};

/** One line: duration, real-time factor, input and output peak and RMS, and any clipping. */
std::string summaryLine (const SummaryFacts& facts, const RenderResult& result);

} // namespace tamarind::render
