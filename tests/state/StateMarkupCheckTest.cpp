/*
 * Checks the markup gate that decides whether a saved state's XML text may go on to the parser.
 * Each case runs through tamarind::isSafeStateMarkup directly and through load of a wrapped blob,
 * so the gate and the whole loading path must agree. The cases cover markup that must be accepted,
 * constructs that must be refused (DOCTYPE, broken references, bad UTF-8, processing instructions
 * inside the root, nesting past 64), reads limited to the given length, and hostile documents
 * sized just under a 1048576-byte budget.
 */
#include "state/StateMarkupCheck.h"
#include "StateDocuments.h"

#include <gtest/gtest.h>

#include <string>

using namespace ruzo::test;

namespace
{
// Passes the length explicitly, so the check judges exactly size() bytes and never the string's
// terminating zero.
bool isSafe (const std::string& text)
{
    return tamarind::isSafeStateMarkup (text.data(), text.size());
}
} // namespace

// Each text is judged by the check on its own, and must be taken or refused the same way as a whole
// saved state.
TEST (StateMarkupCheck, WellFormedMarkupIsAcceptedAndTheRestRefused)
{
    const auto text = validText();

    struct Case
    {
        std::string label;
        std::string text;
        // The expected answer from both the markup check and the full load; the two must match for
        // every case.
        bool accepted;
    };

    // Several cases cut validText() at "<Tam", keeping the root element onward, so a different
    // prologue can be put in front of it.
    const Case cases[] = {
        { "comments and declarations around the root",
          "<?xml version=\"1.0\"?><!-- a --><?pi x?>" + text.substr (text.find ("<Tam")), true },
        { "CDATA and text inside the root", validWithInside ("text &amp; more<![CDATA[<PARAM id=\"mix\">]]>"),
          true },
        { "unknown named reference in an attribute", validWithInside ("<x a=\"&custom;\"/>"), true },
        { "DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE TamarindState>" + text.substr (text.find ("<Tam")),
          false },
        { "reference without a semicolon", validWithInside ("a & b"), false },
        { "markup inside a reference name", validWithInside ("&<x><x><x>;"), false },
        { "character reference to zero", validWithInside ("&#0;"), false },
        { "character reference beyond Unicode", validWithInside ("&#x110000;"), false },
        { "less-than sign in an attribute", validWithInside ("<x a=\"<\"/>"), false },
        { "unterminated comment", validWithInside ("<!-- open"), false },
        { "binary attribute claiming two gigabytes", validWithInside ("<x base64:a=\"2147483647.AAAA\"/>"),
          false },
        { "binary attribute named like the value",
          juce::String (validText()).replace ("id=\"mix\" value", "id=\"mix\" base64:value").toStdString(),
          false },
        { "stray continuation byte that reads as a digit",

          []
          {
              // "2_" is only a unique marker. Its two bytes are overwritten with '2' and 0xB5, a
              // UTF-8 continuation byte with no lead byte, inside the factoryProgram value.
              auto t = document (" factoryProgram=\"2_\" stateVersion=\"3\"", baseParams()).toStdString();
              return t.replace (t.find ("2_"), 2, "2\xb5");
          }(),
          false },
        { "non-ASCII text and attributes",
          validWithInside ("<x a=\"\xc3\xa9\xe2\x82\xac\">\xf0\x9f\x8e\xb8</x>"), true },
        { "truncated multi-byte sequence at the end", validText() + "\xe2\x82", false },
        { "processing instruction inside the root", validWithInside ("<?pi?>"), false },
        { "processing instruction before text inside the root", validWithInside ("<?pi?>text"), false },
        { "nesting 64 deep", validWithInside (repeat ("<a>", 63) + repeat ("</a>", 63)), true },
        { "nesting 65 deep", validWithInside (repeat ("<a>", 64) + repeat ("</a>", 64)), false },

    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (isSafe (c.text), c.accepted) << c.label;
        // The same text, wrapped as a saved blob, must be taken by load exactly when the check
        // alone accepts it.
        EXPECT_EQ (load (wrapRaw (c.text), c.label).has_value(), c.accepted) << c.label;
    }
}

TEST (StateMarkupCheck, ReadsOnlyTheGivenBytes)
{
    const auto text = validText();
    EXPECT_TRUE (isSafe (text));
    // Empty input is refused, whether the pointer is null or points at real text.
    EXPECT_FALSE (tamarind::isSafeStateMarkup (nullptr, 0));
    EXPECT_FALSE (tamarind::isSafeStateMarkup (text.data(), 0));

    // Cut anywhere inside the root element, the document is incomplete, whatever follows in memory.
    for (const auto cut : { std::size_t { 1 }, text.find ("<Tam") + 3, text.find ("edge2"), text.size() - 1 })
        EXPECT_FALSE (tamarind::isSafeStateMarkup (text.data(), cut)) << cut;
}

TEST (StateMarkupCheck, HostileDocumentsAreRefusedWithoutCrashOrBlowUp)
{
    constexpr std::size_t budget = 1048576 - 64;
    // Ten levels of entities, each expanding its predecessor ten times, plus an entity that refers
    // to itself. Expanding &lol9; would produce 10^9 copies of "lol".
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
        "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
        "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
        "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
        "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
        "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
        "<!ENTITY self \"&self;\">\n]>\n";
    const auto inner = validText().substr (validText().find ("<Tam"));
    // The root's start tag up to its first '>'. rootRest is everything after it, so text can be
    // put directly inside the root.
    const auto rootOpen = inner.substr (0, inner.find ('>') + 1);
    const auto rootRest = inner.substr (inner.find ('>') + 1);

    // Each level costs seven bytes ("<a>" plus "</a>"). Dividing by 8 leaves room for the
    // surrounding valid text.
    const std::size_t deep = budget / 8;
    const std::size_t manyAmpersands = budget - validText().size();

    struct Case
    {
        const char* label;
        std::string text;
        // True only where the markup passes the check but the reader still refuses the content.
        // Every case here must fail to load.
        bool wellFormed = false; // refused by the reader's rules after the markup check
    };

    const Case cases[] = {
        { "billion laughs in text", laughs + rootOpen + "&lol9;" + rootRest },
        { "billion laughs in an attribute",
          laughs + "<TamarindState x=\"&lol9;\"" + rootOpen.substr (14) + rootRest },
        { "self-referencing entity", laughs + rootOpen + "&self;" + rootRest },
        { "deep nesting", validWithInside (repeat ("<a>", deep) + repeat ("</a>", deep)) },
        { "deep unclosed nesting", validWithInside (repeat ("<a>", budget / 3 - 400)) },
        { "deep nesting of self-closing lookalikes", validWithInside (repeat ("<a>/>", budget / 5 - 400)) },
        { "deep nesting with whitespace in tags", validWithInside (repeat ("<a >", budget / 4 - 400)) },
        { "deep nesting through overlong UTF-8", validWithInside (repeat ("\xc0\xbc"
                                                                          "a>",
                                                                          budget / 4 - 400)) },
        { "deep nesting through stray continuation bytes", validWithInside (repeat ("\xbc"
                                                                                    "a>",
                                                                                    budget / 3 - 400)) },
        { "ampersands without semicolons", validWithInside (std::string (manyAmpersands, '&')) },
        { "ampersands inside an attribute",
          validWithInside ("<x a=\"" + std::string (manyAmpersands - 16, '&') + "\"/>") },
        { "markup inside an entity name", validWithInside ("&" + repeat ("<a>", deep) + ";") },
        { "huge attribute value on a parameter",
          withValue ("input", juce::String (std::string (budget - 2000, '7'))).toStdString(), true },
        { "unterminated huge attribute", validWithInside ("<x a=\"" + std::string (budget - 2000, 'x')) },
    };

    for (const auto& c : cases)
    {
        // The assertion stops the test if a case outgrows the limit, so a refusal cannot come from
        // size alone.
        ASSERT_LE (c.text.size() + 9, 1048576u) << c.label;
        EXPECT_EQ (isSafe (c.text), c.wellFormed) << c.label;
        EXPECT_FALSE (load (wrapRaw (c.text), c.label).has_value()) << c.label;
    }

    // Large but harmless documents load, in linear time.
    const auto spaces = std::string ((budget - 4000) / 2, ' ');
    // Each side of "2.5" gets (budget − 4000) / 2 spaces. The value must still load, so blanks
    // around a number are tolerated at any length.
    EXPECT_TRUE (load (wrapRaw (withValue ("input", juce::String (spaces + "2.5" + spaces)).toStdString()),
                       "huge white space around a value")
                     .has_value());
    EXPECT_TRUE (
        load (wrapRaw (validWithInside (repeat ("<a/>", (budget - 2000) / 4))), "a quarter million siblings")
            .has_value());
    EXPECT_TRUE (load (wrapRaw (validWithInside ("<x a=\"" + std::string (budget - 2000, 'x') + "\"/>")),
                       "huge unknown attribute")
                     .has_value());
}
