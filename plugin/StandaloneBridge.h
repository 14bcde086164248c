#pragma once

#include "PluginProcessor.h"

#include <memory>

// The framework's standalone wrapper plays a processor's main buses only and switches
// every other bus off, so on its own the Standalone would never hear a DI. There the
// processor sits behind this bridge, whose single input bus is the amp's channels followed
// by the DI's: with a stereo output, device inputs 1-2 are the amp and 3-4 the DI. The
// bridge's channels are laid out exactly as the processor's main and side-chain buses, so
// a block passes through unchanged.
class StandaloneBridge final : public juce::AudioProcessor
{
public:
    explicit StandaloneBridge (std::unique_ptr<ColvaneProcessor> processor);
    ~StandaloneBridge() override;

    ColvaneProcessor& processor() noexcept { return *inner; }

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    std::unique_ptr<ColvaneProcessor> inner;
};
