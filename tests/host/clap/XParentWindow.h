#pragma once

// A plain top-level X window for a CLAP editor to embed into, as a host's
// plug-in window is. Only built where Xlib is available.

#include "../support/XAtoms.h"

namespace sorbane_test
{

class XParentWindow
{
public:
    XParentWindow (unsigned int width, unsigned int height)
        : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        internWindowManagerAtoms (display);

        const auto screen = DefaultScreen (display);
        window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, width, height, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~XParentWindow()
    {
        if (display == nullptr)
            return;

        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }
    Window get() const noexcept { return window; }

    /** Windows embedded into this one right now. */
    unsigned int childCount() const
    {
        XSync (display, False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree (display, window, &root, &parent, &children, &count);
        if (children != nullptr)
            XFree (children);
        return count;
    }

    XParentWindow (const XParentWindow&) = delete;
    XParentWindow& operator= (const XParentWindow&) = delete;

private:
    Display* display = nullptr;
    Window window = 0;
};

} // namespace sorbane_test
