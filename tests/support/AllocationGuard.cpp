/*
 * Replaces the global operator new and delete, and outside the sanitizers the C allocator too, so
 * that heap requests pass through noteAllocation and releases through noteFree. These bump
 * per-thread counters only while a guard is active on that thread. A guard snapshots the counters
 * when made and reports the differences since. On destruction it restores the previous active
 * flag, so guards nest. SlowAllocations sets a per-thread wait that each allocation sleeps through
 * first, and restores the old wait when it ends.
 */
#include "AllocationGuard.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

// Counters are per thread, so the guard sees only the thread it was made on (the
// emulated audio thread), never the test runner or the workers beside it.
namespace
{
thread_local bool guardActive = false;
thread_local long allocationCount = 0;
thread_local long freeCount = 0;
thread_local long long byteCount = 0;
// Zero, the default, means allocations do not wait.
thread_local long allocationWaitMicros = 0;

inline void noteAllocation (std::size_t size) noexcept
{
    if (allocationWaitMicros > 0)
    {
        // Splits microseconds into seconds and nanoseconds: 1500000 becomes {1, 500000000}.
        timespec wait { allocationWaitMicros / 1000000, (allocationWaitMicros % 1000000) * 1000 };
        // nanosleep writes the time still left back into wait, so a sleep cut short by a signal
        // resumes with the remainder instead of starting over.
        while (::nanosleep (&wait, &wait) != 0 && errno == EINTR)
        {
        }
    }
    if (guardActive)
    {
        ++allocationCount;
        byteCount += static_cast<long long> (size);
    }
}

inline void noteFree (void* p) noexcept
{
    // A null pointer is not counted, so deleting nullptr does not skew frees against allocations.
    if (guardActive && p != nullptr)
        ++freeCount;
}

[[maybe_unused]] void* allocateOrThrow (std::size_t size)
{
    noteAllocation (size);
    // A zero-size request asks for one byte, because operator new must return a distinct non-null
    // pointer even for size 0.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteAllocation (size);
    auto align = static_cast<std::size_t> (alignment);
    // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller requested
    // alignments are raised to it.
    if (align < sizeof (void*))
        align = sizeof (void*);
    void* p = nullptr;
    if (posix_memalign (&p, align, size == 0 ? align : size) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace colvane::test
{
// Snapshots the counters so the accessors report only what happens after this point.
AllocationGuard::AllocationGuard()
    : allocationsAtStart (allocationCount), freesAtStart (freeCount), bytesAtStart (byteCount), wasActive (guardActive)
{
    guardActive = true;
}

// Restores the outer guard's flag rather than clearing it, so an inner guard ending does not stop
// an outer one counting.
AllocationGuard::~AllocationGuard() { guardActive = wasActive; }

long AllocationGuard::allocations() const { return allocationCount - allocationsAtStart; }
long AllocationGuard::frees() const { return freeCount - freesAtStart; }
long long AllocationGuard::bytes() const { return byteCount - bytesAtStart; }

SlowAllocations::SlowAllocations (long microseconds) : before (allocationWaitMicros) { allocationWaitMicros = microseconds; }
SlowAllocations::~SlowAllocations() { allocationWaitMicros = before; }
} // namespace colvane::test

// The C allocator is counted too (JUCE's HeapBlock uses it), except under the
// sanitizers, which own malloc themselves.
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
extern "C"
{
// glibc's own allocator entry points; forwarding to them reaches the real allocator without
// calling back into these replacements.
extern void* __libc_malloc (std::size_t);
extern void* __libc_calloc (std::size_t, std::size_t);
extern void* __libc_realloc (void*, std::size_t);
extern void __libc_free (void*);

void* malloc (std::size_t size) noexcept
{
    noteAllocation (size);
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size) noexcept
{
    noteAllocation (n * size);
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    // A realloc counts as one allocation of the new size; the block it may release is not noted as
    // a free.
    noteAllocation (size);
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    noteFree (p);
    __libc_free (p);
}
}

// With malloc counted above, operator new must not count a second time.
#define COLVANE_NEW_COUNTS 0
#else
// Under the sanitizers malloc is not hooked, so operator new and delete count for themselves.
#define COLVANE_NEW_COUNTS 1
#endif

namespace
{
inline void* newImpl (std::size_t size)
{
#if COLVANE_NEW_COUNTS
    return allocateOrThrow (size);
#else
    // std::malloc here is the hooked one above, which does the counting.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
#endif
}

inline void* newAlignedImpl (std::size_t size, std::align_val_t alignment)
{
    // posix_memalign does not pass through the malloc hook, so count here always.
    return allocateAlignedOrThrow (size, alignment);
}

inline void deleteImpl (void* p) noexcept
{
#if COLVANE_NEW_COUNTS
    // Counted here only when the malloc hook is absent; otherwise std::free's hook counts it.
    noteFree (p);
#endif
    std::free (p);
}

inline void deleteAlignedImpl (void* p) noexcept
{
#if ! COLVANE_NEW_COUNTS
    // std::free below already counts it through the hook.
#else
    noteFree (p);
#endif
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return newImpl (size); }
void* operator new[] (std::size_t size) { return newImpl (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn bad_alloc into a null return.
    try { return newImpl (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return newImpl (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return newAlignedImpl (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return newAlignedImpl (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return newAlignedImpl (size, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return newAlignedImpl (size, a); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { deleteImpl (p); }
void operator delete[] (void* p) noexcept { deleteImpl (p); }
void operator delete (void* p, std::size_t) noexcept { deleteImpl (p); }
void operator delete[] (void* p, std::size_t) noexcept { deleteImpl (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { deleteImpl (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { deleteImpl (p); }
// Memory from posix_memalign is released with plain free, so the aligned deletes also end in
// std::free.
void operator delete (void* p, std::align_val_t) noexcept { deleteAlignedImpl (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { deleteAlignedImpl (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { deleteAlignedImpl (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { deleteAlignedImpl (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deleteAlignedImpl (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deleteAlignedImpl (p); }
