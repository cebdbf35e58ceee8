/*
 * Writes an image to the phone over a streaming module as a sliding window of block-sized pieces,
 * with resends for lost replies. Enqueue fills the source queue with whole segments; Run cuts them
 * into pieces, gives each a record from the free pool and a slot of the window semaphore, reads
 * its bytes from the image and streams it, keeping it in flight. Acknowledge, called per reply,
 * takes the matched piece out of flight, moves older in-flight pieces to the resend queue and
 * gives their slots back. Run sends resends before new pieces and ends when every queue is empty
 * or on stop, abort, failure or a silent phone.
 */
#include "agents/download/agent/CSegmentWriter.h"

#include <algorithm>
#include <span>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/image/CPhoneImage.h"
#include "agents/download/operations/DownloadStatus.h"
#include "platform/time_scale.h"

namespace vemo::download {

// Reports on DownloadEvent the percentage, the sector the device finds for the counter's address
// and that address.
void CDownloadEventProgress::Report(const CProgressCounter& counter, const CFlashDevice& device)
{
    if (agent_ != nullptr) {
        agent_->FireDownloadEvent(dlstatus::kStepWriteBlock, 0, counter.percent, device.FindSector(counter.address),
            counter.address);
    }
}

// The boot-loader and multi-image reporters pass only the bytes done; without an agent none
// reports.
void CBootLoaderProgress::Report(const CProgressCounter& counter, const CFlashDevice&)
{
    if (agent_ != nullptr) {
        agent_->FireBootDownloadProgress(counter.done);
    }
}

void CMultiImageProgress::Report(const CProgressCounter& counter, const CFlashDevice&)
{
    if (agent_ != nullptr) {
        agent_->FireMIDownloadProgress(counter.done);
    }
}

// A null segment is ignored, so callers may hand back an empty PopFront result unchecked.
void CSegmentQueue::PushBack(std::unique_ptr<CSegment> segment)
{
    if (segment) {
        std::lock_guard guard(lock_);
        segments_.push_back(std::move(segment));
    }
}

// Null when empty; otherwise ownership of the oldest segment passes to the caller.
std::unique_ptr<CSegment> CSegmentQueue::PopFront()
{
    std::lock_guard guard(lock_);
    if (segments_.empty()) {
        return nullptr;
    }
    auto front = std::move(segments_.front());
    segments_.pop_front();
    return front;
}

// A copy of the newest segment, so the caller can resend it while the record stays queued.
std::optional<CSegment> CSegmentQueue::PeekBack() const
{
    std::lock_guard guard(lock_);
    if (segments_.empty()) {
        return std::nullopt;
    }
    return *segments_.back();
}

bool CSegmentQueue::NotEmpty() const
{
    std::lock_guard guard(lock_);
    return !segments_.empty();
}

std::size_t CSegmentQueue::Size() const
{
    std::lock_guard guard(lock_);
    return segments_.size();
}

// Cuts the next piece off the oldest segment at its done offset, dropping the segment once Advance
// reports it complete; e.g. segment 0x1000 size 0x300 with blockSize 0x200 gives 0x1000/0x200,
// then 0x1200/0x100.
std::optional<CSegment> CSegmentQueue::TakePiece(DWORD blockSize)
{
    std::lock_guard guard(lock_);
    if (segments_.empty()) {
        return std::nullopt;
    }
    CSegment& front = *segments_.front();
    CSegment piece;
    piece.address = front.address + front.doneOffset;
    piece.size = std::min(blockSize, front.size - front.doneOffset);
    piece.device = front.device;
    if (front.Advance(piece.size)) {
        segments_.pop_front();
    }
    return piece;
}

void CSegmentQueue::Clear()
{
    std::lock_guard guard(lock_);
    segments_.clear();
}

// Replaces the contents with `count` blank records, the free pool of one record per window slot.
void CSegmentQueue::Fill(std::size_t count)
{
    std::lock_guard guard(lock_);
    segments_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        segments_.push_back(std::make_unique<CSegment>());
    }
}

// Pops from the front until a segment at `address` comes out; every earlier one goes to
// `overtaken`; `taken` counts all popped, the match included. With no match all are moved and null
// is returned.
std::unique_ptr<CSegment> CSegmentQueue::TakeThrough(DWORD address, CSegmentQueue& overtaken, std::size_t& taken)
{
    taken = 0;
    for (;;) {
        auto segment = PopFront();
        if (!segment) {
            return nullptr;
        }
        ++taken;
        if (segment->address == address) {
            return segment;
        }
        overtaken.PushBack(std::move(segment));
    }
}

void CSegmentWriter::Enqueue(DWORD address, DWORD size, DWORD device, CDebugLog* log)
{
    if (log != nullptr) {
        log->Write("Enqueued address 0x%08X, size 0x%X, device %d\n", address, size, static_cast<int>(device));
    }
    if (size == 0) {
        return; // nothing to write; an empty segment would never complete a piece
    }
    auto segment = std::make_unique<CSegment>();
    segment->address = address;
    segment->size = size;
    segment->device = device;
    source_.PushBack(std::move(segment));
}

// Also true when the agent's port gave the active request up.
bool CSegmentWriter::Aborted() const
{
    return stopped_.isSet() || (agent_ != nullptr && (agent_->IsAborted() || agent_->RequestGivenUp()));
}

void CSegmentWriter::Stop()
{
    stopped_.set();
}

platform::WaitResult CSegmentWriter::WaitFor(platform::Waitable& first, DWORD waitMs)
{
    // Without an agent the third entry is null and only the first two are waited on.
    platform::Waitable* const events[] = {&first, &stopped_, agent_ != nullptr ? &agent_->abortedEvent() : nullptr};
    auto result = platform::waitForAny(std::span(events, agent_ != nullptr ? 3 : 2),
        platform::scaled(platform::Milliseconds(waitMs)));
    // Index 0 means `first` was signaled; any higher index is folded to 1, stopped or aborted
    // alike.
    result.index = std::min<std::size_t>(result.index, 1);
    return result;
}

// Returns the next piece to send after waiting up to `waitMs` for a window slot; `withSource`
// allows new pieces from the source queue.
std::optional<CSegment> CSegmentWriter::NextPiece(DWORD waitMs, DWORD blockSize, bool withSource, bool& timedOut)
{
    timedOut = false;
    platform::Semaphore* window = nullptr;
    {
        std::lock_guard guard(windowLock_);
        window = window_.get();
    }
    if (window == nullptr) {
        return std::nullopt;
    }
    const auto slot = WaitFor(*window, waitMs);
    if (slot.signaled() && slot.index == 1) {
        return std::nullopt; // stopped or aborted: nothing more goes
    }
    // A time-out takes no slot: the newest in-flight piece is resent and stays in flight.
    if (!slot.signaled()) {
        timedOut = true;
        return inFlight_.PeekBack(); // the newest in flight goes again
    }
    // Pieces overtaken by a later reply go before any new piece; each takes the slot just won.
    if (auto again = resend_.PopFront()) {
        const CSegment piece = *again;
        inFlight_.PushBack(std::move(again));
        return piece;
    }
    // A new piece needs a free record too; without a record or a piece the record goes back (a
    // null one is ignored).
    if (withSource) {
        auto record = freePool_.PopFront();
        auto piece = record ? source_.TakePiece(blockSize) : std::nullopt;
        if (piece) {
            *record = *piece;
            inFlight_.PushBack(std::move(record));
            return piece;
        }
        freePool_.PushBack(std::move(record));
    }
    // Nothing was sent, so the slot won above is given back.
    window->release();
    return std::nullopt;
}

// False for no piece or a failing stream write, which ends Run's loop as a failure.
bool CSegmentWriter::SendPiece(const std::optional<CSegment>& piece, CPhoneImage& image,
    IOrvelModStreamingDownload* module, std::uint8_t* buffer, CDebugLog* log)
{
    if (!piece) {
        return false;
    }
    // The buffer holds blockSize bytes, which every piece's size stays within.
    image.Read(piece->address, buffer, piece->size, static_cast<int>(piece->device));
    const HRESULT hr = module->StreamWrite(piece->address, static_cast<USHORT>(piece->size), buffer);
    if (FAILED(hr)) {
        if (log != nullptr) {
            log->Write("Stream write of address 0x%08X failed: 0x%08X\n", piece->address, static_cast<unsigned>(hr));
        }
        return false;
    }
    if (log != nullptr) {
        log->Write("Writing address 0x%08X size 0x%X device %d\n", piece->address, piece->size,
            static_cast<int>(piece->device));
    }
    return true;
}

// Precondition: a module and nonzero block and window sizes; otherwise the queued source is
// dropped and false returned.
bool CSegmentWriter::Run(DWORD blockSize, WORD windowSize, DWORD waitMs, CPhoneImage& image,
    IOrvelModStreamingDownload* module, CDebugLog* log, CWriteProgress* reporter)
{
    if (module == nullptr || blockSize == 0 || windowSize == 0) {
        source_.Clear();
        return false;
    }
    reporter_ = reporter;
    // The free pool and the semaphore both start with windowSize, so at most windowSize pieces are
    // in flight.
    freePool_.Fill(windowSize);
    resend_.Clear();
    inFlight_.Clear();
    {
        std::lock_guard guard(windowLock_);
        window_ = std::make_unique<platform::Semaphore>(windowSize, windowSize);
    }
    std::vector<std::uint8_t> buffer(blockSize);
    acknowledged_ = 0;
    ack_.reset();
    running_ = true;

    bool result = true;
    // Time-outs in a row without any reply in between: a phone that stays
    // silent ends the run rather than being written to for ever.
    int silent = 0;
    std::uint32_t repliesSeen = replies_.load();
    // Counts time-outs with no reply since the previous one; any reply in between restarts the
    // count at 1, and passing kMaxSilentResends fails the run.
    const auto timedOutOnce = [&] {
        const std::uint32_t now = replies_.load();
        silent = now == repliesSeen ? silent + 1 : 1;
        repliesSeen = now;
        if (silent > kMaxSilentResends) {
            if (log != nullptr) {
                log->Write("No reply after %d resends\n", kMaxSilentResends);
            }
            return false;
        }
        return true;
    };
    try {
        // Runs until source, resend and in-flight queues are all empty, i.e. every piece has been
        // acknowledged.
        while (result && Outstanding()) {
            if (Aborted()) {
                result = false;
                break;
            }
            bool timedOut = false;
            if (source_.NotEmpty()) {
                const auto piece = NextPiece(waitMs, blockSize, true, timedOut);
                result = (!timedOut || timedOutOnce()) && SendPiece(piece, image, module, buffer.data(), log);
            } else {
                // Source exhausted: only replies can make progress, so wait for one before
                // resending anything.
                const auto replied = WaitFor(ack_, waitMs);
                const bool acknowledged = replied.signaled() && replied.index == 0;
                if (stopped_.isSet() || Aborted()) {
                    result = false;
                } else if (resend_.NotEmpty()) {
                    const auto piece = NextPiece(waitMs, blockSize, false, timedOut);
                    result = (!timedOut || timedOutOnce()) && SendPiece(piece, image, module, buffer.data(), log);
                } else if (!acknowledged && inFlight_.NotEmpty()) {
                    result = timedOutOnce() && SendPiece(inFlight_.PeekBack(), image, module, buffer.data(), log);
                }
            }
            if (Aborted()) {
                result = false;
            }
        }
    } catch (...) {
        // Queues and window are cleared even when a step throws, so a later run starts from
        // nothing.
        Finish();
        throw;
    }
    Finish();
    return result;
}

// Under transferLock_, which Acknowledge holds while moving pieces from flight to resend, so a
// piece in transit is never missed in both queues.
bool CSegmentWriter::Outstanding()
{
    std::lock_guard guard(transferLock_);
    return source_.NotEmpty() || resend_.NotEmpty() || inFlight_.NotEmpty();
}

void CSegmentWriter::Finish()
{
    running_ = false;
    freePool_.Clear();
    resend_.Clear();
    source_.Clear();
    inFlight_.Clear();
    std::lock_guard guard(windowLock_);
    window_.reset();
}

// Handles one reply for `address`; returns the matched piece's size, 0 when nothing in flight
// matched.
DWORD CSegmentWriter::Acknowledge(DWORD address, CDebugLog* log, const std::function<void(DWORD)>& counted)
{
    std::size_t taken = 0;
    std::unique_ptr<CSegment> matched;
    {
        std::lock_guard guard(transferLock_);
        // In-flight pieces sent before the matched one are taken as lost and queued for resend.
        matched = inFlight_.TakeThrough(address, resend_, taken);
    }
    DWORD size = 0;
    if (matched) {
        size = matched->size;
        *matched = CSegment{};
        freePool_.PushBack(std::move(matched));
    }
    if (log != nullptr) {
        log->Write("Reply address 0x%08X size 0x%X\n", address, size);
    }
    {
        // Every piece taken out of flight gives its slot back, and only
        // those: the pieces moved to the resend queue take a new slot when
        // they go again, and a reply that took nothing (a duplicate) frees
        // none, so the window never grows past the pieces in flight.
        std::lock_guard guard(windowLock_);
        if (window_ && taken != 0) {
            window_->release(static_cast<std::int32_t>(taken));
        }
    }
    // The callback and counters see 0 for an unmatched reply, which still counts as a reply and
    // wakes Run.
    acknowledged_ += size;
    if (counted) {
        counted(size);
    }
    ++replies_;
    ack_.set();
    return size;
}

} // namespace vemo::download
