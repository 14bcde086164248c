// The framework's LV2 client tells the host a parameter's value only when a listener hears
// of it; the processor makes sure an LV2 host hears of every value once it has prepared the
// instance and after each restore, that no other format is told anything it did not change,
// and that the report is never a change to the plug-in itself.
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace colvane::test;

namespace
{
// What a wrapper's listener hears: the last value told for each parameter index.
struct HeardValues : juce::AudioProcessorListener
{
    std::map<int, float> values;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { values[index] = value; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

std::unique_ptr<ColvaneProcessor> makeFor (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<ColvaneProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

void expectEveryCurrentValue (ColvaneProcessor& p, const HeardValues& heard)
{
    const auto& params = p.getParameters();
    ASSERT_EQ (heard.values.size(), static_cast<std::size_t> (params.size()));
    for (auto* param : params)
    {
        const auto it = heard.values.find (param->getParameterIndex());
        ASSERT_NE (it, heard.values.end()) << param->getName (64);
        EXPECT_EQ (it->second, param->getValue()) << param->getName (64);
    }
}
} // namespace

TEST (Lv2ParameterReport, TheHostHearsEveryValueOnceItPreparesAndAfterARestore)
{
    auto p = makeFor (juce::AudioProcessor::wrapperType_LV2);
    HeardValues heard;
    p->addListener (&heard); // as the client does, after construction and before it prepares
    poll (*p);
    EXPECT_TRUE (heard.values.empty()) << "told before the host had finished building the instance";
    p->prepareToPlay (48000.0, 512);
    expectEveryCurrentValue (*p, heard);

    // Nothing new: nothing told again.
    heard.values.clear();
    poll (*p);
    EXPECT_TRUE (heard.values.empty());

    // A project whose values differ from the defaults in some parameters and equal them in
    // others (which no change notification would ever report).
    ColvaneProcessor saved;
    setParam (saved, param::advance, 2.5f);
    setParam (saved, param::outMode, 2);
    setParam (saved, param::latency, 1);
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    heard.values.clear();
    p->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    expectEveryCurrentValue (*p, heard);
    EXPECT_NEAR (rawParam (*p, param::advance), 2.5f, 1e-4f);
    p->removeListener (&heard);
}

// The report reaches the parameters' own listeners too; a value they already have must not
// count as a change there: no latency change (which mutes the output until the corrector is
// prepared again), no restart of TRACK. An instance played at once, with the message thread
// polling between its blocks, plays exactly what one played after the polls does.
TEST (Lv2ParameterReport, TheReportChangesNothingInThePlugin)
{
    const auto amp = bandNoise (48000, 48000.0, 50.0, 8000.0, 5, 0.2f);
    const auto di = bandNoise (48000, 48000.0, 50.0, 8000.0, 6, 0.2f);
    const auto schedule = repeatSchedule (48000, { 256 });

    auto atOnce = makeFor (juce::AudioProcessor::wrapperType_LV2);
    ScriptedHost atOnceHost (*atOnce);
    ASSERT_TRUE (atOnceHost.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    atOnceHost.prepare (48000.0);
    auto& coordinator = ProcessorProbe::coordinator (*atOnce);
    EXPECT_FALSE (coordinator.latencyChangePending());
    EXPECT_FALSE (ProcessorProbe::tracking (*atOnce).restartPending());
    atOnceHost.afterBlock = [&] { poll (*atOnce); };
    const auto playedAtOnce = atOnceHost.play ({ amp }, { di }, schedule);

    auto later = makeFor (juce::AudioProcessor::wrapperType_LV2);
    ScriptedHost laterHost (*later);
    ASSERT_TRUE (laterHost.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    laterHost.prepare (48000.0);
    for (int i = 0; i < 4; ++i)
        poll (*later);
    const auto playedLater = laterHost.play ({ amp }, { di }, schedule);

    ASSERT_EQ (playedAtOnce.size(), playedLater.size());
    for (std::size_t c = 0; c < playedAtOnce.size(); ++c)
        EXPECT_TRUE (playedAtOnce[c] == playedLater[c]) << "channel " << c;
    EXPECT_GT (rms (playedLater[0]), 0.05);
}

TEST (Lv2ParameterReport, OtherFormatsAreToldNothingUnchanged)
{
    for (auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone,
                       juce::AudioProcessor::wrapperType_Undefined })
    {
        auto p = makeFor (type);
        HeardValues heard;
        p->addListener (&heard);
        p->prepareToPlay (48000.0, 512);
        poll (*p);
        ColvaneProcessor saved;
        juce::MemoryBlock state;
        saved.getStateInformation (state);
        p->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        poll (*p);
        EXPECT_TRUE (heard.values.empty()) << type;
        p->removeListener (&heard);
    }
}
