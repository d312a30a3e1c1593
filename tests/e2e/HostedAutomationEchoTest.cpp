// Automation a host plays into the plug-in must not come back to the host as if the plug-in (or its
// user) had moved the parameter: a host records such reports as touches, which in its automation
// write or touch modes overwrites the lane being played. Both bundles, with the editor closed and
// open (the editor follows automation, and must not send what it is shown back).

#include "HostedPlugin.h"

#include "HostedEditorSupport.h"
#include "PrivateHome.h"

#include <array>
#include <atomic>
#include <cmath>
#include <sstream>

using ruzo::test::AudioThread;
using ruzo::test::HostWindow;
using ruzo::test::runOneRound;

namespace
{
// JUCE's LV2 hosting also reads ~/.lv2, where an installed Ruzo would shadow the bundle under test.
const ruzo::test::PrivateHome privateHome;

constexpr int parameterCount = 18;

/** Every report the plug-in makes to the host about a parameter, from any thread. */
struct ReportsToHost final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int index, float) override { count (values, index); }

    void parameterGestureChanged (int index, bool) override { count (gestures, index); }

    static void count (std::array<std::atomic<int>, parameterCount>& counts, int index)
    {
        if (0 <= index && index < parameterCount)
            counts[static_cast<std::size_t> (index)].fetch_add (1);
    }

    std::string describe (const juce::AudioPluginInstance& plugin) const
    {
        std::ostringstream text;

        for (int i = 0; i < parameterCount; ++i)
        {
            const auto valueReports = values[static_cast<std::size_t> (i)].load();
            const auto gestureReports = gestures[static_cast<std::size_t> (i)].load();

            if (valueReports + gestureReports > 0)
                text << "\n  " << plugin.getParameters()[i]->getName (64) << ": " << valueReports
                     << " values, " << gestureReports << " gesture changes";
        }

        return text.str();
    }

    int total() const
    {
        int sum = 0;

        for (int i = 0; i < parameterCount; ++i)
            sum +=
                values[static_cast<std::size_t> (i)].load() + gestures[static_cast<std::size_t> (i)].load();

        return sum;
    }

    std::array<std::atomic<int>, parameterCount> values {};
    std::array<std::atomic<int>, parameterCount> gestures {};
};

/** Runs the host's loop for a while, so that timers of the host and the plug-in get their turns. */
void runFor (double milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        runOneRound();
}

// Input, curve, band 1 drive, band 2 level, the middle edge (within its neighbours' half octaves)
// and the mix: each kind of parameter the host can automate.
constexpr std::array<int, 6> automated { 0, 2, 4, 7, 14, 17 };

float automationValue (const juce::AudioProcessorParameter& parameter, int step)
{
    if (parameter.getNumSteps() == 5)
        return static_cast<float> (step % 5) / 4.0f;

    const auto swing = 0.05f * std::sin (0.7f * static_cast<float> (step));
    return juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue() + swing);
}

struct Case
{
    const char* name;
    bool isLv2;
    bool editorOpen;
};

void PrintTo (const Case& c, std::ostream* out)
{
    *out << c.name;
}

constexpr Case cases[] = {
    { "VST3", false, false },
    { "VST3WithEditor", false, true },
    { "LV2", true, false },
    { "LV2WithEditor", true, true },
};

class HostedAutomation : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (HostedAutomation, IsNotEchoedBackToTheHost)
{
    const auto& param = GetParam();
    juce::String error;
    auto plugin = param.isLv2
                      ? ruzo::host::loadLv2 (juce::File (RUZO_LV2_BUNDLE), RUZO_LV2_URI,
                                             ruzo::test::hostSampleRate, ruzo::test::hostBlockSize, error)
                      : ruzo::host::loadVst3 (juce::File (RUZO_VST3_BUNDLE), ruzo::test::hostSampleRate,
                                              ruzo::test::hostBlockSize, error);
    ASSERT_NE (plugin, nullptr) << error;

    AudioThread audio (*plugin, AudioThread::defaultSignal, AudioThread::Pace::realTime);
    std::unique_ptr<HostWindow> window;

    if (param.editorOpen)
    {
        window = std::make_unique<HostWindow> (*plugin);
        ASSERT_NE (window->editor, nullptr);
    }

    // What the plug-in reports of its own accord after loading (every value, for hosts that show
    // nothing until told) is over before the host starts to listen.
    runFor (300.0);

    ReportsToHost reports;

    for (auto* parameter : plugin->getParameters())
        parameter->addListener (&reports);

    for (int step = 1; step <= 12; ++step)
    {
        for (const auto index : automated)
        {
            auto* parameter = plugin->getParameters()[index];
            parameter->setValue (automationValue (*parameter, step));
        }

        runFor (40.0);
    }

    runFor (300.0);

    for (auto* parameter : plugin->getParameters())
        parameter->removeListener (&reports);

    EXPECT_EQ (reports.total(), 0) << "reports to the host during automation:" << reports.describe (*plugin);
}

INSTANTIATE_TEST_SUITE_P (BothFormats, HostedAutomation, ::testing::ValuesIn (cases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
