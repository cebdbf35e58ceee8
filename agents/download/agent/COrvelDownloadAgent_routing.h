// COrvelDownloadAgent, continued: the reply routing, the active protocol, the
// NV waits and their progress (download_agent_routing.cpp). A part of the
// class's declaration, included inside the class body by COrvelDownloadAgent.h
// alone; it opens with its own access label.

public:
// Makes `protocol` the one that receives the phone's replies until the
// operation ends (or ClearActiveProtocol); the agent owns it.
CDownloadProtocol* SetActiveProtocol(std::unique_ptr<CDownloadProtocol> protocol);
void ClearActiveProtocol();
// The port gave a request of the active protocol up (the phone went or
// its port closed): the write engines stop as for an abort, and the
// operation reports its failure. Cleared when a protocol becomes active.
void NoteRequestGivenUp()
{
    requestGivenUp_ = true;
}
bool RequestGivenUp() const
{
    return requestGivenUp_.load();
}
// The response and time-out events that the routing signals for
// replies outside a protocol (auto-reset).
platform::Event& responseEvent()
{
    return response_;
}
platform::Event& timeoutEvent()
{
    return timeout_;
}

// The NV waits. Clear both events before sending the request, then
// wait: for at most kReplyWaitTimeout (scaled) for a reply or the
// port's report that the request failed. `status` is the NV status, or
// kWaitTimedOutByPort (the port gave up), kWaitOtherReply (a reply of
// another command, or shorter than an NV reply), kWaitFailed (no reply
// in time). A write succeeds with status 0, 6 or 7; a read with 0 (the
// whole 133-byte reply then goes to `reply` when given), 5, 6 or 8.
static constexpr WORD kWaitTimedOutByPort = 0xFFFE;
static constexpr WORD kWaitOtherReply = 0xFFFD;
static constexpr WORD kWaitFailed = 0xFFFC;
static constexpr std::size_t kNvReplySize = protocol::nv::kPacketSize;
void ClearReplyEvents();
bool WaitNvWriteReply(WORD& status);
bool WaitNvReadReply(BYTE* reply, WORD& status);
// The NV transfer's progress: reset with the number of requests, one
// piece per request added before it is sent; the routing reports the
// percentage reached when the reply of a piece that changed it arrives
// (NvBackupEvent 153 for writes, 167 for reads).
void ResetNvProgress(std::uint32_t requests);
void AddNvProgress(BYTE kind, WORD item);

private:
bool waitNvReply(BYTE command, BYTE* reply, WORD& status);
// Event's routing under the reply lock; false, with nothing done, for
// an event that needs a call out (a protocol's handler, a progress
// event) when `mayCallOut` is false.
bool routeEvent(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
    ULONG RequesterCallbackCode, bool mayCallOut);
