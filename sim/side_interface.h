// A further USB interface of a simulated USB phone: a pseudo-terminal whose
// phone end either answers AT command lines with "OK" (the modem, interface
// 0) or takes and discards whatever comes (interface 2). One thread serves
// the phone end until destruction, which closes the terminal. Owned by the
// simulated phone, under its lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/result.h"
#include "platform/serial/pseudo_terminal.h"

namespace vemo::sim {

class SideInterface {
public:
    enum class Kind { Modem, Discard };

    static platform::Result<std::unique_ptr<SideInterface>> open(Kind kind);
    ~SideInterface();
    SideInterface(const SideInterface&) = delete;
    SideInterface& operator=(const SideInterface&) = delete;

    const std::string& devicePath() const { return terminal_.slavePath(); }

private:
    SideInterface(Kind kind, platform::PseudoTerminal terminal);
    void serve();

    Kind kind_;
    platform::PseudoTerminal terminal_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace vemo::sim
