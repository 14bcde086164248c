// colvane_host stress: drives a Colvane VST3 bundle as a demanding host and a plug-in validator
// would, through the real wrapper, and fails on a crash, a hang (its own watchdog), an output
// sample that is not finite, or a state that does not survive a save and restore.
//
//   colvane_host stress <bundle.vst3> [--states N] [--blocks N] [--seed N]
//
// Phases: 50 instances created and destroyed; a block processed before any prepare; prepares
// at 44.1, 96 and 8 kHz with blocks of 0, 1, 7, 4097 and 8192 samples, and at rates of 0,
// negative, NaN and infinity, every parameter automated every block; then audio on one
// thread with every parameter automated, state saves and restores (real, random and damaged
// projects) on a second, while the message thread serves the wrapper; last, a save/restore
// round trip that must be byte-identical. Every loop is bounded by a count; the totals are
// printed.

#include <juce_audio_processors/juce_audio_processors.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

namespace
{
struct Totals
{
    std::atomic<long long> instances { 0 }, blocks { 0 }, concurrentBlocks { 0 }, samples { 0 }, parameterSets { 0 },
        statesTried { 0 }, statesFuzzed { 0 }, saves { 0 }, nonFinite { 0 }, automatedBlocks { 0 };
};

Totals totals;

int fail (const juce::String& message)
{
    std::cerr << "colvane_host stress: FAILED: " << message << std::endl;
    return 1;
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats, const juce::File& bundle,
                                                 juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    auto instance = formats.createPluginInstance (*found[0], 48000.0, 512, error);
    if (instance != nullptr)
        ++totals.instances;
    return instance;
}

// Main and side-chain both stereo, as a host routing the DI does.
bool useFullLayout (juce::AudioPluginInstance& plugin)
{
    auto layout = plugin.getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    return plugin.setBusesLayout (layout);
}

// Values a host may send: inside 0..1, at its ends, and outside it.
float randomParameterValue (std::mt19937& rng)
{
    static const float outside[] = { -1.0f, 2.0f, -1.0e9f, 1.0e9f, 1.5f, -0.25f, 0.0f, 1.0f,
                                     std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    if (rng() % 4 == 0)
        return outside[rng() % std::size (outside)];
    return std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
}

void automateEveryParameter (juce::AudioPluginInstance& plugin, std::mt19937& rng)
{
    for (auto* parameter : plugin.getParameters())
    {
        parameter->setValue (randomParameterValue (rng));
        ++totals.parameterSets;
    }
    ++totals.automatedBlocks;
}

void fillNoise (juce::AudioBuffer<float>& buffer, int samples, std::uint32_t& noise)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < samples; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            buffer.setSample (c, i, static_cast<float> (noise >> 8) * 0x1p-24f - 0.5f);
        }
}

// Counts and reports output samples that are not finite; true when all are.
bool allFinite (const juce::AudioBuffer<float>& buffer, int channels, int samples)
{
    long long bad = 0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                ++bad;
    totals.nonFinite += bad;
    return bad == 0;
}

//==============================================================================
// The plug-in's own blob inside the wrapper's component state, and what the wrapper adds
// after it: a damaged project is made by damaging only the plug-in's part.
struct ComponentState
{
    juce::MemoryBlock own, trailer;
};

juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock mem;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* component = xml->getChildByName ("IComponent"))
            mem.fromBase64Encoding (component->getAllSubText());
    return mem;
}

bool splitComponentState (const juce::MemoryBlock& mem, ComponentState& out)
{
    if (mem.getSize() < 9)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*> (mem.getData());
    const std::uint32_t length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<std::uint32_t> (bytes[7]) << 24);
    const std::size_t own = 8 + static_cast<std::size_t> (length) + 1;
    if (own > mem.getSize())
        return false;
    out.own = juce::MemoryBlock (bytes, own);
    out.trailer = juce::MemoryBlock (bytes + own, mem.getSize() - own);
    return true;
}

// The wrapper's host state holding `own` as the plug-in's part.
juce::MemoryBlock hostStateWith (const juce::MemoryBlock& own, const ComponentState& model)
{
    juce::MemoryBlock component (own);
    component.append (model.trailer.getData(), model.trailer.getSize());
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}

juce::MemoryBlock blobOfText (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    stream.writeInt (0x21324356);
    stream.writeInt (static_cast<int> (text.size()));
    stream.write (text.data(), text.size());
    stream.writeByte (0);
    return block;
}

// A project as a LEARN in the Fine mode and a MAP leave it (48 kHz, 20 ms), built on the
// plug-in's own save so that its parameters are the real ones.
juce::MemoryBlock richOwnState (const juce::MemoryBlock& freshOwn)
{
    const auto* bytes = static_cast<const char*> (freshOwn.getData());
    auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, static_cast<int> (freshOwn.getSize()) - 9));
    if (xml == nullptr)
        return freshOwn;
    xml->setAttribute ("learnRefValid", 1);
    xml->setAttribute ("learnRefSec", 12.5);
    xml->setAttribute ("learnSlopeValid", 1);
    xml->setAttribute ("learnSlope", 0.004);
    auto* result = xml->createNewChildElement ("Result");
    const std::pair<const char*, const char*> resultAttributes[] = {
        { "verdict", "3" }, { "message", "Aligned: +4.2 dB between 25 and 300 Hz." }, { "confidence", "0.93" },
        { "gain", "4.2" }, { "bestGain", "4.3" }, { "rawGain", "1.5" }, { "longGain", "0.0" }, { "loudness", "0.0" },
        { "mixReal", "0.0" }, { "matchAmp", "1.7" }, { "matchMix", "1.2" }, { "bandLo", "25.0" }, { "bandHi", "300.0" },
        { "usefulLo", "0.0" }, { "usefulHi", "0.0" }, { "coh", "0.0" }, { "midKnown", "1" }, { "midDelay", "1.3" },
        { "midShift", "0.0" }, { "driftKnown", "0" }, { "drift", "0.0" }, { "source", "2" }, { "advance", "1.3" },
        { "invert", "1" }, { "fine", "1" }, { "shiftMs", "-2.00,-1.00,0.00,1.23" }, { "shiftDb", "0.50,1.50,4.20,3.00" },
        { "phHz", "25.00,50.00" }, { "phBefore", "10.00,20.00" }, { "phAfter", "1.00,2.00" }, { "phCoh", "0.90,0.80" },
        { "waveDi", "0.10,0.20" }, { "waveA0", "0.30,0.10" }, { "waveA1", "0.20,0.20" }, { "waveMs", "20.0" },
    };
    for (const auto& [name, value] : resultAttributes)
        result->setAttribute (name, value);
    std::vector<float> taps (1665, 0.0f);
    taps[832] = 0.75f;
    taps[800] = 0.1f;
    auto* fine = xml->createNewChildElement ("Fine");
    fine->setAttribute ("taps", juce::MemoryBlock (taps.data(), taps.size() * sizeof (float)).toBase64Encoding());
    fine->setAttribute ("centre", 832);
    fine->setAttribute ("latency", 20.0);
    auto* map = xml->createNewChildElement ("Map");
    const std::pair<const char*, const char*> mapAttributes[] = {
        { "duration", "30.0" }, { "message", "The amp is 1.20 ms late over the whole song." }, { "offset", "1.2" },
        { "centre", "15.0" }, { "slope", "0.001" }, { "drift", "0.03" }, { "driftReal", "0" }, { "used", "3" },
        { "spread", "0.01" }, { "time", "2.00,4.00,6.00" }, { "delay", "1.20,1.21,1.19" }, { "ok", "1.00,1.00,0.00" },
        { "passages", "10.00,14.00,3.50" }, { "startKnown", "1" }, { "startSec", "3.0" },
    };
    for (const auto& [name, value] : mapAttributes)
        map->setAttribute (name, value);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

// Byte sequences that are not UTF-8.
const char* const invalidUtf8[] = { "\xff", "\xfe", "\x80", "\xc3", "\xe2\x82", "\xf0\x9f\x8e", "\xc0\xaf",
                                    "\xe0\x80\xbc", "\xed\xa0\x80", "\xf4\x90\x80\x80" };

// One damaged or random project of the plug-in's own form.
juce::MemoryBlock fuzzedOwnState (const juce::MemoryBlock& good, std::mt19937& rng)
{
    const auto kind = rng() % 16;
    juce::MemoryBlock blob (good);
    auto* bytes = static_cast<std::uint8_t*> (blob.getData());
    const auto size = blob.getSize();
    if (kind < 9) // a few flipped bits anywhere in the plug-in's part
    {
        for (int f = 1 + static_cast<int> (rng() % 8); f > 0; --f)
            bytes[rng() % size] ^= static_cast<std::uint8_t> (1u << (rng() % 8));
        return blob;
    }
    if (kind < 11) // cut short, its length field kept
        return juce::MemoryBlock (bytes, rng() % size);
    if (kind < 13) // random bytes, half of them behind a valid header
    {
        std::string text (rng() % 3000, '\0');
        for (auto& ch : text)
            ch = static_cast<char> (rng() % 256);
        if (rng() % 2 == 0)
            return blobOfText (text);
        juce::MemoryBlock random (text.data(), text.size());
        return random;
    }
    if (kind < 15) // a sequence that is not UTF-8, inside the text or at its very end
    {
        std::string text (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);
        const auto at = rng() % 2 == 0 ? text.size() : rng() % (text.size() + 1);
        text.insert (at, invalidUtf8[rng() % std::size (invalidUtf8)]);
        return blobOfText (text);
    }
    // markup repeated deep
    std::string text = "<COLVANE>";
    const char* units[] = { "<a>", "<a x='/>'>", "<a><!-- </a> -->", "<a>&#x</a>" };
    const char* unit = units[rng() % std::size (units)];
    for (int i = 0; i < 20000; ++i)
        text += unit;
    return blobOfText (text);
}

//==============================================================================
// The stream a host hands to the component's own state calls.
class BlockStream final : public Steinberg::IBStream
{
public:
    explicit BlockStream (juce::MemoryBlock initial = {}) : data (std::move (initial)) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::IBStream_iid)
            || Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::FUnknown_iid))
        {
            addRef();
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    // Lives on the caller's stack: the counts are kept only for the interface's sake.
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32> (++references); }
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32> (--references); }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto available = static_cast<Steinberg::int64> (data.getSize()) - position;
        const auto n = static_cast<Steinberg::int32> (std::clamp<Steinberg::int64> (numBytes, 0, std::max<Steinberg::int64> (0, available)));
        if (n > 0)
            std::memcpy (buffer, static_cast<const char*> (data.getData()) + position, static_cast<std::size_t> (n));
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        const auto end = static_cast<std::size_t> (position) + static_cast<std::size_t> (numBytes);
        if (end > data.getSize())
            data.setSize (end, true);
        std::memcpy (static_cast<char*> (data.getData()) + position, buffer, static_cast<std::size_t> (numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<Steinberg::int64> (data.getSize());
        position = std::clamp<Steinberg::int64> (base + pos, 0, static_cast<Steinberg::int64> (data.getSize()));
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return Steinberg::kResultTrue;
    }

    juce::MemoryBlock data;

private:
    Steinberg::int64 position = 0;
    int references = 1;
};

Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return static_cast<Steinberg::Vst::IComponent*> (plugin.getPlatformSpecificData());
#pragma GCC diagnostic pop
}

//==============================================================================
// A raw block straight through the component's audio interface, with no setup and no
// activation first, as a validator tries it: the host-side wrapper would refuse to play.
bool processBeforePrepare (juce::AudioPluginInstance& plugin, float& loudest)
{
    auto* component = componentOf (plugin);
    if (component == nullptr)
        return false;
    Steinberg::Vst::IAudioProcessor* audio = nullptr;
    if (component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&audio)) != Steinberg::kResultOk
        || audio == nullptr)
        return false;

    // The buses a host routes are activated first (no setup, no activation of the component):
    // the output is then the plug-in's own, not the host's buffer left as it was.
    for (const auto direction : { Steinberg::Vst::kInput, Steinberg::Vst::kOutput })
        for (int bus = 0; bus < component->getBusCount (Steinberg::Vst::kAudio, direction); ++bus)
            component->activateBus (Steinberg::Vst::kAudio, direction, bus, true);

    constexpr int samples = 512;
    std::vector<std::vector<float>> channels (6, std::vector<float> (samples, 0.5f));
    float* mainIn[] = { channels[0].data(), channels[1].data() };
    float* sideIn[] = { channels[2].data(), channels[3].data() };
    float* mainOut[] = { channels[4].data(), channels[5].data() };
    Steinberg::Vst::AudioBusBuffers inputs[2], outputs[1];
    inputs[0].numChannels = 2;
    inputs[0].channelBuffers32 = mainIn;
    inputs[1].numChannels = 2;
    inputs[1].channelBuffers32 = sideIn;
    outputs[0].numChannels = 2;
    outputs[0].channelBuffers32 = mainOut;
    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = samples;
    data.numInputs = 2;
    data.numOutputs = 1;
    data.inputs = inputs;
    data.outputs = outputs;
    audio->process (data);
    audio->release();

    loudest = 0.0f;
    for (int c = 4; c < 6; ++c)
        for (float v : channels[static_cast<std::size_t> (c)])
        {
            if (! std::isfinite (v))
            {
                ++totals.nonFinite;
                return false;
            }
            loudest = std::max (loudest, std::abs (v));
        }
    ++totals.blocks;
    return true;
}

int run (const juce::File& bundle, int statesTarget, long long blocksTarget, std::uint32_t seed)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::String error;
    std::mt19937 rng (seed);
    juce::MidiBuffer midi;

    // 1. Instances created and destroyed, every other one prepared and played first.
    for (int i = 0; i < 50; ++i)
    {
        auto plugin = load (formats, bundle, error);
        if (plugin == nullptr)
            return fail ("cannot load " + bundle.getFullPathName() + ": " + error);
        if (i % 2 == 1)
        {
            useFullLayout (*plugin);
            plugin->prepareToPlay (48000.0, 256);
            juce::AudioBuffer<float> buffer (4, 256);
            std::uint32_t noise = static_cast<std::uint32_t> (i);
            for (int b = 0; b < 4; ++b)
            {
                fillNoise (buffer, 256, noise);
                plugin->processBlock (buffer, midi);
                ++totals.blocks;
                if (! allFinite (buffer, 2, 256))
                    return fail ("output not finite in the lifecycle phase");
            }
            plugin->releaseResources();
        }
    }
    std::cout << "lifecycle: " << totals.instances.load() << " instances created and destroyed" << std::endl;

    // 2. A block before any prepare.
    {
        auto plugin = load (formats, bundle, error);
        if (plugin == nullptr)
            return fail ("cannot load: " + error);
        float loudest = -1.0f;
        if (! processBeforePrepare (*plugin, loudest))
            return fail ("a block before prepare did not play or was not finite");
        std::cout << "before prepare: one block played, loudest output " << loudest << std::endl;
        if (loudest != 0.0f)
            return fail ("a block before prepare is not silence");
    }

    // 3. Rates and block sizes, every parameter automated every block.
    auto plugin = load (formats, bundle, error);
    if (plugin == nullptr)
        return fail ("cannot load: " + error);
    if (! useFullLayout (*plugin))
        return fail ("stereo main with a stereo side-chain refused");
    const int channels = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    const int outputs = plugin->getTotalNumOutputChannels();
    std::uint32_t noise = seed;
    for (const double rate : { 44100.0, 96000.0, 8000.0 })
        for (const int block : { 0, 1, 7, 4097, 8192 })
        {
            plugin->prepareToPlay (rate, std::max (1, block));
            juce::AudioBuffer<float> buffer (channels, std::max (1, block));
            const int count = block == 0 ? 64 : std::clamp (static_cast<int> (rate / block), 24, 2000);
            for (int b = 0; b < count; ++b)
            {
                automateEveryParameter (*plugin, rng);
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, block);
                fillNoise (view, block, noise);
                plugin->processBlock (view, midi);
                ++totals.blocks;
                totals.samples += block;
                if (! allFinite (view, outputs, block))
                    return fail ("output not finite at " + juce::String (rate) + " Hz, blocks of " + juce::String (block));
            }
            // Let the message thread apply what the automation asked for (latency changes).
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
    // Rates a host may prepare with before it knows its device: the plug-in runs as at 48 kHz.
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
    {
        plugin->prepareToPlay (rate, 512);
        juce::AudioBuffer<float> buffer (channels, 512);
        for (int b = 0; b < 16; ++b)
        {
            automateEveryParameter (*plugin, rng);
            fillNoise (buffer, 512, noise);
            plugin->processBlock (buffer, midi);
            ++totals.blocks;
            totals.samples += 512;
            if (! allFinite (buffer, outputs, 512))
                return fail ("output not finite after a prepare at " + juce::String (rate) + " Hz");
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    plugin->releaseResources();
    std::cout << "rates and blocks: " << totals.blocks.load() << " blocks so far" << std::endl;

    // 4. Audio with automation on one thread, state calls on another; the message thread
    //    serves the wrapper, which takes its lock for every state call.
    plugin->prepareToPlay (48000.0, 64);
    juce::MemoryBlock freshHost;
    plugin->getStateInformation (freshHost);
    ComponentState model;
    if (! splitComponentState (componentStateOf (freshHost), model))
        return fail ("the saved state holds no plug-in blob");
    const auto richOwn = richOwnState (model.own);
    plugin->setStateInformation (hostStateWith (richOwn, model).getData(), static_cast<int> (hostStateWith (richOwn, model).getSize()));
    juce::MemoryBlock realHost;
    plugin->getStateInformation (realHost);
    ComponentState real;
    if (! splitComponentState (componentStateOf (realHost), real))
        return fail ("the saved state holds no plug-in blob");

    std::atomic<bool> statesDone { false }, audioDone { false }, audioFailed { false };
    std::thread audio ([&] {
        std::mt19937 audioRng (seed + 1);
        std::uint32_t audioNoise = seed + 2;
        juce::AudioBuffer<float> buffer (channels, 64);
        long long played = 0;
        while (! audioFailed && (played < blocksTarget || ! statesDone))
        {
            const int n = 1 + static_cast<int> (audioRng() % 64);
            automateEveryParameter (*plugin, audioRng);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
            fillNoise (view, n, audioNoise);
            plugin->processBlock (view, midi);
            ++played;
            ++totals.blocks;
            ++totals.concurrentBlocks;
            totals.samples += n;
            if (! allFinite (view, outputs, n))
                audioFailed = true;
            // Past its count the audio goes on at a host's pace while the states finish.
            if (played >= blocksTarget)
                std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        audioDone = true;
    });
    // Most state calls go to the component itself, as a validator makes them, from this
    // thread; every tenth goes through the framework's host side, which holds the message
    // thread's lock for it.
    auto* component = componentOf (*plugin);
    std::thread states ([&] {
        std::mt19937 stateRng (seed + 3);
        for (int k = 0; k < statesTarget && ! audioFailed; ++k)
        {
            const bool throughHost = k % 10 == 0;
            if (k % 50 == 0)
            {
                if (throughHost)
                {
                    juce::MemoryBlock saved;
                    plugin->getStateInformation (saved);
                }
                else
                {
                    BlockStream saved;
                    component->getState (&saved);
                }
                ++totals.saves;
            }
            const bool fuzzed = k % 25 != 0;
            const auto own = fuzzed ? fuzzedOwnState (real.own, stateRng) : real.own;
            if (throughHost)
            {
                const auto host = hostStateWith (own, real);
                plugin->setStateInformation (host.getData(), static_cast<int> (host.getSize()));
            }
            else
            {
                juce::MemoryBlock withTrailer (own);
                withTrailer.append (real.trailer.getData(), real.trailer.getSize());
                BlockStream stream (std::move (withTrailer));
                component->setState (&stream);
            }
            ++totals.statesTried;
            if (fuzzed)
                ++totals.statesFuzzed;
        }
        statesDone = true;
    });
    while (! (audioDone && statesDone))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    audio.join();
    states.join();
    if (audioFailed)
        return fail ("output not finite while states were restored");

    // 5. A final round trip: the project restored and saved again is the same, byte for byte,
    //    in this instance and in a fresh one.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto richHost = hostStateWith (richOwn, model);
    plugin->setStateInformation (richHost.getData(), static_cast<int> (richHost.getSize()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    juce::MemoryBlock first, second, third;
    plugin->getStateInformation (first);
    plugin->setStateInformation (first.getData(), static_cast<int> (first.getSize()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    plugin->getStateInformation (second);
    ComponentState restored;
    if (! splitComponentState (componentStateOf (first), restored) || restored.own != richOwn)
        return fail ("the project restored after the stress is not the one saved");
    if (first != second)
        return fail ("a save, restore and save again differs");
    plugin->releaseResources();
    plugin.reset();
    {
        auto fresh = load (formats, bundle, error);
        if (fresh == nullptr)
            return fail ("cannot load: " + error);
        useFullLayout (*fresh);
        fresh->prepareToPlay (48000.0, 64);
        fresh->setStateInformation (first.getData(), static_cast<int> (first.getSize()));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        fresh->getStateInformation (third);
        if (first != third)
            return fail ("a project restored into a fresh instance saves differently");
    }

    std::cout << "totals: instances " << totals.instances.load() << ", audio blocks " << totals.blocks.load()
              << " (with concurrent state calls " << totals.concurrentBlocks.load() << "), samples "
              << totals.samples.load() << ", parameter values set " << totals.parameterSets.load() << " (every parameter in "
              << totals.automatedBlocks.load() << " blocks), states tried "
              << totals.statesTried.load() << " (fuzzed " << totals.statesFuzzed.load() << "), saves "
              << totals.saves.load() << ", non-finite samples " << totals.nonFinite.load() << std::endl;
    std::cout << "round trip: byte-identical (" << first.getSize() << " bytes)" << std::endl;
    return totals.nonFinite.load() == 0 ? 0 : fail ("non-finite output");
}
} // namespace

// The "stress" command of colvane_host (whose main has started JUCE and checked the
// command line and the bundle).
int stressCommand (const juce::File& bundle, int states, long long blocks, std::uint32_t seed)
{
    // A hang ends the run with a clear failure: 300 s in which no instance, block, state or
    // save was added to the totals. The counts bound the work, however long a busy machine
    // takes over it.
    std::atomic<bool> finished { false };
    std::thread watchdog ([&finished] {
        const auto progress = [] {
            return totals.instances.load() + totals.blocks.load() + totals.statesTried.load() + totals.saves.load();
        };
        auto seen = progress();
        for (int still = 0; still < 1200 && ! finished;)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (250));
            const auto now = progress();
            still = now == seen ? still + 1 : 0;
            seen = now;
        }
        if (! finished)
        {
            std::cerr << "colvane_host stress: FAILED: no progress for 300 s (a hang)" << std::endl;
            std::_Exit (3);
        }
    });
    const int result = run (bundle, states, blocks, seed);
    finished = true;
    watchdog.join();
    return result;
}
