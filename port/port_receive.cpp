// Receiving: the line settings per packet kind with the pause and resume
// of the receive loop, the receive thread (one poll() on the device and a
// wake-up), frame assembly within the read limit, decoding by the port's
// rules and the dispatch of frames.
#include <cstring>

#include "ahdlc/ahdlc.h"
#include "component/CTraceLog.h"
#include "platform/tick.h"
#include "port/COrvelSerialPort.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/streaming.h"

namespace vemo::port {

namespace {

enum class Match { NoRequest, Matched, Mismatch };

} // namespace

HRESULT COrvelSerialPort::applyPacketSettings(const CDiagPacket& packet)
{
    int rate;
    {
        com::ObjectLock guard(*this);
        if (packet.kind == appliedKind_) {
            return S_OK;
        }
        if (!open_.load()) {
            return E_FAIL;
        }
        appliedKind_ = packet.kind;
    }
    rate = rateOf(packet);
    // The object lock is not held across the pause: the receive thread may
    // need it (SetPortMode) before it can answer.
    if (!changeRxLoop(false)) {
        return E_FAIL;
    }
    {
        std::lock_guard device(deviceLock_);
        if (!device_.setBaudRate(static_cast<std::uint32_t>(rate))) {
            COMPONENT_TRACE("%s: SetCommState failed %d\n", component::timeStamp(), rate);
        }
    }
    {
        com::ObjectLock guard(*this);
        appliedBaud_ = rate;
    }
    if (packet.text) {
        // The text sender reads the answer itself: the loop stays paused.
        return S_OK;
    }
    return changeRxLoop(true) ? S_OK : E_FAIL;
}

bool COrvelSerialPort::changeRxLoop(bool run)
{
    if (run) {
        COMPONENT_TRACE("%s: ResumeRxLoop\n", component::timeStamp());
    } else {
        COMPONENT_TRACE("%s: PauseRxLoop\n", component::timeStamp());
    }
    std::unique_lock control(controlLock_);
    if (receiveExit_) {
        return false;
    }
    wantRunning_ = run;
    const std::uint64_t request = ++controlRequested_;
    receiveWakeup_.set();
    controlDone_.wait(control, [&] { return controlDoneCount_ >= request || receiveExit_; });
    return controlDoneCount_ >= request;
}

void COrvelSerialPort::receiveThread()
{
    component::CTraceLog::ThreadScope scope(trace_, "Receive");
    VEMO_BIND_THREAD_CHECKER(receiver_);
    bool usb;
    std::uint32_t readLimit;
    {
        com::ObjectLock guard(*this);
        usb = usb_;
        readLimit = settings_.readLimit;
    }
    const std::size_t bufferSize = usb ? 40960 : 4096;
    COMPONENT_TRACE("%s: RxLoop Starting\n", component::timeStamp());
    COMPONENT_TRACE("%s: Rx buffer size %d\n", component::timeStamp(), static_cast<int>(bufferSize));
    std::vector<std::uint8_t> buffer(bufferSize);
    fragments_.clear();
    fragmentSizes_.clear();
    fragments_.reserve(readLimit + bufferSize);
    std::size_t maxFragments = 0;
    bool running = false;
    bool lost = false;
    secrets::SecretStream secrets;
    for (;;) {
        {
            std::lock_guard control(controlLock_);
            if (receiveExit_) {
                break;
            }
            if (controlDoneCount_ < controlRequested_) {
                if (wantRunning_ != running) {
                    running = wantRunning_;
                    if (running) {
                        std::lock_guard device(deviceLock_);
                        (void)device_.purge(platform::Direction::Input);
                        lost = false;
                        COMPONENT_TRACE("%s: Rx loop resumed\n", component::timeStamp());
                    } else {
                        COMPONENT_TRACE("%s: Rx loop paused\n", component::timeStamp());
                    }
                }
                controlDoneCount_ = controlRequested_;
                controlDone_.notify_all();
            }
        }
        if (!running || lost) {
            receiveWakeup_.wait(platform::kInfinite);
            receiveWakeup_.consume();
            continue;
        }
        auto status = device_.waitReadable(platform::kInfinite, receiveWakeup_);
        if (status == platform::IoStatus::Cancelled) {
            receiveWakeup_.consume();
            continue;
        }
        if (status == platform::IoStatus::Ok) {
            const auto got = device_.read(buffer);
            if (got.ok() && got.count != 0) {
                stats_.bytesReceived += static_cast<std::uint32_t>(got.count);
                if (traceLevel_.load() == 2) {
                    hexDump('>', buffer.data(), got.count, secrets);
                } else {
                    secrets.lose(); // not followed: masked up to the next flag
                }
                receiveBytes(buffer.data(), got.count, readLimit);
                maxFragments = std::max(maxFragments, fragmentSizes_.size());
                continue;
            }
            if (got.ok()) {
                continue;
            }
            status = got.status;
        }
        // A device that failed or went away is not read again until the
        // next resume; the loop keeps answering its control channel.
        COMPONENT_TRACE("%s: ReadFile GetLastError %d\n", component::timeStamp(), static_cast<int>(status));
        lost = true;
        if (usb || status == platform::IoStatus::DeviceLost) {
            // A device that went away (any failure of a USB one; a hang-up,
            // end of file or I/O error of any other): the monitor takes the
            // port down and gives its requests back.
            deviceGone_.set();
        }
    }
    COMPONENT_TRACE("%s: Max Rx buffer pool %d\n", component::timeStamp(), 1);
    COMPONENT_TRACE("%s: Max fragment count %d\n", component::timeStamp(), static_cast<int>(maxFragments));
    COMPONENT_TRACE("%s: Max RdPort free %d\n", component::timeStamp(), 1);
    COMPONENT_TRACE("%s: Max RdPort pending %d\n", component::timeStamp(), 1);
    fragments_.clear();
    fragmentSizes_.clear();
}

void COrvelSerialPort::receiveBytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t readLimit)
{
    VEMO_CHECK_THREAD(receiver_);
    std::size_t at = 0;
    while (at < count) {
        const auto* flag = static_cast<const std::uint8_t*>(std::memchr(bytes + at, ahdlc::kFlag, count - at));
        if (flag == nullptr) {
            fragments_.insert(fragments_.end(), bytes + at, bytes + count);
            fragmentSizes_.push_back(count - at);
            if (fragments_.size() > readLimit) {
                const std::size_t before = fragments_.size();
                int removed = 0;
                while (fragments_.size() > readLimit && !fragmentSizes_.empty()) {
                    fragments_.erase(fragments_.begin(),
                        fragments_.begin() + static_cast<std::ptrdiff_t>(fragmentSizes_.front()));
                    fragmentSizes_.pop_front();
                    ++removed;
                }
                COMPONENT_TRACE("%s: Reached read limit at %u bytes, removed %d fragments, reduced to %u bytes.\n",
                    component::timeStamp(), static_cast<unsigned>(before), removed,
                    static_cast<unsigned>(fragments_.size()));
            }
            return;
        }
        const std::size_t piece = static_cast<std::size_t>(flag - (bytes + at)) + 1;
        if (fragments_.size() + piece > kMaxEncoded) {
            if (piece > kMaxEncoded) {
                COMPONENT_TRACE("%s: Defragment buffer overrun 2\n", component::timeStamp());
                fragments_.clear();
            } else {
                COMPONENT_TRACE("%s: Defragment buffer overrun 1\n", component::timeStamp());
                fragments_.assign(bytes + at, bytes + at + piece);
            }
        } else {
            fragments_.insert(fragments_.end(), bytes + at, bytes + at + piece);
        }
        fragmentSizes_.clear();
        if (!fragments_.empty()) {
            decodeFrame(fragments_);
        }
        fragments_.clear();
        at += piece;
    }
}

void COrvelSerialPort::decodeFrame(std::vector<std::uint8_t>& frame)
{
    if (frame.size() <= 3) {
        enPhoneMode mode;
        {
            com::ObjectLock guard(*this);
            mode = mode_;
        }
        if (mode != modeStreamDownload) {
            COMPONENT_TRACE("%s Received runt frame, size=%d\n", component::timeStamp(),
                static_cast<int>(frame.size()));
        }
        return;
    }
    std::size_t size = 0;
    if (ahdlc::decodeFrame(frame, size) != ahdlc::DecodeStatus::Ok) {
        COMPONENT_TRACE("%s: HDLC decode failed %d\n", component::timeStamp(), static_cast<int>(frame.size()));
        return;
    }
    dispatchFrame(frame.data(), size);
}

void COrvelSerialPort::setInFlight(const PacketPtr& packet)
{
    std::lock_guard slot(slotLock_);
    inFlight_ = packet;
    packet->replied = false;
}

PacketPtr COrvelSerialPort::clearInFlight()
{
    std::lock_guard slot(slotLock_);
    return std::exchange(inFlight_, nullptr);
}

namespace {

// The phone's refusals echo the refused request after their own code: the
// error replies 19 to 24 (bad command, parameters, length, device, vocoder
// error, mode), and the two that the phone's modules read as answers of
// their own, 0x42 (service programming code refused in this mode) and 0x47
// (refused by the phone's security). Without the last two such a refusal
// would be dropped and its sender would wait for its time-out instead.
bool isRefusalCode(std::uint8_t code)
{
    return (code >= 19 && code <= 24) || code == 0x42 || code == 0x47;
}

} // namespace

bool COrvelSerialPort::matchInFlight(const std::uint8_t* payload, std::size_t size, bool unconditional)
{
    PacketPtr early;
    PacketPtr matched;
    bool ended = false;
    {
        std::lock_guard slot(slotLock_);
        if (!inFlight_) {
            return false;
        }
        if (!unconditional) {
            const std::uint8_t command = inFlight_->commandByte();
            const bool matches = (size >= 1 && payload[0] == command)
                || (size >= 2 && isRefusalCode(payload[0]) && payload[1] == command);
            if (!matches) {
                return false;
            }
        }
        inFlight_->payload.assign(payload, payload + size);
        matched = std::move(inFlight_);
        matched->replied = true;
        // A waiting sender is woken from here, and an asynchronous reply
        // goes to the clients from here, one thread sooner each; a request
        // whose echo must reach the clients first is completed by its
        // writer (the transmit thread or the sender itself), and so is an
        // empty reply, which its writer takes for a failed try.
        if (!matched->configurationChange() && (matched->synchronous || size != 0)) {
            early = matched;
        }
        // An asynchronous diagnostic request ends here too: its requester's
        // next request need not wait for the writer to step back. The
        // switch to the boot loader (0x3A) is ended by its writer, which
        // keeps later diagnostic packets from the boot loader.
        ended = early && early->endsOnReply();
        matched->endedByReply = ended;
    }
    // The phone answered: the port is active, and a reply to a later try
    // counts as a successful retry. (Noted before the wake-up, so the woken
    // writer does not meet the object lock held here.)
    {
        com::ObjectLock guard(*this);
        active_ = true;
        lastHeard_ = GetTickCount();
    }
    if (matched->attempt >= 2) {
        ++successfulRetries_;
    }
    if (ended) {
        // An asynchronous reset the phone accepted holds the line before
        // the line is free (completeSuccess does it for the rest).
        if (acceptsReset(*matched)) {
            holdForReset();
        }
        freeLineAfterReply(matched);
    }
    // One wake-up reaches the sender: on its packet when the transmit thread
    // wrote it, on the request slot when it wrote the packet itself.
    if (early && early->complete(S_OK) && !early->synchronous) {
        BroadcastPacket({early->payload, early->cat, 0, early->requesterInstanceId, early->requesterCallbackCode});
    }
    replyArrived_.notify_all();
    return true;
}

void COrvelSerialPort::freeLineAfterReply(const PacketPtr& packet)
{
    // Before the line is free, so the next writer's mark is not undone.
    commandInProgress_ = false;
    bool queued;
    {
        std::lock_guard queue(queueLock_);
        if (startedHere_ == packet) {
            startedHere_.reset(); // the transmit thread never takes it
        } else if (current_ == packet) {
            transmitting_ = false; // the transmit thread only steps back
        }
        // A sender still between its write and the hand-over gives it
        // to nobody.
        packet->lineFreed = true;
        queued = !queue_.empty();
    }
    if (queued) {
        queueWake_.notify_all();
    }
}

void COrvelSerialPort::dispatchFrame(const std::uint8_t* payload, std::size_t size)
{
    const int first = size != 0 ? payload[0] : -1;
    int kind;
    enPhoneMode mode;
    LONG baud;
    {
        com::ObjectLock guard(*this);
        kind = appliedKind_;
        mode = mode_;
        baud = appliedBaud_;
    }
    ++receivedFrames_;
    if (trace_.IsOpen()) {
        // The error field of a status reply is shown only when the reply holds it.
        if (first == protocol::DIAG_STATUS_F && size >= 34) {
            const int er = protocol::loadU16(payload + 32);
            trace_.Print("%s: %6d: R: %3d     %6d size: %4d\tER:%d\n", component::timeStamp(),
                static_cast<int>(receivedFrames_), first, static_cast<int>(baud), static_cast<int>(size), er);
        } else {
            trace_.Print("%s: %6d: R: %3d     %6d size: %4d\n", component::timeStamp(),
                static_cast<int>(receivedFrames_), first, static_cast<int>(baud), static_cast<int>(size));
        }
    }
    bool broadcast = false;
    bool requestOut;
    {
        std::lock_guard slot(slotLock_);
        requestOut = inFlight_ != nullptr;
    }
    switch (kind) {
    case kindDiag38400:
    case kindDiag115200:
        if (size != 0 && protocol::unaskedPacket(payload[0])) {
            if (requestOut && matchInFlight(payload, size, false)) {
                return;
            }
            BroadcastPacket({std::vector<std::uint8_t>(payload, payload + size), eventPhoneRaw, 0, -1, 0});
            broadcast = true;
        } else if (!requestOut) {
            COMPONENT_TRACE("DM Packet is dropped %d\n", first);
            ++droppedNoMatch_;
        } else if (matchInFlight(payload, size, false)) {
            return;
        }
        break;
    case kindDownload:
        if (!matchInFlight(payload, size, true)) {
            COMPONENT_TRACE("Packet is dropped %d\n", first);
        }
        return;
    case kindStreamDownload: {
        // The programmer's hello reply, and nothing else that begins with
        // its code: a diagnostic phone's memory peek reply that comes after
        // its sender gave up (a phone slow under load) is no word of a
        // programmer, and taking it would refuse every plain request.
        const bool hello = protocol::streaming::isHelloReply({payload, size});
        if (hello && requestOut) {
            matchInFlight(payload, size, true);
        }
        BroadcastPacket({std::vector<std::uint8_t>(payload, payload + size), eventStreamDownload, 0, -1, 0});
        broadcast = true;
        if (hello && mode != modeStreamDownload) {
            changeMode(modeStreamDownload, false);
            component::EventPacket report;
            report.cat = eventPhoneControl;
            {
                com::ObjectLock guard(*this);
                report.eventType = status_;
                report.requesterCallbackCode = static_cast<ULONG>(mode_);
            }
            BroadcastPacket(std::move(report));
        }
        break;
    }
    default: return;
    }
    if (broadcast) {
        com::ObjectLock guard(*this);
        if (mode_ != modeNone) {
            lastHeard_ = GetTickCount();
        }
    }
}

} // namespace vemo::port
