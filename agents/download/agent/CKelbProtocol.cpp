/*
 * Sends the Kelb protocol's requests on the operation thread and handles its replies on the
 * delivery thread. Ping, Go and Reset send once through Once; writes, erases and zero-outs go
 * through Repeat, which retries. Both clear the agent's reply events, send, then block in
 * WaitForDownloadResponse. The wait ends when PhoneResponse stores the reply and sets the response
 * event, when the port's give-up sets the time-out event, or when the abort event fires. Each
 * piece is counted into the progress counter before it is sent, so the reply handler reports the
 * piece it answers.
 */
#include "agents/download/agent/CKelbProtocol.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/image/CImageHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CPhoneImage.h"
#include "agents/download/operations/DownloadStatus.h"
#include "platform/last_error.h"
#include "platform/time_scale.h"
#include "platform/waitable.h"
#include "protocol/kelb.h"

namespace vemo::download {

namespace {

constexpr USHORT kNoProgress = static_cast<USHORT>(dlstatus::kNoProgress);
constexpr USHORT kFailedToGoOut = static_cast<USHORT>(dlstatus::kDetailWriteFailed);

// The event status of a counter's kind: writes 117, erases 118, nothing
// for other kinds.
ULONG statusOfKind(BYTE kind)
{
    return kind == CProgressCounter::kindWrite ? dlstatus::kStepWriteBlock
        : kind == CProgressCounter::kindErase  ? dlstatus::kStepEraseBlock
                                               : 0;
}

} // namespace

bool KelbProgrammerRunning(BYTE protocolVersion, const CFlashDevice& device)
{
    return protocolVersion >= 4 && device.GetDeviceCode() == CFlashDevice::kCodeFromParameters
        && device.GetTotalSize() != 0;
}

CKelbProtocol::~CKelbProtocol() = default;

// ------------------------------------------------------------ progress

void CKelbProtocol::AddProgress(BYTE kind, DWORD address, DWORD size)
{
    // Taken under the lock because PhoneResponse copies the same counter on the delivery thread.
    std::lock_guard lock(replyLock_);
    progress_.Add(kind, address, size);
}

CKelbProtocol::Parameters CKelbProtocol::parameters() const
{
    std::lock_guard lock(replyLock_);
    return parameters_;
}

// ------------------------------------------------------------ set-up

bool CKelbProtocol::Attach(IOrvelPhone* phone, IUnknown* msp)
{
    // A null phone fails before anything is stored.
    if (phone == nullptr) {
        return false;
    }
    phone_ = phone;
    // Only the presence of msp is used: it picks the MSP download mode and module instead of the
    // plain ones.
    const bool second = msp != nullptr;
    if (FAILED(phone->SetPhoneMode(second ? modeMspDownload : modeDownload, 0, 0))) {
        Log("Could not switch the phone to download mode\n");
        return false;
    }
    com::ComPtr<IOrvelPhoneModule> module;
    if (FAILED(phone->GetPhoneModule(second ? pmMspSoftwareDownload : pmSoftwareDownload, 0,
            module.ReleaseAndGetAddressOf()))
        || !module || FAILED(module.As(&module_)) || !module_) {
        Log("Could not get the software download module\n");
        // A failed attach leaves no module, so Once and Repeat fail at once instead of calling
        // into a half-set-up one.
        module_.Reset();
        return false;
    }
    return true;
}

// ------------------------------------------------------------ waits

bool CKelbProtocol::WaitForDownloadResponse(int& code)
{
    // Index 0 is the reply, 1 the port's give-up and 2 the abort. The codes are 0 for an
    // acknowledgement, the refusal's reason byte for a NAK, -2 for abort, give-up or no event, and
    // -3 for any other reply. For example, the reply {NAK, x, 5} gives code 5.
    platform::Waitable* const waits[] = {&agent_->responseEvent(), &agent_->timeoutEvent(), &abortSignal()};
    const auto started = std::chrono::steady_clock::now();
    const platform::WaitResult waited = platform::waitForAny(waits, platform::scaled(platform::Milliseconds(kAckWait)));
    if (waited.signaled() && waited.index == 2) {
        Log("Wait For Download Response: aborted\n");
        code = -2;
        return false;
    }
    // The elapsed time and the reply's first byte are only logged; they are read even after a
    // time-out so that the log shows what last arrived.
    const long ticks = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    BYTE first = 0;
    BYTE reason = 0;
    bool any = false;
    {
        std::lock_guard lock(replyLock_);
        any = replyLength_ > 0;
        first = any ? reply_[0] : 0;
        reason = replyLength_ > 2 ? reply_[2] : 0;
    }
    Log("\tResponse: 0x%X : Ticks: %ld\n", first, ticks);
    if (!waited.signaled() || waited.index != 0) {
        Log("Wait For Download Response code: Timeout, GetLastError Returned: %ld\n",
            static_cast<long>(::GetLastError()));
        code = -2;
        return false;
    }
    if (any && first == protocol::kelb::kAck) {
        code = 0;
        Log("Wait For Download Response Succeeded.\n");
        return true;
    }
    if (any && first == protocol::kelb::kNak) {
        Log("Wait For Download Response Failed.\n");
        code = reason;
        return false;
    }
    code = -3;
    Log("Wait For Download Response Failed. cmd: %d\n", first);
    return false;
}

bool CKelbProtocol::WaitForParameterResponse()
{
    platform::Waitable* const waits[] = {&agent_->responseEvent(), &agent_->timeoutEvent(), &abortSignal()};
    const platform::WaitResult waited = platform::waitForAny(waits,
        platform::scaled(platform::Milliseconds(kParameterWait)));
    if (waited.signaled() && waited.index == 2) {
        Log("Wait For Parameter Response: aborted\n");
        return false;
    }
    // A give-up (index 1) counts as a time-out, like no event at all.
    if (!waited.signaled() || waited.index != 0) {
        Log("Wait For Parameter Response code: Timeout, GetLastError Returned: %ld\n",
            static_cast<long>(::GetLastError()));
        return false;
    }
    std::lock_guard lock(replyLock_);
    const BYTE first = replyLength_ > 0 ? reply_[0] : 0;
    if (replyLength_ == 0 || first != protocol::kelb::kParameters) {
        Log("Wait For Parameter Response code: %d\n", first);
        return false;
    }
    // The fields after the command byte; a short reply leaves the missing
    // ones 0.
    auto byteAt = [&](std::size_t offset) -> BYTE { return offset < replyLength_ ? reply_[offset] : 0; };
    parameters_.version = byteAt(1);
    parameters_.second = byteAt(2);
    // The largest write is big-endian: bytes 0x04 and 0x00 give 0x0400, which is 1024.
    parameters_.maxWrite = static_cast<WORD>(byteAt(3) << 8 | byteAt(4));
    parameters_.familyModel = byteAt(5);
    parameters_.flashSizeCode = byteAt(6);
    parameters_.flashDeviceCode = byteAt(7);
    Log("Wait For Parameter Response Succeeded.\n");
    return true;
}

// ------------------------------------------------------------ single requests

template <class Send> bool CKelbProtocol::Once(const char* line, Send&& send, const char* sendFailed)
{
    Log("%s", line);
    if (!module_) {
        return false;
    }
    // A reply that came after an earlier wait gave up must not answer this one.
    agent_->ClearReplyEvents();
    // A missing module or a failed send returns false without waiting; the wait's code is dropped,
    // so callers see only success or failure.
    if (FAILED(send())) {
        if (sendFailed != nullptr) {
            Log("%s", sendFailed);
        }
        return false;
    }
    int code = 0;
    return WaitForDownloadResponse(code);
}

bool CKelbProtocol::Ping()
{
    return Once(
        "Sending Ping Request\n", [&] { return module_->SendPingCmd(static_cast<USHORT>(instanceId_)); },
        "Ping Error\n");
}

bool CKelbProtocol::Handshake(DWORD, BYTE, BYTE)
{
    Log("Sending Flash Programmer Parameter Request\n");
    if (!module_) {
        return false;
    }
    // Cleared before sending, so a parameter reply left over from an earlier request cannot
    // satisfy this wait.
    agent_->ClearReplyEvents();
    if (FAILED(module_->SendParamRequestCmd(static_cast<USHORT>(instanceId_))) || !WaitForParameterResponse()) {
        return false;
    }
    // Copied under the lock, because the parameters are written inside WaitForParameterResponse.
    const Parameters known = parameters();
    flashDevice_.SetFromId(known.flashDeviceCode, known.flashSizeCode);
    protocolVersion_ = known.version;
    Log("Protocol version %u, flash device %s\n", known.version, flashDevice_.GetName().c_str());
    return true;
}

bool CKelbProtocol::GetFamilyModel(WORD& model)
{
    // A protocolVersion_ of 0 means no parameter reply yet, so the request runs lazily. A phone
    // that reports version 0 is asked again on every call.
    if (protocolVersion_ == 0 && !Handshake(0, 0, 0)) {
        return false;
    }
    model = parameters().familyModel;
    return true;
}

bool CKelbProtocol::Go(DWORD address)
{
    return Once("Sending Go Command\n", [&] {
        // The address goes out as two 16-bit halves: 0x00123456 becomes 0x0012 and 0x3456.
        return module_->SendGoCmd(static_cast<USHORT>(address >> 16), static_cast<USHORT>(address & 0xFFFF),
            static_cast<USHORT>(instanceId_));
    });
}

bool CKelbProtocol::Reset()
{
    return Once("Sending Reset Command\n", [&] { return module_->SendResetCmd(static_cast<USHORT>(instanceId_)); });
}

// ------------------------------------------------------------ repeated requests

template <class Send>
bool CKelbProtocol::Repeat(Send&& send, ULONG failureStatus, USHORT failurePercent, USHORT failureSector,
    ULONG failureAddress, const char* what)
{
    // Without a module the failure event fires once and nothing is sent.
    if (!module_) {
        agent_->FireDownloadEvent(failureStatus, kFailedToGoOut, failurePercent, failureSector, failureAddress);
        return false;
    }
    for (int tries = 1;; ++tries) {
        // An abort ends the loop with no failure event, which is the quiet end the operations
        // expect.
        if (agent_->IsAborted()) {
            return false;
        }
        // A reply that came after its wait gave up must not answer this send.
        agent_->ClearReplyEvents();
        // Every failed send fires the failure event, not only the last one. A pause follows before
        // the next try, and failed sends count toward kMaxTries.
        if (FAILED(send())) {
            agent_->FireDownloadEvent(failureStatus, kFailedToGoOut, failurePercent, failureSector, failureAddress);
            if (tries >= kMaxTries) {
                Log("%s: the request could not be sent in %d tries\n", what, tries);
                return false;
            }
            std::this_thread::sleep_for(platform::scaled(platform::Milliseconds(kSendFailedPause)));
            continue;
        }
        int code = 0;
        if (WaitForDownloadResponse(code)) {
            return true;
        }
        // A missed or refused acknowledgement retries at once with no pause. The failure event
        // fires only when the last try also fails.
        if (tries >= kMaxTries) {
            Log("%s: no acknowledgement in %d tries (last code %d)\n", what, tries, code);
            agent_->FireDownloadEvent(failureStatus, kFailedToGoOut, failurePercent, failureSector, failureAddress);
            return false;
        }
    }
}

DWORD CKelbProtocol::BlockSize(bool& wide) const
{
    wide = false;
    DWORD block = kBlockSize;
    // wide is set before the module's limit is known. If the query fails or returns 0 or less, the
    // block stays at 512 bytes but is still sent as a 32-bit write.
    if (protocolVersion_ >= 5 && module_) {
        wide = true;
        SHORT limit = 0;
        if (SUCCEEDED(module_->get_MaxWrite32Size(&limit)) && limit > 0) {
            const WORD announced = parameters().maxWrite;
            // A phone that names no largest write takes what the module carries.
            block = announced == 0 ? static_cast<DWORD>(limit) : std::min<DWORD>(static_cast<DWORD>(limit), announced);
        }
    }
    return block;
}

bool CKelbProtocol::WriteRange(DWORD address, DWORD size, CPhoneImage& image)
{
    bool wide = false;
    const DWORD block = BlockSize(wide);
    if (wide) {
        Log("Using 32-bit write\n");
    }
    // One buffer of block size is reused. A size of 1300 with 512-byte blocks goes out as pieces
    // of 512, 512 and 276.
    std::vector<BYTE> buffer(block);
    for (DWORD done = 0; done < size;) {
        const DWORD count = std::min(block, size - done);
        const DWORD at = address + done;
        // The piece is counted once, before its first send. The acknowledgement handled in
        // PhoneResponse then reports this piece's address and percentage, and retries do not count
        // it again. The caller must have reset the counter, because WriteRange never does.
        image.Read(at, buffer.data(), count, 0);
        AddProgress(CProgressCounter::kindWrite, at, count);
        const auto sent = [&] {
            Log("Sent Write: Address: 0x%lX\tSize: 0x%lX", static_cast<unsigned long>(at),
                static_cast<unsigned long>(count));
            return wide ? module_->SendWriteCmd32(at, static_cast<USHORT>(count), buffer.data(),
                       static_cast<USHORT>(instanceId_))
                        : module_->SendWriteCmd(at, static_cast<USHORT>(count), buffer.data(),
                            static_cast<USHORT>(instanceId_));
        };
        // The percentage at this piece is frozen for the failure event Repeat fires.
        const CProgressCounter counter = progress();
        if (!Repeat(sent, dlstatus::kStepWriteBlock, counter.percent, flashDevice_.FindSector(at), at, "Write")) {
            return false;
        }
        done += count;
    }
    return true;
}

bool CKelbProtocol::Erase(DWORD address, DWORD size, bool descending)
{
    // An empty range succeeds without sending anything or touching progress.
    if (size == 0) {
        return true;
    }
    // The last byte is computed in 64 bits, so a range running past 4 GiB maps to no sector and is
    // refused instead of wrapping. For example, address 0x10000 with size 0x20000 gives a last
    // byte of 0x2FFFF.
    const std::uint64_t lastByte = static_cast<std::uint64_t>(address) + size - 1;
    const WORD first = flashDevice_.FindSector(address);
    const WORD last = lastByte > 0xFFFFFFFFu ? CFlashDevice::kNoSector
                                             : flashDevice_.FindSector(static_cast<DWORD>(lastByte));
    if (first == CFlashDevice::kNoSector || last == CFlashDevice::kNoSector || first > last) {
        Log("Erase: 0x%lX bytes from 0x%lX do not lie in the sectors of %s\n", static_cast<unsigned long>(size),
            static_cast<unsigned long>(address), flashDevice_.GetName().c_str());
        agent_->FireDownloadEvent(dlstatus::kStepEraseBlock, kFailedToGoOut, kNoProgress, CFlashDevice::kNoSector,
            address);
        return false;
    }
    const auto& sectors = flashDevice_.GetSectors();
    // Progress spans whole sectors, from the first sector's start to the last sector's end. This
    // can exceed size when the range does not start or end on a sector edge.
    ResetProgress(sectors[last].start + sectors[last].size - sectors[first].start);
    for (int step = 0; step <= last - first; ++step) {
        // With descending set, step 0 takes the last sector and the loop walks down to the first.
        const WORD index = static_cast<WORD>(descending ? last - step : first + step);
        const FlashSector sector = sectors[index];
        AddProgress(CProgressCounter::kindErase, sector.start, sector.size);
        const auto sent = [&] {
            Log("Sent Erase: Address: 0x%lX\tSize: 0x%lX", static_cast<unsigned long>(sector.start),
                static_cast<unsigned long>(sector.size));
            return module_->SendEraseCmd(sector.start, sector.size, static_cast<USHORT>(instanceId_));
        };
        if (!Repeat(sent, dlstatus::kStepEraseBlock, progress().percent, index, sector.start, "Erase")) {
            // Progress is disabled on both exits, so a late reply after the erase fires no
            // progress event.
            DisableProgress();
            return false;
        }
    }
    DisableProgress();
    return true;
}

bool CKelbProtocol::EraseAscending(DWORD address, DWORD size)
{
    return Erase(address, size, false);
}

bool CKelbProtocol::EraseDescending(DWORD address, DWORD size)
{
    return Erase(address, size, true);
}

bool CKelbProtocol::ZeroOut(DWORD address)
{
    // An expected size of 1 with 0 bytes added keeps the percentage at 0 and changed false, so no
    // progress event fires. The kind is still write, so a refusal or give-up is reported as a
    // write failure at this address.
    ResetProgress(1);
    AddProgress(CProgressCounter::kindWrite, address, 0);
    BYTE zeros[2] = {0, 0};
    const auto sent = [&] {
        Log("Zeroing Out: Address: %lu\tSize: %lu", static_cast<unsigned long>(address), 2ul);
        // Always the 16-bit write command, sending two zero bytes.
        return module_->SendWriteCmd(address, 2, zeros, static_cast<USHORT>(instanceId_));
    };
    const bool done = Repeat(sent, dlstatus::kStepWriteBlock, kNoProgress, 0, 0, "Zero out");
    DisableProgress();
    return done;
}

// ------------------------------------------------------------ images

bool CKelbProtocol::WriteClipped(DWORD from, DWORD to, CPhoneImage& image)
{
    // Only what region 0 holds is written.
    const std::uint64_t start = image.GetStart(0);
    // The bounds are computed in 64 bits, so start plus size cannot wrap. For example, region 0 at
    // 0x1000 with size 0x3000 clipped to [0, 0x2000) writes 0x1000 bytes from 0x1000. An empty
    // overlap succeeds without sending.
    const std::uint64_t end = start + image.GetSize(0);
    const std::uint64_t low = std::max<std::uint64_t>(from, start);
    const std::uint64_t high = std::min<std::uint64_t>(to, end);
    if (low >= high) {
        return true;
    }
    return WriteRange(static_cast<DWORD>(low), static_cast<DWORD>(high - low), image);
}

bool CKelbProtocol::WriteOrder(const CImageHeaderFormat& format, CPhoneImage& image)
{
    // All ranges count into one counter sized to region 0, and end is clamped to the 32-bit
    // address space.
    ResetProgress(image.GetSize(0));
    const DWORD start = image.GetStart(0);
    const DWORD end = static_cast<DWORD>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(start) + image.GetSize(0), 0xFFFFFFFFu));
    bool written = false;
    if (format.GetKind() == CImageHeaderFormat::kIntel) {
        // The boot block first, then the rest below it.
        const DWORD bootStart = format.GetBootBlockStart();
        const DWORD bootEnd = static_cast<DWORD>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(bootStart) + format.GetBootBlockSize(), 0xFFFFFFFFu));
        // Only the boot block and the span from the region's start up to the boot block are
        // written; && stops at the first failed range.
        written = WriteClipped(bootStart, bootEnd, image) && WriteClipped(start, bootStart, image);
    } else {
        // The information block last: a phone cut off half way keeps no
        // valid block.
        const DWORD info = format.GetInfoBlockOffset();
        // For example, an information block at 0x200 writes [0, 0x200), then [0x220, end), and
        // [0x200, 0x220) last.
        written = WriteClipped(0, info, image) && WriteClipped(info + kInfoBlockSize, end, image)
            && WriteClipped(info, info + kInfoBlockSize, image);
    }
    DisableProgress();
    return written;
}

bool CKelbProtocol::DownloadImage(DWORD address, DWORD size, CPhoneImage& image)
{
    CImageHeaderSelector& selector = image.GetHeaderSelector();
    if (selector.GetFormat() == nullptr) {
        selector.Select();
    }
    const CImageHeaderFormat* format = selector.GetFormat();
    // The flash path is taken only with a known sector table and an Intel or ARM header format.
    // Anything else is written as it stands over address and size.
    const bool flashImage = flashDevice_.GetSectorCount() != 0 && format != nullptr
        && (format->GetKind() == CImageHeaderFormat::kIntel || format->GetKind() == CImageHeaderFormat::kArm);
    if (!flashImage) {
        ResetProgress(size);
        const bool written = WriteRange(address, size, image);
        DisableProgress();
        return written;
    }
    agent_->FireDownloadEvent(dlstatus::kStepZeroOutStart, 0, kNoProgress, 0, 0);
    // The information block is zeroed before the erase. The block is then invalid from the first
    // change on, until WriteOrder rewrites it last.
    if (!ZeroOut(format->GetInfoBlockOffset())) {
        return false;
    }
    agent_->FireDownloadEvent(dlstatus::kStepZeroOutDone, 0, 0, 0, 0);
    // address and size here only choose the sectors to erase. WriteOrder writes the ranges of
    // region 0, with Intel images erased upward and others downward.
    if (format->GetKind() == CImageHeaderFormat::kIntel) {
        return EraseAscending(address, size) && WriteOrder(*format, image);
    }
    return EraseDescending(address, size) && WriteOrder(*format, image);
}

// ------------------------------------------------------------ replies

void CKelbProtocol::PhoneResponse(LONG PacketSize, const BYTE* Data, enEventCat Cat, LONG EventType, SHORT, ULONG)
{
    // The counter is copied once under the lock, so every event below uses one consistent snapshot
    // of the piece in flight.
    CProgressCounter counter;
    {
        std::lock_guard lock(replyLock_);
        counter = progress_;
    }
    const USHORT sector = flashDevice_.FindSector(counter.address);
    // A status of 0, for zeroed or NV counters, suppresses every event below; the waiter is still
    // woken.
    const ULONG status = statusOfKind(counter.kind);
    // The events go out before the waiting thread is woken, so that what
    // it reports next follows them.
    if (EventType == 7) {
        // The port gave the request up: the waiting thread stops at once.
        if (Cat == eventDownload && status != 0) {
            agent_->FireDownloadEvent(status, kFailedToGoOut, counter.percent, sector, counter.address);
        }
        // The waiter reads this as index 1 and returns code -2.
        agent_->timeoutEvent().set();
        return;
    }
    // At most kReplyRoom bytes are kept, and longer packets are cut. The buffer is zero-filled
    // first, so bytes of an older, longer reply cannot show through the short-reply reads.
    const std::size_t length = Data == nullptr || PacketSize <= 0
        ? 0
        : std::min<std::size_t>(static_cast<std::size_t>(PacketSize), kReplyRoom);
    {
        std::lock_guard lock(replyLock_);
        reply_.fill(0);
        if (length > 0) {
            std::copy_n(Data, length, reply_.begin());
        }
        replyLength_ = static_cast<DWORD>(length);
    }
    if (Cat != eventPhoneTimedOut && length > 0 && status != 0) {
        if (Data[0] == protocol::kelb::kNak) {
            const BYTE reason = length > 2 ? Data[2] : 0;
            // A reason of 3, for example, goes out as error 125. It carries previousPercent, the
            // percentage before the refused piece was counted. Reasons outside 1 to 12 fire no
            // event, but the waiter still gets them as its code.
            if (reason >= 1 && reason <= kLastNakReason) {
                agent_->FireDownloadEvent(status, static_cast<USHORT>(kNakErrorBase + reason), counter.previousPercent,
                    sector, counter.address);
            }
        } else if (counter.enabled && counter.changed) {
            agent_->FireDownloadEvent(status, 0, counter.percent, sector, counter.address);
        }
    }
    // Set last, after the reply is stored and the events have fired, so the waiter reads this
    // reply and reports after them.
    agent_->responseEvent().set();
}

} // namespace vemo::download
