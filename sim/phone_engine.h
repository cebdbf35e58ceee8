// The simulated phone without a transport: bytes in, timed writes out, on a
// clock it is given, so it runs fast and deterministically under tests and
// equally on a pseudo-terminal. It deframes what it receives, records every
// request, hands each to the personality of its current mode, and passes
// the answers through the scripted replies, patches and fault knobs onto a
// timeline of writes, with the unsolicited packets a test emits or
// schedules. Thread-safe: the transport thread calls receive/takeDue, any
// thread the control members; one lock guards everything and no callback
// runs under it except the request handlers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/bytes.h"
#include "sim/clock.h"
#include "sim/diagnostic_personality.h"
#include "sim/hdlc_decoder.h"
#include "sim/phone_state.h"
#include "sim/rules.h"

namespace vemo::sim {

enum class RequestKind {
    Packet, // a frame with a good CRC (bytes without the CRC)
    BadFrame, // a frame whose CRC failed, or too short (unstuffed bytes)
    Overlong, // a frame cut at the decoder's limit (what was kept)
    AtCommand, // a data phone's command line (without CR)
    Ignored, // bytes that arrived while the phone was off
};

const char* requestKindName(RequestKind kind);

struct ReceivedRequest {
    std::uint64_t sequence = 0; // counts from 1 over the engine's life
    RequestKind kind = RequestKind::Packet;
    PhoneMode mode = PhoneMode::Diagnostic;
    Bytes bytes;
    TimePoint at{}; // when the phone took it, on the engine's clock
};

class PhoneEngine {
public:
    PhoneEngine(PhoneConfig config, NvStore nv, const Clock& clock);
    ~PhoneEngine();
    PhoneEngine(const PhoneEngine&) = delete;
    PhoneEngine& operator=(const PhoneEngine&) = delete;

    // --- the wire (the transport's thread) ---------------------------------
    void receive(ByteView bytes);
    struct Output {
        Bytes bytes;
        bool disconnect = false; // the phone unplugs here
        bool hangUp = false; // with disconnect: the line goes dead, the port stays in the map
    };
    // Runs what is due (reboots, schedules) and returns the writes due now,
    // in order.
    std::vector<Output> takeDue();
    std::optional<TimePoint> nextDue() const;
    // Pacing (PhoneConfig::pace): the line rate the host set, in bits per
    // second (0 keeps the one in use).
    bool paced() const { return pace_; }
    void setLineRate(std::uint32_t bitsPerSecond);
    // Called, without the lock, when a control call queued something, so
    // that a transport sleeping until nextDue looks again.
    void setWakeHandler(std::function<void()> wake);

    // --- control (any thread) ----------------------------------------------
    PhoneMode mode() const;
    // Puts the phone into a mode at once, as if it had booted into it.
    void setMode(PhoneMode mode);
    void reboot();

    void script(ScriptedReply reply);
    void patch(ReplyPatch patch);
    void armFault(FaultRule rule);
    // Replies of NV read and write requests for `item` carry `status`.
    void forceNvStatus(std::uint16_t item, std::uint16_t status, int times = -1);
    // Removes every script, patch, fault rule and schedule.
    void clearRules();

    // A framed packet (or raw bytes) written now.
    void emit(Bytes packet);
    void emitRaw(Bytes bytes);
    // A framed packet written `count` times (negative: until cancelled),
    // first after `first`, then every `interval`; returns its id.
    std::uint64_t emitEvery(Bytes packet, Milliseconds interval, int count, Milliseconds first = Milliseconds(0));
    bool cancelSchedule(std::uint64_t id);
    // Milliseconds since the phone started, for the time stamps of emitted packets.
    std::uint64_t timestamp() const;

    // The request record: requests with a sequence number above `after`.
    std::vector<ReceivedRequest> requests(std::uint64_t after = 0) const;
    std::uint64_t requestCount() const;
    void clearRequests();
    // Waits until `count` requests were received in all.
    bool waitForRequests(std::uint64_t count, Milliseconds timeout) const;

    // Runs `action` on the phone's state under the lock.
    template <typename Action> auto withPhone(Action&& action)
    {
        std::lock_guard lock(mutex_);
        return action(state_);
    }
    // The diagnostic personality, to install further handlers; before the
    // transport starts, or inside withPhone.
    DiagnosticPersonality& diagnostic() { return *diagnostic_; }

private:
    class RequestExchange;
    struct Timed {
        Bytes bytes;
        bool disconnect = false;
        bool emission = false;
        std::function<void()> action;
        bool hangUp = false;
    };
    using Timeline = std::map<std::pair<TimePoint, std::uint64_t>, Timed>;

    Personality& personality();
    void changeModeLocked(PhoneMode mode);
    void rebootLocked();
    void recordLocked(RequestKind kind, ByteView bytes);
    void handlePacketLocked(ByteView packet);
    std::size_t receivePacedLocked(ByteView bytes);
    std::chrono::nanoseconds lineTime(std::size_t bytes) const;
    // Collects the faults and patches for a new request and plays a script
    // that matches it; true when a script answered.
    bool beginRequestLocked(ByteView request, std::vector<Fault>& faults, std::vector<ReplyPatch>& patches);
    void sendReplyLocked(Bytes reply, bool framed, ByteView request, const std::vector<Fault>& faults,
        Milliseconds delay);
    void queueLocked(TimePoint due, Timed item);
    void scheduleEmissionLocked(std::uint64_t id, TimePoint due);
    void followUpLocked(TimePoint due, std::shared_ptr<Exchange::FollowUp> step);
    void wake();

    const Clock& clock_;
    const TimePoint start_;
    const bool pace_;
    std::uint32_t lineRate_ = 115200;
    TimePoint rxFree_{};
    TimePoint txFree_{};
    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    PhoneState state_;
    std::map<PhoneMode, std::unique_ptr<Personality>> personalities_;
    DiagnosticPersonality* diagnostic_ = nullptr;
    HdlcDecoder decoder_;

    std::vector<ScriptedReply> scripts_;
    std::vector<ReplyPatch> patches_;
    std::vector<FaultRule> faults_;
    struct Schedule {
        Bytes packet;
        Milliseconds interval;
        int remaining;
    };
    std::map<std::uint64_t, Schedule> schedules_;
    std::uint64_t nextScheduleId_ = 1;

    Timeline timeline_;
    std::uint64_t nextOrder_ = 0;
    Bytes lastReply_;

    std::deque<ReceivedRequest> record_;
    std::uint64_t received_ = 0;
    std::function<void()> wake_;
};

} // namespace vemo::sim
