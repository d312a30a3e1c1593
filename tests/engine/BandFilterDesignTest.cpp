/*
 * Checks designBandFilter and BandFilter against a closed-form eighth-order Butterworth band-pass.
 * magnitude evaluates a design's response straight from its coefficients in long double, and
 * analyticMagnitude gives the bilinear-transform reference. expectMatchesAnalytic compares the two
 * at the prewarped centre, at both edges and over a log-spaced sweep. The tests cover the default
 * bands, swapped or clamped edge pairs, the biquad fallback, silence, argument rejection, random
 * and extreme designs checked with provenStable, and a sine driven through the running filter.
 */
#include "engine/BandFilterDesign.h"
#include "engine/BandFilter.h"

#include "ProvenStable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamarind
{
namespace
{

// Kept in long double so the reference responses are not limited by rounding pi to double.
constexpr long double pi = 3.141592653589793238462643383279502884L;
const std::vector<double> defaultEdges { 25.0, 136.240784, 742.462036, 4046.144531, 22049.998047 };

/** |H(e^jw)| of a design, evaluated in long double. */
double magnitude (const BandFilterDesign& d, double frequency, double sampleRate)
{
    // z1 is e^-jw at the probe frequency, the unit delay the transfer functions are polynomials
    // in; every coefficient is widened to long double before use.
    const std::complex<long double> z1 = std::polar (1.0L, -2.0L * pi * frequency / sampleRate);
    std::complex<long double> h = 1.0L;

    switch (d.form)
    {
        // Each section is (b0 + b2 z^-2 + b4 z^-4) / (a0 + a1 z^-1 + ... + a4 z^-4) with z1
        // standing for z^-1, and the denominator is evaluated by Horner's rule; b1 and b3 are left
        // out here, and the default-band test checks that they are zero.
        case FilterForm::fourthOrderPair:
            for (const auto& s : d.sections)
            {
                const auto z2 = z1 * z1;
                const auto numerator =
                    (long double) s.b0 + (long double) s.b2 * z2 + (long double) s.b4 * z2 * z2;
                const auto denominator =
                    (long double) s.a0
                    + z1
                          * ((long double) s.a1
                             + z1
                                   * ((long double) s.a2
                                      + z1 * ((long double) s.a3 + z1 * (long double) s.a4)));
                h *= numerator / denominator;
            }
            break;

        case FilterForm::biquadCascade:
            // Each biquad is g (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2), with zeros at DC and Nyquist;
            // the product over all of them is the cascade's response.
            for (const auto& q : d.biquads)
                h *= (long double) q.g * (1.0L - z1 * z1)
                     / (1.0L + (long double) q.a1 * z1 + (long double) q.a2 * z1 * z1);
            break;

        // A silent design has zero gain, whose decibel value is minus infinity, so callers assert
        // the form before comparing with the reference.
        case FilterForm::silent:
            return 0.0;
    }

    return static_cast<double> (std::abs (h));
}

/** The eighth-order Butterworth band-pass between lo and hi through the bilinear transform. */
double analyticMagnitude (double lo, double hi, double frequency, double sampleRate)
{
    // Prewarped analog frequencies tan(pi f / fs). At omega = omegaLow, x = (wl^2 - wl wh) / ((wh
    // - wl) wl) = -1, at omegaHigh it is +1, and at sqrt(wl wh) it is 0. So 1 / sqrt(1 + x^8) is 1
    // at the centre and sqrt(0.5) at both edges.
    const long double omegaLow = std::tan (pi * lo / sampleRate);
    const long double omegaHigh = std::tan (pi * hi / sampleRate);
    const long double omega = std::tan (pi * frequency / sampleRate);
    const long double x = (omega * omega - omegaLow * omegaHigh) / ((omegaHigh - omegaLow) * omega);
    return static_cast<double> (1.0L / std::sqrt (1.0L + std::pow (x, 8.0L)));
}

// The digital frequency whose prewarped value is sqrt(wl wh), where x above is 0 and the reference
// gain is exactly 1.
double prewarpedCentre (double lo, double hi, double sampleRate)
{
    const long double omegaLow = std::tan (pi * lo / sampleRate);
    const long double omegaHigh = std::tan (pi * hi / sampleRate);
    return static_cast<double> (std::atan (std::sqrt (omegaLow * omegaHigh)) * sampleRate / pi);
}

double decibels (double gain)
{
    return 20.0 * std::log10 (gain);
}

// 10 log10(0.5), the level of a gain of sqrt(0.5), which the reference has at each band edge.
constexpr double halfPowerDb = -3.0102999566398;

using test::provenStable;

// edgeToleranceDb bounds the decibel error at the centre and both edges. The sweep uses a fixed
// linear tolerance of 2e-4 on the magnitude, which is loose in decibels deep in the stop band
// where both values are tiny.
void expectMatchesAnalytic (const BandFilterDesign& d, double lo, double hi, double sampleRate,
                            double edgeToleranceDb, const std::string& label)
{
    EXPECT_NEAR (decibels (magnitude (d, prewarpedCentre (lo, hi, sampleRate), sampleRate)), 0.0,
                 edgeToleranceDb)
        << label;
    EXPECT_NEAR (decibels (magnitude (d, lo, sampleRate)), halfPowerDb, edgeToleranceDb) << label;
    EXPECT_NEAR (decibels (magnitude (d, hi, sampleRate)), halfPowerDb, edgeToleranceDb) << label;

    for (int i = 0; i <= 60; ++i)
    {
        // 61 log-spaced probes from 10 Hz (i = 0) up to 0.4999 fs (i = 60), short of Nyquist where
        // tan diverges; at 48 kHz the last probe is 23995.2 Hz.
        const double f = 10.0 * std::pow (0.4999 * sampleRate / 10.0, i / 60.0);
        EXPECT_NEAR (magnitude (d, f, sampleRate), analyticMagnitude (lo, hi, f, sampleRate), 2e-4)
            << label << " at " << f << " Hz";
    }
}

TEST (BandFilterDesign, DefaultBandsAreButterworthBandPasses)
{
    // -3.01 dB points of the default bands at 44.1 kHz; the top band's upper edge is limited to
    // 0.49 fs at 44.1 and 48 kHz.
    const double lowerPoints[] { 28.75, 156.677, 853.831, 4653.07 };
    const double upperPoints[] { 136.240784, 742.462036, 4046.144531, 22049.998047 };

    // Every default band at each of the three rates must be a fourth-order pair matching the
    // reference within 1e-4 dB at the centre and edges.
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        for (int band = 0; band < 4; ++band)
        {
            const std::string label = "fs " + std::to_string (fs) + " band " + std::to_string (band);
            const BandFilterDesign d = designBandFilter (fs, defaultEdges[band], defaultEdges[band + 1]);
            ASSERT_EQ (d.form, FilterForm::fourthOrderPair) << label;

            // The expected half-power points are the lower edge raised by 1.15 (25 × 1.15 = 28.75
            // for band 0) and the upper edge clamped to 0.49 fs, each rounded through float.
            const double lo = static_cast<float> (defaultEdges[band] * 1.15);
            const double hi = static_cast<float> (std::min (defaultEdges[band + 1], 0.49 * fs));
            // Ties the derived points to the tables above so the two stay in agreement.
            EXPECT_NEAR (lo, lowerPoints[band], 0.005);
            EXPECT_NEAR (hi, std::min (upperPoints[band], 0.49 * fs), 0.001);
            expectMatchesAnalytic (d, lo, hi, fs, 1e-4, label);

            // Each section is normalised (a0 = 1). Its numerator b0 - 2 b0 z^-2 + b0 z^-4 equals
            // b0 (1 - z^-2)^2, a double zero at DC and at Nyquist, and the equalities must hold
            // exactly.
            for (const auto& s : d.sections)
            {
                EXPECT_EQ (s.a0, 1.0);
                EXPECT_EQ (s.b1, 0.0);
                EXPECT_EQ (s.b3, 0.0);
                EXPECT_EQ (s.b0, s.b4);
                EXPECT_EQ (s.b0, -s.b2 / 2.0);
            }
        }
    }

    // 0.49 × 44100 rounds in float to exactly 21609, the clamped upper point expected in the
    // special cases below.
    EXPECT_EQ (static_cast<float> (0.49 * 44100.0), 21609.0f);
}

TEST (BandFilterDesign, SpecialEdgePairs)
{
    // expectedLo and expectedHi are the half-power points the design should end up with after its
    // edges are prepared.
    struct Case
    {
        const char* label;
        double fs, lowerEdge, upperEdge;
        double expectedLo, expectedHi;
    };

    // Beyond the swap, 5000 × 1.15 = 5750 lies above 300, giving 300..5750, and 40000 is clamped
    // to 0.49 × 44100 = 21609 with the lower point at 1000 × 1.15 = 1150.
    const Case cases[] {
        // The upper edge below 1.15 x the lower: the raised lower edge becomes the upper one.
        { "swapped", 44100.0, 1000.0, 1100.0, 1100.0, 1150.0 },
        { "both at 0.49 fs", 48000.0, 0.49 * 48000.0, 0.49 * 48000.0, static_cast<float> (0.49 * 48000.0),
          static_cast<float> (0.495 * 48000.0) },
        { "upper above Nyquist", 44100.0, 1000.0, 40000.0, 1150.0, 21609.0 },
        { "lower above upper", 96000.0, 5000.0, 300.0, 300.0, 5750.0 },
    };

    // Each case must yield a non-silent filter that passes the stability proof and matches the
    // reference within 1e-3 dB at its expected points.
    for (const auto& c : cases)
    {
        const BandFilterDesign d = designBandFilter (c.fs, c.lowerEdge, c.upperEdge);
        ASSERT_NE (d.form, FilterForm::silent) << c.label;
        EXPECT_TRUE (provenStable (d)) << c.label;
        expectMatchesAnalytic (d, c.expectedLo, c.expectedHi, c.fs, 1e-3, c.label);
    }
}

// Raising 25 Hz by 1.15 leaves a band of about 0.05 Hz at 96 kHz, where the design must switch to
// the biquad cascade; 24.99999 repeats this just below 25.
TEST (BandFilterDesign, NarrowLowBandFallsBackToBiquads)
{
    for (const auto& edges : { std::pair { 25.0, 28.8 }, std::pair { 24.99999, 28.8 } })
    {
        const BandFilterDesign d = designBandFilter (96000.0, edges.first, edges.second);
        ASSERT_EQ (d.form, FilterForm::biquadCascade);
        EXPECT_TRUE (provenStable (d));

        const double lo = static_cast<float> (edges.first * 1.15);
        // Poles this close to the unit circle make even a long-double evaluation of the response
        // approximate, hence the wider tolerance at the edges.
        expectMatchesAnalytic (d, lo, 28.8, 96000.0, 0.01, "25 / 28.8 Hz at 96 kHz");
    }
}

// An upper edge of 1.15 times the lower makes the prepared edges coincide, so the filter must
// report silence and turn noise into exact zeros.
TEST (BandFilterDesign, EqualPreparedEdgesGiveSilence)
{
    for (const auto& edges : { std::pair { 1000.0, 1150.0 }, std::pair { 2000.0, 2300.0 } })
    {
        BandFilter filter;
        filter.redesign (48000.0, edges.first, edges.second);
        ASSERT_EQ (filter.getForm(), FilterForm::silent);

        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (filter.processSample (noise (random)), 0.0f);
    }
}

// Each row has a NaN or infinite frequency, or a sample rate that is zero, negative or non-finite.
// Every row must throw invalid_argument with exactly this message; any other exception type
// escapes the catch and fails the test.
TEST (BandFilterDesign, RejectsInvalidArguments)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double arguments[][3] { { nan, 100.0, 1000.0 },   { inf, 100.0, 1000.0 },
                                  { 0.0, 100.0, 1000.0 },   { -48000.0, 100.0, 1000.0 },
                                  { 48000.0, nan, 1000.0 }, { 48000.0, 100.0, inf },
                                  { 48000.0, -inf, 1000.0 } };

    for (const auto& a : arguments)
    {
        try
        {
            designBandFilter (a[0], a[1], a[2]);
            ADD_FAILURE() << "no exception for " << a[0] << ", " << a[1] << ", " << a[2];
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), "finite frequencies and positive sample rate required");
        }
    }
}

TEST (BandFilterDesign, EveryDesignIsProvenStableOrSilent)
{
    // Fixed seeds keep the 4000 trials reproducible.
    std::mt19937_64 random (2024);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double commonRates[] { 8000.0,  11025.0, 22050.0,  44100.0, 48000.0,
                                 88200.0, 96000.0, 192000.0, 384000.0 };
    int forms[3] {};
    std::vector<float> block (1024);

    for (int trial = 0; trial < 4000; ++trial)
    {
        // Even trials cycle through the nine common rates, and odd ones draw any rate from 8000 to
        // 384000 Hz. Both edges are log-uniform between 10 Hz and 0.7 fs.
        const double fs = trial % 2 == 0 ? commonRates[trial / 2 % 9] : 8000.0 + unit (random) * 376000.0;
        double lower = 10.0 * std::pow (0.7 * fs / 10.0, unit (random));
        double upper = 10.0 * std::pow (0.7 * fs / 10.0, unit (random));

        // The first four cases aim at boundaries: equal edges; an upper edge within about 5e-6
        // relative of 1.15 × lower, where the prepared band nearly vanishes; one just above that
        // ratio; and a band under 200 Hz at most 0.5 Hz wider than the raised lower edge.
        switch (trial % 8)
        {
            case 0:
                upper = lower;
                break;
            case 1:
                upper = lower * 1.15 * (1.0 + (unit (random) - 0.5) * 1e-5);
                break;
            case 2:
                upper = lower * (1.15 + unit (random) * 0.01);
                break;
            case 3:
                lower = std::min (lower, 200.0);
                upper = lower * 1.15 + unit (random) * 0.5;
                break;
            default:
                break;
        }

        BandFilter filter;
        filter.redesign (fs, lower, upper);
        const BandFilterDesign& d = filter.getDesign();
        ASSERT_TRUE (provenStable (d)) << fs << " " << lower << " " << upper;
        // Counts designs per form, using the enum value as the index into the three slots.
        ++forms[static_cast<int> (d.form)];

        for (auto& x : block)
            x = noise (random);

        // Processes in place; every output must be finite, whatever the design.
        filter.processBlock (block.data(), block.data(), static_cast<int> (block.size()));

        for (const float y : block)
            ASSERT_TRUE (std::isfinite (y)) << fs << " " << lower << " " << upper;
    }

    // Each form must actually occur, so the random trials reach the biquad fallback and silence as
    // well as the common path.
    EXPECT_GT (forms[static_cast<int> (FilterForm::fourthOrderPair)], 1000);
    EXPECT_GT (forms[static_cast<int> (FilterForm::biquadCascade)], 0);
    EXPECT_GT (forms[static_cast<int> (FilterForm::silent)], 0);
}

TEST (BandFilterDesign, ExtremeButFiniteArgumentsStillGiveAStableOrSilentDesign)
{
    // Only stability is checked here: edges that are negative, zero, equal, huge or spanning the
    // whole double range, and sample rates from 1e-3 to 1e12.
    const double max = std::numeric_limits<double>::max();
    const double cases[][3] {
        { 8000.0, -5.0, -1.0 }, { 8000.0, -100.0, 300.0 }, { 8000.0, 1e300, 1e300 },
        { 8000.0, 0.0, 0.0 },   { 8000.0, 0.0, 1e-9 },     { 1e-3, 1.0, 2.0 },
        { 1.0, 0.1, 0.2 },      { 1e12, 1.0, 1.1 },        { 384000.0, 24.99999, 24.99999 * 1.15 + 1e-7 },
        { 48000.0, -max, max }
    };

    for (const auto& c : cases)
        EXPECT_TRUE (provenStable (designBandFilter (c[0], c[1], c[2])))
            << c[0] << " " << c[1] << " " << c[2];
}

// One second of sine at 48 kHz per probe. The peak is taken only over the last 9599 samples,
// leaving out the start-up transient, and must be 1 at the centre and sqrt(0.5) ≈ 0.7071 at each
// edge.
TEST (BandFilter, PassesASineAtTheCentreAndHalvesPowerAtTheEdges)
{
    const double fs = 48000.0;
    BandFilter filter;
    filter.redesign (fs, defaultEdges[2], defaultEdges[3]);
    const double lo = static_cast<float> (defaultEdges[2] * 1.15);
    const double hi = static_cast<float> (defaultEdges[3]);

    const std::pair<double, double> probes[] { { prewarpedCentre (lo, hi, fs), 1.0 },
                                               { lo, std::sqrt (0.5) },
                                               { hi, std::sqrt (0.5) } };

    for (const auto& [frequency, expectedAmplitude] : probes)
    {
        // Each probe starts from rest so the previous tone's state does not leak into its peak.
        filter.resetState();
        double peak = 0.0;

        for (int i = 0; i < 48000; ++i)
        {
            const float x = static_cast<float> (std::sin (2.0 * 3.141592653589793 * frequency * i / fs));
            const float y = filter.processSample (x);

            if (i > 38400)
                peak = std::max (peak, static_cast<double> (std::fabs (y)));
        }

        EXPECT_NEAR (peak, expectedAmplitude, 2e-3) << frequency << " Hz";
    }
}

} // namespace
} // namespace tamarind
