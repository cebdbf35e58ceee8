// A pseudo-terminal pair that stands in for a phone on a serial port: the
// slave is a tty that the port code opens by path like any other device; the
// master is the phone's end. Both ends are in raw mode. The pair keeps its
// own descriptor on the slave until releaseSlave(), so the master does not
// see a hang-up before the port code opens the slave. Owned by the test or
// the simulated phone; the master follows SerialDevice's threading rules.
#pragma once

#include <string>

#include "platform/result.h"
#include "platform/serial/serial_device.h"
#include "platform/unique_fd.h"

namespace vemo::platform {

class PseudoTerminal {
public:
    static Result<PseudoTerminal> open();

    PseudoTerminal(PseudoTerminal&& other) noexcept;
    PseudoTerminal& operator=(PseudoTerminal&& other) noexcept;
    ~PseudoTerminal();

    // The phone's end.
    SerialDevice& master() { return master_; }
    // The path the port code opens, such as /dev/pts/7.
    const std::string& slavePath() const { return slavePath_; }

    // Drops the pair's own hold on the slave: from then on the master sees a
    // hang-up (DeviceLost) when the last user of the slave closes it.
    void releaseSlave();

private:
    PseudoTerminal() = default;

    SerialDevice master_;
    UniqueFd slaveFd_;
    std::string slavePath_;
};

} // namespace vemo::platform
