#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tamarind
{

/** Decibels as a linear gain, 10^(dB / 20), formed in double and rounded once to float. */
inline float decibelsToGain (float decibels) noexcept
{
    return static_cast<float> (std::pow (10.0, static_cast<double> (decibels) * 0.05));
}

/** The whole number of frames in `seconds` at `sampleRate`, at least 1. A length no frame count can
    hold (only from a rate far beyond any audio rate) saturates instead of being undefined. */
inline std::int32_t framesFor (double seconds, double sampleRate) noexcept
{
    const double frames = seconds * sampleRate;
    constexpr auto longest = std::numeric_limits<std::int32_t>::max();

    if (! (frames >= 1.0))
        return 1;

    if (frames >= static_cast<double> (longest))
        return longest;

    return static_cast<std::int32_t> (frames);
}

/** One smoothed quantity moving linearly from `start` to `target` over `total` sample frames. Every
    step is computed from `start`, never accumulated, so the steps stay equal and the last one lands
    exactly on `target`. */
struct RampedValue
{
    float current = 0.0f;
    float target = 0.0f;
    float start = 0.0f;
    std::int32_t remaining = 0;
    std::int32_t total = 1;

    /** Ramped: a new target starts a fresh full-length ramp from `current` (an equal one changes
        nothing; a NaN on either side counts as new). Not ramped: jumps there at once. */
    void setTarget (float value, bool ramped, std::int32_t length) noexcept
    {
        if (! ramped)
        {
            current = target = start = value;
            remaining = 0;
            return;
        }

        if (value == target)
            return;

        start = current;
        target = value;
        remaining = total = length;
    }

    /** One sample frame further along the ramp. */
    void advance() noexcept
    {
        const std::int32_t r = remaining;

        if (r == 0)
            return;

        remaining = r - 1;

        if (r == 1)
        {
            current = target;
            return;
        }

        current = valueAfter (total - r + 1);
    }

    /** The values of the next frames as advance would produce them: values[i] is `current` after i
        advances, for i < numValues (numValues <= numFrames); then advances numFrames times. */
    void takeFrames (float* values, int numValues, int numFrames) noexcept
    {
        const std::int32_t r = remaining;

        if (r == 0)
        {
            std::fill (values, values + numValues, current);
            return;
        }

        // After j advances from remaining r the value is the one the j-th advance computed, with
        // remaining r - j + 1, hence (total - r + j) steps; from the r-th advance on it is the target.
        const std::int32_t stepsBefore = total - r;
        const int onRamp = std::min (numValues, static_cast<int> (r));

        if (numValues > 0)
            values[0] = current;

        for (int j = 1; j < onRamp; ++j)
            values[j] = valueAfter (stepsBefore + j);

        for (int j = std::max (onRamp, 1); j < numValues; ++j)
            values[j] = target;

        if (numFrames >= r)
        {
            current = target;
            remaining = 0;
            return;
        }

        current = valueAfter (stepsBefore + numFrames);
        remaining = r - numFrames;
    }

private:
    /** The value `steps` of `total` equal steps from `start`. The division stays per value, with no
        reciprocal, so that every way of reaching a frame rounds the same. */
    float valueAfter (std::int32_t steps) const noexcept
    {
        const double from = static_cast<double> (start);
        return static_cast<float> (from
                                   + (static_cast<double> (target) - from) * static_cast<double> (steps)
                                         / static_cast<double> (total));
    }
};

} // namespace tamarind
