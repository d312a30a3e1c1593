/*
 * Replaces the malloc family and every global operator new and delete with wrappers that pass
 * straight to glibc's internal entry points, and counts a call only on a thread that holds a
 * CountHeapCallsOnThisThread. Each counted call adds one to a shared atomic counter and stores its
 * return address in a 256-slot ring, with the slot chosen by that counter value. The recording
 * path itself does no heap work, so it cannot recurse into the wrappers. Once counting has
 * stopped, the report functions read the counter and the ring and resolve each caller to a module
 * with dladdr.
 */
#include "HeapCallCounter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <string>

// glibc's own entry points, under the names it exports for exactly this kind of wrapping.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);
    void __libc_free (void*);
}

namespace
{
// Constant-initialised and in the executable's static TLS block: reading it never allocates.
thread_local bool countingThisThread = false;
// Shared by all threads and also the ring's write position; relaxed ordering suffices because only
// the running total matters, not ordering with other memory.
std::atomic<long> heapCalls { 0 };

// The callers of the most recent counted calls, to tell which module made them. Written without
// allocating; resolved to module names only after counting.
constexpr std::size_t recentCallerCapacity = 256;
// Call n lands in slot n % 256, so it overwrites call n - 256; e.g. the 300th call (index 299)
// lands in slot 43.
std::array<std::atomic<void*>, recentCallerCapacity> recentCallers {};

inline void noteHeapCall (void* caller) noexcept
{
    // Uncounted threads pay only this one thread-local read.
    if (! countingThisThread)
        return;

    // fetch_add returns the value before the increment, so the first counted call gets index 0.
    const auto index = heapCalls.fetch_add (1, std::memory_order_relaxed);
    recentCallers[static_cast<std::size_t> (index) % recentCallerCapacity].store (caller,
                                                                                  std::memory_order_relaxed);
}

inline bool isPowerOfTwo (std::size_t n) noexcept
{
    // E.g. 8 & 7 == 0 but 6 & 5 == 4; zero is excluded explicitly because 0 & (0 - 1) is also 0.
    return n != 0 && (n & (n - 1)) == 0;
}

__attribute__ ((always_inline)) inline void* allocateOrThrow (std::size_t size)
{
    // A zero-byte request becomes one byte so operator new still gets a distinct non-null pointer;
    // a null from glibc becomes std::bad_alloc.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (auto* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

namespace ruzo::test
{

long countedHeapCalls() noexcept
{
    return heapCalls.load (std::memory_order_relaxed);
}

int recentCountedCallsFrom (const char* moduleNameFragment)
{
    // Reads back at most 256 callers, newest first; with total 300 that is indices 299 down to 44.
    const auto total = static_cast<std::size_t> (heapCalls.load());
    const auto recent = total < recentCallerCapacity ? total : recentCallerCapacity;
    int found = 0;

    for (std::size_t i = 0; i < recent; ++i)
    {
        Dl_info info {};
        const auto* caller = recentCallers[(total - 1 - i) % recentCallerCapacity].load();

        // dladdr returns 0 for an address in no loaded object; the fragment may match anywhere in
        // the module's path.
        if (dladdr (caller, &info) != 0 && info.dli_fname != nullptr
            && std::strstr (info.dli_fname, moduleNameFragment) != nullptr)
            ++found;
    }

    return found;
}

std::string describeRecentCountedCalls (int count)
{
    const auto total = static_cast<std::size_t> (heapCalls.load());
    auto recent = total < recentCallerCapacity ? total : recentCallerCapacity;
    // A negative count clamps to 0, giving an empty string.
    recent = std::min (recent, static_cast<std::size_t> (std::max (count, 0)));
    std::string description;

    // Counts down so that the oldest selected call, at index total - recent, is appended first.
    for (std::size_t i = recent; i-- > 0;)
    {
        Dl_info info {};
        const auto* caller = recentCallers[(total - 1 - i) % recentCallerCapacity].load();
        description += "\n  called from ";

        if (dladdr (caller, &info) == 0 || info.dli_fname == nullptr)
        {
            description += "an unknown place";
            continue;
        }

        description += info.dli_fname;

        if (info.dli_sname != nullptr)
        {
            description += std::string (" (") + info.dli_sname + ")";
            continue;
        }

        // No exported name: the offset in the file, for addr2line.
        char offset[32];
        // The caller's distance from the module's load base, which stays the same wherever the
        // module is mapped.
        std::snprintf (offset, sizeof (offset), " +0x%zx",
                       static_cast<std::size_t> (static_cast<const char*> (caller)
                                                 - static_cast<const char*> (info.dli_fbase)));
        description += offset;
    }

    return description;
}

CountHeapCallsOnThisThread::CountHeapCallsOnThisThread() noexcept
{
    // Only this thread's flag changes, and the destructor clears it outright, so nesting two
    // holders on one thread stops counting when the inner one ends.
    countingThisThread = true;
}

CountHeapCallsOnThisThread::~CountHeapCallsOnThisThread()
{
    countingThisThread = false;
}

} // namespace ruzo::test

extern "C"
{
    void* malloc (std::size_t size)
    {
        // The return address points into the code that called malloc, so dladdr can name the
        // caller's module rather than this executable.
        noteHeapCall (__builtin_return_address (0));
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteHeapCall (__builtin_return_address (0));
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteHeapCall (__builtin_return_address (0));
        return __libc_realloc (p, size);
    }

    void* reallocarray (void* p, std::size_t count, std::size_t size)
    {
        noteHeapCall (__builtin_return_address (0));

        // count * size would wrap past SIZE_MAX; e.g. with size 16, any count above SIZE_MAX / 16
        // fails with ENOMEM and leaves p untouched.
        if (size != 0 && count > static_cast<std::size_t> (-1) / size)
        {
            errno = ENOMEM;
            return nullptr;
        }

        return __libc_realloc (p, count * size);
    }

    void free (void* p)
    {
        // free (nullptr) touches no heap.
        if (p != nullptr)
            noteHeapCall (__builtin_return_address (0));

        __libc_free (p);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteHeapCall (__builtin_return_address (0));
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteHeapCall (__builtin_return_address (0));
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteHeapCall (__builtin_return_address (0));

        // The alignment must be a power of two and a multiple of sizeof(void*); e.g. 4 on a 64-bit
        // target returns EINVAL without writing result.
        if (! isPowerOfTwo (alignment) || alignment % sizeof (void*) != 0)
            return EINVAL;

        auto* p = __libc_memalign (alignment, size);

        // On failure result is left as the caller passed it.
        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }

    void* valloc (std::size_t size)
    {
        noteHeapCall (__builtin_return_address (0));
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size)
    {
        noteHeapCall (__builtin_return_address (0));
        return __libc_pvalloc (size);
    }
}

// operator new and delete are counted once each and go straight to glibc, so a call through them
// is not counted a second time as malloc or free.
void* operator new (std::size_t size)
{
    // Recorded here, not inside allocateOrThrow, so the address is that of the code using new.
    noteHeapCall (__builtin_return_address (0));
    return allocateOrThrow (size);
}

void* operator new[] (std::size_t size)
{
    noteHeapCall (__builtin_return_address (0));
    return allocateOrThrow (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteHeapCall (__builtin_return_address (0));
    // The nothrow forms return null instead of throwing when glibc fails.
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteHeapCall (__builtin_return_address (0));
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    noteHeapCall (__builtin_return_address (0));
    return allocateAlignedOrThrow (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    noteHeapCall (__builtin_return_address (0));
    return allocateAlignedOrThrow (size, alignment);
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteHeapCall (__builtin_return_address (0));
    return __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteHeapCall (__builtin_return_address (0));
    return __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size);
}

namespace
{
// Always inlined, so the caller recorded is the code that called delete.
__attribute__ ((always_inline)) inline void releaseCounted (void* p) noexcept
{
    // A null delete is not counted, matching free.
    if (p != nullptr)
        noteHeapCall (__builtin_return_address (0));

    __libc_free (p);
}
} // namespace

void operator delete (void* p) noexcept
{
    // Every delete overload ignores its size and alignment arguments because __libc_free needs
    // only the pointer, including for blocks from __libc_memalign.
    releaseCounted (p);
}
void operator delete[] (void* p) noexcept
{
    releaseCounted (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    releaseCounted (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    releaseCounted (p);
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    releaseCounted (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    releaseCounted (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    releaseCounted (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    releaseCounted (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    releaseCounted (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    releaseCounted (p);
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    releaseCounted (p);
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    // The aligned nothrow form is what a failing aligned nothrow new-expression's constructor
    // would call, and it counts the same way as the others.
    releaseCounted (p);
}
