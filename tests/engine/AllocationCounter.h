#pragma once

// Counts heap allocations while armed, to prove the audio-thread calls never
// allocate. It replaces the global operator new and delete, so exactly one
// source file of a test executable includes it.

#include <cstdlib>
#include <new>

namespace
{
bool countAllocations = false;
int allocations = 0;
} // namespace

void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
