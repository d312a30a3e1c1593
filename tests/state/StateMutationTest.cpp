// Saved states mutated many ways and handed to setStateInformation: every blob must leave the
// parameters exactly as they were or exactly as an independent reading of the same document
// says, never a mixture, and never crash or hang.

#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace ruzo::test;
using tamarind::numParameters;
using tamarind::ParameterSnapshot;

namespace
{
//==============================================================================
// An independent reading of the rules, written against the C library rather than the
// stream-based parsing the plug-in uses. The XML layer (JUCE's parser behind the markup check)
// is shared: hand-made documents and the fuzzer test that layer.

std::optional<long long> wholeNumber (const std::string& text)
{
    // Only a leading '-' is taken as a sign. '+', blanks and decimal points make the text refused.
    const auto sign = text.size() > 0 && text[0] == '-' ? 1u : 0u;
    auto digits = text.substr (sign);

    if (digits.empty() || digits.find_first_not_of ("0123456789") != std::string::npos)
        return std::nullopt;

    // Leading zeros are stripped, but at least one digit is kept: "0003" becomes "3" and "000"
    // becomes "0".
    digits.erase (0, std::min (digits.find_first_not_of ('0'), digits.size() - 1));

    // More than ten significant digits is refused before stoll runs, so stoll cannot overflow. The
    // range check below then limits the value to a 32-bit int: "-2147483648" is accepted and
    // "2147483648" is refused.
    if (digits.size() > 10)
        return std::nullopt;

    const auto value = std::stoll (digits) * (sign == 1 ? -1 : 1);

    if (value < -2147483648LL || value > 2147483647LL)
        return std::nullopt;

    return value;
}

locale_t classicLocale()
{
    // Created once and reused. In the "C" locale '.' is the decimal point whatever locale the
    // process has set.
    static const locale_t locale = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (0));
    return locale;
}

std::optional<double> classicNumber (const std::string& text)
{
    // Space and the characters tab through carriage return count as blank and are trimmed from
    // both ends, so " 3 " reads as 3.
    auto isBlank = [] (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0;
    auto end = text.size();

    while (begin < end && isBlank (text[begin]))
        ++begin;

    while (end > begin && isBlank (text[end - 1]))
        --end;

    const auto body = text.substr (begin, end - begin);

    if (body.empty())
        return std::nullopt;

    // strtod also reads hexadecimal, infinities and NaNs; a decimal number has none of those letters.
    for (const auto c : body)
        if (! ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'))
            return std::nullopt;

    char* stop = nullptr;
    const auto value = strtod_l (body.c_str(), &stop, classicLocale());

    // The whole body must be consumed. "1e" stops after "1" and is refused, while "5." and ".5"
    // are accepted.
    if (stop != body.c_str() + body.size())
        return std::nullopt;

    return value;
}

// Predicts the reader's result without using its parsing code. A blob of 1 to 1048576 bytes must
// parse to a TamarindState root. stateVersion defaults to 1 and must be 1 to 3, and
// factoryProgram, if present, must be 0 to 40. Each parameter needs exactly one PARAM with its id
// and a finite value inside its range, which is then snapped. Any failure yields nullopt, meaning
// nothing may change.
std::optional<ParameterSnapshot> expectedOutcome (const juce::MemoryBlock& blob,
                                                  const tamarind::Parameters& params)
{
    const auto size = static_cast<int> (blob.getSize());

    if (size < 1 || size > 1048576)
        return std::nullopt;

    const auto xml = tamarind::readStateXml (blob.getData(), size);

    if (xml == nullptr)
        return std::nullopt;

    const auto tree = juce::ValueTree::fromXml (*xml);

    if (tree.getType().toString() != "TamarindState")
        return std::nullopt;

    long long version = 1;

    if (tree.hasProperty ("stateVersion"))
    {
        const auto parsed = wholeNumber (tree["stateVersion"].toString().toStdString());

        if (! parsed || *parsed < 1 || *parsed > 3)
            return std::nullopt;

        version = *parsed;
    }

    ParameterSnapshot expected;

    if (tree.hasProperty ("factoryProgram"))
    {
        const auto parsed = wholeNumber (tree["factoryProgram"].toString().toStdString());

        if (! parsed || *parsed < 0 || *parsed > 40)
            return std::nullopt;

        expected.factoryProgram = static_cast<int> (*parsed);
    }

    for (std::size_t i = 0; i < numParameters; ++i)
    {
        const auto* parameter = params.parameters[i];
        juce::ValueTree match;

        // Children of other types or with unknown ids are skipped, so extra markup and unknown
        // PARAMs do not cause a refusal.
        for (int c = 0; c < tree.getNumChildren(); ++c)
        {
            const auto child = tree.getChild (c);

            if (child.getType().toString() != "PARAM"
                || child["id"].toString() != parameter->getParameterID())
                continue;

            // A second PARAM with the same id refuses the whole document instead of letting one
            // copy win.
            if (match.isValid())
                return std::nullopt;

            match = child;
        }

        if (! match.isValid())
        {
            // Below version 3, parameter 17 may be missing, in which case it takes 1.0. In version
            // 3 every parameter must be present.
            if (i == 17 && version < 3)
            {
                expected.values[i] = 1.0f;
                continue;
            }

            return std::nullopt;
        }

        if (! match.hasProperty ("value"))
            return std::nullopt;

        const auto number = classicNumber (match["value"].toString().toStdString());

        // The bound is the largest finite float, so the cast below cannot produce infinity. A
        // value such as "1e-400" reads as zero and passes.
        if (! number || ! std::isfinite (*number) || std::fabs (*number) > 3.4028234663852886e38)
            return std::nullopt;

        const auto value = static_cast<float> (*number);
        const auto& range = parameter->getNormalisableRange();

        // Out-of-range values are refused, not clamped. Values inside the range are moved to the
        // nearest legal step.
        if (value < range.start || value > range.end)
            return std::nullopt;

        expected.values[i] = range.snapToLegalValue (value);
    }

    return expected;
}

//==============================================================================
class Mutator
{
public:
    explicit Mutator (std::vector<std::string> seedBlobs)
        : seeds (std::move (seedBlobs))
    {
    }

    std::string next()
    {
        auto blob = pick (seeds);
        const auto mutations = 1 + below (3);
        bool keepLength = false;

        for (std::size_t m = 0; m < mutations; ++m)
            keepLength |= mutate (blob);

        // Usually the wrapper is kept consistent so the damage reaches the document itself.
        if (! keepLength && blob.size() >= 9 && below (10) < 8)
            setLength (blob, static_cast<std::uint32_t> (blob.size() - 9));

        return blob;
    }

private:
    std::vector<std::string> seeds;
    // A fixed seed makes every run produce the same blobs, so a reported blob number can be
    // reproduced.
    std::mt19937_64 random { 20240611 };

    // Returns 0 to n−1. The n == 0 test avoids taking a remainder by zero.
    std::size_t below (std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t> (random() % n); }

    template <typename T>
    const T& pick (const std::vector<T>& items)
    {
        return items[below (items.size())];
    }

    static void setLength (std::string& blob, std::uint32_t length)
    {
        // Writes the length little-endian into bytes 4 to 7. Callers make sure the blob holds at
        // least eight bytes.
        for (int i = 0; i < 4; ++i)
            blob[static_cast<std::size_t> (4 + i)] = static_cast<char> ((length >> (8 * i)) & 0xff);
    }

    /** Positions of every occurrence of a pattern, for edits aimed at the document's structure. */
    static std::vector<std::size_t> find (const std::string& blob, const std::string& pattern)
    {
        std::vector<std::size_t> found;

        // Resuming at at + 1 also finds overlapping occurrences.
        for (auto at = blob.find (pattern); at != std::string::npos; at = blob.find (pattern, at + 1))
            found.push_back (at);

        return found;
    }

    // One third of the time it returns a chosen edge text: a malformed number, a locale comma, an
    // infinity, a hexadecimal value, a bound or just past one. One third gives a random value in
    // −30 to 30 with 0 to 7 decimals, and one third gives an integer from −5 to 44, which covers
    // factoryProgram's 0 to 40 and its neighbours.
    std::string numberText()
    {
        static const std::vector<std::string> chosen = {
            "0",
            "-0",
            "2.5",
            "2,5",
            "2.4",
            "1e3",
            "24.9999",
            "24.99999",
            "25",
            "inf",
            "-inf",
            "nan",
            "",
            " ",
            " 3 ",
            "99999",
            "-20.0000038",
            "20.0000038",
            "20.0001",
            "1e-400",
            "3.4028234663852886e38",
            "3.5e38",
            "0x10",
            "+1",
            ".5",
            "5.",
            "1e",
            "4",
            "40",
            "41",
            "-1",
            "3",
            "2",
            "1",
            "03",
            "3.0",
            "22050",
            "22050.01",
            "1.0",
            "0.5",
            "-12.0000029",
            "12",
            "-24",
            "24",
            "2147483648",
            "-2147483648",
            "1\xc2\xa0",
        };

        switch (below (3))
        {
            case 0:
                return pick (chosen);
            case 1:
                return juce::String (std::uniform_real_distribution<double> (-30.0, 30.0) (random),
                                     static_cast<int> (below (8)))
                    .toStdString();
            default:
                return std::to_string (static_cast<long long> (below (50)) - 5);
        }
    }

    // A quarter of the time it returns any byte, a quarter a byte that breaks UTF-8 or ends a C
    // string, and half a character that matters to markup or to numbers.
    char interestingByte()
    {
        static const std::string chosen = "<>&;\"'/=! ?-.0123456789eE\t\n[]#x";

        switch (below (4))
        {
            case 0:
                return static_cast<char> (random());
            case 1:
                return pick (std::vector<char> { '\0', '\xc0', '\xbc', '\xe2', '\x80', '\xff' });
            default:
                return chosen[below (chosen.size())];
        }
    }

    /** Returns true when it set the wrapper's length field on purpose. */
    bool mutate (std::string& blob)
    {
        // There are fourteen branches. Number replacement has two, doubling its weight, and the
        // last covers white space.
        switch (below (14))
        {
            case 0: // bit flip anywhere, header included
                if (! blob.empty())
                    blob[below (blob.size())] ^= static_cast<char> (1 << below (8));
                return false;

            case 1: // insertions
                blob.insert (below (blob.size() + 1), 1 + below (3), interestingByte());
                return false;

            case 2: // deletions
                if (! blob.empty())
                {
                    const auto at = below (blob.size());
                    // Removes 1 to 16 bytes, never past the end: below (k) + 1 ranges over 1 to k.
                    blob.erase (at, 1 + below (std::min<std::size_t> (16, blob.size() - at)));
                }
                return false;

            case 3: // truncation
                blob.resize (below (blob.size() + 1));
                // Half of the truncations report the length field as set on purpose. That stops
                // next() from repairing it, so the stale length is also tried against shortened
                // text.
                return below (2) == 0;

            case 4: // splice with another saved state
            {
                const auto& other = pick (seeds);
                // Joins a prefix of this blob to a suffix of any seed, possibly the same one,
                // which can duplicate or lose whole sections.
                blob = blob.substr (0, below (blob.size() + 1)) + other.substr (below (other.size() + 1));
                return false;
            }

            case 5:
            case 6: // a number replaced
            {
                const auto quotes = find (blob, "value=\"");

                if (quotes.empty())
                    return false;

                // Adding 7 skips the 7-character `value="` to reach the number. If earlier edits
                // removed the closing quote, nothing is replaced.
                const auto start = pick (quotes) + 7;
                const auto end = blob.find ('"', start);

                if (end != std::string::npos)
                    blob.replace (start, end - start, numberText());

                return false;
            }

            case 7: // the root's attributes
            {
                const auto name =
                    below (2) == 0 ? std::string ("stateVersion=\"") : std::string ("factoryProgram=\"");
                const auto at = blob.find (name);

                if (at == std::string::npos)
                    return false;

                const auto end = blob.find ('"', at + name.size());

                if (end == std::string::npos)
                    return false;

                // A quarter of the time the attribute is removed entirely, which tests its
                // default: version 1, or no factory program.
                if (below (4) == 0)
                    blob.erase (at, end + 1 - at);
                else
                    blob.replace (at + name.size(), end - at - name.size(), numberText());

                return false;
            }

            case 8: // identifiers: other case, another parameter's name, or an attribute renamed
            {
                const auto ids = find (blob, "id=\"");

                if (ids.empty())
                    return false;

                const auto at = pick (ids) + 4;
                const auto end = blob.find ('"', at);

                if (end == std::string::npos)
                    return false;

                static const std::vector<std::string> names = { "input", "edge2", "Edge2", "mix",
                                                                "MIX",   "shape", "solo",  "pre0",
                                                                "post3", "edge",  "" };

                switch (below (3))
                {
                    case 0:
                        // Uppercases only the id's first character, so a case-sensitive match must
                        // fail ("mix" becomes "Mix").
                        blob[at] = static_cast<char> (std::toupper (static_cast<unsigned char> (blob[at])));
                        break;
                    case 1:
                        blob.replace (at, end - at, pick (names));
                        break;
                    default:
                        // Skips the closing quote and the following byte, then overwrites the next
                        // five bytes with a misspelling or "id" and blanks.
                        if (end + 2 < blob.size())
                            blob.replace (end + 2, 5, below (2) == 0 ? "valeu" : "id   ");
                        break;
                }

                return false;
            }

            case 9: // a PARAM element duplicated, removed or moved
            {
                const auto starts = find (blob, "<PARAM");

                if (starts.empty())
                    return false;

                const auto start = pick (starts);
                const auto end = blob.find ("/>", start);

                if (end == std::string::npos)
                    return false;

                const auto element = blob.substr (start, end + 2 - start);
                const auto choice = below (3);

                // Choice 0 duplicates the element, 1 removes it, and 2 moves it.
                if (choice != 0)
                    blob.erase (start, element.size());

                if (choice != 1)
                {
                    const auto targets = find (blob, "<PARAM");
                    // Inserts before another PARAM. If none remain, it goes back where the element
                    // was.
                    blob.insert (targets.empty() ? start : pick (targets), element);
                }

                return false;
            }

            case 10: // the wrapper's length field
            {
                if (blob.size() < 8)
                    return false;

                const auto size = static_cast<std::int64_t> (blob.size());
                // The lengths are zero, all ones, text plus trailing zero, exact, one short, up to
                // 64 more short, the whole blob, the largest positive int and a random 32-bit
                // value.
                const std::int64_t lengths[] = {
                    0,        -1,         size - 8,
                    size - 9, size - 10,  size - 9 - 1 - static_cast<std::int64_t> (below (64)),
                    size,     0x7fffffff, static_cast<std::int64_t> (random() & 0xffffffff)
                };
                setLength (blob, static_cast<std::uint32_t> (lengths[below (std::size (lengths))]));
                return true;
            }

            case 11: // the magic number
                // XORing with 1 to 255 changes at least one bit of one of the four magic bytes.
                if (blob.size() >= 4)
                    blob[below (4)] ^= static_cast<char> (1 + below (255));
                return false;

            case 12: // markup the plug-in never writes but may be given
            {
                static const std::vector<std::string> pieces = {
                    "<!-- c -->",
                    "<?pi?>",
                    "<![CDATA[x]]>",
                    "text",
                    "&amp;",
                    "&#65;",
                    "&custom;",
                    "<x/>",
                    "<x a=\"1\"></x>",
                    "<a><b><c/></b></a>",
                    "<!DOCTYPE d>",
                    "&",
                    "<",
                    "]]>",
                    "<PARAM/>",
                    "<PARAM id=\"mix\"/>",
                    "<PARAM id=\"unknown\" value=\"1\"/>",
                };
                // Pieces go right after a "/>", so they land among the root's children instead of
                // in the header.
                const auto closes = find (blob, "/>");

                if (! closes.empty())
                    blob.insert (pick (closes) + 2, pick (pieces));

                return false;
            }

            default: // white space where the reader must tolerate it
            {
                const auto quotes = find (blob, "value=\"");

                // Blanks inserted at the start of a value must still read as the same number, as
                // classicNumber's trimming predicts.
                if (! quotes.empty())
                    blob.insert (pick (quotes) + 7, pick (std::vector<std::string> { " ", "\t", "\n  " }));

                return false;
            }
        }
    }
};

std::string toBytes (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

std::vector<std::string> seedBlobs()
{
    std::vector<std::string> seeds;
    std::mt19937 random (3);

    // One seed for each of the 41 factory programs, 0 to 40, matching expectedOutcome's bounds for
    // factoryProgram.
    for (int program = 0; program < 41; ++program)
    {
        StateHost host;
        host.params.applyFactoryProgram (
            tamarind::factoryPrograms[static_cast<std::size_t> (program)].settings, false, program);

        // Some seeds with values that are no program's, down to the last bit of the range.
        if (program % 3 == 0)
            for (auto* parameter : host.params.parameters)
                parameter->setValue (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));

        seeds.push_back (toBytes (saveState (host)));
    }

    // An older document: version 2 without "mix".
    auto text = textOf (juce::MemoryBlock (seeds[5].data(), seeds[5].size()));
    text = text.replace ("stateVersion=\"3\"", "stateVersion=\"2\"");
    // Keeps the text only up to the "mix" PARAM and closes the root there, so everything from that
    // element onward is dropped.
    text = text.substring (0, text.indexOf ("<PARAM id=\"mix\"")) + "</TamarindState>";
    seeds.push_back (toBytes (wrapText (text)));
    return seeds;
}
} // namespace

TEST (StateMutation, EveryBlobIsAllOrNothing)
{
    constexpr int blobs = 100000;
    Mutator mutator (seedBlobs());
    StateHost host;
    StateHost roundTrip;

    int accepted = 0;
    int rejected = 0;
    int failures = 0;

    for (int n = 0; n < blobs && failures < 10; ++n)
    {
        const auto blob = mutator.next();
        const juce::MemoryBlock block (blob.data(), blob.size());
        // Uses host.params only for ids and ranges. It is computed before the blob is applied,
        // from the blob alone.
        const auto expected = expectedOutcome (block, host.params);
        const auto before = observe (host);

        host.setStateInformation (blob.data(), static_cast<int> (blob.size()));

        const auto after = observe (host);
        // Whether a blob was taken is judged by the processor's state-change counter, not by
        // comparing values. This makes a taken blob that repeats the current values count as
        // taken.
        const bool changed = after.stateChanges != before.stateChanges;

        if (changed != expected.has_value())
        {
            ADD_FAILURE() << "blob " << n
                          << (changed ? " was taken but should have been refused"
                                      : " was refused but should have been taken")
                          << "\n"
                          << juce::String::fromUTF8 (
                                 blob.data() + std::min<std::size_t> (8, blob.size()),
                                 static_cast<int> (blob.size() - std::min<std::size_t> (8, blob.size())));
            ++failures;
            continue;
        }

        if (! changed)
        {
            ++rejected;

            // A refused blob must leave the snapshot bitwise equal and the store's generation
            // unchanged, so no partial write slips through.
            if (! sameSnapshot (after.snapshot, before.snapshot) || after.generation != before.generation)
            {
                ADD_FAILURE() << "blob " << n << " was refused but changed the parameters";
                ++failures;
            }

            continue;
        }

        ++accepted;

        // A taken blob must match the prediction exactly and advance the counter and the
        // generation by exactly one, that is, a single complete store write.
        if (! sameSnapshot (after.snapshot, *expected) || after.stateChanges != before.stateChanges + 1
            || after.generation != before.generation + 1)
        {
            ADD_FAILURE() << "blob " << n << " was taken but the parameters are not exactly what it holds";
            ++failures;
        }

        // Whatever was taken saves and restores unchanged.
        if (accepted % 50 == 0)
        {
            restore (roundTrip, saveState (host));

            if (! sameSnapshot (roundTrip.params.store->read(), after.snapshot))
            {
                ADD_FAILURE() << "blob " << n << " does not survive a save and restore";
                ++failures;
            }
        }
    }

    EXPECT_EQ (failures, 0);
    // Each outcome must exceed 5% of the blobs, so the mutations neither break everything nor
    // leave everything intact.
    EXPECT_GT (accepted, blobs / 20) << "the mutations must leave enough documents readable";
    EXPECT_GT (rejected, blobs / 20);
    std::cout << "[          ] " << accepted << " blobs taken, " << rejected << " refused\n";
}
