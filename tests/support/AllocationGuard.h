#pragma once

// Counts heap allocations and frees made on the calling thread while a guard lives.
// The test binaries that link AllocationGuard.cpp replace the global allocation
// functions, so a test can prove that a stretch of audio processing allocated nothing:
//
//     colvane::test::AllocationGuard guard;
//     processor.processBlock (buffer, midi);
//     EXPECT_EQ (guard.allocations(), 0);
//     EXPECT_EQ (guard.frees(), 0);

namespace colvane::test
{
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    long allocations() const;
    long frees() const;
    // The bytes those allocations asked for, in all.
    long long bytes() const;

private:
    long allocationsAtStart = 0;
    long freesAtStart = 0;
    long long bytesAtStart = 0;
    bool wasActive = false;
};

// While it lives, every allocation on the calling thread first waits the given number of
// microseconds: a construction stretched so lets the timers of other threads fall due in the
// middle of it, whatever the machine's speed.
class SlowAllocations
{
public:
    explicit SlowAllocations (long microseconds);
    ~SlowAllocations();

    SlowAllocations (const SlowAllocations&) = delete;
    SlowAllocations& operator= (const SlowAllocations&) = delete;

private:
    long before = 0;
};
} // namespace colvane::test
