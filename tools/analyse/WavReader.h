#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace colvane::tool
{
// Reads a RIFF/WAVE file as a mono stream, mixed as the processor mixes its input: channel
// 0 alone, or (first + last) x 0.5 for two or more channels. PCM 16, 24 and 32 bit and
// 32-bit float, plain or extensible. Every size in the header is checked against the file
// and against fixed limits, so a damaged or hostile file fails with a message and never
// makes the reader allocate more than it can fill.
class WavReader
{
public:
    // False with a one-line reason in error.
    bool open (const std::string& path, std::string& error);

    double sampleRate() const { return rate; }
    int channels() const { return channelCount; }
    std::uint64_t frames() const { return frameCount; }

    // Up to maxFrames mono samples into out; returns how many, 0 at the end or on a read
    // failure (the stream is then finished).
    std::size_t read (float* out, std::size_t maxFrames);

private:
    std::ifstream file;
    double rate = 0.0;
    int channelCount = 0;
    int bytesPerSample = 0;
    bool isFloat = false;
    std::uint64_t frameCount = 0;
    std::uint64_t framesLeft = 0;
    std::vector<unsigned char> buffer;

    float sampleAt (const unsigned char* p) const;
};

// Opens the amp and DI files of one analysis, which must share a sample rate; false after
// telling the user on err what is wrong with which file.
bool openTrackPair (WavReader& amp, const std::string& ampPath, WavReader& di, const std::string& diPath, std::ostream& err);
} // namespace colvane::tool
