/*
 * Tests the saved-state round trip: the document layout the processor writes, bit-exact restore
 * into a fresh instance, the rules the reader applies to attributes and values, and the checks on
 * the outer blob. Most documents come from the shared helpers as the valid base set with one
 * change. load applies each document to a fresh StateHost and returns a snapshot only when the
 * state counter moved, so every case also checks the all-or-nothing behaviour. The local helpers
 * drop a parameter, find a slot by identifier and read a range start. A final test covers the
 * quality child, which travels beside the parameters and is read on its own.
 */
#include "StateDocuments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

using namespace ruzo::test;
using tamarind::numParameters;

namespace
{
// Builds the base document with every PARAM whose id equals id removed, under the given root
// attributes. Removing "mix" produces the missing-mix cases, whose outcome depends on the version.
juce::String without (const char* id, const juce::String& rootAttributes)
{
    auto params = baseParams();
    params.erase (std::remove_if (params.begin(), params.end(), [id] (const Param& p) { return p.id == id; }),
                  params.end());
    return document (rootAttributes, params);
}

// A linear search over the identifier list. An unknown id returns 0, the input slot, so callers
// pass only known ids.
std::size_t indexOf (const char* id)
{
    for (std::size_t i = 0; i < numParameters; ++i)
        if (juce::String (identifiers[i]) == id)
            return i;

    return 0;
}

// Builds a throwaway host only to read the range start. The edge0 case expects this float, not the
// decimal written in the document.
float rangeStartOf (std::size_t index)
{
    StateHost host;
    return host.params.parameters[index]->getNormalisableRange().start;
}
} // namespace

// Setting edge2 to 1000 makes its value recognisable. The layout check then requires the root
// attributes in the order factoryProgram, stateVersion (version 3), and eighteen PARAM children in
// identifier order, each with id before value.
TEST (StateDocument, WrittenDocumentHasTheSavedLayout)
{
    StateHost host;
    host.params.setEdge (2, 1000.0f);
    auto xml = juce::parseXML (textOf (saveState (host)));
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "TamarindState");
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "factoryProgram");
    EXPECT_EQ (xml->getAttributeValue (0), "0");
    EXPECT_EQ (xml->getAttributeName (1), "stateVersion");
    EXPECT_EQ (xml->getAttributeValue (1), "3");
    ASSERT_EQ (xml->getNumChildElements(), 18);

    for (int i = 0; i < 18; ++i)
    {
        const auto* child = xml->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "PARAM");
        ASSERT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeValue (0), identifiers[i]);
        EXPECT_EQ (child->getAttributeName (1), "value");
        // Each value is the stored float widened to double and formatted by juce::var, which is
        // why 1000 appears as "1000.0".
        EXPECT_EQ (
            child->getAttributeValue (1),
            juce::var (static_cast<double> (host.params.store->read().values[static_cast<std::size_t> (i)]))
                .toString());
    }

    // Child 14 is edge2 and child 17 is mix, at its start-up value of 1.
    EXPECT_EQ (xml->getChildElement (14)->getAttributeValue (1), "1000.0");
    EXPECT_EQ (xml->getChildElement (17)->getAttributeValue (1), "1.0");
}

// The fixed seed 7 makes all 50 rounds repeatable.
TEST (StateDocument, SavedStateRestoresBitForBitInAFreshInstance)
{
    std::mt19937 random (7);

    for (int round = 0; round < 50; ++round)
    {
        StateHost source;

        // Values anywhere in each range, factory residues and the range ends included.
        for (auto* parameter : source.params.parameters)
        {
            const auto& range = parameter->getNormalisableRange();
            // Pick 0 gives the range start, pick 1 the range end, and picks 2 and 3 a random point
            // mapped through convertFrom0to1. The exact ends must round-trip too.
            const auto pick = std::uniform_int_distribution<int> (0, 3) (random);
            const auto value =
                pick == 0 ? range.start
                : pick == 1
                    ? range.end
                    : range.convertFrom0to1 (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
            parameter->setPhysicalValue (value);
        }

        // Applies factory program round % 41 over the random values.
        source.params.applyFactoryProgram (
            tamarind::factoryPrograms[static_cast<std::size_t> (round % 41)].settings, false, -1);
        // Writes the recorded program straight into the store, so it differs from the applied one.
        // For example, round 6 applies program 6 but records 42 % 41 = 1.
        source.params.store->update ([round] (tamarind::ParameterSnapshot& s)
                                     { s.factoryProgram = (round * 7) % 41; });

        // Odd rounds add a tiny negative value, which must also survive the text round trip bit
        // for bit.
        if (round % 2 == 1)
            source.params.findParameter ("pre2")->setPhysicalValue (-1.0e-7f);

        StateHost target;
        restore (target, saveState (source));

        // A fresh target reads 2 after one accepted restore, matching the count after a single
        // editor selection.
        EXPECT_TRUE (sameSnapshot (target.params.store->read(), source.params.store->read())) << round;
        EXPECT_EQ (target.getCurrentProgram(), (round * 7) % 41);
        EXPECT_EQ (target.stateChangeCounter.load(), 2u);
    }
}

TEST (StateDocument, ReaderRules)
{
    struct Case
    {
        const char* label;
        juce::String text;
        bool accepted;
        // The default 7 matches the factoryProgram attribute in current. A null checkedId means
        // only acceptance and the program are checked.
        int program = 7;
        const char* checkedId = nullptr;
        float checkedValue = 0.0f;
    };

    auto params = baseParams();
    auto duplicateEdge = params;
    // edge2 appears twice, with the same value as the base set; the reader must still reject it.
    duplicateEdge.push_back ({ "edge2", "752.64" });
    auto otherCase = params;
    // Renaming slot 14 leaves no edge2 at all, because identifiers are matched with case.
    otherCase[14].id = "Edge2";
    auto extraCase = params;
    // An extra "Edge2" with a non-number value is an unknown identifier, so it must be ignored.
    extraCase.push_back ({ "Edge2", "not a number" });
    auto noValue = params;
    // Slot 3 is solo, so this variant writes its PARAM with no value attribute.
    noValue[3].hasValue = false;
    auto unknownId = params;
    unknownId.push_back ({ "edge5", "nonsense" });
    auto edgeStart = rangeStartOf (indexOf ("edge0"));

    // Versions: missing, 1, 2, 3 and "003" are accepted; 0, 4, decimals, blanks, signs, empty and
    // 4294967299 are rejected. That last value is 2^32 + 3, so truncating it to 32 bits would
    // wrongly yield 3. Programs 0 to 40 are accepted, "-0" and a missing attribute give 0, and mix
    // is required only from version 3.
    const Case cases[] = {
        { "complete version 3 document", document (current, params), true, 7, "edge2", 752.64f },
        { "version 2", document (" factoryProgram=\"7\" stateVersion=\"2\"", params), true },
        { "version 1", document (" factoryProgram=\"7\" stateVersion=\"1\"", params), true },
        { "no version", document (" factoryProgram=\"7\"", params), true },
        { "version written with leading zeros",
          document (" factoryProgram=\"7\" stateVersion=\"003\"", params), true },
        { "version 4", document (" factoryProgram=\"7\" stateVersion=\"4\"", params), false },
        { "version 0", document (" factoryProgram=\"7\" stateVersion=\"0\"", params), false },
        { "version 3.0", document (" factoryProgram=\"7\" stateVersion=\"3.0\"", params), false },
        { "version with a blank before", document (" factoryProgram=\"7\" stateVersion=\" 3\"", params),
          false },
        { "version with a blank after", document (" factoryProgram=\"7\" stateVersion=\"3 \"", params),
          false },
        { "version with a plus sign", document (" factoryProgram=\"7\" stateVersion=\"+3\"", params), false },
        { "empty version", document (" factoryProgram=\"7\" stateVersion=\"\"", params), false },
        { "version beyond 32 bits", document (" factoryProgram=\"7\" stateVersion=\"4294967299\"", params),
          false },
        { "program 40", document (" factoryProgram=\"40\" stateVersion=\"3\"", params), true, 40 },
        { "program 0", document (" factoryProgram=\"0\" stateVersion=\"3\"", params), true, 0 },
        { "program minus zero", document (" factoryProgram=\"-0\" stateVersion=\"3\"", params), true, 0 },
        { "no program", document (" stateVersion=\"3\"", params), true, 0 },
        { "program 41", document (" factoryProgram=\"41\" stateVersion=\"3\"", params), false },
        { "program -1", document (" factoryProgram=\"-1\" stateVersion=\"3\"", params), false },
        { "program as a lone minus", document (" factoryProgram=\"-\" stateVersion=\"3\"", params), false },
        { "program -2147483649", document (" factoryProgram=\"-2147483649\" stateVersion=\"3\"", params),
          false },
        { "no mix in version 3", without ("mix", current), false },
        { "no mix in version 2", without ("mix", " factoryProgram=\"7\" stateVersion=\"2\""), true, 7, "mix",
          1.0f },
        { "no mix in version 1", without ("mix", " factoryProgram=\"7\" stateVersion=\"1\""), true, 7, "mix",
          1.0f },
        { "no mix and no version", without ("mix", " factoryProgram=\"7\""), true, 7, "mix", 1.0f },
        { "mix present in version 2", document (" factoryProgram=\"7\" stateVersion=\"2\"", params), true, 7,
          "mix", 0.75f },
        { "no edge3 in version 2", without ("edge3", " factoryProgram=\"7\" stateVersion=\"2\""), false },
        { "edge2 twice with equal values", document (current, duplicateEdge), false },
        { "Edge2 instead of edge2", document (current, otherCase), false },
        { "Edge2 beside edge2 is ignored", document (current, extraCase), true, 7, "edge2", 752.64f },
        { "unknown identifier is ignored", document (current, unknownId), true },
        { "other children and attributes are ignored",
          document (current + " colour=\"red\"", params,
                    "<Extra value=\"x\"><PARAM id=\"input\" value=\"9\"/></Extra>"),
          true, 7, "input", 6.5f },
        { "a parameter without value", document (current, noValue), false },
        { "root of another type",
          juce::String (document (current, params)).replace ("TamarindState", "tamarindState"), false },
        { "edge0 24.9999, below the range", withValue ("edge0", "24.9999"), false },
        { "edge0 24.99999, the range start as a float", withValue ("edge0", "24.99999"), true, 7, "edge0",
          edgeStart },
        { "edge0 25", withValue ("edge0", "25"), true, 7, "edge0", 25.0f },
        { "edge4 22050", withValue ("edge4", "22050"), true, 7, "edge4", 22050.0f },
        { "edge4 22050.02, above the range", withValue ("edge4", "22050.02"), false },
        { "input 20.0000038", withValue ("input", "20.0000038"), true, 7, "input", 20.0000038f },
        { "input 20.00001", withValue ("input", "20.00001"), false },
        { "pre0 24.000001 rounds above 24", withValue ("pre0", "24.000001"), false },
        { "mix -0.0000001", withValue ("mix", "-0.0000001"), false },
        { "shape 2.4", withValue ("shape", "2.4"), true, 7, "shape", 2.0f },
        { "shape 2.5", withValue ("shape", "2.5"), true, 7, "shape", 3.0f },
        { "solo 3.5", withValue ("solo", "3.5"), true, 7, "solo", 4.0f },
        { "shape 2,5", withValue ("shape", "2,5"), false },
        { "shape 4.6, above the range", withValue ("shape", "4.6"), false },
        { "white space around the number", withValue ("input", " \t\n2.5 \r\n"), true, 7, "input", 2.5f },
        { "exponent form", withValue ("edge2", "1.5e3"), true, 7, "edge2", 1500.0f },
        { "plus sign", withValue ("input", "+2.5"), true, 7, "input", 2.5f },
        { "leading point", withValue ("input", "-.5"), true, 7, "input", -0.5f },
        { "below the smallest double", withValue ("input", "1e-400"), true, 7, "input", 0.0f },
        { "inf", withValue ("input", "inf"), false },
        { "-inf", withValue ("input", "-inf"), false },
        { "nan", withValue ("input", "nan"), false },
        { "empty value", withValue ("input", ""), false },
        { "blank value", withValue ("input", "   "), false },
        { "trailing characters", withValue ("input", "2.5dB"), false },
        { "two numbers", withValue ("input", "2.5 3"), false },
        { "hexadecimal", withValue ("input", "0x2"), false },
        { "beyond the largest float", withValue ("edge2", "3.5e38"), false },
        { "beyond the largest double", withValue ("edge2", "1e400"), false },
        { "lone exponent", withValue ("input", "1e"), false },
        { "lone point", withValue ("input", "."), false },
        { "non-ASCII digits", withValue ("input", juce::String (juce::CharPointer_UTF8 ("\xd9\xa2"))),
          false },
    };

    // Acceptance must match first. Further checks run only when both the reader and the case
    // accept, so one wrong verdict does not also report bogus values.
    for (const auto& c : cases)
    {
        const auto loaded = load (c.text, c.label);
        EXPECT_EQ (loaded.has_value(), c.accepted) << c.label;

        if (! loaded.has_value() || ! c.accepted)
            continue;

        EXPECT_EQ (loaded->factoryProgram, c.program) << c.label;

        if (c.checkedId != nullptr)
        {
            // Compares floats exactly, so rounding, such as shape 2.5 becoming 3, must give
            // precisely the listed value.
            EXPECT_EQ (loaded->values[indexOf (c.checkedId)], c.checkedValue) << c.label;
        }
    }
}

// The recorded program 12 is reported even though the values are the base set rather than program
// 12's.
TEST (StateDocument, LoadedProgramIsReportedEvenWhenValuesDiffer)
{
    StateHost host;
    restore (host, wrapText (document (" factoryProgram=\"12\" stateVersion=\"3\"", baseParams())));
    EXPECT_EQ (host.getCurrentProgram(), 12);
    EXPECT_EQ (host.params.findParameter ("edge2")->getPhysicalValue(), 752.64f);
}

// Restore must send exactly eighteen changes, in index order and without gestures. A version 3
// document missing mix is rejected afterwards and must send no event at all.
TEST (StateDocument, RestoreNotifiesEveryParameterOnceWithoutGestures)
{
    StateHost host;
    ParameterEvents counter (host.params);

    restore (host, wrapText (document (current, baseParams())));

    const auto changes = counter.changes();
    ASSERT_EQ (changes.size(), numParameters);
    EXPECT_EQ (counter.gestures(), 0);

    for (std::size_t i = 0; i < numParameters; ++i)
    {
        EXPECT_EQ (changes[i].index, static_cast<int> (i)) << "index order";
        EXPECT_EQ (changes[i].value, host.params.parameters[i]->getValue()) << i;
    }

    counter.events.clear();
    restore (host, wrapText (without ("mix", current)));
    EXPECT_TRUE (counter.events.empty()) << "a rejected document notifies nobody";
}

//==============================================================================
namespace
{
// Raw bytes with no header, for input that skips the host wrapper.
juce::MemoryBlock bytes (const std::string& raw)
{
    return { raw.data(), raw.size() };
}
} // namespace

// Program 9 makes the saved blob differ from a fresh host's state.
TEST (StateDocument, BadBlobsChangeNothing)
{
    StateHost writer;
    writer.setCurrentProgram (9);
    const auto saved = saveState (writer);
    const std::string savedBytes (static_cast<const char*> (saved.getData()), saved.getSize());
    const auto text = validText();

    // setSize with true zero-fills the added bytes, so padding only appends zeros after the saved
    // state.
    auto padded = [&] (std::size_t total)
    {
        auto blob = saved;
        blob.setSize (total, true);
        return blob;
    };

    struct Case
    {
        std::string label;
        juce::MemoryBlock blob;
        bool accepted;
    };

    // The size limit is 1 MiB: 1048576 bytes is accepted and one byte more is rejected. A header
    // length larger than the blob reads whatever is present, while zero, negative or cut-short
    // lengths, a byte order mark and a zero byte inside the text are all rejected.
    const Case cases[] = {
        { "the saved state itself", saved, true },
        { "saved state zero-padded to exactly 1 MiB", padded (1048576), true },
        { "saved state zero-padded to 1 MiB + 1", padded (1048577), false },
        { "one byte", bytes ("<"), false },
        { "header only", withHeader (0x21324356, 10, ""), false },
        { "no magic number", withHeader (0x21324357, static_cast<std::int32_t> (text.size()), text), false },
        { "zero length", withHeader (0x21324356, 0, text), false },
        { "negative length", withHeader (0x21324356, -5, text), false },
        { "length beyond the blob reads what is there", withHeader (0x21324356, 0x7fffffff, text), true },
        { "length cutting the document short",
          withHeader (0x21324356, static_cast<std::int32_t> (text.size() / 2), text), false },
        { "truncated in the middle", bytes (savedBytes.substr (0, savedBytes.size() / 2)), false },
        { "truncated before the last closing tag", bytes (savedBytes.substr (0, savedBytes.size() - 5)),
          false },
        { "not XML", wrapRaw ("{\"input\": 0}"), false },
        { "bare XML without the wrapper", bytes (text), false },
        { "text wrapped twice",
          wrapRaw (std::string (static_cast<const char*> (saved.getData()), saved.getSize())), false },
        { "byte order mark", wrapRaw ("\xef\xbb\xbf" + text), false },
        { "zero byte inside the text", wrapRaw (text.substr (0, 200) + '\0' + text.substr (200)), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (load (c.blob, c.label).has_value(), c.accepted) << c.label;

    StateHost host;
    const auto before = observe (host);
    // A null pointer, a zero size and a negative size must all leave the snapshot and the state
    // counter untouched.
    host.setStateInformation (nullptr, 100);
    host.setStateInformation (saved.getData(), 0);
    host.setStateInformation (saved.getData(), -1);
    EXPECT_TRUE (sameSnapshot (observe (host).snapshot, before.snapshot));
    EXPECT_EQ (observe (host).stateChanges, before.stateChanges);
}

TEST (StateDocument, QualityTravelsAsAChildTheParameterReaderIgnores)
{
    using tamarind::EngineQuality;
    StateHost host;

    // Standard writes exactly the parameters' document: nothing for older readers to see.
    EXPECT_FALSE (tamarind::createState (host.params).getChildWithName ("QUALITY").isValid());
    // Standard quality must produce the same XML as the call without quality, with no QUALITY
    // child.
    EXPECT_EQ (tamarind::createState (host.params, EngineQuality::standard).toXmlString(),
               tamarind::createState (host.params).toXmlString());

    juce::MemoryBlock blob;
    tamarind::saveStateToBlob (host.params, blob, EngineQuality::high);
    EXPECT_TRUE (textOf (blob).contains ("<QUALITY value=\"high\"/>"));

    struct Case
    {
        const char* label;
        juce::String extra;
        EngineQuality expected;
    };

    const Case cases[] {
        { "high", "<QUALITY value=\"high\"/>", EngineQuality::high },
        { "missing", "", EngineQuality::standard },
        { "standard", "<QUALITY value=\"standard\"/>", EngineQuality::standard },
        { "unknown value", "<QUALITY value=\"ultra\"/>", EngineQuality::standard },
        { "other case", "<QUALITY value=\"High\"/>", EngineQuality::standard },
        { "no value", "<QUALITY/>", EngineQuality::standard },
    };

    for (const auto& c : cases)
    {
        // Each document restores every parameter, whatever its quality child says.
        const auto text = document (current, baseParams(), c.extra);
        StateHost target;
        // Starts quality at the opposite of the expected value, so the assertion shows it was
        // actually written. A missing, unknown, differently cased or valueless child gives
        // standard.
        auto quality = c.expected == EngineQuality::high ? EngineQuality::standard : EngineQuality::high;
        const auto wrapped = wrapText (text);
        ASSERT_TRUE (tamarind::restoreStateFromBlob (target.params, wrapped.getData(),
                                                     static_cast<int> (wrapped.getSize()), quality))
            << c.label;
        EXPECT_EQ (quality, c.expected) << c.label;
        // The parameters restore whatever the quality child says: the recorded program is 7 in
        // every case.
        EXPECT_EQ (target.params.store->read().factoryProgram, 7) << c.label;
        // The parameter-only reader accepts the same text, so the child never causes a rejection.
        EXPECT_TRUE (load (text, c.label).has_value()) << c.label;
    }

    // A document the parameter reader rejects leaves the quality alone too.
    auto quality = EngineQuality::high;
    // mix is missing under version 3, so the parameter reader rejects this document; quality must
    // then stay high.
    const auto broken = wrapText (without ("mix", current) + "<QUALITY value=\"standard\"/>");
    EXPECT_FALSE (tamarind::restoreStateFromBlob (host.params, broken.getData(),
                                                  static_cast<int> (broken.getSize()), quality));
    EXPECT_EQ (quality, EngineQuality::high);
}
