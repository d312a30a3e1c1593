#include "engine/BandFilterDesign.h"

#include "engine/ExactExpansion.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

namespace tamarind
{
namespace
{

constexpr double pi = 3.14159265358979323846;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Preparing the edges, as fractions of the sample rate: the lower edge is taken from at most
// lowerEdgeLimit, then raised by lowerEdgeRaise so that neighbouring bands overlap less; the upper
// edge is taken from at most upperEdgeLimit, and one beyond Nyquist (only possible after the swap of
// a raised lower edge) is pulled back to highestEdge, which also bounds every widened band.
constexpr double lowerEdgeLimit = 0.48;
constexpr double lowerEdgeRaise = 1.15;
constexpr double upperEdgeLimit = 0.49;
constexpr double nyquist = 0.5;
constexpr double highestEdge = 0.495;

/** A lower edge that ends up below 0 Hz is used as this. */
constexpr double lowestPreparedEdge = 1.0;

// Widening, in hertz: a band narrower than narrowestBand is first given that width (and when the
// upper edge is held at highestEdge so that it stays under minimumSpan, the lower edge moves down
// instead); each failed attempt then doubles the width around the centre, to at least
// smallestWidthFraction of the sample rate, with the lower edge kept at lowestPreparedEdge or above.
constexpr double narrowestBand = 0.1;
constexpr double minimumSpan = 0.05;
constexpr double smallestWidthFraction = 0.00001;
constexpr int maxWideningAttempts = 20;

double roundedToFloat (double value)
{
    return static_cast<double> (static_cast<float> (value));
}

/** The bilinear-domain band-pass transform's quantities for one pair of edges. */
struct Prewarped
{
    double bandwidth; // B = Omega_h - Omega_l
    double product;   // P = Omega_l * Omega_h
};

Prewarped prewarp (double sampleRate, double lo, double hi)
{
    const double omegaLow = std::tan (pi * lo / sampleRate);
    const double omegaHigh = std::tan (pi * hi / sampleRate);
    return { omegaHigh - omegaLow, omegaLow * omegaHigh };
}

/** V = -2 cos(theta) of the fourth-order Butterworth prototype's pole pair: 5 pi / 8, then 7 pi / 8. */
double prototypeDamping (std::size_t section)
{
    const double theta = (section == 0 ? 5.0 : 7.0) * pi / 8.0;
    return -2.0 * std::cos (theta);
}

/** q0 of a section: the sum of the denominator's s-domain coefficients. Shared by the direct and the
    factored design so that both use the same rounding. */
double rawLeadingCoefficient (double v, const Prewarped& w)
{
    const double b = w.bandwidth;
    const double p = w.product;
    return 1.0 + v * b + b * b + 2.0 * p + v * b * p + p * p;
}

FourthOrderSection directSection (double v, const Prewarped& w)
{
    const double b = w.bandwidth;
    const double p = w.product;

    // D(s) = s^4 + V B s^3 + (B^2 + 2P) s^2 + V B P s + P^2, indexed by the power of s.
    const std::array<double, 5> d { p * p, v * b * p, b * b + 2.0 * p, v * b, 1.0 };

    // Column j: coefficients of z^-i in (1 - z^-1)^j (1 + z^-1)^(4 - j).
    static constexpr double bilinear[5][5] = { { 1.0, 1.0, 1.0, 1.0, 1.0 },
                                               { 4.0, 2.0, 0.0, -2.0, -4.0 },
                                               { 6.0, 0.0, -2.0, 0.0, 6.0 },
                                               { 4.0, -2.0, 0.0, 2.0, -4.0 },
                                               { 1.0, -1.0, 1.0, -1.0, 1.0 } };

    std::array<double, 5> q {};
    q[0] = rawLeadingCoefficient (v, w);

    for (std::size_t i = 1; i < 5; ++i)
    {
        double sum = 0.0;

        for (std::size_t j = 5; j-- > 0;)
            if (bilinear[i][j] != 0.0)
                sum = sum + d[j] * bilinear[i][j];

        q[i] = sum;
    }

    const double q0 = q[0];
    const double numerator = b * b;

    FourthOrderSection section;
    section.b0 = numerator / q0;
    section.b1 = 0.0 / q0;
    section.b2 = (-2.0 * numerator) / q0;
    section.b3 = 0.0 / q0;
    section.b4 = numerator / q0;
    section.a0 = q[0] / q0;
    section.a1 = q[1] / q0;
    section.a2 = q[2] / q0;
    section.a3 = q[3] / q0;
    section.a4 = q[4] / q0;
    return section;
}

bool passesSectionTest (const FourthOrderSection& s)
{
    const bool finiteNumerator = std::isfinite (s.b0) && std::isfinite (s.b1) && std::isfinite (s.b2)
                                 && std::isfinite (s.b3) && std::isfinite (s.b4);
    return finiteNumerator && isStableQuartic (s.a0, s.a1, s.a2, s.a3, s.a4);
}

/** Direct design; true when both sections are proven stable. */
bool makeDirectDesign (double sampleRate, double lo, double hi, BandFilterDesign& design)
{
    const Prewarped w = prewarp (sampleRate, lo, hi);

    for (std::size_t k = 0; k < 2; ++k)
        design.sections[k] = directSection (prototypeDamping (k), w);

    return passesSectionTest (design.sections[0]) && passesSectionTest (design.sections[1]);
}

/** (1 + s) / (1 - s) by Smith's method; NaN when the division cannot be carried out. */
std::complex<double> bilinearPole (std::complex<double> s)
{
    const double nRe = 1.0 + s.real();
    const double nIm = s.imag();
    const double dRe = 1.0 - s.real();
    const double dIm = -s.imag();

    if (! std::isfinite (dRe) || ! std::isfinite (dIm))
        return { nan, nan };

    if (std::fabs (dRe) >= std::fabs (dIm))
    {
        const double ratio = dIm / dRe;
        const double scaled = dRe + dIm * ratio;

        if (! std::isfinite (scaled) || scaled == 0.0)
            return { nan, nan };

        return { (nRe + nIm * ratio) / scaled, (nIm - nRe * ratio) / scaled };
    }

    const double ratio = dRe / dIm;
    const double scaled = dIm + dRe * ratio;

    if (! std::isfinite (scaled) || scaled == 0.0)
        return { nan, nan };

    return { (nRe * ratio + nIm) / scaled, (nIm * ratio - nRe) / scaled };
}

bool isPositiveSum (double a, double b, double c)
{
    ExactExpansion sum;
    sum.add (a);
    sum.add (b);
    sum.add (c);
    return sum.isPositive();
}

bool passesBiquadTest (const BandBiquad& q)
{
    if (! std::isfinite (q.g) || ! (q.g > 0.0))
        return false;

    if (! std::isfinite (q.a1) || ! std::isfinite (q.a2))
        return false;

    if (! (q.a2 > -1.0 && q.a2 < 1.0))
        return false;

    // 1 + a1 + a2 > 0 and 1 - a1 + a2 > 0, decided exactly: with |a2| < 1 they place both poles
    // strictly inside the unit circle.
    return isPositiveSum (1.0, q.a1, q.a2) && isPositiveSum (1.0, -q.a1, q.a2);
}

/** The same eighth-order filter as four biquads, one per pole; true when all four pass. */
bool makeFactoredDesign (double sampleRate, double lo, double hi, BandFilterDesign& design)
{
    const Prewarped w = prewarp (sampleRate, lo, hi);
    const double b = w.bandwidth;

    for (std::size_t k = 0; k < 2; ++k)
    {
        const double v = prototypeDamping (k);
        const std::complex<double> prototypePole { -v / 2.0, std::sqrt (1.0 - v * v / 4.0) };
        const std::complex<double> scaled { prototypePole.real() * b, prototypePole.imag() * b };
        const std::complex<double> squared { scaled.real() * scaled.real() - scaled.imag() * scaled.imag(),
                                             2.0 * scaled.real() * scaled.imag() };
        const std::complex<double> root =
            std::sqrt (std::complex<double> { squared.real() - 4.0 * w.product, squared.imag() });
        const double gain = std::sqrt (b * b / rawLeadingCoefficient (v, w));

        for (std::size_t sign = 0; sign < 2; ++sign)
        {
            const double rootRe = sign == 0 ? root.real() : -root.real();
            const double rootIm = sign == 0 ? root.imag() : -root.imag();
            const std::complex<double> s { (scaled.real() + rootRe) / 2.0, (scaled.imag() + rootIm) / 2.0 };
            const std::complex<double> z = bilinearPole (s);

            BandBiquad& biquad = design.biquads[2 * k + sign];
            biquad.g = gain;
            biquad.a1 = -2.0 * z.real();
            biquad.a2 = z.real() * z.real() + z.imag() * z.imag();
        }
    }

    for (const auto& biquad : design.biquads)
        if (! passesBiquadTest (biquad))
            return false;

    return true;
}

BandFilterDesign widenedDesign (double sampleRate, double lo, double hi)
{
    const double highest = highestEdge * sampleRate;

    if (hi - lo < narrowestBand)
    {
        hi = std::min (lo + narrowestBand, highest);

        if (hi - lo < minimumSpan)
            lo = std::max (hi - narrowestBand, 0.0);
    }

    BandFilterDesign design;

    for (int attempt = 0; attempt < maxWideningAttempts; ++attempt)
    {
        if (makeDirectDesign (sampleRate, lo, hi, design))
        {
            design.form = FilterForm::fourthOrderPair;
            return design;
        }

        const double width = std::max (sampleRate * smallestWidthFraction, 2.0 * (hi - lo));
        const double centre = (hi + lo) / 2.0;
        lo = std::max (centre - width / 2.0, lowestPreparedEdge);
        hi = std::min (std::max (centre + width / 2.0, lo + width), highest);
    }

    return {};
}

} // namespace

BandFilterDesign designBandFilter (double sampleRate, double lowerEdge, double upperEdge)
{
    if (! std::isfinite (sampleRate) || ! (sampleRate > 0.0) || ! std::isfinite (lowerEdge)
        || ! std::isfinite (upperEdge))
        throw std::invalid_argument ("finite frequencies and positive sample rate required");

    double lo = roundedToFloat (std::min (lowerEdge, lowerEdgeLimit * sampleRate) * lowerEdgeRaise);
    double hi = roundedToFloat (std::min (upperEdge, upperEdgeLimit * sampleRate));

    if (lo > hi)
        std::swap (lo, hi);

    if (hi > nyquist * sampleRate)
        hi = roundedToFloat (highestEdge * sampleRate);

    if (lo < 0.0)
        lo = lowestPreparedEdge;

    if (lo == hi)
        return {};

    BandFilterDesign design;

    if (makeDirectDesign (sampleRate, lo, hi, design))
    {
        design.form = FilterForm::fourthOrderPair;
        return design;
    }

    const bool factoredAllowed =
        lo >= 0.0 && hi > lo && hi < nyquist * sampleRate && std::isfinite (lo) && std::isfinite (hi);

    if (factoredAllowed)
    {
        BandFilterDesign factored;

        if (makeFactoredDesign (sampleRate, lo, hi, factored))
        {
            factored.form = FilterForm::biquadCascade;
            return factored;
        }
    }

    return widenedDesign (sampleRate, lo, hi);
}

} // namespace tamarind
