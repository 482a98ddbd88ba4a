#include "processor/StateText.h"

#include <cstring>

namespace velmora::sorbane
{

namespace
{
    using Byte = unsigned char;

    bool isValidUtf8 (const Byte* s, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n;)
        {
            const Byte c = s[i];
            if (c == 0)
                return false;
            if (c < 0x80)
            {
                ++i;
                continue;
            }

            std::size_t extra;
            Byte lowest = 0x80, highest = 0xbf; // allowed range of the second byte
            if (c >= 0xc2 && c <= 0xdf)
                extra = 1;
            else if (c >= 0xe0 && c <= 0xef)
            {
                extra = 2;
                if (c == 0xe0)
                    lowest = 0xa0; // overlong below U+0800
                else if (c == 0xed)
                    highest = 0x9f; // surrogates
            }
            else if (c >= 0xf0 && c <= 0xf4)
            {
                extra = 3;
                if (c == 0xf0)
                    lowest = 0x90; // overlong below U+10000
                else if (c == 0xf4)
                    highest = 0x8f; // past U+10FFFF
            }
            else
                return false; // continuation byte, overlong 0xc0/0xc1 lead, or 0xf5 and up

            if (n - i <= extra)
                return false;
            if (s[i + 1] < lowest || s[i + 1] > highest)
                return false;
            for (std::size_t k = 2; k <= extra; ++k)
                if ((s[i + k] & 0xc0) != 0x80)
                    return false;
            i += extra + 1;
        }
        return true;
    }

    bool startsWith (const Byte* s, std::size_t n, std::size_t at, const char* prefix) noexcept
    {
        const auto length = std::strlen (prefix);
        return n - at >= length && std::memcmp (s + at, prefix, length) == 0;
    }

    /** Position of the first occurrence of the text at or after from, or n. */
    std::size_t find (const Byte* s, std::size_t n, std::size_t from, const char* text) noexcept
    {
        const auto length = std::strlen (text);
        for (std::size_t i = from; i + length <= n; ++i)
            if (std::memcmp (s + i, text, length) == 0)
                return i;
        return n;
    }

    /** Position just after the first occurrence of the terminator at or after from, or n. */
    std::size_t skipPast (const Byte* s, std::size_t n, std::size_t from, const char* terminator) noexcept
    {
        const auto at = find (s, n, from, terminator);
        return at == n ? n : at + std::strlen (terminator);
    }

    bool isSpace (Byte c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
} // namespace

bool isAcceptableStateText (const char* text, std::size_t n) noexcept
{
    if (text == nullptr || n > StateTextLimits::largestText)
        return false;

    const auto* s = reinterpret_cast<const Byte*> (text);
    if (! isValidUtf8 (s, n))
        return false;

    std::size_t i = 0;
    while (i < n && isSpace (s[i]))
        ++i;
    if (startsWith (s, n, i, "<?xml"))
        i = skipPast (s, n, i + 5, "?>");

    // Anywhere after the declaration, even where it cannot start markup (in
    // a tag, a comment or a value): the parser can still take it for one.
    if (find (s, n, i, "<?") != n)
        return false;

    int depth = 0, elements = 0;
    while (i < n)
    {
        if (s[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (s, n, i, "<!--"))
            i = skipPast (s, n, i + 4, "-->");
        else if (startsWith (s, n, i, "<![CDATA["))
            i = skipPast (s, n, i + 9, "]]>");
        else if (i + 1 < n && s[i + 1] == '!')
        {
            // A document type: skipped up to its balancing '>', as the parser does.
            int open = 1;
            for (i += 2; i < n && open > 0; ++i)
                open += s[i] == '<' ? 1 : (s[i] == '>' ? -1 : 0);
        }
        else if (i + 1 < n && s[i + 1] == '/')
        {
            --depth;
            i = skipPast (s, n, i + 2, ">");
        }
        else
        {
            // An opening tag: find its end outside quoted attribute values.
            Byte quote = 0;
            std::size_t k = i + 1;
            for (; k < n; ++k)
            {
                if (quote != 0)
                    quote = s[k] == quote ? 0 : quote;
                else if (s[k] == '"' || s[k] == '\'')
                    quote = s[k];
                else if (s[k] == '>')
                    break;
            }
            if (++elements > StateTextLimits::mostElements)
                return false;
            if (k < n && s[k - 1] != '/' && ++depth > StateTextLimits::deepestNesting)
                return false;
            i = k + 1;
        }
    }
    return true;
}

} // namespace velmora::sorbane
