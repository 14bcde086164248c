/*
 * Wraps a ColvaneProcessor so that the standalone wrapper's single main input carries both the amp
 * and the DI. Before each prepare, the bridge gives the inner processor a main bus as wide as its
 * own output, and a side-chain made of the remaining input channels. Every other call is forwarded
 * to the inner processor, except for MIDI, which is refused, and hasEditor, which always answers
 * yes. The latency is copied from the inner processor once it has prepared.
 */
#include "StandaloneBridge.h"

StandaloneBridge::StandaloneBridge (std::unique_ptr<ColvaneProcessor> processor)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input (Amp L, Amp R, DI L, DI R)", juce::AudioChannelSet::discreteChannels (4), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      inner (std::move (processor))
{
}

StandaloneBridge::~StandaloneBridge() = default;

const juce::String StandaloneBridge::getName() const { return inner->getName(); }

// The output's width is the amp's; whatever inputs come after it are the DI.
bool StandaloneBridge::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Only a single input bus and a single output bus are accepted.
    if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
        return false;
    const int ins = layouts.inputBuses.getReference (0).size();
    const int outs = layouts.outputBuses.getReference (0).size();
    // The output is mono or stereo, and the input carries the amp plus at most two DI channels.
    // Example: a stereo output accepts 2, 3 or 4 inputs; a mono output accepts 1 to 3.
    return (outs == 1 || outs == 2) && ins >= outs && ins <= outs + 2;
}

void StandaloneBridge::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int amp = getMainBusNumOutputChannels();
    // The DI width is whatever the input has beyond the output. Example: 4 inputs and 2 outputs
    // give a stereo side-chain; 2 and 2 give a disabled side-chain.
    const int di = getMainBusNumInputChannels() - amp;
    BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (amp));
    layout.inputBuses.add (di > 0 ? juce::AudioChannelSet::canonicalChannelSet (di) : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (amp));
    // The layout is set before the rate and prepare calls, so the inner processor prepares for the
    // buses it will actually play.
    inner->setBusesLayout (layout);
    inner->setRateAndBufferSizeDetails (sampleRate, maximumExpectedSamplesPerBlock);
    inner->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    // This is read after the inner prepare, so it reports the latency of the prepared processor.
    setLatencySamples (inner->getLatencySamples());
}

void StandaloneBridge::releaseResources() { inner->releaseResources(); }

void StandaloneBridge::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The buffer passes through as it is: its channels are the amp's followed by the DI's, the
    // same order as the inner main and side-chain buses.
    inner->processBlock (buffer, midi);
}

double StandaloneBridge::getTailLengthSeconds() const { return inner->getTailLengthSeconds(); }
// The bridge neither takes nor sends MIDI, whatever the inner processor reports.
bool StandaloneBridge::acceptsMidi() const { return false; }
bool StandaloneBridge::producesMidi() const { return false; }

// The editor belongs to the processor; the window only shows it.
juce::AudioProcessorEditor* StandaloneBridge::createEditor() { return inner->createEditorIfNeeded(); }
bool StandaloneBridge::hasEditor() const { return true; }

int StandaloneBridge::getNumPrograms() { return inner->getNumPrograms(); }
int StandaloneBridge::getCurrentProgram() { return inner->getCurrentProgram(); }
void StandaloneBridge::setCurrentProgram (int index) { inner->setCurrentProgram (index); }
const juce::String StandaloneBridge::getProgramName (int index) { return inner->getProgramName (index); }
void StandaloneBridge::changeProgramName (int index, const juce::String& newName) { inner->changeProgramName (index, newName); }
void StandaloneBridge::getStateInformation (juce::MemoryBlock& destData) { inner->getStateInformation (destData); }
void StandaloneBridge::setStateInformation (const void* data, int sizeInBytes) { inner->setStateInformation (data, sizeInBytes); }
