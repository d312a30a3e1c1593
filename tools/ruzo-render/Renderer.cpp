#include "Renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tamarind::render
{

void Levels::add (const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const auto x = values[i];
        peak = std::max (peak, std::abs (x));
        sumOfSquares += static_cast<double> (x) * static_cast<double> (x);
    }

    samples += static_cast<std::int64_t> (count);
}

void Levels::addToPeak (const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        peak = std::max (peak, std::abs (values[i]));
}

double Levels::peakDb() const
{
    return peak > 0.0f ? 20.0 * std::log10 (static_cast<double> (peak))
                       : -std::numeric_limits<double>::infinity();
}

double Levels::rmsDb() const
{
    if (samples == 0 || sumOfSquares <= 0.0)
        return -std::numeric_limits<double>::infinity();

    return 10.0 * std::log10 (sumOfSquares / static_cast<double> (samples));
}

RenderResult render (juce::AudioPluginInstance& plugin, AudioFileReader& reader, AudioFileWriter& writer,
                     const RenderJob& job)
{
    const auto channels = reader.format().channels;
    const auto blockSize = job.blockSize;
    const auto stride = static_cast<size_t> (channels);

    // Released first so that the hosting prepares in full and reads the latency the settings
    // left (it skips a prepare at an unchanged rate and block size). JUCE's VST3 hosting reads the
    // latency after telling the plug-in the rate but before the plug-in prepares, where a latency
    // that follows the rate is set; a second prepare reads what the first one set.
    for (int pass = 0; pass < 2; ++pass)
    {
        plugin.releaseResources();
        plugin.prepareToPlay (reader.format().sampleRate, blockSize);
    }

    // A plug-in with latency is fed that many frames more silence at the end, and its first frames
    // are dropped, so that OUT lines up with IN sample for sample.
    auto latencyLeft = static_cast<std::int64_t> (std::max (0, plugin.getLatencySamples()));
    auto tailLeft = job.tailFrames + latencyLeft;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> interleaved (stride * static_cast<size_t> (blockSize));
    RenderResult result;
    bool inputEnded = false;

    for (;;)
    {
        int frames = 0;

        while (! inputEnded && frames < blockSize)
        {
            const auto got =
                reader.read (interleaved.data() + static_cast<size_t> (frames) * stride, blockSize - frames);
            inputEnded = got == 0;
            frames += got;
        }

        const auto inputFrames = frames;

        if (inputEnded)
        {
            const auto silent = static_cast<int> (std::min<std::int64_t> (blockSize - frames, tailLeft));
            std::fill_n (interleaved.data() + static_cast<size_t> (frames) * stride,
                         static_cast<size_t> (silent) * stride, 0.0f);
            frames += silent;
            tailLeft -= silent;
        }

        if (frames == 0)
            break;

        const auto inputSamples = static_cast<size_t> (inputFrames) * stride;
        result.input.add (interleaved.data(), inputSamples);
        result.inputFrames += inputFrames;

        if (job.inputSpectrum != nullptr)
            job.inputSpectrum->add (interleaved.data(), frames);

        for (int c = 0; c < channels; ++c)
        {
            auto* channel = buffer.getWritePointer (c);

            for (int i = 0; i < frames; ++i)
                channel[i] = interleaved[static_cast<size_t> (i) * stride + static_cast<size_t> (c)];
        }

        // A host hands over exactly the frames it has; the last block of a render is shorter.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, frames);
        midi.clear();
        plugin.processBlock (block, midi);

        for (int c = 0; c < channels; ++c)
        {
            const auto* channel = buffer.getReadPointer (c);

            for (int i = 0; i < frames; ++i)
                interleaved[static_cast<size_t> (i) * stride + static_cast<size_t> (c)] = channel[i];
        }

        // What the plug-in gave for the frames before the latency had passed belongs to no input
        // frame; the frames after it belong to the input frames `dropped` earlier.
        const auto dropped = static_cast<int> (std::min<std::int64_t> (frames, latencyLeft));
        latencyLeft -= dropped;
        auto* kept = interleaved.data() + static_cast<size_t> (dropped) * stride;
        const auto keptFrames = frames - dropped;
        const auto keptInputFrames = static_cast<int> (std::clamp<std::int64_t> (
            result.inputFrames - result.outputFrames, 0, static_cast<std::int64_t> (keptFrames)));
        const auto keptSamples = static_cast<size_t> (keptFrames) * stride;
        const auto keptInputSamples = static_cast<size_t> (keptInputFrames) * stride;

        result.clippedSamples += writer.write (kept, keptFrames);
        result.output.add (kept, keptInputSamples);
        result.output.addToPeak (kept + keptInputSamples, keptSamples - keptInputSamples);

        if (job.outputSpectrum != nullptr)
            job.outputSpectrum->add (kept, keptFrames);

        result.outputFrames += keptFrames;

        if (job.progress)
            job.progress (result.outputFrames);
    }

    plugin.releaseResources();
    return result;
}

} // namespace tamarind::render
