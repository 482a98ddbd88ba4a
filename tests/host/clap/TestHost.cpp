/*
 * Plays the host's side of CLAP for the tests: it loads a plug-in file, creates an instance from
 * it, feeds it events and state streams, and records what the plug-in calls back. The C tables
 * handed out carry a pointer to their C++ object, from which captureless lambdas recover it, so
 * that object must stay in place while the plug-in uses the table. Requests are only counted or
 * stored; timers and the main-thread callback run when a test calls serviceMainThread. Instances
 * must be gone before their library closes, since destroying one runs code inside it.
 */
#include "TestHost.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
 #include "../support/WindowsApi.h"
#else
 #include <dlfcn.h>
#endif

namespace sorbane_test
{

namespace
{
#ifdef _WIN32
    void* openLibrary (const std::string& path) { return LoadLibraryA (path.c_str()); }
    void* findSymbol (void* handle, const char* name)
    {
        return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (handle), name));
    }
    void closeLibrary (void* handle) { FreeLibrary (static_cast<HMODULE> (handle)); }
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call; RTLD_LOCAL
    // keeps the plug-in's symbols out of the lookup for other libraries.
    void* openLibrary (const std::string& path) { return dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL); }
    void* findSymbol (void* handle, const char* name) { return dlsym (handle, name); }
    void closeLibrary (void* handle) { dlclose (handle); }
#endif
} // namespace

PluginLibrary::PluginLibrary (const std::string& path)
{
    handle = openLibrary (path);
    if (handle == nullptr)
        return;

    // clap_entry is exported data, a struct of function pointers, so its address is used directly
    // and not called.
    entry = static_cast<const clap_plugin_entry_t*> (findSymbol (handle, "clap_entry"));
    if (entry == nullptr || ! entry->init (path.c_str()))
    {
        // Forgetting the entry keeps close() from calling deinit after a failed init. The handle
        // stays set, so the file is still unloaded.
        entry = nullptr;
        return;
    }

    factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
}

PluginLibrary::~PluginLibrary()
{
    close();
}

void PluginLibrary::close()
{
    // deinit is code in the library, so it has to run before the unload.
    if (entry != nullptr)
        entry->deinit();

    // Both pointers lead into the library and would dangle after the unload. Clearing them and the
    // handle also turns a second close, such as the destructor's after an explicit one, into a
    // no-op.
    entry = nullptr;
    factory = nullptr;

    if (handle != nullptr)
        closeLibrary (handle);

    handle = nullptr;
}

bool PluginLibrary::isResident (const std::string& path)
{
#ifdef _WIN32
    HMODULE probe = nullptr;
    // The flag leaves the reference count alone, so there is nothing to release after the probe.
    return GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &probe) != 0;
#else
    // RTLD_NOLOAD finds the library only if it is already in memory, but success still adds a
    // reference. Without the dlclose below, the probe itself would keep the file resident.
    auto* probe = dlopen (path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr)
        return false;

    dlclose (probe);
    return true;
#endif
}

std::string PluginLibrary::lastError()
{
#ifdef _WIN32
    return "Windows error " + std::to_string (GetLastError());
#else
    // dlerror returns null when nothing failed since it was last asked, and a std::string must not
    // be built from null.
    const auto* error = dlerror();
    return error != nullptr ? error : "";
#endif
}

//==============================================================================
TestHost::TestHost()
{
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "Sorbane test host";
    host.vendor = "Velmora";
    host.url = "";
    host.version = "1.0";
    host.get_extension = [] (const clap_host_t* h, const char* id) -> const void*
    {
        // The tables returned are members of this object, so they are valid only as long as the
        // host lives. Null tells the plug-in that an extension is not supported.
        auto& self = from (h);
        const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

        if (is (CLAP_EXT_PARAMS))
            return &self.params;
        if (is (CLAP_EXT_LATENCY))
            return &self.latency;
        if (is (CLAP_EXT_TIMER_SUPPORT))
            return &self.timerSupport;
        if (is (CLAP_EXT_GUI))
            return &self.gui;
        if (is (CLAP_EXT_STATE))
            return &self.state;
        if (is (CLAP_EXT_AUDIO_PORTS))
            return &self.audioPorts;
        return nullptr;
    };
    host.request_restart = [] (const clap_host_t* h) { ++from (h).restartRequests; };
    host.request_process = [] (const clap_host_t*) {};
    // The counter keeps the total while the flag only remembers that a call is due: three requests
    // before the next service count as 3 but lead to one on_main_thread.
    host.request_callback = [] (const clap_host_t* h)
    {
        ++from (h).callbackRequests;
        from (h).callbackPending = true;
    };

    params.rescan = [] (const clap_host_t* h, clap_param_rescan_flags flags)
    { from (h).paramRescans.push_back (flags); };
    params.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
    params.request_flush = [] (const clap_host_t* h) { ++from (h).flushRequests; };

    latency.changed = [] (const clap_host_t* h) { ++from (h).latencyChanges; };

    timerSupport.register_timer = [] (const clap_host_t* h, uint32_t period, clap_id* id)
    {
        // Ids come from a running counter, so an unregistered timer's id is not handed out again.
        // The period is stored but does not pace anything here.
        auto& self = from (h);
        *id = self.nextTimerId++;
        self.timers.push_back ({*id, period});
        return true;
    };
    timerSupport.unregister_timer = [] (const clap_host_t* h, clap_id id)
    {
        auto& timers = from (h).timers;
        const auto found = std::find_if (timers.begin(), timers.end(), [id] (const Timer& t) { return t.id == id; });
        // An id that is unknown or already unregistered is refused and leaves the list as it was.
        if (found == timers.end())
            return false;
        timers.erase (found);
        return true;
    };

    gui.resize_hints_changed = [] (const clap_host_t*) {};
    gui.request_resize = [] (const clap_host_t* h, uint32_t width, uint32_t height)
    {
        // The request is accepted and noted, but no window is resized here.
        from (h).resizeRequests.emplace_back (width, height);
        return true;
    };
    gui.request_show = [] (const clap_host_t*) { return false; };
    gui.request_hide = [] (const clap_host_t*) { return false; };
    gui.closed = [] (const clap_host_t*, bool) {};

    state.mark_dirty = [] (const clap_host_t* h) { ++from (h).dirtyMarks; };

    audioPorts.is_rescan_flag_supported = [] (const clap_host_t*, uint32_t) { return true; };
    audioPorts.rescan = [] (const clap_host_t*, uint32_t) {};
}

void TestHost::serviceMainThread (const clap_plugin_t* plugin)
{
    if (const auto* support =
            static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT)))
    {
        // Iterates over a copy because on_timer may register or unregister timers, which would
        // invalidate iterators into the live list. Every timer in it fires once per service,
        // whatever its period.
        const auto current = timers;
        for (const auto& timer : current)
            support->on_timer (plugin, timer.id);
    }

    // The flag is cleared before the call, so a request made from inside on_main_thread stays
    // pending for the next service.
    if (callbackPending.exchange (false))
        plugin->on_main_thread (plugin);

#ifdef _WIN32
    // The framework's messages and timers arrive as window messages there, which a host's loop dispatches.
    MSG message;
    // With no window given, this takes messages of the calling thread only, so it must run on the
    // thread that owns the plug-in's windows.
    while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage (&message);
        DispatchMessageA (&message);
    }
#endif
}

//==============================================================================
Instance::Instance (const PluginLibrary& library, TestHost& host)
    : Instance (library.getFactory(), host)
{
}

Instance::Instance (const clap_plugin_factory_t* factory, TestHost& host)
{
    if (factory == nullptr)
        return;

    // Only the factory's first plug-in is ever created.
    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    plugin = factory->create_plugin (factory, host.get(), descriptor->id);

    if (plugin != nullptr && ! plugin->init (plugin))
    {
        // CLAP wants a plug-in destroyed even when its init failed. The null pointer then shows
        // the failure to the test and prevents a second destroy in the destructor.
        plugin->destroy (plugin);
        plugin = nullptr;
    }
}

Instance::~Instance()
{
    if (plugin != nullptr)
        plugin->destroy (plugin);
}

//==============================================================================
InputEvents::InputEvents()
{
    list.ctx = this;
    list.size = [] (const clap_input_events_t* l)
    { return static_cast<uint32_t> (static_cast<const InputEvents*> (l->ctx)->events.size()); };
    list.get = [] (const clap_input_events_t* l, uint32_t index) -> const clap_event_header_t*
    {
        const auto& events = static_cast<const InputEvents*> (l->ctx)->events;
        // Each event is stored as its raw bytes, which works because every CLAP event struct
        // begins with its header. An index past the end yields null.
        return index < events.size() ? reinterpret_cast<const clap_event_header_t*> (events[index].data()) : nullptr;
    };
}

// Events are kept in the order added and not sorted. CLAP expects ascending times, so callers must
// add them that way.
void InputEvents::addParamValue (clap_id id, double value, uint32_t time)
{
    clap_event_param_value_t event{};
    event.header = {sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = id;
    // -1 is CLAP's wildcard: the value applies to the whole parameter, not to one note, port,
    // channel or key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;

    const auto* bytes = reinterpret_cast<const uint8_t*> (&event);
    events.emplace_back (bytes, bytes + sizeof (event));
}

clap_event_transport_t transportAt (double tempo, bool playing)
{
    clap_event_transport_t event{};
    event.header = {sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    // The flags say which fields count: transportAt (124.0, true) sets both, while a stopped
    // transport announces just its tempo. No song position is announced.
    event.flags = CLAP_TRANSPORT_HAS_TEMPO | (playing ? CLAP_TRANSPORT_IS_PLAYING : 0u);
    event.tempo = tempo;
    event.tsig_num = 4;
    event.tsig_denom = 4;
    return event;
}

void InputEvents::addTransport (double tempo, bool playing)
{
    const auto event = transportAt (tempo, playing);
    const auto* bytes = reinterpret_cast<const uint8_t*> (&event);
    events.emplace_back (bytes, bytes + sizeof (event));
}

OutputEvents::OutputEvents()
{
    // Room for a busy block, so that collecting events never allocates on the audio thread.
    events.reserve (1024);
    list.ctx = this;
    list.try_push = [] (const clap_output_events_t* l, const clap_event_header_t* header)
    {
        auto& self = *static_cast<OutputEvents*> (l->ctx);
        // Fields are copied out because the header is only good during this call. An event of
        // another type is recorded too, with its type, an invalid id and 0.0.
        Event event{header->type, CLAP_INVALID_ID, 0.0};

        if (header->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* value = reinterpret_cast<const clap_event_param_value_t*> (header);
            event.paramId = value->param_id;
            event.value = value->value;
        }
        else if (header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            event.paramId = reinterpret_cast<const clap_event_param_gesture_t*> (header)->param_id;
        }

        self.events.push_back (event);
        return true;
    };
}

//==============================================================================
ChunkedWriter::ChunkedWriter (size_t maxChunkIn)
    : maxChunk (maxChunkIn)
{
    stream.ctx = this;
    stream.write = [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
    {
        auto& self = *static_cast<ChunkedWriter*> (s->ctx);
        ++self.calls;
        // Taking less than offered makes the plug-in continue from the returned count: 2500 bytes
        // at a maxChunk of 1000 arrive as 1000, 1000 and 500.
        const auto n = std::min<uint64_t> (size, self.maxChunk);
        const auto* bytes = static_cast<const uint8_t*> (buffer);
        self.data.insert (self.data.end(), bytes, bytes + n);
        return static_cast<int64_t> (n);
    };
}

ChunkedReader::ChunkedReader (std::vector<uint8_t> dataIn, size_t maxChunkIn)
    : data (std::move (dataIn))
    , maxChunk (maxChunkIn)
{
    stream.ctx = this;
    stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
    {
        auto& self = *static_cast<ChunkedReader*> (s->ctx);
        ++self.calls;
        // The position never passes the end, so the subtraction cannot wrap. 2000 bytes at a
        // maxChunk of 777 are read as 777, 777 and 446; after that 0 signals the end of the
        // stream.
        const auto n = std::min<uint64_t> ({size, self.maxChunk, self.data.size() - self.position});
        // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
        if (n > 0)
            std::memcpy (buffer, self.data.data() + self.position, n);
        self.position += n;
        return static_cast<int64_t> (n);
    };
}

} // namespace sorbane_test
