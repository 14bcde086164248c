#pragma once

// A request, from another thread, to abandon a long analysis (LEARN, the song map). The
// analyses look at it once per frame, window or search step of every long loop, so a
// request is seen within a few milliseconds of work however long the recording; the
// analysis then returns at once with a result that means nothing and must be dropped.
// Looking changes no arithmetic: an analysis never asked returns, bit for bit, what it
// returns without a stop. Callers that always run to the end pass none (a null pointer).
namespace colvane
{
class AnalysisStop
{
public:
    virtual ~AnalysisStop() = default;
    // Called from the analysing thread; once true it must stay true.
    virtual bool requested() const noexcept = 0;
};

inline bool stopRequested (const AnalysisStop* stop) noexcept { return stop != nullptr && stop->requested(); }
} // namespace colvane
