#pragma once

// The render itself: the input file, then the tail's silence, pushed through the prepared plug-in
// block by block as a host plays it, and written out as it comes.

#include "AudioFile.h"
#include "Spectrum.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>

namespace tamarind::render
{

struct Levels
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    std::int64_t samples = 0;

    /** Samples that count for the peak and the RMS. */
    void add (const float* samples, size_t count);

    /** Samples that count for the peak only. */
    void addToPeak (const float* samples, size_t count);

    double peakDb() const;
    double rmsDb() const;
};

struct RenderResult
{
    std::int64_t inputFrames = 0;
    std::int64_t outputFrames = 0;
    Levels input;
    /** Measured on the samples as written: the peak over the whole output, the RMS over the
        input's span, so that input and output RMS compare like with like. */
    Levels output;
    std::int64_t clippedSamples = 0;
};

struct RenderJob
{
    int blockSize = 512;
    std::int64_t tailFrames = 0;
    LongTermSpectrum* inputSpectrum = nullptr;
    LongTermSpectrum* outputSpectrum = nullptr;
    std::function<void (std::int64_t framesDone)> progress;
};

/** Prepares the plug-in for the reader's rate, renders every frame of the input followed by
    `tailFrames` of silence, and releases the plug-in's resources. All blocks but the last are
    full, so the input's end never shortens a block. The output spectrum sees the samples as
    written. */
RenderResult render (juce::AudioPluginInstance& plugin, AudioFileReader& reader, AudioFileWriter& writer,
                     const RenderJob& job);

} // namespace tamarind::render
