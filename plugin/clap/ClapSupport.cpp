#include "ClapSupport.h"

#include <cstring>

namespace velmora::sorbane::clap
{

void copyString (const juce::String& text, char* destination, size_t size)
{
    if (size == 0)
        return;

    // Cut on a character boundary so the host never sees half a UTF-8 sequence.
    auto shortened = text;
    while (std::strlen (shortened.toRawUTF8()) >= size)
        shortened = shortened.dropLastCharacters (1);

    std::strncpy (destination, shortened.toRawUTF8(), size - 1);
    destination[size - 1] = '\0';
}

} // namespace velmora::sorbane::clap
