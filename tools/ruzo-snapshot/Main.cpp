// ruzo-snapshot: writes a PNG of Ruzo's editor without a display. The plug-in's own code runs in
// this process: a factory program is applied, a few seconds of the built-in demo are played
// through the processor while the editor is open (so the meters and the spectrum capture have
// real audio), and the editor is rendered with JUCE's software renderer.

#include "DemoSong.h"
#include "editor/Content.h"
#include "editor/TamarindAudioProcessorEditor.h"
#include "processor/TamarindAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace
{
constexpr int sampleRate = 48000;
constexpr int blockSize = 512;
constexpr double defaultSeconds = 3.0;
constexpr const char* defaultProgram = "Light Fuzz";

const char* const usage = R"(usage: ruzo-snapshot [OUTPUT.png] [options]

Writes a picture of Ruzo's editor (default: editor.png). No display is needed.

  --size WxH        window size at 100 %, within 1100x760 ... 1600x1100 (default 1280x820)
  --scale PERCENT   the editor's size: 75, 100, 125, 150 or 200 (default 100)
  --program NAME    factory program to show (default "Light Fuzz")
  --seconds S       seconds of the demo to play before the picture (default 3, at most 8)
  --help            this text
)";

struct Options
{
    juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile ("editor.png");
    int width = TamarindAudioProcessorEditor::defaultWidth;
    int height = TamarindAudioProcessorEditor::defaultHeight;
    juce::String program = defaultProgram;
    double seconds = defaultSeconds;
    int scale = 100;
};

bool parseSize (const juce::String& text, Options& options)
{
    const auto w = text.upToFirstOccurrenceOf ("x", false, false);
    const auto h = text.fromFirstOccurrenceOf ("x", false, false);

    if (! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789") || w.isEmpty() || h.isEmpty()
        || w.length() > 5 || h.length() > 5)
        return false;

    options.width = w.getIntValue();
    options.height = h.getIntValue();
    return juce::isPositiveAndNotGreaterThan (options.width - TamarindAudioProcessorEditor::minimumWidth,
                                              TamarindAudioProcessorEditor::maximumWidth
                                                  - TamarindAudioProcessorEditor::minimumWidth)
           && juce::isPositiveAndNotGreaterThan (options.height - TamarindAudioProcessorEditor::minimumHeight,
                                                 TamarindAudioProcessorEditor::maximumHeight
                                                     - TamarindAudioProcessorEditor::minimumHeight);
}

/** Returns an error text, or an empty string when the arguments were understood. */
juce::String parse (const juce::StringArray& args, Options& options, bool& helpOnly)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();

        if (arg == "--help" || arg == "-h")
        {
            helpOnly = true;
            return {};
        }

        if (arg == "--size" || arg == "--program" || arg == "--seconds" || arg == "--scale")
        {
            if (! hasValue)
                return arg + " needs a value";

            const auto value = args[++i];

            if (arg == "--size" && ! parseSize (value, options))
                return "--size must be WxH within 1100x760 ... 1600x1100, not \"" + value + "\"";

            if (arg == "--program")
                options.program = value;

            if (arg == "--scale")
            {
                options.scale =
                    value.containsOnly ("0123456789") && value.length() <= 3 ? value.getIntValue() : 0;

                if (tamarind::validEditorScale (options.scale) == tamarind::editorScaleNotChosen)
                    return "--scale must be 75, 100, 125, 150 or 200, not \"" + value + "\"";
            }

            if (arg == "--seconds")
            {
                options.seconds = value.getDoubleValue();

                if (! (options.seconds >= 0.0 && options.seconds <= 8.0)
                    || ! value.containsOnly ("0123456789."))
                    return "--seconds must be a number from 0 to 8, not \"" + value + "\"";
            }

            continue;
        }

        if (arg.startsWith ("-"))
            return "unknown option " + arg;

        options.output = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }

    return {};
}

int findProgram (TamarindAudioProcessor& processor, const juce::String& name)
{
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i).equalsIgnoreCase (name))
            return i;

    return -1;
}

/** Plays the demo's first seconds through the processor, block by block, as a host would. */
void playDemo (TamarindAudioProcessor& processor, double seconds)
{
    const auto demo = tamarind::render::synthesiseDemo (sampleRate);
    const int frames = std::min (demo.frames(), static_cast<int> (seconds * sampleRate));

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < frames; start += blockSize)
    {
        const int count = std::min (blockSize, frames - start);
        buffer.setSize (2, count, false, false, true);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                buffer.setSample (c, i,
                                  demo.interleaved[static_cast<std::size_t> ((start + i) * demo.channels
                                                                             + c % demo.channels)]);

        processor.processBlock (buffer, midi);
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The picture is rendered without a window: stay off every X server, which JUCE would otherwise
    // look for on DISPLAY or, without one, on ":0" (a name without a colon is no display at all).
    setenv ("DISPLAY", "none", 1);

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    bool helpOnly = false;

    if (const auto error = parse (args, options, helpOnly); error.isNotEmpty())
    {
        std::cerr << "ruzo-snapshot: " << error << "\n\n" << usage;
        return 2;
    }

    if (helpOnly)
    {
        std::cout << usage;
        return 0;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<TamarindAudioProcessor>();

    const int program = findProgram (*processor, options.program);

    if (program < 0)
    {
        std::cerr << "ruzo-snapshot: no factory program named \"" << options.program << "\"\n";
        return 2;
    }

    processor->setCurrentProgram (program);
    processor->setEditorScale (options.scale);

    // The editor first: while it is open, the processor captures audio for its spectrum.
    std::unique_ptr<TamarindAudioProcessorEditor> editor (
        static_cast<TamarindAudioProcessorEditor*> (processor->createEditor()));
    auto& content = editor->getContent();
    content.stopTimer();
    const auto scale = editor->getContentScale();
    editor->setSize (juce::roundToInt (static_cast<float> (options.width) * scale),
                     juce::roundToInt (static_cast<float> (options.height) * scale));

    playDemo (*processor, options.seconds);

    // One tick takes in the newest meter readings, program and spectrum data.
    static_cast<juce::Timer&> (content).timerCallback();

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    options.output.deleteFile();
    juce::FileOutputStream out (options.output);

    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
    {
        std::cerr << "ruzo-snapshot: cannot write " << options.output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "wrote " << options.output.getFullPathName() << " (" << image.getWidth() << " x "
              << image.getHeight() << ", " << options.program << ")\n";
    return 0;
}
