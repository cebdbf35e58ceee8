// The streaming protocol's window writer: blocks of region 0 written in
// order with a window of blocks awaiting their acknowledgement, resends after
// a lost or overtaken acknowledgement and after a time-out, the information
// block last. Runs on the operation's thread; the acknowledgements come on
// the phone's delivery thread (WindowAcknowledge, under the reply lock).
#include <algorithm>
#include <optional>
#include <span>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/CStreamingProtocol.h"
#include "agents/download/image/CPhoneImage.h"
#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::download {
namespace {

platform::Milliseconds wait(DWORD ms)
{
    return platform::scaled(platform::Milliseconds(ms));
}

} // namespace

void CStreamingProtocol::TrackSent(const Block& block)
{
    std::lock_guard guard(pendingLock_);
    pending_.push_back(block);
    if (pending_.size() == windowSize_) {
        windowOpen_.reset();
        Log("***");
    }
}

CStreamingProtocol::SendResult CStreamingProtocol::SendBlock(const Block& block, CPhoneImage& image,
    std::vector<BYTE>& buffer, int& failedInRow)
{
    Log("Sent Write: Address: 0x%lX\tSize: 0x%lX\tTime(mS): %u\n", static_cast<unsigned long>(block.address),
        static_cast<unsigned long>(block.length), static_cast<unsigned>(::GetTickCount()));
    image.Read(block.address, buffer.data(), block.length, 0);
    const HRESULT hr = module_->StreamWrite(block.address, static_cast<USHORT>(block.length), buffer.data());
    if (SUCCEEDED(hr)) {
        failedInRow = 0;
        return SendResult::sent;
    }
    Log("\tStream write failed: 0x%08X\n", static_cast<unsigned>(hr));
    // The block stays pending and goes again on a time-out; a port that
    // refuses every write ends the download.
    if (++failedInRow >= kMaxFailedSends) {
        Log("Stream write failed %d times in a row\n", failedInRow);
        if (agent_ != nullptr) {
            agent_->FireDownloadEvent(kStatusWrite, kDetailWriteFailed, 0xFFFF);
        }
        return SendResult::givenUp;
    }
    return SendResult::failed;
}

bool CStreamingProtocol::WriteWindowed(DWORD start, DWORD size, CPhoneImage& image, bool noZeroOut)
{
    if (!module_) {
        return false;
    }
    const DWORD block = blockSize_;
    const DWORD h = InfoBlockOffset(image);
    if (block == 0 || (!noZeroOut && (h > block || block < 32))) {
        Log("Information block offset %lu does not fit the block size %lu\n", static_cast<unsigned long>(h),
            static_cast<unsigned long>(block));
        return false;
    }
    {
        std::lock_guard pendingGuard(pendingLock_);
        pending_.clear();
        std::lock_guard resendGuard(resendLock_);
        resend_.clear();
    }
    windowOpen_.set();
    done_.reset();
    std::vector<BYTE> buffer(block);
    const std::uint64_t end = std::uint64_t(start) + size;
    std::uint64_t next = start;
    constexpr std::uint64_t kPastEnd = ~std::uint64_t(0);
    std::optional<Block> last;
    int failedInRow = 0;
    int silent = 0;
    // An abort ends the writer's waits at once.
    platform::Waitable* const aborted = agent_ != nullptr ? &agent_->abortedEvent() : nullptr;
    const std::size_t waited = aborted != nullptr ? 1 : 0;
    platform::Waitable* const windowEvents[] = {&windowOpen_, aborted};
    platform::Waitable* const replyEvents[] = {&done_, &writeAck_, aborted};

    const auto send = [&](const Block& b) {
        last = b;
        return SendBlock(b, image, buffer, failedInRow) != SendResult::givenUp;
    };
    // A time-out sends the newest pending block again; too many in a row
    // without any answer end the download.
    const auto resendNewest = [&](const char* mark) {
        if (++silent > kMaxSilentResends) {
            Log("No reply after %d resends\n", kMaxSilentResends);
            return false;
        }
        std::optional<Block> newest;
        {
            std::lock_guard guard(pendingLock_);
            Log(mark);
            if (!pending_.empty()) {
                newest = pending_.back();
            }
        }
        return !newest || send(*newest);
    };

    for (;;) {
        if (Aborted()) {
            return false;
        }
        if (!platform::waitForAny(std::span(windowEvents, 1 + waited), wait(kWriteWait)).signaled()) {
            if (!resendNewest("+++")) {
                return false;
            }
            continue;
        }
        if (Aborted()) {
            return false; // the window opened for a give-up or an abort
        }
        std::optional<Block> again;
        {
            std::lock_guard guard(resendLock_);
            if (!resend_.empty()) {
                again = resend_.back();
                resend_.pop_back();
            }
        }
        if (again) {
            Log("---");
            TrackSent(*again);
            if (!send(*again)) {
                return false;
            }
            continue;
        }
        if (next < end) {
            Block b{static_cast<DWORD>(next), block};
            if (end - next < block) {
                b.length = static_cast<DWORD>(end - next);
            } else if (next == 0 && !noZeroOut) {
                // The information block at H goes last.
                b.length = h;
                next = std::uint64_t(h) + 32;
                if (b.length == 0) {
                    continue;
                }
                TrackSent(b);
                if (!send(b)) {
                    return false;
                }
                continue;
            }
            next += b.length;
            TrackSent(b);
            if (!send(b)) {
                return false;
            }
            continue;
        }
        if (next == end && !noZeroOut) {
            const Block info{h, 32};
            next = kPastEnd;
            TrackSent(info);
            if (!send(info)) {
                return false;
            }
            continue;
        }
        bool outstanding = true;
        {
            std::lock_guard pendingGuard(pendingLock_);
            std::lock_guard resendGuard(resendLock_);
            outstanding = !pending_.empty() || !resend_.empty();
        }
        if (!outstanding) {
            // Every block is acknowledged; the last acknowledgement may still
            // be reporting its progress.
            done_.wait(wait(kWriteWait));
            Log("We've been signaled that the download is complete");
            return true;
        }
        const auto result = platform::waitForAny(std::span(replyEvents, 2 + waited), wait(kWriteWait));
        if (result.signaled() && result.index == 0) {
            Log("We've been signaled that the download is complete");
            return true;
        }
        if (result.signaled()) {
            silent = 0;
            continue;
        }
        if (!resendNewest("###")) {
            return false;
        }
    }
}

void CStreamingProtocol::WindowAcknowledge(DWORD address)
{
    Log("Write Response: Address: 0x%lX\n", static_cast<unsigned long>(address));
    std::optional<Block> found;
    {
        std::lock_guard guard(pendingLock_);
        const auto match = std::find_if(pending_.begin(), pending_.end(),
            [&](const Block& b) { return b.address == address; });
        if (match != pending_.end()) {
            found = *match;
            for (auto earlier = match; earlier != pending_.begin();) {
                --earlier;
                Log("Adding to the resend list: 0x%lX\n", static_cast<unsigned long>(earlier->address));
                std::lock_guard resendGuard(resendLock_);
                resend_.push_back(*earlier);
            }
            pending_.erase(pending_.begin(), std::next(match));
        }
    }
    if (!found) {
        Log("Packet not expected: 0x%lX\n", static_cast<unsigned long>(address));
        return;
    }
    // Counted before the writer is woken: a writer that ends on this
    // acknowledgement finds it in the progress.
    CDownloadEventProgress progress(agent_);
    CountAcknowledged(found->address, found->length, &progress);
    windowOpen_.set();
    writeAck_.set();
}

} // namespace vemo::download
