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
//
// Exit codes: 0 passed, 1 failed (what differs on standard error), 2 could not run.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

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
        const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        setSet = urids.map (LV2_PATCH__Set);
        setProperty = urids.map (LV2_PATCH__property);
        objectType = urids.map (LV2_ATOM__Object);
        sequenceType = urids.map (LV2_ATOM__Sequence);
        chunkType = urids.map (LV2_ATOM__Chunk);

        instance = lilv_plugin_instantiate (bundle.plugin, rate, features);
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
        eventsIn.atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
        eventsIn.body = { 0, 0 };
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
            }
            else if (lilv_port_is_a (bundle.plugin, port, atom))
            {
                data = isInput ? static_cast<void*> (&eventsIn) : static_cast<void*> (eventsOut.data());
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
    LV2_URID setSet = 0, setProperty = 0, objectType = 0, sequenceType = 0, chunkType = 0;
    LilvInstance* instance = nullptr;

    float amp[2][blockLength] {};
    float di[2][blockLength] {};
    std::vector<float> controls;
    LV2_Atom_Sequence eventsIn {};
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
    if (command != "announce" && command != "early-late" && command != "metadata")
    {
        std::fprintf (stderr, "usage: colvane_lilv_host announce|early-late|metadata <bundle.lv2>\n");
        return 2;
    }
    try
    {
        Bundle bundle (argv[2]);
        if (command == "announce")
            return announce (bundle);
        if (command == "early-late")
            return earlyLate (bundle);
        return metadata (bundle);
    }
    catch (const Fail& fail)
    {
        std::fprintf (stderr, "colvane_lilv_host: %s\n", fail.why.c_str());
        return fail.code;
    }
}
