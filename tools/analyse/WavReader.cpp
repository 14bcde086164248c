#include "WavReader.h"

#include <algorithm>
#include <cstring>

namespace colvane::tool
{
namespace
{
constexpr int kMaxChannels = 256;
constexpr double kLowestRate = 1000.0;
constexpr double kHighestRate = 768000.0;
constexpr std::size_t kFramesPerRead = 4096;

std::uint32_t le32 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
           | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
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
} // namespace

bool WavReader::open (const std::string& path, std::string& error)
{
    file.open (path, std::ios::binary);
    if (! file.is_open())
    {
        error = "cannot open the file";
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

    unsigned char riff[12];
    if (fileSize < 12 || ! readAt (file, 0, riff, 12) || std::memcmp (riff, "RIFF", 4) != 0
        || std::memcmp (riff + 8, "WAVE", 4) != 0)
    {
        error = "not a RIFF/WAVE file";
        return false;
    }

    bool haveFormat = false, haveData = false;
    int formatTag = 0, bits = 0, blockAlign = 0;
    std::uint64_t dataOffset = 0, dataSize = 0;
    // Every chunk moves the offset on by at least its 8-byte header, so this ends.
    for (std::uint64_t offset = 12; offset + 8 <= fileSize && ! (haveFormat && haveData);)
    {
        unsigned char head[8];
        if (! readAt (file, offset, head, 8))
            break;
        const std::uint64_t size = le32 (head + 4);
        const std::uint64_t body = offset + 8;
        if (std::memcmp (head, "fmt ", 4) == 0 && ! haveFormat)
        {
            if (size < 16 || body + 16 > fileSize)
            {
                error = "damaged format chunk";
                return false;
            }
            unsigned char fmt[40] = {};
            const auto n = static_cast<std::size_t> (std::min<std::uint64_t> ({ size, 40, fileSize - body }));
            if (! readAt (file, body, fmt, n))
            {
                error = "cannot read the format chunk";
                return false;
            }
            formatTag = le16 (fmt);
            channelCount = le16 (fmt + 2);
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
            // A header that claims more than the file holds (a recording cut short, or
            // a lie) is read as far as the file goes.
            dataOffset = body;
            dataSize = std::min (size, fileSize - body);
            haveData = true;
        }
        offset = body + size + (size & 1);
    }

    if (! haveFormat)
    {
        error = "no format chunk";
        return false;
    }
    if (! haveData)
    {
        error = "no data chunk";
        return false;
    }
    if (formatTag == 1 && (bits == 16 || bits == 24 || bits == 32))
        isFloat = false;
    else if (formatTag == 3 && bits == 32)
        isFloat = true;
    else
    {
        error = "unsupported sample format (PCM 16, 24 or 32 bit, or 32-bit float)";
        return false;
    }
    bytesPerSample = bits / 8;
    if (channelCount < 1 || channelCount > kMaxChannels)
    {
        error = "unsupported channel count";
        return false;
    }
    if (blockAlign != channelCount * bytesPerSample)
    {
        error = "inconsistent block size";
        return false;
    }
    if (! (rate >= kLowestRate && rate <= kHighestRate))
    {
        error = "unsupported sample rate";
        return false;
    }

    frameCount = dataSize / static_cast<std::uint64_t> (blockAlign);
    framesLeft = frameCount;
    file.clear();
    file.seekg (static_cast<std::streamoff> (dataOffset));
    buffer.resize (kFramesPerRead * static_cast<std::size_t> (blockAlign));
    return true;
}

float WavReader::sampleAt (const unsigned char* p) const
{
    if (isFloat)
    {
        float v;
        const std::uint32_t bitsValue = le32 (p);
        std::memcpy (&v, &bitsValue, sizeof (v));
        return v;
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

std::size_t WavReader::read (float* out, std::size_t maxFrames)
{
    std::size_t done = 0;
    const auto block = static_cast<std::size_t> (channelCount * bytesPerSample);
    while (done < maxFrames && framesLeft > 0 && block > 0)
    {
        const auto want = static_cast<std::size_t> (std::min<std::uint64_t> ({ maxFrames - done, kFramesPerRead, framesLeft }));
        file.read (reinterpret_cast<char*> (buffer.data()), static_cast<std::streamsize> (want * block));
        const auto got = static_cast<std::size_t> (file.gcount()) / block;
        for (std::size_t i = 0; i < got; ++i)
        {
            const unsigned char* frame = buffer.data() + i * block;
            const float first = sampleAt (frame);
            out[done + i] = channelCount >= 2
                                ? (first + sampleAt (frame + (channelCount - 1) * bytesPerSample)) * 0.5f
                                : first;
        }
        done += got;
        framesLeft -= got;
        if (got < want)
        {
            framesLeft = 0;
            break;
        }
    }
    return done;
}
namespace
{
bool openTrack (WavReader& reader, const std::string& path, const char* role, std::ostream& err)
{
    std::string why;
    if (reader.open (path, why))
        return true;
    err << "colvane-analyse: cannot use the " << role << " file '" << path << "': " << why << "\n";
    return false;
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
} // namespace colvane::tool
