// Kept apart from the framework's headers, which clash with Xlib's macros.

#include "XAtoms.h"

namespace sorbane_test
{

bool prepareDisplayForEditors()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    // Stays open for the whole run: a display server without clients resets
    // itself, and its atoms go with it.
    internWindowManagerAtoms (display);
    return true;
}

} // namespace sorbane_test
