// The queue-based write engine of the streaming protocol: a source queue of
// image segments is cut into pieces of at most one block, each piece is
// sent as a stream write and stays in flight until the phone acknowledges
// its address; a counting semaphore is the window. A piece whose
// acknowledgement is overtaken by a later one goes to the resend queue; the
// newest piece in flight goes again when nothing comes back for the wait
// time. Segment records are recycled through a pool of one per window slot.
//
// Run runs on the operation thread; Acknowledge on the phone's delivery
// thread (under the agent's and the protocol's reply locks). Each queue has
// its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "agents/download/agent/CDownloadProtocol.h"
#include "interfaces/orvel_streaming.h"
#include "platform/event.h"
#include "platform/semaphore.h"

namespace vemo::download {

// What a write engine reports when the percentage changes.
class CWriteProgress {
public:
    virtual ~CWriteProgress() = default;
    virtual void Report(const CProgressCounter& counter, const CFlashDevice& device) = 0;
};

// DownloadEvent (117, 0, percent, sector of the address, address).
class CDownloadEventProgress final : public CWriteProgress {
public:
    explicit CDownloadEventProgress(COrvelDownloadAgent* agent)
        : agent_(agent)
    {
    }
    void Report(const CProgressCounter& counter, const CFlashDevice& device) override;

private:
    COrvelDownloadAgent* agent_;
};

// BootDownloadProgress (bytes written).
class CBootLoaderProgress final : public CWriteProgress {
public:
    explicit CBootLoaderProgress(COrvelDownloadAgent* agent)
        : agent_(agent)
    {
    }
    void Report(const CProgressCounter& counter, const CFlashDevice& device) override;

private:
    COrvelDownloadAgent* agent_;
};

// MIDownloadProgress (bytes written).
class CMultiImageProgress final : public CWriteProgress {
public:
    explicit CMultiImageProgress(COrvelDownloadAgent* agent)
        : agent_(agent)
    {
    }
    void Report(const CProgressCounter& counter, const CFlashDevice& device) override;

private:
    COrvelDownloadAgent* agent_;
};

// A piece of an image: `device` is the image region that holds the data.
struct CSegment {
    DWORD address = 0;
    DWORD size = 0;
    DWORD doneOffset = 0;
    DWORD device = 0;

    // Counts n more bytes done; true when the segment is complete.
    bool Advance(DWORD n)
    {
        doneOffset += n;
        return doneOffset >= size;
    }
    bool operator==(const CSegment& other) const { return address == other.address; }
};

// A double-ended queue of owned segments with its own lock.
class CSegmentQueue {
public:
    void PushBack(std::unique_ptr<CSegment> segment);
    std::unique_ptr<CSegment> PopFront();
    // A copy of the newest segment, if any.
    std::optional<CSegment> PeekBack() const;
    bool NotEmpty() const;
    std::size_t Size() const;
    // Cuts the next piece of at most `blockSize` bytes off the front
    // segment (a completed segment leaves the queue): address, size and
    // device of the piece, or nothing when empty.
    std::optional<CSegment> TakePiece(DWORD blockSize);
    void Clear();
    // Clears, then holds `count` empty records.
    void Fill(std::size_t count);

    // Pops from the front until a segment with `address` is popped: the
    // others go to `overtaken` in order. Gives the matched segment, or null
    // (then every segment went to `overtaken`). The number popped in
    // `taken`.
    std::unique_ptr<CSegment> TakeThrough(DWORD address, CSegmentQueue& overtaken, std::size_t& taken);

private:
    mutable std::mutex lock_;
    std::deque<std::unique_ptr<CSegment>> segments_;
};

// Resends after a time-out, in a row without any reply between them, after
// which a write engine gives up.
inline constexpr int kMaxSilentResends = 10;

class CSegmentWriter {
public:
    void SetAgent(COrvelDownloadAgent* agent) { agent_ = agent; }
    // Adds a segment to the source queue.
    void Enqueue(DWORD address, DWORD size, DWORD device, CDebugLog* log = nullptr);
    // Writes every queued segment; true when all were acknowledged. An
    // abort, a failed send, an image read error (passed on as its
    // exception), a window that stays shut with nothing in flight, or more
    // than kMaxSilentResends time-outs in a row without a reply end it.
    bool Run(DWORD blockSize, WORD windowSize, DWORD waitMs, CPhoneImage& image, IOrvelModStreamingDownload* module,
        CDebugLog* log, CWriteProgress* reporter);
    // A stream-write reply's address: the acknowledged piece's size, 0 when
    // nothing in flight had that address. `counted` takes the size before
    // the writer is woken, so that the writer never ends ahead of the count.
    DWORD Acknowledge(DWORD address, CDebugLog* log, const std::function<void(DWORD)>& counted = {});
    DWORD AcknowledgedBytes() const { return acknowledged_.load(); }
    bool IsRunning() const { return running_.load(); }
    // Ends the running write at once and every later one before it sends
    // (the port gave a request up: the phone went or its port closed); any
    // thread may call it.
    void Stop();
    CWriteProgress* Reporter() const { return reporter_; }

private:
    // The next piece to send: the newest in flight again when no window slot
    // opens in time, else a resend, else a new piece of the source.
    std::optional<CSegment> NextPiece(DWORD waitMs, DWORD blockSize, bool withSource, bool& timedOut);
    bool SendPiece(const std::optional<CSegment>& piece, CPhoneImage& image, IOrvelModStreamingDownload* module,
        std::uint8_t* buffer, CDebugLog* log);
    bool Aborted() const;
    // Waits up to `waitMs` (scaled) for `first`, the stop or the agent's
    // abort: the index 0 when `first` came, 1 for either of the others.
    platform::WaitResult WaitFor(platform::Waitable& first, DWORD waitMs);
    // Whether a piece is still to be sent or acknowledged. Taken under the
    // transfer lock, so that a piece an acknowledgement moves from flight to
    // the resend queue is never seen in neither.
    bool Outstanding();
    // Ends a run: every queue emptied, the window closed.
    void Finish();

    CSegmentQueue freePool_;
    CSegmentQueue resend_;
    CSegmentQueue source_;
    CSegmentQueue inFlight_;
    std::unique_ptr<platform::Semaphore> window_;
    std::mutex windowLock_;
    std::mutex transferLock_; // an acknowledgement's moves against Outstanding
    platform::Event ack_{platform::Event::Reset::Auto};
    platform::Event stopped_{platform::Event::Reset::Manual};
    std::atomic<bool> running_{false};
    std::atomic<DWORD> acknowledged_{0};
    std::atomic<std::uint32_t> replies_{0};
    COrvelDownloadAgent* agent_ = nullptr;
    CWriteProgress* reporter_ = nullptr;
};

} // namespace vemo::download
