// The framework's LV2 client tells the host a parameter's value only when a listener hears
// of it; the processor makes sure an LV2 host hears of every value at the start and after
// each restore, and that no other format is told anything it did not change.
#include "PluginProcessor.h"
#include "ProcessorKit.h"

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

TEST (Lv2ParameterReport, TheHostHearsEveryValueAtTheStartAndAfterARestore)
{
    auto p = makeFor (juce::AudioProcessor::wrapperType_LV2);
    HeardValues heard;
    p->addListener (&heard); // as the client does, after construction
    poll (*p);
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
    p->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    heard.values.clear();
    poll (*p);
    expectEveryCurrentValue (*p, heard);
    EXPECT_NEAR (rawParam (*p, param::advance), 2.5f, 1e-4f);
    p->removeListener (&heard);
}

TEST (Lv2ParameterReport, OtherFormatsAreToldNothingUnchanged)
{
    for (auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone,
                       juce::AudioProcessor::wrapperType_Undefined })
    {
        auto p = makeFor (type);
        HeardValues heard;
        p->addListener (&heard);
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
