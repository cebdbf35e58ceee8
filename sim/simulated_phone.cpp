/*
 * Puts the engine on a pseudo-terminal and plugs it in and out under mutex_. plugInLocked() opens
 * the terminal, registers its slave path in the port map, builds the SerialLink, starts a
 * PhoneRunner over engine and link, and for a USB phone opens and registers the two side
 * interfaces. unplugLocked() takes these apart in reverse: sides, runner, link, terminal. start()
 * plugs in once and then, when asked, starts the control server, whose hooks call back into the
 * public locking methods. The engine and the port numbers outlive each plug, so a re-plug asks for
 * the same numbers again.
 */
#include "sim/simulated_phone.h"

#include "platform/folders.h"
#include "platform/log.h"
#include "platform/serial/port_map.h"

namespace vemo::sim {

using platform::PortMap;
using platform::Result;
using platform::Status;

namespace {
constexpr const char* kDiagnosticsDescription = "Vemo Diagnostics Interface (simulated)";
constexpr const char* kModemDescription = "Vemo Phone Modem (simulated)";
constexpr const char* kExtraDescription = "Vemo Phone NMEA (simulated)";
} // namespace

// clock_ is declared before engine_, so it is built by the time the engine takes it.
SimulatedPhone::SimulatedPhone(SimulatedPhoneOptions options)
    : options_(std::move(options))
    , engine_(options_.config, options_.nv ? std::move(*options_.nv) : NvStore::defaults(), clock_)
    , portNumber_(options_.portNumber)
{
    // The store now lives in the engine; resetting leaves options_.nv empty rather than holding a
    // moved-from store.
    options_.nv.reset();
}

Result<std::unique_ptr<SimulatedPhone>> SimulatedPhone::start(SimulatedPhoneOptions options)
{
    std::unique_ptr<SimulatedPhone> phone(new SimulatedPhone(std::move(options)));
    {
        // plugInLocked() needs mutex_ held. The lock ends before the control channel starts, since
        // its hooks lock mutex_ themselves and std::mutex is not recursive.
        std::lock_guard lock(phone->mutex_);
        if (auto status = phone->plugInLocked(); !status) {
            // Returning drops the phone; its destructor finds no runner and only clears any side
            // interfaces.
            return status.error();
        }
    }
    if (phone->options_.control) {
        std::filesystem::path path = phone->options_.controlPath;
        if (path.empty()) {
            auto runtime = platform::runtimeDirectory();
            if (!runtime) {
                return runtime.error();
            }
            // Without a port number the socket is named after the process, e.g.
            // phonesim-pid4242.sock instead of phonesim-COM3.sock.
            const std::string name = phone->portNumber_ > 0 ? phone->portName() : "pid" + std::to_string(::getpid());
            path = *runtime / ("phonesim-" + name + ".sock");
        }
        // The server holds a reference to the interpreter. Because interpreter_ is declared before
        // control_, the server is destroyed first.
        phone->interpreter_ = std::make_unique<ControlInterpreter>(phone->engine_, phone->hooks());
        auto server = ControlServer::start(path, *phone->interpreter_);
        if (!server) {
            return server.error();
        }
        phone->control_ = std::move(*server);
    }
    return phone;
}

SimulatedPhone::~SimulatedPhone()
{
    // This happens before the lock is taken, since a running control call may itself be waiting
    // for mutex_ inside a hook.
    control_.reset(); // no control call runs from here on
    std::lock_guard lock(mutex_);
    unplugLocked();
}

std::string SimulatedPhone::portName() const
{
    return portNumber_ > 0 ? PortMap::portName(portNumber_) : std::string();
}

std::string SimulatedPhone::devicePath() const
{
    std::lock_guard lock(mutex_);
    return devicePath_;
}

std::uint32_t SimulatedPhone::receiveLineRate() const
{
    std::lock_guard lock(mutex_);
    return link_ ? link_->receiveLineRate() : 0;
}

void SimulatedPhone::answerOnlyAtLineRate(std::uint32_t rate)
{
    std::lock_guard lock(mutex_);
    // Kept in onlyLineRate_ so that the next plugInLocked() applies it to the new link.
    onlyLineRate_ = rate;
    if (link_) {
        link_->setOnlyLineRate(rate);
    }
}

std::filesystem::path SimulatedPhone::controlPath() const
{
    return control_ ? control_->path() : std::filesystem::path();
}

bool SimulatedPhone::pluggedIn() const
{
    std::lock_guard lock(mutex_);
    return aliveLocked();
}

bool SimulatedPhone::aliveLocked() const
{
    // The link says so first: the host may see its device go before the
    // runner has ended.
    return link_ && !link_->disconnected() && runner_ && !runner_->unplugged();
}

Status SimulatedPhone::plugInLocked()
{
    auto terminal = platform::PseudoTerminal::open();
    if (!terminal) {
        return terminal.error();
    }
    // devicePath_ keeps the slave path that the host opens; it is cleared again on unplug.
    terminal_.emplace(std::move(*terminal));
    devicePath_ = terminal_->slavePath();
    if (options_.registerPort) {
        std::optional<platform::PortDeclaration> declaration;
        if (options_.usb) {
            declaration = platform::PortDeclaration{platform::kPortsClass, kDiagnosticsDescription,
                platform::UsbInterfaceIdentity{options_.usb->vendorId, options_.usb->productId, 1,
                    options_.usb->instance}};
        }
        // portNumber_ is the requested number (0: the first free one). The number given back is
        // stored, so the next plug asks for it again.
        auto number = PortMap::registerDevice(devicePath_, portNumber_, declaration ? &*declaration : nullptr);
        if (!number) {
            // On failure the terminal is closed and runner_ stays null, so nothing half plugged in
            // remains.
            terminal_.reset();
            devicePath_.clear();
            return number.error();
        }
        portNumber_ = *number;
    }
    // The port map forgets the device before its terminal closes, so that a
    // new terminal that gets the same path is never unregistered by mistake.
    const std::string path = devicePath_;
    const bool registered = options_.registerPort;
    // The path and flag are copied into the callback, so it does not depend on devicePath_, which
    // unplugLocked() clears.
    link_ = std::make_unique<SerialLink>(*terminal_, [path, registered] {
        if (registered) {
            (void)PortMap::unregisterDevice(path);
        }
    });
    // Applied before the runner starts, so even the first bytes are filtered by rate.
    link_->setOnlyLineRate(onlyLineRate_);
    // The runner is named after the port, or "pty" when the phone has no port number.
    runner_ = std::make_unique<PhoneRunner>(engine_, *link_, "phonesim-" + (portNumber_ > 0 ? portName() : "pty"));
    if (auto status = plugSidesLocked(); !status) {
        // A failed side undoes the whole plug, including any side already registered.
        unplugLocked();
        return status;
    }
    return {};
}

Status SimulatedPhone::plugSidesLocked()
{
    // Only a USB phone that is in the port map gets the modem and extra interfaces.
    if (!options_.usb || !options_.registerPort) {
        return {};
    }
    struct Side {
        std::unique_ptr<SideInterface>& interface;
        int& number;
        SideInterface::Kind kind;
        const char* deviceClass;
        const char* description;
        int usbInterface;
    };
    // The modem is opened first; if the extra side then fails, modem_ is already set and the
    // caller's unplugLocked() removes it.
    for (const Side& side :
        {Side{modem_, modemNumber_, SideInterface::Kind::Modem, platform::kModemClass, kModemDescription, 0},
            Side{extra_, extraNumber_, SideInterface::Kind::Discard, platform::kPortsClass, kExtraDescription, 2}}) {
        auto opened = SideInterface::open(side.kind);
        if (!opened) {
            return opened.error();
        }
        const platform::PortDeclaration declaration{side.deviceClass, side.description,
            platform::UsbInterfaceIdentity{options_.usb->vendorId, options_.usb->productId, side.usbInterface,
                options_.usb->instance}};
        // side.number still holds the number from the last plug, so a re-plug asks for the same
        // port.
        auto number = PortMap::registerDevice((*opened)->devicePath(), side.number, &declaration);
        if (!number) {
            // Returning here drops *opened, which closes that terminal.
            return number.error();
        }
        side.number = *number;
        side.interface = std::move(*opened);
    }
    return {};
}

void SimulatedPhone::unplugSidesLocked()
{
    // Out of the map first, then closed, as the diagnostic port.
    for (auto* side : {&modem_, &extra_}) {
        if (*side) {
            (void)PortMap::unregisterDevice((*side)->devicePath());
            side->reset();
        }
    }
}

int SimulatedPhone::modemPortNumber() const
{
    std::lock_guard lock(mutex_);
    return modem_ ? modemNumber_ : 0;
}

int SimulatedPhone::extraPortNumber() const
{
    std::lock_guard lock(mutex_);
    return extra_ ? extraNumber_ : 0;
}

void SimulatedPhone::unplugLocked()
{
    unplugSidesLocked();
    // No runner means the diagnostic port is not plugged in, whether it never was or was already
    // taken apart.
    if (!runner_) {
        return;
    }
    // The runner goes first, so it no longer uses link_ when the link is destroyed.
    runner_.reset(); // joins the runner
    if (!link_ || !terminal_) {
        return;
    }
    link_->disconnect(); // nothing if the phone already unplugged itself
    link_.reset();
    terminal_.reset();
    devicePath_.clear();
}

Status SimulatedPhone::unplug()
{
    std::lock_guard lock(mutex_);
    if (!runner_) {
        return platform::systemError(ENODEV, "the phone is not plugged in");
    }
    unplugLocked();
    return {};
}

Status SimulatedPhone::plugIn()
{
    std::lock_guard lock(mutex_);
    // A phone that unplugged itself, with its link disconnected or its runner ended, still holds
    // its parts; unplugLocked() releases them before plugging in anew.
    if (aliveLocked()) {
        return platform::systemError(EALREADY, "the phone is plugged in");
    }
    unplugLocked();
    return plugInLocked();
}

Status SimulatedPhone::saveNv(const std::filesystem::path& path)
{
    const std::filesystem::path target = path.empty() ? options_.nvFile : path;
    if (target.empty()) {
        return platform::systemError(EINVAL, "no NV file to save to");
    }
    // The store is saved through the engine's withPhone, and it is marked saved only when the save
    // succeeds.
    return engine_.withPhone([&](PhoneState& phone) {
        Status status = phone.nv.save(target);
        if (status) {
            phone.nv.markSaved();
        }
        return status;
    });
}

ControlInterpreter::Hooks SimulatedPhone::hooks()
{
    ControlInterpreter::Hooks hooks;
    // Each hook calls the public methods that lock mutex_, so a hook must never run while mutex_
    // is held.
    hooks.describe = [this] {
        // rate= is the line rate the host applied, as the phone last saw it.
        return "port=" + (portNumber_ > 0 ? portName() : std::string("none"))
            + " device=" + (devicePath().empty() ? std::string("none") : devicePath())
            + " rate=" + std::to_string(receiveLineRate());
    };
    hooks.unplug = [this] {
        const Status status = unplug();
        // An empty string means success; otherwise the hook returns the error's message.
        return status ? std::string() : status.error().message();
    };
    hooks.plugIn = [this] {
        const Status status = plugIn();
        return status ? std::string() : status.error().message();
    };
    hooks.saveNv = [this](const std::string& path) {
        const Status status = saveNv(path);
        return status ? std::string() : status.error().message();
    };
    hooks.quit = options_.onQuit;
    return hooks;
}

} // namespace vemo::sim
