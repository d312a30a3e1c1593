#pragma once

#include <cmath>

namespace ruzo::test
{

/** Music-like input for hosted runs: a tone gliding over three octaves and back every few seconds,
    over noise, so that the spectrum moves from one tick to the next. Frame `frame` at `sampleRate`. */
inline float glidingToneOverNoise (long frame, double sampleRate)
{
    const double t = static_cast<double> (frame) / sampleRate;
    const double phase = 2.0 * M_PI * (200.0 * t + 350.0 * (1.0 - std::cos (0.5 * t)));
    const auto noise =
        static_cast<float> ((static_cast<unsigned> (frame) * 1664525u + 1013904223u) >> 9) / 8388608.0f
        - 0.5f;
    return 0.4f * static_cast<float> (std::sin (phase)) + 0.05f * noise;
}

} // namespace ruzo::test
