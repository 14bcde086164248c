#pragma once

#include "ScriptedHost.h"
#include "SignalKit.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace colvane::test
{
// An amp that is the DI inverted and 1.5 ms late, as an endless stream at a rate: the DI is
// bass noise repeating every 2^18 samples, the amp its circular delay (exact on the
// repeating signal), so the host can play any number of samples at a time.
struct InvertedLateAmp
{
    static constexpr std::size_t period = std::size_t { 1 } << 18;

    explicit InvertedLateAmp (double r) { setRate (r); }

    // A new stream at another rate, from where the old one was.
    void setRate (double r)
    {
        rate = r;
        di = bassNoise (period, rate, 91);
        amp = delayed (di, rate, 1.5, true);
    }

    struct Played
    {
        std::vector<float> out, di, amp; // the output's first channel, and what went in
    };

    // The next n samples through the host, in blocks of `block`.
    Played play (ScriptedHost& host, std::size_t n, int block = 512)
    {
        std::vector<float> a (n), d (n);
        for (std::size_t i = 0; i < n; ++i)
        {
            a[i] = amp[(at + i) % period];
            d[i] = di[(at + i) % period];
        }
        at += n;
        auto out = host.play ({ a }, { d }, repeatSchedule (static_cast<int> (n), { block }));
        return { std::move (out[0]), std::move (d), std::move (a) };
    }

    Played playSeconds (ScriptedHost& host, double seconds) { return play (host, static_cast<std::size_t> (seconds * rate)); }

    double rate = 0.0;
    std::vector<float> di, amp;
    std::size_t at = 0;
};
} // namespace colvane::test
