// One request to the phone and later its reply. Packets are shared:
// the sender of a synchronous request, the transmit queue, the transmit
// thread and the request slot each hold a reference, and a packet's
// completion state (pending, completed, failed, abandoned) is decided
// exactly once, so a sender that gives up and the transmit thread that
// finishes never both act on it. Fields other than the completion are
// set by the sender before the packet is queued and by the transmit and
// receive threads while they own it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "interfaces/orvel_shared.h"

namespace vemo::port {

// Packet kinds: how a packet is written and how its reply is recognised.
enum PacketKind : int {
    kindText19200 = 1,
    kindText115200 = 2,
    kindDiag38400 = 4,
    kindDiag115200 = 5,
    kindDownload = 6,
    kindStreamDownload = 7,
};

inline constexpr std::size_t kMaxEncoded = 4096;

class CDiagPacket {
public:
    enum class State { Pending, Completed, Failed, Abandoned };

    std::vector<std::uint8_t> encoded; // the frame, or the text of a text packet
    std::vector<std::uint8_t> payload; // the reply once it arrived
    bool noReply = false;
    bool text = false;
    int kind = kindDiag38400;
    std::uint32_t perTryTimeout = 500;
    bool synchronous = false; // a sender waits for it (the reply event)
    SHORT requesterInstanceId = -1;
    ULONG requesterCallbackCode = 0;
    enEventCat cat = eventPhoneRaw;
    LONG eventType = 0;
    int tries = 3;
    int attempt = 0; // the try under way (transmit thread, before each write)
    // Set by an asynchronous sender that began the packet (counted, traced)
    // and handed it to the transmit thread: `writtenBySender` when its
    // write of the first try went out, else the transmit thread writes it.
    bool begun = false;
    bool writtenBySender = false;
    // The reply of the try under way arrived (request slot's lock). An
    // asynchronous diagnostic reply ends the request where it is matched:
    // `endedByReply` tells the writer that the receive thread completed the
    // packet and freed the line, so the writer only steps back.
    bool replied = false;
    bool endedByReply = false;
    bool lineFreed = false; // the receive thread gave the line up (queue lock)
    // For a packet its sender wrote and whose reply will end it: when its
    // first try's time runs out. The transmit thread takes such a packet
    // only then (if it is still unanswered), not as soon as it is written.
    std::optional<std::chrono::steady_clock::time_point> watchUntil;
    std::uint32_t sendTick = 0;
    std::uint32_t endTick = 0;
    std::uint32_t tag = 0;

    // Frames `data` by the port's rules (a leading flag for kinds 6 and 7,
    // at most 4096 bytes in all) or takes it as text; takes the next tag.
    // False for empty data or a frame that does not fit.
    bool encode(std::span<const std::uint8_t> data, int packetKind, bool isText);
    // The command byte as written: the first encoded byte, unescaped, after
    // a leading flag.
    std::uint8_t commandByte() const;
    // A request that changes what the phone logs and reports (its echo goes
    // to every client): command 15, 31, 93, 96, 115, 125 or 130.
    bool configurationChange() const;
    // An asynchronous diagnostic request other than a configuration change
    // or the switch to the boot loader (0x3A): a reply with a body completes
    // it where the reply is matched, and frees the line there.
    bool endsOnReply() const;
    // A diagnostic request whose reply came back with its own command byte
    // first: the phone took the command (the switch to the boot loader,
    // 0x3A; a control request).
    bool acceptedAs(std::uint8_t command) const;
    // The request's own payload, decoded back from its frame.
    std::optional<std::vector<std::uint8_t>> decodedRequest() const;

    // Completion, decided once. The transmit side completes (false when the
    // sender gave up first); the sender abandons (false when it was
    // completed first).
    bool complete(HRESULT result);
    bool abandon();
    bool abandoned() const;
    // Waits until the packet is decided or `stop` says so; nothing on time-out.
    // `timeout` of nothing waits without limit.
    template <class Stop> std::optional<State> wait(std::optional<std::chrono::milliseconds> timeout, Stop&& stop);
    // Wakes a waiting sender so that it looks at `stop` again.
    void nudge() { changed_.notify_all(); }
    HRESULT result() const;
    State state() const;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    State state_ = State::Pending;
    HRESULT result_ = S_OK;
};

using PacketPtr = std::shared_ptr<CDiagPacket>;

template <class Stop>
std::optional<CDiagPacket::State> CDiagPacket::wait(std::optional<std::chrono::milliseconds> timeout, Stop&& stop)
{
    std::unique_lock guard(lock_);
    const auto decided = [&] { return state_ != State::Pending || stop(); };
    if (timeout) {
        if (!changed_.wait_for(guard, *timeout, decided)) {
            return std::nullopt;
        }
    } else {
        changed_.wait(guard, decided);
    }
    if (state_ == State::Pending) {
        return std::nullopt;
    }
    return state_;
}

} // namespace vemo::port
