#pragma once

// The built-in demo: four bars of drums, bass and chords synthesised on the spot, so the tool can
// show what the plug-in does without any audio file at hand.

#include <vector>

namespace tamarind::render
{

struct DemoAudio
{
    int sampleRate = 48000;
    int channels = 2;
    std::vector<float> interleaved;

    int frames() const { return static_cast<int> (interleaved.size()) / channels; }
};

/** Always the same audio for the same rate: the noise comes from a fixed-seed generator. Peaks at
    about -3 dBFS. */
DemoAudio synthesiseDemo (int sampleRate = 48000);

} // namespace tamarind::render
