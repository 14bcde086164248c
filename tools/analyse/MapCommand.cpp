/*
 * Runs the map command. It checks the coherence option before any file is opened, then opens the
 * amp and DI pair at one shared rate. It warns when the lengths differ or when they run past the
 * 600 s the MAP recording can hold. decimateLikeTheMapRecording brings both tracks to the
 * decimated rate in sub-blocks and stops at that cap. analyseMap builds the alignment map from the
 * decimated samples, and mapJson prints it with the decimated rate and the part that was mapped.
 */
#include "MapCommand.h"

#include "Decimator.h"
#include "Json.h"
#include "MapAnalysis.h"

#include <algorithm>
#include <ostream>

namespace colvane::tool
{
namespace
{
// The MAP recording's longest length in seconds. It is turned into a cap in decimated samples
// below.
constexpr double kLongestRecordingSec = 600.0;
constexpr std::size_t kSubBlock = 1024;   // the processor's largest sub-block

// The time, delay and ok series are written only when series is true. Each passage becomes a
// one-line object in the passages array.
std::string mapJson (const AlignmentMap& map, double rate, bool series, const std::string& stretch)
{
    JsonWriter j;
    j.beginObject();
    j.field ("valid", map.valid);
    j.field ("message", map.message);
    j.field ("duration", map.duration);
    if (series)
    {
        j.floats ("time", map.time);
        j.floats ("delay", map.delay);
        j.integers ("ok", map.ok);
    }
    j.field ("offset", map.offset);
    j.field ("centre", map.centre);
    j.field ("slope", map.slope);
    j.field ("drift", map.drift);
    j.field ("driftReal", map.driftReal);
    j.field ("used", map.used);
    std::vector<std::string> passages;
    for (const auto& p : map.passages)
        passages.push_back ("{\"beginSec\": " + JsonWriter::number (p.beginSec) + ", \"endSec\": "
                            + JsonWriter::number (p.endSec) + ", \"delayMs\": " + JsonWriter::number (p.delayMs)
                            + ", \"agrees\": " + (p.agrees ? "true" : "false") + "}");
    j.items ("passages", passages);
    j.field ("spread", map.spread);
    j.field ("decimatedRate", rate);
    j.raw ("stretch", stretch);
    j.endObject();
    return j.str();
}
} // namespace

const std::vector<OptionSpec> kMapOptions = {
    { "amp", true, true },
    { "di", true, true },
    { "coherence", true, false },
    { "series", false, false },
};

DecimatedPair decimateLikeTheMapRecording (WavReader& ampReader, WavReader& diReader)
{
    DecimatedPair pair;
    Decimator ampDecimator, diDecimator;
    ampDecimator.prepare (ampReader.sampleRate());
    diDecimator.prepare (diReader.sampleRate());
    // Both files share one sample rate after openTrackPair, so the two decimators agree and the
    // amp one's rate and factor stand for both.
    pair.rate = ampDecimator.rate;
    // Cap in decimated samples. For example, a decimated rate of 4000 Hz gives 2400000.
    const auto capacity = static_cast<std::size_t> (kLongestRecordingSec * pair.rate);
    const auto factor = static_cast<std::uint64_t> (ampDecimator.factor);
    const auto frames = std::min (ampReader.frames(), diReader.frames());
    // Sized from the data the files hold, never from a count that nothing backs.
    const auto expected = static_cast<std::size_t> (std::min<std::uint64_t> (capacity, frames / factor + 1));
    pair.amp.reserve (expected);
    pair.di.reserve (expected);

    std::vector<float> ampIn (kSubBlock), diIn (kSubBlock);
    // Each output buffer is sized for one sub-block's decimated samples, plus 8.
    std::vector<float> ampOut (kSubBlock / factor + 8), diOut (kSubBlock / factor + 8);
    while (pair.amp.size() < capacity)
    {
        const std::size_t na = ampReader.read (ampIn.data(), kSubBlock);
        const std::size_t nd = diReader.read (diIn.data(), kSubBlock);
        // Both decimators are fed the same number of input samples, which keeps the tracks
        // aligned. Samples the longer track read beyond that point in the last block are dropped.
        const std::size_t n = std::min (na, nd);
        if (n == 0)
            break;
        const int ka = ampDecimator.process (ampIn.data(), static_cast<int> (n), ampOut.data());
        const int kd = diDecimator.process (diIn.data(), static_cast<int> (n), diOut.data());
        // Takes the fewer outputs of the two decimators, and never more than the cap leaves, so
        // amp and di always stay equal in length.
        const auto k = std::min ({ static_cast<std::size_t> (std::min (ka, kd)), capacity - pair.amp.size() });
        pair.amp.insert (pair.amp.end(), ampOut.begin(), ampOut.begin() + static_cast<std::ptrdiff_t> (k));
        pair.di.insert (pair.di.end(), diOut.begin(), diOut.begin() + static_cast<std::ptrdiff_t> (k));
        // A block shorter than kSubBlock means a file has ended.
        if (n < kSubBlock)
            break;
    }
    return pair;
}

int runMap (const Options& options, std::ostream& out, std::ostream& err)
{
    std::string why;
    // The range of the plug-in's coherence parameter, and its default.
    const auto coherence = options.number ("coherence", 0.3, 0.9, why);
    if (! why.empty())
    {
        err << "colvane-analyse map: " << why << "\n";
        return exitUsage;
    }

    WavReader amp, di;
    if (! openTrackPair (amp, options.text ("amp"), di, options.text ("di"), err))
        return exitBadInput;

    const double rate = amp.sampleRate();
    const std::uint64_t common = std::min (amp.frames(), di.frames());
    const std::string lengths = lengthsText (amp, di);
    if (amp.frames() != di.frames())
        err << "colvane-analyse map: " << lengths << "; only the " << secondsText (static_cast<double> (common) / rate)
            << " s that both hold are mapped\n";
    if (static_cast<double> (common) / rate > kLongestRecordingSec)
        err << "colvane-analyse map: the MAP recording holds at most " << secondsText (kLongestRecordingSec)
            << " s; the rest of the files is not mapped\n";

    const DecimatedPair pair = decimateLikeTheMapRecording (amp, di);
    reportSilenced (amp.nonFinite(), amp.outOfRange(), "colvane-analyse", "amp", "the part mapped", err);
    reportSilenced (di.nonFinite(), di.outOfRange(), "colvane-analyse", "DI", "the part mapped", err);
    MapSettings settings;
    // 0.5 is used when the option is absent.
    settings.coherenceMin = asParameter (coherence.value_or (0.5), 0.3f, 0.01f); // as the MAP button reads it
    const AlignmentMap map = analyseMap (pair.amp.data(), pair.di.data(), pair.amp.size(), pair.rate, settings);
    // A zero rate gives 0 seconds instead of a division by zero.
    const double mappedSec = pair.rate > 0.0 ? static_cast<double> (pair.amp.size()) / pair.rate : 0.0;
    // The map always starts at the start of the files, so from is written as 0.
    const std::string stretch = "{\"from\": 0, \"seconds\": " + JsonWriter::number (mappedSec) + ", \"ampSeconds\": "
                                + JsonWriter::number (amp.seconds()) + ", \"diSeconds\": " + JsonWriter::number (di.seconds()) + "}";
    out << mapJson (map, pair.rate, options.has ("series"), stretch);
    return exitOk;
}
} // namespace colvane::tool
