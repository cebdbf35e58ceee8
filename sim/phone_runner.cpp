/*
 * The runner's thread loop writes every output the engine says is due, then waits in the link's
 * read until the next due time, at most a second. It feeds arrived bytes to the engine and passes
 * on a line-rate switch the phone agreed to. The loop ends, setting ended_, on a scripted unplug,
 * a failed write or a lost link.
 */
#include "sim/phone_runner.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/log.h"

namespace vemo::sim {

namespace {

// A read ends at least this often, so stop() is never far away even if a
// wake-up went astray.
constexpr Milliseconds kLongestSleep{1000};
constexpr std::size_t kReadBlock = 16384;

} // namespace

PhoneRunner::PhoneRunner(PhoneEngine& engine, Link& link, std::string name)
    : engine_(engine)
    , link_(link)
{
    // A control call that queues a write wakes the read, so the loop calls takeDue again before
    // its timeout.
    engine_.setWakeHandler([link = &link_] { link->wake(); });
    thread_ = std::make_unique<platform::Thread>(std::move(name), [this] { return run(); });
}

PhoneRunner::~PhoneRunner()
{
    stop();
    // Cleared only after stop has joined the thread.
    engine_.setWakeHandler({});
}

void PhoneRunner::stop()
{
    // Set before the wake so the woken loop sees it and leaves.
    stopping_ = true;
    link_.wake();
    if (thread_) {
        thread_->join();
    }
}

DWORD PhoneRunner::run()
{
    std::array<std::uint8_t, kReadBlock> buffer;
    bool lost = false;
    while (!stopping_ && !lost) {
        for (const auto& output : engine_.takeDue()) {
            if (output.disconnect) {
                if (output.hangUp) {
                    VEMO_LOG_INFO("phonesim: hanging the line up as scripted");
                    link_.hangUp();
                } else {
                    VEMO_LOG_INFO("phonesim: unplugging as scripted");
                    link_.disconnect();
                }
                // Outputs after a disconnect in the same batch are never written.
                lost = true;
                break;
            }
            if (!link_.write(output.bytes)) {
                lost = true;
                break;
            }
        }
        if (lost) {
            break;
        }
        Milliseconds timeout = kLongestSleep;
        if (const auto due = engine_.nextDue()) {
            // Example: due in 2.4 ms truncates to 2 ms, and the added 1 makes 3 ms, so the read
            // does not end before the write is due.
            const auto left = std::chrono::duration_cast<Milliseconds>(*due - std::chrono::steady_clock::now());
            // Round up so that the next look finds the write due.
            timeout = std::clamp(left + Milliseconds(1), Milliseconds(0), kLongestSleep);
            if (*due <= std::chrono::steady_clock::now()) {
                timeout = Milliseconds(0);
            }
        }
        const auto result = link_.read(buffer, timeout);
        switch (result.status) {
        case Link::ReadStatus::Data:
            if (engine_.paced()) {
                // Set before receive so the arriving bytes are timed at the host's rate.
                engine_.setLineRate(link_.lineRate());
            }
            engine_.receive(ByteView(buffer.data(), result.count));
            if (const std::uint32_t rate = engine_.withPhone(
                    [](PhoneState& phone) { return std::exchange(phone.switchedLineRate, 0); });
                rate != 0) {
                link_.switchLineRate(rate);
            }
            break;
        case Link::ReadStatus::Woken: link_.rearm(); break;
        case Link::ReadStatus::Timeout: break;
        case Link::ReadStatus::Lost:
            VEMO_LOG_INFO("phonesim: the other end went away");
            lost = true;
            break;
        }
    }
    ended_.set();
    return 0;
}

} // namespace vemo::sim
