/*
 * Runs the dip as a four-phase state machine. request, cancel and startSilent move it between
 * phases, beginBlock counts blocks for the hold, and takeGains moves it one frame per gain, from
 * fade-out to hold to fade-in and back to steady. setSampleRate changes only the frame counts that
 * the next fade or hold reads. The fade-out reads the fade-in's curve backwards, so a fade-in that
 * request turns around goes down from the gain it had reached.
 */
#include "engine/SwitchDip.h"

#include "engine/RampedValue.h"

#include <algorithm>
#include <cmath>

namespace tamarind
{

void SwitchDip::setSampleRate (double sampleRate) noexcept
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    fadeFrames = framesFor (fadeSeconds, sampleRate);
    holdFrames = framesFor (holdSeconds, sampleRate);
}

void SwitchDip::request() noexcept
{
    switch (phase)
    {
        case Phase::steady:
            phase = Phase::fadingOut;
            position = 0;
            return;

        case Phase::fadingOut:
            return;

        case Phase::holding:
            // Resets both hold counts, so the silence lasts a whole hold after the latest request.
            startHold();
            return;

        case Phase::fadingIn:
            // The fade-out goes on from the gain the fade-in last gave.
            phase = Phase::fadingOut;
            // Lands one curve step below the fade-in's last gain. With fadeFrames 132 and position
            // 10, the fade-in last gave fadeInGain(9); position 123 gives fadeInGain(8). A fade-in
            // that has produced no frame yet clamps to 132, which gives fadeInGain(-1) = 0 and
            // goes straight back to holding.
            position = std::clamp (fadeFrames + 1 - position, 0, fadeFrames);
            return;
    }
}

void SwitchDip::cancel() noexcept
{
    phase = Phase::steady;
    position = 0;
}

void SwitchDip::startSilent() noexcept
{
    startHold();
}

void SwitchDip::setAwaitingHost (bool awaiting) noexcept
{
    if (awaitingHost && ! awaiting && phase == Phase::holding)
        startHold();

    awaitingHost = awaiting;
}

void SwitchDip::startHold() noexcept
{
    phase = Phase::holding;
    holdFramesLeft = holdFrames;
    holdBlocksLeft = holdBlocks;
}

void SwitchDip::beginBlock() noexcept
{
    // Blocks begun while awaiting the host are not counted, and the count stops at zero.
    if (phase == Phase::holding && ! awaitingHost && holdBlocksLeft > 0)
        --holdBlocksLeft;
}

float SwitchDip::fadeInGain (std::int32_t frame) const noexcept
{
    // Strictly between 0 and 1 inside the fade, so that neither end repeats a gain of its
    // neighbouring phase.
    constexpr double pi = 3.141592653589793;
    // With fadeFrames 132, frames 0 … 131 give x = 1/133 … 132/133.
    const double x = static_cast<double> (frame + 1) / static_cast<double> (fadeFrames + 1);
    return static_cast<float> (0.5 - 0.5 * std::cos (pi * x));
}

void SwitchDip::takeGains (float* gains, int numFrames) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        switch (phase)
        {
            case Phase::steady:
                gains[i] = 1.0f;
                break;

            case Phase::fadingOut:
                // Position 0 gives fadeInGain(fadeFrames - 1), the highest gain below 1, and the
                // last fade-out frame gives the lowest.
                gains[i] = fadeInGain (fadeFrames - 1 - position);

                if (++position >= fadeFrames)
                    startHold();

                break;

            case Phase::holding:
                gains[i] = 0.0f;

                // While the host is awaited, neither wait counts down, however many frames pass.
                if (awaitingHost)
                    break;

                if (holdFramesLeft > 0)
                    --holdFramesLeft;

                // The fade-in starts at the next frame once both waits are over.
                if (holdFramesLeft == 0 && holdBlocksLeft == 0)
                {
                    phase = Phase::fadingIn;
                    position = 0;
                }

                break;

            case Phase::fadingIn:
                gains[i] = fadeInGain (position);

                if (++position >= fadeFrames)
                    cancel();

                break;
        }
    }
}

} // namespace tamarind
