#pragma once

#include <algorithm>
#include <array>
#include <cstring>

namespace tamarind
{

/** Linear-phase FIR filters for oversampling by 2 and back, designed by the compiler as
    Kaiser-windowed ideal low-passes with the cut-off at a quarter of the higher rate. A half-band
    filter of 4K - 1 taps has every second tap 0 apart from the centre, so a stage of 2 costs K
    multiplications per base-rate sample. The design runs in constexpr arithmetic of our own (no
    library maths is constexpr in C++17). */
namespace firdesign
{

constexpr double pi = 3.14159265358979323846;

constexpr double squareRoot (double x)
{
    if (x <= 0.0)
        return 0.0;

    double r = x > 1.0 ? x : 1.0;

    for (int i = 0; i < 100; ++i)
        r = 0.5 * (r + x / r);

    return r;
}

/** The modified Bessel function I0 by its power series. */
constexpr double besselI0 (double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double quarterSquare = 0.25 * x * x;

    for (int k = 1; k < 200; ++k)
    {
        term *= quarterSquare / (static_cast<double> (k) * static_cast<double> (k));
        sum += term;

        if (term < sum * 1.0e-18)
            break;
    }

    return sum;
}

/** Kaiser window of `length` taps at tap n. */
constexpr double kaiser (int n, int length, double beta)
{
    const double r = 2.0 * static_cast<double> (n) / static_cast<double> (length - 1) - 1.0;
    return besselI0 (beta * squareRoot (1.0 - r * r)) / besselI0 (beta);
}

/** sin (pi x / 2) for x a whole or half-whole number: the only arguments a quarter-rate
    low-pass needs at whole or half-sample offsets. */
constexpr double sineOfQuarterTurns (double twiceX)
{
    // twiceX is a whole number: the angle is twiceX * pi / 4.
    constexpr double halfRoot2 = 0.70710678118654752440;
    constexpr double values[8] { 0.0, halfRoot2, 1.0, halfRoot2, 0.0, -halfRoot2, -1.0, -halfRoot2 };
    long k = static_cast<long> (twiceX < 0.0 ? twiceX - 0.5 : twiceX + 0.5) % 8;
    return values[k < 0 ? k + 8 : k];
}

/** A quarter-rate low-pass of `length` taps (any length, odd or even), unity gain at 0 Hz. */
template <int length>
constexpr std::array<double, length> quarterBandLowPass (double beta)
{
    std::array<double, length> h {};
    const double centre = 0.5 * static_cast<double> (length - 1);
    double sum = 0.0;

    for (int n = 0; n < length; ++n)
    {
        const double x = static_cast<double> (n) - centre;
        const double ideal = x == 0.0 ? 0.5 : sineOfQuarterTurns (2.0 * x) / (pi * x);
        h[static_cast<std::size_t> (n)] = ideal * kaiser (n, length, beta);
        sum += h[static_cast<std::size_t> (n)];
    }

    for (auto& tap : h)
        tap /= sum;

    return h;
}

} // namespace firdesign

/** The inner loop of HalfBandInterpolator::process built for another instruction set: for each of
    numInput inputs x[i] (x[i - 2 K + 1] ... x[i - 1] are the ones before), out[2 i] is the sum,
    starting at 0, of pairs[a] * (x[i - a] + x[i + a - 2 K + 1]) for a = 0 ... K - 1 in this order,
    in float, and out[2 i + 1] is x[i + 1 - K]: exactly what the plain loop gives. */
using HalfBandKernel = void (*) (const float* pairs, int K, const float* x, float* out,
                                 int numInput) noexcept;

/** Upsampling by 2 through a half-band filter of 4 K - 1 taps (gain 2, so the level stays). For
    each input x[i] it gives two outputs; its delay is 2 K - 1 samples of the higher rate. */
template <int K, int maxInput>
class HalfBandInterpolator
{
public:
    static constexpr int taps = 4 * K - 1;
    static constexpr int delay = 2 * K - 1; // at the higher rate

    explicit constexpr HalfBandInterpolator (double beta)
    {
        const auto h = firdesign::quarterBandLowPass<taps> (beta);
        // Both output phases get unity gain at 0 Hz exactly: the odd one is the input itself, so
        // the even one's taps are scaled to sum to 1, or a constant would leave an image at the
        // higher rate's Nyquist frequency.
        double evenSum = 0.0;

        for (std::size_t j = 0; j < taps; j += 2)
            evenSum += h[j];

        for (std::size_t a = 0; a < K; ++a)
            pairs[a] = static_cast<float> (h[2 * a] / evenSum);
    }

    void reset() noexcept { history.fill (0.0f); }

    void process (const float* in, float* out, int numInput, HalfBandKernel kernel = nullptr) noexcept
    {
        if (numInput <= 0 || numInput > maxInput)
            return;

        std::copy (in, in + numInput, history.begin() + kept);

        if (kernel != nullptr)
            kernel (pairs.data(), K, history.data() + kept, out, numInput);
        else
            processPlain (out, numInput);

        std::memmove (history.data(), history.data() + numInput, kept * sizeof (float));
    }

private:
    void processPlain (float* out, int numInput) noexcept
    {
        for (int i = 0; i < numInput; ++i)
        {
            const float* x = history.data() + kept + i; // x[-a] is the input a samples ago
            float sum = 0.0f;

            for (int a = 0; a < K; ++a)
                sum += pairs[static_cast<std::size_t> (a)] * (x[-a] + x[a - (2 * K - 1)]);

            out[2 * i] = sum;
            out[2 * i + 1] = x[1 - K];
        }
    }

    static constexpr int kept = 2 * K - 1;
    std::array<float, K> pairs {};
    std::array<float, kept + maxInput> history {};
};

/** The inner loop of FirDecimator::process built for another instruction set: for each of numOutput
    outputs, with v = x + 2 i (v[-j] is tap j's input), the sum the plain loop forms, in its order
    (pairs of symmetric taps, only the nonzero ones of a half-band, then an odd length's centre),
    in float: exactly what the plain loop gives. */
using DecimatorKernel = void (*) (const float* taps, int length, const float* x, float* out,
                                  int numOutput) noexcept;

/** Downsampling by 2 through a symmetric FIR of `length` taps (a half-band when length = 4 K - 1,
    where only the nonzero taps are applied). Output i is the filter at input 2 i + 1, so its
    delay, at the higher rate, is (length - 1) / 2 - 1: a whole number for odd lengths, and a
    half for even ones, which is how a half-sample late stage before it can be made whole. */
template <int length, int maxOutput>
class FirDecimator
{
public:
    static constexpr double delay = 0.5 * (length - 1) - 1.0; // at the higher rate
    static constexpr bool halfBand = length % 4 == 3;

    explicit constexpr FirDecimator (double beta)
    {
        const auto h = firdesign::quarterBandLowPass<length> (beta);

        for (std::size_t j = 0; j < length; ++j)
            taps[j] = static_cast<float> (h[j]);
    }

    void reset() noexcept { history.fill (0.0f); }

    /** numOutput outputs from 2 numOutput inputs. */
    void process (const float* in, float* out, int numOutput, DecimatorKernel kernel = nullptr) noexcept
    {
        if (numOutput <= 0 || numOutput > maxOutput)
            return;

        std::copy (in, in + 2 * numOutput, history.begin() + kept);

        if (kernel != nullptr)
            kernel (taps.data(), length, history.data() + kept + 1, out, numOutput);
        else
            processPlain (out, numOutput);

        std::memmove (history.data(), history.data() + 2 * numOutput, kept * sizeof (float));
    }

private:
    void processPlain (float* out, int numOutput) noexcept
    {
        for (int i = 0; i < numOutput; ++i)
        {
            const float* v = history.data() + kept + 2 * i + 1; // v[-j] is tap j's input
            float sum = 0.0f;

            if constexpr (halfBand)
            {
                constexpr int centre = (length - 1) / 2;

                for (int j = 0; j < centre; j += 2)
                    sum += taps[static_cast<std::size_t> (j)] * (v[-j] + v[j - (length - 1)]);

                sum += taps[centre] * v[-centre];
            }
            else
            {
                for (int j = 0; j < length / 2; ++j)
                    sum += taps[static_cast<std::size_t> (j)] * (v[-j] + v[j - (length - 1)]);

                if constexpr (length % 2 == 1)
                    sum += taps[length / 2] * v[-(length / 2)];
            }

            out[i] = sum;
        }
    }

    static constexpr int kept = length - 1;
    std::array<float, length> taps {};
    std::array<float, kept + 2 * maxOutput> history {};
};

} // namespace tamarind
