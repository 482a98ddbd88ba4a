#pragma once

// Counts heap allocations made on one thread, including those inside a plug-in
// file the test loaded: the test program's own malloc family stands in for
// the C library's, and the dynamic linker binds the plug-in's calls to it.
// Sanitizer builds keep their own allocator: there the counter is absent.
//
// Given a loaded file, only allocations with that file on the call stack
// count, so that a test host's own allocations do not.

#include <cstdlib>

namespace sorbane_test
{

/** False in builds whose sanitizer replaces the allocator. */
bool allocationCounterAvailable();

/** Counts the calling thread's allocations while it lives. */
class CountAllocations
{
public:
    CountAllocations();
    /** Counts only allocations made from within the loaded file at this path. */
    explicit CountAllocations (const char* loadedFilePath);
    ~CountAllocations();

    long count() const;

    CountAllocations (const CountAllocations&) = delete;
    CountAllocations& operator= (const CountAllocations&) = delete;
};

/** What a counter sees of one malloc on this thread: 1 when the counter is in place. */
inline long countedAllocationsOfOneMalloc()
{
    CountAllocations probe;
    void* volatile block = std::malloc (64);
    std::free (block);
    return probe.count();
}

} // namespace sorbane_test
