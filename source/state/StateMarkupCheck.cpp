// The markup check that every saved state passes before JUCE's XML parser sees it.

#include "state/StateMarkupCheck.h"

#include <cstdint>
#include <cstring>

namespace tamarind
{

namespace
{
/** Walks the text as JUCE's XML reader will, but accepts only well-formed markup, and counts
    nesting. The reader recurses per element, expands entities declared in a DOCTYPE without
    limit, rescans from every unterminated '&', and loops forever on a processing instruction
    followed by text inside an element; the tree conversion after it decodes "base64:" attributes
    into blocks of the size they claim. Each of those is refused here so that reading a blob takes
    linear time, bounded memory and bounded stack.

    The reader decodes the raw bytes of the blob leniently: a stray continuation byte or an
    overlong sequence can read as '<' or as a digit. So the text must be valid UTF-8 first; after
    that every ASCII character the reader sees is the same ASCII byte this check sees. */
class MarkupCheck
{
public:
    MarkupCheck (const char* textToCheck, std::size_t length)
        : text (textToCheck)
        , size (length)
    {
    }

    bool run()
    {
        if (! isValidUtf8() || ! skipProlog() || ! at ('<'))
            return false;

        bool opened = false;

        if (! readStartTag (opened))
            return false;

        // Whatever follows the root element is never parsed, so it is not looked at either.
        for (int depth = opened ? 1 : 0; depth > 0;)
        {
            if (position >= size)
                return false;

            if (at ('&'))
            {
                if (! skipReference())
                    return false;

                continue;
            }

            if (! at ('<'))
            {
                ++position;
                continue;
            }

            if (startsWith ("</"))
            {
                position += 2;

                if (! skipName())
                    return false;

                skipSpaces();

                if (! at ('>'))
                    return false;

                ++position;
                --depth;
                continue;
            }

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;

                continue;
            }

            if (startsWith ("<![CDATA["))
            {
                if (! skipPast (9, "]]>"))
                    return false;

                continue;
            }

            // No processing instructions inside elements: the reader skips one as white space
            // and then rewinds to it to read the text after it, over and over without end.
            if (! readStartTag (opened))
                return false;

            if (opened && ++depth > deepestStateNesting)
                return false;
        }

        return true;
    }

private:
    const char* text;
    std::size_t size;
    std::size_t position = 0;

    bool isValidUtf8() const
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (text);

        for (std::size_t i = 0; i < size;)
        {
            const auto lead = bytes[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            // Second-byte bounds exclude overlong forms, surrogates and values above U+10FFFF.
            std::size_t length = 0;
            unsigned char low = 0x80, high = 0xbf;

            if (lead >= 0xc2 && lead <= 0xdf)
                length = 2;
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                length = 3;
                low = lead == 0xe0 ? 0xa0 : 0x80;
                high = lead == 0xed ? 0x9f : 0xbf;
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                length = 4;
                low = lead == 0xf0 ? 0x90 : 0x80;
                high = lead == 0xf4 ? 0x8f : 0xbf;
            }
            else
                return false;

            if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
                return false;

            for (std::size_t k = 2; k < length; ++k)
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;

            i += length;
        }

        return true;
    }

    static bool isSpace (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    static bool isAsciiLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    static bool isDigit (char c) { return c >= '0' && c <= '9'; }

    static bool isHexDigit (char c)
    {
        return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // The ASCII characters JUCE's reader takes as part of a name; other characters in names are
    // refused rather than left to its locale-dependent classification.
    static bool isNameCharacter (char c)
    {
        return isAsciiLetter (c) || isDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool at (char c) const { return position < size && text[position] == c; }

    bool startsWith (const char* prefix) const
    {
        const auto length = std::strlen (prefix);
        return size - position >= length && std::memcmp (text + position, prefix, length) == 0;
    }

    void skipSpaces()
    {
        while (position < size && isSpace (text[position]))
            ++position;
    }

    bool skipName()
    {
        const auto start = position;

        while (position < size && isNameCharacter (text[position]))
            ++position;

        return position > start;
    }

    /** Steps over an opening of the given length and everything up to and including the
        terminator. */
    bool skipPast (std::size_t openingLength, const char* terminator)
    {
        position += openingLength;
        const auto length = std::strlen (terminator);

        for (; size - position >= length; ++position)
        {
            if (std::memcmp (text + position, terminator, length) == 0)
            {
                position += length;
                return true;
            }
        }

        return false;
    }

    /** White space, processing instructions (the XML declaration among them) and comments, as
        the reader skips them before the root. A DOCTYPE is refused: it is the only way to
        declare entities, and the reader expands those without limit. */
    bool skipProlog()
    {
        for (;;)
        {
            skipSpaces();

            if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;

                continue;
            }

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;

                continue;
            }

            return true;
        }
    }

    /** A character or entity reference, terminated within a few characters. The reader looks
        for the ';' of every '&' it meets in text, to the end of the document if need be, and
        parses the name of an unknown entity as markup when it starts with '<'. */
    bool skipReference()
    {
        constexpr std::size_t longestName = 32;
        ++position;

        if (at ('#'))
        {
            ++position;
            const bool hex = at ('x') || at ('X');

            if (hex)
                ++position;

            std::uint32_t code = 0;
            std::size_t digits = 0;

            while (position < size && (hex ? isHexDigit (text[position]) : isDigit (text[position])))
            {
                const auto c = text[position];
                const auto digit = isDigit (c) ? c - '0' : (c | 0x20) - 'a' + 10;
                code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t> (digit);

                if (++digits > 7 || code > 0x10FFFF)
                    return false;

                ++position;
            }

            if (digits == 0 || code == 0 || ! at (';'))
                return false;

            ++position;
            return true;
        }

        if (position >= size || ! (isAsciiLetter (text[position]) || at ('_') || at (':')))
            return false;

        const auto start = position;

        while (position < size && isNameCharacter (text[position]) && position - start < longestName)
            ++position;

        if (! at (';'))
            return false;

        ++position;
        return true;
    }

    /** From '<' through the '>' or "/>" that ends the tag; `opened` tells which. */
    bool readStartTag (bool& opened)
    {
        ++position;

        if (! skipName())
            return false;

        for (;;)
        {
            skipSpaces();

            if (startsWith ("/>"))
            {
                position += 2;
                opened = false;
                return true;
            }

            if (at ('>'))
            {
                ++position;
                opened = true;
                return true;
            }

            const auto nameStart = position;

            if (! skipName())
                return false;

            // Turning the element into a tree decodes such an attribute as binary data and first
            // allocates whatever size its text claims, gigabytes for a few bytes of input.
            if (position - nameStart >= 7 && std::memcmp (text + nameStart, "base64:", 7) == 0)
                return false;

            skipSpaces();

            if (! at ('='))
                return false;

            ++position;
            skipSpaces();

            if (! at ('"') && ! at ('\''))
                return false;

            const auto quote = text[position++];

            for (;;)
            {
                if (position >= size || at ('<'))
                    return false;

                if (at (quote))
                {
                    ++position;
                    break;
                }

                if (at ('&'))
                {
                    if (! skipReference())
                        return false;

                    continue;
                }

                ++position;
            }
        }
    }
};
} // namespace

bool isSafeStateMarkup (const char* text, std::size_t size)
{
    if (text == nullptr)
        return false;

    return MarkupCheck (text, size).run();
}

} // namespace tamarind
