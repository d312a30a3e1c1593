/*
 * Synthesises a four-bar stereo groove at 120 beats per minute and returns it as interleaved
 * floats. synthesiseDemo sizes two double buffers for the whole song, and addDrums, addBass and
 * addChords each add their part into both buffers in place. Bass and chords take each bar's notes
 * from the shared progression table and use the polyBLEP sawtooth through one-pole low-pass
 * filters. Drums draw their noise from the fixed-seed generator. The finished mix is scaled once,
 * so that its loudest sample in either channel lands on peakLevel.
 */
#include "DemoSong.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tamarind::render
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double beatsPerMinute = 120.0;
constexpr int bars = 4;
constexpr int beatsPerBar = 4;
// Linear target for the loudest sample, reached by one gain over the whole mix.
constexpr double peakLevel = 0.7071;

/** A fixed-seed generator, so that every run writes the same demo. */
class Noise
{
public:
    // Xorshift step on 64 bits. The top 53 bits, scaled by 2 / 2^53 and shifted down by 1, give a
    // value in [-1, 1).
    double next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double> (state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    // Must be nonzero, because an xorshift state of zero stays zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
};

// Equal temperament with note 69 at 440 Hz: note 57 gives 220 Hz, and note 33 gives 55 Hz.
double midiToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

/** A band-limited sawtooth: the naive ramp with its jump smoothed by a polynomial step, which
    keeps the chords' and the bass's upper partials from folding back as audible aliases. */
double polyBlepSaw (double phase, double increment)
{
    // Naive ramp from -1 to 1 across one cycle, with a jump back at the wrap.
    auto value = 2.0 * phase - 1.0;

    // Within one increment on either side of the wrap, a quadratic residual is subtracted. Right
    // after the wrap (t = 0) the value becomes -1 - (-1) = 0, and just before it, as t nears 0, 1
    // - 1 = 0, so both sides meet at 0.
    if (phase < increment)
    {
        const auto t = phase / increment;
        value -= t + t - t * t - 1.0;
    }
    else if (phase > 1.0 - increment)
    {
        const auto t = (phase - 1.0) / increment;
        value -= t * t + t + t + 1.0;
    }

    return value;
}

// State persists between calls, so every voice or channel that is filtered needs its own instance.
struct OnePole
{
    double state = 0.0;

    double lowPass (double x, double coefficient)
    {
        // A coefficient of 1 passes the input straight through; values near 0 smooth it heavily.
        state += coefficient * (x - state);
        return state;
    }
};

// Example: at 48 kHz, 1400 Hz gives 1 - exp(-2π·1400/48000) ≈ 0.17.
double lowPassCoefficient (double hz, double sampleRate)
{
    return 1.0 - std::exp (-2.0 * pi * hz / sampleRate);
}

struct Chord
{
    int bassNote;
    std::array<int, 3> notes;
};

// A minor, F major, C major, G major: one chord per bar.
constexpr std::array<Chord, bars> progression { Chord { 33, { 57, 60, 64 } }, Chord { 29, { 53, 57, 60 } },
                                                Chord { 36, { 60, 64, 67 } }, Chord { 31, { 55, 59, 62 } } };

// Runs all 64 sixteenth steps of the four bars. From each step's start it synthesises up to 0.6 s
// of every hit that step has, adding into both channels so that overlapping tails sum. The noise
// generator runs on across steps, so each hit's noise differs but every run is identical.
void addDrums (std::vector<double>& left, std::vector<double>& right, double sampleRate, double beatSeconds)
{
    Noise noise;
    const auto frames = left.size();
    const auto sixteenth = beatSeconds / 4.0;
    const auto steps = bars * beatsPerBar * 4;

    // Hits by sixteenth step: kick on 1 and 3 with a push before 3 in every other bar, snare on
    // 2 and 4, closed hats on eighths with an open one before each bar's end.
    for (int step = 0; step < steps; ++step)
    {
        const auto inBar = step % 16;
        const auto bar = step / 16;
        // At 120 bpm a sixteenth is 0.125 s, so at 48 kHz step 5 starts at frame 30000.
        const auto start = static_cast<size_t> (std::lround (step * sixteenth * sampleRate));
        // Besides the pattern in the comment above, the last bar adds a kick on its fifteenth
        // sixteenth.
        const bool kick =
            inBar == 0 || inBar == 8 || (bar % 2 == 1 && inBar == 6) || (bar == 3 && inBar == 14);
        const bool snare = inBar == 4 || inBar == 12;
        const bool hat = inBar % 2 == 0;
        const bool openHat = inBar == 14;

        // Reset per step, so each hit starts from zero phase and empty filter memory.
        double kickPhase = 0.0;
        double previousNoise = 0.0;
        double previousHigh = 0.0;

        // Each hit is cut at 0.6 s or at the end of the buffer, whichever comes first, so no hit
        // writes past the song.
        for (size_t i = start; i < frames && i < start + static_cast<size_t> (sampleRate * 0.6); ++i)
        {
            const auto t = static_cast<double> (i - start) / sampleRate;
            double centre = 0.0;
            double side = 0.0;

            if (kick)
            {
                // Pitch falls from 158 Hz towards 48 Hz; the phase is accumulated so the sweep
                // stays continuous.
                const auto hz = 48.0 + 110.0 * std::exp (-t * 28.0);
                kickPhase += hz / sampleRate;
                centre += 0.9 * std::sin (2.0 * pi * kickPhase) * std::exp (-t * 7.0);
            }

            const auto white = noise.next();
            // A first difference of white noise tilts it towards the highs, and a second
            // difference tilts it further for the hats.
            const auto high = white - previousNoise;
            const auto higher = high - previousHigh;
            previousNoise = white;
            previousHigh = high;

            if (snare)
                centre += 0.35
                          * (0.7 * high * std::exp (-t * 16.0)
                             + std::sin (2.0 * pi * 185.0 * t) * std::exp (-t * 28.0));

            if (hat || openHat)
                side += 0.09 * higher * std::exp (-t * (openHat ? 9.0 : 70.0));

            // The centre goes equally to both channels, while the hats are quieter on the left,
            // which places them slightly right.
            left[i] += centre + 0.6 * side;
            right[i] += centre + side;
        }
    }
}

// For each sample, finds the eighth note the time falls in, its bar and the time since the note
// began, then plays the bar's bass note as a sawtooth through a filter whose cutoff falls after
// each note start. One phase runs through every note change, so the waveform never restarts.
void addBass (std::vector<double>& left, std::vector<double>& right, double sampleRate, double beatSeconds)
{
    OnePole filter;
    double phase = 0.0;
    const auto eighth = beatSeconds / 2.0;

    for (size_t i = 0; i < left.size(); ++i)
    {
        const auto time = static_cast<double> (i) / sampleRate;
        const auto step = static_cast<int> (time / eighth);
        // Clamped so that rounding at the very last frames cannot index past the four-chord table.
        const auto bar = std::min (bars - 1, step / 8);
        const auto t = time - step * eighth;
        // Root on the beat, the octave on the off-beat of every second beat.
        const auto note = progression[static_cast<size_t> (bar)].bassNote + (step % 4 == 3 ? 12 : 0);
        const auto hz = midiToHz (note);
        const auto increment = hz / sampleRate;
        phase += increment;
        phase -= std::floor (phase);

        // The gate closes after 85% of each eighth, so at 120 bpm a note sounds for 0.2125 s of
        // its 0.25 s.
        const auto gate = t < eighth * 0.85 ? 1.0 : 0.0;
        // The t * 400 term ramps each note in over 2.5 ms, avoiding a click at its start.
        const auto envelope = gate * (0.55 + 0.45 * std::exp (-t * 12.0)) * std::min (1.0, t * 400.0);
        // The cutoff falls from 1080 Hz towards 180 Hz after each note start.
        const auto cutoff = 180.0 + 900.0 * std::exp (-t * 18.0);
        const auto x = filter.lowPass (polyBlepSaw (phase, increment) * envelope,
                                       lowPassCoefficient (cutoff, sampleRate));
        left[i] += 0.42 * x;
        right[i] += 0.42 * x;
    }
}

// Three chord voices, each on two detuned oscillators (one per channel) with their own phase,
// summed per side and filtered by one filter per side.
void addChords (std::vector<double>& left, std::vector<double>& right, double sampleRate, double beatSeconds)
{
    std::array<std::array<double, 2>, 3> phases {};
    std::array<OnePole, 2> filters {};
    const auto barSeconds = beatSeconds * beatsPerBar;
    // Slightly detuned voices on the two sides give the chords their width.
    constexpr std::array<double, 2> detune { 0.9971, 1.0029 };

    for (size_t i = 0; i < left.size(); ++i)
    {
        const auto time = static_cast<double> (i) / sampleRate;
        const auto bar = std::min (bars - 1, static_cast<int> (time / barSeconds));
        const auto t = time - bar * barSeconds;
        const auto& chord = progression[static_cast<size_t> (bar)];

        // Stabs on beat one and on the "and" of two, each fading in a little and decaying.
        const auto stab = t < beatSeconds * 1.5 ? t : t - beatSeconds * 1.5;
        // Rises over about 17 ms (1/60 s), then decays.
        const auto envelope = std::min (1.0, stab * 60.0) * std::exp (-stab * 2.2);
        std::array<double, 2> sides {};

        for (size_t v = 0; v < chord.notes.size(); ++v)
            for (size_t s = 0; s < 2; ++s)
            {
                const auto increment = midiToHz (chord.notes[v]) * detune[s] / sampleRate;
                auto& phase = phases[v][s];
                phase += increment;
                phase -= std::floor (phase);
                sides[s] += polyBlepSaw (phase, increment);
            }

        // The cutoff opens to 3600 Hz at each stab and settles towards 1400 Hz.
        const auto coefficient = lowPassCoefficient (1400.0 + 2200.0 * std::exp (-stab * 6.0), sampleRate);
        left[i] += 0.09 * envelope * filters[0].lowPass (sides[0], coefficient);
        right[i] += 0.09 * envelope * filters[1].lowPass (sides[1], coefficient);
    }
}
} // namespace

// Four bars of four 0.5 s beats make 8 s, which is 384000 frames at 48 kHz.
DemoAudio synthesiseDemo (int sampleRate)
{
    const auto rate = static_cast<double> (sampleRate);
    const auto beatSeconds = 60.0 / beatsPerMinute;
    const auto frames = static_cast<size_t> (std::lround (bars * beatsPerBar * beatSeconds * rate));

    std::vector<double> left (frames, 0.0);
    std::vector<double> right (frames, 0.0);
    addDrums (left, right, rate, beatSeconds);
    addBass (left, right, rate, beatSeconds);
    addChords (left, right, rate, beatSeconds);

    double peak = 0.0;

    for (size_t i = 0; i < frames; ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });

    // All-silent output keeps a gain of 1 instead of dividing by zero.
    const auto gain = peak > 0.0 ? peakLevel / peak : 1.0;
    DemoAudio demo;
    demo.sampleRate = sampleRate;
    demo.channels = 2;
    // Frames are stored left then right.
    demo.interleaved.resize (frames * 2);

    for (size_t i = 0; i < frames; ++i)
    {
        demo.interleaved[2 * i] = static_cast<float> (left[i] * gain);
        demo.interleaved[2 * i + 1] = static_cast<float> (right[i] * gain);
    }

    return demo;
}

} // namespace tamarind::render
