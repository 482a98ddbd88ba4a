#pragma once

// Checks the XML text of a saved state before the framework's parser sees
// it. A project file is outside input, and the parser trusts it: it reads
// past the end of a truncated UTF-8 sequence, loops forever on a processing
// instruction inside an element, recurses once per nesting level, and keeps
// overlong UTF-8 that it then writes back unreadable. The plug-in itself only
// ever writes a declaration, elements, attributes and text a few levels deep,
// so anything outside that is refused here. Plain C++, any thread.

#include <cstddef>

namespace velmora::sorbane
{

struct StateTextLimits
{
    /** Twice the largest state the plug-in writes: two half-second hits at 768 kHz. */
    static constexpr std::size_t largestText = 8u << 20;
    /** The plug-in writes three levels (root, key model, hit). */
    static constexpr int deepestNesting = 16;
    /** The plug-in writes at most 45 elements; each parsed one costs far more
        memory than its text, so 8 MB of empty elements would cost hundreds of MB. */
    static constexpr int mostElements = 1024;
};

/** True when the text is valid UTF-8 (shortest forms, no surrogates, nothing
    past U+10FFFF, no zero byte), at most largestText bytes, has no processing
    instruction other than one leading XML declaration, and has at most
    mostElements elements nested no deeper than deepestNesting. Says nothing about whether
    the XML is otherwise well formed: the parser decides that. */
bool isAcceptableStateText (const char* text, std::size_t length) noexcept;

} // namespace velmora::sorbane
