// The Standalone's own holder (the framework's standalone wrapper) playing a four-input
// device: the DI on inputs 3-4 must reach the processor's side-chain.
#include <gtest/gtest.h>

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// The standalone wrapper header below calls this factory to build its processor, so it must be
// declared before that header is included.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "SignalKit.h"
#include "StandaloneBridge.h"

#include <cmath>

namespace param = colvane::param;

namespace
{
// At 48 kHz each 480-sample block is 10 ms, so the 200 blocks played below are 2 s, or 96000
// samples.
constexpr double rate = 48000.0;
constexpr int block = 480;

// A device that the test itself clocks: start() hands over the callback, and the test
// calls it block by block as a sound card's thread would.
class ClockedDevice final : public juce::AudioIODevice
{
public:
    ClockedDevice() : juce::AudioIODevice ("Four-input test interface", "Clocked") {}

    juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "In 1", "In 2", "In 3", "In 4" }; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { block }; }
    int getDefaultBufferSize() override { return block; }

    // Keeps the channel masks it was opened with, so getActiveInputChannels and
    // getActiveOutputChannels report the four inputs and two outputs the test asks for.
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
    {
        activeIns = ins;
        activeOuts = outs;
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    // The callback is told the device is about to start before it is stored, so the processor is
    // prepared before the test clocks any block.
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
    }
    // The callback is cleared before audioDeviceStopped runs, so isPlaying is already false during
    // that notification.
    void stop() override
    {
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
    juce::BigInteger getActiveInputChannels() const override { return activeIns; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // Public so the test can call the stored callback itself, standing in for a sound card's
    // thread.
    juce::AudioIODeviceCallback* callback = nullptr;

private:
    juce::BigInteger activeIns, activeOuts;
    bool opened = false;
};

class ClockedDeviceType final : public juce::AudioIODeviceType
{
public:
    ClockedDeviceType() : juce::AudioIODeviceType ("Clocked") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Four-input test interface" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // There is only one device, so any non-null device is at index 0.
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    // The names are ignored and every call returns a fresh device; the device manager that asked
    // for it holds it from then on.
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        return new ClockedDevice();
    }
};

// The holder marks the whole process as a Standalone; the other tests in this binary are not.
struct StandaloneWrapperScope
{
    // Runs on every exit from the test, including an early return from a failed ASSERT.
    ~StandaloneWrapperScope()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    }
};

TEST (Standalone, ADeviceWithFourInputsFeedsTheDiToTheSideChain)
{
    const StandaloneWrapperScope scope;
    juce::StandalonePluginHolder holder (nullptr, false);
    auto& devices = holder.deviceManager;
    devices.addAudioDeviceType (std::make_unique<ClockedDeviceType>());
    devices.setCurrentAudioDeviceType ("Clocked", true);
    auto setup = devices.getAudioDeviceSetup();
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    // Enables inputs 0 to 3, so the DI on inputs 3-4 is opened, not only the default pair.
    setup.inputChannels.setRange (0, 4, true);
    setup.outputChannels.setRange (0, 2, true);
    // An empty error string means the device opened with this setup.
    ASSERT_TRUE (devices.setAudioDeviceSetup (setup, true).isEmpty());
    auto* device = dynamic_cast<ClockedDevice*> (devices.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    // A stored callback shows that the device manager has started the device.
    ASSERT_NE (device->callback, nullptr);

    // The wrapper mutes the inputs by default (against feedback through speakers); its
    // settings button clears this flag through a listener that runs later.
    holder.getMuteInputValue().setValue (false);
    // The flag is also set directly because the listener runs too late; without this, the first
    // clocked blocks would still read muted inputs.
    holder.muteInput = false;

    // The holder's processor is either a bridge around the processor or the processor itself; both
    // cases lead to the same ColvaneProcessor.
    auto* bridge = dynamic_cast<StandaloneBridge*> (holder.processor.get());
    auto* plain = dynamic_cast<ColvaneProcessor*> (holder.processor.get());
    ASSERT_TRUE (bridge != nullptr || plain != nullptr);
    auto& processor = bridge != nullptr ? bridge->processor() : *plain;
    const auto* sidechain = processor.getBus (true, 1);
    ASSERT_NE (sidechain, nullptr);
    EXPECT_TRUE (sidechain->isEnabled()) << "the Standalone plays the processor without its side-chain";
    EXPECT_EQ (sidechain->getNumberOfChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);

    auto* outmode = processor.parameterTree().getParameter (param::outMode);
    // The choice index 2 is converted to the parameter's 0..1 range before it is set.
    outmode->setValueNotifyingHost (outmode->convertTo0to1 (2.0f)); // Listen DI

    // The amp (inputs 1-2) plays one tone, the DI (inputs 3-4) another: listening to the
    // DI, the output is the DI late by the processor's latency.
    const int blocks = 200;
    const auto amp = colvane::test::sine (static_cast<std::size_t> (blocks * block), rate, 97.0, 0.3f);
    const auto di = colvane::test::sine (static_cast<std::size_t> (blocks * block), rate, 211.0, 0.4f);
    std::vector<float> out;
    juce::AudioBuffer<float> outputs (2, block);
    for (int b = 0; b < blocks; ++b)
    {
        // Each block points b*480 samples into both tones: the amp tone feeds inputs 1-2 and the
        // DI tone feeds inputs 3-4. Only output channel 2 is collected.
        const float* ins[] = { amp.data() + b * block, amp.data() + b * block, di.data() + b * block, di.data() + b * block };
        device->callback->audioDeviceIOCallbackWithContext (ins, 4, outputs.getArrayOfWritePointers(), 2, block, {});
        out.insert (out.end(), outputs.getReadPointer (1), outputs.getReadPointer (1) + block);
    }
    const int latency = processor.getLatencySamples();
    // 960 samples is 20 ms at 48 kHz, or two blocks.
    EXPECT_EQ (latency, 960);
    double error = 0.0, energy = 0.0;
    // Comparison starts after 0.5 s (24000 samples) to skip settling, and i - 960 never goes below
    // zero.
    for (std::size_t i = 24000; i < out.size(); ++i)
    {
        error += std::pow (out[i] - di[i - static_cast<std::size_t> (latency)], 2.0);
        energy += static_cast<double> (out[i]) * out[i];
    }
    // A 0.4-amplitude sine over the 72000 compared samples has about 5760 units of energy, so this
    // check only rules out silence.
    EXPECT_GT (energy, 1.0);
    // The output must match the DI, delayed by the latency, to a relative error below one part in
    // a million.
    EXPECT_LT (error / energy, 1.0e-6);
    // Closes the device before the holder and its processor go out of scope at the end of the
    // test.
    devices.closeAudioDevice();
}
} // namespace
