// Sending: Send and SendSync, the transmit queue and thread, the write
// with its repair, the wait for the reply, text commands and completion.
#include <algorithm>
#include <cstring>

#include "component/CTraceLog.h"
#include "platform/serial/port_map.h"
#include "platform/tick.h"
#include "platform/time_scale.h"
#include "port/COrvelSerialPort.h"
#include "protocol/diag_commands.h"

namespace vemo::port {

namespace {

using namespace std::chrono_literals;

// Diagnostic packets counted process-wide for the "first commands" list.
std::atomic<std::uint32_t> diagPacketsInProcess{0};

// The system's second for a phone that accepted a reset to go down before
// it is probed (the phone component waits as long before it asks for a
// detection run).
constexpr std::uint32_t kResetQuietMs = 1000;

bool validKind(LONG kind)
{
    return kind == kindText19200 || kind == kindText115200 || kind == kindDiag38400 || kind == kindDiag115200
        || kind == kindDownload || kind == kindStreamDownload;
}

} // namespace

HRESULT COrvelSerialPort::Send(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
    ULONG RequesterCallbackCode)
{
    if (!open_.load() || Cat == eventPolling) {
        return E_FAIL;
    }
    if (Cat == eventPortControl) {
        pollingEnabled_ = EventType != 0;
        return S_OK;
    }
    int kind;
    {
        com::ObjectLock guard(*this);
        if (status_ != phoneStatusReady && mspStatus_ != phoneStatusMspReady) {
            return ORVEL_E_PHONE_NOT_READY;
        }
        kind = Cat == eventDownload      ? kindDownload
            : Cat == eventStreamDownload ? kindStreamDownload
            : nominalRate_ == 115200     ? kindDiag115200
                                         : kindDiag38400;
        if (refusesDiagnostic(kind, Cat)) {
            return ORVEL_E_PHONE_NOT_READY;
        }
    }
    if (PacketSize <= 0 || Data == nullptr) {
        return E_FAIL;
    }
    auto packet = std::make_shared<CDiagPacket>();
    if (!packet->encode(std::span<const std::uint8_t>(Data, static_cast<std::size_t>(PacketSize)), kind, false)) {
        return E_FAIL;
    }
    packet->cat = Cat;
    packet->eventType = EventType;
    packet->requesterInstanceId = RequesterInstanceId;
    packet->requesterCallbackCode = RequesterCallbackCode;
    if (Cat == eventStreamDownload) {
        packet->noReply = true;
        packet->tries = 1;
    }
    if (EventType != 0) {
        packet->perTryTimeout = static_cast<std::uint32_t>(EventType);
    }
    if (protocol::sentWithoutReply(Data[0])) {
        packet->noReply = true;
        packet->tries = 1;
    }
    return enqueue(packet, false, false, 0, nullptr, nullptr);
}

HRESULT COrvelSerialPort::SendSync(LONG requestSize, BYTE* Request, enEventCat Cat, LONG EventType, ULONG Timeout,
    SHORT* responseSize, BYTE* Response)
{
    return sendSynchronous(requestSize, Request, Cat, EventType, Timeout, std::nullopt, responseSize, Response);
}

HRESULT COrvelSerialPort::sendSynchronous(LONG requestSize, BYTE* Request, enEventCat Cat, LONG EventType,
    ULONG Timeout, std::optional<std::uint32_t> waitOverride, SHORT* responseSize, BYTE* Response)
{
    if (!open_.load()) {
        return E_FAIL;
    }
    int kind;
    {
        com::ObjectLock guard(*this);
        if (status_ != phoneStatusReady && mspStatus_ != phoneStatusMspReady && Cat != eventPolling) {
            return ORVEL_E_PHONE_NOT_READY;
        }
        kind = Cat == eventDownload ? kindDownload : nominalRate_ == 115200 ? kindDiag115200 : kindDiag38400;
        if (refusesDiagnostic(kind, Cat)) {
            return ORVEL_E_PHONE_NOT_READY;
        }
    }
    if (Cat == eventStreamDownload || requestSize <= 0 || Request == nullptr) {
        return E_FAIL;
    }
    if (Cat == eventPolling) {
        // The port's own probes name their kind.
        if (!validKind(EventType)) {
            return E_INVALIDARG;
        }
        kind = static_cast<int>(EventType);
    }
    auto packet = std::make_shared<CDiagPacket>();
    const bool text = kind == kindText19200 || kind == kindText115200;
    if (!packet->encode(std::span<const std::uint8_t>(Request, static_cast<std::size_t>(requestSize)), kind, text)) {
        return E_FAIL;
    }
    packet->perTryTimeout = Cat == eventPolling ? pollTimeout_.load()
        : EventType != 0                        ? static_cast<std::uint32_t>(EventType)
                                                : static_cast<std::uint32_t>(Timeout);
    packet->cat = Cat;
    packet->eventType = EventType;
    packet->synchronous = Timeout != 0;
    // The sender's margin beyond its time-out is a designed wait (scaled).
    const std::uint32_t waitTime = waitOverride.value_or(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(Timeout) + platform::scaledMs(10000), 0xFFFFFFFEu)));
    return enqueue(packet, Cat == eventPolling, true, waitTime, responseSize, Response);
}

HRESULT COrvelSerialPort::enqueue(const PacketPtr& packet, bool front, bool wait, std::uint32_t waitTime,
    SHORT* responseSize, BYTE* response)
{
    if (!open_.load()) {
        return E_FAIL;
    }
    setTries(*packet);
    const Road road = placePacket(packet, front, wait);
    if (road == Road::Refused) {
        return E_FAIL;
    }
    if (road == Road::StartHere) {
        startPacketHere(packet);
        return S_OK;
    }
    if (road != Road::WriteHere) {
        queueWake_.notify_all();
    }
    if (!wait) {
        return S_OK;
    }
    if (!packet->synchronous) {
        // No reply event: the packet goes on as an asynchronous one.
        return ORVEL_E_TIMEOUT;
    }
    if (road == Road::WriteHere) {
        return writeAndWait(packet, waitTime, responseSize, response);
    }
    return waitQueued(packet, waitTime, responseSize, response);
}

void COrvelSerialPort::setTries(CDiagPacket& packet)
{
    const std::uint8_t first = packet.commandByte();
    if (packet.perTryTimeout >= 6000) {
        packet.tries = 1;
    }
    if (first == protocol::DIAG_NV_WRITE_F && packet.perTryTimeout < 1000) {
        packet.perTryTimeout = 7500;
        packet.tries = 2;
    }
    if (first == protocol::DIAG_NV_READ_F && packet.perTryTimeout < 1000) {
        packet.perTryTimeout = 2000;
    }
}

COrvelSerialPort::Road COrvelSerialPort::placePacket(const PacketPtr& packet, bool front, bool wait)
{
    // A synchronous sender that finds the queue empty and the transmit thread
    // idle writes its packet itself and waits for the reply on its own thread:
    // the receive thread then wakes it directly, with no thread in between.
    // Order is kept (nothing is queued ahead of it) and so is the one writer
    // (the transmit thread takes nothing while a sender writes).
    // An asynchronous sender that finds the line free the same way writes
    // the first try itself and leaves the reply and any further tries to the
    // transmit thread, so the request goes out without a thread hand-off.
    std::lock_guard queue(queueLock_);
    if (transmitExit_ || !open_.load()) {
        return Road::Refused;
    }
    const bool lineFree = queue_.empty() && !transmitting_ && !senderWriting_ && !startedHere_
        && (!probesOnly() || packet->cat == eventPolling);
    if (wait && packet->synchronous && lineFree) {
        senderWriting_ = true;
        VEMO_BIND_THREAD_CHECKER(writer_);
        return Road::WriteHere;
    }
    if (!wait && lineFree && !packet->noReply && !packet->text) {
        senderWriting_ = true;
        VEMO_BIND_THREAD_CHECKER(writer_);
        return Road::StartHere;
    }
    if (front) {
        queue_.push_front(packet);
    } else {
        queue_.push_back(packet);
    }
    return Road::Queued;
}

HRESULT COrvelSerialPort::writeAndWait(const PacketPtr& packet, std::uint32_t waitTime, SHORT* responseSize,
    BYTE* response)
{
    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t start = GetTickCount();
    const bool paused = modeState_.load() == modeStateChangePause;
    const auto end = runPacket(packet,
        paused ? std::nullopt : std::optional(started + std::chrono::milliseconds(waitTime)));
    bool handOver;
    {
        std::lock_guard queue(queueLock_);
        senderWriting_ = false;
        handOver = !queue_.empty() || transmitExit_;
    }
    // Packets queued meanwhile go to the transmit thread, and a close
    // waits for the writer to step back; otherwise nobody is woken.
    if (handOver) {
        queueWake_.notify_all();
    }
    if (end == PacketEnd::TimedOut) {
        COMPONENT_TRACE("%s: [Cmd Tag: %d TIMEDOUT, Time Elasped: %d ms]\n", component::timeStamp(),
            static_cast<int>(packet->tag), static_cast<int>(platform::tickElapsed(start, GetTickCount())));
        return ORVEL_E_TIMEOUT;
    }
    return finishWait(packet, packet->state(), responseSize, response);
}

HRESULT COrvelSerialPort::waitQueued(const PacketPtr& packet, std::uint32_t waitTime, SHORT* responseSize,
    BYTE* response)
{
    const std::uint32_t start = GetTickCount();
    const bool paused = modeState_.load() == modeStateChangePause;
    auto state = packet->wait(paused ? std::nullopt : std::optional(std::chrono::milliseconds(waitTime)),
        [this] { return !open_.load(); });
    if (!state) {
        if (packet->abandon()) {
            const int waited = static_cast<int>(platform::tickElapsed(start, GetTickCount()));
            if (!open_.load()) {
                COMPONENT_TRACE("%s: [Cmd Tag: %d ABORTED, Time Elasped: %d ms]\n", component::timeStamp(),
                    static_cast<int>(packet->tag), waited);
                return E_FAIL;
            }
            COMPONENT_TRACE("%s: [Cmd Tag: %d TIMEDOUT, Time Elasped: %d ms]\n", component::timeStamp(),
                static_cast<int>(packet->tag), waited);
            return ORVEL_E_TIMEOUT;
        }
        state = packet->state(); // decided while the wait ended
    }
    return finishWait(packet, *state, responseSize, response);
}

HRESULT COrvelSerialPort::finishWait(const PacketPtr& packet, CDiagPacket::State state, SHORT* responseSize,
    BYTE* response)
{
    if (state != CDiagPacket::State::Completed) {
        return packet->result();
    }
    if (responseSize != nullptr && response != nullptr) {
        const std::size_t room = *responseSize > 0 ? static_cast<std::size_t>(*responseSize) : 0;
        std::memset(response, 0, room);
        if (room < packet->payload.size()) {
            return ORVEL_E_BUFFER_TOO_SMALL;
        }
        // A frame with an empty body leaves the payload without storage.
        std::copy(packet->payload.begin(), packet->payload.end(), response);
        *responseSize = static_cast<SHORT>(packet->payload.size());
        // The reply may have woken us before the transmit thread noted its end.
        COMPONENT_TRACE("\t\t\t\t Sync response time %d mS\n",
            static_cast<int>(platform::tickElapsed(packet->sendTick, GetTickCount())));
    }
    return S_OK;
}

void COrvelSerialPort::startPacketHere(const PacketPtr& packet)
{
    beginPacket(*packet);
    packet->begun = true;
    packet->attempt = 1;
    // A write that failed is not repaired here (the repair waits for
    // seconds, and the sender may hold its own locks): the transmit thread
    // makes the first try again, with its repair.
    const bool written = SUCCEEDED(sendHdlcCommand(packet, false));
    // A request that its reply will end is watched rather than waited for:
    // the transmit thread takes it only if its first try runs out of time
    // unanswered, so an answered one costs that thread no wake-up. (During
    // a mode change a try has no time limit: the thread takes it at once.)
    if (written && packet->endsOnReply() && modeState_.load() != modeStateChangePause) {
        packet->watchUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(packet->perTryTimeout);
    }
    bool closing;
    bool wake = true;
    {
        std::lock_guard queue(queueLock_);
        closing = transmitExit_;
        if (!closing) {
            packet->writtenBySender = written;
            if (packet->lineFreed) {
                // Answered already and ended by the receive thread: the line
                // is free for what was queued meanwhile.
                wake = !queue_.empty();
            } else {
                startedHere_ = packet;
                // A thread watching an earlier packet looks at this one when
                // that one's time runs out, unless this one's runs out first.
                wake = !packet->watchUntil || !watchDue_ || *packet->watchUntil < *watchDue_;
            }
            senderWriting_ = false;
        }
    }
    // A close that came meanwhile gives it back before it stops waiting
    // for this sender; otherwise the transmit thread takes it.
    if (closing) {
        clearInFlight();
        commandInProgress_ = false;
        giveBack(packet, E_FAIL);
        std::lock_guard queue(queueLock_);
        senderWriting_ = false;
    }
    if (wake) {
        queueWake_.notify_all();
    }
}

PacketPtr COrvelSerialPort::takeNextPacket()
{
    std::unique_lock queue(queueLock_);
    transmitting_ = false;
    current_.reset();
    for (;;) {
        if (transmitExit_) {
            return nullptr;
        }
        if (startedHere_) {
            // A watched packet keeps the line until its reply frees it or
            // its first try runs out; only then is it this thread's.
            const auto due = startedHere_->watchUntil;
            if (due && std::chrono::steady_clock::now() < *due) {
                watchDue_ = due;
                queueWake_.wait_until(queue, *due);
                watchDue_.reset();
                continue;
            }
            transmitting_ = true;
            VEMO_BIND_THREAD_CHECKER(writer_);
            current_ = std::exchange(startedHere_, nullptr);
            return current_;
        }
        // A sender writing its own packet keeps the device; during a
        // detection run, and from a reset until one has ended, only the
        // probes pass.
        if (!senderWriting_ && !queue_.empty() && (!probesOnly() || queue_.front()->cat == eventPolling)) {
            current_ = std::move(queue_.front());
            queue_.pop_front();
            transmitting_ = true;
            VEMO_BIND_THREAD_CHECKER(writer_);
            return current_;
        }
        queueWake_.wait(queue);
    }
}

void COrvelSerialPort::transmitThread()
{
    component::CTraceLog::ThreadScope scope(trace_, "Transmit");
    while (PacketPtr packet = takeNextPacket()) {
        if (packet->abandoned()) {
            COMPONENT_TRACE("SendSync cmd %d has abandoned.\n", static_cast<int>(packet->tag));
            continue;
        }
        if (runPacket(packet, std::nullopt) == PacketEnd::Exiting) {
            break;
        }
    }
    PacketPtr started;
    {
        std::lock_guard queue(queueLock_);
        transmitting_ = false;
        current_.reset();
        started = std::exchange(startedHere_, nullptr);
    }
    clearInFlight();
    // A packet its sender started that this thread never took.
    if (started) {
        commandInProgress_ = false;
        giveBack(started, E_FAIL);
    }
}

COrvelSerialPort::PacketEnd COrvelSerialPort::runPacket(const PacketPtr& packet,
    std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // A packet its sender started has begun, and may have had its first write.
    const bool written = std::exchange(packet->writtenBySender, false);
    if (!std::exchange(packet->begun, false) && !admitPacket(packet)) {
        return PacketEnd::Done;
    }
    return endPacket(packet, tryPacket(packet, deadline, written));
}

bool COrvelSerialPort::admitPacket(const PacketPtr& packet)
{
    VEMO_CHECK_THREAD(writer_);
    bool refused;
    {
        com::ObjectLock guard(*this);
        refused = refusesDiagnostic(packet->kind, packet->cat);
    }
    if (refused) {
        // Queued before the phone left diagnostic mode: never written.
        COMPONENT_TRACE("%s: [Cmd Tag: %d REFUSED, the phone is in download mode]\n", component::timeStamp(),
            static_cast<int>(packet->tag));
        giveBack(packet, ORVEL_E_PHONE_NOT_READY);
        return false;
    }
    beginPacket(*packet);
    return true;
}

COrvelSerialPort::PacketTries COrvelSerialPort::tryPacket(const PacketPtr& packet,
    std::optional<std::chrono::steady_clock::time_point> deadline, bool written)
{
    const auto stopping = [this] {
        std::lock_guard queue(queueLock_);
        return transmitExit_ || !open_.load();
    };
    const int tries = packet->cat == eventPolling ? static_cast<int>(pollTries_.load()) : packet->tries;
    PacketTries result;
    HRESULT& hr = result.hr;
    int& attempt = result.attempt;
    std::optional<std::uint32_t> lastWrite;
    while (attempt < tries) {
        ++attempt;
        // A started packet's sender numbered its first try before writing.
        const bool startedTry = attempt == 1 && written;
        if (!startedTry) {
            // Every write is the line's writer's. (A packet its sender wrote
            // may be answered, and the line another writer's, before this
            // thread looks at it: its wait then ends at once.)
            VEMO_CHECK_THREAD(writer_);
            packet->attempt = attempt;
        }
        if (!packet->text) {
            if (lastWrite) {
                const auto since = platform::tickElapsed(*lastWrite, GetTickCount());
                if (since < pollTimeout_.load()) {
                    COMPONENT_TRACE("%s: SendHDLCCmd retry in %dmS\n", component::timeStamp(), static_cast<int>(since));
                }
            }
            hr = startedTry ? S_OK : sendHdlcCommand(packet);
            lastWrite = GetTickCount();
            if (FAILED(hr)) {
                COMPONENT_TRACE("%s: SendHDLCCmd returned 0x%X\n", component::timeStamp(), static_cast<unsigned>(hr));
            } else if (!packet->noReply) {
                hr = waitForDmReply(packet, deadline, startedTry ? packet->watchUntil : std::nullopt);
                if (FAILED(hr)) {
                    COMPONENT_TRACE("%s: WaitForDMReply returned 0x%X\n", component::timeStamp(),
                        static_cast<unsigned>(hr));
                }
            }
        } else {
            hr = sendRawCommand(packet);
        }
        result.exiting = stopping();
        if (result.exiting || SUCCEEDED(hr)) {
            break;
        }
        // A sender that writes its own packet tries only within its time.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            result.outOfTime = true;
            break;
        }
    }
    return result;
}

COrvelSerialPort::PacketEnd COrvelSerialPort::endPacket(const PacketPtr& packet, const PacketTries& tries)
{
    const HRESULT hr = tries.hr;
    if (SUCCEEDED(hr) && packet->endedByReply) {
        // Completed, reported and its line freed by the receive thread;
        // another writer may have the line by now.
        return tries.exiting ? PacketEnd::Exiting : PacketEnd::Done;
    }
    // Framed replies count their retries where they are matched.
    if (SUCCEEDED(hr) && tries.attempt >= 2 && packet->text) {
        ++successfulRetries_;
    }
    packet->endTick = GetTickCount();
    if (tries.exiting) {
        // The close or take-down fails what it interrupts: its sender gets
        // E_FAIL, an asynchronous requester hears it given up. A reply that
        // made it still goes to its requester.
        if (FAILED(hr)) {
            giveBack(packet, E_FAIL);
        } else if (packet->noReply) {
            packet->complete(hr);
        } else {
            packet->eventType = 0;
            completeSuccess(packet);
        }
        commandInProgress_ = false;
        return PacketEnd::Exiting;
    }
    if (tries.outOfTime && packet->abandon()) {
        // As for a sender that gives up on a queued packet: no more tries,
        // and nothing is reported to the clients.
        purgeTransmit();
        commandInProgress_ = false;
        return PacketEnd::TimedOut;
    }
    if (!packet->noReply) {
        packet->eventType = 0;
        if (SUCCEEDED(hr)) {
            completeSuccess(packet);
        } else {
            completeFailure(packet);
        }
    } else {
        packet->complete(hr);
    }
    commandInProgress_ = false;
    return PacketEnd::Done;
}

void COrvelSerialPort::beginPacket(CDiagPacket& packet)
{
    if (commandInProgress_.exchange(true)) {
        COMPONENT_TRACE("Cmd in progress is set when it should not.. bad error\n");
    }
    countPacket(packet);
    if (traceLevel_.load() == 2) {
        secrets::SecretStream secrets; // one whole frame
        hexDump('<', packet.encoded.data(), packet.encoded.size(), secrets);
    }
    packet.sendTick = GetTickCount();
}

int COrvelSerialPort::rateOf(const CDiagPacket& packet)
{
    if (packet.text) {
        return packet.kind == kindText115200 ? 115200 : 19200;
    }
    if (packet.cat == eventPolling) {
        return packet.eventType == kindDiag38400 ? 38400 : 115200;
    }
    if (packet.cat == eventDownload || packet.cat == eventStreamDownload) {
        return 115200;
    }
    com::ObjectLock guard(*this);
    return static_cast<int>(nominalRate_);
}

HRESULT COrvelSerialPort::sendHdlcCommand(const PacketPtr& packet, bool repair)
{
    const HRESULT applied = applyPacketSettings(*packet);
    if (FAILED(applied)) {
        return applied;
    }
    if (trace_.IsOpen()) {
        const char letter = packet->cat == eventPolling ? 'P' : packet->synchronous ? 'S' : 'A';
        const int second = packet->encoded.size() > 1 ? packet->encoded[1] : 0;
        SHORT queued = 0;
        get_WriteQueueCount(&queued);
        LONG baud = -1;
        get_PortRate(&baud);
        if (packet->cat == eventDownload) {
            trace_.Print("%s: %6d: %c: %3d %6d size: %4d --> QueueCount=%d\n", component::timeStamp(),
                static_cast<int>(packet->tag), letter, second, static_cast<int>(baud),
                static_cast<int>(packet->encoded.size()), queued);
        } else {
            trace_.Print("%s: %6d: %c: %3d %3d %6d size: %4d --> QueueCount=%d\n", component::timeStamp(),
                static_cast<int>(packet->tag), letter, packet->encoded[0], second, static_cast<int>(baud),
                static_cast<int>(packet->encoded.size()), queued);
        }
    }
    purgeTransmit();
    if (!packet->noReply) {
        setInFlight(packet);
    }
    if (packet->encoded.empty()) {
        COMPONENT_TRACE("WriteFile 0 byte request\n");
    }
    std::uint32_t rate = 38400;
    {
        com::ObjectLock guard(*this);
        rate = appliedBaud_ > 0 ? static_cast<std::uint32_t>(appliedBaud_) : 38400;
    }
    // Room for the bytes at the line's rate, and a second more.
    const auto writeTime = std::chrono::milliseconds(1000 + packet->encoded.size() * 10000 / rate);
    const auto result = device_.writeAll(packet->encoded, writeTime);
    noteWritten(*packet, result.count);
    if (result.ok() && result.count == packet->encoded.size()) {
        return S_OK;
    }
    COMPONENT_TRACE("WriteFile FALSE GetLastError=%d\n", result.error.code);
    clearInFlight();
    bool usb;
    {
        com::ObjectLock guard(*this);
        usb = usb_;
    }
    // A device that went away (a hang-up, an I/O error) is the monitor's to
    // take down, whichever thread hears of it first: repairing it would
    // pause the receive loop that would otherwise report it, and retry its
    // path for seconds per packet while the port map may still list it. A
    // repair that cannot open the device again hands it to the monitor too.
    if (result.status == platform::IoStatus::DeviceLost) {
        deviceGone_.set();
    } else if (!usb && repair) {
        COMPONENT_TRACE("Write to Port Failed: wrote %d total %d\n", static_cast<int>(result.count),
            static_cast<int>(packet->encoded.size()));
        if (!repairSerialPort()) {
            deviceGone_.set();
        }
    }
    return ORVEL_E_PORT_WRITE;
}

bool COrvelSerialPort::repairSerialPort()
{
    // The receive loop must not read the device while it is replaced.
    changeRxLoop(false);
    std::string name;
    {
        com::ObjectLock guard(*this);
        name = portName_;
    }
    {
        std::lock_guard device(deviceLock_);
        (void)device_.purge(platform::Direction::Both);
        device_.close();
    }
    // The device is looked up by the port's name on every try, as the open
    // does: the path of a device that went may already name another one (a
    // pseudo-terminal's number goes to the next terminal opened anywhere),
    // which is not this port's to take.
    bool reopened = false;
    for (int attempt = 1; attempt <= 10 && !reopened; ++attempt) {
        {
            std::unique_lock queue(queueLock_);
            if (queueWake_.wait_for(queue, platform::scaled(500ms), [this] { return transmitExit_; })) {
                break;
            }
        }
        const auto path = platform::PortMap::devicePath(name);
        std::lock_guard device(deviceLock_);
        reopened = path.ok() && static_cast<bool>(device_.open(*path));
        if (!reopened) {
            COMPONENT_TRACE("Retry CreateFile %d\n", attempt);
        }
    }
    if (!reopened) {
        COMPONENT_TRACE("CreateFile failed %d\n", errno);
        return false;
    }
    configureLine();
    // The next packet applies its line settings afresh and resumes reading.
    com::ObjectLock guard(*this);
    appliedKind_ = 0;
    return true;
}

HRESULT COrvelSerialPort::waitForDmReply(const PacketPtr& packet,
    std::optional<std::chrono::steady_clock::time_point> deadline,
    std::optional<std::chrono::steady_clock::time_point> tryEnd)
{
    // A try's time runs from its write: a watched packet's first try was
    // written before this thread took it.
    const auto end = tryEnd.value_or(
        std::chrono::steady_clock::now() + std::chrono::milliseconds(packet->perTryTimeout));
    std::unique_lock slot(slotLock_);
    const auto arrived = [&] { return packet->replied || slotClosing_; };
    if (modeState_.load() == modeStateChangePause) {
        replyArrived_.wait(slot, arrived);
    } else {
        // The try's own time, or the sender's if that ends first.
        const auto until = deadline ? std::min(end, *deadline) : end;
        replyArrived_.wait_until(slot, until, arrived);
    }
    if (!packet->replied) {
        // Only this try's own request: the slot may hold another writer's.
        if (inFlight_ == packet) {
            inFlight_.reset();
        }
        if (slotClosing_) {
            return E_FAIL;
        }
        slot.unlock();
        COMPONENT_TRACE("%s: WaitForDMReply FAILED to receive a reply %d\n", component::timeStamp(),
            static_cast<int>(packet->tag));
        return E_FAIL;
    }
    if (!packet->payload.empty()) {
        return S_OK;
    }
    slot.unlock();
    COMPONENT_TRACE("%s: WaitForDMReply zero length response\n", component::timeStamp());
    const auto rest = end - std::chrono::steady_clock::now();
    std::unique_lock queue(queueLock_);
    queueWake_.wait_for(queue, std::max<std::chrono::nanoseconds>(rest, std::chrono::nanoseconds(0)),
        [this] { return transmitExit_; });
    return E_FAIL;
}

HRESULT COrvelSerialPort::sendRawCommand(const PacketPtr& packet)
{
    const HRESULT applied = applyPacketSettings(*packet);
    if (FAILED(applied)) {
        return applied;
    }
    {
        std::lock_guard device(deviceLock_);
        (void)purgeLocked(true);
    }
    LONG baud = -1;
    get_PortRate(&baud);
    COMPONENT_TRACE("%s: %6d: %c: %3d", component::timeStamp(), static_cast<int>(packet->tag), 'D',
        packet->encoded.size() > 1 ? packet->encoded[1] : 0);
    COMPONENT_TRACE("     %6d size: %4d --> ", static_cast<int>(baud), static_cast<int>(packet->encoded.size()));
    const auto written = device_.writeAll(packet->encoded, std::chrono::milliseconds(2000));
    noteWritten(*packet, written.count);
    if (written.count < packet->encoded.size()) {
        return ORVEL_E_PORT_WRITE;
    }
    if (packet->noReply) {
        return S_OK;
    }
    // The receive loop stays paused: the answer is read here, each read
    // waiting up to the text line's 400 ms, until one brings nothing.
    std::uint8_t buffer[2048];
    std::size_t total = 0;
    const std::uint32_t start = GetTickCount();
    while (total < sizeof buffer) {
        const auto got = device_.read(std::span(buffer + total, sizeof buffer - total), std::chrono::milliseconds(400));
        if (!got.ok() || got.count == 0) {
            break;
        }
        total += got.count;
    }
    stats_.bytesReceived += static_cast<std::uint32_t>(total);
    COMPONENT_TRACE("[%3d ms][%3d ms]", static_cast<int>(platform::tickElapsed(start, GetTickCount())),
        static_cast<int>(packet->perTryTimeout));
    if (total == 0) {
        COMPONENT_TRACE("\tR: %s\n", "B");
        return E_FAIL;
    }
    COMPONENT_TRACE("\t%d  size: %4d\n", static_cast<int>(baud), static_cast<int>(total));
    packet->payload.assign(buffer, buffer + total);
    return S_OK;
}

void COrvelSerialPort::echoConfigurationChange(const CDiagPacket& packet, SHORT instance, ULONG callback)
{
    bool announce;
    {
        com::ObjectLock guard(*this);
        announce = settings_.announceConfigChanges;
    }
    if (!announce || !packet.configurationChange()) {
        return;
    }
    auto decoded = packet.decodedRequest();
    if (!decoded) {
        return;
    }
    BroadcastPacket({std::move(*decoded), eventMsgCfgChange, 0, instance, callback});
}

bool COrvelSerialPort::refusesDiagnostic(int kind, enEventCat cat) const
{
    return cat != eventPolling && (kind == kindDiag38400 || kind == kindDiag115200)
        && (mode_ == modeDownload || mode_ == modeStreamDownload || leftDiagnostic_);
}

void COrvelSerialPort::completeSuccess(const PacketPtr& packet)
{
    {
        com::ObjectLock guard(*this);
        active_ = true;
        lastHeard_ = GetTickCount();
        // Set before the next packet is taken, so that nothing queued behind
        // the switch reaches the boot loader.
        if (packet->acceptedAs(0x3A)) {
            leftDiagnostic_ = true;
        }
    }
    // Likewise held before the next packet is taken: nothing queued behind
    // the reset reaches the rebooting phone.
    if (acceptsReset(*packet)) {
        holdForReset();
    }
    if (!packet->synchronous) {
        COMPONENT_TRACE("\t\t\t\t Async response time %d mS\n",
            static_cast<int>(platform::tickElapsed(packet->sendTick, packet->endTick)));
        echoConfigurationChange(*packet, packet->requesterInstanceId, packet->requesterCallbackCode);
        // A plain reply has gone to the clients from the receive thread.
        if (packet->complete(S_OK)) {
            BroadcastPacket(
                {packet->payload, packet->cat, 0, packet->requesterInstanceId, packet->requesterCallbackCode});
        }
        return;
    }
    if (packet->abandoned()) {
        COMPONENT_TRACE("SendSync cmd %d has abandoned due to timeout.\n", static_cast<int>(packet->tag));
        purgeTransmit();
        return;
    }
    // The echo goes out before the sender is woken. (A plain reply has woken
    // its sender from the receive thread already.)
    echoConfigurationChange(*packet, -1, 0);
    if (!packet->complete(S_OK) && packet->abandoned()) {
        COMPONENT_TRACE("SendSync cmd %d has abandoned due to timeout.\n", static_cast<int>(packet->tag));
        purgeTransmit();
    }
}

bool COrvelSerialPort::acceptsReset(const CDiagPacket& packet) const
{
    if (packet.cat == eventPolling || !packet.acceptedAs(protocol::DIAG_CONTROL_F)) {
        return false;
    }
    const auto request = packet.decodedRequest();
    return request && request->size() >= 3 && request->at(1) == protocol::kControlReset && request->at(2) == 0;
}

void COrvelSerialPort::holdForReset()
{
    {
        std::lock_guard queue(queueLock_);
        // A run under way probed before the reset: the one after it counts.
        resetHeldRuns_ = detectionRunning_.load() ? 2 : 1;
    }
    {
        std::lock_guard polling(pollingLock_);
        resetRunDue_ = std::chrono::steady_clock::now() + platform::scaled(std::chrono::milliseconds(kResetQuietMs));
    }
    pollingWake_.notify_all();
    COMPONENT_TRACE("%s: Phone reset: requests wait for the next detection run\n", component::timeStamp());
}

void COrvelSerialPort::completeFailure(const PacketPtr& packet)
{
    if (packet->abandoned()) {
        COMPONENT_TRACE("SendSync cmd %d has abandoned due to timeout.\n", static_cast<int>(packet->tag));
        purgeTransmit();
        return;
    }
    if (packet->cat != eventPolling) {
        requestDetection();
        std::this_thread::yield();
    }
    // Every try went unanswered: a waiting sender gets E_FAIL, an
    // asynchronous requester its request back as given up.
    giveBack(packet, E_FAIL);
    purgeTransmit();
}

bool COrvelSerialPort::purgeTransmit()
{
    std::lock_guard device(deviceLock_);
    return purgeLocked(false);
}

bool COrvelSerialPort::purgeLocked(bool input)
{
    const bool output = std::exchange(transmitRemnant_, false);
    if (!output && !input) {
        return true;
    }
    const auto direction = !output ? platform::Direction::Input
        : input                    ? platform::Direction::Both
                                   : platform::Direction::Output;
    return static_cast<bool>(device_.purge(direction));
}

void COrvelSerialPort::noteWritten(const CDiagPacket& packet, std::size_t written)
{
    stats_.bytesSent += static_cast<std::uint32_t>(written);
    if (written > 0 && written < packet.encoded.size()) {
        std::lock_guard device(deviceLock_);
        transmitRemnant_ = true;
    }
}

void COrvelSerialPort::failQueuedPackets(HRESULT result)
{
    std::deque<PacketPtr> queued;
    {
        std::lock_guard queue(queueLock_);
        queued.swap(queue_);
    }
    for (const auto& packet : queued) {
        giveBack(packet, result);
    }
}

void COrvelSerialPort::giveBack(const PacketPtr& packet, HRESULT result)
{
    // Decided once: a packet already answered, failed or abandoned is not
    // reported again.
    if (!packet->complete(result) || packet->synchronous) {
        return;
    }
    if (auto request = packet->decodedRequest()) {
        BroadcastPacket(
            {std::move(*request), packet->cat, 7, packet->requesterInstanceId, packet->requesterCallbackCode});
    }
}

void COrvelSerialPort::countPacket(const CDiagPacket& packet)
{
    if (packet.cat == eventPolling) {
        ++stats_.pollingPackets;
    } else if (packet.text) {
        ++stats_.textPackets;
    } else if (packet.kind == kindDownload || packet.kind == kindStreamDownload) {
        ++stats_.downloadPackets;
    }
    if (!packet.text && (packet.kind == kindDiag38400 || packet.kind == kindDiag115200)) {
        ++stats_.diagPackets;
        if (diagPacketsInProcess.fetch_add(1) < 256) {
            std::lock_guard guard(stats_.firstLock);
            if (stats_.firstDiagCommands.size() < 256) {
                stats_.firstDiagCommands.push_back(packet.commandByte());
            }
        }
    }
}

void COrvelSerialPort::hexDump(char direction, const std::uint8_t* bytes, std::size_t count,
    secrets::SecretStream& secrets)
{
    if (!trace_.IsOpen()) {
        secrets.lose();
        return;
    }
    std::string name;
    {
        com::ObjectLock guard(*this);
        name = portName_;
    }
    for (std::size_t at = 0; at < count; at += 16) {
        std::string line = at == 0 ? name + direction : std::string(name.size() + 1, ' ');
        char hex[4];
        for (std::size_t i = at; i < std::min(count, at + 16); ++i) {
            if (secrets.masksNext(bytes[i])) {
                line += "** ";
            } else {
                std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
                line += hex;
            }
            secrets.take(bytes[i]);
        }
        trace_.Print("%s\n", line.c_str());
    }
}

} // namespace vemo::port
