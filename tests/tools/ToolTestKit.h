#pragma once

// What the tests of colvane-analyse share: WAV files written byte by byte, a temporary
// folder per test, running the program and reading numbers from its JSON.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace colvane::test
{
enum class Format { pcm16, pcm24, pcm32, float32, pcm8, float64 };

inline void put16 (std::string& s, unsigned v) { s += static_cast<char> (v & 255); s += static_cast<char> ((v >> 8) & 255); }
inline void put32 (std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char> ((v >> (8 * i)) & 255);
}

// One 64-bit float sample as the file holds it, any double: beyond the float range too.
inline std::string float64Sample (double x)
{
    std::uint64_t u;
    std::memcpy (&u, &x, 8);
    std::string s;
    put32 (s, static_cast<std::uint32_t> (u));
    put32 (s, static_cast<std::uint32_t> (u >> 32));
    return s;
}

inline std::string fmtChunk (Format f, int channels, std::uint32_t rate, bool extensible = false)
{
    const int bits = f == Format::pcm8 ? 8 : f == Format::pcm16 ? 16 : f == Format::pcm24 ? 24 : f == Format::float64 ? 64 : 32;
    const unsigned tag = f == Format::float32 || f == Format::float64 ? 3 : 1;
    std::string s = "fmt ";
    put32 (s, extensible ? 40 : 16);
    put16 (s, extensible ? 0xFFFE : tag);
    put16 (s, static_cast<unsigned> (channels));
    put32 (s, rate);
    put32 (s, rate * static_cast<std::uint32_t> (channels * bits / 8));
    put16 (s, static_cast<unsigned> (channels * bits / 8));
    put16 (s, static_cast<unsigned> (bits));
    if (extensible)
    {
        put16 (s, 22);
        put16 (s, static_cast<unsigned> (bits));
        put32 (s, 0);
        put16 (s, tag);   // sub-format GUID: the tag, then the fixed tail
        s += std::string ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return s;
}

inline std::string samples (Format f, const std::vector<std::vector<float>>& channels)
{
    std::string s;
    const std::size_t n = channels.empty() ? 0 : channels[0].size();
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& ch : channels)
        {
            const double v = std::clamp (static_cast<double> (ch[i]), -1.0, 1.0);
            switch (f)
            {
                case Format::pcm16: put16 (s, static_cast<unsigned> (static_cast<std::int16_t> (std::lround (std::min (v * 32768.0, 32767.0))))); break;
                case Format::pcm24:
                {
                    const auto x = static_cast<std::uint32_t> (static_cast<std::int32_t> (std::lround (std::min (v * 8388608.0, 8388607.0))));
                    s += static_cast<char> (x & 255);
                    s += static_cast<char> ((x >> 8) & 255);
                    s += static_cast<char> ((x >> 16) & 255);
                    break;
                }
                case Format::pcm32: put32 (s, static_cast<std::uint32_t> (static_cast<std::int32_t> (std::llround (std::min (v * 2147483648.0, 2147483647.0))))); break;
                case Format::float32:
                {
                    const float x = ch[i];   // as it is: NaN and Inf too
                    std::uint32_t u;
                    std::memcpy (&u, &x, 4);
                    put32 (s, u);
                    break;
                }
                case Format::pcm8: s += static_cast<char> (128 + std::lround (std::min (v * 128.0, 127.0))); break;
                case Format::float64: s += float64Sample (ch[i]); break;
            }
        }
    return s;
}

inline std::string riff (const std::string& chunks)
{
    std::string s = "RIFF";
    put32 (s, static_cast<std::uint32_t> (4 + chunks.size()));
    return s + "WAVE" + chunks;
}

inline std::string dataChunk (const std::string& bytes)
{
    std::string s = "data";
    put32 (s, static_cast<std::uint32_t> (bytes.size()));
    s += bytes;
    if (bytes.size() % 2 == 1)
        s += '\0';
    return s;
}

inline std::string wav (Format f, std::uint32_t rate, const std::vector<std::vector<float>>& channels, bool extensible = false)
{
    return riff (fmtChunk (f, static_cast<int> (channels.size()), rate, extensible) + dataChunk (samples (f, channels)));
}

// A fresh folder named after the running test, removed with everything in it at the end.
class TempDir
{
public:
    TempDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised tests have "/" in their names: one folder each all the same.
        auto name = "colvane-tool-" + std::to_string (::getpid()) + "-" + info->test_suite_name() + "-" + info->name();
        std::replace (name.begin(), name.end(), '/', '_');
        path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all (path);
        std::filesystem::create_directories (path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all (path, ec);
    }
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    std::string write (const std::string& name, const std::string& bytes) const
    {
        const auto p = path / name;
        std::ofstream (p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string file (const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

struct Run
{
    int code = -1;
    std::string out, err;
};

inline std::string quote (const std::string& s) { return "'" + s + "'"; }

// What a run left in the files its standard output and error went to.
inline void readStreams (Run& r, const std::string& out, const std::string& err)
{
    std::stringstream o, e;
    o << std::ifstream (out).rdbuf();
    e << std::ifstream (err).rdbuf();
    r.out = o.str();
    r.err = e.str();
}

// Runs `program args` through the shell, its output to files in dir; env is put before
// the command as it stands ("LC_ALL=C", or "ulimit -f 4;").
inline Run runProgram (const TempDir& dir, const std::string& program, const std::string& args, const std::string& env = "")
{
    const std::string out = dir.file ("stdout.txt"), err = dir.file ("stderr.txt");
    const std::string cmd = env + (env.empty() ? "" : " ") + quote (program) + " " + args + " >"
                            + quote (out) + " 2>" + quote (err);
    const int status = std::system (cmd.c_str());
    Run r;
    r.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    readStreams (r, out, err);
    return r;
}

#ifdef COLVANE_ANALYSE_PROGRAM
inline Run runTool (const TempDir& dir, const std::string& args, const std::string& env = "")
{
    return runProgram (dir, COLVANE_ANALYSE_PROGRAM, args, env);
}
#endif

// The number after the first "key": at or after from in the tool's JSON; NaN when absent.
inline double jsonNumber (const std::string& json, const std::string& key, std::size_t from = 0)
{
    const auto at = json.find ("\"" + key + "\": ", from);
    if (at == std::string::npos)
        return std::nan ("");
    const char* p = json.data() + at + key.size() + 4;
    double v = 0.0;
    const auto r = std::from_chars (p, json.data() + json.size(), v);
    return r.ec == std::errc() ? v : std::nan ("");
}

inline bool jsonHas (const std::string& json, const std::string& text) { return json.find (text) != std::string::npos; }
} // namespace colvane::test
