// colvane_host: loads a Colvane VST3 or LV2 bundle through JUCE's plug-in hosting.
//
//   colvane_host check  <bundle>                       describe the plug-in; non-zero if malformed
//   colvane_host render <bundle> --amp a.wav --di d.wav --out o.wav
//                       [--block N] [--trim-latency] [--param id=value ...]
//   colvane_host latency-switch <bundle> [changes]      latency switched while audio plays
//   colvane_host stress <bundle.vst3> [--states N] [--blocks N] [--seed N]
//                                                       validator-style run (ColvaneStress.cpp)
//
// --param takes a parameter identifier and, for a choice or a switch, one of its texts
// ("corrmode=+ Polarity", "polarity=On"), else a plain number in the parameter's units.
// --trim-latency writes the output moved earlier by the plug-in's latency. The output is
// stereo, as the plug-in's output bus is; a mono amp plays on both channels, and it takes
// the place of an existing file only once written whole, never that of an input file. It is as long as the amp file: a
// shorter DI is silence after its end, a longer one is cut there, and standard error says
// so; an amp longer than a WAV file can hold at its rate is refused before anything loads.
// The files are read, played and written block by block, so that a render's memory does
// not grow with its length. An LV2 bundle is loaded as given, never a copy of the plug-in
// installed in an LV2 folder. The whole command line is read before anything loads: every
// option once (--param once per parameter), every number whole and within the range --help
// states. No window is shown and no X display is reached, whatever DISPLAY names.
//
// Exit codes: 0 done; 1 the plug-in failed, misbehaved or (check) is malformed, the output
// could not be written or memory ran out; 2 nothing ran: the command line, the bundle path,
// an input file or the output path was refused, with one line on standard error saying why;
// 3 standard output could not be written (as colvane-analyse).

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "CommandLine.h"
#include "ParameterIds.h"
#include "ProgramGuard.h"
#include "WavReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace param = colvane::param;

namespace
{
// The host-facing contract, in host order: identifier, name, and either the choice texts
// (choices and booleans, default by index) or the float range and default.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    std::vector<const char*> choices;
    double low = 0.0, high = 0.0, defaultValue = 0.0;
};

const std::vector<const char*> offOn { "Off", "On" };

const ExpectedParameter expectedParameters[] = {
    { param::learnSec, "Listen Time", {}, 2.0, 30.0, 8.0 },
    { param::bandLo, "Band Low", {}, 20.0, 200.0, 25.0 },
    { param::bandHi, "Band High", {}, 100.0, 1000.0, 300.0 },
    { param::target, "Target", { "Sub", "Bass", "Wide" }, 0, 0, 1 },
    { param::corrMode, "Correction", { "Delay", "+ Polarity", "+ Rotation", "Fine" }, 0, 0, 3 },
    { param::advance, "Advance", {}, -20.0, 20.0, 0.0 },
    { param::polarity, "Polarity Inverted", offOn },
    { param::rotation, "Rotation", offOn },
    { param::rotFreq, "Rotation Freq", {}, 20.0, 400.0, 80.0 },
    { param::rotQ, "Rotation Q", {}, 0.3, 4.0, 0.7 },
    { param::rotMax, "Rotation Limit", {}, 40.0, 400.0, 150.0 },
    { param::coherence, "Coherence Min", {}, 0.3, 0.9, 0.5 },
    { param::confMin, "Confidence Min", {}, 0.1, 0.8, 0.3 },
    { param::outMode, "Output Mode", { "Amp aligned", "Mix", "Listen DI" } },
    { param::balance, "DI / Amp Balance", {}, 0.0, 100.0, 50.0 },
    { param::ab, "A/B (uncorrected)", offOn },
    { param::output, "Output", {}, -12.0, 12.0, 0.0 },
    { param::latency, "Latency", { "20 ms", "40 ms" } },
    { param::bypass, "Bypass", offOn },
    { param::levelMatch, "Level Match", offOn },
    { param::driftComp, "Drift Comp", offOn },
    { param::track, "Track", offOn },
};

// The hosting side names a parameter by the format's own key: VST3 by the number the
// plug-in derives from the identifier, LV2 by a URI that ends in it.
bool hasIdentifier (const juce::AudioProcessorParameter& p, const juce::String& format, const juce::String& id)
{
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&p);
    if (hosted == nullptr)
        return false;
    const auto key = hosted->getParameterID();
    if (format == "VST3")
        return key == juce::String (static_cast<juce::uint32> (id.hashCode()) & 0x7fffffffu);
    return key.endsWith (":" + id);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& format,
                                              const juce::String& id)
{
    for (auto* p : plugin.getParameters())
        if (hasIdentifier (*p, format, id))
            return p;
    return nullptr;
}

// The texts a host offers for a discrete parameter, one per step.
juce::StringArray stepTexts (const juce::AudioProcessorParameter& p)
{
    juce::StringArray texts;
    const int steps = p.getNumSteps();
    if (! p.isDiscrete() || steps < 2 || steps > 64)
        return texts;
    for (int k = 0; k < steps; ++k)
        texts.add (p.getText (static_cast<float> (k) / static_cast<float> (steps - 1), 64));
    return texts;
}

// The number a value text starts with ("300 Hz", "-0.00 ms", "8", "1.00 kHz" as 1000),
// read without the locale.
std::optional<double> leadingNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    double value = 0.0;
    const auto result = std::from_chars (utf8.data(), utf8.data() + utf8.size(), value);
    if (result.ec != std::errc() || ! std::isfinite (value))
        return std::nullopt;
    return text.trim().endsWith (" kHz") ? value * 1000.0 : value;
}

bool sameNumber (double a, double b) { return std::abs (a - b) <= 1.0e-3 * std::max (1.0, std::abs (b)); }

juce::String joined (const std::vector<const char*>& texts)
{
    juce::StringArray quoted;
    for (auto* t : texts)
        quoted.add (juce::String ("\"") + t + "\"");
    return quoted.joinIntoString (", ");
}

int fail (const juce::String& message)
{
    std::cerr << "colvane_host: " << message << std::endl;
    return 1;
}

// Nothing has run: a wrong command line or a file that cannot be used as given.
int refuse (const juce::String& message)
{
    fail (message);
    return 2;
}

bool isLv2Bundle (const juce::File& bundle)
{
    return bundle.getFileExtension() == ".lv2" || bundle.getChildFile ("manifest.ttl").existsAsFile();
}

// The hosting library's LV2 format loads ~/.lv2 and the system LV2 folders as it is created,
// by a path of its own (LV2_PATH is not read), and the first plug-in found for a URI wins:
// an installed copy of the plug-in would be described and played instead of the bundle
// given. So the format is created with HOME at a private folder whose .lv2 holds only a link
// to that bundle, which is then the first found, and ~/.lv2 is not read at all. The folder
// stays while the format may load the bundle's files.
class IsolatedLv2Format
{
public:
    explicit IsolatedLv2Format (const juce::File& bundle)
    {
        // Unique, for runs side by side.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("colvane_host-lv2-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
            return;
        home = juce::File (pattern);
        const auto folder = home.getChildFile (".lv2");
        linked = folder.createDirectory() && bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), false);
    }
    ~IsolatedLv2Format()
    {
        if (home != juce::File())
            home.deleteRecursively (false);   // the link, never what it points to
    }
    IsolatedLv2Format (const IsolatedLv2Format&) = delete;
    IsolatedLv2Format& operator= (const IsolatedLv2Format&) = delete;

    bool isReady() const { return linked; }

    juce::AudioPluginFormat* create() const
    {
        const char* const userHome = std::getenv ("HOME");
        const std::string saved = userHome != nullptr ? userHome : "";
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        auto* format = new juce::LV2PluginFormat();
        if (userHome != nullptr)
            ::setenv ("HOME", saved.c_str(), 1);
        else
            ::unsetenv ("HOME");
        return format;
    }

private:
    juce::File home;
    bool linked = false;
};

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

// The version a bundle's descriptions declare, as the hosting library compares them.
std::pair<int, int> lv2Version (const juce::File& bundle)
{
    for (const auto& ttl : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
    {
        const auto text = ttl.loadFileAsString();
        const auto minor = text.indexOf ("lv2:minorVersion"), micro = text.indexOf ("lv2:microVersion");
        if (minor >= 0 && micro >= 0)
            return { text.substring (minor + 16).getIntValue(), text.substring (micro + 16).getIntValue() };
    }
    return { 0, 0 };
}

juce::String versionText (std::pair<int, int> v) { return juce::String (v.first) + "." + juce::String (v.second); }

// The hosting library keeps the first bundle found for a URI unless a later one declares a
// newer version: such a copy in a system LV2 folder would replace the given bundle. Empty,
// or the refusal that names both.
juce::String newerCopyElsewhere (juce::AudioPluginFormat& lv2, const juce::File& bundle, const juce::String& uri)
{
    const auto given = lv2Version (bundle);
    for (const auto& folder : juce::StringArray::fromTokens (lv2.getDefaultLocationsToSearch().toString(), ";", ""))
    {
        if (folder.startsWith ("~"))   // the private home's, which holds the given bundle alone
            continue;
        for (const auto& other : juce::File (folder).findChildFiles (juce::File::findDirectories, false))
        {
            std::error_code ec;
            if (std::filesystem::equivalent (other.getFullPathName().toStdString(), bundle.getFullPathName().toStdString(), ec)
                || lv2UriFromManifest (other) != uri)
                continue;
            if (const auto version = lv2Version (other); version > given)
                return "version " + versionText (version) + " of the same plug-in in " + other.getFullPathName()
                       + " would be loaded instead of this bundle's " + versionText (given)
                       + " (the LV2 hosting library prefers the newer)";
        }
    }
    return {};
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
    else if (isLv2Bundle (bundle))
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
                error = newerCopyElsewhere (*format, bundle, uri);
                if (error.isNotEmpty())
                    return {};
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

    // Every parameter is found by its identifier and compared with the table: name,
    // default, and the choice texts a host offers (or the float range). VST3 must also keep
    // the host order; LV2 lists them in its own order, with the hosting side's own bypass.
    const auto& parameters = plugin.getParameters();
    std::cout << "parameters: " << parameters.size() << "\n";
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        juce::String id;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            id = hosted->getParameterID();
        std::cout << "  " << juce::String (i + 1).paddedLeft (' ', 2) << " " << p->getName (64).paddedRight (' ', 20)
                  << " default \"" << p->getText (p->getDefaultValue(), 64) << "\"";
        if (const auto texts = stepTexts (*p); ! texts.isEmpty())
            std::cout << "  choices \"" << texts.joinIntoString ("\", \"") << "\"";
        else
            std::cout << "  range \"" << p->getText (0.0f, 64) << "\" .. \"" << p->getText (1.0f, 64) << "\"";
        std::cout << "  [" << id << "]\n";
    }

    if (loaded.format == "VST3" && parameters.size() != static_cast<int> (std::size (expectedParameters)))
        problem ("expected " + juce::String (static_cast<int> (std::size (expectedParameters))) + " parameters");
    for (int k = 0; k < static_cast<int> (std::size (expectedParameters)); ++k)
    {
        const auto& expected = expectedParameters[k];
        const juce::String label = juce::String ("parameter ") + expected.id;
        auto* p = findParameter (plugin, loaded.format, expected.id);
        if (p == nullptr)
        {
            problem (label + " is missing");
            continue;
        }
        if (loaded.format == "VST3" && p->getParameterIndex() != k)
            problem (label + " is at position " + juce::String (p->getParameterIndex() + 1) + ", not "
                     + juce::String (k + 1));
        if (p->getName (64) != expected.name)
            problem (label + " is named \"" + p->getName (64) + "\", not \"" + expected.name + "\"");
        const auto defaultText = p->getText (p->getDefaultValue(), 64);
        if (! expected.choices.empty())
        {
            juce::StringArray wanted;
            for (auto* t : expected.choices)
                wanted.add (t);
            const auto offered = stepTexts (*p);
            if (offered != wanted)
                problem (label + " offers \"" + offered.joinIntoString ("\", \"") + "\", not " + joined (expected.choices));
            const auto defaultIndex = static_cast<int> (expected.defaultValue);
            if (defaultText != wanted[defaultIndex])
                problem (label + " defaults to \"" + defaultText + "\", not \"" + wanted[defaultIndex] + "\"");
        }
        else
        {
            const auto low = leadingNumber (p->getText (0.0f, 64));
            const auto high = leadingNumber (p->getText (1.0f, 64));
            const auto fallback = leadingNumber (defaultText);
            if (! low || ! high || ! sameNumber (*low, expected.low) || ! sameNumber (*high, expected.high))
                problem (label + " spans \"" + p->getText (0.0f, 64) + "\" .. \"" + p->getText (1.0f, 64) + "\", not "
                         + juce::String (expected.low) + " .. " + juce::String (expected.high));
            if (! fallback || ! sameNumber (*fallback, expected.defaultValue))
                problem (label + " defaults to \"" + defaultText + "\", not " + juce::String (expected.defaultValue));
        }
    }

    std::cout << "programs: " << plugin.getNumPrograms() << "\n";
    if (! useFullLayout (plugin, juce::AudioChannelSet::stereo()))
        problem ("cannot enable the stereo side-chain");
    runOneBlock (plugin, 48000.0, 512);
    std::cout << "latency at 48 kHz: " << plugin.getLatencySamples() << " samples\n";
    plugin.releaseResources();

    std::cout << (problems == 0 ? "OK" : "MALFORMED") << "\n";
    return problems == 0 ? 0 : 1;
}

// A path as the user gave it, for a message.
juce::String pathText (const std::string& path)
{
    return juce::String::fromUTF8 (path.c_str());
}

// An input file is read by the same rule as colvane-analyse's, block by block as the render
// plays it: the channels the plug-in can take (the first two), every header size checked
// against the file, and only as many frames as the file really holds.
bool openInput (const std::string& path, const char* role, colvane::tool::WavReader& reader, juce::String& error)
{
    std::string why;
    if (! reader.open (path, why))
    {
        error = juce::String ("cannot use the ") + role + " file '" + pathText (path) + "': " + why;
        return false;
    }
    for (const auto* note : { &reader.truncation(), &reader.channelsDropped() })
        if (! note->empty())
            std::cerr << "colvane_host: the " << role << " file '" << path << "' " << *note << "\n";
    return true;
}

// Frames [start, start + n) of an input into `count` channels of work from channel `first`
// on, as far as the input goes (after its end the block keeps its silence); a mono file
// fills them all. False when the file did not hold what it promised when it was opened.
bool readBlock (colvane::tool::WavReader& input, juce::AudioBuffer<float>& work, int first, int count,
                std::uint64_t start, int n)
{
    if (start >= input.frames() || count < 1)
        return true;
    const auto available = static_cast<std::size_t> (std::min (static_cast<std::uint64_t> (n), input.frames() - start));
    const int stored = std::min ({ input.channels(), count, 2 });
    float* to[2] = {};
    for (int c = 0; c < stored; ++c)
        to[c] = work.getWritePointer (first + c);
    if (input.readChannels (to, stored, available) != available)
        return false;
    for (int c = stored; c < count; ++c)
        work.copyFrom (first + c, 0, work, first + stored - 1, 0, static_cast<int> (available));
    return true;
}

// Appends frames [from, to) of the first `channels` channels of work to the output file.
bool writeBlock (colvane::tool::WavWriter& writer, const juce::AudioBuffer<float>& work, int channels, int from, int to,
                 std::vector<float>& interleaved, std::string& error)
{
    const int n = to - from;
    if (n <= 0)
        return true;
    interleaved.resize (static_cast<std::size_t> (n * channels));
    for (int c = 0; c < channels; ++c)
    {
        // A buffer the plug-in left flagged as clear is silence, whatever its memory holds.
        const float* x = work.hasBeenCleared() ? nullptr : work.getReadPointer (c, from);
        for (int i = 0; i < n; ++i)
            interleaved[static_cast<std::size_t> (i * channels + c)] = x != nullptr ? x[i] : 0.0f;
    }
    return writer.write (interleaved.data(), static_cast<std::size_t> (n), error);
}

// The note for files of different lengths: which is shorter, and what the output then holds.
void noteLengths (const colvane::tool::WavReader& amp, const colvane::tool::WavReader& di)
{
    if (amp.frames() == di.frames())
        return;
    const auto lengths = colvane::tool::lengthsText (amp, di);
    if (di.frames() < amp.frames())
        std::cerr << "colvane_host: " << lengths << "; from " << colvane::tool::secondsText (di.seconds())
                  << " s on, the amp plays alone, with a silent DI\n";
    else
        std::cerr << "colvane_host: " << lengths << "; the output ends with the amp, so the DI from "
                  << colvane::tool::secondsText (amp.seconds()) << " s on is not rendered\n";
}

// Empty, or why an output of that many frames cannot be a WAV file at that rate.
juce::String tooLongForWav (const std::string& out, std::uint64_t frames, int channels, double rate)
{
    const auto most = colvane::tool::WavWriter::mostFrames (channels);
    if (frames <= most)
        return {};
    // Rounded down, so that an output of the length stated always fits.
    const double mostSeconds = std::floor (static_cast<double> (most) / rate * 1000.0) / 1000.0;
    return "cannot write '" + pathText (out) + "': the output would be "
           + colvane::tool::secondsText (static_cast<double> (frames) / rate) + " s long, and a "
           + (channels == 2 ? juce::String ("stereo") : juce::String (channels) + "-channel")
           + " WAV file of 32-bit float at " + juce::String (static_cast<juce::int64> (rate))
           + " Hz holds at most " + colvane::tool::secondsText (mostSeconds) + " s ("
           + juce::String (static_cast<juce::int64> (most)) + " samples)";
}

const ExpectedParameter* findExpected (const juce::String& id)
{
    for (const auto& expected : expectedParameters)
        if (id == expected.id)
            return &expected;
    return nullptr;
}

juce::String parameterList()
{
    juce::StringArray ids;
    for (const auto& e : expectedParameters)
        ids.add (e.id);
    return "the parameters are " + ids.joinIntoString (", ");
}

// A --param setting checked against the table before anything loads; empty when it is
// acceptable, else the error naming what is accepted.
juce::String checkSetting (const juce::String& id, const juce::String& text)
{
    const auto* expected = findExpected (id);
    if (expected == nullptr)
        return "unknown parameter \"" + id + "\"; " + parameterList();
    if (! expected->choices.empty())
    {
        for (auto* choice : expected->choices)
            if (text == choice)
                return {};
        return id + " cannot be \"" + text + "\"; it takes " + joined (expected->choices);
    }
    if (! colvane::tool::numberFrom (text.toStdString(), expected->low, expected->high))
        return id + " cannot be \"" + text + "\"; it takes "
               + juce::String (colvane::tool::numberRange (expected->low, expected->high));
    return {};
}

// What an existing output path is when it is not a regular file (opening it to write could
// block, as a named pipe does until a reader comes, or send the file to a device); empty
// for a regular file or a path that does not exist yet. Links are followed.
juce::String unwritableKind (const std::string& path)
{
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0 || S_ISREG (info.st_mode))
        return {};
    if (S_ISFIFO (info.st_mode))
        return "a named pipe";
    if (S_ISDIR (info.st_mode))
        return "a folder";
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return "a device";
    return "a socket";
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

// A render as its command line asks for it, read in full before anything loads.
struct RenderJob
{
    // As given: opened as the file system reads them, relative to the working folder.
    std::string amp, di, out;
    bool hasDi = false;
    int block = 512;
    bool trimLatency = false;
    // In the order given, each parameter once.
    std::vector<std::pair<juce::String, juce::String>> settings;
};

constexpr int largestBlock = 65536;
// How long a render waits for the plug-in to settle before it calls it a hang: far beyond
// what the busiest machine needs.
constexpr int hangBoundMs = 5 * 60 * 1000;

const std::vector<colvane::tool::OptionSpec> renderOptions = {
    { "amp", true, true },
    { "di", true, false },
    { "out", true, true },
    { "block", true, false },
    { "trim-latency", false, false },
};

// A bundle for the hosting library, which takes whole paths: the folder the file system finds
// at the path given ("a/../b" through a link to a folder is not "b", and "~" is a name like
// any other).
juce::File givenPath (const std::string& text)
{
    if (char* real = ::realpath (text.c_str(), nullptr))
    {
        const juce::File found (juce::String::fromUTF8 (real));
        std::free (real);
        return found;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory().getFullPathName();
    return juce::File (text.rfind ('/', 0) == 0 ? pathText (text) : cwd + "/" + pathText (text));
}

// Empty, or why the output would be one of the inputs: the same file, however it is named (a
// link, "..", another spelling), which the render would put its output in place of.
juce::String sameAsAnInput (const RenderJob& job)
{
    struct stat out {};
    if (::stat (job.out.c_str(), &out) != 0)
        return {};
    for (const auto& [role, path] : { std::pair { "amp", &job.amp }, std::pair { "DI", &job.di } })
    {
        struct stat in {};
        if ((path != &job.di || job.hasDi) && ::stat (path->c_str(), &in) == 0 && in.st_dev == out.st_dev
            && in.st_ino == out.st_ino)
            return "cannot write '" + pathText (job.out) + "': it is the " + role + " file '" + pathText (*path)
                   + "', which the render reads; choose another name for the output";
    }
    return {};
}

// Empty when the render's arguments are all usable, else why not.
juce::String readRender (const std::vector<std::string>& args, RenderJob& job)
{
    // --param, the one option given once per parameter, is read here; the rest by the
    // common rule.
    std::vector<std::string> others;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] != "--param")
        {
            others.push_back (args[i]);
            continue;
        }
        const bool hasValue = i + 1 < args.size();
        if (! hasValue || args[i + 1].find ('=') == std::string::npos)
            return "--param takes id=value"
                   + (hasValue ? ", not \"" + juce::String::fromUTF8 (args[i + 1].c_str()) + "\"" : juce::String()) + "; "
                   + parameterList();
        const auto kv = juce::String::fromUTF8 (args[++i].c_str());
        const auto id = kv.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = kv.fromFirstOccurrenceOf ("=", false, false).trim();
        if (const auto problem = checkSetting (id, value); problem.isNotEmpty())
            return problem;
        for (const auto& earlier : job.settings)
            if (earlier.first == id)
                return "--param " + id + " given twice, as \"" + earlier.second + "\" and as \"" + value + "\"";
        job.settings.emplace_back (id, value);
    }
    colvane::tool::Options options;
    std::string why;
    if (! options.parse (others, renderOptions, why))
        return why;
    const auto block = options.count ("block", 1, largestBlock, why);
    if (! why.empty())
        return why;
    job.block = static_cast<int> (block.value_or (job.block));
    job.amp = options.text ("amp");
    job.hasDi = options.has ("di");
    if (job.hasDi)
        job.di = options.text ("di");
    job.out = options.text ("out");
    job.trimLatency = options.has ("trim-latency");
    if (const auto problem = unwritableKind (job.out); problem.isNotEmpty())
        return "cannot write '" + pathText (job.out) + "': it is " + problem + ", not a regular file";
    if (const auto problem = sameAsAnInput (job); problem.isNotEmpty())
        return problem;
    return juce::String::fromUTF8 (colvane::tool::WavWriter::whyNotReplaceable (job.out).c_str());
}

int render (juce::AudioPluginFormatManager& formats, const juce::File& bundle, const RenderJob& job)
{
    const auto& [ampFile, diFile, outFile, hasDi, block, trimLatency, settings] = job;
    // Stopped by the user (Ctrl-C) or the system, the render leaves nothing unfinished behind.
    colvane::tool::catchInterrupts ([&outFile] (const char* signal) {
        return "colvane_host: stopped by " + std::string (signal) + "; nothing was written to '" + outFile + "'";
    });
    juce::String error;
    colvane::tool::WavReader amp, di;
    if (! openInput (ampFile, "amp", amp, error))
        return refuse (error);
    const double rate = amp.sampleRate();
    if (hasDi)
    {
        if (! openInput (diFile, "DI", di, error))
            return refuse (error);
        if (di.sampleRate() != rate)
            return refuse ("the amp file is at " + juce::String (static_cast<juce::int64> (rate)) + " Hz and the DI file at "
                           + juce::String (static_cast<juce::int64> (di.sampleRate()))
                           + " Hz; both must have the same sample rate");
    }
    // The output is as long as the amp file, trimmed or not, and stereo: known before
    // anything runs.
    const auto mainSet = juce::AudioChannelSet::stereo();
    const int mainChannels = mainSet.size();
    if (const auto problem = tooLongForWav (outFile, amp.frames(), mainChannels, rate); problem.isNotEmpty())
        return refuse (problem);
    if (hasDi)
        noteLengths (amp, di);

    auto loaded = load (formats, bundle, rate, block, error);
    if (loaded.instance == nullptr)
        return fail ("cannot load " + bundle.getFullPathName() + ": " + error);
    auto& plugin = *loaded.instance;

    // Stereo in every format (LV2 has stereo ports only), so that both write the same file:
    // a mono amp plays on both channels. Without a DI file the side-chain plays silence.
    if (! useFullLayout (plugin, mainSet))
        return fail ("the plug-in refused a stereo layout");

    for (const auto& [key, value] : settings)
    {
        auto* p = findParameter (plugin, loaded.format, key);
        if (p == nullptr)
            return fail (loaded.format + " bundle has no parameter " + key + ": " + bundle.getFullPathName());
        p->setValueNotifyingHost (p->getValueForText (value));
        // A format that maps the text to another choice would render something else.
        if (const auto* expected = findExpected (key); ! expected->choices.empty()
            && p->getCurrentValueAsText() != value)
            return fail (key + " set to \"" + value + "\" reads back as \"" + p->getCurrentValueAsText()
                         + "\" in the " + loaded.format + " bundle");
        std::cout << key << " = " << p->getCurrentValueAsText() << "\n";
    }

    // The hosting side re-creates an LV2 plug-in at each prepare and hands it the settings
    // again; a VST3 plug-in gets them with its blocks and reports its latency through the
    // message loop; either may prepare again on its own after a change of the latency
    // setting. So after the one prepare, silent blocks and the loop's messages run until the
    // latency is the one the setting asks for and reads so three times: the render starts
    // settled, with that latency, however long a busy machine takes to get there.
    const int diChannels = plugin.getChannelCountOfBus (true, 1);
    juce::AudioBuffer<float> work (std::max (mainChannels + diChannels, plugin.getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    plugin.prepareToPlay (rate, block);
    auto* latencySetting = findParameter (plugin, loaded.format, param::latency);
    const auto latencyMs = latencySetting != nullptr ? leadingNumber (latencySetting->getCurrentValueAsText()) : std::nullopt;
    if (! latencyMs)
        return fail (loaded.format + " bundle has no readable latency setting: " + bundle.getFullPathName());
    const int wanted = static_cast<int> (std::lround (*latencyMs * 0.001 * rate));
    int latency = -1;
    const auto giveUp = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (hangBoundMs);
    for (int steady = 0; steady < 2 || latency != wanted;)
    {
        if (juce::Time::getMillisecondCounter() > giveUp)
            return fail ("the plug-in's latency did not settle at " + juce::String (wanted) + " samples ("
                         + juce::String (*latencyMs) + " ms) in " + juce::String (hangBoundMs / 60000) + " minutes; it reads "
                         + juce::String (latency));
        for (int b = 0; b < 4; ++b)
        {
            work.setSize (work.getNumChannels(), block, false, false, true);
            work.clear();
            plugin.processBlock (work, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (25);
        }
        const int now = plugin.getLatencySamples();
        steady = now == latency ? steady + 1 : 0;
        latency = now;
    }

    PlayingTransport transport;
    transport.rate = rate;
    plugin.setPlayHead (&transport);

    // Trimmed, the input is followed by the latency's worth of silence so that the written
    // file holds the whole input, moved earlier by the latency. Read, played and written
    // block by block: the render holds one block, whatever the files' length.
    const std::uint64_t length = amp.frames();
    const std::uint64_t offset = trimLatency ? static_cast<std::uint64_t> (latency) : 0;
    const std::uint64_t total = length + offset;
    colvane::tool::WavWriter writer;
    std::string why;
    if (! writer.open (outFile, rate, mainChannels, why))
        return fail (why);
    std::vector<float> interleaved;
    // A file that shrank or failed to read after it was opened.
    const auto unreadable = [] (const char* role, const std::string& file) {
        return juce::String ("cannot read the ") + role + " file '" + pathText (file) + "' to its end";
    };
    for (std::uint64_t start = 0; start < total; start += static_cast<std::uint64_t> (block))
    {
        const int n = static_cast<int> (std::min<std::uint64_t> (static_cast<std::uint64_t> (block), total - start));
        work.setSize (work.getNumChannels(), n, false, false, true);
        work.clear();
        if (! readBlock (amp, work, 0, mainChannels, start, n))
            return fail (unreadable ("amp", ampFile));
        if (hasDi && ! readBlock (di, work, mainChannels, diChannels, start, n))
            return fail (unreadable ("DI", diFile));
        plugin.processBlock (work, midi);
        // The output begins `offset` samples into what the plug-in plays.
        const auto skipped = static_cast<int> (std::min (offset - std::min (offset, start), static_cast<std::uint64_t> (n)));
        if (! writeBlock (writer, work, mainChannels, skipped, n, interleaved, why))
            return fail (why);
        transport.position += n;
    }
    plugin.releaseResources();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // Before the output takes its name: a render played at another latency is no output.
    if (plugin.getLatencySamples() != latency)
        return fail ("the plug-in's latency changed during the render, from " + juce::String (latency) + " to "
                     + juce::String (plugin.getLatencySamples()) + " samples");
    colvane::tool::reportSilenced (amp.nonFinite(), amp.outOfRange(), "colvane_host", "amp", nullptr, std::cerr);
    if (hasDi)
        colvane::tool::reportSilenced (di.nonFinite(), di.outOfRange(), "colvane_host", "DI", nullptr, std::cerr);
    if (! writer.close (why))
        return fail (why);
    // Written whole: a signal from here on has nothing of it to remove.
    colvane::tool::releaseInterrupts();
    std::cout << "wrote " << length << " samples to " << outFile << " (latency " << latency
              << " samples" << (trimLatency ? ", trimmed" : "") << ")\n";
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

int stressCommand (const juce::File& bundle, int states, long long blocks, std::uint32_t seed); // ColvaneStress.cpp

namespace
{
// Every count is bounded so that a run ends within minutes: a latency change takes 0.12 s,
// a state restore about 0.3 ms and an audio block about 10 us (Release, one core each).
constexpr int defaultChanges = 20, mostChanges = 1000;
constexpr int defaultStates = 75000, mostStates = 500000;
constexpr long long defaultBlocks = 220000, mostBlocks = 10000000;
constexpr std::uint32_t defaultSeed = 20261216;

const std::vector<colvane::tool::OptionSpec> stressOptions = {
    { "states", true, false },
    { "blocks", true, false },
    { "seed", true, false },
};

std::string usage()
{
    const auto n = [] (long long v) { return std::to_string (v); };
    return "usage: colvane_host check <bundle>\n"
           "       colvane_host render <bundle> --amp amp.wav [--di di.wav] --out out.wav\n"
           "                           [--block N] [--trim-latency] [--param id=value ...]\n"
           "       colvane_host latency-switch <bundle> [changes]\n"
           "       colvane_host stress <bundle.vst3> [--states N] [--blocks N] [--seed N]\n"
           "\n"
           "A bundle is a .vst3 folder, or an LV2 folder that holds manifest.ttl.\n"
           "  --block N          samples per block, 1 to " + n (largestBlock) + " (default 512)\n"
           "  --trim-latency     the output moved earlier by the plug-in's latency\n"
           "  --param id=value   a parameter's identifier and, for a choice or a switch, one of\n"
           "                     its texts, else a number in its units; once per parameter\n"
           "  changes            latency changes, 1 to " + n (mostChanges) + " (default " + n (defaultChanges)
           + "), 0.12 s each\n"
           "  --states N         state restores, 0 to " + n (mostStates) + " (default " + n (defaultStates) + ")\n"
           "  --blocks N         audio blocks played meanwhile, 0 to " + n (mostBlocks) + " (default "
           + n (defaultBlocks) + ")\n"
           "  --seed N           0 to 4294967295 (default " + n (defaultSeed) + ")\n"
           "Each count is a whole number within its range (1e3 reads as 1000); the largest\n"
           "counts keep a run to a few minutes. Every option is given once at most.\n"
           "\n"
           "The output is as long as the amp file (a shorter DI is silence after its end) and is\n"
           "written as it is rendered; an amp longer than a WAV file holds at its rate is refused,\n"
           "and so is an output that is one of the input files. Of an input with more than two\n"
           "channels the first two are played, and standard error says so.\n"
           "\n"
           "exit codes: 0 done; 1 the plug-in failed or is malformed, the output could not be\n"
           "written or memory ran out; 2 nothing ran: the command line, the bundle, an input file\n"
           "or the output path was refused, with one line on standard error saying why; 3 what\n"
           "was to be printed could not be written to standard output\n";
}

// What a path given as a bundle is when it is none of the two kinds a host loads; empty for
// a bundle.
juce::String notABundle (const juce::File& path)
{
    if (! path.isDirectory())
        return "a file";
    if (path.getFileExtension() == ".vst3" || isLv2Bundle (path))
        return {};
    return "a folder with neither the .vst3 ending nor an LV2 manifest.ttl";
}

// A command line read in full before any plug-in format is made: what to run on which
// bundle, or the one line that says why nothing runs.
struct Request
{
    std::string command;
    juce::File bundle;
    RenderJob render;
    int changes = defaultChanges;
    int states = defaultStates;
    long long blocks = defaultBlocks;
    std::uint32_t seed = defaultSeed;
};

juce::String readRequest (const std::vector<std::string>& args, Request& request)
{
    const juce::String seeHelp = " (colvane_host --help shows the commands)";
    if (args.empty())
        return "a command is needed, check, render, latency-switch or stress" + seeHelp;
    request.command = args[0];
    const bool known = request.command == "check" || request.command == "render" || request.command == "latency-switch"
                       || request.command == "stress";
    if (! known)
        return "unknown command '" + juce::String::fromUTF8 (args[0].c_str()) + "'" + seeHelp;
    if (args.size() < 2)
        return juce::String (request.command) + " needs a bundle" + seeHelp;
    request.bundle = givenPath (args[1]);
    const std::vector<std::string> rest (args.begin() + 2, args.end());

    std::string why;
    if (request.command == "render")
    {
        if (const auto problem = readRender (rest, request.render); problem.isNotEmpty())
            return problem;
    }
    else if (request.command == "stress")
    {
        colvane::tool::Options options;
        if (! options.parse (rest, stressOptions, why))
            return why;
        const auto states = options.count ("states", 0, mostStates, why);
        const auto blocks = why.empty() ? options.count ("blocks", 0, mostBlocks, why) : std::nullopt;
        const auto seed = why.empty() ? options.count ("seed", 0, 0xFFFFFFFF, why) : std::nullopt;
        if (! why.empty())
            return why;
        request.states = static_cast<int> (states.value_or (request.states));
        request.blocks = blocks.value_or (request.blocks);
        request.seed = static_cast<std::uint32_t> (seed.value_or (request.seed));
    }
    else
    {
        // check takes the bundle alone, latency-switch at most a number of changes after it.
        const std::size_t numbers = request.command == "latency-switch" ? 1 : 0;
        if (rest.size() > numbers)
            return "unexpected argument '" + juce::String::fromUTF8 (rest[numbers].c_str()) + "' after " + request.command
                   + " <bundle>" + (numbers > 0 ? " [changes]" : "");
        if (numbers > 0 && ! rest.empty())
        {
            const auto changes = colvane::tool::numberFrom (rest[0], 1, mostChanges, true);
            if (! changes)
                return "the number of latency changes must be "
                       + juce::String (colvane::tool::numberRange (1, mostChanges, true)) + ", not '"
                       + juce::String::fromUTF8 (rest[0].c_str()) + "'";
            request.changes = static_cast<int> (*changes);
        }
    }

    const auto& bundle = request.bundle;
    if (! bundle.exists())
        return "no such bundle: " + bundle.getFullPathName();
    if (const auto kind = notABundle (bundle); kind.isNotEmpty())
        return "not a plug-in bundle: " + bundle.getFullPathName() + " is " + kind
               + "; a bundle is a .vst3 folder or an LV2 folder that holds manifest.ttl";
    // The run reaches into the VST3 interfaces themselves.
    if (request.command == "stress" && bundle.getFileExtension() != ".vst3")
        return "stress takes a VST3 bundle, not " + bundle.getFullPathName();
    return {};
}

bool isHelp (const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

int run (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const std::vector<std::string> args (argv + 1, argv + argc);
    if (std::any_of (args.begin(), args.end(), isHelp))
    {
        std::cout << usage();
        return 0;   // its writing is checked at the end, as every output's is
    }
    Request request;
    if (const auto problem = readRequest (args, request); problem.isNotEmpty())
        return refuse (problem);
    const auto& bundle = request.bundle;
    if (request.command == "stress")
        return stressCommand (bundle, request.states, request.blocks, request.seed);

    // Only the format of the bundle given, and an LV2 one that sees no other bundle first.
    std::optional<IsolatedLv2Format> lv2;
    juce::AudioPluginFormatManager formats;
    if (isLv2Bundle (bundle))
    {
        lv2.emplace (bundle);
        if (! lv2->isReady())
            return fail ("cannot make a private LV2 folder for " + bundle.getFullPathName());
        formats.addFormat (lv2->create());
    }
    else
        formats.addFormat (new juce::VST3PluginFormat());

    if (request.command == "latency-switch")
        return latencySwitch (formats, bundle, request.changes);
    return request.command == "check" ? check (formats, bundle) : render (formats, bundle, request.render);
}

// The tool shows no window, yet the plug-ins' framework opens the X display as it loads
// them, and falls back to ":0" where DISPLAY is unset: a display that is not the user's would
// print its refusal on standard error and could end a render by going away. A name that is no
// display makes every such attempt fail at once, without a connection. Set before any thread
// starts, as the environment must be.
void hideTheDisplay() { ::setenv ("DISPLAY", "none", 1); }
} // namespace

namespace
{
// A standard stream the program was started without keeps its number taken (by /dev/null,
// read only), so that no file the program opens takes it: a write to it fails and is
// reported, and never lands in the output file.
void holdStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl (fd, F_GETFD) == -1 && errno == EBADF)
            ::open ("/dev/null", O_RDONLY);   // the lowest free number: this one
}

// Every byte of standard output must arrive, as colvane-analyse requires: else one line on
// standard error and exit code 3, unless the run had failed already.
int finishStandardOutput (int code)
{
    errno = 0;
    std::cout.flush();
    bool written = std::cout.good();
    int failure = written ? 0 : errno;
    if (written && std::fflush (stdout) != 0)
    {
        written = false;
        failure = errno;
    }
    written = written && std::ferror (stdout) == 0;
    errno = 0;
    if (std::fclose (stdout) != 0 && written)
    {
        written = false;
        failure = errno;
    }
    if (written)
        return code;
    std::cerr << "colvane_host: cannot write to standard output"
              << (failure != 0 ? std::string (": ") + std::strerror (failure) : std::string()) << std::endl;
    return code == 0 ? 3 : code;
}
} // namespace

int main (int argc, char** argv)
{
    hideTheDisplay();
    holdStandardStreams();
    return finishStandardOutput (colvane::tool::guardedMain ("colvane_host", [&] { return run (argc, argv); }));
}
