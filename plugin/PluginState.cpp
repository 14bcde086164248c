// The plug-in state: one tree (the parameters plus the derived children "Result", "Fine"
// and "Map" and the LEARN reference) that the host saves and restores. Float series are
// stored as text with two decimals, written the same whatever the C locale.

#include "PluginProcessor.h"

#include "MapAnalysis.h"

#include <charconv>

juce::String ColvaneProcessor::encode (const std::vector<float>& values)
{
    std::string text;
    text.reserve (values.size() * 7);
    char buffer[64];
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            text += ',';
        const auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), static_cast<double> (values[i]),
                                                 std::chars_format::fixed, 2);
        text.append (buffer, error == std::errc() ? end : buffer);
    }
    return juce::String (text);
}

std::vector<float> ColvaneProcessor::decode (const juce::String& text)
{
    std::vector<float> values;
    const std::string s = text.toStdString();
    std::size_t start = 0;
    while (start <= s.size())
    {
        auto comma = s.find (',', start);
        if (comma == std::string::npos)
            comma = s.size();
        if (comma > start)
        {
            const char* first = s.data() + start;
            const char* last = s.data() + comma;
            while (first < last && (*first == ' ' || *first == '\t' || *first == '\n' || *first == '\r'))
                ++first;
            if (first < last && *first == '+')
                ++first;
            double v = 0.0;
            const auto [ptr, error] = std::from_chars (first, last, v);
            values.push_back (error == std::errc() ? static_cast<float> (v) : 0.0f);
        }
        start = comma + 1;
    }
    return values;
}

juce::ValueTree ColvaneProcessor::resultToTree (const colvane::AnalysisResult& r) const
{
    juce::ValueTree t ("Result");
    t.setProperty ("verdict", r.verdict, nullptr);
    t.setProperty ("message", juce::String::fromUTF8 (r.message.c_str()), nullptr);
    t.setProperty ("confidence", r.confidence, nullptr);
    t.setProperty ("gain", r.gain, nullptr);
    t.setProperty ("bestGain", r.bestGain, nullptr);
    t.setProperty ("rawGain", r.rawGain, nullptr);
    t.setProperty ("longGain", r.longGain, nullptr);
    t.setProperty ("loudness", r.loudness, nullptr);
    t.setProperty ("mixReal", r.mixReal, nullptr);
    t.setProperty ("matchAmp", r.matchAmp, nullptr);
    t.setProperty ("matchMix", r.matchMix, nullptr);
    t.setProperty ("bandLo", r.bandLo, nullptr);
    t.setProperty ("bandHi", r.bandHi, nullptr);
    t.setProperty ("usefulLo", r.usefulLo, nullptr);
    t.setProperty ("usefulHi", r.usefulHi, nullptr);
    t.setProperty ("coh", r.coh, nullptr);
    t.setProperty ("midKnown", r.midKnown, nullptr);
    t.setProperty ("midDelay", r.midDelay, nullptr);
    t.setProperty ("midShift", r.midShift, nullptr);
    t.setProperty ("driftKnown", r.driftKnown, nullptr);
    t.setProperty ("drift", r.drift, nullptr);
    t.setProperty ("source", r.source, nullptr);
    t.setProperty ("advance", r.applied.advance, nullptr);
    t.setProperty ("invert", r.applied.invert, nullptr);
    t.setProperty ("fine", r.applied.fine, nullptr);
    t.setProperty ("shiftMs", encode (r.shiftMs), nullptr);
    t.setProperty ("shiftDb", encode (r.shiftDb), nullptr);
    t.setProperty ("phHz", encode (r.phHz), nullptr);
    t.setProperty ("phBefore", encode (r.phBefore), nullptr);
    t.setProperty ("phAfter", encode (r.phAfter), nullptr);
    t.setProperty ("phCoh", encode (r.phCoh), nullptr);
    t.setProperty ("waveDi", encode (r.waveDi), nullptr);
    t.setProperty ("waveA0", encode (r.waveA0), nullptr);
    t.setProperty ("waveA1", encode (r.waveA1), nullptr);
    t.setProperty ("waveMs", r.waveMs, nullptr);
    return t;
}

void ColvaneProcessor::writeMapToState (const colvane::AlignmentMap& m)
{
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.state;
    state.removeChild (state.getChildWithName ("Map"), nullptr);

    std::vector<float> ok (m.ok.size()), passages;
    for (std::size_t i = 0; i < m.ok.size(); ++i)
        ok[i] = m.ok[i] != 0 ? 1.0f : 0.0f;
    passages.reserve (m.passages.size() * 3);
    for (const auto& p : m.passages)
    {
        passages.push_back (static_cast<float> (p.beginSec));
        passages.push_back (static_cast<float> (p.endSec));
        passages.push_back (static_cast<float> (p.delayMs));
    }

    juce::ValueTree t ("Map");
    t.setProperty ("duration", m.duration, nullptr);
    t.setProperty ("message", juce::String::fromUTF8 (m.message.c_str()), nullptr);
    t.setProperty ("offset", m.offset, nullptr);
    t.setProperty ("centre", m.centre, nullptr);
    t.setProperty ("slope", m.slope, nullptr);
    t.setProperty ("drift", m.drift, nullptr);
    t.setProperty ("driftReal", m.driftReal, nullptr);
    t.setProperty ("used", m.used, nullptr);
    t.setProperty ("spread", m.spread, nullptr);
    t.setProperty ("time", encode (m.time), nullptr);
    t.setProperty ("delay", encode (m.delay), nullptr);
    t.setProperty ("ok", encode (ok), nullptr);
    t.setProperty ("passages", encode (passages), nullptr);
    t.setProperty ("startKnown", startKnown.load(), nullptr);
    t.setProperty ("startSec", startSec.load(), nullptr);
    state.appendChild (t, nullptr);
}

void ColvaneProcessor::writeLearnReferenceToState()
{
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.state;
    state.setProperty ("learnRefValid", learnRefValid, nullptr);
    state.setProperty ("learnRefSec", learnRefSec, nullptr);
    state.setProperty ("learnSlopeValid", learnSlopeValid, nullptr);
    state.setProperty ("learnSlope", learnSlope, nullptr);
}

void ColvaneProcessor::writeResultToState (const colvane::AnalysisResult& r)
{
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.state;
    state.removeChild (state.getChildWithName ("Result"), nullptr);
    state.appendChild (resultToTree (r), nullptr);

    state.removeChild (state.getChildWithName ("Fine"), nullptr);
    if (! fineTaps.empty())
    {
        juce::MemoryBlock bytes (fineTaps.data(), fineTaps.size() * sizeof (float));
        juce::ValueTree t ("Fine");
        t.setProperty ("taps", bytes.toBase64Encoding(), nullptr);
        t.setProperty ("centre", fineCentre.load(), nullptr);
        t.setProperty ("latency", fineLatencyMs, nullptr);
        state.appendChild (t, nullptr);
    }
}

void ColvaneProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The tree as the coordinator last wrote it, parameters flushed into it first.
    const juce::ScopedLock lock (stateLock);
    const auto copy = apvts.copyState();
    if (const auto xml = copy.createXml())
        copyXmlToBinary (*xml, destination);
}
