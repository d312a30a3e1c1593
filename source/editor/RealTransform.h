#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

namespace tamarind::ui
{

/** The forward transform of the spectrum analysis: `size` real samples to the bins from DC to
    Nyquist. On FFTW (loaded at run time, as JUCE loads it) with a plan of its own made once, in the
    constructor, for this object's aligned buffers and out of place, so the input is never cleared
    and the transform runs on FFTW's vector code; on JUCE's own FFT where FFTW is missing.

    The plan is made on the constructing thread, never on an audio thread. Large (about 64 KB): keep
    it as a member. */
class RealTransform
{
public:
    static constexpr int order = 13;
    static constexpr int size = 1 << order;
    static constexpr int binCount = size / 2 + 1;

    RealTransform();
    ~RealTransform();

    RealTransform (const RealTransform&) = delete;
    RealTransform& operator= (const RealTransform&) = delete;

    /** Where the `size` samples to transform go; every one is written before each `perform`. */
    float* input() noexcept { return in.data(); }

    /** Transforms the input; returns the bins as interleaved real and imaginary parts (2 × binCount
        floats), valid until the next `perform`. */
    const float* perform() noexcept;

    /** Whether FFTW does the transforms (false: JUCE's own FFT). */
    bool isOnFftw() const noexcept { return plan != nullptr; }

private:
    // FFTW writes and reads whole vectors: both buffers start on a cache line.
    alignas (64) std::array<float, size> in {};
    alignas (64) std::array<float, 2 * binCount> out {};
    void* plan = nullptr;
    std::unique_ptr<juce::dsp::FFT> fallback;                    // only without FFTW
    std::unique_ptr<std::array<float, 2 * size>> fallbackBuffer; // JUCE's FFT works in place on 2 × size
};

} // namespace tamarind::ui
