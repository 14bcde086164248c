#include "CorrectorSetup.h"

#include <cmath>
#include <utility>

CorrectorSetup::CorrectorSetup (LatencyReporter reportLatency) : reporter (std::move (reportLatency)) {}

void CorrectorSetup::prepare (double newRate, int inputChannels, colvane::LatencyChoice choice,
                              const std::function<void()>& alongside)
{
    // The processor passes a rate it has made usable already; a rate that is none is taken
    // as the corrector takes it, so that the figures read here always agree with it.
    if (! (std::isfinite (newRate) && newRate >= 1.0))
        newRate = 48000.0;
    {
        const std::lock_guard<std::mutex> lock (setupLock);
        rate = newRate;
        mainChannels = inputChannels >= 2 ? inputChannels : 1;
        latencyChoice = choice;
        prepareCorrector();
        if (alongside)
            alongside();
        stageKeptFir();
        // The host promises no block runs while it prepares.
        blockSeen.store (false);
    }
    reportLatency();

    // The longest latency there is, at the rate in force (a host that prepared again from
    // inside the report has set it already).
    ampAlignment.prepare (static_cast<int> (std::lround (colvane::latencyMs (colvane::LatencyChoice::ms40) * 0.001 * rate.load())));
}

colvane::CorrectorInForce CorrectorSetup::inForce() const
{
    const std::lock_guard<std::mutex> lock (setupLock);
    return { rate.load(), latencyChoice, corrector.baseDelay };
}

int CorrectorSetup::mainChannelCount() const
{
    const std::lock_guard<std::mutex> lock (setupLock);
    return mainChannels;
}

void CorrectorSetup::prepareCorrector()
{
    corrector.prepare (rate, mainChannels, colvane::latencyMs (latencyChoice), hostDelaysSideChain);
    latestLatency.store (corrector.baseDelay);
    sideChainLate.store (hostDelaysSideChain ? corrector.baseDelay : 0);
}

void CorrectorSetup::reportLatency()
{
    // The first caller reports; a caller that finds a report under way leaves its figure to
    // it (it is in latestLatency already) and returns at once, so no thread ever waits here
    // for the host's answer to another thread's report.
    if (latencyReports.fetch_add (1) != 0)
        return;
    for (;;)
    {
        const int seen = latencyReports.load();
        if (reporter)
            reporter (latestLatency.load());
        if (latencyReports.fetch_sub (seen) == seen)
            return;
    }
}

void CorrectorSetup::stageKeptFir()
{
    // A kept FIR reaches the corrector under a new generation only when it was designed for
    // the latency (and rate) in force.
    if (! fineTaps.empty() && std::abs (fineLatencyMs - colvane::latencyMs (latencyChoice)) < 0.5)
    {
        ++fineCounter;
        if (corrector.stageFir (fineTaps, fineCentre.load(), static_cast<std::uint32_t> (fineCounter)))
        {
            fineGeneration.store (static_cast<unsigned> (fineCounter), std::memory_order_release);
            return;
        }
    }
    // Kept for a later return to the latency (and rate) it was designed for.
    fineGeneration.store (0, std::memory_order_release);
}

void CorrectorSetup::beginLatencyChange() noexcept
{
    latencyMuted.store (true);
    latencyMutedAt = callbackFence.mark();
}

bool CorrectorSetup::latencyChangeDue() const noexcept
{
    return latencyMuted.load() && callbackFence.passed (latencyMutedAt);
}

void CorrectorSetup::completeLatencyChange (colvane::LatencyChoice choice, const std::function<void()>& whileMuted)
{
    {
        const std::lock_guard<std::mutex> lock (setupLock);
        latencyChoice = choice;
        prepareCorrector();
        if (whileMuted)
            whileMuted();
        stageKeptFir();
    }
    latencyMuted.store (false);
    // No lock held: a host may prepare again from inside this call.
    reportLatency();
}

bool CorrectorSetup::changeLatencyBeforeProcessing (colvane::LatencyChoice choice, const std::function<void()>& whileMuted)
{
    if (blockSeen.load())
        return false;
    {
        const std::lock_guard<std::mutex> lock (setupLock);
        // The order is the one in the header: a block entering from here on keeps off the
        // corrector; one that entered before shows itself through the fence or the flag.
        earlyLatencyChange.store (true);
        const auto entered = callbackFence.mark();
        if (blockSeen.load() || ! callbackFence.passed (entered))
        {
            earlyLatencyChange.store (false);
            return false;
        }
        latencyChoice = choice;
        prepareCorrector();
        if (whileMuted)
            whileMuted();
        stageKeptFir();
        earlyLatencyChange.store (false);
    }
    // No lock held: a host may prepare again from inside this call.
    reportLatency();
    return true;
}

void CorrectorSetup::keepFir (std::vector<float> taps, int centre, double latencyMs)
{
    const std::lock_guard<std::mutex> lock (setupLock);
    fineTaps = std::move (taps);
    fineCentre.store (centre);
    fineLatencyMs = latencyMs;
    stageKeptFir();
}

void CorrectorSetup::dropFir()
{
    const std::lock_guard<std::mutex> lock (setupLock);
    fineTaps.clear();
    fineGeneration.store (0, std::memory_order_release);
}

colvane::state::KeptFir CorrectorSetup::keptFir() const
{
    const std::lock_guard<std::mutex> lock (setupLock);
    return { fineTaps, fineCentre.load(), fineLatencyMs };
}

std::optional<CorrectorSetup::IdleFir> CorrectorSetup::idleFir() const
{
    const std::lock_guard<std::mutex> lock (setupLock);
    if (fineTaps.empty() || fineGeneration.load (std::memory_order_acquire) != 0)
        return std::nullopt;
    return IdleFir { fineLatencyMs, colvane::latencyMs (latencyChoice) };
}

bool CorrectorSetup::restoreKeptFir (std::optional<colvane::state::KeptFir> fir, colvane::LatencyChoice choice)
{
    const std::lock_guard<std::mutex> lock (setupLock);
    fineTaps.clear();
    if (fir)
    {
        fineTaps = std::move (fir->taps);
        fineCentre.store (fir->centre);
        fineLatencyMs = fir->latencyMs;
    }

    latencyChoice = choice;
    const auto correctorChoice = corrector.baseDelay > static_cast<int> (rate * 0.03) ? colvane::LatencyChoice::ms40
                                                                                     : colvane::LatencyChoice::ms20;
    if (latencyChoice == correctorChoice)
    {
        stageKeptFir();
        return false;
    }
    fineGeneration.store (0, std::memory_order_release);
    return true;
}
