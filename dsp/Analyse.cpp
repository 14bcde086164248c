#include "Analyse.h"

#include "CorrectionSearch.h"

namespace colvane
{
AnalysisResult analyse (const float* amp, const float* di, std::size_t n, const AnalysisSettings& settings)
{
    AnalysisResult result;
    const LearnFrontEnd front = runLearnFrontEnd (amp, di, n, settings, result);
    const LearnContext context { amp, di, n, settings, front };

    switch (front.outcome)
    {
        case LearnFrontEnd::Outcome::tooShort:
        case LearnFrontEnd::Outcome::notEnoughSignal:
            return result;
        case LearnFrontEnd::Outcome::noRelation:
            // The user still sees how the tracks relate, uncorrected.
            fillDisplayCurves (context, Correction {}, result);
            return result;
        case LearnFrontEnd::Outcome::ready:
            break;
    }
    completeAnalysis (context, result);
    return result;
}

// Not built yet: the display curves come with the plots. Until then the curves stay empty.
void fillDisplayCurves (const LearnContext&, const Correction&, AnalysisResult&) {}

void completeAnalysis (const LearnContext& context, AnalysisResult& result)
{
    SearchOutcome search = searchCorrection (context.front, context.settings, result.midKnown, result.midDelay);
    result.best = search.best;
    result.confidence = search.confidence;
    result.longGain = search.longGain;
    finishVerdict (context, search, result);
}

// Not built yet: the verdict and its report. Until then a capture that passes the front
// end returns verdict 0 with no message, the front end's findings and the search's.
void finishVerdict (const LearnContext&, const SearchOutcome&, AnalysisResult&) {}
} // namespace colvane
