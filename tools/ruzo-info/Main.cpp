// Loads the built Ruzo.vst3 through JUCE's VST3 hosting and prints what a host sees: identity,
// buses and parameters.

#include "PluginHost.h"

#include <iostream>

namespace
{
// Lists input buses, then output buses, each as "in NAME: LAYOUT" or "out NAME: LAYOUT", joined by
// commas; a bus getBus returns as null is skipped.
juce::String describeLayout (const juce::AudioProcessor& processor)
{
    juce::StringArray parts;

    for (const auto isInput : { true, false })
        for (int bus = 0; bus < processor.getBusCount (isInput); ++bus)
            if (const auto* b = processor.getBus (isInput, bus))
                parts.add ((isInput ? "in " : "out ") + b->getName() + ": "
                           + b->getCurrentLayout().getDescription());

    return parts.joinIntoString (", ");
}

int run (const juce::File& bundle)
{
    juce::String error;
    juce::PluginDescription description;
    // Instantiated at a fixed 48 kHz and 512-frame blocks; description receives the scanned
    // description that supplies the identity lines below.
    auto plugin = ruzo::host::loadVst3 (bundle, 48000.0, 512, error, &description);

    if (plugin == nullptr)
    {
        std::cerr << "ruzo-info: " << error << "\n";
        // Exit status 2 marks a bundle that could not be loaded; a full listing returns 0.
        return 2;
    }

    // The mono line asks whether the plug-in accepts one mono input bus with one mono output bus.
    std::cout << "Plug-in:      " << description.name << "\n"
              << "Vendor:       " << description.manufacturerName << "\n"
              << "Version:      " << description.version << "\n"
              << "Category:     " << description.category << "\n"
              << "Format:       " << description.pluginFormatName << "\n"
              << "Identifier:   " << description.createIdentifierString() << "\n"
              << "Buses:        " << describeLayout (*plugin) << "\n"
              << "Mono layout:  "
              << (plugin->checkBusesLayoutSupported (
                      { { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } })
                      ? "accepted"
                      : "refused")
              << "\n"
              << "Tail:         " << plugin->getTailLengthSeconds() << " s\n"
              << "Programs:     " << plugin->getNumPrograms() << "\n"
              << "Parameters:   " << plugin->getParameters().size() << "\n";

    for (auto* parameter : plugin->getParameters())
    {
        const auto steps = parameter->isDiscrete() ? juce::String (parameter->getNumSteps()) + " steps"
                                                   : juce::String ("continuous");
        // Each value is joined to its label and trimmed before padding, so a parameter without a
        // label leaves no trailing space inside its column.
        std::cout
            << "  " << juce::String (parameter->getParameterIndex()).paddedLeft (' ', 2) << "  "
            << parameter->getName (64).paddedRight (' ', 18) << " default "
            << (parameter->getText (parameter->getDefaultValue(), 64) + " " + parameter->getLabel())
                   .trim()
                   .paddedRight (' ', 14)
            << " now "
            << (parameter->getCurrentValueAsText() + " " + parameter->getLabel()).trim().paddedRight (' ', 14)
            << steps << "\n";
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // DISPLAY must be set before the JUCE initialiser below starts; Xlib's thread support and
    // error handlers follow.
    ruzo::host::keepOffDisplays();
    ruzo::host::prepareProcessForHosting();
    juce::ScopedJuceInitialiser_GUI juce;

    // An argument is resolved against the working directory, and an absolute path stands as given;
    // without one, the built-in RUZO_VST3_BUNDLE path is used.
    const auto bundle = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File (RUZO_VST3_BUNDLE);
    return run (bundle);
}
