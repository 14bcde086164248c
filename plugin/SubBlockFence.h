#pragma once

#include <atomic>
#include <cstdint>

// Tells the message side when no audio sub-block that may have seen an old take state is
// still writing into the take's arrays, so that they can be swapped without stopping the
// audio. The audio thread makes the count odd while it works on the takes and even again
// after; the message side marks the count right after it changes a take state.
//
//   audio:    enter() -> reads the states, writes the arrays -> leave()
//   message:  changes the state -> m = mark() -> ... -> passed (m) ? reuse the arrays
//
// All operations are sequentially consistent: a sub-block that read the old state entered
// before the state changed, so the mark is odd and passes only when that sub-block left.
class SubBlockFence
{
public:
    void enter() noexcept { count.fetch_add (1); }
    void leave() noexcept { count.fetch_add (1); }

    std::uint64_t mark() const noexcept { return count.load(); }
    bool passed (std::uint64_t m) const noexcept { return (m & 1) == 0 || count.load() > m; }

private:
    std::atomic<std::uint64_t> count { 0 };
};
