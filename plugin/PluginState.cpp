// The plug-in state: one tree (the parameters plus the derived children "Result", "Fine"
// and "Map" and the LEARN reference) that the host saves and restores. The records and
// their text forms are described in StateFields; the checks a project's text passes before
// it is parsed, in MarkupScan.

#include "PluginProcessor.h"

#include "MarkupScan.h"
#include "StateFields.h"

#include <algorithm>
#include <cstdint>

juce::String ColvaneProcessor::encode (const std::vector<float>& values)
{
    return colvane::state::encodeSeries (values);
}

std::vector<float> ColvaneProcessor::decode (const juce::String& text)
{
    return colvane::state::decodeSeries (text);
}

void ColvaneProcessor::writeMapToState (const colvane::AlignmentMap& m)
{
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.state;
    colvane::state::writeMap (state, m, takes.mapStart());
}

void ColvaneProcessor::writeLearnReferenceToState()
{
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.state;
    colvane::state::writeLearnReference (state, drift.learnReference());
}

void ColvaneProcessor::writeResultToState (const colvane::AnalysisResult& r)
{
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.state;
    colvane::state::writeResult (state, r);
    colvane::state::writeFir (state, setup.keptFir());
}

void ColvaneProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The tree as the coordinator last wrote it, parameters flushed into it first, with what
    // a later MAP that gave no map said over the map it holds.
    const juce::ScopedLock lock (stateLock);
    auto copy = apvts.copyState();
    colvane::state::writeMapStatus (copy, results.mapStatus().toStdString());
    if (const auto xml = copy.createXml())
        copyXmlToBinary (*xml, destination);
}

//==============================================================================
// Restore. A project file is outside input: every figure is checked before it can reach
// the audio thread or the editor, and nothing a damaged file holds may throw, hang or
// allocate without bound.

namespace
{
constexpr std::uint32_t stateMagic = 0x21324356; // "VC2!"
constexpr int largestStateText = 16 * 1024 * 1024;
// Our documents are two levels deep and use about 70 names in 26 elements and about 110
// attributes, with no text between elements and references only in the two messages (each
// at most a few thousand characters): the other bounds stay at their defaults, far above that.
constexpr colvane::state::MarkupLimits stateMarkupLimits { .nesting = 8, .distinctNames = 1024 };
} // namespace

void ColvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        restoreState (data, sizeInBytes);
    }
    catch (...)
    {
        // A damaged project must never take the host down; what was restored so far stays.
    }
    // On the restoring thread: an LV2 host restores only an instance it has finished building.
    coordinator.announceToHost();
}

void ColvaneProcessor::restoreState (const void* data, int sizeInBytes)
{
    // 1. The blob.
    if (data == nullptr || sizeInBytes <= 8)
        return;
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto magic = static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8)
                       | (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
    const auto length = static_cast<std::int32_t> (static_cast<std::uint32_t> (bytes[4]) | (static_cast<std::uint32_t> (bytes[5]) << 8)
                                                   | (static_cast<std::uint32_t> (bytes[6]) << 16) | (static_cast<std::uint32_t> (bytes[7]) << 24));
    if (magic != stateMagic || length <= 0)
        return;
    const auto textLength = static_cast<std::size_t> (std::min (length, sizeInBytes - 8));
    const char* text = reinterpret_cast<const char*> (bytes + 8);
    const auto used = static_cast<std::size_t> (std::find (text, text + textLength, '\0') - text);
    if (used == 0 || used > static_cast<std::size_t> (largestStateText))
        return;
    if (! colvane::state::isWellFormedUtf8 (bytes + 8, used))
        return;
    // Scanned as the parser will read it: the same characters, decoded the same way.
    const auto xmlText = juce::String::fromUTF8 (text, static_cast<int> (used));
    if (! colvane::state::markupWithin (xmlText, stateMarkupLimits))
        return;
    const auto xml = juce::parseXML (xmlText);
    if (xml == nullptr)
        return;

    // 2. The root.
    if (! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    const juce::ScopedLock stateGuard (stateLock);

    // 3. Only what the state defines is installed, and of it only values that their readers
    //    accept and no longer than ours: junk in a project would otherwise be kept, saved
    //    again with every later project, and make each save cost far more than ours, or
    //    even too much to be opened again.
    //    Parameters: a value that is not a finite number counts as missing (the parameter
    //    takes its default); others are held inside their range.
    const auto parsed = juce::ValueTree::fromXml (*xml);
    if (! parsed.isValid())
        return;
    auto tree = colvane::state::definedPartOf (parsed, apvts.state.getType());
    for (auto child : tree)
    {
        if (! child.hasType ("PARAM"))
            continue;
        auto* param = apvts.getParameter (child["id"].toString());
        if (param == nullptr)
            continue;
        if (const auto v = colvane::state::numberIn (child, "value", colvane::state::anyFinite))
        {
            const auto& range = param->getNormalisableRange();
            child.setProperty ("value", std::clamp (*v, static_cast<double> (range.start), static_cast<double> (range.end)), nullptr);
        }
        else
            child.removeProperty ("value", nullptr);
    }
    apvts.replaceState (tree);

    // 4. The result, with the level-match gains the analysis thread would store.
    if (auto r = colvane::state::readResult (apvts.state))
        results.publishAnalysed (std::make_shared<const colvane::AnalysisResult> (std::move (*r)));

    // 5. The song map, unless its series disagree, with the message of a later MAP that gave
    //    none (without one, no message stands over the restored map).
    if (auto saved = colvane::state::readMap (apvts.state))
    {
        results.publishMap (std::make_shared<const colvane::AlignmentMap> (std::move (saved->map)),
                            juce::String::fromUTF8 (saved->status.c_str()));
        takes.restoreMapStart (saved->start);
    }

    // 6 - 8. The LEARN reference, the drift it drives, and a fresh start for tracking.
    drift.setLearnReference (colvane::state::readLearnReference (apvts.state));
    drift.applyRule (results.mapDriftSlope());
    tracking.requestRestart();

    // 9 - 10. The kept FIR, staged now if the corrector runs at its latency, or after the
    //         latency change this restore posts.
    const auto latencyChoice = colvane::choiceOf<colvane::LatencyChoice> (apvts.getRawParameterValue (colvane::param::latency)->load());
    if (setup.restoreKeptFir (colvane::state::readFir (apvts.state), latencyChoice))
    {
        coordinator.requestLatencyChange();
    }
}
