#pragma once

// How clean a distortion is on one sine: the engine (at 48 kHz unless told) driven with a -6 dBFS
// sine on both channels in 512-frame blocks; after 0.5 s, 65,536 frames of the left output through a 4-term
// Blackman-Harris window. Power within 6 bins of a multiple of the sine's frequency counts as
// harmonic (the window's main lobe spans 4 bins each side); the rest of 20 Hz - 20 kHz counts as
// alias. Shared by the engine tests (bound) and the engine benchmark (figures).

#include "engine/BandEngine.h"

#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace tamarind::test
{

constexpr double aliasSampleRate = 48000.0;
constexpr int aliasFrames = 65536;
constexpr int aliasSettleFrames = 24000;
constexpr int aliasBlockFrames = 512;

/** In-place radix-2 FFT of a power-of-two length. */
inline void fourierTransform (std::vector<std::complex<double>>& data)
{
    const std::size_t n = data.size();

    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (data[i], data[j]);
    }

    const double pi = std::acos (-1.0);

    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const std::complex<double> step = std::polar (1.0, -2.0 * pi / static_cast<double> (length));

        for (std::size_t start = 0; start < n; start += length)
        {
            std::complex<double> w = 1.0;

            for (std::size_t k = 0; k < length / 2; ++k)
            {
                const auto even = data[start + k];
                const auto odd = data[start + k + length / 2] * w;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                w *= step;
            }
        }
    }
}

/** Power per bin of the windowed frames. */
inline std::vector<double> powerSpectrum (const std::vector<float>& frames)
{
    const std::size_t n = frames.size();
    const double pi = std::acos (-1.0);
    std::vector<std::complex<double>> data (n);

    for (std::size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * pi * static_cast<double> (i) / static_cast<double> (n);
        const double window = 0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2.0 * phase)
                              - 0.01168 * std::cos (3.0 * phase);
        data[i] = static_cast<double> (frames[i]) * window;
    }

    fourierTransform (data);
    std::vector<double> power (n / 2 + 1);

    for (std::size_t i = 0; i < power.size(); ++i)
        power[i] = std::norm (data[i]);

    return power;
}

/** The left output after settling, for a -6 dBFS sine of `frequency` through the engine. */
inline std::vector<float> renderSine (BandEngine& engine, double frequency)
{
    const double pi = std::acos (-1.0);
    std::vector<float> left (aliasFrames);
    std::array<float, aliasBlockFrames> l {}, r {};
    float* channels[2] { l.data(), r.data() };
    long frame = 0;

    for (int done = 0; done < aliasSettleFrames + aliasFrames; done += aliasBlockFrames)
    {
        for (int i = 0; i < aliasBlockFrames; ++i, ++frame)
            l[static_cast<std::size_t> (i)] = r[static_cast<std::size_t> (i)] = static_cast<float> (
                0.5 * std::sin (2.0 * pi * frequency * static_cast<double> (frame) / engine.getSampleRate()));

        engine.process (channels, 2, aliasBlockFrames);

        for (int i = 0; i < aliasBlockFrames; ++i)
        {
            const int at = done + i - aliasSettleFrames;

            if (at >= 0 && at < aliasFrames)
                left[static_cast<std::size_t> (at)] = l[static_cast<std::size_t> (i)];
        }
    }

    return left;
}

/** An engine at `sampleRate` in `quality` with the default settings, curve `curve` and `driveDb` on
    the band that holds `frequency`. */
inline void prepareForSine (BandEngine& engine, EngineQuality quality, int curve, double frequency,
                            float driveDb, double sampleRate = aliasSampleRate)
{
    EngineSettings s;
    s.curve = curve;

    for (std::size_t k = 0; k < s.drive.size(); ++k)
        if (frequency >= s.edges[k] && frequency < s.edges[k + 1])
            s.drive[k] = driveDb;

    engine.setSampleRate (sampleRate);
    engine.setQuality (quality);
    engine.restart();
    engine.applySettings (s);
}

/** Alias power over harmonic power, in decibels, of frames at `sampleRate`. */
inline double aliasRatioDb (const std::vector<float>& frames, double frequency,
                            double sampleRate = aliasSampleRate)
{
    const auto power = powerSpectrum (frames);
    const double binWidth = sampleRate / static_cast<double> (frames.size());
    double harmonic = 0.0;
    double alias = 0.0;

    for (std::size_t i = 0; i < power.size(); ++i)
    {
        const double f = static_cast<double> (i) * binWidth;

        if (f < 20.0 || f > 20000.0)
            continue;

        const double nearest = std::max (1.0, std::round (f / frequency)) * frequency;

        if (std::fabs (f - nearest) <= 6.0 * binWidth)
            harmonic += power[i];
        else
            alias += power[i];
    }

    return 10.0 * std::log10 (alias / harmonic);
}

/** The level in decibels of the partial at `frequency`: the power within 6 bins of it. */
inline double partialLevelDb (const std::vector<double>& power, double frequency,
                              double sampleRate = aliasSampleRate)
{
    const double binWidth = sampleRate / static_cast<double> (2 * (power.size() - 1));
    const auto centre = static_cast<long> (std::lround (frequency / binWidth));
    double sum = 0.0;

    for (long i = centre - 6; i <= centre + 6; ++i)
        if (i >= 0 && i < static_cast<long> (power.size()))
            sum += power[static_cast<std::size_t> (i)];

    return 10.0 * std::log10 (sum);
}

} // namespace tamarind::test
