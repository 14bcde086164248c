/*
 * Builds the sentence that refuses a LEARN result whose shaping settings changed between the
 * request and the result's arrival, or returns empty text when the result still applies.
 */
#include "SettingsChanges.h"

#include <cmath>
#include <vector>

namespace colvane
{
std::string learnOvertaken (const AnalysisSettings& request, const AnalysisSettings& inForce, const AnalysisResult& result)
{
    // The result plays at any latency and rate only when neither the request nor the applied
    // result uses a fine FIR and its advance fits the maximum advance in force; an advance of -3
    // ms against a 5 ms maximum qualifies.
    const bool playsAtAnyLatencyAndRate = request.corrMode != CorrectionMode::fine && ! result.applied.fine
                                          && std::abs (result.applied.advance) <= inForce.maxAdvanceMs;

    std::vector<const char*> changed;
    if (request.corrMode != inForce.corrMode)
        changed.push_back ("the correction mode");
    if (request.latencyMs != inForce.latencyMs && ! playsAtAnyLatencyAndRate)
        changed.push_back ("the latency");
    if (request.sampleRate != inForce.sampleRate && ! playsAtAnyLatencyAndRate)
        changed.push_back ("the sample rate");
    if (request.bandLo != inForce.bandLo || request.bandHi != inForce.bandHi)
        changed.push_back ("the band");
    if (request.target != inForce.target)
        changed.push_back ("the target");
    if (changed.empty())
        return {};

    // Three changes are joined as "a, b and c"; two as "a and b".
    std::string what;
    for (std::size_t i = 0; i < changed.size(); ++i)
    {
        if (i > 0)
            what += i + 1 == changed.size() ? " and " : ", ";
        what += changed[i];
    }
    // Capitalises the first name, so "the latency" starts the sentence as "The latency changed
    // during LEARN".
    what[0] = 'T';
    return what + " changed during LEARN: nothing applied. Press LEARN again.";
}
} // namespace colvane
