#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace colvane::tool
{
// The one reading rule of every Colvane tool that takes WAV files (colvane-analyse and
// colvane_host render). RIFF or RF64, PCM 8, 16, 24 and 32 bit, float 32 and 64 bit,
// plain or extensible; 1 to kMaxWavChannels channels; 1 kHz to 768 kHz.
//  - Every size in the header is checked against the file and fixed limits, so a damaged
//    or hostile file fails at once with a message and never makes the reader allocate
//    more than the file can fill.
//  - Only a regular file, or a link to one, is opened: a named pipe or a device is refused
//    before any wait for a writer or read of it.
//  - A data chunk that claims more than the file holds (a recording cut short, or a
//    streamed file that never got its sizes) is read as far as the file goes, and
//    truncation() says so, for the tool to tell the user; so is a partial last frame.
//  - Of more than two channels, the first two are read, as a stereo file's two.
//  - A NaN or infinite sample is read as silence, as the plug-in's audio callback treats
//    it; nonFinite() counts them. A 64-bit sample beyond the float range, which would reach
//    the plug-in as infinite, is read as silence too; outOfRange() counts those apart.
inline constexpr int kMaxWavChannels = 256;

class WavReader
{
public:
    // False with a one-line reason in error: the file is missing, cannot be read (and
    // why), is not a WAV file, or is one this rule refuses.
    bool open (const std::string& path, std::string& error);

    double sampleRate() const { return rate; }
    int channels() const { return channelCount; }
    // The frames the file really holds, never more.
    std::uint64_t frames() const { return frameCount; }
    double seconds() const { return rate > 0.0 ? static_cast<double> (frameCount) / rate : 0.0; }

    // Empty, or what the file's name is followed by to tell how its audio ends short of what
    // the header claims ("is cut short: ...") or in a partial frame ("ends in a partial
    // frame: ..."); either way only whole frames are read.
    const std::string& truncation() const { return truncationNote; }
    // Empty, or what the file's name is followed by to tell that channels beyond the first
    // two are left out ("has 4 channels: ...").
    const std::string& channelsDropped() const { return channelsNote; }

    // Samples that were NaN or infinite among those read so far, each read as 0.
    std::uint64_t nonFinite() const { return nonFiniteCount; }
    // Finite 64-bit samples beyond the float range among those read so far, each read as 0.
    std::uint64_t outOfRange() const { return outOfRangeCount; }

    // Up to maxFrames mono samples into out, mixed as the processor mixes its stereo input:
    // channel 0 alone, or (first + second) x 0.5 for two or more channels, the sum taken in
    // double. Further channels are left out, as colvane_host render leaves them out of what
    // it plays. Returns how many; 0 at the end or on a read failure (the stream is then
    // finished).
    std::size_t read (float* out, std::size_t maxFrames);

    // Up to maxFrames frames of the first `count` channels (count <= channels()), one
    // array per channel. Returns how many frames, as read().
    std::size_t readChannels (float* const* out, int count, std::size_t maxFrames);

private:
    std::ifstream file;
    double rate = 0.0;
    int channelCount = 0;
    int bytesPerSample = 0;
    int encoding = 0;
    std::uint64_t frameCount = 0;
    std::uint64_t framesLeft = 0;
    std::uint64_t nonFiniteCount = 0;
    std::uint64_t outOfRangeCount = 0;
    std::string truncationNote;
    std::string channelsNote;
    std::vector<unsigned char> buffer;

    float sampleAt (const unsigned char* p);
    // Raw frames into buffer; returns how many whole frames arrived.
    std::size_t fetch (std::size_t maxFrames);
};

// Opens the amp and DI files of one analysis, which must share a sample rate; false after
// telling the user on err what is wrong with which file. A truncated file is reported on
// err and read.
bool openTrackPair (WavReader& amp, const std::string& ampPath, WavReader& di, const std::string& diPath, std::ostream& err);

// The lines on err for samples of the role's file read as silence in `where` (nullptr: the
// whole file): one for the NaN or infinite ones, one for those beyond the float range,
// none for a count of 0. program begins each line, as in the tool's other messages.
void reportSilenced (std::uint64_t nonFinite, std::uint64_t outOfRange, const char* program, const char* role,
                     const char* where, std::ostream& err);

// "the amp file is A s long, the DI file D s", with the sample counts where the seconds
// alone would read the same.
std::string lengthsText (const WavReader& amp, const WavReader& di);

// Seconds as the tools print them, with three decimals and never in the locale's format.
std::string secondsText (double seconds);

// Writes 32-bit float WAV files (the format chunk of a non-PCM file, with a fact chunk)
// and checks every write and the final close, so that a full disk or a file-size limit is
// an error and never a file cut short that looks complete. A regular file, or a new one,
// is written as a temporary file beside it and renamed over it only once whole: a write
// that fails leaves an existing file as it was and no temporary file behind. A device is
// written to directly.
class WavWriter
{
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter (const WavWriter&) = delete;
    WavWriter& operator= (const WavWriter&) = delete;

    // A file through a link is written where the link leads, and the link stays, whether
    // that file exists yet or not. Temporary files left beside it by writers that were
    // killed (their process is gone) are removed first.
    bool open (const std::string& path, double sampleRate, int channels, std::string& error);
    // Empty, or why an existing file at path could be written but not replaced: renaming
    // the new file over it would fail (another user's file in a sticky folder such as /tmp).
    static std::string whyNotReplaceable (const std::string& path);
    // The most frames of that many channels a file can hold: its sizes are 32-bit fields.
    static std::uint64_t mostFrames (int channels);
    // Interleaved frames; false (with the reason in error) once any write has failed.
    bool write (const float* interleaved, std::size_t frames, std::string& error);
    // Writes the final sizes and closes; false when anything of the file did not reach it.
    bool close (std::string& error);

private:
    std::FILE* stream = nullptr;
    std::string filePath;
    // Where the file is written, and what it is renamed to when whole; both empty when the
    // path is written to directly.
    std::string temporaryPath, finalPath;
    int channelCount = 0;
    std::uint64_t framesWritten = 0;
    bool failed = false;

    bool openTemporary (const std::string& path, int existingMode, std::string& error);
    void removeUnfinished();
    bool put (const void* data, std::size_t bytes, std::string& error);
    void abandon();
};
// From now on SIGINT, SIGHUP and SIGTERM remove the temporary file a WavWriter is writing,
// write lineFor (the signal's name) to standard error as one line, and end the program as
// the signal would have, so that its exit status names the signal. A SIGHUP or SIGTERM the
// program was started with ignored stays ignored. The lines are made here, once: the
// handler only removes, writes and ends.
void catchInterrupts (const std::function<std::string (const char* signalName)>& lineFor);
// The three signals end the program silently again, as they did before.
void releaseInterrupts();
} // namespace colvane::tool
