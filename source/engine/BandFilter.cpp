#include "engine/BandFilter.h"

#include "engine/ExactExpansion.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tamarind
{
namespace
{

constexpr double pi = 3.14159265358979323846;
constexpr double largestFloat = static_cast<double> (std::numeric_limits<float>::max());
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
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

    if (!std::isfinite (dRe) || !std::isfinite (dIm))
        return { nan, nan };

    if (std::fabs (dRe) >= std::fabs (dIm))
    {
        const double ratio = dIm / dRe;
        const double scaled = dRe + dIm * ratio;

        if (!std::isfinite (scaled) || scaled == 0.0)
            return { nan, nan };

        return { (nRe + nIm * ratio) / scaled, (nIm - nRe * ratio) / scaled };
    }

    const double ratio = dRe / dIm;
    const double scaled = dIm + dRe * ratio;

    if (!std::isfinite (scaled) || scaled == 0.0)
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
    if (!std::isfinite (q.g) || !(q.g > 0.0))
        return false;

    if (!std::isfinite (q.a1) || !std::isfinite (q.a2))
        return false;

    if (!(q.a2 > -1.0 && q.a2 < 1.0))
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
        if (!passesBiquadTest (biquad))
            return false;

    return true;
}

BandFilterDesign widenedDesign (double sampleRate, double lo, double hi)
{
    const double highest = 0.495 * sampleRate;

    if (hi - lo < 0.1)
    {
        hi = std::min (lo + 0.1, highest);

        if (hi - lo < 0.05)
            lo = std::max (hi - 0.1, 0.0);
    }

    BandFilterDesign design;

    for (int attempt = 0; attempt < maxWideningAttempts; ++attempt)
    {
        if (makeDirectDesign (sampleRate, lo, hi, design))
        {
            design.form = FilterForm::fourthOrderPair;
            return design;
        }

        const double width = std::max (sampleRate * 0.00001, 2.0 * (hi - lo));
        const double centre = (hi + lo) / 2.0;
        lo = std::max (centre - width / 2.0, 1.0);
        hi = std::min (std::max (centre + width / 2.0, lo + width), highest);
    }

    return {};
}

} // namespace

BandFilterDesign designBandFilter (double sampleRate, double lowerEdge, double upperEdge)
{
    if (!std::isfinite (sampleRate) || !(sampleRate > 0.0) || !std::isfinite (lowerEdge)
        || !std::isfinite (upperEdge))
        throw std::invalid_argument ("finite frequencies and positive sample rate required");

    double lo = roundedToFloat (std::min (lowerEdge, 0.48 * sampleRate) * 1.15);
    double hi = roundedToFloat (std::min (upperEdge, 0.49 * sampleRate));

    if (lo > hi)
        std::swap (lo, hi);

    if (hi > 0.5 * sampleRate)
        hi = roundedToFloat (0.495 * sampleRate);

    if (lo < 0.0)
        lo = 1.0;

    if (lo == hi)
        return {};

    BandFilterDesign design;

    if (makeDirectDesign (sampleRate, lo, hi, design))
    {
        design.form = FilterForm::fourthOrderPair;
        return design;
    }

    const bool factoredAllowed =
        lo >= 0.0 && hi > lo && hi < 0.5 * sampleRate && std::isfinite (lo) && std::isfinite (hi);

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

//==============================================================================
namespace
{

/** One fourth-order section, direct form I, in the specified order of operations. False when the
    output is not finite or would not fit a float. */
inline bool runSection (const FourthOrderSection& c, BandFilter::SectionState& s, double u,
                        double& y) noexcept
{
    y = c.b0 * u + c.b4 * s.x[3] + c.b2 * s.x[1] - c.a4 * s.y[3] - c.a3 * s.y[2] - c.a2 * s.y[1]
        - c.a1 * s.y[0];

    // Also rejects NaN.
    if (!(std::fabs (y) <= largestFloat))
        return false;

    s.x[3] = s.x[2];
    s.x[2] = s.x[1];
    s.x[1] = s.x[0];
    s.x[0] = u;
    s.y[3] = s.y[2];
    s.y[2] = s.y[1];
    s.y[1] = s.y[0];
    s.y[0] = y;
    return true;
}

inline bool runBiquad (const BandBiquad& c, BandFilter::BiquadState& s, double u, double& y) noexcept
{
    y = c.g * u - c.g * s.x[1] - c.a1 * s.y[0] - c.a2 * s.y[1];

    if (!std::isfinite (y))
        return false;

    s.x[1] = s.x[0];
    s.x[0] = u;
    s.y[1] = s.y[0];
    s.y[0] = y;
    return true;
}

/** Both sections; false on overflow (the caller clears the state). */
inline bool runPair (const BandFilterDesign& d, std::array<BandFilter::SectionState, 2>& s, float input,
                     float& output) noexcept
{
    double y1 = 0.0;

    if (!runSection (d.sections[0], s[0], static_cast<double> (input), y1))
        return false;

    // The second section sees the first one's output rounded to float.
    double y2 = 0.0;

    if (!runSection (d.sections[1], s[1], static_cast<double> (static_cast<float> (y1)), y2))
        return false;

    output = static_cast<float> (y2);
    return true;
}

inline bool runCascade (const BandFilterDesign& d, std::array<BandFilter::BiquadState, 4>& s, float input,
                        float& output) noexcept
{
    float pairInput = input;

    for (std::size_t pair = 0; pair < 2; ++pair)
    {
        double u = static_cast<double> (pairInput);

        for (std::size_t q = 2 * pair; q < 2 * pair + 2; ++q)
        {
            double y = 0.0;

            if (!runBiquad (d.biquads[q], s[q], u, y))
                return false;

            u = y;
        }

        if (!(std::fabs (u) <= largestFloat))
            return false;

        pairInput = static_cast<float> (u);
    }

    output = pairInput;
    return true;
}

} // namespace

void BandFilter::redesign (double sampleRate, double lowerEdge, double upperEdge)
{
    setDesign (designBandFilter (sampleRate, lowerEdge, upperEdge));
}

void BandFilter::setDesign (const BandFilterDesign& newDesign) noexcept
{
    design = newDesign;
    resetState();
}

float BandFilter::processSample (float input) noexcept
{
    float output = 0.0f;

    switch (design.form)
    {
        case FilterForm::fourthOrderPair:
            if (runPair (design, sectionState, input, output))
                return output;
            break;

        case FilterForm::biquadCascade:
            if (runCascade (design, biquadState, input, output))
                return output;
            break;

        case FilterForm::silent:
            return 0.0f;
    }

    resetState();
    return 0.0f;
}

void BandFilter::processBlock (const float* input, float* output, int numSamples) noexcept
{
    switch (design.form)
    {
        case FilterForm::silent:
            std::fill (output, output + numSamples, 0.0f);
            return;

        case FilterForm::fourthOrderPair:
        {
            // Locals let the compiler keep coefficients and history in registers across samples.
            const BandFilterDesign d = design;
            auto state = sectionState;
            bool overflowed = false;

            for (int i = 0; i < numSamples; ++i)
            {
                float y = 0.0f;

                if (!runPair (d, state, input[i], y))
                {
                    state = {};
                    overflowed = true;
                    y = 0.0f;
                }

                output[i] = y;
            }

            sectionState = state;

            if (overflowed)
                biquadState = {};

            return;
        }

        case FilterForm::biquadCascade:
        {
            const BandFilterDesign d = design;
            auto state = biquadState;
            bool overflowed = false;

            for (int i = 0; i < numSamples; ++i)
            {
                float y = 0.0f;

                if (!runCascade (d, state, input[i], y))
                {
                    state = {};
                    overflowed = true;
                    y = 0.0f;
                }

                output[i] = y;
            }

            biquadState = state;

            if (overflowed)
                sectionState = {};

            return;
        }
    }
}

namespace
{

// Two lanes of doubles: element-wise IEEE arithmetic, so each lane rounds exactly as the scalar
// code does (contraction is off for this library).
typedef double Lanes __attribute__ ((vector_size (16)));
typedef float FloatLanes __attribute__ ((vector_size (8)));
typedef long long LaneMask __attribute__ ((vector_size (16)));

struct SectionLanes
{
    Lanes b0, b2, b4, a1, a2, a3, a4;
    Lanes x0, x1, x2, x3, y0, y1, y2, y3;
};

SectionLanes loadLanes (const FourthOrderSection& c0, const FourthOrderSection& c1,
                        const BandFilter::SectionState& s0, const BandFilter::SectionState& s1) noexcept
{
    return { Lanes { c0.b0, c1.b0 },     Lanes { c0.b2, c1.b2 },     Lanes { c0.b4, c1.b4 },
             Lanes { c0.a1, c1.a1 },     Lanes { c0.a2, c1.a2 },     Lanes { c0.a3, c1.a3 },
             Lanes { c0.a4, c1.a4 },     Lanes { s0.x[0], s1.x[0] }, Lanes { s0.x[1], s1.x[1] },
             Lanes { s0.x[2], s1.x[2] }, Lanes { s0.x[3], s1.x[3] }, Lanes { s0.y[0], s1.y[0] },
             Lanes { s0.y[1], s1.y[1] }, Lanes { s0.y[2], s1.y[2] }, Lanes { s0.y[3], s1.y[3] } };
}

void storeLane (const SectionLanes& l, int lane, BandFilter::SectionState& s) noexcept
{
    s.x = { l.x0[lane], l.x1[lane], l.x2[lane], l.x3[lane] };
    s.y = { l.y0[lane], l.y1[lane], l.y2[lane], l.y3[lane] };
}

inline Lanes runSectionLanes (SectionLanes& s, Lanes u) noexcept
{
    const Lanes y =
        s.b0 * u + s.b4 * s.x3 + s.b2 * s.x1 - s.a4 * s.y3 - s.a3 * s.y2 - s.a2 * s.y1 - s.a1 * s.y0;
    s.x3 = s.x2;
    s.x2 = s.x1;
    s.x1 = s.x0;
    s.x0 = u;
    s.y3 = s.y2;
    s.y2 = s.y1;
    s.y1 = s.y0;
    s.y0 = y;
    return y;
}

inline LaneMask fitsFloat (Lanes y) noexcept
{
    const Lanes limit { largestFloat, largestFloat };
    // False for NaN as well.
    return (y <= limit) & (y >= -limit);
}

void clearLane (SectionLanes& s, int lane) noexcept
{
    for (Lanes* v : { &s.x0, &s.x1, &s.x2, &s.x3, &s.y0, &s.y1, &s.y2, &s.y3 })
        (*v)[lane] = 0.0;
}

} // namespace

namespace
{

/** The two lanes' sections over a run of interleaved frames with the overflow test deferred: the
    arithmetic of a frame that does not overflow is the same with or without the test, so the run
    only records whether any output might have overflowed. False if one did; the caller then
    discards the run and repeats it frame by frame with the exact per-frame handling. */
bool runPairUnchecked (SectionLanes& s1, SectionLanes& s2, const float* input, float* output,
                       int numFrames) noexcept
{
    const Lanes limit { largestFloat, largestFloat };
    const LaneMask magnitude { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    LaneMask fits { -1, -1 };

    for (int i = 0; i < numFrames; ++i)
    {
        FloatLanes in;
        std::memcpy (&in, input + 2 * i, sizeof (in));
        const Lanes y1 = runSectionLanes (s1, __builtin_convertvector(in, Lanes));
        // The second section sees the first one's output rounded to float.
        const Lanes y2 =
            runSectionLanes (s2, __builtin_convertvector(__builtin_convertvector(y1, FloatLanes), Lanes));
        const FloatLanes out = __builtin_convertvector(y2, FloatLanes);
        std::memcpy (output + 2 * i, &out, sizeof (out));

        // |y| <= largest float, false for NaN: the same test as the per-frame path.
        const Lanes a1 = (Lanes) ((LaneMask) y1 & magnitude);
        const Lanes a2 = (Lanes) ((LaneMask) y2 & magnitude);
        fits &= (a1 <= limit) & (a2 <= limit);
    }

    return fits[0] != 0 && fits[1] != 0;
}

/** The same frames with the overflow handling of processSample: a lane that overflows in either
    section restarts from rest and gives 0, leaving the other lane alone. */
void runPairChecked (SectionLanes& s1, SectionLanes& s2, const float* input, float* output, int numFrames,
                     bool (&overflowed)[2]) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        const Lanes u { static_cast<double> (input[2 * i]), static_cast<double> (input[2 * i + 1]) };
        const Lanes y1 = runSectionLanes (s1, u);
        const Lanes u2 = __builtin_convertvector(__builtin_convertvector(y1, FloatLanes), Lanes);
        const Lanes y2 = runSectionLanes (s2, u2);
        const LaneMask ok = fitsFloat (y1) & fitsFloat (y2);
        FloatLanes out = __builtin_convertvector(y2, FloatLanes);

        if (!(ok[0] && ok[1]))
        {
            for (int lane = 0; lane < 2; ++lane)
            {
                if (ok[lane])
                    continue;

                clearLane (s1, lane);
                clearLane (s2, lane);
                out[lane] = 0.0f;
                overflowed[lane] = true;
            }
        }

        output[2 * i] = out[0];
        output[2 * i + 1] = out[1];
    }
}

} // namespace

void BandFilter::processBlockInterleaved (BandFilter& first, BandFilter& second, const float* input,
                                          float* output, int numFrames) noexcept
{
    if (first.design.form != FilterForm::fourthOrderPair || second.design.form != FilterForm::fourthOrderPair)
    {
        // Rare forms: each filter on its own, through its lane of the interleaved frames.
        constexpr int span = 64;
        float lane[2][span];
        float result[2][span];
        BandFilter* const filters[] { &first, &second };

        for (int offset = 0; offset < numFrames; offset += span)
        {
            const int n = std::min (span, numFrames - offset);

            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < n; ++i)
                    lane[c][i] = input[2 * (offset + i) + c];

                filters[c]->processBlock (lane[c], result[c], n);
            }

            for (int i = 0; i < n; ++i)
            {
                output[2 * (offset + i)] = result[0][i];
                output[2 * (offset + i) + 1] = result[1][i];
            }
        }

        return;
    }

    SectionLanes s1 = loadLanes (first.design.sections[0], second.design.sections[0], first.sectionState[0],
                                 second.sectionState[0]);
    SectionLanes s2 = loadLanes (first.design.sections[1], second.design.sections[1], first.sectionState[1],
                                 second.sectionState[1]);
    bool overflowed[2] { false, false };
    const SectionLanes s1Before = s1;
    const SectionLanes s2Before = s2;

    if (!runPairUnchecked (s1, s2, input, output, numFrames))
    {
        s1 = s1Before;
        s2 = s2Before;
        runPairChecked (s1, s2, input, output, numFrames, overflowed);
    }

    BandFilter* const filters[] { &first, &second };

    for (int lane = 0; lane < 2; ++lane)
    {
        storeLane (s1, lane, filters[lane]->sectionState[0]);
        storeLane (s2, lane, filters[lane]->sectionState[1]);

        if (overflowed[lane])
            filters[lane]->biquadState = {};
    }
}

void BandFilter::resetState() noexcept
{
    sectionState = {};
    biquadState = {};
}

void BandFilter::flushTinyState() noexcept
{
    if (design.form != FilterForm::fourthOrderPair)
        return;

    for (auto& section : sectionState)
        if (section.y[0] > -1e-15 && section.y[0] < 1e-15)
            section.y = {};
}

} // namespace tamarind
