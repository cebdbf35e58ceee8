/*
 * Runs the streaming download protocol. Each request is sent through the phone's streaming module
 * and then waits on its own event. PhoneResponse sets those events on the phone's delivery thread,
 * under the reply lock, after dispatching on the reply's first byte. Attach sets the phone mode,
 * stops the port's polling and finds the module; Handshake's hello reply then sets the block size,
 * window and flash device. Image writes enqueue segments into the CSegmentWriter, and RunSegments
 * drives it, while OnStreamWrite passes each acknowledgement back to the writer and to
 * CountAcknowledged for progress.
 */
#include "agents/download/agent/CStreamingProtocol.h"
#include "agents/download/agent/agent_waits.h"
#include "agents/download/image/CRecordFileImage.h"

#include <algorithm>
#include <cstring>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CPhoneImage.h"
#include "agents/download/operations/DownloadStatus.h"
#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::download {
namespace {

namespace streaming = protocol::streaming;

using platform::Milliseconds;

// Waits in milliseconds, each scaled by scaledWait or scaledMs before use: a plain request, a
// multi-image open, a partition table, a flash erase, and the pause after a failed zero-out send;
// kTextLimit caps the characters of phone text that are logged.
constexpr DWORD kRequestWait = 3000;
constexpr DWORD kMultiImageOpenWait = 10000;
constexpr DWORD kPartitionWait = 300000;
constexpr DWORD kEraseWait = 120000;
constexpr DWORD kZeroOutRetryPause = 2000;
constexpr std::size_t kTextLimit = 79;

// The information block's fields.
WORD infoU16(const std::array<BYTE, CStreamingProtocol::kInfoBlockSize>& block, std::size_t offset)
{
    // The block is passed whole, so the offset must leave room for the field inside
    // kInfoBlockSize.
    return protocol::ByteReader(block).u16(offset);
}

DWORD infoU32(const std::array<BYTE, CStreamingProtocol::kInfoBlockSize>& block, std::size_t offset)
{
    return protocol::ByteReader(block).u32(offset);
}

} // namespace

CStreamingProtocol::CStreamingProtocol() = default;

CStreamingProtocol::~CStreamingProtocol()
{
    // Attach stored phone_ and sent 0 to stop the port polling the phone; sending 1 here restarts
    // that polling, and it runs even when Attach failed after storing the phone.
    if (phone_) {
        com::ComPtr<IOrvelConnection> link;
        if (SUCCEEDED(phone_.As(&link)) && link) {
            BYTE none = 0;
            link->Send(0, &none, eventPortControl, 1, 0, 0); // the port polls the phone again
        }
    }
}

bool CStreamingProtocol::Aborted() const
{
    // The agent may be null; then only the port's give-up report counts as an abort.
    return givenUp_.isSet() || (agent_ != nullptr && (agent_->IsAborted() || agent_->RequestGivenUp()));
}

bool CStreamingProtocol::Attach(IOrvelPhone* phone, IUnknown* msp)
{
    if (phone == nullptr) {
        return false;
    }
    // Stored before any later step can fail, so the destructor still restores port polling after a
    // partial attach.
    phone_ = phone;
    if (FAILED(phone->SetPhoneMode(msp != nullptr ? modeMspStreamDownload : modeStreamDownload, 0, 0))) {
        Log("Could not set the phone to stream download mode\n");
        return false;
    }
    // A zeroed block has no marker, so the next InfoWord reads it again from the phone.
    infoBlock_.fill(0);
    com::ComPtr<IOrvelConnection> link;
    if (FAILED(phone_.As(&link)) || !link) {
        return false;
    }
    BYTE none = 0;
    // Polling is stopped before the module is used, so the port's own traffic does not mix with
    // streaming requests.
    link->Send(0, &none, eventPortControl, 0, 0, 0); // the port stops polling the phone
    com::ComPtr<IOrvelPhoneModule> module;
    if (FAILED(phone->GetPhoneModule(pmStreamingDownload, 0, module.ReleaseAndGetAddressOf())) || !module) {
        Log("No streaming download module\n");
        return false;
    }
    com::ComPtr<IOrvelModStreamingDownload> streaming;
    if (FAILED(module.As(&streaming)) || !streaming) {
        return false;
    }
    UseModule(streaming.Get());
    return true;
}

void CStreamingProtocol::UseModule(IOrvelModStreamingDownload* module)
{
    module_ = module;
    // The writer gets the agent so its waits also end on the agent's abort; agent_ must already be
    // set when this runs.
    segments_.SetAgent(agent_);
}

bool CStreamingProtocol::WaitForStreamingPacket(platform::Event& event)
{
    // The order of this array fixes the result index: 0 is the answer, 1 the port's give-up, 2 the
    // agent's abort.
    platform::Waitable* const events[] = {&event, &givenUp_, &abortSignal()};
    const auto result = platform::waitForAny(events, scaledWait(kRequestWait));
    if (result.signaled()) {
        if (result.index == 0) {
            return true;
        }
        Log(result.index == 1 ? "\tGiven up by the port\n" : "\tAborted\n");
        return false;
    }
    if (result.status == platform::WaitStatus::Timeout) {
        Log("\tTimeout\n");
    } else {
        Log("\tInvalid WaitForStreamingPacket status: %d GetLastError: %lu\n", static_cast<int>(result.status), 0ul);
    }
    return false;
}

template <class Send>
CStreamingProtocol::Outcome CStreamingProtocol::Request(const char* line, platform::Event& answer, bool withError,
    DWORD waitMs, int tries, Send send)
{
    // Sends up to `tries` times while not aborted, resetting the answer (and the error) first so
    // that a signal left from an earlier request is not taken as this reply. Without an error
    // event the wait is always kRequestWait through WaitForStreamingPacket, and waitMs is unused.
    // A failed send ends at once. Example: tries 2 with both waits timing out gives timedOut after
    // two sends.
    if (!module_) {
        return Outcome::sendFailed;
    }
    Outcome outcome = Outcome::timedOut;
    for (int attempt = 0; attempt < tries && !Aborted(); ++attempt) {
        if (line != nullptr) {
            Log(line);
        }
        answer.reset();
        if (withError) {
            error_.reset();
        }
        if (FAILED(send())) {
            return Outcome::sendFailed;
        }
        if (!withError) {
            if (WaitForStreamingPacket(answer)) {
                return Outcome::answered;
            }
            continue;
        }
        platform::Waitable* const events[] = {&answer, &error_, &abortSignal()};
        const auto result = platform::waitForAny(events, scaledWait(waitMs));
        // An abort is reported as timedOut, so callers treat it as an unanswered request.
        if (result.signaled() && result.index == 2) {
            Log("\tAborted\n");
            return Outcome::timedOut;
        }
        if (result.signaled()) {
            return result.index == 0 ? Outcome::answered : Outcome::error;
        }
        // A failed wait ends the request without another send; only a timeout leads to a retry.
        if (result.status != platform::WaitStatus::Timeout) {
            return Outcome::timedOut;
        }
        Log("\tTimeout\n");
    }
    return outcome;
}

bool CStreamingProtocol::Ping()
{
    return Request("Sending Nop Packet\n", nop_, false, kRequestWait, 2, [&] { return module_->Nop(); })
        == Outcome::answered;
}

bool CStreamingProtocol::Handshake(DWORD featureMask, BYTE minimumVersion, BYTE maximumVersion)
{
    helloUsable_ = false;
    // OnHello handles only a reply that comes while this flag is set, and it clears the flag;
    // helloUsable_ stays false unless a parsed hello carries a nonzero block size.
    helloExpected_ = true;
    const Outcome outcome = Request("Sending Hello Packet\n", hello_, false, kRequestWait, 3,
        [&] { return module_->Hello(static_cast<BYTE>(featureMask), minimumVersion, maximumVersion); });
    if (outcome != Outcome::answered || !helloUsable_) {
        return false;
    }
    // Accepted only when the phone's version is at most 3 and its compatible version at least 2;
    // example: version 4 is refused even if its compatible version is 2.
    if (protocolVersion_ > 3 || compatibleVersion_ < 2) {
        Log("Protocol version out of range\n");
        return false;
    }
    // Close's result is ignored; the handshake has already succeeded.
    Close();
    return true;
}

bool CStreamingProtocol::ReadInfoBlock()
{
    readUsable_ = false;
    // Up to two sends of one try each: an answered read that was too short (readUsable_ false)
    // also leads to the second send.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (Request("Reading Informational Boot Block\n", read_, false, kRequestWait, 1,
                [&] { return module_->Read(kInfoBlockAddress, static_cast<USHORT>(kInfoBlockSize)); })
                == Outcome::answered
            && readUsable_) {
            return true;
        }
    }
    return false;
}

std::array<BYTE, CStreamingProtocol::kInfoBlockSize> CStreamingProtocol::infoBlock() const
{
    return infoBlock_;
}

// The block is read from the phone the first time a field is wanted; a
// block with no marker yet counts as not read.
bool CStreamingProtocol::InfoWord(std::size_t offset, WORD& value)
{
    if (infoU32(infoBlock_, streaming::kInfoMarker) == 0 && !ReadInfoBlock()) {
        return false;
    }
    value = infoU16(infoBlock_, offset);
    return true;
}

bool CStreamingProtocol::GetFamilyModel(WORD& model)
{
    return InfoWord(streaming::kInfoFamilyModel, model);
}

bool CStreamingProtocol::GetInfoVersionLimit(WORD& limit)
{
    return InfoWord(streaming::kInfoVersionLimit, limit);
}

bool CStreamingProtocol::GetInfoVersion(WORD& version)
{
    return InfoWord(streaming::kInfoVersion, version);
}

bool CStreamingProtocol::GetDownloadCounter(DWORD& counter)
{
    WORD version = 0;
    WORD limit = 0;
    if (!GetInfoVersion(version) || !GetInfoVersionLimit(limit)) {
        return false;
    }
    // Example: version 3 with limit 3 reads the counter field; version 2, or a limit of 4, gives
    // all ones instead.
    counter = version < 3 || limit > 3 ? 0xFFFFFFFFu : infoU32(infoBlock_, streaming::kInfoDownloadCounter);
    return true;
}

bool CStreamingProtocol::Go(DWORD)
{
    // Does nothing and always reports success; the address is ignored.
    return true;
}

bool CStreamingProtocol::Reset()
{
    return Request("Sending Reset Packet\n", reset_, false, kRequestWait, 2, [&] { return module_->Reset(); })
        == Outcome::answered;
}

bool CStreamingProtocol::Open(BYTE mode)
{
    Log("Sending Open(%d)\n", static_cast<int>(mode));
    return Request(nullptr, open_, true, kRequestWait, 2, [&] { return module_->DownloaderOpen(mode); })
        == Outcome::answered;
}

bool CStreamingProtocol::Close()
{
    return Request("Sending Close\n", close_, true, kRequestWait, 2, [&] { return module_->DownloaderClose(); })
        == Outcome::answered;
}

int CStreamingProtocol::SetSecurityMode(BYTE mode)
{
    Log("Sending Security Mode %d\n", static_cast<int>(mode));
    switch (Request(nullptr, security_, true, kRequestWait, 2, [&] { return module_->MISecurityMode(mode); })) {
    case Outcome::answered: return 0;
    // Error code 19 maps to 1 and 20 to 2; any other error, a timeout or a failed send maps to 3.
    case Outcome::error: return lastError_ == 19 ? 1 : lastError_ == 20 ? 2 : 3;
    default: return 3;
    }
}

int CStreamingProtocol::SendPartitionTable(bool overrideTable, CPhoneImage& table)
{
    const DWORD length = table.GetSize(0);
    // A table longer than kMaxTable is refused without sending and reported as 256, the same value
    // as an unanswered request.
    if (length > kMaxTable) {
        return 256;
    }
    // At least one byte, so data() points at storage even for an empty table.
    std::vector<BYTE> bytes(std::max<DWORD>(length, 1));
    table.Read(table.GetStart(0), bytes.data(), length, 0);
    // Set before sending, so an answer that never arrives leaves 256; a reply status above 3 is
    // also turned into 256.
    partitionStatus_ = 256;
    if (Request("Sending Partition Table\n", partition_, true, kPartitionWait, 2,
            [&] { return module_->MIPartition(overrideTable ? 1 : 0, static_cast<USHORT>(length), bytes.data()); })
        != Outcome::answered) {
        return 256;
    }
    const DWORD status = partitionStatus_;
    return status <= 3 ? static_cast<int>(status) : 256;
}

bool CStreamingProtocol::OpenMultiImage(BYTE mode, CPhoneImage* header, int& status)
{
    status = 256;
    std::vector<BYTE> bytes(1);
    DWORD length = 0;
    if (header != nullptr) {
        length = header->GetSize(0);
        // With a header only modes 4, 5, 6 and 10 are accepted; without one only 1, 2, 3, 7 and 9.
        // Any other mode fails before anything is sent, with status left at 256.
        if (length > kMaxTable || !(mode == 4 || mode == 5 || mode == 6 || mode == 10)) {
            return false;
        }
        bytes.resize(std::max<DWORD>(length, 1));
        header->Read(header->GetStart(0), bytes.data(), length, 0);
    } else if (!(mode == 1 || mode == 2 || mode == 3 || mode == 7 || mode == 9)) {
        return false;
    }
    Log("Sending MI Open mode %d size %d\n", static_cast<int>(mode), static_cast<int>(length));
    multiImageOpenStatus_ = 256;
    if (Request(nullptr, multiImageOpen_, true, kMultiImageOpenWait, 2,
            [&] { return module_->MIOpen(mode, static_cast<USHORT>(length), bytes.data()); })
        != Outcome::answered) {
        return false;
    }
    // The phone's status is passed out even when it is nonzero, but only status 0 counts as
    // success.
    status = static_cast<int>(multiImageOpenStatus_.load());
    return status == 0;
}

bool CStreamingProtocol::EraseFlash()
{
    if (!module_) {
        return false;
    }
    Log("Sending flash erase cmd\n");
    // A single send with no retry. Both events are reset first so a stale erase or error signal
    // cannot end the long kEraseWait early. The elapsed time is logged for every outcome.
    erase_.reset();
    error_.reset();
    const platform::Stopwatch clock;
    if (FAILED(module_->EraseFlash())) {
        return false;
    }
    platform::Waitable* const events[] = {&erase_, &error_, &abortSignal()};
    const auto result = platform::waitForAny(events, scaledWait(kEraseWait));
    const int elapsed = static_cast<int>(clock.elapsed().count());
    if (result.signaled() && result.index == 0) {
        Log("Flash erase completed in %d ms\n", elapsed);
        return true;
    }
    if (result.signaled() && result.index == 2) {
        Log("Flash erase aborted in %d ms\n", elapsed);
    } else if (result.signaled()) {
        Log("Flash erase error in %d ms\n", elapsed);
    } else if (result.status == platform::WaitStatus::Timeout) {
        Log("Flash erase timeout in %d ms\n", elapsed);
    } else {
        Log("Flash erase bad status in %d ms\n", elapsed);
    }
    return false;
}

bool CStreamingProtocol::GetHashCode(BYTE partition, BYTE& imageNumber, WORD& page, std::array<BYTE, 20>& hash,
    DWORD& attributes)
{
    if (!module_) {
        return false;
    }
    hash_.reset();
    // Two sends: a timeout, or a reply for another partition or one that fails to parse, leads to
    // the second; an error, an abort, a failed send or a failed wait ends at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Log("Sending hash code cmd\n");
        {
            // Cleared under the reply lock because OnHash writes it under that lock on the
            // delivery thread.
            std::lock_guard guard(replyLock_);
            hashReply_.fill(0);
        }
        error_.reset();
        const platform::Stopwatch clock;
        if (FAILED(module_->GetSHA1HashCode(partition))) {
            Log("Get hash code exception\n");
            return false;
        }
        platform::Waitable* const events[] = {&hash_, &error_, &abortSignal()};
        const auto result = platform::waitForAny(events, scaledWait(kRequestWait));
        const int elapsed = static_cast<int>(clock.elapsed().count());
        if (result.signaled() && result.index == 2) {
            Log("Get hash code aborted in %d ms\n", elapsed);
            return false;
        }
        if (result.signaled() && result.index == 0) {
            std::array<BYTE, 29> reply;
            {
                std::lock_guard guard(replyLock_);
                // Copied under the lock, then parsed outside it, so the delivery thread is not
                // held during parsing.
                reply = hashReply_;
            }
            if (const auto report = streaming::parseHash(reply); report && report->partition == partition) {
                Log("Get hash code completed in %d ms\n", elapsed);
                imageNumber = report->imageNumber;
                page = report->page;
                std::ranges::copy(report->hash, hash.begin());
                attributes = report->attributes;
                return true;
            }
            Log("Get hash code response invalid in %d ms\n", elapsed);
        } else if (result.signaled()) {
            Log("Get hash code error in %d ms\n", elapsed);
            return false;
        } else if (result.status == platform::WaitStatus::Timeout) {
            Log("Get hash code timeout in %d ms\n", elapsed);
        } else {
            Log("Get hash code bad wait status in %d ms\n", elapsed);
            return false;
        }
    }
    Log("Get hash code retries exhausted\n");
    return false;
}

bool CStreamingProtocol::ZeroOut(DWORD address)
{
    if (!module_) {
        return false;
    }
    // Writes two zero bytes at `address`. A failed send fires the write-failed event and pauses
    // before the next try; an unanswered send retries without a pause.
    for (int attempt = 0; attempt < kMaxZeroOutTries; ++attempt) {
        if (Aborted()) {
            return false;
        }
        Log("Zeroing Out: Address: %lu\tSize: %lu\n", static_cast<unsigned long>(address), 2ul);
        {
            std::lock_guard guard(pendingLock_);
            // Recorded before the send so OnSimpleWrite can match the reply's address against the
            // front of the pending list.
            simplePending_.push_back({address, 2});
        }
        simpleWrite_.reset();
        BYTE zeros[2] = {0, 0};
        if (FAILED(module_->SimpleWrite(address, 2, zeros))) {
            if (agent_ != nullptr) {
                agent_->FireDownloadEvent(dlstatus::kStepWriteBlock, dlstatus::kDetailWriteFailed,
                    dlstatus::kNoProgress);
            }
            ::Sleep(platform::scaledMs(kZeroOutRetryPause));
            continue;
        }
        if (WaitForStreamingPacket(simpleWrite_)) {
            return true;
        }
    }
    Log("Zero-out not answered after %d tries\n", kMaxZeroOutTries);
    return false;
}

DWORD CStreamingProtocol::InfoBlockOffset(CPhoneImage& image)
{
    auto& selector = image.GetHeaderSelector();
    // Selects a header format on first use; the offset is 0 when no format is found.
    if (selector.GetFormat() == nullptr) {
        selector.Select();
    }
    const CImageHeaderFormat* format = selector.GetFormat();
    return format != nullptr ? format->GetInfoBlockOffset() : 0;
}

bool CStreamingProtocol::DownloadImage(DWORD, DWORD, CPhoneImage& image)
{
    if (!module_) {
        return false;
    }
    const DWORD h = InfoBlockOffset(image);
    const bool noZeroOut = noZeroOut_;
    // Unless the phone's hello reported the no-zero-out feature, the information block is zeroed
    // before any image data is written, and the download stops if that fails.
    if (!noZeroOut) {
        if (agent_ != nullptr) {
            agent_->FireDownloadEvent(dlstatus::kStepZeroOutStart, 0, dlstatus::kNoProgress);
        }
        if (!ZeroOut(h)) {
            return false;
        }
        if (agent_ != nullptr) {
            agent_->FireDownloadEvent(dlstatus::kStepWriteBlock, 0);
        }
    }
    const DWORD size0 = image.GetSize(0);
    bool result = false;
    if (image.GetSize(1) != 0) {
        // With a second region, region 0 is split so the 32 information-block bytes are queued
        // last. Example: h 0x100 and size0 0x1000 queue [0, 0x100), then 0xEE0 bytes from 0x120,
        // then all of region 1, then 32 bytes at 0x100. Region 0 must hold h + 32 bytes.
        if (size0 < h + 32) {
            Log("Image of %lu bytes holds no information block at %lu\n", static_cast<unsigned long>(size0),
                static_cast<unsigned long>(h));
            return false;
        }
        ResetProgress(size0 + image.GetSize(1));
        segments_.Enqueue(0, h, 0);
        segments_.Enqueue(h + 32, size0 - h - 32, 0);
        segments_.Enqueue(image.GetStart(1), image.GetSize(1), 1);
        segments_.Enqueue(h, 32, 0);
        CDownloadEventProgress progress(agent_);
        result = RunSegments(image, progress, size0 + image.GetSize(1));
    } else {
        ResetProgress(size0);
        // A single region goes through the windowed writer instead of the segment queue.
        result = WriteWindowed(0, size0, image, noZeroOut);
    }
    DisableProgress();
    return result;
}

bool CStreamingProtocol::RunSegments(CPhoneImage& image, CWriteProgress& progress, DWORD total)
{
    // Reset before the run so only this run's completion counts.
    done_.reset();
    if (!segments_.Run(blockSize_, windowSize_, kWriteWait, image, module_.Get(), log_, &progress)) {
        return false;
    }
    Log("Sent %d Acknowledged %d\n", static_cast<int>(total), static_cast<int>(segments_.AcknowledgedBytes()));
    // Waits for CountAcknowledged to reach 100 percent; the wait's outcome is ignored and success
    // is still reported.
    done_.wait(scaledWait(kWriteWait));
    return true;
}

bool CStreamingProtocol::WriteImage(CPhoneImage& image)
{
    if (!module_) {
        return false;
    }
    // Region 0 alone, reported as boot loader bytes written.
    const DWORD size = image.GetSize(0);
    ResetProgress(size);
    segments_.Enqueue(image.GetStart(0), size, 0);
    CBootLoaderProgress progress(agent_);
    const bool result = RunSegments(image, progress, size);
    DisableProgress();
    return result;
}

// Runs on the phone's delivery thread inside PhoneResponse, under the reply
// lock that guards the counter.
void CStreamingProtocol::CountAcknowledged(DWORD address, DWORD size, CWriteProgress* reporter)
{
    // The reporter is called only while progress is enabled and the percentage has changed; done_
    // wakes RunSegments at 100 percent.
    progress_.Add(CProgressCounter::kindWrite, address, size);
    Log("Updating Progress Bar: Size: %d\tBytes Written %ld\tBytes Total %ld PercentCompleted: %d\n",
        static_cast<int>(size), static_cast<long>(progress_.done), static_cast<long>(progress_.expected),
        static_cast<int>(progress_.percent));
    if (progress_.enabled && progress_.changed && reporter != nullptr) {
        reporter->Report(progress_, flashDevice_);
    }
    if (progress_.percent >= 100) {
        done_.set();
    }
}

void CStreamingProtocol::OnHello(const BYTE* data, std::size_t size)
{
    // exchange takes the flag, so only the first reply after Handshake sets it is handled. A reply
    // with a bad magic number is dropped without setting hello_, so Handshake's wait times out.
    if (!helloExpected_.exchange(false)) {
        return;
    }
    streaming::Hello hello;
    switch (streaming::parseHello({data, size}, hello)) {
    case streaming::HelloParse::badMagic: Log("Bad magic number: throwing hello packet out\n"); return;
    case streaming::HelloParse::malformed:
        Log("Malformed hello packet (%d bytes)\n", static_cast<int>(size));
        helloUsable_ = false;
        hello_.set();
        return;
    case streaming::HelloParse::ok: break;
    }
    protocolVersion_ = hello.version;
    compatibleVersion_ = hello.compatibleVersion;
    Log("Version info = %d %d\n", static_cast<int>(hello.version), static_cast<int>(hello.compatibleVersion));
    DWORD block = hello.blockSize;
    Log("Block size = %lx\n", static_cast<unsigned long>(block));
    // The phone's block size is capped at kMaxBlockSize; example: a block larger than the cap is
    // cut to the cap.
    if (block > kMaxBlockSize) {
        Log("Block size cut to %lx\n", static_cast<unsigned long>(kMaxBlockSize));
        block = kMaxBlockSize;
    }
    blockSize_ = block;
    flashBase_ = hello.flashBase;
    Log("Flash base = %lx\n", static_cast<unsigned long>(hello.flashBase));
    if (!hello.deviceName.empty()) {
        Log("Device Name=%s:\n", hello.deviceName.c_str());
    }
    Log("Flash ID size= %d\n", static_cast<int>(hello.deviceName.size()));
    // The window is capped at kMaxWindow, and a window of 0 becomes kDefaultWindow.
    WORD window = std::min(hello.windowSize, kMaxWindow);
    windowSize_ = window == 0 ? kDefaultWindow : window;
    Log("Sectors = %d\n", static_cast<int>(hello.sectorSizes.size()));
    flashDevice_.SetFromParameters(hello.flashBase, hello.sectorSizes, hello.deviceName);
    // Without a feature mask the zero-out step is always used.
    if (hello.featureMask) {
        Log("Feature mask = 0x%02x\n", static_cast<unsigned>(*hello.featureMask));
        noZeroOut_ = (*hello.featureMask & streaming::kFeatureNoZeroOut) != 0;
    } else {
        noZeroOut_ = false;
    }
    helloUsable_ = block != 0;
    if (block == 0) {
        Log("Block size 0 is unusable\n");
    }
    hello_.set();
}

void CStreamingProtocol::OnRead(const BYTE* data, std::size_t size)
{
    // The reply must hold kReadData header bytes plus the whole block; otherwise the block is left
    // as it was and ReadInfoBlock sees the read as unusable.
    if (size < streaming::kReadData + kInfoBlockSize) {
        Log("Short read response (%d bytes)\n", static_cast<int>(size));
        readUsable_ = false;
    } else {
        std::copy_n(data + streaming::kReadData, kInfoBlockSize, infoBlock_.begin());
        readUsable_ = true;
    }
    read_.set();
}

std::optional<DWORD> CStreamingProtocol::WriteAcknowledged(const BYTE* data, std::size_t size)
{
    // Gives the acknowledged address, or nothing for a short reply, which is logged.
    const auto acknowledged = streaming::writeAddress({data, size});
    if (!acknowledged) {
        Log("Short write response (%d bytes)\n", static_cast<int>(size));
    }
    return acknowledged;
}

void CStreamingProtocol::OnSimpleWrite(const BYTE* data, std::size_t size)
{
    const auto acknowledged = WriteAcknowledged(data, size);
    if (!acknowledged) {
        return;
    }
    const DWORD address = *acknowledged;
    {
        std::lock_guard guard(pendingLock_);
        // The pending entry is removed only when the reply's address matches the front one, yet
        // the event is set for any parsed reply.
        if (!simplePending_.empty() && simplePending_.front().address == address) {
            simplePending_.pop_front();
        }
    }
    simpleWrite_.set();
}

void CStreamingProtocol::OnStreamWrite(const BYTE* data, std::size_t size)
{
    const auto acknowledged = WriteAcknowledged(data, size);
    if (!acknowledged) {
        return;
    }
    const DWORD address = *acknowledged;
    // While the segment writer runs, it takes the acknowledgement and counts progress through the
    // callback before it wakes the writer; otherwise the windowed writer takes it.
    if (segments_.IsRunning()) {
        segments_.Acknowledge(address, log_,
            [&](DWORD acknowledged) { CountAcknowledged(address, acknowledged, segments_.Reporter()); });
    } else {
        WindowAcknowledge(address);
    }
}

void CStreamingProtocol::OnError(const BYTE* data, std::size_t size)
{
    if (const auto report = streaming::parseError({data, size})) {
        // Stored before error_ is set, so a woken waiter such as SetSecurityMode reads this
        // reply's code; a report with no code stores 0.
        lastError_ = report->code;
        const std::string text = streaming::printable(report->text, kTextLimit);
        Log("ARMPRG error: %d, text: %s\n", static_cast<int>(lastError_.load()), text.c_str());
    } else {
        lastError_ = 0;
        Log("ARMPRG error without code\n");
    }
    error_.set();
}

void CStreamingProtocol::OnLog(const BYTE* data, std::size_t size)
{
    // Skips the first byte, the packet type; PhoneResponse never passes an empty packet, so the
    // subspan is valid.
    const std::string text = streaming::printable(std::span(data, size).subspan(1), kTextLimit);
    Log("%s\n", text.c_str());
}

void CStreamingProtocol::OnHash(const BYTE* data, std::size_t size)
{
    // Only a reply exactly the size of hashReply_ is stored and signalled; any other length is
    // logged, and GetHashCode's wait goes on until it times out.
    if (size != hashReply_.size()) {
        Log("Bad response length (%d) to hash code command\n", static_cast<int>(size));
        return;
    }
    std::copy_n(data, hashReply_.size(), hashReply_.begin());
    hash_.set();
}

void CStreamingProtocol::PhoneResponse(LONG PacketSize, const BYTE* Data, enEventCat, LONG EventType, SHORT, ULONG)
{
    // The port's report of a request it gave up is not the phone's answer:
    // a streaming packet is given up only when the phone went or its port
    // closed (it expects no reply of its own), so every wait ends now.
    if (EventType == 7) {
        if (agent_ != nullptr) {
            agent_->NoteRequestGivenUp();
        }
        givenUp_.set();
        segments_.Stop();
        error_.set();
        windowOpen_.set();
        writeAck_.set();
        return;
    }
    // Empty or missing packets are ignored before the first byte is read.
    if (Data == nullptr || PacketSize <= 0) {
        return;
    }
    const auto size = static_cast<std::size_t>(PacketSize);
    // The lock is held through each handler, so handlers serialize with GetHashCode's reads and
    // with the progress counter CountAcknowledged updates.
    std::lock_guard guard(replyLock_);
    const std::span<const BYTE> reply(Data, size);
    switch (Data[0]) {
    case streaming::kHelloReply: OnHello(Data, size); break;
    case streaming::kReadReply: OnRead(Data, size); break;
    case streaming::kSimpleWriteReply: OnSimpleWrite(Data, size); break;
    case streaming::kStreamWriteReply: OnStreamWrite(Data, size); break;
    case streaming::kNopReply: nop_.set(); break;
    case streaming::kReset:
    case streaming::kResetReply: reset_.set(); break; // programmers answer the reset with either code
    case streaming::kError: OnError(Data, size); break;
    case streaming::kLog: OnLog(Data, size); break;
    case streaming::kOpenReply: open_.set(); break;
    case streaming::kCloseReply: close_.set(); break;
    case streaming::kSecurityModeReply: security_.set(); break;
    case streaming::kPartitionTableReply:
        partitionStatus_ = streaming::replyStatus(reply);
        partition_.set();
        break;
    case streaming::kOpenMultiImageReply:
        multiImageOpenStatus_ = streaming::replyStatus(reply);
        multiImageOpen_.set();
        break;
    case streaming::kEraseReply: erase_.set(); break;
    case streaming::kHashReply: OnHash(Data, size); break;
    default: break;
    }
}

bool CStreamingSegmentsWriter::WriteSegments(CPhoneImage& image)
{
    if (!module_) {
        return false;
    }
    DWORD total = 0;
    int count = 0;
    // A record image has a region per record; other images at most two.
    int regions = 2;
    // A record-file image gives its own region count instead of the default of two.
    if (const auto* records = dynamic_cast<const CRecordFileImage*>(&image)) {
        regions = static_cast<int>(records->GetRegionCount());
    }
    for (int region = 0; region < regions; ++region) {
        const DWORD size = image.GetSize(region);
        if (size != 0) {
            segments_.Enqueue(image.GetStart(region), size, static_cast<DWORD>(region));
            total += size;
            ++count;
        }
    }
    ResetProgress(total);
    done_.reset();
    Log("Start download %d segments, %d bytes\n", count, static_cast<int>(total));
    CDownloadEventProgress progress(agent_);
    const bool result = RunSegments(image, progress, total);
    DisableProgress();
    return result;
}

// Writes region 0 alone; the image and multi-image writers differ only in the progress reporter
// they pass.
bool CStreamingProtocol::WriteRegionZero(CPhoneImage& image, CWriteProgress& progress)
{
    if (!module_) {
        return false;
    }
    const DWORD size = image.GetSize(0);
    segments_.Enqueue(image.GetStart(0), size, 0);
    ResetProgress(size);
    done_.reset();
    Log("Start download %d bytes\n", static_cast<int>(size));
    const bool result = RunSegments(image, progress, size);
    DisableProgress();
    return result;
}

bool CStreamingImageWriter::WriteWholeImage(CPhoneImage& image)
{
    CDownloadEventProgress progress(agent_);
    return WriteRegionZero(image, progress);
}

bool CStreamingMultiImageWriter::WriteWholeImage(CPhoneImage& image)
{
    CMultiImageProgress progress(agent_);
    return WriteRegionZero(image, progress);
}

} // namespace vemo::download
