// A Link over the master side of the phone's pseudo-terminal. disconnect()
// closes the master, which the host sees as its device going away; an
// optional hook runs first (the port map forgets the device before its
// path can be handed out again). hangUp() closes the master alone: the
// host's device goes dead while the port map still lists it, as a USB phone
// that drops off the bus before the system has noticed; the pair keeps its
// hold on the slave, so the terminal's number is not handed out again until
// a later disconnect() runs the hook and lets it go. Reads and writes on the runner's thread;
// wake() from any thread, guarded against the close.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/serial/pseudo_terminal.h"
#include "sim/link.h"

namespace vemo::sim {

class SerialLink final : public Link {
public:
    SerialLink(platform::PseudoTerminal& terminal, std::function<void()> beforeDisconnect = {})
        : terminal_(terminal)
        , beforeDisconnect_(std::move(beforeDisconnect))
    {
    }

    ReadResult read(std::span<std::uint8_t> buffer, Milliseconds timeout) override;
    bool write(ByteView bytes) override;
    void wake() override;
    void rearm() override;
    void disconnect() override;
    void hangUp() override;
    std::uint32_t lineRate() override;
    // True from the moment the master is about to close.
    bool disconnected() const;
    // The line rate the host had set on its side when bytes last arrived
    // (the master reads the slave's settings); 0 before any.
    std::uint32_t receiveLineRate() const { return receiveLineRate_.load(); }
    // A phone that only hears one line rate: bytes that arrive while the
    // host has set another are lost (0: every rate).
    void setOnlyLineRate(std::uint32_t rate) { onlyLineRate_ = rate; }
    void switchLineRate(std::uint32_t rate) override
    {
        std::uint32_t only = onlyLineRate_.load();
        while (only != 0 && !onlyLineRate_.compare_exchange_weak(only, rate)) { }
    }

private:
    platform::PseudoTerminal& terminal_;
    std::function<void()> beforeDisconnect_;
    mutable std::mutex mutex_; // wake() against disconnect()
    bool closed_ = false;
    bool hungUp_ = false; // the master closed, the hook and the slave's release still due
    std::atomic<std::uint32_t> receiveLineRate_{0};
    std::atomic<std::uint32_t> onlyLineRate_{0};
};

} // namespace vemo::sim
