/*
 * Binds each parameter's raw atomic from the tree once, then read() loads them all into one Values
 * copy per block, turning switches into bools, choices into enums and scaling the balance by 0.01.
 */
#include "BlockParameters.h"

#include "LearnSettings.h"
#include "ParameterIds.h"

namespace
{
const std::atomic<float>* rawValue (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    // The pointer is kept for this object's whole life; the tree owns the atomic it points at.
    auto* p = tree.getRawParameterValue (id);
    jassert (p != nullptr); // every identifier here is in the layout
    return p;
}

// Relaxed loads: each value is read on its own, with no ordering between parameters. A switch
// stored as 0 or 1 counts as on above 0.5.
bool isOn (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed) > 0.5f; }
float valueOf (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed); }
} // namespace

BlockParameters::BlockParameters (juce::AudioProcessorValueTreeState& tree)
    : bypass (rawValue (tree, colvane::param::bypass)),
      corrMode (rawValue (tree, colvane::param::corrMode)),
      outMode (rawValue (tree, colvane::param::outMode)),
      ab (rawValue (tree, colvane::param::ab)),
      track (rawValue (tree, colvane::param::track)),
      driftComp (rawValue (tree, colvane::param::driftComp)),
      levelMatch (rawValue (tree, colvane::param::levelMatch)),
      balance (rawValue (tree, colvane::param::balance)),
      output (rawValue (tree, colvane::param::output)),
      advance (rawValue (tree, colvane::param::advance)),
      polarity (rawValue (tree, colvane::param::polarity)),
      rotation (rawValue (tree, colvane::param::rotation)),
      rotFreq (rawValue (tree, colvane::param::rotFreq)),
      rotQ (rawValue (tree, colvane::param::rotQ))
{
}

BlockParameters::Values BlockParameters::read (bool hostBypassed) const noexcept
{
    Values v {};
    // The host's bypass wins, whatever the plug-in's own switch says.
    v.bypass = hostBypassed || isOn (bypass);
    v.mode = colvane::choiceOf<colvane::CorrectionMode> (valueOf (corrMode));
    v.outMode = colvane::choiceOf<colvane::OutputMode> (valueOf (outMode));
    v.ab = isOn (ab);
    v.track = isOn (track);
    v.driftComp = isOn (driftComp);
    v.levelMatch = isOn (levelMatch);
    // Scaled into the 0..1 range of Values, so a stored 75 becomes 0.75.
    v.balance = valueOf (balance) * 0.01f;
    v.outputDb = valueOf (output);
    v.advance = valueOf (advance);
    v.invert = isOn (polarity);
    v.rotation = isOn (rotation);
    v.rotFreq = valueOf (rotFreq);
    v.rotQ = valueOf (rotQ);
    return v;
}
