/*
 * Takes the place of malloc and its relatives: each allocating function first calls note(), then
 * forwards to glibc's own __libc_ entry. note() raises a per-thread count while a CountAllocations
 * object has counting switched on, either for every call or only for calls with the chosen module
 * on the stack. The object holds no data itself; its constructors and destructor set and clear
 * thread-local state, which a second counter on the same thread would overwrite. In a sanitizer
 * build the functions are not replaced, so the count stays zero.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)            \
    || __has_feature(realtime_sanitizer)
#define SORBANE_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SORBANE_SANITIZED_ALLOCATOR 1
#endif

namespace
{
// The executable's own thread-local storage is static: reading it never allocates.
thread_local bool counting = false;
// Set while note() walks the stack: backtrace and dladdr may allocate, and such a nested call must
// neither recurse nor count.
thread_local bool inspecting = false;
thread_local const void* moduleBase = nullptr;
thread_local long allocations = 0;

bool calledFromModule()
{
    void* frames[64];
    const auto depth = backtrace (frames, 64);

    for (int i = 0; i < depth; ++i)
    {
        // dli_fbase is the load address of the file holding this frame, so a match at any depth
        // counts, even when the module reached malloc through another library.
        Dl_info info{};
        if (dladdr (frames[i], &info) != 0 && info.dli_fbase == moduleBase)
            return true;
    }

    return false;
}

inline void note()
{
    if (! counting || inspecting)
        return;

    if (moduleBase == nullptr)
    {
        ++allocations;
        return;
    }

    inspecting = true;
    if (calledFromModule())
        ++allocations;
    inspecting = false;
}

// The unwinder allocates the first time it runs; let that happen before any count.
const bool unwinderReady = []
{
    void* frames[4];
    return backtrace (frames, 4) > 0;
}();
} // namespace

namespace sorbane_test
{

#if SORBANE_SANITIZED_ALLOCATOR
bool allocationCounterAvailable()
{
    return false;
}
#else
bool allocationCounterAvailable()
{
    return true;
}
#endif

CountAllocations::CountAllocations()
{
    moduleBase = nullptr;
    allocations = 0;
    counting = true;
}

CountAllocations::CountAllocations (const char* loadedFilePath)
{
    moduleBase = nullptr;

    // RTLD_NOLOAD finds the file only if it is already loaded; the handle still takes a reference,
    // which dlclose gives back.
    if (void* handle = dlopen (loadedFilePath, RTLD_NOW | RTLD_NOLOAD))
    {
        link_map* map = nullptr;
        if (dlinfo (handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
            moduleBase = reinterpret_cast<const void*> (map->l_addr);
        dlclose (handle);
    }

    // An unknown file would count nothing at all; count everything instead.
    allocations = 0;
    // Switched on last, so that what dlopen and dlinfo allocate above stays out of the count.
    counting = true;
}

CountAllocations::~CountAllocations()
{
    counting = false;
    moduleBase = nullptr;
}

long CountAllocations::count() const
{
    return allocations;
}

} // namespace sorbane_test

#if ! SORBANE_SANITIZED_ALLOCATOR
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size) noexcept
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        note();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size) noexcept
    {
        note();
        return __libc_realloc (pointer, size);
    }

    void* memalign (size_t alignment, size_t size) noexcept
    {
        note();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        note();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        note();
        // Example with 8-byte pointers: 24 is a multiple of 8, but 24 & 23 is 16, so it is no
        // power of two and gives EINVAL. The call has been counted by then.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        void* pointer = __libc_memalign (alignment, size);
        if (pointer == nullptr)
            return ENOMEM;

        *result = pointer;
        return 0;
    }

    void free (void* pointer) noexcept
    {
        __libc_free (pointer);
    }
}
#endif
