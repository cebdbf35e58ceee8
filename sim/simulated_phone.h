// The simulated phone on a pseudo-terminal, as programs and end-to-end tests
// meet it: the slave is registered in the port map as "COMn" (a requested
// number or the first free one), the engine runs on the master, and a
// control channel listens in the runtime folder. unplug() closes the master
// (the host sees its device go) and removes the port; plugIn() comes back on
// a new terminal under the same number. Destruction unplugs. Members are
// thread-safe; the engine is shared with in-process tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/serial/pseudo_terminal.h"
#include "sim/clock.h"
#include "sim/control_interpreter.h"
#include "sim/control_server.h"
#include "sim/phone_engine.h"
#include "sim/phone_runner.h"
#include "sim/serial_link.h"
#include "sim/side_interface.h"

namespace vemo::sim {

// A phone on USB: interface 1 is the diagnostic port; interface 0 (class
// "Modem", answers AT commands with OK) and interface 2 ("Ports", takes and
// discards) are terminals of their own. Each registers with its declared
// identity and description.
struct UsbPresentation {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string instance; // 1 to 12 printable characters
};

struct SimulatedPhoneOptions {
    PhoneConfig config;
    std::optional<NvStore> nv; // none: NvStore::defaults()
    int portNumber = 0; // n of "COMn"; 0: the first free number
    bool registerPort = true; // false: no entry in the port map (tests of the link alone)
    std::filesystem::path nvFile; // where nv-save writes; empty: nowhere
    // The control socket; empty: <runtime folder>/phonesim-COMn.sock.
    std::filesystem::path controlPath;
    bool control = true;
    std::function<void()> onQuit; // the control channel's "quit"
    std::optional<UsbPresentation> usb;
};

class SimulatedPhone {
public:
    static platform::Result<std::unique_ptr<SimulatedPhone>> start(SimulatedPhoneOptions options);
    ~SimulatedPhone();
    SimulatedPhone(const SimulatedPhone&) = delete;
    SimulatedPhone& operator=(const SimulatedPhone&) = delete;

    PhoneEngine& engine() { return engine_; }
    int portNumber() const { return portNumber_; }
    std::string portName() const;
    // A USB phone's interface-0 and interface-2 ports while plugged in, else 0.
    int modemPortNumber() const;
    int extraPortNumber() const;
    // The slave's path while plugged in, else empty.
    std::string devicePath() const;
    std::filesystem::path controlPath() const;

    // The line rate the host applied, as the phone saw it when bytes last
    // arrived; 0 while unplugged or before any.
    std::uint32_t receiveLineRate() const;
    // Hear only `rate` from now on, also after a re-plug (0: every rate).
    void answerOnlyAtLineRate(std::uint32_t rate);

    bool pluggedIn() const;
    platform::Status unplug();
    platform::Status plugIn();
    // Writes the NV store to `path`, or to the file it was started with.
    platform::Status saveNv(const std::filesystem::path& path = {});

private:
    explicit SimulatedPhone(SimulatedPhoneOptions options);
    platform::Status plugInLocked();
    platform::Status plugSidesLocked();
    void unplugSidesLocked();
    void unplugLocked();
    bool aliveLocked() const;
    ControlInterpreter::Hooks hooks();

    SimulatedPhoneOptions options_;
    SteadyClock clock_;
    PhoneEngine engine_;
    int portNumber_ = 0;

    mutable std::mutex mutex_;
    std::optional<platform::PseudoTerminal> terminal_;
    std::string devicePath_;
    std::unique_ptr<SerialLink> link_;
    std::uint32_t onlyLineRate_ = 0;
    std::unique_ptr<PhoneRunner> runner_;
    // A USB phone's interfaces 0 and 2 with their port numbers (kept for
    // the next plug).
    std::unique_ptr<SideInterface> modem_;
    std::unique_ptr<SideInterface> extra_;
    int modemNumber_ = 0;
    int extraNumber_ = 0;

    std::unique_ptr<ControlInterpreter> interpreter_;
    std::unique_ptr<ControlServer> control_;
};

} // namespace vemo::sim
