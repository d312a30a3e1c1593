#pragma once

#include <array>

namespace tamarind
{

/** How a band's eighth-order band-pass is realised. */
enum class FilterForm
{
    fourthOrderPair, // two fourth-order direct-form-I sections in series
    biquadCascade,   // four band-pass biquads in series, each direct form I
    silent           // no filter: the band outputs zero
};

/** One fourth-order section, normalised so that a0 = 1. b1 and b3 are always 0 and b0 = b4 = -b2/2;
    the per-sample code never reads b1 and b3. */
struct FourthOrderSection
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, b4 = 0.0;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0;
};

/** g (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2). */
struct BandBiquad
{
    double g = 0.0, a1 = 0.0, a2 = 0.0;
};

/** A band-pass design, tagged by `form`; only the coefficients of that form mean anything. */
struct BandFilterDesign
{
    FilterForm form = FilterForm::silent;
    std::array<FourthOrderSection, 2> sections {};
    std::array<BandBiquad, 4> biquads {};
};

/** Designs the eighth-order Butterworth band-pass between two edges (the lower one raised by 15 %),
    proven stable exactly, falling back to biquads, a widened band and finally silence.
    Throws std::invalid_argument for a non-finite edge or a sample rate that is not finite and
    positive. Pure and allocation-free, so it can run on the audio thread. */
BandFilterDesign designBandFilter (double sampleRate, double lowerEdge, double upperEdge);

} // namespace tamarind
