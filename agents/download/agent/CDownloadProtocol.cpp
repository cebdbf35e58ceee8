/*
 * Implements the progress counter and the base protocol's shared plumbing. Every read, reset or
 * disable of progress_ takes replyLock_, because reply handlers count into it on the phone's
 * delivery thread. abortSignal falls back to a private event that is never set when no agent is
 * bound. Bind stores the agent, log and instance id that the deriving protocols use for every
 * request.
 */
#include "agents/download/agent/CDownloadProtocol.h"

#include "agents/download/agent/COrvelDownloadAgent.h"

namespace vemo::download {

// Clears every field first, so changed, kind and percent restart at their defaults; only expected
// and enabled carry the new transfer.
void CProgressCounter::Reset(std::uint32_t expectedBytes)
{
    *this = CProgressCounter{};
    expected = expectedBytes;
    enabled = true;
}

// Percent is truncated, not rounded: 1536 done of 4096 expected gives 37.5, stored as 37. changed
// is set only when that whole percentage moves, so small pieces fire no event.
void CProgressCounter::Add(BYTE pieceKind, std::uint32_t pieceAddress, std::uint32_t size)
{
    previousPercent = percent;
    address = pieceAddress;
    lastSize = size;
    kind = pieceKind;
    done += size;
    // An empty transfer stays at 0 rather than dividing by zero.
    percent = done == 0 || expected == 0
        ? 0
        : static_cast<std::uint16_t>(static_cast<double>(done) / static_cast<double>(expected) * 100.0);
    changed = previousPercent != percent;
}

CDownloadProtocol::~CDownloadProtocol() = default;

CProgressCounter CDownloadProtocol::progress() const
{
    std::lock_guard lock(replyLock_);
    return progress_;
}

void CDownloadProtocol::ResetProgress(std::uint32_t expected)
{
    std::lock_guard lock(replyLock_);
    progress_.Reset(expected);
}

void CDownloadProtocol::DisableProgress()
{
    std::lock_guard lock(replyLock_);
    progress_.enabled = false;
}

platform::Waitable& CDownloadProtocol::abortSignal()
{
    return agent_ != nullptr ? agent_->abortedEvent() : neverAborted_;
}

void CDownloadProtocol::Bind(COrvelDownloadAgent* agent, CDebugLog* log, SHORT instanceId)
{
    agent_ = agent;
    log_ = log;
    instanceId_ = instanceId;
}

} // namespace vemo::download
