// colvane_lilv_host: a small LV2 host on liblilv, apart from the framework's own hosting,
// that loads one bundle exactly as given (never an installed copy) and checks what an LV2
// host meets from the moment it makes an instance:
//
//   colvane_lilv_host announce <bundle.lv2>    one instance, activated, run until the host
//       has heard every parameter's value and a little longer, then freed. Built with
//       ThreadSanitizer, this is the order in which a host builds the instance, prepares it
//       and hears of it, beside the plug-in's own message thread.
//   colvane_lilv_host early-late <bundle.lv2>  two instances fed the same signals, one after
//       the other: one run after it has sat activated for a while, one run at full speed
//       right after activation (an offline export of a freshly opened session); every
//       output sample must be the same.
//   colvane_lilv_host metadata <bundle.lv2>    every preset has a name and the maintainer no
//       mail address that is not one.
//   colvane_lilv_host restore <bundle.lv2>     a state saved at 40 ms with a hand-set
//       correction (+ Polarity, 1.5 ms advance, inverted), restored into a fresh instance that then runs
//       at once at full speed: the latency port says 1920 from block 0 and every output
//       sample is the inverted amp delayed by 1920 - 72 samples, from the first.
//   colvane_lilv_host switch <bundle.lv2>      the latency set to 40 ms while the instance
//       plays: the port reaches 1920 and the instance plays on. Under ThreadSanitizer, the
//       plug-in's message thread making the change beside the host's run.
//   colvane_lilv_host cycles <bundle.lv2>      instances made, run and freed one after the
//       other, each freed with a latency change still pending. Under ThreadSanitizer, the
//       plug-in's message thread against the host freeing the instance.
//
// Exit codes: 0 passed, 1 failed (what differs on standard error), 2 could not run.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* pluginUri = "https://colvane.invalid/plugins/colvane";
constexpr const char* isSideChainUri = LV2_CORE_PREFIX "isSideChain";
constexpr double rate = 48000.0;
constexpr int blockLength = 256;
constexpr std::uint32_t atomCapacity = 1 << 16;
// Far beyond what the slowest build on the busiest machine needs (5 minutes of 1 ms waits).
constexpr int hangBoundWaits = 5 * 60 * 1000;

// URIDs, for the plug-in and for this host; the plug-in may map from any of its threads.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto [it, added] = ids.emplace (uri, static_cast<LV2_URID> (ids.size() + 1));
        if (added)
            uris.push_back (it->first);
        return it->second;
    }
    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris; // ids[uri] - 1; std::map keys never move
};

struct Fail
{
    int code;
    std::string why;
};

// The world with the one bundle loaded and its plug-in.
class Bundle
{
public:
    explicit Bundle (const std::string& path)
    {
        std::error_code error;
        const auto folder = std::filesystem::canonical (path, error);
        if (error || ! std::filesystem::is_regular_file (folder / "manifest.ttl"))
            throw Fail { 2, path + " is not an LV2 bundle (no manifest.ttl)" };
        auto text = folder.string();
        if (text.back() != '/')
            text += '/';
        bundleUri = lilv_new_file_uri (world, nullptr, text.c_str());
        lilv_world_load_bundle (world, bundleUri);
        LilvNode* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            throw Fail { 2, "no " + std::string (pluginUri) + " in " + path };
    }
    ~Bundle()
    {
        lilv_node_free (bundleUri);
        lilv_world_free (world);
    }
    Bundle (const Bundle&) = delete;
    Bundle& operator= (const Bundle&) = delete;

    LilvNode* node (const char* uri) { return lilv_new_uri (world, uri); }

    LilvWorld* world = lilv_world_new();
    LilvNode* bundleUri = nullptr;
    const LilvPlugin* plugin = nullptr;
};

// A node freed when it goes out of scope.
struct Node
{
    explicit Node (LilvNode* n) : node (n) {}
    ~Node() { lilv_node_free (node); }
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    operator const LilvNode*() const { return node; }
    LilvNode* node;
};

// The amp and DI the instances play: a pair that is related (the amp a late, inverted copy
// of the DI plus its own part) and that never repeats, the same for every sample index.
float noiseAt (std::uint64_t n, std::uint64_t seed)
{
    std::uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull ^ seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<float> (static_cast<double> (x >> 11) / 9007199254740992.0 - 0.5);
}
float diAt (std::uint64_t n) { return 0.4f * noiseAt (n, 1) + 0.2f * static_cast<float> (std::sin (0.013 * static_cast<double> (n))); }
float ampAt (std::uint64_t n) { return (n >= 37 ? -0.7f * diAt (n - 37) : 0.0f) + 0.1f * noiseAt (n, 2); }

// One instance with every port connected: stereo amp on the main input, stereo DI on the
// side-chain, controls at their defaults, an empty event input, and the event output read
// for the parameter values the plug-in reports.
class Instance
{
public:
    Instance (Bundle& b, UridMap& u) : bundle (b), urids (u)
    {
        options = { LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (std::int32_t),
                                         urids.map (LV2_ATOM__Int), &minBlock },
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t),
                                         urids.map (LV2_ATOM__Int), &maxBlock },
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (std::int32_t),
                                         urids.map (LV2_ATOM__Int), &sequenceSize },
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        mapFeature = { LV2_URID__map, &urids.mapFeature };
        unmapFeature = { LV2_URID__unmap, &urids.unmapFeature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
        lv2_atom_forge_init (&forge, &urids.mapFeature);

        setSet = urids.map (LV2_PATCH__Set);
        setProperty = urids.map (LV2_PATCH__property);
        setValue = urids.map (LV2_PATCH__value);
        objectType = urids.map (LV2_ATOM__Object);
        sequenceType = urids.map (LV2_ATOM__Sequence);
        chunkType = urids.map (LV2_ATOM__Chunk);

        instance = lilv_plugin_instantiate (bundle.plugin, rate, features.data());
        if (instance == nullptr)
            throw Fail { 1, "the plug-in refused to instantiate" };
        connectPorts();
        lilv_instance_activate (instance);
    }
    ~Instance()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    // The plug-in's own state, as a host saves it with a project; free with lilv_state_free.
    LilvState* save()
    {
        auto* state = lilv_state_new_from_instance (bundle.plugin, instance, &urids.mapFeature, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                    features.data());
        if (state == nullptr)
            throw Fail { 1, "the plug-in saved no state" };
        return state;
    }
    void restore (const LilvState* state) { lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data()); }

    // A parameter value (in the parameter's own units) sent in the next block's events.
    void setOnNextRun (LV2_URID parameter, float value) { pendingSets.emplace_back (parameter, value); }
    // What the latency port said after the last block.
    float latency() const { return latencyIndex >= 0 ? controls[static_cast<std::size_t> (latencyIndex)] : -1.0f; }

    // Runs one block of the signals from sample `start`; out[c] holds the output afterwards.
    void run (std::uint64_t start)
    {
        for (int i = 0; i < blockLength; ++i)
        {
            const auto n = start + static_cast<std::uint64_t> (i);
            amp[0][i] = ampAt (n);
            amp[1][i] = 0.9f * ampAt (n);
            di[0][i] = diAt (n);
            di[1][i] = 0.8f * diAt (n);
        }
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<std::uint8_t*> (eventsIn.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [parameter, value] : pendingSets)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, setSet);
            lv2_atom_forge_key (&forge, setProperty);
            lv2_atom_forge_urid (&forge, parameter);
            lv2_atom_forge_key (&forge, setValue);
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        pendingSets.clear();
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (eventsOut.data());
        seq->atom = { atomCapacity - static_cast<std::uint32_t> (sizeof (LV2_Atom)), chunkType };
        lilv_instance_run (instance, blockLength);
        if (seq->atom.type != sequenceType)
            return;
        LV2_ATOM_SEQUENCE_FOREACH (seq, event)
        {
            if (event->body.type != objectType)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != setSet)
                continue;
            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (object, setProperty, &property, 0);
            if (property != nullptr && property->type == urids.map (LV2_ATOM__URID))
                reported.insert (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        }
    }

    float out[2][blockLength] {};
    std::set<LV2_URID> reported;

private:
    void connectPorts()
    {
        Node audio (bundle.node (LV2_CORE__AudioPort)), control (bundle.node (LV2_CORE__ControlPort)),
            atom (bundle.node (LV2_ATOM__AtomPort)), input (bundle.node (LV2_CORE__InputPort)),
            sideChain (bundle.node (isSideChainUri));
        int mains = 0, sides = 0, outs = 0;
        const auto ports = lilv_plugin_get_num_ports (bundle.plugin);
        controls.assign (ports, 0.0f);
        for (std::uint32_t i = 0; i < ports; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (bundle.plugin, i);
            const bool isInput = lilv_port_is_a (bundle.plugin, port, input);
            void* data = nullptr;
            if (lilv_port_is_a (bundle.plugin, port, audio))
            {
                if (! isInput)
                    data = outs < 2 ? out[outs++] : nullptr;
                else if (lilv_port_has_property (bundle.plugin, port, sideChain))
                    data = sides < 2 ? di[sides++] : nullptr;
                else
                    data = mains < 2 ? amp[mains++] : nullptr;
            }
            else if (lilv_port_is_a (bundle.plugin, port, control))
            {
                LilvNode* fallback = nullptr;
                lilv_port_get_range (bundle.plugin, port, &fallback, nullptr, nullptr);
                controls[i] = fallback != nullptr ? lilv_node_as_float (fallback) : 0.0f;
                lilv_node_free (fallback);
                data = &controls[i];
                if (! isInput && std::strcmp (lilv_node_as_string (lilv_port_get_symbol (bundle.plugin, port)), "latency") == 0)
                    latencyIndex = static_cast<int> (i);
            }
            else if (lilv_port_is_a (bundle.plugin, port, atom))
            {
                data = isInput ? static_cast<void*> (eventsIn.data()) : static_cast<void*> (eventsOut.data());
            }
            if (data == nullptr)
                throw Fail { 2, "port " + std::to_string (i) + " is of a kind this host does not feed" };
            lilv_instance_connect_port (instance, i, data);
        }
        if (mains != 2 || sides != 2 || outs != 2)
            throw Fail { 2, "expected a stereo main input, a stereo side-chain and a stereo output" };
    }

    Bundle& bundle;
    UridMap& urids;
    std::int32_t minBlock = 1, maxBlock = blockLength, sequenceSize = static_cast<std::int32_t> (atomCapacity);
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    LV2_URID setSet = 0, setProperty = 0, setValue = 0, objectType = 0, sequenceType = 0, chunkType = 0;
    LV2_Atom_Forge forge {};
    std::vector<std::pair<LV2_URID, float>> pendingSets;
    int latencyIndex = -1;
    LilvInstance* instance = nullptr;

    float amp[2][blockLength] {};
    float di[2][blockLength] {};
    std::vector<float> controls;
    std::vector<std::uint64_t> eventsIn = std::vector<std::uint64_t> (atomCapacity / sizeof (std::uint64_t));
    std::vector<std::uint64_t> eventsOut = std::vector<std::uint64_t> (atomCapacity / sizeof (std::uint64_t));
};

// The parameters the bundle declares, as URIDs.
std::set<LV2_URID> declaredParameters (Bundle& bundle, UridMap& urids)
{
    Node writable (bundle.node (LV2_PATCH__writable));
    std::set<LV2_URID> declared;
    LilvNodes* found = lilv_plugin_get_value (bundle.plugin, writable);
    LILV_FOREACH (nodes, i, found)
        declared.insert (urids.map (lilv_node_as_uri (lilv_nodes_get (found, i))));
    lilv_nodes_free (found);
    return declared;
}

int announce (Bundle& bundle)
{
    UridMap urids;
    const auto declared = declaredParameters (bundle, urids);
    if (declared.empty())
        throw Fail { 2, "the bundle declares no parameters" };
    Instance instance (bundle, urids);
    int block = 0;
    int firstComplete = -1;
    for (; block < hangBoundWaits && firstComplete < 0; ++block)
    {
        instance.run (static_cast<std::uint64_t> (block) * blockLength);
        if (instance.reported == declared)
            firstComplete = block;
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (firstComplete < 0)
    {
        std::fprintf (stderr, "the host heard %zu of the %zu parameters' values\n", instance.reported.size(), declared.size());
        return 1;
    }
    std::printf ("the host heard all %zu parameters' values by block %d\n", declared.size(), firstComplete);

    // The instance then plays on while the plug-in's message thread polls a few times, so
    // that whatever it does there meets the host's thread, before the host frees it.
    for (int more = 0; more < 200; ++more, ++block)
    {
        instance.run (static_cast<std::uint64_t> (block) * blockLength);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return 0;
}

// The URID of the declared parameter whose identifier is `id` (the framework writes each
// parameter's URI as the plug-in's URI, ":", then the identifier).
LV2_URID parameterUrid (Bundle& bundle, UridMap& urids, const char* id)
{
    const std::string uri = std::string (pluginUri) + ":" + id;
    for (const auto declared : declaredParameters (bundle, urids))
        if (const char* text = urids.unmap (declared); text != nullptr && uri == text)
            return declared;
    throw Fail { 2, std::string ("the bundle declares no parameter ") + id };
}

// The choice index of a 40 ms latency, and the correction the restore test plays: 1.5 ms
// of advance (72 samples at 48 kHz) with the polarity inverted.
constexpr float latency40ms = 1.0f;
constexpr int latency40msSamples = 1920;
constexpr float restoredAdvanceMs = 1.5f;
constexpr int restoredAdvanceSamples = 72;

// A state saved from an instance told, in its first block, the 40 ms latency and the
// correction above. Free with lilv_state_free.
LilvState* savedCorrectedAt40ms (Bundle& bundle, UridMap& urids)
{
    Instance source (bundle, urids);
    source.setOnNextRun (parameterUrid (bundle, urids, "corrmode"), 1.0f); // + Polarity
    source.setOnNextRun (parameterUrid (bundle, urids, "latency"), latency40ms);
    source.setOnNextRun (parameterUrid (bundle, urids, "advance"), restoredAdvanceMs);
    source.setOnNextRun (parameterUrid (bundle, urids, "polarity"), 1.0f);
    source.run (0);
    return source.save();
}

int restoreAndRender (Bundle& bundle)
{
    UridMap urids;
    LilvState* state = savedCorrectedAt40ms (bundle, urids);
    Instance instance (bundle, urids);
    instance.restore (state);
    lilv_state_free (state);

    // Rendered at full speed, as an export does, well past the length of any fade; every
    // output sample must be the amp's channel played 1920 - 72 samples late and inverted
    // (within what the advance's float round trip through the parameter leaves: a few 1e-5
    // samples of delay; a fade from the defaults is off by tenths).
    constexpr std::uint64_t blocks = 60;
    constexpr std::uint64_t delay = latency40msSamples - restoredAdvanceSamples;
    const float channelGain[2] = { 1.0f, 0.9f };
    int wrongLatencyBlocks = 0, firstWrongLatency = -1;
    std::uint64_t wrongSamples = 0, firstWrong = 0;
    double worst = 0.0;
    for (std::uint64_t block = 0; block < blocks; ++block)
    {
        instance.run (block * blockLength);
        if (instance.latency() != static_cast<float> (latency40msSamples) && wrongLatencyBlocks++ == 0)
            firstWrongLatency = static_cast<int> (block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockLength; ++i)
            {
                const auto n = block * blockLength + static_cast<std::uint64_t> (i);
                const float expected = n >= delay ? -channelGain[c] * ampAt (n - delay) : 0.0f;
                const double error = std::abs (static_cast<double> (instance.out[c][i]) - expected);
                worst = std::max (worst, error);
                if (error > 2.0e-4 && wrongSamples++ == 0)
                    firstWrong = n;
            }
    }
    std::printf ("%llu blocks rendered at once after the restore: latency port wrong in %d, samples off the corrected amp %llu "
                 "(largest error %.3g)\n",
                 static_cast<unsigned long long> (blocks), wrongLatencyBlocks, static_cast<unsigned long long> (wrongSamples), worst);
    if (wrongLatencyBlocks > 0)
        std::fprintf (stderr, "the latency port did not say %d from block %d on\n", latency40msSamples, firstWrongLatency);
    if (wrongSamples > 0)
        std::fprintf (stderr, "the output left the restored correction first at sample %llu\n",
                      static_cast<unsigned long long> (firstWrong));
    return wrongLatencyBlocks == 0 && wrongSamples == 0 ? 0 : 1;
}

int switchWhilePlaying (Bundle& bundle)
{
    UridMap urids;
    Instance instance (bundle, urids);
    std::uint64_t block = 0;
    for (; block < 20; ++block)
        instance.run (block * blockLength);
    if (instance.latency() != 960.0f)
    {
        std::fprintf (stderr, "the latency port said %g before the change, not 960\n", static_cast<double> (instance.latency()));
        return 1;
    }
    // Played at a pace that leaves the plug-in's message thread time to make the change.
    instance.setOnNextRun (parameterUrid (bundle, urids, "latency"), latency40ms);
    int waits = 0;
    for (; waits < hangBoundWaits && instance.latency() != static_cast<float> (latency40msSamples); ++waits, ++block)
    {
        instance.run (block * blockLength);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (instance.latency() != static_cast<float> (latency40msSamples))
    {
        std::fprintf (stderr, "the latency port never said %d\n", latency40msSamples);
        return 1;
    }
    for (int more = 0; more < 50; ++more, ++block)
        instance.run (block * blockLength);
    std::printf ("the latency port said %d after %d blocks\n", latency40msSamples, waits);
    return 0;
}

int createRunFreeCycles (Bundle& bundle)
{
    UridMap urids;
    const auto latency = parameterUrid (bundle, urids, "latency");
    constexpr int cycles = 24;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        Instance instance (bundle, urids);
        instance.setOnNextRun (latency, latency40ms);
        for (std::uint64_t block = 0; block < 4; ++block)
            instance.run (block * blockLength);
        // Freed at a different point of the plug-in's 30 ms poll each time, the change mostly
        // still pending; the verdict is ThreadSanitizer's, not the timing's.
        std::this_thread::sleep_for (std::chrono::milliseconds (cycle * 37 % 41));
    }
    std::printf ("%d instances made, run and freed\n", cycles);
    return 0;
}

bool silent (const float (&out)[2][blockLength])
{
    for (const auto& channel : out)
        for (const float s : channel)
            if (s != 0.0f)
                return false;
    return true;
}

int earlyLate (Bundle& bundle)
{
    UridMap urids;
    // The instance played later sits activated long enough for whatever the plug-in does
    // after loading to be over (nothing, when it is sound). The one played at once then
    // renders alone at full speed, block after block as an export does, for far longer than
    // that, so that anything it does on its own after loading falls inside the render.
    // Neither figure decides the verdict: the outputs must simply be equal.
    constexpr double settleSeconds = 1.0;
    constexpr std::uint64_t blocks = 6000; // 32 s of audio

    std::vector<float> playedLater (blocks * 2 * blockLength);
    std::uint64_t laterSilent = 0;
    double laterEnergy = 0.0;
    {
        Instance later (bundle, urids);
        std::this_thread::sleep_for (std::chrono::duration<double> (settleSeconds));
        for (std::uint64_t block = 0; block < blocks; ++block)
        {
            later.run (block * blockLength);
            std::memcpy (playedLater.data() + block * 2 * blockLength, later.out, sizeof (later.out));
            laterSilent += silent (later.out) ? 1 : 0;
            for (const auto& channel : later.out)
                for (const float s : channel)
                    laterEnergy += static_cast<double> (s) * s;
        }
    }

    std::uint64_t differing = 0, earlySilent = 0, firstDiffering = 0;
    {
        Instance early (bundle, urids);
        for (std::uint64_t block = 0; block < blocks; ++block)
        {
            early.run (block * blockLength);
            if (std::memcmp (early.out, playedLater.data() + block * 2 * blockLength, sizeof (early.out)) != 0 && differing++ == 0)
                firstDiffering = block;
            earlySilent += silent (early.out) ? 1 : 0;
        }
    }

    std::printf ("%llu blocks of %d samples; silent blocks: %llu played at once, %llu played later\n",
                 static_cast<unsigned long long> (blocks), blockLength, static_cast<unsigned long long> (earlySilent),
                 static_cast<unsigned long long> (laterSilent));
    if (laterEnergy / static_cast<double> (playedLater.size()) < 1.0e-3)
    {
        std::fprintf (stderr, "the output is (nearly) silent: the instances play nothing to compare\n");
        return 1;
    }
    if (differing > 0)
    {
        std::fprintf (stderr, "%llu blocks differ, the first at block %llu (%.3f s into the render)\n",
                      static_cast<unsigned long long> (differing), static_cast<unsigned long long> (firstDiffering),
                      static_cast<double> (firstDiffering * blockLength) / rate);
        return 1;
    }
    return 0;
}

int metadata (Bundle& bundle)
{
    int faults = 0;
    Node presetClass (bundle.node (LV2_PRESETS__Preset)), label (bundle.node (LILV_NS_RDFS "label"));
    LilvNodes* presets = lilv_plugin_get_related (bundle.plugin, presetClass);
    std::size_t count = 0;
    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        ++count;
        lilv_world_load_resource (bundle.world, preset);
        LilvNode* name = lilv_world_get (bundle.world, preset, label, nullptr);
        std::string text = name != nullptr ? lilv_node_as_string (name) : "";
        lilv_node_free (name);
        if (text.find_first_not_of (" \t\r\n") == std::string::npos)
        {
            std::fprintf (stderr, "preset %s has a blank name\n", lilv_node_as_uri (preset));
            ++faults;
        }
    }
    lilv_nodes_free (presets);

    LilvNode* mail = lilv_plugin_get_author_email (bundle.plugin);
    const bool hasMail = mail != nullptr;
    if (hasMail)
    {
        const std::string text = lilv_node_as_string (mail);
        if (text.rfind ("mailto:", 0) != 0)
        {
            std::fprintf (stderr, "the maintainer's mail address is %s\n", text.c_str());
            ++faults;
        }
    }
    lilv_node_free (mail);
    std::printf ("%zu presets; maintainer's mail: %s\n", count, hasMail ? "given" : "none");
    return faults == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc == 3 ? argv[1] : "";
    if (command != "announce" && command != "early-late" && command != "metadata" && command != "restore"
        && command != "switch" && command != "cycles")
    {
        std::fprintf (stderr, "usage: colvane_lilv_host announce|early-late|metadata|restore|switch|cycles <bundle.lv2>\n");
        return 2;
    }
    try
    {
        Bundle bundle (argv[2]);
        if (command == "announce")
            return announce (bundle);
        if (command == "early-late")
            return earlyLate (bundle);
        if (command == "restore")
            return restoreAndRender (bundle);
        if (command == "switch")
            return switchWhilePlaying (bundle);
        if (command == "cycles")
            return createRunFreeCycles (bundle);
        return metadata (bundle);
    }
    catch (const Fail& fail)
    {
        std::fprintf (stderr, "colvane_lilv_host: %s\n", fail.why.c_str());
        return fail.code;
    }
}
