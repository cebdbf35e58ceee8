/*
 * Runs the simulated phone: bytes from the host go to receive, which hands them raw to an unframed
 * personality or deframes them into packets, and each packet passes through a RequestExchange that
 * records it, gathers the matching fault and patch rules and may answer it from a script before
 * the personality sees it. Replies, delayed packets, follow-ups, scheduled emissions and reboots
 * all go onto one timeline, ordered by due time and then by insertion, which takeDue drains as the
 * clock reaches them. With pacing on, receive and send times follow the line rate. Public methods
 * take the mutex; the Locked methods expect it held, and wake runs after it is released.
 */
#include "sim/phone_engine.h"

#include <algorithm>

#include "sim/async_packets.h"
#include "sim/command_codes.h"
#include "sim/data_personality.h"
#include "sim/download_personality.h"
#include "sim/hdlc_encoder.h"
#include "sim/kelb_boot_loader.h"
#include "sim/streaming_programmer.h"

namespace vemo::sim {

const char* phoneModeName(PhoneMode mode)
{
    switch (mode) {
    case PhoneMode::Data: return "data";
    case PhoneMode::Diagnostic: return "diag";
    case PhoneMode::Download: return "download";
    case PhoneMode::Off: return "off";
    case PhoneMode::Programmer: return "programmer";
    }
    // Reached only for a value the switch does not list.
    return "?";
}

const char* requestKindName(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Packet: return "packet";
    case RequestKind::BadFrame: return "bad-frame";
    case RequestKind::Overlong: return "overlong";
    case RequestKind::AtCommand: return "at";
    case RequestKind::Ignored: return "ignored";
    }
    return "?";
}

// One request on its way through a personality: it collects the rules that
// apply to it and sends each answer through them at once.
class PhoneEngine::RequestExchange final : public Exchange {
public:
    // The kind is what beginRequest records the request as.
    RequestExchange(PhoneEngine& engine, RequestKind kind)
        : engine_(engine)
        , kind_(kind)
    {
    }

    PhoneState& phone() override { return engine_.state_; }
    TimePoint now() const override { return engine_.clock_.now(); }

    // The request is copied because send needs it after the caller's view may be gone. Answers
    // true only when no scripted reply already answered, so the personality must not handle it as
    // well.
    bool beginRequest(ByteView request) override
    {
        request_.assign(request.begin(), request.end());
        faults_.clear();
        patches_.clear();
        engine_.recordLocked(kind_, request);
        return !engine_.beginRequestLocked(request_, faults_, patches_);
    }
    void reply(Bytes packet) override { send(std::move(packet), true); }
    void replyRaw(Bytes bytes) override { send(std::move(bytes), false); }
    // Goes straight to the queue, so neither patches nor faults touch it.
    void sendLater(Bytes packet, Milliseconds delay) override
    {
        Bytes frame = encodeFrame(packet, {engine_.state_.config.leadingFlag});
        engine_.queueLocked(now() + delay, Timed{std::move(frame)});
    }
    // The step is shared so each queued run can queue the same step again.
    void repeatLater(Milliseconds delay, FollowUp step) override
    {
        engine_.followUpLocked(now() + delay, std::make_shared<FollowUp>(std::move(step)));
    }
    void switchMode(PhoneMode mode) override { engine_.changeModeLocked(mode); }
    void reboot() override { engine_.rebootLocked(); }

private:
    // A negative patch offset counts from the end: offset -2 on a 10-byte reply starts at byte 8.
    // A patch that would run past the end is skipped rather than clipped.
    void send(Bytes reply, bool framed)
    {
        for (const ReplyPatch& patch : patches_) {
            const long start = patch.offset < 0 ? static_cast<long>(reply.size()) + patch.offset : patch.offset;
            if (start >= 0 && static_cast<std::size_t>(start) + patch.bytes.size() <= reply.size()) {
                std::copy(patch.bytes.begin(), patch.bytes.end(), reply.begin() + start);
            }
        }
        engine_.sendReplyLocked(std::move(reply), framed, request_, faults_, Milliseconds(0));
    }

    PhoneEngine& engine_;
    RequestKind kind_;
    Bytes request_;
    std::vector<Fault> faults_;
    std::vector<ReplyPatch> patches_;
};

PhoneEngine::PhoneEngine(PhoneConfig config, NvStore nv, const Clock& clock)
    : clock_(clock)
    , start_(clock.now())
    , pace_(config.pace)
{
    state_.config = std::move(config);
    state_.nv = std::move(nv);
    state_.mode = state_.config.bootMode;
    state_.dipSwitches = state_.config.dipSwitches;
    state_.errorRecord = state_.config.errorRecord;
    // Cuts or zero-pads the configured record to the fixed size.
    state_.errorRecord.resize(kErrorRecordSize, 0);
    // The file system is rebuilt only when the configured block count differs from the default
    // capacity.
    if (state_.config.efsTotalBlocks != Efs2Capacity{}.totalBlocks) {
        Efs2Capacity capacity;
        capacity.totalBlocks = state_.config.efsTotalBlocks;
        state_.efs = Efs2FileSystem(capacity);
    }
    auto diagnostic = std::make_unique<DiagnosticPersonality>();
    // The raw pointer is taken before ownership moves into the map.
    diagnostic_ = diagnostic.get();
    installBasicCommands(*diagnostic_);
    installNvCommands(*diagnostic_);
    installFactoryTestCommands(*diagnostic_);
    installMemoryCommands(*diagnostic_);
    installSubsystemCommands(*diagnostic_);
    installSimCommands(*diagnostic_);
    installEfs2Commands(*diagnostic_);
    installOldEfsCommands(*diagnostic_);
    installLoggingCommands(*diagnostic_);
    installPrlCommands(*diagnostic_);
    installPhoneComponentCommands(*diagnostic_);
    personalities_[PhoneMode::Diagnostic] = std::move(diagnostic);
    personalities_[PhoneMode::Data] = std::make_unique<DataPersonality>();
    // Flashable phones get the KELB boot loader for download mode instead of the plain download
    // personality.
    if (state_.config.flashable) {
        personalities_[PhoneMode::Download] = std::make_unique<KelbBootLoader>();
    } else {
        personalities_[PhoneMode::Download] = std::make_unique<DownloadPersonality>();
    }
    personalities_[PhoneMode::Programmer] = std::make_unique<StreamingProgrammer>();
    state_.flash.store.setLayout(state_.config.flashLayout);
    lineRate_ = state_.config.lineRate;
}

PhoneEngine::~PhoneEngine() = default;

Personality& PhoneEngine::personality()
{
    // Off has no personality; every caller shown rules out Off first.
    return *personalities_.at(state_.mode);
}

void PhoneEngine::setWakeHandler(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

// The handler is copied under the lock and called outside it, so it can call back into the engine.
void PhoneEngine::wake()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        wake = wake_;
    }
    if (wake) {
        wake();
    }
}

// --- receiving --------------------------------------------------------------

void PhoneEngine::receive(ByteView bytes)
{
    {
        std::lock_guard lock(mutex_);
        // A pass may change the mode (an AT command switching to diagnostic, a packet rebooting),
        // so each pass looks up the current personality again. Once the phone is off, all
        // remaining bytes are recorded as one ignored request.
        while (!bytes.empty()) {
            if (state_.mode == PhoneMode::Off) {
                recordLocked(RequestKind::Ignored, bytes);
                break;
            }
            Personality& current = personality();
            if (!current.framed()) {
                RequestExchange exchange(*this, RequestKind::AtCommand);
                // Fewer bytes than given come back when the personality handed the phone to
                // another mode; the rest goes around the loop again.
                bytes = bytes.subspan(current.receiveRaw(bytes, exchange));
                continue;
            }
            if (pace_) {
                bytes = bytes.subspan(receivePacedLocked(bytes));
                continue;
            }
            // The callback's answer tells the decoder whether to go on; on false it stops and
            // reports only the bytes it used.
            const std::size_t used = decoder_.push(bytes, [this](const DecodedFrame& frame) {
                if (frame.overlong) {
                    recordLocked(RequestKind::Overlong, frame.body);
                } else if (!frame.crcOk) {
                    recordLocked(RequestKind::BadFrame, frame.body);
                } else {
                    handlePacketLocked(frame.packet);
                }
                // Bytes after a switch to a phone that is off or unframed
                // are no longer frames.
                return state_.mode != PhoneMode::Off && personality().framed();
            });
            bytes = bytes.subspan(used);
        }
    }
    // Notified after unlocking, for waitForRequests.
    recorded_.notify_all();
}

std::size_t PhoneEngine::receivePacedLocked(ByteView bytes)
{
    // One frame at a time: each is taken when its last byte has come down
    // the line, so its answer cannot leave earlier.
    std::optional<RequestKind> kind;
    Bytes frameBytes;
    // Returning false stops after the first frame, so only one frame is taken per call.
    const std::size_t used = decoder_.push(bytes, [&](const DecodedFrame& frame) {
        kind = frame.overlong ? RequestKind::Overlong : frame.crcOk ? RequestKind::Packet : RequestKind::BadFrame;
        const ByteView kept = *kind == RequestKind::Packet ? frame.packet : frame.body;
        frameBytes.assign(kept.begin(), kept.end());
        return false;
    });
    // The line is busy from the later of now and the previous frame's end: at 9600 bit/s a 12-byte
    // frame adds 12·10·10⁹/9600 ns = 12.5 ms.
    rxFree_ = std::max(rxFree_, clock_.now()) + lineTime(used);
    if (kind == RequestKind::Packet) {
        handlePacketLocked(frameBytes);
    } else if (kind) {
        recordLocked(*kind, frameBytes);
    }
    return used;
}

std::chrono::nanoseconds PhoneEngine::lineTime(std::size_t bytes) const
{
    // A zero rate is treated as 1 so the division cannot fail; each byte takes ten bit times.
    const std::uint32_t rate = std::max<std::uint32_t>(lineRate_, 1);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10 * 1000000000 / rate);
}

void PhoneEngine::setLineRate(std::uint32_t bitsPerSecond)
{
    std::lock_guard lock(mutex_);
    // Zero is ignored and the previous rate kept.
    if (bitsPerSecond > 0) {
        lineRate_ = bitsPerSecond;
    }
}

void PhoneEngine::handlePacketLocked(ByteView packet)
{
    RequestExchange exchange(*this, RequestKind::Packet);
    if (exchange.beginRequest(packet)) {
        personality().receivePacket(packet, exchange);
    }
}

void PhoneEngine::recordLocked(RequestKind kind, ByteView bytes)
{
    // The sequence counts every request ever received, so it keeps rising when old records are
    // trimmed; the oldest go first.
    record_.push_back(ReceivedRequest{++received_, kind, state_.mode, Bytes(bytes.begin(), bytes.end()), clock_.now()});
    while (record_.size() > state_.config.recordLimit) {
        record_.pop_front();
    }
}

bool PhoneEngine::beginRequestLocked(ByteView request, std::vector<Fault>& faults, std::vector<ReplyPatch>& patches)
{
    // A rule with times 0 never matches, a negative count never runs out, a positive one counts
    // down and the rule is erased at zero.
    auto take = [&](auto& rules, auto&& use) {
        for (auto it = rules.begin(); it != rules.end();) {
            if (it->times != 0 && matches(request, it->match)) {
                use(*it);
                if (it->times > 0 && --it->times == 0) {
                    it = rules.erase(it);
                    continue;
                }
            }
            ++it;
        }
    };
    // Every matching fault and patch applies; only the first matching script does.
    take(faults_, [&](const FaultRule& rule) { faults.push_back(rule.fault); });
    take(patches_, [&](const ReplyPatch& patch) { patches.push_back(patch); });
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        if (!matches(request, it->match)) {
            continue;
        }
        // Copied before erase invalidates the iterator.
        const ScriptedReply script = *it;
        if (it->times > 0 && --it->times == 0) {
            scripts_.erase(it);
        }
        const bool framed = personality().framed();
        for (const Bytes& reply : script.replies) {
            // Scripted replies pass through this request's faults but not its patches.
            sendReplyLocked(reply, framed, request, faults, script.delay);
        }
        return true;
    }
    return false;
}

// --- answering ----------------------------------------------------------------

void PhoneEngine::sendReplyLocked(Bytes reply, bool framed, ByteView request, const std::vector<Fault>& faults,
    Milliseconds delay)
{
    // With pacing, no reply may leave before its request has fully arrived.
    TimePoint due = clock_.now() + delay;
    if (pace_) {
        due = std::max(due, rxFree_);
    }
    bool corrupt = false;
    bool drop = false;
    bool disconnect = false;
    bool hangUp = false;
    std::optional<std::pair<std::size_t, Milliseconds>> split;
    std::optional<Bytes> merge;
    std::optional<Bytes> stale;
    // Kept before the update so a Stale fault can replay the reply before this one; a dropped
    // reply still becomes the last reply.
    const Bytes previous = lastReply_;
    if (framed && !reply.empty()) {
        lastReply_ = reply;
    }
    for (const Fault& fault : faults) {
        switch (fault.kind) {
        case FaultKind::Drop: drop = true; break;
        // Several Delay faults add up.
        case FaultKind::Delay: due += fault.delay; break;
        case FaultKind::CorruptCrc: corrupt = true; break;
        // With no positive delay the second half follows 20 ms later.
        case FaultKind::Split: split.emplace(fault.at, fault.delay.count() > 0 ? fault.delay : Milliseconds(20)); break;
        case FaultKind::Merge:
            merge = fault.packet.empty() ? makeLogPacket(0x1FFF, {}, timestamp()) : fault.packet;
            break;
        case FaultKind::Stale:
            if (!fault.packet.empty()) {
                stale = fault.packet;
            } else if (!previous.empty() && !request.empty() && previous[0] != request[0]) {
                stale = previous;
            } else {
                // Otherwise a canned packet is used whose command differs from the request's.
                stale = request.empty() || request[0] != diag::kLoopback
                    ? Bytes{diag::kLoopback, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
                    : Bytes{diag::kGetDipSwitches, 0, 0};
            }
            break;
        case FaultKind::WrongFirstByte:
            if (!reply.empty()) {
                // By default the request's first byte with its top bit flipped, e.g. request 0x00
                // gives 0x80.
                reply[0] = fault.byte.value_or(
                    static_cast<std::uint8_t>((request.empty() ? reply[0] : request[0]) ^ 0x80));
            }
            break;
        case FaultKind::Overlong:
            if (framed) {
                // Pads to at least 4200 bytes of 0x55 unless a size is given; raw replies are not
                // padded.
                reply.resize(std::max(reply.size(), fault.size ? fault.size : std::size_t{4200}), 0x55);
            }
            break;
        case FaultKind::Disconnect: disconnect = true; break;
        case FaultKind::HangUp:
            disconnect = true;
            hangUp = true;
            break;
        }
    }
    // Disconnect wins over every other fault, Drop included.
    if (disconnect) {
        queueLocked(due, Timed{{}, true, false, {}, hangUp});
        return;
    }
    if (drop) {
        return;
    }
    const FrameOptions options{state_.config.leadingFlag, corrupt};
    Bytes wire;
    if (merge) {
        // The merged packet leads the reply in the same write.
        appendFrame(wire, *merge, {state_.config.leadingFlag});
    }
    if (framed) {
        appendFrame(wire, reply, options);
    } else {
        wire.insert(wire.end(), reply.begin(), reply.end());
    }
    if (stale) {
        // Queued first at the same due time, so it leaves ahead of the real reply.
        queueLocked(due, Timed{encodeFrame(*stale, {state_.config.leadingFlag})});
    }
    if (split && wire.size() >= 2) {
        // A cut at 0 or beyond the end falls back to the middle of the wire bytes.
        const std::size_t cut = split->first > 0 && split->first < wire.size() ? split->first : wire.size() / 2;
        queueLocked(due, Timed{Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut))});
        queueLocked(due + split->second, Timed{Bytes(wire.begin() + static_cast<std::ptrdiff_t>(cut), wire.end())});
        return;
    }
    queueLocked(due, Timed{std::move(wire)});
}

void PhoneEngine::queueLocked(TimePoint due, Timed item)
{
    // Actions and disconnects carry no bytes and are not paced.
    if (pace_ && !item.bytes.empty()) {
        // The line sends one write after the other.
        due = std::max(due, txFree_);
        txFree_ = due + lineTime(item.bytes.size());
    }
    // The running counter keeps items due at the same time in queue order.
    timeline_.emplace(std::make_pair(due, nextOrder_++), std::move(item));
}

void PhoneEngine::followUpLocked(TimePoint due, std::shared_ptr<Exchange::FollowUp> step)
{
    queueLocked(due, Timed{{}, false, false, [this, step] {
                               std::vector<Bytes> out;
                               // The step answers its next delay; zero or less ends the series.
                               // Its packets are queued at the action's run time, not its original
                               // due time.
                               const Milliseconds next = (*step)(state_, out);
                               const TimePoint now = clock_.now();
                               for (const Bytes& packet : out) {
                                   queueLocked(now, Timed{encodeFrame(packet, {state_.config.leadingFlag})});
                               }
                               if (next.count() > 0) {
                                   followUpLocked(now + next, step);
                               }
                           }});
}

std::vector<PhoneEngine::Output> PhoneEngine::takeDue()
{
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_.now();
    std::vector<Output> outputs;
    // Actions run here under the lock and may queue more items; those already due are taken in the
    // same pass because the front is read again.
    while (!timeline_.empty() && timeline_.begin()->first.first <= now) {
        auto node = timeline_.extract(timeline_.begin());
        Timed& item = node.mapped();
        if (item.action) {
            item.action();
            continue;
        }
        // Scheduled emissions are lost while the phone is off; replies and disconnects still go
        // out.
        if (item.emission && state_.mode == PhoneMode::Off) {
            continue;
        }
        outputs.push_back(Output{std::move(item.bytes), item.disconnect, item.hangUp});
    }
    return outputs;
}

std::optional<TimePoint> PhoneEngine::nextDue() const
{
    std::lock_guard lock(mutex_);
    if (timeline_.empty()) {
        return std::nullopt;
    }
    // The earliest due time, which may already be past.
    return timeline_.begin()->first.first;
}

// --- modes ------------------------------------------------------------------

void PhoneEngine::changeModeLocked(PhoneMode mode)
{
    state_.mode = mode;
    // Off has no personality to enter.
    if (mode != PhoneMode::Off) {
        personality().enter();
    }
}

void PhoneEngine::rebootLocked()
{
    // Goes off at once; unless the phone stays away, an action after the reboot time clears the
    // decoder, sets it online, locks the SPC and returns to the boot mode.
    ++state_.reboots;
    changeModeLocked(PhoneMode::Off);
    if (state_.config.staysAwayAfterReset) {
        return;
    }
    queueLocked(clock_.now() + state_.config.rebootTime, Timed{{}, false, false, [this] {
                                                                   decoder_.reset();
                                                                   state_.online = true;
                                                                   state_.spcUnlocked = false;
                                                                   changeModeLocked(state_.config.bootMode);
                                                               }});
}

PhoneMode PhoneEngine::mode() const
{
    std::lock_guard lock(mutex_);
    return state_.mode;
}

void PhoneEngine::setMode(PhoneMode mode)
{
    {
        std::lock_guard lock(mutex_);
        // A half-received frame must not carry over into the new mode.
        decoder_.reset();
        changeModeLocked(mode);
    }
    wake();
}

void PhoneEngine::reboot()
{
    {
        std::lock_guard lock(mutex_);
        rebootLocked();
    }
    wake();
}

// --- rules --------------------------------------------------------------------

void PhoneEngine::script(ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(reply));
}

void PhoneEngine::patch(ReplyPatch patch)
{
    std::lock_guard lock(mutex_);
    patches_.push_back(std::move(patch));
}

void PhoneEngine::armFault(FaultRule rule)
{
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(rule));
}

void PhoneEngine::forceNvStatus(std::uint16_t item, std::uint16_t status, int times)
{
    // Makes NV read and write replies for one item answer a chosen status: the match is the
    // command and the item low byte first, and the status, low byte first, overwrites the reply's
    // last two bytes. Item 71 with status 5 matches 0x47 0x00 and writes 05 00.
    const Bytes value{static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8)};
    for (const std::uint8_t command : {diag::kNvRead, diag::kNvWrite}) {
        // patch takes the lock itself, so this method must not.
        patch(ReplyPatch{{command, static_cast<std::uint8_t>(item), static_cast<std::uint8_t>(item >> 8)}, -2, value,
            times});
    }
}

void PhoneEngine::clearRules()
{
    std::lock_guard lock(mutex_);
    scripts_.clear();
    patches_.clear();
    faults_.clear();
    // Clearing schedules makes their pending actions find nothing and stop; emission bytes already
    // queued still go out.
    schedules_.clear();
}

// --- emissions ------------------------------------------------------------------

void PhoneEngine::emit(Bytes packet)
{
    {
        std::lock_guard lock(mutex_);
        queueLocked(clock_.now(), Timed{encodeFrame(packet, {state_.config.leadingFlag})});
    }
    wake();
}

void PhoneEngine::emitRaw(Bytes bytes)
{
    {
        std::lock_guard lock(mutex_);
        queueLocked(clock_.now(), Timed{std::move(bytes)});
    }
    wake();
}

std::uint64_t PhoneEngine::emitEvery(Bytes packet, Milliseconds interval, int count, Milliseconds first)
{
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextScheduleId_++;
        // The interval is at least 1 ms; a negative count repeats without end, and a count of 0
        // ends at the first run without emitting.
        schedules_[id] = Schedule{std::move(packet), std::max(interval, Milliseconds(1)), count};
        // The first emission comes after the given offset from now.
        scheduleEmissionLocked(id, clock_.now() + first);
    }
    wake();
    return id;
}

void PhoneEngine::scheduleEmissionLocked(std::uint64_t id, TimePoint due)
{
    queueLocked(due,
        Timed{{}, false, false, [this, id, due] {
                  const auto it = schedules_.find(id);
                  if (it == schedules_.end() || it->second.remaining == 0) {
                      schedules_.erase(id);
                      return;
                  }
                  // Queued at the due time, possibly already past, so the same takeDue pass takes
                  // it; flagged as an emission so it is skipped while off.
                  queueLocked(due, Timed{encodeFrame(it->second.packet, {state_.config.leadingFlag}), false, true});
                  if (it->second.remaining > 0) {
                      --it->second.remaining;
                  }
                  scheduleEmissionLocked(id, due + it->second.interval);
              }});
}

bool PhoneEngine::cancelSchedule(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    return schedules_.erase(id) > 0;
}

std::uint64_t PhoneEngine::timestamp() const
{
    // Milliseconds since the engine was built.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<Milliseconds>(clock_.now() - start_).count());
}

// --- the record -------------------------------------------------------------------

std::vector<ReceivedRequest> PhoneEngine::requests(std::uint64_t after) const
{
    std::lock_guard lock(mutex_);
    std::vector<ReceivedRequest> result;
    for (const ReceivedRequest& request : record_) {
        // Requests trimmed by the record limit are gone and cannot be returned.
        if (request.sequence > after) {
            result.push_back(request);
        }
    }
    return result;
}

std::uint64_t PhoneEngine::requestCount() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void PhoneEngine::clearRequests()
{
    std::lock_guard lock(mutex_);
    // The counter is not reset, so sequences and waitForRequests counts carry on.
    record_.clear();
}

bool PhoneEngine::waitForRequests(std::uint64_t count, Milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Counts all requests ever received, not those still in the record; receive notifies after
    // each call.
    return recorded_.wait_for(lock, timeout, [&] { return received_ >= count; });
}

} // namespace vemo::sim
