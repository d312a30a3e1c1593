// The installed package as a VST3 host sees it, run by package_test.sh after installing: JUCE's VST3
// hosting scans the standard folders and must find Ruzo in the one given, load it from there and
// open its editor. The editor's spectrum makes the plug-in create its FFT, and the FFTW that JUCE
// loads for it must be the runtime library, libfftw3f.so.3, not the development package's
// libfftw3f.so. Prints what it found; exits with 0 when all holds, 1 otherwise.

#include "PluginHost.h"
#include "VirtualDisplay.h"

#include <chrono>
#include <functional>
#include <iostream>
#include <link.h>
#include <string>
#include <vector>

namespace juce
{
// JUCE's own step of its message loop; JUCE is built without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Generous: the editor opens within a second on an idle machine.
constexpr auto fftwDeadline = std::chrono::minutes (2);

std::vector<std::string> loadedObjects()
{
    std::vector<std::string> names;
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data)
        {
            static_cast<std::vector<std::string>*> (data)->push_back (
                info->dlpi_name != nullptr ? info->dlpi_name : "");
            return 0;
        },
        &names);
    return names;
}

/** The loaded FFTW objects, by the name the dynamic loader found them under. */
std::vector<std::string> loadedFftw()
{
    std::vector<std::string> fftw;

    for (const auto& name : loadedObjects())
        if (name.find ("libfftw3f") != std::string::npos)
            fftw.push_back (name);

    return fftw;
}

bool endsWith (const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
}

void runMessagesUntil (const std::function<bool()>& done, std::chrono::steady_clock::duration deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;

    while (! done() && std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

void deliverPending()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

int check (const juce::File& expectedBundle)
{
    juce::VST3PluginFormat format;
    const auto found = format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false);
    std::cout << "JUCE's VST3 hosting searched " << format.getDefaultLocationsToSearch().toString()
              << " and found: " << found.joinIntoString (", ") << "\n";

    if (! found.contains (expectedBundle.getFullPathName()))
    {
        std::cout << "FAIL: " << expectedBundle.getFullPathName() << " was not found\n";
        return 1;
    }

    juce::String error;
    juce::PluginDescription description;
    auto plugin = ruzo::host::loadVst3 (expectedBundle, 48000.0, 512, error, &description);

    if (plugin == nullptr)
    {
        std::cout << "FAIL: loading " << expectedBundle.getFullPathName() << ": " << error << "\n";
        return 1;
    }

    std::cout << "loaded " << description.name << " " << description.version << " from "
              << description.fileOrIdentifier << "\n";

    if (description.name != "Ruzo" || description.fileOrIdentifier != expectedBundle.getFullPathName())
    {
        std::cout << "FAIL: not Ruzo from " << expectedBundle.getFullPathName() << "\n";
        return 1;
    }

    if (! loadedFftw().empty())
        std::cout << "(FFTW was loaded before the editor opened)\n";

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());

    if (editor == nullptr)
    {
        std::cout << "FAIL: the plug-in opened no editor\n";
        return 1;
    }

    editor->addToDesktop (0);
    editor->setVisible (true);
    runMessagesUntil ([] { return ! loadedFftw().empty(); }, fftwDeadline);
    const auto fftw = loadedFftw();

    deliverPending();
    editor.reset();
    deliverPending();
    plugin.reset();

    std::cout << "FFTW objects loaded:";

    for (const auto& name : fftw)
        std::cout << " " << name;

    std::cout << (fftw.empty() ? " none\n" : "\n");

    if (fftw.size() != 1 || ! endsWith (fftw.front(), "/libfftw3f.so.3"))
    {
        std::cout << "FAIL: the plug-in's spectrum did not load FFTW as libfftw3f.so.3\n";
        return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: ruzo_installed_plugin_check /usr/lib/vst3/Ruzo.vst3\n";
        return 2;
    }

    // The editor needs a display; the server is the check's own.
    const ruzo::test::VirtualDisplay display;

    if (! display.isRunning())
    {
        std::cout << "FAIL: no X server: " << display.getError() << "\n";
        return 1;
    }

    ruzo::host::prepareProcessForHosting();
    const juce::ScopedJuceInitialiser_GUI juce;
    return check (juce::File (argv[1]));
}
