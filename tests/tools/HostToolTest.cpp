// colvane_host end to end on the built VST3 and LV2 bundles: settings by identifier and
// text, the latency it reports and trims, refused command lines, and the LV2 bundle it is
// given preferred to an installed copy of the plug-in.
#include "FakeXDisplay.h"
#include "SignalKit.h"
#include "ToolTestKit.h"

#include <cstring>
#include <functional>

namespace
{
using namespace colvane::test;

constexpr double rate = 48000.0;

struct Bundle
{
    const char* format;
    const char* path;
};

void PrintTo (const Bundle& bundle, std::ostream* os) { *os << bundle.format; }

const Bundle bundles[] = { { "VST3", COLVANE_VST3_BUNDLE }, { "LV2", COLVANE_LV2_BUNDLE } };

// A private home: nothing of the user's reaches the plug-in or the hosting library.
Run runHost (const TempDir& dir, const std::string& args, const std::filesystem::path& home = {})
{
    return runProgram (dir, COLVANE_HOST_PROGRAM, args, "HOME=" + quote ((home.empty() ? dir.path : home).string()));
}

// A 32-bit float WAV as colvane_host writes it: its channel count and interleaved samples.
struct FloatWav
{
    int channels = 0;
    std::vector<float> samples;

    std::vector<float> channel (int c) const
    {
        std::vector<float> x;
        for (auto i = static_cast<std::size_t> (c); i < samples.size(); i += static_cast<std::size_t> (channels))
            x.push_back (samples[i]);
        return x;
    }
};

FloatWav readFloatWav (const std::string& path)
{
    std::stringstream s;
    s << std::ifstream (path, std::ios::binary).rdbuf();
    const auto bytes = s.str();
    FloatWav wav;
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0)
        return wav;
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        std::uint32_t size = 0;
        std::memcpy (&size, bytes.data() + at + 4, 4);
        const auto body = at + 8;
        if (bytes.compare (at, 4, "fmt ") == 0 && size >= 4)
            wav.channels = static_cast<unsigned char> (bytes[body + 2]) | (static_cast<unsigned char> (bytes[body + 3]) << 8);
        if (bytes.compare (at, 4, "data") == 0 && wav.channels > 0)
        {
            const auto end = std::min<std::size_t> (bytes.size(), body + size);
            for (auto i = body; i + 4 <= end; i += 4)
            {
                float x;
                std::memcpy (&x, bytes.data() + i, 4);
                wav.samples.push_back (x);
            }
            break;
        }
        at = body + size + (size & 1u);
    }
    return wav;
}

// Two renders agree sample for sample on every channel, and are not silence.
void expectSameAudio (const FloatWav& a, const FloatWav& b)
{
    ASSERT_EQ (a.channels, b.channels);
    ASSERT_EQ (a.samples.size(), b.samples.size());
    double largest = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < a.samples.size(); ++i)
    {
        largest = std::max (largest, static_cast<double> (std::abs (a.samples[i] - b.samples[i])));
        energy += static_cast<double> (a.samples[i]) * a.samples[i];
    }
    EXPECT_GT (energy, 1.0);
    EXPECT_LT (largest, 1.0e-6);
}

// A DI and an amp that is the DI inverted and 1 ms (48 samples) late.
struct Pair
{
    std::vector<float> di, amp;
};

Pair invertedLatePair (const TempDir& dir)
{
    Pair p;
    p.di = colvane::test::bassNoise (96000, rate, 17);
    p.amp = colvane::test::delayed (p.di, rate, 1.0, true);
    dir.write ("di.wav", wav (Format::float32, 48000, { p.di }));
    dir.write ("amp.wav", wav (Format::float32, 48000, { p.amp }));
    return p;
}

std::string renderArgs (const Bundle& bundle, const TempDir& dir, const std::string& out, const std::string& more)
{
    return std::string ("render ") + quote (bundle.path) + " --amp " + quote (dir.file ("amp.wav")) + " --di "
           + quote (dir.file ("di.wav")) + " --out " + quote (dir.file (out)) + " " + more;
}

// The settings that undo the inversion and the delay, with the mix of the corrected amp
// and the DI as output: the sum of two equal signals, 6.02 dB above the DI alone.
const std::string aligningSettings = "--param advance=1 --param polarity=On --param 'corrmode=+ Polarity' "
                                     "--param outmode=Mix --param balance=50";

struct LatencyCase
{
    const char* choice;
    int samples;
};

class RenderOnBundle : public ::testing::TestWithParam<std::tuple<Bundle, LatencyCase>>
{
};

TEST_P (RenderOnBundle, AlignedSumGainsSixDecibelsAndTrimRemovesTheReportedLatency)
{
    const auto& [bundle, latency] = GetParam();
    TempDir dir;
    const auto pair = invertedLatePair (dir);
    const auto run = runHost (dir, renderArgs (bundle, dir, "out.wav",
                                               aligningSettings + " --param 'latency=" + latency.choice + "' --trim-latency"));
    ASSERT_EQ (run.code, 0) << run.out << run.err;
    EXPECT_TRUE (jsonHas (run.out, "corrmode = + Polarity")) << run.out;
    EXPECT_TRUE (jsonHas (run.out, "outmode = Mix")) << run.out;
    EXPECT_TRUE (jsonHas (run.out, "(latency " + std::to_string (latency.samples) + " samples, trimmed)")) << run.out;

    const auto out = readFloatWav (dir.file ("out.wav")).channel (0);
    ASSERT_EQ (out.size(), pair.di.size());
    // Away from the ends (the delay's wrap and the correction's fade-in), the output is the
    // DI doubled, sample for sample: any latency left in the file would decorrelate them.
    const std::size_t from = 12000, n = 72000;
    double error = 0.0, energy = 0.0, diEnergy = 0.0;
    for (std::size_t i = from; i < from + n; ++i)
    {
        error += std::pow (out[i] - 2.0 * pair.di[i], 2.0);
        energy += static_cast<double> (out[i]) * out[i];
        diEnergy += static_cast<double> (pair.di[i]) * pair.di[i];
    }
    EXPECT_NEAR (10.0 * std::log10 (energy / diEnergy), 20.0 * std::log10 (2.0), 0.05);
    EXPECT_LT (error / energy, 1.0e-4);
}

INSTANTIATE_TEST_SUITE_P (Formats, RenderOnBundle,
                          ::testing::Combine (::testing::ValuesIn (bundles),
                                              ::testing::Values (LatencyCase { "20 ms", 960 }, LatencyCase { "40 ms", 1920 })),
                          [] (const auto& test) {
                              return std::string (std::get<0> (test.param).format) + "_"
                                     + std::to_string (std::get<1> (test.param).samples);
                          });

// The inputs of invertedLatePair, as they are (mono) or with a second channel.
void writeInputs (const TempDir& dir, int channels)
{
    const auto p = invertedLatePair (dir);
    if (channels == 2)
    {
        auto quieter = p.amp;
        for (auto& x : quieter)
            x *= 0.5f;
        dir.write ("amp.wav", wav (Format::float32, 48000, { p.amp, quieter }));
        dir.write ("di.wav", wav (Format::float32, 48000, { p.di, p.di }));
    }
}

class RenderFormats : public ::testing::TestWithParam<int>
{
};

// The output bus is stereo in both formats, and so is the file, whatever the input.
TEST_P (RenderFormats, Vst3AndLv2WriteTheSameStereoOutput)
{
    TempDir dir;
    writeInputs (dir, GetParam());
    // Untrimmed, with switches, choices and numbers away from their defaults.
    const std::string settings = "--param advance=0.5 --param polarity=On --param outmode=Mix --param balance=30 "
                                 "--param output=-3 --param target=Wide";
    for (const auto& bundle : bundles)
    {
        const auto run = runHost (dir, renderArgs (bundle, dir, std::string (bundle.format) + ".wav", settings));
        ASSERT_EQ (run.code, 0) << bundle.format << "\n" << run.out << run.err;
        EXPECT_TRUE (jsonHas (run.out, "target = Wide")) << run.out;
        EXPECT_TRUE (jsonHas (run.out, "(latency 960 samples)")) << run.out;
    }
    const auto vst3 = readFloatWav (dir.file ("VST3.wav"));
    const auto lv2 = readFloatWav (dir.file ("LV2.wav"));
    EXPECT_EQ (vst3.channels, 2);
    EXPECT_EQ (vst3.samples.size(), 2u * 96000u);
    expectSameAudio (vst3, lv2);
}

INSTANTIATE_TEST_SUITE_P (Inputs, RenderFormats, ::testing::Values (1, 2),
                          [] (const auto& test) { return test.param == 1 ? "Mono" : "Stereo"; });

class ListenDi : public ::testing::TestWithParam<Bundle>
{
};

// "Listen DI" is the last of three choices: the one a host reached least reliably.
TEST_P (ListenDi, PlaysTheDiLateByTheReportedLatency)
{
    TempDir dir;
    const auto pair = invertedLatePair (dir);
    const auto run = runHost (dir, renderArgs (GetParam(), dir, "out.wav", "--param 'outmode=Listen DI'"));
    ASSERT_EQ (run.code, 0) << run.out << run.err;
    EXPECT_TRUE (jsonHas (run.out, "(latency 960 samples)")) << run.out;
    const auto out = readFloatWav (dir.file ("out.wav")).channel (0);
    ASSERT_EQ (out.size(), pair.di.size());
    double error = 0.0, energy = 0.0;
    for (std::size_t i = 20000; i < out.size(); ++i)
    {
        error += std::pow (out[i] - pair.di[i - 960], 2.0);
        energy += static_cast<double> (out[i]) * out[i];
    }
    EXPECT_GT (energy, 1.0);
    EXPECT_LT (error / energy, 1.0e-6);
}

INSTANTIATE_TEST_SUITE_P (Formats, ListenDi, ::testing::ValuesIn (bundles),
                          [] (const auto& test) { return std::string (test.param.format); });

class WithoutAWindow : public ::testing::TestWithParam<std::tuple<Bundle, const char*>>
{
};

// The tool shows no window, so it reaches no display, whatever DISPLAY names: no X client
// connects to the one named, and standard error carries none of its refusals.
TEST_P (WithoutAWindow, NoClientReachesTheDisplayAndStandardErrorStaysClean)
{
    const auto& [bundle, command] = GetParam();
    FakeXDisplay display;
    ASSERT_TRUE (display.isListening());
    ASSERT_TRUE (display.clientsReachIt()) << "an X client does not reach " << display.displayName();
    const int probes = display.connections();

    TempDir dir;
    invertedLatePair (dir);
    const auto args = std::string (command) == "render" ? renderArgs (bundle, dir, "out.wav", aligningSettings)
                                                        : std::string (command) + " " + quote (bundle.path);
    const auto run = runProgram (dir, COLVANE_HOST_PROGRAM, args,
                                 "HOME=" + quote (dir.path.string()) + " DISPLAY=" + display.displayName());
    ASSERT_EQ (run.code, 0) << run.out << run.err;
    EXPECT_EQ (display.connections() - probes, 0);
    EXPECT_EQ (run.err, "");
}

INSTANTIATE_TEST_SUITE_P (Commands, WithoutAWindow,
                          ::testing::Combine (::testing::ValuesIn (bundles), ::testing::Values ("render", "check")),
                          [] (const auto& test) {
                              return std::string (std::get<0> (test.param).format) + "_" + std::get<1> (test.param);
                          });

struct RefusedSetting
{
    const char* param;
    const char* mentions;
};

class RenderRefuses : public ::testing::TestWithParam<std::tuple<Bundle, RefusedSetting>>
{
};

TEST_P (RenderRefuses, ASettingOutsideTheParameterTableAndListsWhatIsAccepted)
{
    const auto& [bundle, setting] = GetParam();
    TempDir dir;
    invertedLatePair (dir);
    const auto run = runHost (dir, renderArgs (bundle, dir, "out.wav", std::string ("--param '") + setting.param + "'"));
    EXPECT_EQ (run.code, 2) << run.out;
    EXPECT_TRUE (jsonHas (run.err, setting.mentions)) << run.err;
    EXPECT_FALSE (std::filesystem::exists (dir.file ("out.wav")));
}

INSTANTIATE_TEST_SUITE_P (
    Formats, RenderRefuses,
    ::testing::Combine (
        ::testing::ValuesIn (bundles),
        ::testing::Values (RefusedSetting { "corrmode=Polarity", "\"Delay\", \"+ Polarity\", \"+ Rotation\", \"Fine\"" },
                           RefusedSetting { "latency=40", "\"20 ms\", \"40 ms\"" },
                           RefusedSetting { "polarity=1", "\"Off\", \"On\"" },
                           RefusedSetting { "advance=30", "a number from -20 to 20" },
                           RefusedSetting { "advance=1,5", "a number from -20 to 20" },
                           RefusedSetting { "Polarity=On", "learnsec, bandlo, bandhi, target, corrmode" })),
    [] (const auto& test) {
        return std::string (std::get<0> (test.param).format) + "_" + std::to_string (test.index);
    });

// Command lines, each with its exit code and what it says. Refused before anything plays:
// exit code 2, standard output empty and one line on standard error that says what would
// be accepted. Every number has its range, every option is given once, nothing is left
// over, and a path that is no bundle is refused as a path. The help goes to standard
// output with the ranges.
TEST (HostMessages, ARefusedCommandLineSaysWhatIsAccepted)
{
    TempDir dir;
    invertedLatePair (dir);
    dir.write ("di44.wav", wav (Format::float32, 44100, { std::vector<float> (4410, 0.1f) }));
    const auto& vst3 = bundles[0];
    const auto& lv2 = bundles[1];
    const std::string ids = "learnsec, bandlo, bandhi, target, corrmode, advance, polarity";
    const auto render = [&] (const std::string& more) { return renderArgs (vst3, dir, "out.wav", more); };
    const std::string switchOn = "latency-switch " + quote (vst3.path) + " ";
    const std::string stressOn = "stress " + quote (vst3.path) + " ";
    const std::string changes = "the number of latency changes must be a whole number from 1 to 1000, not ";
    struct Case
    {
        const char* what;
        std::string args;
        std::vector<std::string> says;   // on standard error, or on standard output for code 0
        int code = 2;
    };
    const Case cases[] = {
        { "--param without =", renderArgs (vst3, dir, "out.wav", "--param advance"),
          { "--param takes id=value, not \"advance\"", ids } },
        { "--param last", renderArgs (lv2, dir, "out.wav", "--param"), { "--param takes id=value; the parameters are", ids } },
        { "an unknown option", render ("--frobnicate"), { "unknown option '--frobnicate'" } },
        { "rates differ",
          "render " + quote (vst3.path) + " --amp " + quote (dir.file ("amp.wav")) + " --di " + quote (dir.file ("di44.wav"))
              + " --out " + quote (dir.file ("out.wav")),
          { "the amp file is at 48000 Hz and the DI file at 44100 Hz" } },
        { "stress on LV2", "stress " + quote (lv2.path) + " --states 1 --blocks 1", { "stress takes a VST3 bundle" } },

        { "block with junk after it", render ("--block 512abc"), { "option '--block' needs a whole number from 1 to 65536, not '512abc'" } },
        { "block 1e5", render ("--block 1e5"), { "option '--block' needs a whole number from 1 to 65536, not '1e5'" } },
        { "block 2^32 + 1", render ("--block 4294967297"), { "from 1 to 65536, not '4294967297'" } },
        { "block 0", render ("--block 0"), { "from 1 to 65536, not '0'" } },
        { "block 2.5", render ("--block 2.5"), { "from 1 to 65536, not '2.5'" } },
        { "block without its value", render ("--block"), { "option '--block' needs a value" } },
        { "amp twice", render ("--amp " + quote (dir.file ("di.wav"))), { "option '--amp' given twice" } },
        { "a parameter twice", render ("--param advance=1 --param advance=2"),
          { "--param advance given twice, as \"1\" and as \"2\"" } },
        { "no --out", "render " + quote (vst3.path) + " --amp " + quote (dir.file ("amp.wav")), { "option '--out' is required" } },

        { "changes abc", switchOn + "abc", { changes + "'abc'" } },
        { "changes -5", switchOn + "-5", { changes + "'-5'" } },
        { "changes 0", switchOn + "0", { changes + "'0'" } },
        { "changes 1e9", switchOn + "1e9", { changes + "'1e9'" } },
        { "changes beyond the bound", switchOn + "100000000", { changes + "'100000000'" } },
        { "changes with words after", switchOn + "5 extra words", { "unexpected argument 'extra'" } },

        { "states abc", stressOn + "--states abc", { "option '--states' needs a whole number from 0 to 500000, not 'abc'" } },
        { "blocks -1", stressOn + "--blocks -1", { "option '--blocks' needs a whole number from 0 to 10000000, not '-1'" } },
        { "blocks 1e12", stressOn + "--blocks 1e12", { "from 0 to 10000000, not '1e12'" } },
        { "seed 2^32", stressOn + "--seed 4294967296", { "option '--seed' needs a whole number from 0 to 4294967295" } },
        { "an unknown stress option", stressOn + "--bogus 1", { "unknown option '--bogus'" } },
        { "seed without its value", stressOn + "--states 1 --seed", { "option '--seed' needs a value" } },

        { "check with more", "check " + quote (vst3.path) + " extra --junk", { "unexpected argument 'extra' after check <bundle>" } },
        { "check on a folder", "check " + quote (dir.path.string()),
          { "not a plug-in bundle: " + dir.path.string() + " is a folder" } },
        { "check on a WAV file", "check " + quote (dir.file ("amp.wav")),
          { "not a plug-in bundle: " + dir.file ("amp.wav") + " is a file" } },
        { "no such bundle", "check " + quote (dir.file ("gone.vst3")), { "no such bundle: " + dir.file ("gone.vst3") } },
        { "no command", "", { "a command is needed, check, render, latency-switch or stress" } },
        { "an unknown command", "rendre " + quote (vst3.path), { "unknown command 'rendre'" } },

        { "--help", "--help", { "usage: colvane_host check <bundle>", "1 to 65536", "1 to 1000", "0 to 500000", "exit codes" }, 0 },
        { "-h", "-h", { "usage: colvane_host check <bundle>" }, 0 },
        { "a command's help", "render --help", { "usage: colvane_host check <bundle>" }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runHost (dir, c.args);
        EXPECT_EQ (run.code, c.code) << run.out << run.err;
        const auto& said = c.code == 0 ? run.out : run.err;
        if (c.code == 0)
            EXPECT_EQ (run.err, "");
        else
        {
            EXPECT_EQ (run.out, "");
            EXPECT_EQ (run.err.rfind ("colvane_host: ", 0), 0u) << run.err;
            EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        for (const auto& text : c.says)
            EXPECT_TRUE (jsonHas (said, text)) << said;
        EXPECT_FALSE (std::filesystem::exists (dir.file ("out.wav")));
    }
}

// The edit to the description of a stale copy of the bundle; false when its text has changed.
bool makeOutModeDefaultListenDi (const std::filesystem::path& copy)
{
    const auto file = copy / "dsp.ttl";
    std::stringstream s;
    s << std::ifstream (file, std::ios::binary).rdbuf();
    auto text = s.str();
    const auto at = text.find ("lv2:default 0 ;", text.find ("plug:outmode\n"));
    if (text.find ("plug:outmode\n") == std::string::npos || at == std::string::npos)
        return false;
    text.replace (at, 15, "lv2:default 2 ;");
    std::ofstream (file, std::ios::binary | std::ios::trunc) << text;
    return true;
}

bool emptyTheBinary (const std::filesystem::path& copy)
{
    const auto binary = copy / "libColvane.so";
    if (! std::filesystem::exists (binary))
        return false;
    std::ofstream (binary, std::ios::binary | std::ios::trunc);
    return true;
}

// An older copy of the plug-in in the user's LV2 folder, with the same URI: the hosting
// library keeps the first it finds. The host describes and plays the bundle it is given.
TEST (Lv2Bundle, AnInstalledCopyIsNeitherDescribedNorPlayed)
{
    TempDir dir;
    invertedLatePair (dir);
    const auto& vst3 = bundles[0];
    const auto& lv2 = bundles[1];
    const auto reference = runHost (dir, renderArgs (vst3, dir, "vst3.wav", ""));
    ASSERT_EQ (reference.code, 0) << reference.err;

    struct Stale
    {
        const char* what;
        std::function<bool (const std::filesystem::path&)> edit;
    };
    const Stale copies[] = { { "another default", makeOutModeDefaultListenDi }, { "a binary that does not load", emptyTheBinary } };
    for (const auto& stale : copies)
    {
        SCOPED_TRACE (stale.what);
        const auto home = dir.path / (std::string ("home-") + std::to_string (&stale - copies));
        const auto copy = home / ".lv2" / "Colvane.lv2";
        std::filesystem::create_directories (copy.parent_path());
        std::filesystem::copy (lv2.path, copy, std::filesystem::copy_options::recursive);
        ASSERT_TRUE (stale.edit (copy));

        const auto check = runHost (dir, "check " + quote (lv2.path), home);
        EXPECT_EQ (check.code, 0) << check.out << check.err;
        EXPECT_TRUE (jsonHas (check.out, "\nOK\n")) << check.out;

        const auto render = runHost (dir, renderArgs (lv2, dir, "lv2.wav", ""), home);
        ASSERT_EQ (render.code, 0) << render.out << render.err;
        expectSameAudio (readFloatWav (dir.file ("vst3.wav")), readFloatWav (dir.file ("lv2.wav")));
        EXPECT_TRUE (std::filesystem::is_directory (copy));
    }
}
} // namespace

// A host maps the DI to the side-chain only when the bundle's description says which audio
// inputs are a side-chain: the second input group's two ports, and no other port.
TEST (Lv2Description, OnlyTheDiInputsAreMarkedAsSideChain)
{
    std::stringstream s;
    s << std::ifstream (std::string (COLVANE_LV2_BUNDLE) + "/dsp.ttl", std::ios::binary).rdbuf();
    const auto text = s.str();
    const auto ports = text.find ("lv2:port");
    ASSERT_NE (ports, std::string::npos);

    std::vector<int> audioPorts, sideChainPorts;
    for (auto open = text.find ('[', ports); open != std::string::npos; open = text.find ('[', open + 1))
    {
        const auto close = text.find (']', open);
        ASSERT_NE (close, std::string::npos);
        const auto port = text.substr (open, close - open);
        open = close;
        const auto indexAt = port.find ("lv2:index ");
        if (port.find ("lv2:AudioPort") == std::string::npos || indexAt == std::string::npos)
            continue;
        const int index = std::atoi (port.c_str() + indexAt + 10);
        audioPorts.push_back (index);
        if (port.find ("lv2:isSideChain") != std::string::npos)
        {
            sideChainPorts.push_back (index);
            EXPECT_NE (port.find ("lv2:InputPort"), std::string::npos) << port;
        }
    }
    EXPECT_EQ (audioPorts, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (sideChainPorts, (std::vector<int> { 2, 3 }));
    EXPECT_NE (text.find ("lv2:name \"Sidechain (DI)\""), std::string::npos);
}
