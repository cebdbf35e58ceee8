// The download agent's reply routing: the phone's replies and port events
// (IOrvelConnectionEvents::Event) go to the active protocol under the reply
// lock, or wake the NV waits of the operations and count their progress.
// Event runs on the phone's delivery threads, the rest on the operation's.
#include <algorithm>
#include <cstring>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/nv_transfer.h"
#include "platform/time_scale.h"
#include "platform/waitable.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::download {

CDownloadProtocol* COrvelDownloadAgent::SetActiveProtocol(std::unique_ptr<CDownloadProtocol> protocol)
{
    std::lock_guard lock(replyLock_);
    requestGivenUp_ = false;
    activeProtocol_ = std::move(protocol);
    return activeProtocol_.get();
}

void COrvelDownloadAgent::ClearActiveProtocol()
{
    std::unique_ptr<CDownloadProtocol> ended;
    {
        std::lock_guard lock(replyLock_);
        ended = std::move(activeProtocol_);
    }
    // Deleted outside the lock: it releases the phone, which may call back.
}

void COrvelDownloadAgent::ClearReplyEvents()
{
    response_.reset();
    timeout_.reset();
}

bool COrvelDownloadAgent::WaitNvWriteReply(WORD& status)
{
    if (!waitNvReply(protocol::DIAG_NV_WRITE_F, nullptr, status)) {
        return false;
    }
    return status == 0 || status == 6 || status == 7;
}

bool COrvelDownloadAgent::WaitNvReadReply(BYTE* reply, WORD& status)
{
    if (!waitNvReply(protocol::DIAG_NV_READ_F, reply, status)) {
        return false;
    }
    return status == 0 || status == 5 || status == 6 || status == 8;
}

bool COrvelDownloadAgent::waitNvReply(BYTE command, BYTE* reply, WORD& status)
{
    platform::Waitable* const waits[] = {&response_, &timeout_};
    const platform::WaitResult waited = platform::waitForAny(waits,
        platform::scaled(platform::Milliseconds(kReplyWaitTimeout)));
    if (!waited.signaled()) {
        status = kWaitFailed;
        return false;
    }
    if (waited.index != 0) {
        status = kWaitTimedOutByPort;
        return false;
    }
    std::lock_guard lock(replyLock_);
    const auto parsed = protocol::nv::parseReply(std::span(reply_).first(std::min(replySize_, reply_.size())), command);
    if (!parsed) {
        status = kWaitOtherReply;
        return false;
    }
    status = parsed->status;
    if (status == 0 && reply != nullptr) {
        std::memcpy(reply, reply_.data(), kNvReplySize);
    }
    return true;
}

void COrvelDownloadAgent::ResetNvProgress(std::uint32_t requests)
{
    std::lock_guard lock(replyLock_);
    nvProgress_.Reset(requests);
}

void COrvelDownloadAgent::AddNvProgress(BYTE kind, WORD item)
{
    std::lock_guard lock(replyLock_);
    nvProgress_.Add(kind, item, 1);
}

HRESULT COrvelDownloadAgent::Event(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType,
    SHORT RequesterInstanceId, ULONG RequesterCallbackCode)
{
    // The lock is held for the whole routing, so a protocol is never
    // deleted while it handles a reply.
    std::lock_guard lock(replyLock_);
    routeEvent(PacketSize, Data, Cat, EventType, RequesterInstanceId, RequesterCallbackCode, true);
    return S_OK;
}

HRESULT COrvelDownloadAgent::TryEvent(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType,
    SHORT RequesterInstanceId, ULONG RequesterCallbackCode)
{
    // Never waits: the operation thread holds the lock only for a moment,
    // and Event on the delivery thread may hold it across a progress event.
    std::unique_lock lock(replyLock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return S_FALSE;
    }
    return routeEvent(PacketSize, Data, Cat, EventType, RequesterInstanceId, RequesterCallbackCode, false) ? S_OK
                                                                                                           : S_FALSE;
}

bool COrvelDownloadAgent::routeEvent(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType,
    SHORT RequesterInstanceId, ULONG RequesterCallbackCode, bool mayCallOut)
{
    // The phone hands every client every event: keep this agent's replies
    // and the port's streaming-download replies, whoever asked for them.
    if (RequesterInstanceId != instanceId() && Cat != eventStreamDownload) {
        return true;
    }
    if (activeProtocol_) {
        if (!mayCallOut) {
            return false; // its handlers fire progress and refusal events
        }
        activeProtocol_->PhoneResponse(PacketSize, Data, Cat, EventType, RequesterInstanceId, RequesterCallbackCode);
        return true;
    }
    if (Cat == eventStreamDownload || Cat == eventDownload) {
        return true;
    }
    const CProgressCounter counter = nvProgress_;
    if (EventType == 7) {
        // the port gave the request up: the waiting operation stops early
        timeout_.set();
        return true;
    }
    const bool progress = Cat == eventPhoneRaw && counter.enabled && counter.changed
        && (counter.kind == CProgressCounter::kindNvWrite || counter.kind == CProgressCounter::kindNvRead);
    if (progress && !mayCallOut) {
        return false;
    }
    reply_.fill(0);
    replySize_ = Data == nullptr || PacketSize <= 0
        ? 0
        : std::min<std::size_t>(static_cast<std::size_t>(PacketSize), reply_.size());
    if (replySize_ > 0) {
        std::memcpy(reply_.data(), Data, replySize_);
    }
    response_.set();
    if (progress) {
        if (counter.kind == CProgressCounter::kindNvWrite) {
            FireNvBackupEvent(nvevent::kNvWriteProgress, 0, counter.percent, static_cast<USHORT>(counter.address));
        } else {
            FireNvBackupEvent(nvevent::kNvReadProgress, 0, counter.percent, static_cast<USHORT>(counter.address));
        }
    }
    return true;
}

} // namespace vemo::download
