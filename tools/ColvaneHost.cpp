// colvane_host: loads a Colvane VST3 or LV2 bundle through JUCE's plug-in hosting.
//
//   colvane_host check  <bundle>                       describe the plug-in; non-zero if malformed
//   colvane_host render <bundle> --amp a.wav --di d.wav --out o.wav
//                       [--block N] [--param id=value ...]
//   colvane_host latency-switch <bundle> [changes]      latency switched while audio plays
//
// The LV2 side of the hosting library loads every LV2 bundle on the machine, so the
// plug-in is picked by the URI that the given bundle's manifest declares.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "WavReader.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
// The host-facing contract: identifiers and names in host order.
const std::pair<const char*, const char*> expectedParameters[] = {
    { "learnsec", "Listen Time" },         { "bandlo", "Band Low" },
    { "bandhi", "Band High" },             { "target", "Target" },
    { "corrmode", "Correction" },          { "advance", "Advance" },
    { "polarity", "Polarity Inverted" },   { "rotation", "Rotation" },
    { "rotfreq", "Rotation Freq" },        { "rotq", "Rotation Q" },
    { "rotmax", "Rotation Limit" },        { "coherence", "Coherence Min" },
    { "confmin", "Confidence Min" },       { "outmode", "Output Mode" },
    { "balance", "DI / Amp Balance" },     { "ab", "A/B (uncorrected)" },
    { "output", "Output" },                { "latency", "Latency" },
    { "bypass", "Bypass" },                { "levelmatch", "Level Match" },
    { "driftcomp", "Drift Comp" },         { "track", "Track" },
};

int fail (const juce::String& message)
{
    std::cerr << "colvane_host: " << message << std::endl;
    return 1;
}

juce::String lv2UriFromManifest (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    // The plug-in's subject is the first IRI followed by "a lv2:Plugin".
    for (auto line : juce::StringArray::fromLines (manifest))
    {
        line = line.trim();
        if (line.startsWith ("<") && line.contains (">"))
        {
            const auto iri = line.fromFirstOccurrenceOf ("<", false, false).upToFirstOccurrenceOf (">", false, false);
            const auto rest = line.fromFirstOccurrenceOf (">", false, false);
            if (rest.contains ("lv2:Plugin"))
                return iri;
        }
    }
    // Subject and type may sit on separate lines.
    const auto index = manifest.indexOf ("lv2:Plugin");
    if (index < 0)
        return {};
    const auto before = manifest.substring (0, index);
    const auto open = before.lastIndexOfChar ('<');
    const auto close = before.lastIndexOfChar ('>');
    return open >= 0 && close > open ? before.substring (open + 1, close) : juce::String();
}

struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String format;
};

Loaded load (juce::AudioPluginFormatManager& formats, const juce::File& bundle, double rate, int block,
             juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::String formatName;
    if (bundle.getFileExtension() == ".vst3")
    {
        formatName = "VST3";
        for (auto* format : formats.getFormats())
            if (format->getName() == "VST3")
                format->findAllTypesForFile (found, bundle.getFullPathName());
    }
    else if (bundle.getFileExtension() == ".lv2" || bundle.getChildFile ("manifest.ttl").existsAsFile())
    {
        formatName = "LV2";
        const auto uri = lv2UriFromManifest (bundle);
        if (uri.isEmpty())
        {
            error = "no lv2:Plugin declared in " + bundle.getChildFile ("manifest.ttl").getFullPathName();
            return {};
        }
        for (auto* format : formats.getFormats())
            if (format->getName() == "LV2")
            {
                format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()),
                                               false, false);
                format->findAllTypesForFile (found, uri);
            }
    }
    else
    {
        error = "not a .vst3 or .lv2 bundle: " + bundle.getFullPathName();
        return {};
    }

    if (found.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return {};
    }
    auto instance = formats.createPluginInstance (*found[0], rate, block, error);
    return { std::move (instance), formatName };
}

juce::String describeSet (const juce::AudioChannelSet& set)
{
    return set.isDisabled() ? juce::String ("disabled") : set.getDescription();
}

bool layoutAccepted (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& main,
                     const juce::AudioChannelSet& sidechain)
{
    auto layout = plugin.getBusesLayout();
    if (layout.inputBuses.size() < 1 || layout.outputBuses.size() < 1)
        return false;
    layout.inputBuses.getReference (0) = main;
    layout.outputBuses.getReference (0) = main;
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = sidechain;
    else if (! sidechain.isDisabled())
        return false;
    return plugin.checkBusesLayoutSupported (layout);
}

// JUCE's LV2 client reads every port it declares, so the hosting side must connect the
// side-chain too, or the client copies from a null port.
bool useFullLayout (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& main)
{
    auto layout = plugin.getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = main;
    layout.outputBuses.getReference (0) = main;
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    return plugin.setBusesLayout (layout);
}

// One block through the plug-in so that every wrapper publishes its latency.
void runOneBlock (juce::AudioPluginInstance& plugin, double rate, int block)
{
    plugin.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                     block);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

int check (juce::AudioPluginFormatManager& formats, const juce::File& bundle)
{
    juce::String error;
    auto loaded = load (formats, bundle, 48000.0, 512, error);
    if (loaded.instance == nullptr)
        return fail ("cannot load " + bundle.getFullPathName() + ": " + error);
    auto& plugin = *loaded.instance;
    int problems = 0;
    auto problem = [&problems] (const juce::String& text) {
        std::cout << "  PROBLEM: " << text << "\n";
        ++problems;
    };

    std::cout << "format: " << loaded.format << "\n";
    std::cout << "name: " << plugin.getName() << "\n";
    if (plugin.getName() != "Colvane")
        problem ("name is not Colvane");

    std::cout << "buses:\n";
    for (const bool isInput : { true, false })
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
        {
            const auto* bus = plugin.getBus (isInput, i);
            std::cout << "  " << (isInput ? "in " : "out ") << i << " \"" << bus->getName() << "\" default "
                      << describeSet (bus->getDefaultLayout()) << ", " << (bus->isEnabled() ? "enabled" : "disabled")
                      << "\n";
        }
    if (plugin.getBusCount (true) != 2 || plugin.getBusCount (false) != 1)
        problem ("expected two input buses and one output bus");

    std::cout << "layouts (main / side-chain):\n";
    const juce::AudioChannelSet mains[] = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() };
    const juce::AudioChannelSet sides[] = { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono(),
                                            juce::AudioChannelSet::stereo() };
    for (const auto& main : mains)
        for (const auto& side : sides)
            std::cout << "  " << describeSet (main) << " / " << describeSet (side) << ": "
                      << (layoutAccepted (plugin, main, side) ? "accepted" : "refused") << "\n";
    if (! layoutAccepted (plugin, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()))
        problem ("stereo main with a stereo side-chain is refused");

    // VST3 keeps the host order; LV2 keys parameters by URI, so there they are matched by
    // identifier (the LV2 hosting side also adds a bypass of its own).
    const auto& parameters = plugin.getParameters();
    const bool ordered = loaded.format == "VST3";
    std::cout << "parameters: " << parameters.size() << "\n";
    int matched = 0;
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        const auto name = p->getName (64);
        juce::String id;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            id = hosted->getParameterID();
        std::cout << "  " << juce::String (i + 1).paddedLeft (' ', 2) << " " << name.paddedRight (' ', 20)
                  << " default \"" << p->getText (p->getDefaultValue(), 64) << "\"  range \"" << p->getText (0.0f, 64)
                  << "\" .. \"" << p->getText (1.0f, 64) << "\"";
        if (! ordered)
            std::cout << "  [" << id << "]";
        std::cout << "\n";

        int expectedIndex = -1;
        if (ordered)
            expectedIndex = i < static_cast<int> (std::size (expectedParameters)) ? i : -1;
        else
            for (int k = 0; k < static_cast<int> (std::size (expectedParameters)); ++k)
                if (id == expectedParameters[k].first || id.endsWith (juce::String (":") + expectedParameters[k].first))
                    expectedIndex = k;
        if (expectedIndex < 0)
            continue;
        ++matched;
        if (name != expectedParameters[expectedIndex].second)
            problem ("parameter " + juce::String (i + 1) + " should be \"" + expectedParameters[expectedIndex].second + "\"");
        if (p->getText (p->getDefaultValue(), 64).isEmpty())
            problem ("parameter " + juce::String (i + 1) + " has no value text");
    }
    if (matched != static_cast<int> (std::size (expectedParameters)))
        problem ("found " + juce::String (matched) + " of the " + juce::String (static_cast<int> (std::size (expectedParameters)))
                 + " parameters");

    std::cout << "programs: " << plugin.getNumPrograms() << "\n";
    if (! useFullLayout (plugin, juce::AudioChannelSet::stereo()))
        problem ("cannot enable the stereo side-chain");
    runOneBlock (plugin, 48000.0, 512);
    std::cout << "latency at 48 kHz: " << plugin.getLatencySamples() << " samples\n";
    plugin.releaseResources();

    std::cout << (problems == 0 ? "OK" : "MALFORMED") << "\n";
    return problems == 0 ? 0 : 1;
}

// The input files are read by the same rule as colvane-analyse's: the channels the plug-in
// can take (the first two), every header size checked against the file.
std::unique_ptr<juce::AudioBuffer<float>> readWav (const juce::File& file, const char* role, double& rate,
                                                  juce::String& error)
{
    const auto path = file.getFullPathName().toStdString();
    colvane::tool::WavReader reader;
    std::string why;
    if (! reader.open (path, why))
    {
        error = juce::String ("cannot use the ") + role + " file '" + file.getFullPathName() + "': " + why;
        return nullptr;
    }
    if (! reader.truncation().empty())
        std::cerr << "colvane_host: the " << role << " file '" << path << "' is cut short: " << reader.truncation() << "\n";
    if (reader.frames() > static_cast<std::uint64_t> (std::numeric_limits<int>::max()))
    {
        error = juce::String ("the ") + role + " file '" + file.getFullPathName() + "' is too long to render";
        return nullptr;
    }
    rate = reader.sampleRate();
    const int channels = std::min (reader.channels(), 2);
    const auto frames = static_cast<std::size_t> (reader.frames());
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, static_cast<int> (frames));
    std::size_t done = 0;
    while (done < frames)
    {
        float* at[2] = {};
        for (int c = 0; c < channels; ++c)
            at[c] = buffer->getWritePointer (c, static_cast<int> (done));
        const std::size_t got = reader.readChannels (at, channels, frames - done);
        if (got == 0)
            break;
        done += got;
    }
    if (done < frames)
    {
        error = juce::String ("cannot read the ") + role + " file '" + file.getFullPathName() + "' to its end";
        return nullptr;
    }
    if (reader.nonFinite() > 0)
        std::cerr << "colvane_host: the " << role << " file has " << reader.nonFinite()
                  << " NaN or infinite samples, read as silence as the plug-in does\n";
    return buffer;
}

// Writes the first `length` samples of every channel as a 32-bit float WAV file; false with
// the reason when any part of it could not be written (the unfinished file is removed).
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, int length, double rate, juce::String& error)
{
    colvane::tool::WavWriter writer;
    std::string why;
    const int channels = audio.getNumChannels();
    if (! writer.open (file.getFullPathName().toStdString(), rate, channels, why))
    {
        error = why;
        return false;
    }
    constexpr int framesPerWrite = 4096;
    std::vector<float> interleaved (static_cast<std::size_t> (framesPerWrite * channels));
    for (int start = 0; start < length; start += framesPerWrite)
    {
        const int n = std::min (framesPerWrite, length - start);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = audio.getReadPointer (c, start);
            for (int i = 0; i < n; ++i)
                interleaved[static_cast<std::size_t> (i * channels + c)] = x[i];
        }
        if (! writer.write (interleaved.data(), static_cast<std::size_t> (n), why))
        {
            error = why;
            return false;
        }
    }
    if (! writer.close (why))
    {
        error = why;
        return false;
    }
    return true;
}

// Transport playing from zero, advanced by each block.
class PlayingTransport final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setTimeInSeconds (static_cast<double> (position) / rate);
        return info;
    }

    std::int64_t position = 0;
    double rate = 48000.0;
};

int render (juce::AudioPluginFormatManager& formats, const juce::File& bundle, const juce::StringArray& args)
{
    juce::File ampFile, diFile, outFile;
    int block = 512;
    juce::StringPairArray settings;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--amp" && hasValue)
            ampFile = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (a == "--di" && hasValue)
            diFile = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (a == "--out" && hasValue)
            outFile = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (a == "--block" && hasValue)
            block = args[++i].getIntValue();
        else if (a == "--param" && hasValue && args[i + 1].contains ("="))
        {
            const auto kv = args[++i];
            settings.set (kv.upToFirstOccurrenceOf ("=", false, false).trim(),
                          kv.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else
            return fail ("unexpected argument: " + a);
    }
    if (ampFile == juce::File() || outFile == juce::File())
        return fail ("render needs --amp and --out");
    if (block < 1 || block > 65536)
        return fail ("block size must be between 1 and 65536");

    juce::String error;
    double rate = 0.0, diRate = 0.0;
    auto amp = readWav (ampFile, "amp", rate, error);
    if (amp == nullptr)
        return fail (error);
    std::unique_ptr<juce::AudioBuffer<float>> di;
    if (diFile != juce::File())
    {
        di = readWav (diFile, "DI", diRate, error);
        if (di == nullptr)
            return fail (error);
        if (diRate != rate)
            return fail ("the amp and DI files have different sample rates");
    }

    auto loaded = load (formats, bundle, rate, block, error);
    if (loaded.instance == nullptr)
        return fail ("cannot load " + bundle.getFullPathName() + ": " + error);
    auto& plugin = *loaded.instance;

    // Without a DI file the side-chain plays silence.
    const auto mainSet = amp->getNumChannels() >= 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    if (! useFullLayout (plugin, mainSet))
        return fail ("the plug-in refused the layout of the input files");

    const auto& parameters = plugin.getParameters();
    for (const auto& key : settings.getAllKeys())
    {
        int index = -1;
        for (int i = 0; i < static_cast<int> (std::size (expectedParameters)); ++i)
            if (key == expectedParameters[i].first)
                index = i;
        if (index < 0 || index >= parameters.size())
            return fail ("unknown parameter: " + key);
        auto* p = parameters[index];
        p->setValueNotifyingHost (p->getValueForText (settings[key]));
        std::cout << key << " = " << p->getCurrentValueAsText() << "\n";
    }

    PlayingTransport transport;
    transport.rate = rate;
    plugin.setPlayHead (&transport);
    plugin.prepareToPlay (rate, block);

    const int mainChannels = mainSet.size();
    const int diChannels = plugin.getChannelCountOfBus (true, 1);
    const int length = amp->getNumSamples();
    juce::AudioBuffer<float> out (mainChannels, length);
    juce::AudioBuffer<float> work (std::max (mainChannels + diChannels, plugin.getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += block)
    {
        const int n = std::min (block, length - start);
        work.setSize (work.getNumChannels(), n, false, false, true);
        work.clear();
        for (int c = 0; c < mainChannels; ++c)
            work.copyFrom (c, 0, *amp, std::min (c, amp->getNumChannels() - 1), start, n);
        if (di != nullptr)
            for (int c = 0; c < diChannels; ++c)
            {
                const int available = std::max (0, std::min (n, di->getNumSamples() - start));
                if (available > 0)
                    work.copyFrom (mainChannels + c, 0, *di, std::min (c, di->getNumChannels() - 1), start, available);
            }
        plugin.processBlock (work, midi);
        for (int c = 0; c < mainChannels; ++c)
            out.copyFrom (c, start, work, c, 0, n);
        transport.position += n;
    }
    plugin.releaseResources();

    if (! writeWav (outFile, out, length, rate, error))
        return fail (error);
    std::cout << "wrote " << length << " samples to " << outFile.getFullPathName() << " (latency "
              << plugin.getLatencySamples() << " samples)\n";
    return 0;
}
// Plays noise while the latency parameter is switched back and forth, and fails when a
// block comes out as the dry, undelayed input or holds a sample that is not finite: a
// latency change must be heard as a short silence whatever the wrapper does meanwhile.
int latencySwitch (juce::AudioPluginFormatManager& formats, const juce::File& bundle, int changes)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    juce::String error;
    auto loaded = load (formats, bundle, rate, block, error);
    if (loaded.instance == nullptr)
        return fail ("cannot load " + bundle.getFullPathName() + ": " + error);
    auto& plugin = *loaded.instance;
    if (! useFullLayout (plugin, juce::AudioChannelSet::stereo()))
        return fail ("the plug-in refused a stereo layout");
    // By name: the formats need not list the parameters in the same order.
    juce::AudioProcessorParameter* latency = nullptr;
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == "Latency")
            latency = p;
    if (latency == nullptr)
        return fail ("no latency parameter");
    plugin.prepareToPlay (rate, block);

    std::atomic<bool> playing { true };
    std::atomic<long> blocks { 0 }, dry { 0 }, nonFinite { 0 };
    std::thread audio ([&] {
        const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> work (channels, block), input (2, block);
        juce::MidiBuffer midi;
        std::uint32_t noise = 1;
        while (playing.load())
        {
            for (int i = 0; i < block; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                const float x = static_cast<float> (noise >> 8) * 0x1p-24f - 0.5f;
                for (int c = 0; c < channels; ++c)
                    work.setSample (c, i, x);
                input.setSample (0, i, x);
                input.setSample (1, i, x);
            }
            plugin.processBlock (work, midi);
            bool same = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const float y = work.getSample (c, i);
                    nonFinite += std::isfinite (y) ? 0 : 1;
                    same = same && y == input.getSample (c, i);
                }
            dry += same ? 1 : 0;
            ++blocks;
        }
    });

    for (int change = 0; change < changes; ++change)
    {
        latency->setValueNotifyingHost (change % 2 == 0 ? 1.0f : 0.0f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (120);
    }
    playing = false;
    audio.join();
    plugin.releaseResources();

    std::cout << "latency changes " << changes << ", blocks " << blocks.load() << ", dry " << dry.load()
              << ", not finite " << nonFinite.load() << ", latency now " << plugin.getLatencySamples() << "\n";
    if (dry.load() > 0 || nonFinite.load() > 0)
        return fail ("a latency change was heard as the dry input or as samples that are not finite");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() < 2 || (args[0] != "check" && args[0] != "render" && args[0] != "latency-switch"))
    {
        std::cerr << "usage: colvane_host check <bundle>\n"
                     "       colvane_host render <bundle> --amp amp.wav [--di di.wav] --out out.wav\n"
                     "                           [--block N] [--param id=value ...]\n"
                     "       colvane_host latency-switch <bundle> [changes]\n";
        return 2;
    }

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());

    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    if (! bundle.exists())
        return fail ("no such bundle: " + bundle.getFullPathName());

    const auto command = args[0];
    args.removeRange (0, 2);
    if (command == "latency-switch")
        return latencySwitch (formats, bundle, args.isEmpty() ? 20 : std::max (1, args[0].getIntValue()));
    return command == "check" ? check (formats, bundle) : render (formats, bundle, args);
}
