#include "PluginProcessor.h"

#include <chrono>
#include <thread>

#include "ParameterLayout.h"

#include "HostSideChain.h"
#include "StandaloneBridge.h"
#include "StateFields.h"

#include "PluginEditor.h"

ColvaneProcessor::ColvaneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input (Amp)", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain (DI)", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "COLVANE", createLayout())
{
    buildGate.open();
    setup.setHostDelaysSideChain (wrapperType != wrapperType_Standalone
                                  && ::hostDelaysSideChain (juce::File::getSpecialLocation (juce::File::hostApplicationPath)
                                                                .getFullPathName()
                                                                .toStdString()));
    // Last, so that a construction that throws earlier leaves no thread running.
    coordinator.start();
}

ColvaneProcessor::MessageThreadGate::MessageThreadGate()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager())
        return; // no timer can run, or none but on this thread
    auto gate = std::make_shared<Shared>();
    if (! juce::MessageManager::callAsync ([gate] {
            gate->reached.signal();
            gate->opened.wait (-1);
        }))
        return;
    shared = std::move (gate);
    constexpr int reachWaitMs = 250;
    shared->reached.wait (reachWaitMs);
}

void ColvaneProcessor::MessageThreadGate::open()
{
    if (shared != nullptr)
        shared->opened.signal();
}

void ColvaneProcessor::MessageThreadHold::acquire()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager())
        return; // on the message thread, or holding its lock already
    std::atomic<bool> settled { false };
    std::thread watchdog ([this, &settled] {
        for (int i = 0; i < 200 && ! settled.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! settled.load())
            lock.abort();
    });
    held = lock.tryEnter();
    settled.store (true);
    watchdog.join();
}

ColvaneProcessor::MessageThreadHold::~MessageThreadHold()
{
    if (held)
        lock.exit();
}

ColvaneProcessor::~ColvaneProcessor()
{
    // The LV2 client frees an instance in this order: its parameter storage leaves our
    // listener list, then this destructor runs. The message thread never walks that list
    // for a latency change (the figure reaches an LV2 host through the block, see
    // reportLatency), so the coordinator's work cannot meet the first step. Here:
    // closes the poll and the update (waiting for one under way; none runs after), then
    // stops the timer, drops a pending post, the listener, the tracker and the analyses
    // (the order is the coordinator's: Coordinator.h).
    coordinator.close();
    // Waits for whatever the message thread is running (a callback of ours it had already
    // taken from its queue included) and keeps it from starting another until every member
    // is destroyed. Not when it never dispatched: nobody would hand the lock over.
    if (coordinator.messageThreadDispatches())
        messageThreadHold.acquire();
}

void ColvaneProcessor::reportLatency (int samples)
{
    if (latencyToldInBlocks)
        latencyForBlocks.store (samples);
    else
        setLatencySamples (samples);
}

const juce::String ColvaneProcessor::getName() const { return "Colvane"; }

void ColvaneProcessor::releaseResources() {}

void ColvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { run (buffer, false); }

void ColvaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { run (buffer, true); }

double ColvaneProcessor::getTailLengthSeconds() const { return 0.0; }
bool ColvaneProcessor::acceptsMidi() const { return false; }
bool ColvaneProcessor::producesMidi() const { return false; }
bool ColvaneProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* ColvaneProcessor::getBypassParameter() const { return apvts.getParameter (colvane::param::bypass); }

juce::AudioProcessorEditor* ColvaneProcessor::createEditor() { return new ColvaneEditor (*this); }

bool ColvaneProcessor::hasEditor() const { return true; }
int ColvaneProcessor::getNumPrograms() { return 1; }
int ColvaneProcessor::getCurrentProgram() { return 0; }
void ColvaneProcessor::setCurrentProgram (int) {}
const juce::String ColvaneProcessor::getProgramName (int) { return {}; }
void ColvaneProcessor::changeProgramName (int, const juce::String&) {}


//==============================================================================
// What the editor reads (message thread)

juce::AudioProcessorValueTreeState& ColvaneProcessor::parameterTree() { return apvts; }

colvane::LearnState ColvaneProcessor::learnTakeState() const { return takes.learnTakeState(); }

float ColvaneProcessor::learnTakeProgress() const { return takes.learnTakeProgress(); }

float ColvaneProcessor::learnTakeSeconds() const { return takes.learnTakeSeconds(); }

std::shared_ptr<const colvane::AnalysisResult> ColvaneProcessor::learnResult() const { return results.learnResult(); }

colvane::MapState ColvaneProcessor::mapTakeState() const { return takes.mapTakeState(); }

std::uint64_t ColvaneProcessor::mapTakeSamples() const { return takes.mapTakeSamples(); }

double ColvaneProcessor::mapTakeRate() const { return takes.decimatedRate(); }

std::shared_ptr<const colvane::AlignmentMap> ColvaneProcessor::songMap() const { return results.songMap(); }

std::optional<EditorConnection::FineLatencies> ColvaneProcessor::fineAtOtherLatency() const
{
    // A FIR designed at another rate is not staged either; that is no latency to go back to.
    if (const auto idle = setup.idleFir(); idle && std::abs (idle->designedMs - idle->inForceMs) >= 0.5)
        return FineLatencies { idle->designedMs, idle->inForceMs };
    return std::nullopt;
}

juce::String ColvaneProcessor::mapStatus() const { return results.mapStatus(); }

bool ColvaneProcessor::driftCompensating() const { return drift.active(); }

bool ColvaneProcessor::diConnected() const
{
    if (getBusCount (true) < 2)
        return false;
    const auto* bus = getBus (true, 1);
    return bus != nullptr && bus->getCurrentLayout().size() > 0;
}

bool ColvaneProcessor::diInLastBlock() const { return sidechainPresent.load(); }

double ColvaneProcessor::processingRate() const { return setup.sampleRate(); }

float ColvaneProcessor::correlationReading() const { return meters.correlationReading(); }

const std::atomic<float>& ColvaneProcessor::phaseAlarmReading() const { return meters.phaseAlarmReading(); }

float ColvaneProcessor::sameSignalReading() const { return meters.sameSignalReading(); }

float ColvaneProcessor::rawMixLevelDb() const { return meters.rawMixLevelDb(); }

float ColvaneProcessor::outMixLevelDb() const { return meters.outMixLevelDb(); }

const ColvaneProcessor::SpectrumRing& ColvaneProcessor::rawMixRing() const { return meters.rawMixRing(); }

const ColvaneProcessor::SpectrumRing& ColvaneProcessor::outMixRing() const { return meters.outMixRing(); }

std::uint64_t ColvaneProcessor::rawMixWritten() const { return meters.rawMixWritten(); }

std::uint64_t ColvaneProcessor::outMixWritten() const { return meters.outMixWritten(); }

juce::var ColvaneProcessor::sizePreference() const
{
    const juce::ScopedLock lock (stateLock);
    return apvts.state.getProperty (colvane::state::uiScaleName);
}

void ColvaneProcessor::storeSizePreference (double scale)
{
    // Hosts save from threads of their own: the tree is written under the state lock.
    const juce::ScopedLock lock (stateLock);
    apvts.state.setProperty (colvane::state::uiScaleName, scale, nullptr);
}

//==============================================================================
bool ColvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses[0];
    const auto mainOut = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses[0];
    if (mainIn != mainOut)
        return false;
    if (mainIn != juce::AudioChannelSet::mono() && mainIn != juce::AudioChannelSet::stereo())
        return false;
    if (layouts.inputBuses.size() < 2)
        return true;
    const auto& sidechain = layouts.inputBuses.getReference (1);
    if (sidechain.size() == 0)
        return true;
    return sidechain == juce::AudioChannelSet::mono() || sidechain == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto processor = std::make_unique<ColvaneProcessor>();
    if (processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        return new StandaloneBridge (std::move (processor));
    return processor.release();
}
