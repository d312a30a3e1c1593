// The plug-in's sound as a host hears it, through JUCE's VST3 hosting of the built bundle.

#include "HostedPlugin.h"

#include <cmath>
#include <limits>

using ruzo::test::HostedPlugin;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;
constexpr float twoPi = 6.283185307179586f;

enum Index
{
    shape = 2,
    solo = 3,
    firstDrive = 4,
    firstLevel = 5,
    mix = 17
};

/** Renders a sine through the plug-in and returns the RMS of the output's last half second. */
double renderSineRms (juce::AudioPluginInstance& plugin, double frequency, float amplitude,
                      double seconds = 1.0)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto totalBlocks = static_cast<int> (seconds * sampleRate / blockSize);
    const auto measuredBlocks = static_cast<int> (0.5 * sampleRate / blockSize);
    double sum = 0.0;
    long count = 0;
    long frame = 0;

    for (int block = 0; block < totalBlocks; ++block)
    {
        for (int i = 0; i < blockSize; ++i, ++frame)
        {
            const auto phase = std::fmod (static_cast<double> (frame) * frequency / sampleRate, 1.0);
            const auto x = amplitude * std::sin (twoPi * static_cast<float> (phase));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        plugin.processBlock (buffer, midi);

        if (block >= totalBlocks - measuredBlocks)
            for (int i = 0; i < blockSize; ++i, ++count)
                sum += static_cast<double> (buffer.getSample (0, i)) * buffer.getSample (0, i);
    }

    return std::sqrt (sum / static_cast<double> (count));
}

double bilinearPrewarp (double f)
{
    return std::tan (M_PI * f / sampleRate);
}

/** |H| of the eighth-order Butterworth band-pass between lo and hi, in the pre-warped domain. */
double analyticBandPassGain (double f, double lo, double hi)
{
    const auto w = bilinearPrewarp (f);
    const auto wl = bilinearPrewarp (lo);
    const auto wh = bilinearPrewarp (hi);
    const auto normalised = (w * w - wl * wh) / (w * (wh - wl));
    return 1.0 / std::sqrt (1.0 + std::pow (normalised, 8.0));
}
} // namespace

TEST (HostedAudio, SoloedBandAtLowDriveFollowsTheBandPass)
{
    // Band 3 lies between 742.462 and 4046.145 Hz; its lower edge is raised by 15 %.
    const double lo = 742.462036 * 1.15;
    const double hi = 4046.144531;
    const double centre =
        std::atan (std::sqrt (bilinearPrewarp (lo) * bilinearPrewarp (hi))) * sampleRate / M_PI;

    struct Case
    {
        const char* label;
        double frequency;
    };

    const Case cases[] = {
        { "centre", centre }, { "lower edge", lo }, { "upper edge", hi }, { "octave above", 2.0 * hi }
    };

    for (const auto& c : cases)
    {
        HostedPlugin hosted (sampleRate, blockSize);
        ASSERT_NE (hosted.plugin, nullptr);
        hosted.set (solo, 0.75f);              // "Band 3"
        hosted.set (firstDrive + 2 * 2, 0.0f); // -24 dB drive keeps the curve nearly linear
        hosted.plugin->prepareToPlay (sampleRate, blockSize);

        constexpr float amplitude = 0.5f;
        const auto rms = renderSineRms (*hosted.plugin, c.frequency, amplitude);

        // Curve 1 has slope 1.5 at rest and a 2 dB loudness compensation.
        const auto drive = std::pow (10.0, -24.0 / 20.0);
        const auto compensation = std::pow (10.0, -2.0 / 20.0);
        const auto expected = amplitude / std::sqrt (2.0) * analyticBandPassGain (c.frequency, lo, hi) * drive
                              * 1.5 * compensation;

        EXPECT_NEAR (rms / expected, 1.0, 0.01) << c.label << " at " << c.frequency << " Hz";
    }
}

TEST (HostedAudio, FullDriveStaysBoundedByTheLevels)
{
    HostedPlugin hosted (sampleRate, blockSize);
    ASSERT_NE (hosted.plugin, nullptr);

    for (int band = 0; band < 4; ++band)
        hosted.set (firstDrive + 2 * band, 1.0f);

    hosted.set (0, 1.0f); // +20 dB input
    hosted.plugin->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (5);
    // Every band value is at most its level (0 dB) times the 2 dB compensation of curve 1.
    const auto bound = 4.0f * std::pow (10.0f, -2.0f / 20.0f);
    float loudest = 0.0f;

    for (int block = 0; block < 100; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 10.0f);

        if (block == 50)
            buffer.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());

        hosted.plugin->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto y = buffer.getSample (c, i);
                ASSERT_TRUE (std::isfinite (y));
                loudest = std::max (loudest, std::abs (y));
            }
    }

    EXPECT_LE (loudest, bound * 1.0001f);
    EXPECT_GT (loudest, 0.5f) << "full drive is loud";
}

TEST (HostedAudio, HostBypassPassesTheInputThrough)
{
    HostedPlugin hosted (sampleRate, blockSize);
    ASSERT_NE (hosted.plugin, nullptr);
    auto& plugin = *hosted.plugin;
    auto* bypass = plugin.getBypassParameter();
    ASSERT_NE (bypass, nullptr) << "the VST3 wrapper provides the host bypass";

    plugin.setCurrentProgram (3);
    plugin.prepareToPlay (sampleRate, blockSize);
    bypass->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (6);

    for (int block = 0; block < 10; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        const juce::AudioBuffer<float> input (buffer);
        plugin.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i)) << block;
    }

    bypass->setValueNotifyingHost (0.0f);
    const juce::AudioBuffer<float> input (buffer);
    plugin.processBlock (buffer, midi);
    bool changed = false;

    for (int i = 0; i < blockSize; ++i)
        changed = changed || buffer.getSample (0, i) != input.getSample (0, i);

    EXPECT_TRUE (changed) << "processing resumes after bypass";
}

TEST (HostedAudio, ChangesMadeDuringBypassTakeEffectWhenItEnds)
{
    HostedPlugin hosted (sampleRate, blockSize);
    ASSERT_NE (hosted.plugin, nullptr);
    auto& plugin = *hosted.plugin;
    plugin.setCurrentProgram (7);
    plugin.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (8);

    // A host bypasses by calling processBlockBypassed, which JUCE turns into the VST3 bypass.
    auto processNoise = [&] (bool bypassed)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        juce::AudioBuffer<float> input (buffer);

        if (bypassed)
            plugin.processBlockBypassed (buffer, midi);
        else
            plugin.processBlock (buffer, midi);

        return input;
    };

    processNoise (false);
    processNoise (true);

    // Fully dry while bypassed: nothing audible changes until bypass ends.
    hosted.set (mix, 0.0f);
    processNoise (true);

    // Leaving bypass restarts the engine, which takes the new settings at once rather than
    // ramping from the old ones: the very first block is exactly the dry input at the program's
    // output gain (-11.5 dB).
    const auto input = processNoise (false);
    const auto outputGain = static_cast<float> (std::pow (10.0, -11.5 * 0.05));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (c, i), input.getSample (c, i) * outputGain) << c << " " << i;
}
