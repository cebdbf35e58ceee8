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
#include "agents/download/agent/agent_waits.h"
#include "agents/download/image/CPhoneImage.h"
#include "agents/download/operations/DownloadStatus.h"
#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::download {
namespace {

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
            agent_->FireDownloadEvent(dlstatus::kStepWriteBlock, dlstatus::kDetailWriteFailed, dlstatus::kNoProgress);
        }
        return SendResult::givenUp;
    }
    return SendResult::failed;
}

// One windowed write of region 0 (a nested class: it works on the
// protocol's lists and events). Run on the operation's thread only.
class CStreamingProtocol::WindowWrite {
public:
    WindowWrite(CStreamingProtocol& protocol, DWORD start, DWORD size, CPhoneImage& image, bool noZeroOut, DWORD h)
        : protocol_(protocol)
        , image_(image)
        , noZeroOut_(noZeroOut)
        , h_(h)
        , blockSize_(protocol.blockSize_)
        , buffer_(protocol.blockSize_)
        , end_(std::uint64_t(start) + size)
        , next_(start)
        // An abort ends the writer's waits at once.
        , aborted_(protocol.agent_ != nullptr ? &protocol.agent_->abortedEvent() : nullptr)
        , waited_(aborted_ != nullptr ? 1 : 0)
        , windowEvents_{&protocol.windowOpen_, aborted_}
        , replyEvents_{&protocol.done_, &protocol.writeAck_, aborted_}
    {
    }

    bool Run();

private:
    static constexpr std::uint64_t kPastEnd = ~std::uint64_t(0);
    enum class Reply { complete, acknowledged, silent };

    bool Send(const Block& block);
    bool ResendNewest(const char* mark);
    std::optional<Block> TakeResend();
    std::optional<Block> NextBlock();
    bool Outstanding();
    Reply WaitForReply();

    CStreamingProtocol& protocol_;
    CPhoneImage& image_;
    const bool noZeroOut_;
    const DWORD h_;
    const DWORD blockSize_;
    std::vector<BYTE> buffer_;
    const std::uint64_t end_;
    std::uint64_t next_;
    int failedInRow_ = 0;
    int silent_ = 0;
    platform::Waitable* const aborted_;
    const std::size_t waited_;
    platform::Waitable* const windowEvents_[2];
    platform::Waitable* const replyEvents_[3];
};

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
    return WindowWrite(*this, start, size, image, noZeroOut, h).Run();
}

bool CStreamingProtocol::WindowWrite::Run()
{
    for (;;) {
        if (protocol_.Aborted()) {
            return false;
        }
        if (!platform::waitForAny(std::span(windowEvents_, 1 + waited_), scaledWait(kWriteWait)).signaled()) {
            if (!ResendNewest("+++")) {
                return false;
            }
            continue;
        }
        if (protocol_.Aborted()) {
            return false; // the window opened for a give-up or an abort
        }
        if (const std::optional<Block> again = TakeResend()) {
            protocol_.Log("---");
            protocol_.TrackSent(*again);
            if (!Send(*again)) {
                return false;
            }
            continue;
        }
        if (const std::optional<Block> block = NextBlock()) {
            if (block->length == 0) {
                continue;
            }
            protocol_.TrackSent(*block);
            if (!Send(*block)) {
                return false;
            }
            continue;
        }
        if (!Outstanding()) {
            // Every block is acknowledged; the last acknowledgement may still
            // be reporting its progress.
            protocol_.done_.wait(scaledWait(kWriteWait));
            protocol_.Log("We've been signaled that the download is complete");
            return true;
        }
        switch (WaitForReply()) {
        case Reply::complete: protocol_.Log("We've been signaled that the download is complete"); return true;
        case Reply::acknowledged: silent_ = 0; break;
        case Reply::silent:
            if (!ResendNewest("###")) {
                return false;
            }
            break;
        }
    }
}

bool CStreamingProtocol::WindowWrite::Send(const Block& block)
{
    return protocol_.SendBlock(block, image_, buffer_, failedInRow_) != SendResult::givenUp;
}

// A time-out sends the newest pending block again; too many in a row
// without any answer end the download.
bool CStreamingProtocol::WindowWrite::ResendNewest(const char* mark)
{
    if (++silent_ > kMaxSilentResends) {
        protocol_.Log("No reply after %d resends\n", kMaxSilentResends);
        return false;
    }
    std::optional<Block> newest;
    {
        std::lock_guard guard(protocol_.pendingLock_);
        protocol_.Log(mark);
        if (!protocol_.pending_.empty()) {
            newest = protocol_.pending_.back();
        }
    }
    return !newest || Send(*newest);
}

// The newest block the acknowledgements asked to send again, if any.
std::optional<CStreamingProtocol::Block> CStreamingProtocol::WindowWrite::TakeResend()
{
    std::lock_guard guard(protocol_.resendLock_);
    if (protocol_.resend_.empty()) {
        return std::nullopt;
    }
    const Block again = protocol_.resend_.back();
    protocol_.resend_.pop_back();
    return again;
}

// The next block in address order, with the information block at H left
// out of the first and sent last; nothing once all are sent. A block of no
// bytes (H at 0) is only skipped.
std::optional<CStreamingProtocol::Block> CStreamingProtocol::WindowWrite::NextBlock()
{
    if (next_ < end_) {
        Block block{static_cast<DWORD>(next_), blockSize_};
        if (end_ - next_ < blockSize_) {
            block.length = static_cast<DWORD>(end_ - next_);
        } else if (next_ == 0 && !noZeroOut_) {
            // The information block at H goes last.
            block.length = h_;
            next_ = std::uint64_t(h_) + 32;
            return block;
        }
        next_ += block.length;
        return block;
    }
    if (next_ == end_ && !noZeroOut_) {
        next_ = kPastEnd;
        return Block{h_, 32};
    }
    return std::nullopt;
}

bool CStreamingProtocol::WindowWrite::Outstanding()
{
    std::lock_guard pendingGuard(protocol_.pendingLock_);
    std::lock_guard resendGuard(protocol_.resendLock_);
    return !protocol_.pending_.empty() || !protocol_.resend_.empty();
}

CStreamingProtocol::WindowWrite::Reply CStreamingProtocol::WindowWrite::WaitForReply()
{
    const auto result = platform::waitForAny(std::span(replyEvents_, 2 + waited_), scaledWait(kWriteWait));
    if (result.signaled() && result.index == 0) {
        return Reply::complete;
    }
    return result.signaled() ? Reply::acknowledged : Reply::silent;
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
