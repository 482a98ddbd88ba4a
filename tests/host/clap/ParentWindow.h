#pragma once

// A plain top-level window of the host's for a CLAP editor to embed into, as
// a host's plug-in window is: a Win32 window on Windows, an X window where
// Xlib is available (SORBANE_TEST_HAS_PARENT_WINDOW says whether either is).

#include "ClapApi.h"

#if defined(_WIN32)
 #include "../support/WindowsApi.h"
 #define SORBANE_TEST_HAS_PARENT_WINDOW 1
#elif SORBANE_TEST_HAS_X11
 #include "../support/XAtoms.h"
 #define SORBANE_TEST_HAS_PARENT_WINDOW 1
#else
 #define SORBANE_TEST_HAS_PARENT_WINDOW 0
#endif

namespace sorbane_test
{

/** The window API of this platform's editors, and one that is foreign here. */
#if defined(_WIN32)
constexpr const char* nativeWindowApi = CLAP_WINDOW_API_WIN32;
constexpr const char* foreignWindowApi = CLAP_WINDOW_API_X11;
#else
constexpr const char* nativeWindowApi = CLAP_WINDOW_API_X11;
constexpr const char* foreignWindowApi = CLAP_WINDOW_API_WIN32;
#endif

#if SORBANE_TEST_HAS_PARENT_WINDOW
class ParentWindow
{
public:
    ParentWindow (unsigned int width, unsigned int height);
    ~ParentWindow();

    ParentWindow (const ParentWindow&) = delete;
    ParentWindow& operator= (const ParentWindow&) = delete;

    bool isOpen() const noexcept { return window != NativeWindow{}; }

    clap_window_t clapWindow() const noexcept
    {
        clap_window_t embed{};
        embed.api = nativeWindowApi;
#if defined(_WIN32)
        embed.win32 = window;
#else
        embed.x11 = window;
#endif
        return embed;
    }

    /** Windows embedded into this one right now. */
    unsigned int childCount() const;

private:
#if defined(_WIN32)
    using NativeWindow = HWND;
#else
    using NativeWindow = Window;
    Display* display = nullptr;
#endif
    NativeWindow window{};
};

#if defined(_WIN32)
inline ParentWindow::ParentWindow (unsigned int width, unsigned int height)
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA (nullptr);
    windowClass.lpszClassName = "SorbaneTestParentWindow";
    RegisterClassA (&windowClass); // fails harmlessly once the class exists
    window = CreateWindowExA (0, windowClass.lpszClassName, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
        static_cast<int> (width), static_cast<int> (height), nullptr, nullptr, windowClass.hInstance, nullptr);
}

inline ParentWindow::~ParentWindow()
{
    if (isOpen())
        DestroyWindow (window);
}

inline unsigned int ParentWindow::childCount() const
{
    unsigned int count = 0;
    for (auto* child = GetWindow (window, GW_CHILD); child != nullptr; child = GetWindow (child, GW_HWNDNEXT))
        ++count;
    return count;
}
#else
inline ParentWindow::ParentWindow (unsigned int width, unsigned int height)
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

inline ParentWindow::~ParentWindow()
{
    if (display == nullptr)
        return;

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

inline unsigned int ParentWindow::childCount() const
{
    XSync (display, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree (display, window, &root, &parent, &children, &count);
    if (children != nullptr)
        XFree (children);
    return count;
}
#endif
#endif

} // namespace sorbane_test
