#include "WavReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace colvane::tool
{
namespace
{
constexpr double kLowestRate = 1000.0;
constexpr double kHighestRate = 768000.0;
constexpr std::size_t kFramesPerRead = 4096;

enum Encoding { unsignedPcm8, signedPcm, float32, float64 };

std::uint32_t le32 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
           | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

std::uint64_t le64 (const unsigned char* p)
{
    return static_cast<std::uint64_t> (le32 (p)) | (static_cast<std::uint64_t> (le32 (p + 4)) << 32);
}

std::uint16_t le16 (const unsigned char* p)
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

bool readAt (std::ifstream& f, std::uint64_t offset, unsigned char* out, std::size_t n)
{
    f.clear();
    f.seekg (static_cast<std::streamoff> (offset));
    f.read (reinterpret_cast<char*> (out), static_cast<std::streamsize> (n));
    return f.good() || static_cast<std::size_t> (f.gcount()) == n;
}

// The header is parsed from a window of the file read in one piece, so that a file of
// millions of tiny chunks costs a read per window, not a seek and a read per chunk.
class HeaderWindow
{
public:
    HeaderWindow (std::ifstream& f, std::uint64_t size) : file (f), fileSize (size), bytes (64 * 1024) {}

    // The n bytes (at most the window's size) at offset; nullptr when the file does not
    // hold them all or they cannot be read.
    const unsigned char* at (std::uint64_t offset, std::size_t n)
    {
        if (offset > fileSize || n > fileSize - offset)
            return nullptr;
        if (offset < start || offset + n > start + length)
        {
            length = static_cast<std::size_t> (std::min<std::uint64_t> (bytes.size(), fileSize - offset));
            start = offset;
            if (! readAt (file, offset, bytes.data(), length))
            {
                length = 0;
                return nullptr;
            }
        }
        return bytes.data() + (offset - start);
    }

private:
    std::ifstream& file;
    std::uint64_t fileSize;
    std::vector<unsigned char> bytes;
    std::uint64_t start = 0;
    std::size_t length = 0;
};

// Why a path cannot be read as a file, from what it names; nullptr for a regular file.
const char* notAFile (mode_t mode)
{
    if (S_ISREG (mode))
        return nullptr;
    if (S_ISDIR (mode))
        return "a folder, not a file";
    if (S_ISFIFO (mode))
        return "a named pipe, not a file";
    if (S_ISCHR (mode))
        return "a character device, not a file";
    if (S_ISBLK (mode))
        return "a block device, not a file";
    if (S_ISSOCK (mode))
        return "a socket, not a file";
    return "not a regular file";
}

// Why a file cannot be looked at or opened for reading, in the user's terms.
std::string openFailure (int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return "no such file";
    if (error == EACCES || error == EPERM)
        return "permission denied";
    return error != 0 ? "cannot open the file (" + std::string (std::strerror (error)) + ")" : "cannot open the file";
}

std::string writeFailure (const std::string& path, int error, const char* otherwise)
{
    return "cannot write '" + path + "': " + (error != 0 ? std::strerror (error) : otherwise);
}

std::string count (std::uint64_t n)
{
    return std::to_string (n);
}

// Whether the bytes from offset to the end of the file are whole chunks (the last one's pad
// byte may be missing), as after an empty data chunk that ends a file's audio.
bool onlyChunksFrom (HeaderWindow& window, std::uint64_t offset, std::uint64_t fileSize)
{
    for (; offset + 8 <= fileSize;)
    {
        const unsigned char* head = window.at (offset, 8);
        if (head == nullptr || ! std::all_of (head, head + 4, [] (unsigned char c) { return c >= 0x20 && c < 0x7f; }))
            return false;
        const std::uint64_t size = le32 (head + 4);
        if (size > fileSize - offset - 8)
            return false;
        offset += 8 + size + (size & 1);
    }
    return offset + 1 >= fileSize;
}

std::string claimsMore (std::uint64_t size)
{
    return "claims " + count (size) + " bytes, more than the file holds";
}
} // namespace

std::string secondsText (double seconds)
{
    char buf[64];
    const auto r = std::to_chars (buf, buf + sizeof (buf), seconds, std::chars_format::fixed, 3);
    return r.ec == std::errc() ? std::string (buf, r.ptr) : std::string ("?");
}

bool WavReader::open (const std::string& path, std::string& error)
{
    // Looked at before it is opened: opening a named pipe waits for a writer, for ever if
    // none comes, and a device is no file to read a header from.
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
    {
        error = openFailure (errno);
        return false;
    }
    if (const char* what = notAFile (info.st_mode))
    {
        error = what;
        return false;
    }
    errno = 0;
    file.open (path, std::ios::binary);
    if (! file.is_open())
    {
        error = openFailure (errno);
        return false;
    }
    file.seekg (0, std::ios::end);
    const auto endPos = file.tellg();
    if (endPos < 0)
    {
        error = "cannot read the file";
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t> (endPos);
    HeaderWindow window (file, fileSize);

    const unsigned char* riff = window.at (0, 12);
    if (riff == nullptr || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0)
        || std::memcmp (riff + 8, "WAVE", 4) != 0)
    {
        error = "not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    const bool rf64 = std::memcmp (riff, "RF64", 4) == 0;

    bool haveFormat = false, haveData = false;
    int formatTag = 0, bits = 0, blockAlign = 0, rawChannels = 0;
    std::uint64_t dataOffset = 0, dataSize = 0, claimedSize = 0;
    std::uint64_t rf64DataSize = 0, overrunSize = 0;
    bool haveRf64Size = false;
    // Every chunk moves the offset on by at least its 8-byte header, so this ends.
    for (std::uint64_t offset = 12; offset + 8 <= fileSize && ! (haveFormat && haveData);)
    {
        const unsigned char* head = window.at (offset, 8);
        if (head == nullptr)
            break;
        std::uint64_t size = le32 (head + 4);
        const std::uint64_t body = offset + 8;
        const bool overruns = size > fileSize - body;
        if (rf64 && std::memcmp (head, "ds64", 4) == 0 && ! haveRf64Size)
        {
            // riff size (8 bytes), then the data size (8 bytes)
            const unsigned char* ds64 = window.at (body, 16);
            if (size < 16 || overruns || ds64 == nullptr)
            {
                error = "damaged ds64 chunk";
                return false;
            }
            rf64DataSize = le64 (ds64 + 8);
            haveRf64Size = true;
        }
        else if (std::memcmp (head, "fmt ", 4) == 0 && ! haveFormat)
        {
            if (overruns)
            {
                error = "the format chunk is damaged: it " + claimsMore (size);
                return false;
            }
            if (size < 16)
            {
                error = "damaged format chunk";
                return false;
            }
            unsigned char fmt[40] = {};
            const auto n = static_cast<std::size_t> (std::min<std::uint64_t> (size, sizeof (fmt)));
            const unsigned char* stored = window.at (body, n);
            if (stored == nullptr)
            {
                error = "cannot read the format chunk";
                return false;
            }
            std::memcpy (fmt, stored, n);
            formatTag = le16 (fmt);
            rawChannels = le16 (fmt + 2);
            rate = static_cast<double> (le32 (fmt + 4));
            blockAlign = le16 (fmt + 12);
            bits = le16 (fmt + 14);
            if (formatTag == 0xFFFE)
            {
                if (n < 40 || le16 (fmt + 16) < 22)
                {
                    error = "damaged extensible format chunk";
                    return false;
                }
                formatTag = le16 (fmt + 24);   // the first two bytes of the sub-format GUID
            }
            haveFormat = true;
        }
        else if (std::memcmp (head, "data", 4) == 0 && ! haveData)
        {
            if (rf64 && size == 0xFFFFFFFFu && haveRf64Size)
                size = rf64DataSize;
            dataOffset = body;
            claimedSize = size;
            dataSize = std::min (size, fileSize - body);
            haveData = true;
        }
        else if (overruns)
            overrunSize = size;
        if (size > fileSize - body)   // also keeps the sum below from wrapping
            break;
        offset = body + size + (size & 1);
    }

    if (! haveFormat)
    {
        error = "no format chunk";
        return false;
    }
    if (! haveData)
    {
        error = overrunSize > 0 ? "no data chunk before a chunk that " + claimsMore (overrunSize) : "no data chunk";
        return false;
    }
    // What a recorder leaves that stopped before it wrote its sizes: the audio is there, but
    // how much of what follows is audio the header does not say.
    if (claimedSize == 0 && ! onlyChunksFrom (window, dataOffset, fileSize))
    {
        error = "the data chunk is empty while " + count (fileSize - dataOffset) + " bytes follow it";
        return false;
    }
    if (formatTag == 1 && bits == 8)
        encoding = unsignedPcm8;
    else if (formatTag == 1 && (bits == 16 || bits == 24 || bits == 32))
        encoding = signedPcm;
    else if (formatTag == 3 && bits == 32)
        encoding = float32;
    else if (formatTag == 3 && bits == 64)
        encoding = float64;
    else
    {
        error = "unsupported sample format (format " + count (static_cast<std::uint64_t> (formatTag)) + ", "
                + count (static_cast<std::uint64_t> (bits))
                + " bit; PCM 8, 16, 24 or 32 bit and float 32 or 64 bit are read)";
        return false;
    }
    bytesPerSample = bits / 8;
    if (rawChannels < 1 || rawChannels > kMaxWavChannels)
    {
        error = "the header declares " + count (static_cast<std::uint64_t> (rawChannels)) + " channels; 1 to "
                + count (kMaxWavChannels) + " are read";
        return false;
    }
    channelCount = rawChannels;
    if (blockAlign != channelCount * bytesPerSample)
    {
        error = "inconsistent block size";
        return false;
    }
    if (! (rate >= kLowestRate && rate <= kHighestRate))
    {
        error = "unsupported sample rate (1000 to 768000 Hz are read)";
        return false;
    }

    frameCount = dataSize / static_cast<std::uint64_t> (blockAlign);
    framesLeft = frameCount;
    const auto wholeFrames = "reading the " + count (frameCount) + " whole frames there are (" + secondsText (seconds()) + " s)";
    const auto partBytes = dataSize % static_cast<std::uint64_t> (blockAlign);
    if (claimedSize > dataSize)
        truncationNote = "is cut short: the header claims " + count (claimedSize) + " bytes of audio but the file holds "
                         + count (dataSize) + "; " + wholeFrames;
    else if (partBytes != 0)
        // The header and the file agree: the audio itself ends in less than a frame.
        truncationNote = "ends in a partial frame: its last " + count (partBytes) + " byte" + (partBytes == 1 ? "" : "s")
                         + " of audio, less than one frame of " + count (static_cast<std::uint64_t> (blockAlign))
                         + " bytes, are dropped; " + wholeFrames;
    if (channelCount > 2)
        channelsNote = "has " + count (static_cast<std::uint64_t> (channelCount))
                       + " channels: only the first two are used, as a stereo file's are, and the other "
                       + count (static_cast<std::uint64_t> (channelCount - 2)) + " left out";
    file.clear();
    file.seekg (static_cast<std::streamoff> (dataOffset));
    buffer.resize (kFramesPerRead * static_cast<std::size_t> (blockAlign));
    return true;
}

float WavReader::sampleAt (const unsigned char* p)
{
    switch (encoding)
    {
        case unsignedPcm8: return static_cast<float> (static_cast<int> (p[0]) - 128) / 128.0f;
        case float32:
        {
            float v;
            const std::uint32_t bitsValue = le32 (p);
            std::memcpy (&v, &bitsValue, sizeof (v));
            if (std::isfinite (v))
                return v;
            ++nonFiniteCount;
            return 0.0f;
        }
        case float64:
        {
            double d;
            const std::uint64_t bitsValue = le64 (p);
            std::memcpy (&d, &bitsValue, sizeof (d));
            if (! std::isfinite (d))
                ++nonFiniteCount;
            else if (std::fabs (d) > std::numeric_limits<float>::max())
                ++outOfRangeCount;
            else
                return static_cast<float> (d);
            return 0.0f;
        }
        default: break;
    }
    switch (bytesPerSample)
    {
        case 2: return static_cast<float> (static_cast<std::int16_t> (le16 (p))) / 32768.0f;
        case 3:
        {
            const std::uint32_t u = static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
                                    | (static_cast<std::uint32_t> (p[2]) << 16);
            const std::int32_t s = static_cast<std::int32_t> (u << 8) >> 8;   // sign-extend 24 bits
            return static_cast<float> (s) / 8388608.0f;
        }
        default: return static_cast<float> (static_cast<double> (static_cast<std::int32_t> (le32 (p))) / 2147483648.0);
    }
}

std::size_t WavReader::fetch (std::size_t maxFrames)
{
    const auto block = static_cast<std::size_t> (channelCount * bytesPerSample);
    if (framesLeft == 0 || block == 0)
        return 0;
    const auto want = static_cast<std::size_t> (std::min<std::uint64_t> ({ maxFrames, kFramesPerRead, framesLeft }));
    file.read (reinterpret_cast<char*> (buffer.data()), static_cast<std::streamsize> (want * block));
    const auto got = static_cast<std::size_t> (file.gcount()) / block;
    framesLeft = got < want ? 0 : framesLeft - got;
    return got;
}

std::size_t WavReader::read (float* out, std::size_t maxFrames)
{
    std::size_t done = 0;
    const auto block = static_cast<std::size_t> (channelCount * bytesPerSample);
    while (done < maxFrames)
    {
        const std::size_t got = fetch (maxFrames - done);
        for (std::size_t i = 0; i < got; ++i)
        {
            const unsigned char* frame = buffer.data() + i * block;
            const float first = sampleAt (frame);
            // In double: the sum of two floats may overflow a float, their mean never does.
            out[done + i] = channelCount >= 2
                                ? static_cast<float> ((static_cast<double> (first) + sampleAt (frame + bytesPerSample)) * 0.5)
                                : first;
        }
        done += got;
        if (got == 0)
            break;
    }
    return done;
}

std::size_t WavReader::readChannels (float* const* out, int count, std::size_t maxFrames)
{
    count = std::clamp (count, 0, channelCount);
    std::size_t done = 0;
    const auto block = static_cast<std::size_t> (channelCount * bytesPerSample);
    while (done < maxFrames)
    {
        const std::size_t got = fetch (maxFrames - done);
        for (std::size_t i = 0; i < got; ++i)
            for (int c = 0; c < count; ++c)
                out[c][done + i] = sampleAt (buffer.data() + i * block + static_cast<std::size_t> (c * bytesPerSample));
        done += got;
        if (got == 0)
            break;
    }
    return done;
}

namespace
{
bool openTrack (WavReader& reader, const std::string& path, const char* role, std::ostream& err)
{
    std::string why;
    if (! reader.open (path, why))
    {
        err << "colvane-analyse: cannot use the " << role << " file '" << path << "': " << why << "\n";
        return false;
    }
    for (const auto* note : { &reader.truncation(), &reader.channelsDropped() })
        if (! note->empty())
            err << "colvane-analyse: the " << role << " file '" << path << "' " << *note << "\n";
    return true;
}
} // namespace

bool openTrackPair (WavReader& amp, const std::string& ampPath, WavReader& di, const std::string& diPath, std::ostream& err)
{
    if (! openTrack (amp, ampPath, "amp", err) || ! openTrack (di, diPath, "DI", err))
        return false;
    if (amp.sampleRate() == di.sampleRate())
        return true;
    err << "colvane-analyse: the amp and the DI files have different sample rates (" << static_cast<long> (amp.sampleRate())
        << " and " << static_cast<long> (di.sampleRate()) << " Hz)\n";
    return false;
}

std::string lengthsText (const WavReader& amp, const WavReader& di)
{
    std::string a = secondsText (amp.seconds()) + " s", d = secondsText (di.seconds()) + " s";
    if (a == d && amp.frames() != di.frames())
    {
        a += " (" + count (amp.frames()) + " samples)";
        d += " (" + count (di.frames()) + " samples)";
    }
    return "the amp file is " + a + " long, the DI file " + d;
}

void reportSilenced (std::uint64_t nonFinite, std::uint64_t outOfRange, const char* program, const char* role,
                     const char* where, std::ostream& err)
{
    const auto line = [&] (std::uint64_t n, const char* kind, const char* beyond, const char* how)
    {
        if (n == 0)
            return;
        err << program << ": the " << role << " file has " << n << kind << " sample" << (n == 1 ? "" : "s") << beyond;
        if (where != nullptr)
            err << " in " << where;
        err << ", read as silence " << how << "\n";
    };
    line (nonFinite, " NaN or infinite", "", "as the plug-in does");
    line (outOfRange, "", " beyond the 32-bit float range", "like infinite ones");
}

// ---- WavWriter ----

namespace
{
// The temporary file being written, for the interrupt handler: kept in storage that never
// goes, and named to the handler only while it holds a whole path.
char unfinishedPath[2 * PATH_MAX];
std::atomic<const char*> unfinishedFile { nullptr };
static_assert (std::atomic<const char*>::is_always_lock_free, "a signal handler may touch lock-free atomics only");

constexpr int kInterrupts[] = { SIGINT, SIGHUP, SIGTERM };
// Each signal's line, formatted before any handler is in place.
std::string interruptText[3];
std::atomic<const char*> interruptLines[3] = { nullptr, nullptr, nullptr };

void writeAll (int fd, const char* text)
{
    for (std::size_t left = std::strlen (text); left > 0;)
    {
        const auto n = ::write (fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t> (n);
    }
}

// Only calls that are safe in a signal handler.
void onInterrupt (int signal)
{
    if (const char* path = unfinishedFile.load())
        ::unlink (path);
    for (std::size_t k = 0; k < std::size (kInterrupts); ++k)
        if (kInterrupts[k] == signal)
            if (const char* line = interruptLines[k].load())
                writeAll (STDERR_FILENO, line);
    // Ends as the signal ends a program: its status says which signal it was. The signal is
    // blocked while its handler runs, so it arrives as soon as the handler returns.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset (&plain.sa_mask);
    ::sigaction (signal, &plain, nullptr);
    ::raise (signal);
}

void noteUnfinished (const std::string& path)
{
    unfinishedFile.store (nullptr);
    if (path.size() >= sizeof (unfinishedPath))
        return;   // beyond any path the system opens
    std::memcpy (unfinishedPath, path.c_str(), path.size() + 1);
    unfinishedFile.store (unfinishedPath);
}

bool isDigits (std::string_view text)
{
    return ! text.empty() && std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

// Removes the temporary files that writers to `name` in `folder` left when they were killed
// (by SIGKILL, or a power cut): those named as this writer names them, after a process that no
// longer runs, and of this user. A process that still runs keeps its own.
void removeLeftOvers (const std::string& folder, const std::string& name)
{
    DIR* listing = ::opendir (folder.empty() ? "." : folder.c_str());
    if (listing == nullptr)
        return;
    const std::string head = "." + name + ".", tail = ".part";
    while (const dirent* entry = ::readdir (listing))
    {
        const std::string_view file (entry->d_name);
        if (file.size() <= head.size() + tail.size() || file.substr (0, head.size()) != head
            || file.substr (file.size() - tail.size()) != tail)
            continue;
        const auto middle = file.substr (head.size(), file.size() - head.size() - tail.size());
        const auto dash = middle.find ('-');
        if (dash == std::string_view::npos || ! isDigits (middle.substr (0, dash)) || ! isDigits (middle.substr (dash + 1))
            || dash > 9)
            continue;
        const auto pid = static_cast<pid_t> (std::stol (std::string (middle.substr (0, dash))));
        if (pid <= 0 || pid == ::getpid() || ::kill (pid, 0) == 0 || errno != ESRCH)
            continue;
        const auto path = folder + std::string (file);
        struct stat info {};
        if (::lstat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
            ::unlink (path.c_str());
    }
    ::closedir (listing);
}

// Where a new file named `path` goes: through a link whose target does not exist yet, that
// target, so that the link stays and names the file written (as cp does); else the path.
std::string throughLinks (const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat info {};
        if (::lstat (at.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;
        std::string target (PATH_MAX, '\0');
        const auto n = ::readlink (at.c_str(), target.data(), target.size());
        if (n <= 0)
            break;
        target.resize (static_cast<std::size_t> (n));
        const auto slash = at.rfind ('/');
        at = target.front() == '/' || slash == std::string::npos ? target : at.substr (0, slash + 1) + target;
    }
    return at;
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
}
} // namespace

void catchInterrupts (const std::function<std::string (const char* signalName)>& lineFor)
{
    const char* const names[] = { "SIGINT", "SIGHUP", "SIGTERM" };
    for (std::size_t k = 0; k < std::size (kInterrupts); ++k)
    {
        interruptLines[k].store (nullptr);
        interruptText[k] = lineFor (names[k]) + "\n";
        interruptLines[k].store (interruptText[k].c_str());
    }
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    for (const int signal : kInterrupts)
        sigaddset (&action.sa_mask, signal);   // one handler at a time
    for (const int signal : kInterrupts)
    {
        // One the program was started with ignored (nohup) stays ignored.
        struct sigaction before {};
        if (signal != SIGINT && ::sigaction (signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction (signal, &action, nullptr);
    }
}

void releaseInterrupts()
{
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset (&plain.sa_mask);
    for (const int signal : kInterrupts)
    {
        struct sigaction before {};
        if (::sigaction (signal, nullptr, &before) == 0 && before.sa_handler == onInterrupt)
            ::sigaction (signal, &plain, nullptr);
    }
}

std::string WavWriter::whyNotReplaceable (const std::string& path)
{
    struct stat file {}, folder {};
    if (::stat (path.c_str(), &file) != 0 || ! S_ISREG (file.st_mode))
        return {};
    std::string real = path;
    if (char* resolved = ::realpath (path.c_str(), nullptr))
    {
        real = resolved;
        std::free (resolved);
    }
    const auto where = folderOf (real);
    if (::stat (where.empty() ? "." : where.c_str(), &folder) != 0)
        return {};
    // In a sticky folder only a file's owner, the folder's or the superuser may put another
    // file in its place; the render would run whole and then fail to.
    const auto me = ::geteuid();
    if ((folder.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && folder.st_uid != me)
        return "cannot write '" + path
               + "': it belongs to another user, in a folder where only a file's owner may replace it; "
                 "choose another name";
    return {};
}

WavWriter::~WavWriter()
{
    if (stream != nullptr)
        abandon();
}

void WavWriter::abandon()
{
    if (stream != nullptr)
        std::fclose (stream);
    stream = nullptr;
    failed = true;
    removeUnfinished();
}

void WavWriter::removeUnfinished()
{
    // Only the file of our own making: the path itself may name a device such as /dev/full.
    if (! temporaryPath.empty())
    {
        unfinishedFile.store (nullptr);
        std::remove (temporaryPath.c_str());
    }
    temporaryPath.clear();
}

bool WavWriter::put (const void* data, std::size_t bytes, std::string& error)
{
    if (failed || stream == nullptr)
    {
        error = "the file is not open for writing";
        return false;
    }
    errno = 0;
    if (std::fwrite (data, 1, bytes, stream) != bytes)
    {
        error = writeFailure (filePath, errno, "write failed");
        abandon();
        return false;
    }
    return true;
}

namespace
{
void le16To (unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char> (v & 255);
    p[1] = static_cast<unsigned char> ((v >> 8) & 255);
}
void le32To (unsigned char* p, std::uint32_t v)
{
    le16To (p, v & 0xFFFF);
    le16To (p + 2, v >> 16);
}

// A float WAV header (format 3): the format chunk of a file that is not PCM (18 bytes, its
// extension empty), a fact chunk with the frame count, then the data chunk's header. Only
// the three sizes change once the file is written.
constexpr std::size_t kHeaderBytes = 58;
constexpr long kRiffSizeAt = 4, kFactFramesAt = 46, kDataSizeAt = 54;

void headerOf (unsigned char* h, std::uint32_t rate, int channels, std::uint32_t frames)
{
    const auto block = static_cast<std::uint32_t> (channels) * 4u;
    const auto dataBytes = frames * block;
    std::memcpy (h, "RIFF", 4);
    le32To (h + kRiffSizeAt, static_cast<std::uint32_t> (kHeaderBytes - 8) + dataBytes);
    std::memcpy (h + 8, "WAVEfmt ", 8);
    le32To (h + 16, 18);
    le16To (h + 20, 3);
    le16To (h + 22, static_cast<std::uint32_t> (channels));
    le32To (h + 24, rate);
    le32To (h + 28, rate * block);
    le16To (h + 32, block);
    le16To (h + 34, 32);
    le16To (h + 36, 0);
    std::memcpy (h + 38, "fact", 4);
    le32To (h + 42, 4);
    le32To (h + kFactFramesAt, frames);
    std::memcpy (h + 50, "data", 4);
    le32To (h + kDataSizeAt, dataBytes);
}
} // namespace

bool WavWriter::open (const std::string& path, double sampleRate, int channels, std::string& error)
{
    filePath = path;
    channelCount = channels;
    framesWritten = 0;
    failed = false;
    if (channels < 1 || channels > kMaxWavChannels || ! (sampleRate >= kLowestRate && sampleRate <= kHighestRate))
    {
        error = "cannot write '" + path + "': unsupported channel count or sample rate";
        return false;
    }
    // A write cut by a file-size limit must fail as a write, not end the process unnoticed.
    std::signal (SIGXFSZ, SIG_IGN);
    struct stat info {};
    const bool exists = ::stat (path.c_str(), &info) == 0;
    if (! exists && errno != ENOENT)
    {
        // A loop of links, a folder on the way that is a file or may not be searched.
        error = writeFailure (path, errno, "cannot create the file");
        return false;
    }
    if (const auto why = whyNotReplaceable (path); ! why.empty())
    {
        error = why;
        return false;
    }
    if (exists && ! S_ISREG (info.st_mode))
    {
        // A device: nothing there to lose, and nothing to put in its place.
        errno = 0;
        stream = std::fopen (path.c_str(), "wb");
        if (stream == nullptr)
        {
            error = writeFailure (path, errno, "cannot create the file");
            return false;
        }
    }
    else if (exists && ::access (path.c_str(), W_OK) != 0)
    {
        // A file the user may not write keeps that protection, although its folder would
        // let another file take its place.
        error = writeFailure (path, errno, "cannot write the file");
        return false;
    }
    else if (! openTemporary (path, exists ? info.st_mode & 07777 : -1, error))
        return false;
    unsigned char header[kHeaderBytes];
    headerOf (header, static_cast<std::uint32_t> (std::lround (sampleRate)), channels, 0);
    return put (header, sizeof (header), error);
}

bool WavWriter::openTemporary (const std::string& path, int existingMode, std::string& error)
{
    // Beside the file a link names, so that the link stays a link; through a link to a file
    // yet to be made, that file is made.
    finalPath = throughLinks (path);
    if (existingMode >= 0)
        if (char* real = ::realpath (path.c_str(), nullptr))
        {
            finalPath = real;
            std::free (real);
        }
    const auto folder = folderOf (finalPath);
    const auto name = finalPath.substr (folder.size(), 100);
    removeLeftOvers (folder, name);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        temporaryPath = folder + "." + name + "." + std::to_string (::getpid()) + "-" + std::to_string (attempt) + ".part";
        // Known to an interrupt before the file exists, so that it never outlives one. A name
        // taken already holds our process number, so it is a dead writer's.
        noteUnfinished (temporaryPath);
        // The mode a new file gets; the replaced file's own below.
        fd = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        const int failure = errno;
        unfinishedFile.store (nullptr);
        error = writeFailure (path, failure, "cannot create the file");
        temporaryPath.clear();
        return false;
    }
    if (existingMode >= 0)
        ::fchmod (fd, static_cast<mode_t> (existingMode));
    stream = ::fdopen (fd, "wb");
    if (stream == nullptr)
    {
        error = writeFailure (path, errno, "cannot create the file");
        ::close (fd);
        removeUnfinished();
        return false;
    }
    return true;
}

std::uint64_t WavWriter::mostFrames (int channels)
{
    // The RIFF size counts the header after its first 8 bytes, then the data.
    return (0xFFFFFFFFu - (kHeaderBytes - 8)) / (4u * static_cast<std::uint64_t> (std::max (channels, 1)));
}

bool WavWriter::write (const float* interleaved, std::size_t frames, std::string& error)
{
    const auto samplesToWrite = frames * static_cast<std::size_t> (channelCount);
    if (framesWritten + frames > mostFrames (channelCount))
    {
        error = "cannot write '" + filePath + "': longer than a WAV file can hold";
        abandon();
        return false;
    }
    unsigned char chunk[4096];
    std::size_t done = 0;
    while (done < samplesToWrite)
    {
        const std::size_t n = std::min<std::size_t> (samplesToWrite - done, sizeof (chunk) / 4);
        for (std::size_t i = 0; i < n; ++i)
        {
            std::uint32_t u;
            std::memcpy (&u, interleaved + done + i, 4);
            le32To (chunk + 4 * i, u);
        }
        if (! put (chunk, 4 * n, error))
            return false;
        done += n;
    }
    framesWritten += frames;
    return true;
}

bool WavWriter::close (std::string& error)
{
    if (failed || stream == nullptr)
    {
        if (error.empty())
            error = "cannot write '" + filePath + "'";
        return false;
    }
    unsigned char header[kHeaderBytes];
    headerOf (header, 0, channelCount, static_cast<std::uint32_t> (framesWritten));
    const auto patch = [&] (long at)
    {
        if (std::fseek (stream, at, SEEK_SET) != 0)
        {
            error = writeFailure (filePath, errno, "cannot seek");
            abandon();
            return false;
        }
        return put (header + at, 4, error);
    };
    if (! patch (kRiffSizeAt) || ! patch (kFactFramesAt) || ! patch (kDataSizeAt))
        return false;
    errno = 0;
    bool done = std::fflush (stream) == 0;
    int failure = errno;
    // On the disk before it takes the name: after a crash the path holds the old file or
    // the new one, whole.
    if (done && ! temporaryPath.empty() && ::fsync (::fileno (stream)) != 0)
    {
        done = false;
        failure = errno;
    }
    if (std::fclose (stream) != 0 && done)
    {
        done = false;
        failure = errno;
    }
    stream = nullptr;
    if (done && ! temporaryPath.empty() && std::rename (temporaryPath.c_str(), finalPath.c_str()) != 0)
    {
        done = false;
        failure = errno;
    }
    else if (done)
        unfinishedFile.store (nullptr);   // it has its name: nothing of it to remove
    if (! done)
    {
        error = writeFailure (filePath, failure, "close failed");
        failed = true;
        removeUnfinished();
        return false;
    }
    temporaryPath.clear();
    return true;
}
} // namespace colvane::tool
