#include "engine/BandFilter.h"

#include "engine/Avx2Kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAMARIND_FILTER_SSE2 1
#endif

namespace tamarind
{
namespace
{

constexpr double largestFloat = static_cast<double> (std::numeric_limits<float>::max());

/** Output history below this magnitude is cleared at the end of a block. */
constexpr double tinyOutput = 1e-15;

} // namespace

namespace
{

/** One fourth-order section, direct form I, in the order of operations its results depend on. False when the
    output is not finite or would not fit a float. */
inline bool runSection (const FourthOrderSection& c, BandFilter::SectionState& s, double u,
                        double& y) noexcept
{
    y = c.b0 * u + c.b4 * s.x[3] + c.b2 * s.x[1] - c.a4 * s.y[3] - c.a3 * s.y[2] - c.a2 * s.y[1]
        - c.a1 * s.y[0];

    // Also rejects NaN.
    if (! (std::fabs (y) <= largestFloat))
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

    if (! std::isfinite (y))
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

    if (! runSection (d.sections[0], s[0], static_cast<double> (input), y1))
        return false;

    // The second section sees the first one's output rounded to float.
    double y2 = 0.0;

    if (! runSection (d.sections[1], s[1], static_cast<double> (static_cast<float> (y1)), y2))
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

            if (! runBiquad (d.biquads[q], s[q], u, y))
                return false;

            u = y;
        }

        if (! (std::fabs (u) <= largestFloat))
            return false;

        pairInput = static_cast<float> (u);
    }

    output = pairInput;
    return true;
}

/** `run` over a block with the design and the form's state in locals, which lets the compiler keep
    coefficients and history in registers across samples. An overflow clears the state and gives 0
    for that sample, as processSample does; returns whether one happened, so that the caller clears
    the other form's state too. */
template <typename State, typename Run>
bool runBlock (const BandFilterDesign& design, State& state, const float* input, float* output,
               int numSamples, Run run) noexcept
{
    const BandFilterDesign d = design;
    auto local = state;
    bool overflowed = false;

    for (int i = 0; i < numSamples; ++i)
    {
        float y = 0.0f;

        if (! run (d, local, input[i], y))
        {
            local = {};
            overflowed = true;
            y = 0.0f;
        }

        output[i] = y;
    }

    state = local;
    return overflowed;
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
            if (runBlock (design, sectionState, input, output, numSamples,
                          [] (const BandFilterDesign& d, auto& state, float x, float& y)
                          { return runPair (d, state, x, y); }))
                biquadState = {};
            return;

        case FilterForm::biquadCascade:
            if (runBlock (design, biquadState, input, output, numSamples,
                          [] (const BandFilterDesign& d, auto& state, float x, float& y)
                          { return runCascade (d, state, x, y); }))
                sectionState = {};
            return;
    }
}

namespace
{

/** Each filter on its own through its lane of interleaved frames: the reference behaviour of the
    paired path, and its fall-back. */
void processLanesApart (BandFilter& first, BandFilter& second, const float* input, float* output,
                        int numFrames) noexcept
{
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
}

#if TAMARIND_FILTER_SSE2

constexpr int pairSpan = 64;
constexpr int history = 4;

constexpr std::size_t index (int i) noexcept
{
    return static_cast<std::size_t> (i);
}

/** One fourth-order section's coefficients for both lanes. */
struct SectionPair
{
    __m128d b0, b2, b4, a1, a2, a3, a4;
};

SectionPair loadSectionPair (const FourthOrderSection& c0, const FourthOrderSection& c1) noexcept
{
    return { _mm_set_pd (c1.b0, c0.b0), _mm_set_pd (c1.b2, c0.b2), _mm_set_pd (c1.b4, c0.b4),
             _mm_set_pd (c1.a1, c0.a1), _mm_set_pd (c1.a2, c0.a2), _mm_set_pd (c1.a3, c0.a3),
             _mm_set_pd (c1.a4, c0.a4) };
}

/** y = b0*u + b4*x4 + b2*x2 - a4*y4 - a3*y3 - a2*y2 - a1*y1, in this order, for both lanes. The
    input history comes from memory (in[0] is the current input, in[-2] and in[-4] the older
    ones); the output history stays in registers: y1 is the newest, y4 the oldest, and y4 receives
    the result, so the caller rotates the names instead of moving values. */
inline __m128d sectionStep (const SectionPair& c, const __m128d* in, __m128d y1, __m128d y2, __m128d y3,
                            __m128d& y4) noexcept
{
    __m128d y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (c.b0, in[0]), _mm_mul_pd (c.b4, in[-4])),
                            _mm_mul_pd (c.b2, in[-2]));
    y = _mm_sub_pd (y, _mm_mul_pd (c.a4, y4));
    y = _mm_sub_pd (y, _mm_mul_pd (c.a3, y3));
    y = _mm_sub_pd (y, _mm_mul_pd (c.a2, y2));
    y = _mm_sub_pd (y, _mm_mul_pd (c.a1, y1));
    y4 = y;
    return y;
}

/** Runs both sections of both lanes over up to pairSpan frames without testing each frame for
    overflow. Instead it keeps the largest magnitude each section produced, which catches every
    finite overflow and infinity; a NaN is not kept by max, but once a section's output is NaN
    every later output of the run is NaN too (the newest output enters every step through a1), so
    testing the last output catches it. False if anything might have overflowed: the run's results
    are then not the specified ones and the caller repeats it. */
bool runSpanUnchecked (const SectionPair& c1, const SectionPair& c2, BandFilter::SectionState (&s)[2][2],
                       const float* input, float* output, int numFrames) noexcept
{
    // Section inputs with their last four values ahead of them, oldest first.
    alignas (16) __m128d u[history + pairSpan];
    alignas (16) __m128d v[history + pairSpan];
    __m128d y[4], z[4];

    for (int i = 0; i < history; ++i)
    {
        u[history - 1 - i] = _mm_set_pd (s[1][0].x[index (i)], s[0][0].x[index (i)]);
        v[history - 1 - i] = _mm_set_pd (s[1][1].x[index (i)], s[0][1].x[index (i)]);
        y[i] = _mm_set_pd (s[1][0].y[index (i)], s[0][0].y[index (i)]);
        z[i] = _mm_set_pd (s[1][1].y[index (i)], s[0][1].y[index (i)]);
    }

    for (int i = 0; i < numFrames; ++i)
        u[history + i] = _mm_cvtps_pd (
            _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (input + 2 * i))));

    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    __m128d peak1 = _mm_setzero_pd();
    __m128d peak2 = _mm_setzero_pd();

    const auto frame = [&] (int i, __m128d& y1, __m128d& y2, __m128d& y3, __m128d& y4, __m128d& z1,
                            __m128d& z2, __m128d& z3, __m128d& z4)
    {
        const __m128d first = sectionStep (c1, u + history + i, y1, y2, y3, y4);
        peak1 = _mm_max_pd (_mm_and_pd (first, magnitude), peak1);
        // The second section sees the first one's output rounded to float.
        v[history + i] = _mm_cvtps_pd (_mm_cvtpd_ps (first));
        const __m128d second = sectionStep (c2, v + history + i, z1, z2, z3, z4);
        peak2 = _mm_max_pd (_mm_and_pd (second, magnitude), peak2);
        _mm_storel_pi (reinterpret_cast<__m64*> (output + 2 * i), _mm_cvtpd_ps (second));
    };

    int i = 0;

    // Four frames per step, the register names rotating with the history.
    for (; i + 4 <= numFrames; i += 4)
    {
        frame (i, y[0], y[1], y[2], y[3], z[0], z[1], z[2], z[3]);
        frame (i + 1, y[3], y[0], y[1], y[2], z[3], z[0], z[1], z[2]);
        frame (i + 2, y[2], y[3], y[0], y[1], z[2], z[3], z[0], z[1]);
        frame (i + 3, y[1], y[2], y[3], y[0], z[1], z[2], z[3], z[0]);
    }

    for (; i < numFrames; ++i)
    {
        frame (i, y[0], y[1], y[2], y[3], z[0], z[1], z[2], z[3]);
        const __m128d newestY = y[3], newestZ = z[3];
        y[3] = y[2], y[2] = y[1], y[1] = y[0], y[0] = newestY;
        z[3] = z[2], z[2] = z[1], z[1] = z[0], z[0] = newestZ;
    }

    const __m128d limit = _mm_set1_pd (largestFloat);
    const __m128d lastFits = _mm_and_pd (_mm_cmple_pd (_mm_and_pd (y[0], magnitude), limit),
                                         _mm_cmple_pd (_mm_and_pd (z[0], magnitude), limit));
    const __m128d fits =
        _mm_and_pd (lastFits, _mm_and_pd (_mm_cmple_pd (peak1, limit), _mm_cmple_pd (peak2, limit)));

    if (_mm_movemask_pd (fits) != 3)
        return false;

    alignas (16) double lanes[2];

    for (int k = 0; k < history; ++k)
    {
        const __m128d* values[] { u + history + numFrames - 1 - k, v + history + numFrames - 1 - k, &y[k],
                                  &z[k] };

        for (int q = 0; q < 4; ++q)
        {
            _mm_store_pd (lanes, *values[q]);

            for (int lane = 0; lane < 2; ++lane)
            {
                auto& section = s[lane][q % 2];
                (q < 2 ? section.x : section.y)[index (k)] = lanes[lane];
            }
        }
    }

    return true;
}

#endif

} // namespace

void BandFilter::processBlockInterleaved (BandFilter& first, BandFilter& second, const float* input,
                                          float* output, int numFrames) noexcept
{
#if TAMARIND_FILTER_SSE2
    if (first.design.form == FilterForm::fourthOrderPair && second.design.form == FilterForm::fourthOrderPair)
    {
        const SectionPair c1 = loadSectionPair (first.design.sections[0], second.design.sections[0]);
        const SectionPair c2 = loadSectionPair (first.design.sections[1], second.design.sections[1]);

        for (int offset = 0; offset < numFrames; offset += pairSpan)
        {
            const int n = std::min (pairSpan, numFrames - offset);
            BandFilter::SectionState s[2][2] { { first.sectionState[0], first.sectionState[1] },
                                               { second.sectionState[0], second.sectionState[1] } };

            if (runSpanUnchecked (c1, c2, s, input + 2 * offset, output + 2 * offset, n))
            {
                first.sectionState = { s[0][0], s[0][1] };
                second.sectionState = { s[1][0], s[1][1] };
            }
            else
            {
                // Something overflowed (or came close): the filters are untouched, so the span is
                // simply done again with the per-sample handling.
                processLanesApart (first, second, input + 2 * offset, output + 2 * offset, n);
            }
        }

        return;
    }
#endif

    processLanesApart (first, second, input, output, numFrames);
}

namespace
{

bool allFourthOrderPairs (const BandFilter::Run& run, int perFrame) noexcept
{
    for (int c = 0; c < perFrame; ++c)
        if (run.filters[c]->getForm() != FilterForm::fourthOrderPair)
            return false;

    return true;
}

void processRun (const BandFilter::Run& run, int perFrame) noexcept
{
    if (perFrame == 2)
        BandFilter::processBlockInterleaved (*run.filters[0], *run.filters[1], run.input, run.output,
                                             run.numFrames);
    else
        run.filters[0]->processBlock (run.input, run.output, run.numFrames);
}

} // namespace

void BandFilter::processRuns (InstructionSet set, const Run* runs, int numRuns, int perFrame) noexcept
{
#if RUZO_AVX2_KERNELS
    if (set == InstructionSet::avx2 && numRuns > 1)
    {
        // Runs sharing input and length fill the four lanes (two runs of two channels, or four of
        // one); a lane without a run gets a filter that stays at rest and writes aside.
        constexpr int maxRuns = 16;
        static constexpr FourthOrderSection restingSections[2] {};
        const int runsPerStep = 4 / perFrame;
        bool done[maxRuns] {};

        for (int r = 0; r < numRuns && r < maxRuns; ++r)
        {
            if (done[r] || runs[r].numFrames <= 0 || ! allFourthOrderPairs (runs[r], perFrame))
                continue;

            int members[4] { r, -1, -1, -1 };
            int numMembers = 1;

            for (int q = r + 1; q < numRuns && q < maxRuns && numMembers < runsPerStep; ++q)
                if (! done[q] && runs[q].input == runs[r].input && runs[q].numFrames == runs[r].numFrames
                    && allFourthOrderPairs (runs[q], perFrame))
                    members[numMembers++] = q;

            if (numMembers == 1)
                continue;

            SectionState restingState[4][2] {};
            float aside[2 * avx2::pairLaneSpan];
            avx2::PairLanes lanes {};
            float* outputs[4] {};

            for (int l = 0; l < 4; ++l)
            {
                const int member = members[l / perFrame];
                const int channel = l % perFrame;

                if (member < 0)
                {
                    lanes.sections[l] = restingSections;
                    lanes.state[l] = restingState[l];
                    outputs[l] = aside + channel;
                    continue;
                }

                BandFilter& filter = *runs[member].filters[channel];
                lanes.sections[l] = filter.design.sections.data();
                lanes.state[l] = filter.sectionState.data();
                outputs[l] = runs[member].output + channel;
            }

            for (int offset = 0; offset < runs[r].numFrames; offset += avx2::pairLaneSpan)
            {
                const int n = std::min (avx2::pairLaneSpan, runs[r].numFrames - offset);
                const float* const input = runs[r].input + offset * perFrame;

                for (int l = 0; l < 4; ++l)
                    lanes.output[l] = outputs[l] + (members[l / perFrame] < 0 ? 0 : offset * perFrame);

                if (avx2::filterPairLanes (lanes, input, perFrame, n))
                    continue;

                // Something might have overflowed: the filters are untouched, so each run's span is
                // done again on its own with the per-sample handling.
                for (int m = 0; m < numMembers; ++m)
                {
                    Run span = runs[members[m]];
                    span.input = input;
                    span.output += offset * perFrame;
                    span.numFrames = n;
                    processRun (span, perFrame);
                }
            }

            for (int m = 0; m < numMembers; ++m)
                done[members[m]] = true;
        }

        for (int r = 0; r < numRuns; ++r)
            if (r >= maxRuns || ! done[r])
                processRun (runs[r], perFrame);

        return;
    }
#endif

    (void) set;

    for (int r = 0; r < numRuns; ++r)
        processRun (runs[r], perFrame);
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
        if (section.y[0] > -tinyOutput && section.y[0] < tinyOutput)
            section.y = {};
}

} // namespace tamarind
