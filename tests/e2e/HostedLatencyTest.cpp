// The plug-in's latency as a host that compensates it hears it, through JUCE's VST3 and LV2 hosting
// of the built bundles: quality switches during playback and bypass in High.

#include "PluginHost.h"
#include "PrivateHome.h"
#include "engine/BandEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's own step of its message loop; JUCE is built without modal loops, so the public
// runDispatchLoopUntil is missing.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

const ruzo::test::PrivateHome privateHome;

enum class Format
{
    vst3,
    lv2
};

const char* nameOf (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

std::unique_ptr<juce::AudioPluginInstance> load (Format format)
{
    juce::String error;
    auto plugin =
        format == Format::vst3
            ? ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), sampleRate, blockSize, error)
            : ruzo::host::loadLv2 (juce::File (RUZO_LV2_BUNDLE), RUZO_LV2_URI, sampleRate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

bool setQuality (Format format, juce::AudioPluginInstance& plugin, bool high)
{
    return format == Format::vst3 ? ruzo::host::setVst3Quality (plugin, high)
                                  : ruzo::host::setLv2Quality (plugin, high);
}

/** Fully dry, so that what comes out is the input at the plug-in's latency and nothing else. */
bool setMixToZero (juce::AudioPluginInstance& plugin)
{
    for (auto* parameter : plugin.getParameters())
    {
        if (parameter->getName (100) == "Global Wet / Dry")
        {
            parameter->setValueNotifyingHost (0.0f);
            return true;
        }
    }

    return false;
}

/** A 220 Hz sine at -9 dBFS RMS; defined for every frame, so a host may read it ahead. */
float tone (long frame)
{
    const double amplitude = std::pow (10.0, -9.0 / 20.0) * std::sqrt (2.0);
    return static_cast<float> (amplitude
                               * std::sin (2.0 * M_PI * 220.0 * static_cast<double> (frame) / sampleRate));
}

/** The peak, in dBFS, of what an eighth-order Butterworth high-pass at `edge` lets through of
    `signal` from frame `from` on. */
double peakAboveDb (const std::vector<float>& signal, double edge, std::size_t from)
{
    std::vector<double> x (signal.begin(), signal.end());
    const double w0 = 2.0 * M_PI * edge / sampleRate;

    for (int k = 0; k < 4; ++k)
    {
        const double q = 1.0 / (2.0 * std::cos (M_PI * (2.0 * k + 1.0) / 16.0));
        const double alpha = std::sin (w0) / (2.0 * q);
        const double c = std::cos (w0);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
        const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double z1 = 0.0, z2 = 0.0;

        for (auto& v : x)
        {
            const double y = b0 * v + z1;
            z1 = b1 * v - a1 * y + z2;
            z2 = b2 * v - a2 * y;
            v = y;
        }
    }

    double peak = 0.0;

    for (std::size_t i = from; i < x.size(); ++i)
        peak = std::max (peak, std::fabs (x[i]));

    return 20.0 * std::log10 (std::max (peak, 1.0e-12));
}

/** How the host keeps the track in time with the rest of the session. */
enum class Compensation
{
    // Plays the track's source early by the latency, as hosts do for a track played from disk: a
    // change moves the plug-in's input at a block boundary.
    readsTheTrackAhead,
    // Delays the dry reference (the session's other tracks) by the latency: a change moves the
    // reference, and the track is the plug-in's output as it is.
    delaysTheDryReference,
};

/** What the host does when it learns of a new latency. */
enum class OnLatencyChange
{
    // Applies it some blocks later, at a block boundary, while the plug-in plays on.
    appliesItLater,
    // Stops and restarts the plug-in at once, before its next block, and applies it from there on,
    // as a host does that reads the latency only while the plug-in is stopped.
    restartsThePlugin,
};

/** A host that compensates the plug-in's latency as a DAW does: after every block it reads the
    latency the plug-in reports, and applies a change `applyAfterBlocks` blocks later, at a block
    boundary; or it restarts the plug-in as soon as it learns of a change. Before every block it
    handles the messages pending on its message thread, through which a VST3 tells it of a new
    latency. It plays the tone through the plug-in (both channels) and keeps the track as the
    session hears it, the first channel. */
struct CompensatingHost
{
    CompensatingHost (juce::AudioPluginInstance& pluginToPlay, Compensation compensationToUse,
                      OnLatencyChange onChangeToUse, int blocksToApply)
        : plugin (pluginToPlay)
        , compensation (compensationToUse)
        , onChange (onChangeToUse)
        , applyAfterBlocks (blocksToApply)
    {
    }

    juce::AudioPluginInstance& plugin;
    Compensation compensation;
    OnLatencyChange onChange;
    int applyAfterBlocks;

    int applied = 0;
    int reported = 0;
    int blocksToWait = -1;
    std::vector<float> track;

    bool lastBlockIsSilent() const
    {
        return track.size() >= static_cast<std::size_t> (blockSize)
               && std::all_of (track.end() - blockSize, track.end(), [] (float x) { return x == 0.0f; });
    }

    /** The frame of the tone the dry reference plays at `frame`, with the latency applied now. */
    long referenceFrame (long frame) const
    {
        return compensation == Compensation::readsTheTrackAhead ? frame : frame - applied;
    }

    void runBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }

        if (const auto latency = plugin.getLatencySamples();
            onChange == OnLatencyChange::restartsThePlugin && latency != reported)
        {
            plugin.releaseResources();
            plugin.prepareToPlay (sampleRate, blockSize);
            applied = reported = latency;
        }

        if (blocksToWait >= 0 && blocksToWait-- == 0)
            applied = reported;

        const auto start = static_cast<long> (track.size());
        const long ahead = compensation == Compensation::readsTheTrackAhead ? applied : 0;

        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, tone (start + i + ahead));

        plugin.processBlock (buffer, midi);
        track.insert (track.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);

        if (const auto latency = plugin.getLatencySamples(); latency != reported)
        {
            if (onChange == OnLatencyChange::restartsThePlugin)
                return; // handled before the next block

            reported = latency;
            blocksToWait = applyAfterBlocks - 1;
        }
    }
};
} // namespace

TEST (HostedLatency, QualitySwitchesAreSilentAboveThreeKilohertzInAHostThatCompensatesLatency)
{
    struct Case
    {
        Format format;
        Compensation compensation;
        OnLatencyChange onChange;
        int applyAfterBlocks;
    };

    const Case cases[] = {
        { Format::vst3, Compensation::readsTheTrackAhead, OnLatencyChange::appliesItLater, 2 },
        { Format::vst3, Compensation::delaysTheDryReference, OnLatencyChange::appliesItLater, 2 },
        { Format::vst3, Compensation::readsTheTrackAhead, OnLatencyChange::appliesItLater, 1 },
        { Format::vst3, Compensation::readsTheTrackAhead, OnLatencyChange::restartsThePlugin, 0 },
        { Format::vst3, Compensation::delaysTheDryReference, OnLatencyChange::restartsThePlugin, 0 },
        { Format::lv2, Compensation::readsTheTrackAhead, OnLatencyChange::appliesItLater, 2 },
        { Format::lv2, Compensation::delaysTheDryReference, OnLatencyChange::appliesItLater, 3 },
    };

    constexpr int switchesEachWay = 10;
    constexpr int blocksBetweenSwitches = 30;
    constexpr int firstSwitchBlock = 40;
    // Only against a plug-in that never reports: the wait for the report ends with the report.
    constexpr int mostBlocksUntilReported = 100000;
    constexpr int mostBlocksUntilSilent = 20;
    constexpr int mostMessagesUntilReported = 100000;

    for (const auto& c : cases)
    {
        const auto describe = [] (const Case& d)
        {
            return std::string (nameOf (d.format))
                   + (d.compensation == Compensation::readsTheTrackAhead ? ", reading ahead"
                                                                         : ", delaying the reference")
                   + (d.onChange == OnLatencyChange::restartsThePlugin
                          ? std::string (", restarting the plug-in")
                          : ", applied " + std::to_string (d.applyAfterBlocks) + " block(s) later");
        };
        SCOPED_TRACE (describe (c));
        const auto plugin = load (c.format);
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (setMixToZero (*plugin));
        plugin->prepareToPlay (sampleRate, blockSize);

        CompensatingHost host (*plugin, c.compensation, c.onChange, c.applyAfterBlocks);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        bool high = false;
        int highLatency = 0;

        for (int block = 0; block < firstSwitchBlock; ++block)
            host.runBlock (buffer, midi);

        for (int change = 0; change < 2 * switchesEachWay; ++change)
        {
            // The block before a switch, long after the last one: the track is the reference exactly.
            const auto end = static_cast<long> (host.track.size());

            for (long t = end - blockSize; t < end; ++t)
                ASSERT_EQ (host.track[static_cast<std::size_t> (t)], tone (host.referenceFrame (t)))
                    << "frame " << t << ", " << (high ? "high" : "standard");

            // The plug-in reports the new latency once its output is silent in the new mode, and
            // holds the silence until it has. The host plays on into that silence; a VST3 tells it
            // from the plug-in's own message thread through the host's, so the host waits for that
            // before its next block, whatever the scheduling, as a host running in real time would
            // have it long before. An LV2 host reads the latency port after every block.
            high = ! high;
            const auto before = host.reported;
            ASSERT_TRUE (setQuality (c.format, *plugin, high));

            // A dip's fade is over within a block or two; output that never falls silent is
            // heard in the peak below.
            for (int played = 0; played < mostBlocksUntilSilent && ! host.lastBlockIsSilent(); ++played)
                host.runBlock (buffer, midi);

            if (c.format == Format::vst3)
                for (int wait = 0; plugin->getLatencySamples() == before; ++wait)
                {
                    ASSERT_LT (wait, mostMessagesUntilReported) << "the new latency reaches the host";
                    juce::dispatchNextMessageOnSystemQueue (false);
                }

            for (int wait = 0; host.reported == before; ++wait)
            {
                ASSERT_LT (wait, mostBlocksUntilReported) << "the host takes the new latency";
                host.runBlock (buffer, midi);
            }

            for (int block = 0; block < blocksBetweenSwitches; ++block)
            {
                host.runBlock (buffer, midi);

                if (high)
                    highLatency = std::max (highLatency, host.reported);
                else
                    ASSERT_EQ (host.reported, 0) << "Standard has no latency";
            }
        }

        EXPECT_GT (highLatency, 0) << "High reports its latency";
        const auto end = static_cast<long> (host.track.size());

        for (long t = end - blockSize; t < end; ++t)
            ASSERT_EQ (host.track[static_cast<std::size_t> (t)], tone (host.referenceFrame (t)))
                << "frame " << t;

        // From before the first switch to the end, after the last has settled.
        const auto peak = peakAboveDb (host.track, 3000.0, static_cast<std::size_t> (20 * blockSize));
        EXPECT_LT (peak, -60.0);
        std::printf ("[ figures  ] %s: peak above 3 kHz over %d switches: %.1f dBFS\n", describe (c).c_str(),
                     2 * switchesEachWay, peak);
    }
}

TEST (HostedLatency, BypassInHighIsTheInputDelayedByTheReportedLatencyAcrossBypassSwitches)
{
    for (const auto format : { Format::vst3, Format::lv2 })
    {
        SCOPED_TRACE (nameOf (format));
        const auto plugin = load (format);
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (setMixToZero (*plugin));
        ASSERT_TRUE (setQuality (format, *plugin, true));
        plugin->prepareToPlay (sampleRate, blockSize);

        // High was set at the rate the plug-in had before it was prepared. JUCE's VST3 hosting reads
        // the latency before the plug-in prepares, and learns the figure for the new rate from the
        // plug-in's restart request, which its message loop delivers (an LV2 host reads the port).
        if (format == Format::vst3)
        {
            const auto expected =
                tamarind::BandEngine::latencyFor (tamarind::EngineQuality::high, sampleRate);
            const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 10000.0;

            while (plugin->getLatencySamples() != expected
                   && juce::Time::getMillisecondCounterHiRes() < giveUp)
                juce::dispatchNextMessageOnSystemQueue (true);

            ASSERT_EQ (plugin->getLatencySamples(), expected);
        }

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (11);
        std::vector<float> input[2], output[2];
        int changes = 0;
        bool wasBypassed = false;
        std::vector<int> latencies;

        // Blocks of changing sizes; bypass on and off every few blocks.
        for (int block = 0; block < 120; ++block)
        {
            const int n = 1 + (block * 193) % blockSize;
            const bool bypassed = (block / 4) % 2 == 1;
            changes += bypassed != wasBypassed ? 1 : 0;
            wasBypassed = bypassed;

            juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), 2, n);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    part.setSample (c, i, random.nextFloat() - 0.5f);

            for (int c = 0; c < 2; ++c)
                input[c].insert (input[c].end(), part.getReadPointer (c), part.getReadPointer (c) + n);

            if (bypassed)
                plugin->processBlockBypassed (part, midi);
            else
                plugin->processBlock (part, midi);

            for (int c = 0; c < 2; ++c)
                output[c].insert (output[c].end(), part.getReadPointer (c), part.getReadPointer (c) + n);

            latencies.push_back (plugin->getLatencySamples());
        }

        EXPECT_GT (changes, 20);
        const int latency = latencies.back();
        ASSERT_GT (latency, 0);
        EXPECT_TRUE (std::all_of (latencies.begin(), latencies.end(), [&] (int l) { return l == latency; }));

        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < output[c].size(); ++i)
                ASSERT_EQ (output[c][i],
                           i < static_cast<std::size_t> (latency) ? 0.0f : input[c][i - latency])
                    << "channel " << c << ", frame " << i;
    }
}

namespace
{
/** Silence played through the plug-in on a thread of its own at the pace of real time, as a host's
    audio thread does while its transport stands, so that the plug-in sees audio running. */
struct RealTimeSilence
{
    explicit RealTimeSilence (juce::AudioPluginInstance& p)
        : plugin (p)
    {
        plugin.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~RealTimeSilence()
    {
        running = false;
        thread.join();
        plugin.releaseResources();
    }

    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto start = std::chrono::steady_clock::now();

        for (long frame = 0; running; frame += blockSize)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_until (
                start + std::chrono::duration<double> (static_cast<double> (frame + blockSize) / sampleRate));
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread thread;
};

/** The host's side of a latency report: JUCE's hosting calls its processor listeners when it learns
    of a new latency (a VST3's on the host's message thread, an LV2's on the audio thread, after the
    block that wrote the port). */
struct LatencyListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            latency = processor->getLatencySamples();
    }

    std::atomic<int> latency { 0 };
};
} // namespace

// While audio runs, a quality switch's latency report travels from the host's call through the
// plug-in's timer and its own message thread (which waits for work instead of polling) to the host.
// That takes a few milliseconds; a message thread that missed its wake-up would sit out its wait's
// two-second fallback, past the bound.
TEST (HostedLatency, AReportReachesTheHostPromptlyWhileAudioRuns)
{
    constexpr auto generousBound = std::chrono::milliseconds (1000);
    constexpr int switches = 6;

    for (const auto format : { Format::vst3, Format::lv2 })
    {
        SCOPED_TRACE (nameOf (format));
        const auto plugin = load (format);
        ASSERT_NE (plugin, nullptr);
        LatencyListener listener;
        plugin->addListener (&listener);

        {
            RealTimeSilence audio (*plugin);

            while (audio.blocks < 4)
                juce::dispatchNextMessageOnSystemQueue (false);

            std::chrono::steady_clock::duration slowest {};
            bool high = false;

            for (int change = 0; change < switches; ++change)
            {
                high = ! high;
                const auto before = listener.latency.load();
                const auto start = std::chrono::steady_clock::now();
                ASSERT_TRUE (setQuality (format, *plugin, high));

                while (listener.latency == before && std::chrono::steady_clock::now() - start < generousBound)
                    if (! juce::dispatchNextMessageOnSystemQueue (true))
                        std::this_thread::yield();

                const auto took = std::chrono::steady_clock::now() - start;
                ASSERT_NE (listener.latency.load(), before)
                    << "switch " << change << ": no report within the bound";
                ASSERT_EQ (listener.latency.load() > 0, high);
                slowest = std::max (slowest, took);
            }

            std::printf ("[ figures  ] %s: slowest of %d latency reports with audio running: %.1f ms\n",
                         nameOf (format), switches,
                         std::chrono::duration<double, std::milli> (slowest).count());
        }

        plugin->removeListener (&listener);
    }
}
