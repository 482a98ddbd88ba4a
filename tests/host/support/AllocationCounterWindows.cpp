// The allocation counter on Windows. There every file carries its own copy of
// the compiler's runtime, and each one allocates through the system C runtime
// (msvcrt.dll) by way of its own import table; so the counter points the
// allocating entries of those tables at counting wrappers: the test program's
// and every loaded file's outside the Windows folder, or only the given file's.
//
// The per-thread state sits in a system TLS slot: the compiler's thread_local
// is emulated with malloc here, and would recurse into the wrappers.

#include "AllocationCounter.h"

#include "WindowsApi.h"
#include <tlhelp32.h>

#include <cstddef>
#include <cstring>
#include <cwchar>

namespace
{
// Exists only while a counter lives on the thread; finding one in the TLS slot is what switches
// counting on.
struct ThreadState
{
    const unsigned char* moduleStart = nullptr; // null: count every redirected call
    const unsigned char* moduleEnd = nullptr;
    long allocations = 0;
};

const DWORD stateSlot = TlsAlloc();

ThreadState* threadState()
{
    return static_cast<ThreadState*> (TlsGetValue (stateSlot));
}

// The caller is a wrapper's return address, so it lies in the code that made the call. Only this
// direct caller is checked, not the whole stack: what another library allocates on the module's
// behalf is left out.
void note (const void* caller)
{
    auto* state = threadState();
    if (state == nullptr)
        return;

    const auto* address = static_cast<const unsigned char*> (caller);
    if (state->moduleStart == nullptr || (address >= state->moduleStart && address < state->moduleEnd))
        ++state->allocations;
}

FARPROC runtimeFunction (const char* name)
{
    return GetProcAddress (GetModuleHandleA ("msvcrt.dll"), name);
}

using Malloc = void* (__cdecl*) (size_t);
using Calloc = void* (__cdecl*) (size_t, size_t);
using Realloc = void* (__cdecl*) (void*, size_t);
using AlignedMalloc = void* (__cdecl*) (size_t, size_t);
using AlignedRealloc = void* (__cdecl*) (void*, size_t, size_t);
using Strdup = char* (__cdecl*) (const char*);
using Wcsdup = wchar_t* (__cdecl*) (const wchar_t*);

// Fetched from the runtime's exports instead of being called by name: this program's own import
// slots are redirected too, and a call by name would then lead back into the wrapper without end.
const auto realMalloc = reinterpret_cast<Malloc> (runtimeFunction ("malloc"));
const auto realCalloc = reinterpret_cast<Calloc> (runtimeFunction ("calloc"));
const auto realRealloc = reinterpret_cast<Realloc> (runtimeFunction ("realloc"));
const auto realAlignedMalloc = reinterpret_cast<AlignedMalloc> (runtimeFunction ("_aligned_malloc"));
const auto realAlignedRealloc = reinterpret_cast<AlignedRealloc> (runtimeFunction ("_aligned_realloc"));
const auto realStrdup = reinterpret_cast<Strdup> (runtimeFunction ("_strdup"));
const auto realWcsdup = reinterpret_cast<Wcsdup> (runtimeFunction ("_wcsdup"));

// noinline, so that the return address is the caller's in the redirected file.
#define SORBANE_COUNTED __attribute__ ((noinline)) __cdecl

// Each wrapper takes the return address itself. Taken inside note(), it would point into the
// wrapper and never into the module being counted.
void* SORBANE_COUNTED countedMalloc (size_t size)
{
    note (__builtin_return_address (0));
    return realMalloc (size);
}

void* SORBANE_COUNTED countedCalloc (size_t count, size_t size)
{
    note (__builtin_return_address (0));
    return realCalloc (count, size);
}

void* SORBANE_COUNTED countedRealloc (void* pointer, size_t size)
{
    note (__builtin_return_address (0));
    return realRealloc (pointer, size);
}

void* SORBANE_COUNTED countedAlignedMalloc (size_t size, size_t alignment)
{
    note (__builtin_return_address (0));
    return realAlignedMalloc (size, alignment);
}

void* SORBANE_COUNTED countedAlignedRealloc (void* pointer, size_t size, size_t alignment)
{
    note (__builtin_return_address (0));
    return realAlignedRealloc (pointer, size, alignment);
}

char* SORBANE_COUNTED countedStrdup (const char* text)
{
    note (__builtin_return_address (0));
    return realStrdup (text);
}

wchar_t* SORBANE_COUNTED countedWcsdup (const wchar_t* text)
{
    note (__builtin_return_address (0));
    return realWcsdup (text);
}

struct Redirection
{
    const char* name;
    void* wrapper;
};

// Each wrapper needs the signature and calling convention of the function it replaces, since
// callers reach it through the same slot. No releasing function is listed: the blocks come from
// the real runtime, so its own free can take them.
const Redirection redirections[]{
    {"malloc", reinterpret_cast<void*> (countedMalloc)},
    {"calloc", reinterpret_cast<void*> (countedCalloc)},
    {"realloc", reinterpret_cast<void*> (countedRealloc)},
    {"_aligned_malloc", reinterpret_cast<void*> (countedAlignedMalloc)},
    {"_aligned_realloc", reinterpret_cast<void*> (countedAlignedRealloc)},
    {"_strdup", reinterpret_cast<void*> (countedStrdup)},
    {"_wcsdup", reinterpret_cast<void*> (countedWcsdup)},
};

// A module handle is the address the file is loaded at; the DOS header there holds the offset of
// the NT headers.
const IMAGE_NT_HEADERS& headersOf (HMODULE module)
{
    const auto* base = reinterpret_cast<const unsigned char*> (module);
    const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    return *reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos.e_lfanew);
}

/** Points the module's imports of the runtime's allocating functions at the wrappers. */
void redirectImports (HMODULE module)
{
    auto* base = reinterpret_cast<unsigned char*> (module);
    const auto& directory = headersOf (module).OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return;

    // The list ends at a descriptor whose Name is zero. Names and tables are given as offsets from
    // the module's base.
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*> (base + directory.VirtualAddress); import->Name != 0;
         ++import)
    {
        if (_stricmp (reinterpret_cast<const char*> (base + import->Name), "msvcrt.dll") != 0
            || import->OriginalFirstThunk == 0)
            continue;

        // Two parallel arrays: names still tells what was imported, slots holds the addresses the
        // loader filled in. Matching by name instead of by address makes a second pass over the
        // same module harmless, as it writes the same wrapper again.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*> (base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*> (base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots)
        {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL (names->u1.Ordinal))
                continue;

            const auto* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*> (base + names->u1.AddressOfData)->Name;
            for (const auto& redirection : redirections)
                if (std::strcmp (reinterpret_cast<const char*> (name), redirection.name) == 0)
                {
                    DWORD protection = 0;
                    // The slot may sit in a read-only page. This call saves the old protection and
                    // the second one restores it, reusing the variable because VirtualProtect must
                    // have somewhere to store the value it replaces.
                    VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), PAGE_READWRITE, &protection);
                    slots->u1.Function = reinterpret_cast<ULONG_PTR> (redirection.wrapper);
                    VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), protection, &protection);
                }
        }
    }
}

/** The test program and every file loaded from outside the Windows folder. */
void redirectNonSystemModules()
{
    wchar_t windowsFolder[MAX_PATH]{};
    const auto folderLength = GetWindowsDirectoryW (windowsFolder, MAX_PATH);

    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE)
        return;

    MODULEENTRY32W entry{};
    entry.dwSize = sizeof (entry);
    // Compares only the first folderLength characters, ignoring case: with C:\Windows that is 10,
    // so C:\Windows\System32\msvcrt.dll is skipped. If the folder is unknown, every module is
    // redirected.
    for (auto found = Module32FirstW (snapshot, &entry); found; found = Module32NextW (snapshot, &entry))
        if (folderLength == 0 || _wcsnicmp (entry.szExePath, windowsFolder, folderLength) != 0)
            redirectImports (entry.hModule);

    CloseHandle (snapshot);
}

// A null module leaves the range unset, which note() takes as counting every redirected call. A
// module at 0x10000000 with an image size of 0x5000 counts return addresses from 0x10000000 to
// 0x10004FFF.
void startCounting (HMODULE module)
{
    auto* state = new ThreadState;
    if (module != nullptr)
    {
        state->moduleStart = reinterpret_cast<const unsigned char*> (module);
        state->moduleEnd = state->moduleStart + headersOf (module).OptionalHeader.SizeOfImage;
    }
    // Stored only once the state is complete. The new above may itself pass through countedMalloc,
    // and note() ignores it while the slot is still null.
    TlsSetValue (stateSlot, state);
}
} // namespace

namespace sorbane_test
{

bool allocationCounterAvailable()
{
    return stateSlot != TLS_OUT_OF_INDEXES && realMalloc != nullptr;
}

CountAllocations::CountAllocations()
{
    // Done again for each counter, so that files loaded since the last one are included. The slots
    // are not set back afterwards; on a thread without a state the wrappers just forward.
    redirectNonSystemModules();
    startCounting (nullptr);
}

CountAllocations::CountAllocations (const char* loadedFilePath)
{
    HMODULE module = nullptr;
    // The flag leaves the module's reference count alone, so nothing has to be released, but the
    // file must be kept loaded by someone else while it is being counted.
    GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, loadedFilePath, &module);

    // An unknown file would count nothing at all; count everything instead.
    if (module != nullptr)
        redirectImports (module);
    else
        redirectNonSystemModules();

    startCounting (module);
}

CountAllocations::~CountAllocations()
{
    auto* state = threadState();
    // The slot is cleared before the delete, so that no wrapper can find a state that is already
    // freed.
    TlsSetValue (stateSlot, nullptr);
    delete state;
}

long CountAllocations::count() const
{
    const auto* state = threadState();
    // Reads the calling thread's state: a thread without a counter of its own gets 0.
    return state != nullptr ? state->allocations : 0;
}

} // namespace sorbane_test
