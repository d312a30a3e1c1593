#pragma once

#include <cstdint>

namespace tamarind
{

/** The output gain around a change that moves the output in time, such as a change of latency:
    it fades out, holds silence while the change is made and while the host catches up with it,
    then fades back in. A host that compensates latency re-aligns the track at a block boundary
    some blocks after the plug-in reports a new latency; no crossfade can hide that jump, silence
    can.

    The fades are raised cosines of `fadeSeconds`: on a low tone at full level they leave nothing
    above a few kHz within 70 dB of full scale, and they are short enough to be over before any
    host applies a reported change. The silence lasts at least `holdBlocks` blocks and
    `holdSeconds` after the change, or after the host is told of it where the caller waits for
    that (setAwaitingHost): hosts pass a new latency on from their message thread and
    apply it at the start of a later cycle, so the wait is counted in blocks, with a floor in time
    for hosts that run very short blocks.

    Fixed-size state; never allocates. */
class SwitchDip
{
public:
    static constexpr double fadeSeconds = 0.003;
    static constexpr double holdSeconds = 0.05;
    static constexpr int holdBlocks = 4;

    /** Takes effect at the next dip. A non-finite or non-positive rate is ignored. */
    void setSampleRate (double sampleRate) noexcept;

    /** Asks for a dip: starts one at full gain, turns a fade-in back into a fade-out from the gain
        it had reached, and makes a silence that is already holding count its hold afresh. */
    void request() noexcept;

    /** Back to full gain at once, with no dip running. */
    void cancel() noexcept;

    /** Starts at silence that holds its full hold, then fades in: for output that restarts in the
        middle of a change, so that it comes back only once the host has caught up. */
    void startSilent() noexcept;

    /** While set, a silence holds without counting its hold: the host has not yet been told of the
        change. Clearing it while the silence holds starts the hold afresh, so the whole hold
        follows the moment the host learns of the change. Clear by default. */
    void setAwaitingHost (bool awaiting) noexcept;

    bool isRunning() const noexcept { return phase != Phase::steady; }

    /** True while the output is held silent: the moment to make the change the dip hides. */
    bool isSilent() const noexcept { return phase == Phase::holding; }

    /** Counts a block begun for the hold; call it before taking the block's gains. */
    void beginBlock() noexcept;

    /** The gains of the next numFrames frames, in order, moving the dip on by as many frames. */
    void takeGains (float* gains, int numFrames) noexcept;

private:
    enum class Phase
    {
        steady,
        fadingOut,
        holding,
        fadingIn
    };

    void startHold() noexcept;
    float fadeInGain (std::int32_t position) const noexcept;

    Phase phase = Phase::steady;
    std::int32_t fadeFrames = 132;
    std::int32_t holdFrames = 2205;
    std::int32_t position = 0; // frames into the current fade
    std::int32_t holdFramesLeft = 0;
    int holdBlocksLeft = 0;
    bool awaitingHost = false;
};

} // namespace tamarind
