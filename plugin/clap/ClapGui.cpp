// The editor on the host's window, and the framework's event loop. Everything
// here runs on the main thread. On Linux the framework has no loop of its own
// inside a host: the host watches the framework's descriptors (posix-fd-support)
// or, failing that, a host timer dispatches its pending messages.

#include "ClapEditorHost.h"
#include "ClapEventLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// The framework's own Linux message dispatch (juce_events), which its plug-in
// clients call when the host drives the event loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace velmora::sorbane::clap
{

namespace
{
#if JUCE_WINDOWS
    constexpr const char* windowApi = CLAP_WINDOW_API_WIN32;
#elif JUCE_MAC
    constexpr const char* windowApi = CLAP_WINDOW_API_COCOA;
#else
    constexpr const char* windowApi = CLAP_WINDOW_API_X11;
#endif

    constexpr uint32_t messageTimerPeriodMs = 16;
    constexpr int maxMessagesPerTick = 256;

    void dispatchPendingMessages()
    {
#if JUCE_LINUX || JUCE_BSD
        for (int i = 0; i < maxMessagesPerTick; ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                break;
#endif
    }
} // namespace

#if JUCE_LINUX || JUCE_BSD
EventLoopDescriptors::EventLoopDescriptors (const clap_host_t* hostIn, const clap_host_posix_fd_support_t& supportIn)
    : host (hostIn)
    , support (supportIn)
{
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    fdCallbacksChanged();
}

EventLoopDescriptors::~EventLoopDescriptors()
{
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

    for (const auto fd : registered)
        support.unregister_fd (host, fd);
}

void EventLoopDescriptors::fdCallbacksChanged()
{
    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (wanted.begin(), wanted.end());

    for (const auto fd : registered)
        if (! std::binary_search (wanted.begin(), wanted.end(), fd))
            support.unregister_fd (host, fd);

    std::vector<int> kept;
    attached = ! wanted.empty();

    for (const auto fd : wanted)
    {
        const auto known = std::binary_search (registered.begin(), registered.end(), fd);
        if (known || support.register_fd (host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
            kept.push_back (fd);
        else
            attached = false;
    }

    registered = std::move (kept);
}

void EventLoopDescriptors::onDescriptorReady (int fd)
{
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}
#endif

void ClapPlugin::startEventLoop()
{
#if JUCE_LINUX || JUCE_BSD
    if (hostDescriptors != nullptr && hostDescriptors->register_fd != nullptr
        && hostDescriptors->unregister_fd != nullptr)
    {
        eventLoopDescriptors = std::make_unique<EventLoopDescriptors> (host, *hostDescriptors);
        if (eventLoopDescriptors->isAttached())
            return;

        eventLoopDescriptors.reset();
    }

    if (hostTimers != nullptr && hostTimers->register_timer != nullptr)
        if (! hostTimers->register_timer (host, messageTimerPeriodMs, &messageTimer))
            messageTimer = CLAP_INVALID_ID;
#endif
}

void ClapPlugin::stopEventLoop()
{
    eventLoopDescriptors.reset();

    if (messageTimer != CLAP_INVALID_ID && hostTimers != nullptr)
        hostTimers->unregister_timer (host, messageTimer);

    messageTimer = CLAP_INVALID_ID;
}

bool ClapPlugin::createEditor()
{
    if (editorHost != nullptr)
        return true;

    auto* editor = processor->createEditorIfNeeded();
    if (editor == nullptr)
        return false;

    editorHost = std::make_unique<EditorHost> (*this, editor);
    if (! juce::approximatelyEqual (guiScale, 1.0))
        editorHost->setScale (guiScale);

    return true;
}

void ClapPlugin::destroyEditor()
{
    editorHost.reset();
}

bool ClapPlugin::setEditorParent (const clap_window_t& window)
{
    if (editorHost == nullptr || window.api == nullptr || std::strcmp (window.api, windowApi) != 0)
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* native = reinterpret_cast<void*> (static_cast<uintptr_t> (window.x11));
#else
    auto* native = window.ptr;
#endif

    editorHost->addToDesktop (0, native);
    return true;
}

bool ClapPlugin::getEditorSize (uint32_t& width, uint32_t& height) const
{
    if (editorHost == nullptr)
        return false;

    width = static_cast<uint32_t> (editorHost->getWidth());
    height = static_cast<uint32_t> (editorHost->getHeight());
    return true;
}

bool ClapPlugin::canResizeEditor() const
{
    return editorHost != nullptr && editorHost->getEditor().isResizable();
}

bool ClapPlugin::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    if (editorHost == nullptr)
        return false;

    const auto resizable = canResizeEditor();
    const auto* constrainer = editorHost->getEditor().getConstrainer();
    const auto aspect = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;

    hints.can_resize_horizontally = resizable;
    hints.can_resize_vertically = resizable;
    hints.preserve_aspect_ratio = resizable && aspect > 0.0;
    hints.aspect_ratio_width =
        hints.preserve_aspect_ratio ? static_cast<uint32_t> (std::lround (aspect * 10000.0)) : 0u;
    hints.aspect_ratio_height = hints.preserve_aspect_ratio ? 10000u : 0u;
    return true;
}

bool ClapPlugin::adjustEditorSize (uint32_t& width, uint32_t& height) const
{
    if (editorHost == nullptr)
        return false;

    auto& editor = editorHost->getEditor();

    if (! editor.isResizable())
        return getEditorSize (width, height);

    auto bounds = editorHost->logicalBoundsFor (width, height);

    if (auto* constrainer = editor.getConstrainer())
    {
        const juce::Rectangle<int> limits{0, 0, 1 << 15, 1 << 15};
        constrainer->checkBounds (bounds, editor.getLocalBounds(), limits, false, false, true, true);
    }

    const auto size = editorHost->hostSizeFor (bounds.withZeroOrigin());
    width = static_cast<uint32_t> (std::max (1, size.x));
    height = static_cast<uint32_t> (std::max (1, size.y));
    return true;
}

bool ClapPlugin::setEditorSize (uint32_t width, uint32_t height)
{
    if (editorHost == nullptr || ! canResizeEditor())
        return false;

    auto adjustedWidth = width, adjustedHeight = height;
    adjustEditorSize (adjustedWidth, adjustedHeight);
    editorHost->setSizeFromHost (adjustedWidth, adjustedHeight);
    return true;
}

bool ClapPlugin::setEditorScale (double scale)
{
    if (! (scale > 0.0) || ! std::isfinite (scale))
        return false;

    guiScale = scale;
    if (editorHost != nullptr)
        editorHost->setScale (scale);

    return true;
}

const clap_plugin_timer_support_t ClapPlugin::timerExtension{
    [] (const clap_plugin_t* p, clap_id timerId)
    {
        if (timerId == from (p).messageTimer)
            dispatchPendingMessages();
    },
};

const clap_plugin_posix_fd_support_t ClapPlugin::descriptorExtension{
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t)
    {
        if (auto& descriptors = from (p).eventLoopDescriptors)
            descriptors->onDescriptorReady (fd);
    },
};

const clap_plugin_gui_t ClapPlugin::guiExtension{
    // is_api_supported: embedded windows only
    [] (const clap_plugin_t*, const char* api, bool isFloating)
    { return ! isFloating && api != nullptr && std::strcmp (api, windowApi) == 0; },
    [] (const clap_plugin_t*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = windowApi;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        if (isFloating || api == nullptr || std::strcmp (api, windowApi) != 0)
            return false;
        return from (p).createEditor();
    },
    [] (const clap_plugin_t* p) { from (p).destroyEditor(); },
    [] (const clap_plugin_t* p, double scale) { return from (p).setEditorScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return width != nullptr && height != nullptr && from (p).getEditorSize (*width, *height); },
    [] (const clap_plugin_t* p) { return from (p).canResizeEditor(); },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    { return hints != nullptr && from (p).getResizeHints (*hints); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return width != nullptr && height != nullptr && from (p).adjustEditorSize (*width, *height); },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height) { return from (p).setEditorSize (width, height); },
    [] (const clap_plugin_t* p, const clap_window_t* window)
    { return window != nullptr && from (p).setEditorParent (*window); },
    // set_transient and suggest_title only concern floating windows.
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p)
    {
        if (from (p).editorHost == nullptr)
            return false;
        from (p).editorHost->setVisible (true);
        return true;
    },
    [] (const clap_plugin_t* p)
    {
        if (from (p).editorHost == nullptr)
            return false;
        from (p).editorHost->setVisible (false);
        return true;
    },
};

} // namespace velmora::sorbane::clap
