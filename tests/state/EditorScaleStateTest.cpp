// The editor size a user chose travels with the saved state as a child the parameter reader
// ignores; anything but an offered size reads as none chosen.

#include "StateDocuments.h"
#include "processor/TamarindAudioProcessor.h"

#include <gtest/gtest.h>

using namespace ruzo::test;

namespace
{
// Serialises the processor's whole state, the parameters together with any extra children, into a
// fresh block.
juce::MemoryBlock stateOf (TamarindAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (TamarindAudioProcessor& processor, const juce::MemoryBlock& block)
{
    // The size is narrowed to int because setStateInformation takes an int.
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace

TEST (EditorScaleState, NoneChosenWritesExactlyTheParametersDocument)
{
    TamarindAudioProcessor processor;
    EXPECT_EQ (processor.getEditorScale(), tamarind::editorScaleNotChosen);

    // The reference document: createState given only the parameters.
    const auto plain = tamarind::createState (processor.params).toXmlString();
    // Standard quality and no chosen size add nothing, so the result matches the plain document
    // exactly.
    EXPECT_EQ (tamarind::createState (processor.params, tamarind::EngineQuality::standard,
                                      tamarind::editorScaleNotChosen)
                   .toXmlString(),
               plain);
    EXPECT_FALSE (textOf (stateOf (processor)).contains ("EDITOR"));

    // A size that is not offered is not written either.
    EXPECT_EQ (tamarind::createState (processor.params, tamarind::EngineQuality::standard, 130).toXmlString(),
               plain);

    // An offered size is written as a single EDITOR child with the percent in its scale attribute.
    processor.setEditorScale (125);
    EXPECT_TRUE (textOf (stateOf (processor)).contains ("<EDITOR scale=\"125\"/>"));
}

TEST (EditorScaleState, EveryOfferedSizeRoundTripsThroughTheProcessor)
{
    for (const auto percent : tamarind::editorScaleChoices)
    {
        TamarindAudioProcessor source;
        source.setEditorScale (percent);
        // Moves an edge away from its default so that the value comparison below tests something.
        source.params.setEdge (2, 1000.0f);
        const auto saved = stateOf (source);

        TamarindAudioProcessor target;
        restore (target, saved);
        EXPECT_EQ (target.getEditorScale(), percent);
        // Saving the restored processor gives back the same bytes, so nothing is lost or added on
        // the way through.
        EXPECT_EQ (stateOf (target), saved) << percent;

        // What an older reader does with the same document: the parameters, nothing less.
        tamarind::EngineQuality quality {};
        TamarindAudioProcessor older;
        // restoreStateFromBlob reads only the parameters and reports quality through its last
        // argument; the EDITOR child must not make it fail.
        EXPECT_TRUE (tamarind::restoreStateFromBlob (older.params, saved.getData(),
                                                     static_cast<int> (saved.getSize()), quality));
        EXPECT_EQ (older.params.store->read().values, source.params.store->read().values);
    }

    // A state from before the size existed leaves the choice to the desktop again.
    TamarindAudioProcessor target;
    target.setEditorScale (150);
    TamarindAudioProcessor plain;
    // A saved state with no EDITOR child resets a chosen size instead of keeping it.
    restore (target, stateOf (plain));
    EXPECT_EQ (target.getEditorScale(), tamarind::editorScaleNotChosen);

    // A document the parameter reader rejects changes the size no more than anything else.
    target.setEditorScale (150);
    // A mix of 7 makes the parameter reader reject the whole document, so the size must stay at
    // 150.
    const auto broken = wrapText (withValue ("mix", "7"));
    restore (target, broken);
    EXPECT_EQ (target.getEditorScale(), 150);

    // Sizes set directly are held to the offered ones as well.
    for (const auto bad : { 0, 1, 99, 101, 300, -75, 2147483647 })
    {
        target.setEditorScale (bad);
        EXPECT_EQ (target.getEditorScale(), tamarind::editorScaleNotChosen) << bad;
    }
}

TEST (EditorScaleState, HostileSizesReadAsNoneChosenAndTheParametersStillLoad)
{
    struct Case
    {
        const char* label;
        juce::String extra;
        int expected;
    };

    const Case cases[] {
        { "offered", "<EDITOR scale=\"75\"/>", 75 },
        { "missing", "", tamarind::editorScaleNotChosen },
        { "not offered", "<EDITOR scale=\"130\"/>", tamarind::editorScaleNotChosen },
        { "zero", "<EDITOR scale=\"0\"/>", tamarind::editorScaleNotChosen },
        { "negative", "<EDITOR scale=\"-150\"/>", tamarind::editorScaleNotChosen },
        { "fraction", "<EDITOR scale=\"150.0\"/>", tamarind::editorScaleNotChosen },
        { "spaced", "<EDITOR scale=\" 150\"/>", tamarind::editorScaleNotChosen },
        { "text", "<EDITOR scale=\"large\"/>", tamarind::editorScaleNotChosen },
        { "huge", "<EDITOR scale=\"" + juce::String::repeatedString ("9", 400) + "\"/>",
          tamarind::editorScaleNotChosen },
        { "wrapping", "<EDITOR scale=\"4294967446\"/>", tamarind::editorScaleNotChosen },
        { "no size", "<EDITOR/>", tamarind::editorScaleNotChosen },
        { "empty", "<EDITOR scale=\"\"/>", tamarind::editorScaleNotChosen },
        { "nested", "<EDITOR><EDITOR scale=\"200\"/></EDITOR>", tamarind::editorScaleNotChosen },
        { "first of two", "<EDITOR scale=\"200\"/><EDITOR scale=\"75\"/>", 200 },
        { "beside quality", "<QUALITY value=\"high\"/><EDITOR scale=\"125\"/>", 125 },
    };

    // The cases show that only a plain integer from the offered set counts, only an EDITOR child
    // placed directly in the document is read, and the first of two such children wins.
    for (const auto& c : cases)
    {
        const auto text = document (current, baseParams(), c.extra);
        TamarindAudioProcessor target;
        // Set first, so that a rejected size visibly falls back to none chosen instead of merely
        // staying unchosen.
        target.setEditorScale (100);
        const auto before = target.stateChangeCounter.load();
        restore (target, wrapText (text));

        EXPECT_EQ (target.getEditorScale(), c.expected) << c.label;
        // Each restore counts as exactly one state change, whatever happens to the size.
        EXPECT_EQ (target.stateChangeCounter.load(), before + 1) << c.label;
        EXPECT_EQ (target.params.store->read().factoryProgram, 7) << c.label;
        // The same text still passes the parameter reader, so a bad size never costs the
        // parameters.
        EXPECT_TRUE (load (text, c.label).has_value()) << c.label;
    }
}
