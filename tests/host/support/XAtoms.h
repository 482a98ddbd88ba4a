#pragma once

// Without a window manager (a bare Xvfb) some atoms do not exist yet, and the
// framework sets window properties with them; a desktop session always has
// them. Interning them once makes them exist for every client of the display.

#include <X11/Xlib.h>

#include <initializer_list>

namespace sorbane_test
{

inline void internWindowManagerAtoms (Display* display)
{
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
             "_NET_WM_PING", "_NET_WM_USER_TIME", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
             "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR",
             "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE",
             "_NET_WM_ACTION_CLOSE", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS" })
        XInternAtom (display, name, False);
    XSync (display, False);
}

} // namespace sorbane_test
