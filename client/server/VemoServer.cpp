/*
 * Connects a client to the phone server and one of its ports. It offers synchronous phone calls
 * (raw packets, offline, reset, lock, SPC, NV items) and event delivery. Each public front takes
 * m_lock, stores its arguments in members, runs the matching body on the COM worker without a time
 * limit, and then throwOnError turns the body's recorded failure into an Exception. Connecting
 * goes in steps: initialize attaches once to the server and its configuration agent, a search body
 * lists running ports with a phone, and a bind body attaches the port and phone objects.
 * uninitialize undoes all of this in the destructor.
 */
#include "client/server/VemoServer.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "client/server/CVEMOPhone.h"
#include "client/server/CVEMOServer.h"
#include "client/server/gone_device.h"
#include "client/server/VemoEvents.h"
#include "client/server/server_marshallers.h"
#include "com/bstr.h"
#include "com/hresult.h"
#include "com/rpc/runtime.h"
#include "com/task_memory.h"
#include "platform/log.h"
#include "platform/thread_checker.h"
#include "platform/tick.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

using vemo::com::check;
using vemo::com::ComPtr;

namespace {

constexpr unsigned char kNvRead = vemo::protocol::DIAG_NV_READ_F;
constexpr unsigned char kNvWrite = vemo::protocol::DIAG_NV_WRITE_F;
// NV reads and writes wait two seconds for the phone's reply.
constexpr unsigned long kNvTimeoutMs = 2000;
// The pause between searches in the connect and reset loops.
constexpr DWORD kPollMs = 20;
// How long the destructor waits for uninitialize on the worker before it logs and waits on.
constexpr long kDestructorBoundMs = 10000;

std::string notConnectedText(const char* operation)
{
    // For example, operation "lock" gives "VemoServer::lock - VemoServer::connect must be called
    // before calling this member function."
    return std::string("VemoServer::") + operation
        + " - VemoServer::connect must be called before calling this member function.";
}

std::string text(BSTR value)
{
    return std::string(vemo::com::bstrView(value));
}

// The ids of the configured ports.
std::vector<SHORT> portIds(IOrvelConfigAgent* agent)
{
    SHORT size = 0;
    SHORT* list = nullptr;
    // The list is copied before CoTaskMemFree releases it, and only then is a failing HRESULT
    // thrown, so the list is freed on both paths. A zero or negative size gives an empty list.
    const HRESULT hr = agent->GetPortIds(&size, &list);
    std::vector<SHORT> ids;
    if (SUCCEEDED(hr) && list != nullptr && size > 0) {
        ids.assign(list, list + size);
    }
    CoTaskMemFree(list);
    check(hr);
    return ids;
}

// The configuration of a running port; false for any other.
bool runningPort(IOrvelConfigAgent* agent, SHORT id, std::string& name)
{
    stPortConfig record{};
    // The port name is copied out, and freeTexts releases the record's strings before the result
    // returns. The name is filled for stopped ports too.
    check(agent->GetStPortConfigByPortID(id, &record));
    const bool running = record.PortState == portConfigRunning;
    name = text(record.PortName);
    freeTexts(record);
    return running;
}

} // namespace

VemoServer::VemoServer(const char* clientName)
    : m_worker(ComThreadManager::GetInstance())
    , m_clientName(clientName != nullptr ? clientName : "")
{
    vemo::client::registerServerMarshallers();
    // If the dispatcher cannot be made, the worker reference taken in the initializer list is
    // released before the exception leaves. The destructor does not run for a constructor that
    // throws.
    try {
        m_events = std::make_unique<VemoEvents>(this);
    } catch (...) {
        ComThreadManager::ReleaseInstance();
        throw;
    }
}

VemoServer::~VemoServer()
{
    // The end hook disconnects the sink from the phone.
    m_events->Stop();
    // Events stop and the dispatcher goes away before uninitialize drops the port and phone that
    // the end hook uses.
    m_events.reset();
    try {
        // A timeout only logs. The body is not cancelled and keeps running on the worker.
        m_worker->executeFunction(this, &VemoServer::uninitialize, kDestructorBoundMs);
    } catch (const ComThreadManager::TimeoutException&) {
        VEMO_LOG_WARN("VemoServer: letting go of the server takes longer than %ld ms", kDestructorBoundMs);
    }
    // The members stay until the body has returned, however long it takes.
    waitForPendingCalls();
    ComThreadManager::ReleaseInstance();
}

// ------------------------------------------------------------ frame

void VemoServer::requireConnected(const char* operation) const
{
    // Read without m_lock, so a front called before connect fails at once instead of waiting
    // behind another caller.
    if (!m_connected) {
        throw Exception(notConnectedText(operation));
    }
}

void VemoServer::run(void (VemoServer::*body)())
{
    // The calling thread blocks until the body returns on the worker.
    m_worker->executeFunction(this, body, ComThreadManager::kInfinite);
}

void VemoServer::throwOnError()
{
    // Flag and text are cleared before the throw, so the next front starts clean. For example, a
    // failed lockImpl's text is thrown by lock(), and the next call does not see it again.
    if (m_error) {
        m_error = false;
        throw Exception(std::exchange(m_errorText, std::string()));
    }
}

void VemoServer::recordError(const std::string& text)
{
    m_errorText = text;
    m_error = true;
}

std::string VemoServer::dumpComError(HRESULT hr)
{
    return dumpComError(_com_error(hr));
}

std::string VemoServer::dumpComError(const _com_error& error)
{
    // Only the low 16 bits are matched, so 0x80042005 gives "Timeout waiting for response". Other
    // codes get a dump on several lines: the hex code, the system meaning, and the source and
    // description, each with "None provided!" when empty.
    switch (static_cast<unsigned>(error.Error()) & 0xFFFFu) {
    case 0x2001: return "Packet size is > 256";
    case 0x2002: return "Serial framing error";
    case 0x2003: return "Serial CRC error";
    case 0x2004: return "Serial write failure";
    case 0x2005: return "Timeout waiting for response";
    case 0x2006: return "Zero timeout specified for synchronous send; no response available";
    case 0x2007: return "Invalid baud rate specified";
    case 0x2008: return "Bad response from phone (DM packet commands 19-24)";
    case 0x2009: return "A command can not be issued as the phone is in different mode";
    case 0x200A: return "A command can not be issued as the phone is not present.";
    case 0x2014: return "Phone is locked for exclusive use";
    case 0x2015: return "Unlock attempt by user other than locker";
    case 0x2016: return "Timeout waiting for response";
    default: break;
    }
    char code[16];
    // The code is printed in hex without a prefix: at most 8 digits and the terminator, which fits
    // the 16 bytes.
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(error.Error()));
    std::string source = error.Source();
    std::string description = error.Description();
    return std::string("Error\n\a\tCode = ") + code + "\n\a\tCode meaning = " + error.ErrorMessage()
        + "\n\a\tSource = " + (source.empty() ? "None provided!" : source)
        + "\n\a\tDescription = " + (description.empty() ? "None provided!" : description);
}

void VemoServer::recordComError(const char* prefix, const _com_error& error)
{
    recordError(prefix + dumpComError(error));
}

void VemoServer::stopEventsIfAsked()
{
    // exchange reads and clears the request in one step, so each request stops the dispatcher at
    // most once. Failed initialize and changeComPortImpl set it.
    if (m_stopEventsPending.exchange(false)) {
        m_events->Stop();
    }
}

std::string VemoServer::portName() const
{
    // Copied under the lock, because the connect fronts change the name.
    std::lock_guard lock(m_lock);
    return m_portName;
}

namespace {

// Runs a body's work, turning every failure into the object's error: a COM
// error as `prefix` + its text, anything else as `fixedText`.
template <class Work>
void recordFailures(VemoServer& self, void (*record)(VemoServer&, const std::string&), const char* prefix,
    const char* fixedText, Work work)
{
    // For example, VEMO_BODY("VemoServer::lockImpl - ", ...) on a phone held by another client,
    // with low word 0x2014, records "VemoServer::lockImpl - Phone is locked for exclusive use".
    try {
        work();
    } catch (const _com_error& error) {
        record(self, prefix + VemoServer::dumpComError(error));
    } catch (...) {
        record(self, fixedText);
    }
}

} // namespace

// The body's statements become a lambda that captures by reference, so they read and set members
// directly. The record lambda has no captures, so it converts to recordFailures' function pointer.
// __VA_ARGS__ keeps commas inside the body intact.
#define VEMO_BODY(prefix, fixedText, ...)                                                                              \
    recordFailures(                                                                                                    \
        *this, [](VemoServer& self, const std::string& text) { self.recordError(text); }, prefix, fixedText,           \
        [&] { __VA_ARGS__; })

// ------------------------------------------------------------ events

bool VemoServer::startEventDelivery()
{
    // The dispatcher's start hook. It is refused before connect with a recorded error. Otherwise
    // it connects the sink under m_lock.
    if (!m_connected) {
        std::lock_guard lock(m_lock);
        recordError("VemoEvents::notifyListeners - VemoServer::connect must be called before calling this member "
                    "function.");
        return false;
    }
    std::lock_guard lock(m_lock);
    run(&VemoServer::connectToVemoEvents);
    // A failure stays for the owner's next report.
    return !m_error;
}

bool VemoServer::stopEventDelivery()
{
    // The dispatcher's end hook, which also runs from the destructor's Stop.
    std::lock_guard lock(m_lock);
    run(&VemoServer::disconnectFromVemoEvents);
    if (m_error) {
        // Nobody asked: the report would reach an unrelated caller.
        VEMO_LOG_DEBUG("%s", m_errorText.c_str());
        m_error = false;
        return false;
    }
    return true;
}

void VemoServer::addEventListener(CSarnEvents_Listener* listener, CSarnEvents_Filter* filter)
{
    requireConnected("addEventListener");
    // A command object adds its listener at every open of its port: one
    // registration per listener, so no packet reaches it twice.
    m_events->RemoveListener(listener);
    // When AddListener fails, the error the start hook recorded is thrown first, if there is one.
    // Otherwise the generic text is thrown.
    if (!m_events->AddListener(listener, filter)) {
        std::lock_guard lock(m_lock);
        throwOnError();
        throw Exception("VemoServer::addEventListener - Unable to connect to Vemo Server Events");
    }
}

void VemoServer::removeEventListener(CSarnEvents_Listener* listener)
{
    requireConnected("removeEventListener");
    m_events->RemoveListener(listener);
}

ComPtr<IOrvelConnection> VemoServer::phoneConnection()
{
    ComPtr<IOrvelPhone> phone;
    phone.Attach(m_port->GetPhone());
    ComPtr<IOrvelConnection> connection;
    // The phone's IOrvelConnection comes through QueryInterface. Any failure throws to the
    // caller's catch.
    check(phone.As(&connection));
    return connection;
}

void VemoServer::connectToVemoEvents()
{
    // A cookie of 0 means the sink is not connected, so a second start does nothing. The cookie is
    // set only after Connect succeeds, so a failed start leaves 0 and a later start tries again.
    if (m_eventsCookie != 0) {
        return;
    }
    try {
        const auto connection = phoneConnection();
        LONG cookie = 0;
        check(connection->Connect(m_events->sinkUnknown(), &cookie));
        m_eventsCookie = cookie;
    } catch (const _com_error& error) {
        recordComError("VemoServer::connectToVemoEvents - ", error);
    } catch (...) {
        recordError("VemoServer::connectToVemoEvents - Unable to connect to Vemo Server Events");
    }
}

void VemoServer::disconnectFromVemoEvents()
{
    if (m_eventsCookie == 0) {
        return;
    }
    try {
        const auto connection = phoneConnection();
        check(connection->Disconnect(nullptr, m_eventsCookie));
        // Cleared only on success. A failed disconnect keeps the cookie, so a later stop tries
        // again.
        m_eventsCookie = 0;
    } catch (const _com_error& error) {
        recordComError("VemoServer::disconnectFromVemoEvents - ", error);
    } catch (...) {
        recordError("VemoServer::disconnectFromVemoEvents - Unable to disconnect from the Vemo Server Events");
    }
}

// ------------------------------------------------------------ connection bodies

void VemoServer::initialize()
{
    try {
        // The server object becomes a member only once Connect succeeds. A failure records its
        // text, and m_stopEventsPending asks that event delivery be stopped.
        auto server = std::make_unique<CVEMOServer>();
        if (FAILED(server->Connect(m_clientName))) {
            recordError("VemoServer::initialize - Unable to attach to the Vemo server.");
            m_initialized = false;
            m_stopEventsPending = true;
            return;
        }
        m_server = std::move(server);
        m_port = std::make_unique<CVEMOPort>();
        ComPtr<IOrvelServer> attached;
        attached.Attach(m_server->GetServer());
        vemo::com::Bstr agentName("Tessovar.OrvelConfigAgent.1");
        ComPtr<IOrvelComponent> component;
        SHORT agentId = 0;
        // The configuration agent is created as a component on the server. Its id is kept so
        // uninitialize can remove it.
        check(attached->ComponentCreate(agentName.get(), -1, &agentId, component.GetAddressOf()));
        m_agentId = agentId;
        if (FAILED(component.As(&m_agent))) {
            throw std::runtime_error("no configuration agent");
        }
        // Whatever ends the server from now on (a kill, a stop) ends its
        // connection: the connection's users learn that requests may have
        // been lost, however the next ones fare.
        if (const std::uint64_t connection = vemo::com::rpc::proxyConnection(attached.Get()); connection != 0) {
            // The callback may run on whatever thread the remote layer reports the end on. It only
            // sets a flag. A watch id of 0 means no watch is held.
            m_serverWatch = vemo::com::rpc::watchConnectionEnd(connection, [this] { m_serverEnded = true; });
        }
        m_initialized = true;
        return;
    } catch (const _com_error& error) {
        const std::string meaning = error.ErrorMessage();
        // A COM error whose system text contains "Unspecified error" is reported as a bad port.
        // For example, with m_portName "COM7" the text is "COM7 is an invalid COM port. Please
        // choose a different COM port."
        if (meaning.find("Unspecified error") == std::string::npos) {
            recordError("VemoServer::initialize - " + meaning);
        } else {
            recordError(m_portName + " is an invalid COM port.  Please choose a different COM port.");
        }
    } catch (const CVEMOPort::CVEMOPortException& error) {
        recordError(std::string("VemoServer::initialize - ") + error.what());
    } catch (const Exception& error) {
        recordError(error.what());
    } catch (...) {
        recordError("VemoServer::initialize - Unable to connect to the Vemo server");
    }
    // Every failure path of the body ends here.
    m_initialized = false;
    m_stopEventsPending = true;
}

void VemoServer::uninitialize()
{
    // Letting go of the server is no end of it.
    if (m_serverWatch != 0) {
        // The watch is cancelled first, so the disconnect below does not set m_serverEnded.
        vemo::com::rpc::cancelConnectionWatch(std::exchange(m_serverWatch, 0));
    }
    try {
        // Each step swallows its own failure, so the later steps still run and the members are
        // always reset below.
        if (m_phone) {
            m_phone->Detach();
        }
    } catch (...) {
    }
    try {
        if (m_server) {
            ComPtr<IOrvelServer> server;
            server.Attach(m_server->GetServer());
            // The agent reference is dropped before its component is removed from the server.
            m_agent.Reset();
            if (server) {
                server->ComponentRemove(m_agentId);
            }
        }
        if (m_server) {
            m_server->Disconnect();
        }
    } catch (...) {
    }
    m_agent.Reset();
    m_phone.reset();
    m_port.reset();
    m_server.reset();
    // Both flags are cleared, so the next front initializes and binds again from the start.
    m_initialized = false;
    m_connected = false;
}

namespace {

// The port id of `name` at the server, with the port configuration asked
// when `asked` is given.
SHORT portIdOf(IOrvelServer* server, const std::string& name, ComPtr<IOrvelPortConfig>* asked = nullptr)
{
    // Goes from resources to the port configuration to the id for the name. Any step throws its
    // COM error. The configuration is handed out only when asked, so callers can query the same
    // object again.
    ComPtr<IOrvelResources> resources;
    check(server->GetIOrvelResources(resources.GetAddressOf()));
    ComPtr<IOrvelPortConfig> config;
    check(resources->GetIOrvelPortConfig(config.GetAddressOf()));
    SHORT id = 0;
    check(config->GetPortIdByPortName(vemo::com::Bstr(name).get(), &id));
    if (asked != nullptr) {
        *asked = config;
    }
    return id;
}

} // namespace

// The port's name is the server's when its port configuration knows it;
// other failures are the connection's.
void VemoServer::describeMissingPhoneImpl()
{
    // An empty port name reads as "the port" in every text below.
    const std::string port = m_portName.empty() ? std::string("the port") : m_portName;
    try {
        ComPtr<IOrvelServer> server;
        server.Attach(m_server ? m_server->GetServer() : nullptr);
        if (!server) {
            m_missingPhone = port + ": the VEMO Server could not be reached";
            return;
        }
        ComPtr<IOrvelPortConfig> config;
        const SHORT id = portIdOf(server.Get(), m_portName, &config);
        m_missingPhone = vemo::client::describeGoneDevice(config.Get(), id, port);
        // An empty result means describeGoneDevice had nothing to say, so the general text is
        // used.
        if (m_missingPhone.empty()) {
            m_missingPhone = port + ": no phone found on this port of the VEMO Server";
        }
    } catch (const _com_error& error) {
        const auto code = static_cast<unsigned>(error.Error());
        // For example, 0x80010108 is reported as a failed connection, while 0x80070057 is reported
        // as a name the configuration does not know.
        if ((code & 0xFFFF0000u) == 0x80010000u) { // the remote call layer's codes
            m_missingPhone = port + ": the connection to the VEMO Server failed (" + error.ErrorMessage() + ")";
        } else {
            m_missingPhone = port + " is not a port of the VEMO Server (its port configuration has no such name)";
        }
    } catch (...) {
        m_missingPhone = port + ": the VEMO Server could not be asked about this port";
    }
}

std::string VemoServer::describeMissingPhone()
{
    std::unique_lock lock(m_lock);
    // Cleared first, so the text returned always belongs to this call.
    m_missingPhone.clear();
    try {
        initializeWhenNeeded();
    } catch (const std::exception& error) {
        // A failure to initialize is returned as text, not thrown.
        return "the VEMO Server could not be reached: " + std::string(error.what());
    }
    run(&VemoServer::describeMissingPhoneImpl);
    return m_missingPhone;
}

void VemoServer::describeGoneDeviceImpl()
{
    // Cleared first, so any failure below leaves the caller's text unchanged.
    m_goneDevice.clear();
    try {
        ComPtr<IOrvelServer> server;
        server.Attach(m_server ? m_server->GetServer() : nullptr);
        if (!server) {
            return;
        }
        ComPtr<IOrvelPortConfig> config;
        const SHORT id = portIdOf(server.Get(), m_portName, &config);
        m_goneDevice = vemo::client::describeGoneDevice(config.Get(), id, m_portName);
    } catch (...) {
        // The server cannot say: nothing is added to the caller's text.
    }
}

std::string VemoServer::describeGoneDevice()
{
    std::unique_lock lock(m_lock);
    // Does not initialize: with no server there is nothing to ask, and the result is empty.
    if (!m_initialized) {
        return std::string();
    }
    run(&VemoServer::describeGoneDeviceImpl);
    return m_goneDevice;
}

void VemoServer::connectWithComPortImpl()
{
    try {
        ComPtr<IOrvelServer> server;
        server.Attach(m_server->GetServer());
        const SHORT id = portIdOf(server.Get(), m_portName);
        // The port takes the detached server reference. m_connected becomes true only after the
        // phone is attached, so any throw leaves the object unbound.
        m_port->SetPort(id, server.Detach());
        m_phone = std::make_unique<CVEMOPhone>();
        ComPtr<IOrvelPhone> phone;
        phone.Attach(m_port->GetPhone());
        m_phone->Attach(phone.Get(), nullptr);
        m_connected = true;
    } catch (const _com_error& error) {
        recordComError("VemoServer::connectWithComPortImpl - ", error);
    } catch (...) {
        recordError("VemoServer::connectWithComPortImpl - Unknow exception throw.  Caught in (...) catch block.");
    }
}

void VemoServer::changeComPortImpl()
{
    try {
        // The current phone is detached before the port is rebound. The same CVEMOPhone object is
        // then attached to the new port's phone.
        m_phone->Detach();
        ComPtr<IOrvelServer> server;
        server.Attach(m_server->GetServer());
        const SHORT id = portIdOf(server.Get(), m_portName);
        m_port->SetPort(id, server.Detach());
        ComPtr<IOrvelPhone> phone;
        phone.Attach(m_port->GetPhone());
        m_phone->Attach(phone.Get(), nullptr);
        return;
    } catch (const CVEMOPort::CVEMOPortException& error) {
        recordError(std::string("VemoServer::changeComPortImpl - ") + error.what());
    } catch (const _com_error& error) {
        const std::string meaning = error.ErrorMessage();
        if (meaning.find("Unspecified error") == std::string::npos) {
            recordError("VemoServer::changeComPortImpl - " + dumpComError(error));
        } else {
            recordError(m_portName + " is an invalid COM port.  Please choose a different COM port.");
        }
    } catch (...) {
        recordError("VemoServer::changeComPortImpl - Unable to change COM ports.");
    }
    // Reached only on failure. The phone may already be detached, so the object counts as unbound
    // and event delivery is asked to stop.
    m_connected = false;
    m_stopEventsPending = true;
}

void VemoServer::getActiveComPortsImpl()
{
    // Cleared first. A failure partway through leaves the ports found before it.
    m_activePorts.clear();
    try {
        for (const SHORT id : portIds(m_agent.Get())) {
            std::string name;
            if (runningPort(m_agent.Get(), id, name)) {
                m_activePorts.push_back(name);
            }
        }
    } catch (const _com_error& error) {
        recordError("VemoServer::getActiveComPortsImpl - " + dumpComError(error));
    } catch (...) {
        recordError("VemoServer::getActiveComPortsImpl - Unknown exception thrown, caught in the (...) catch block.");
    }
}

void VemoServer::waitForActivePhoneImpl()
{
    m_activePhones.clear();
    try {
        for (const SHORT id : portIds(m_agent.Get())) {
            std::string name;
            if (!runningPort(m_agent.Get(), id, name)) {
                continue;
            }
            stPhone phone{};
            if (FAILED(m_agent->GetStPhoneByPortID(id, &phone))) {
                continue; // no phone on that port
            }
            // A port counts when its phone is in a download mode, has a nonzero type index or has
            // mspPresent above 0. Other phones are left out. The texts are freed after they are
            // copied.
            if (phone.PhoneMode == modeDownload || phone.PhoneMode == modeStreamDownload || phone.PhoneTypeIndex != 0
                || phone.mspPresent > 0) {
                m_activePhones.push_back({name, text(phone.PhoneTypeStr), text(phone.VerDir), text(phone.YJMVer)});
            }
            freeTexts(phone);
        }
    } catch (const _com_error& error) {
        recordError("VemoServer::waitForActivePhoneImpl - " + dumpComError(error));
    } catch (...) {
        recordError("VemoServer::waitForActivePhoneImpl - Unknown exception thrown, caught in the (...) catch block.");
    }
}

bool VemoServer::portListed()
{
    for (const ActivePhoneInfo& phone : m_activePhones) {
        // An exact string comparison: "com7" does not match "COM7".
        if (phone.portName == m_portName) {
            return true;
        }
    }
    return false;
}

void VemoServer::connectWithTimeoutAndComPortImpl()
{
    waitForActivePhoneImpl();
    if (m_error) {
        // The search's text gets this prefix. m_phoneFound keeps its earlier value, and the front
        // throws at once anyway.
        m_errorText = "VemoServer::connectWithTimeoutAndComPortImpl - " + m_errorText;
        return;
    }
    m_phoneFound = portListed();
}

void VemoServer::connectWithTimeoutAndComPortImpl2()
{
    // Cleared so that a search that fails early does not report the previous result.
    m_phoneFound = false;
    connectWithTimeoutAndComPortImpl();
}

// ------------------------------------------------------------ connection fronts

void VemoServer::initializeWhenNeeded()
{
    if (!m_initialized) {
        run(&VemoServer::initialize);
        throwOnError();
    }
}

bool VemoServer::connectLoop(bool setName, const std::string& portName, unsigned long timeoutMs,
    void (VemoServer::*search)())
{
    const StopEventsAfter stopAfter{*this};
    // The start time is taken before the lock, so time spent waiting for another caller counts
    // against the timeout. The bind body is chosen once: change the port when already connected,
    // otherwise connect. For example, with timeoutMs 0 one search runs. With 100, searches repeat
    // every 20 ms plus their own time until more than 100 ms have passed.
    const DWORD start = GetTickCount();
    std::unique_lock lock(m_lock);
    if (setName) {
        m_portName = portName;
    }
    initializeWhenNeeded();
    void (VemoServer::*bind)() = m_connected ? &VemoServer::changeComPortImpl : &VemoServer::connectWithComPortImpl;
    for (;;) {
        run(search);
        throwOnError();
        if (m_phoneFound) {
            run(bind);
            throwOnError();
            break;
        }
        if (vemo::platform::tickElapsed(start, GetTickCount()) > timeoutMs) {
            break;
        }
        Sleep(kPollMs);
    }
    return m_phoneFound;
}

bool VemoServer::connect(int comPort, unsigned long timeoutMs)
{
    // kCurrentPort searches for the name already stored. Any other number builds the name, for
    // example 3 gives "COM3".
    if (comPort == kCurrentPort) {
        return connectWithTimeout(timeoutMs);
    }
    return connectWithTimeoutAndComPort("COM" + std::to_string(comPort), timeoutMs);
}

bool VemoServer::connectWithTimeoutAndComPort(const std::string& portName, unsigned long timeoutMs)
{
    return connectLoop(true, portName, timeoutMs, &VemoServer::connectWithTimeoutAndComPortImpl);
}

bool VemoServer::connectWithTimeout(unsigned long timeoutMs)
{
    return connectLoop(false, std::string(), timeoutMs, &VemoServer::connectWithTimeoutAndComPortImpl2);
}

void VemoServer::connectWithComPort(const std::string& portName)
{
    const StopEventsAfter stopAfter{*this};
    std::unique_lock lock(m_lock);
    m_portName = portName;
    initializeWhenNeeded();
    run(m_connected ? &VemoServer::changeComPortImpl : &VemoServer::connectWithComPortImpl);
    throwOnError();
}

std::vector<std::string> VemoServer::getActiveComPorts()
{
    const StopEventsAfter stopAfter{*this};
    std::unique_lock lock(m_lock);
    initializeWhenNeeded();
    run(&VemoServer::getActiveComPortsImpl);
    throwOnError();
    return m_activePorts;
}

std::vector<VemoServer::ActivePhoneInfo> VemoServer::waitForActivePhone()
{
    const StopEventsAfter stopAfter{*this};
    std::unique_lock lock(m_lock);
    initializeWhenNeeded();
    run(&VemoServer::waitForActivePhoneImpl);
    throwOnError();
    return m_activePhones;
}

// ------------------------------------------------------------ phone bodies

void VemoServer::sendSyncImpl()
{
    VEMO_BODY("VemoServer::sendSyncImpl - ", "VemoServer::sendSyncImpl - Unable to SendSync.",
        m_phone->SendSync(m_requestSize, m_request, m_responseSize, m_response, m_timeout));
}

void VemoServer::offlineImpl()
{
    VEMO_BODY("VemoServer::offlineImpl - ", "VemoServer::offlineImpl - Unable to go Offline.", {
        m_phone->GoOffline();
        m_offline = true;
    });
}

void VemoServer::resetImpl()
{
    VEMO_BODY("VemoServer::resetImpl - ", "VemoServer::resetImpl - Unable to reset.", {
        m_phone->Reset();
        m_offline = false;
    });
}

void VemoServer::lockImpl()
{
    VEMO_BODY("VemoServer::lockImpl - ", "VemoServer::lockImpl - Unable to lock.", {
        m_phone->Lock();
        m_locked = true;
    });
}

void VemoServer::unlockImpl()
{
    VEMO_BODY("VemoServer::unlockImpl - ", "VemoServer::unlockImpl - Unable to unlock", {
        m_phone->Unlock();
        m_locked = false;
    });
}

void VemoServer::detectBadPhoneModeImpl()
{
    VEMO_BODY("VemoServer::detectBadPhoneModeImpl - ",
        "VemoServer::detectBadPhoneModeImpl - Unable to detect bad phone mode", m_phone->CheckReady());
}

void VemoServer::sendSpcImpl()
{
    VEMO_BODY("VemoServer::sendSpcImpl - ", "VemoServer::sendSpcImpl - Unable to send Spc", m_phone->SendSpc(m_spc));
}

void VemoServer::getDiagVernoImpl()
{
    VEMO_BODY("VemoServer::getDiagVernoImpl - ", "VemoServer::getDiagVernoImpl - Unable to get diag version",
        m_phone->GetDiagVerno(m_versionBuffer));
}

void VemoServer::sendTmobImpl()
{
    VEMO_BODY("VemoServer::sendTmobImpl - ", "VemoServer::sendTmobImpl - Unable to send TMOD",
        m_phone->SendTmob(m_requestSize, m_request, m_responseSize, m_response));
}

// ------------------------------------------------------------ phone fronts

void VemoServer::runPhoneOperation(const char* operation, void (VemoServer::*body)())
{
    requireConnected(operation);
    std::unique_lock lock(m_lock);
    run(body);
    throwOnError();
}

void VemoServer::sendSync(unsigned short requestSize, const unsigned char* request, unsigned short* responseSize,
    unsigned char* response, unsigned long timeoutMs)
{
    requireConnected("sendSync");
    std::unique_lock lock(m_lock);
    m_requestSize = requestSize;
    m_request = request;
    m_responseSize = responseSize;
    m_response = response;
    m_timeout = timeoutMs;
    run(&VemoServer::sendSyncImpl);
    throwOnError();
}

void VemoServer::offline()
{
    runPhoneOperation("offline", &VemoServer::offlineImpl);
}

void VemoServer::reset(unsigned long timeoutMs)
{
    reset(timeoutMs, timeoutMs);
}

void VemoServer::reset(unsigned long goTimeoutMs, unsigned long returnTimeoutMs)
{
    // The start time is taken first, so both timeouts count from the call and include the reset
    // body. With reset(5000), the phone must leave the active list and come back within 5000 ms of
    // the call in total, not 5000 ms for each phase. A goTimeoutMs of 0 skips both phases, because
    // gone stays false.
    const DWORD start = GetTickCount();
    requireConnected("reset");
    std::unique_lock lock(m_lock);
    run(&VemoServer::resetImpl);
    throwOnError();
    const auto passed = [start] { return vemo::platform::tickElapsed(start, GetTickCount()); };
    bool gone = false;
    if (goTimeoutMs != 0) {
        for (;;) {
            run(&VemoServer::waitForActivePhoneImpl);
            throwOnError();
            if (!portListed()) {
                gone = true;
                break;
            }
            if (passed() > goTimeoutMs) {
                throw Exception("VemoServer::reset - The phone never reset.");
            }
            Sleep(kPollMs);
        }
    }
    if (returnTimeoutMs == 0 || !gone) {
        return;
    }
    for (;;) {
        run(&VemoServer::waitForActivePhoneImpl);
        throwOnError();
        if (portListed()) {
            return;
        }
        if (passed() > returnTimeoutMs) {
            throw Exception("VemoServer::reset - The phone never recovered from the reset");
        }
        Sleep(kPollMs);
    }
}

void VemoServer::lock()
{
    runPhoneOperation("lock", &VemoServer::lockImpl);
}

void VemoServer::unlock()
{
    runPhoneOperation("unlock", &VemoServer::unlockImpl);
}

void VemoServer::detectBadPhoneMode()
{
    runPhoneOperation("detectBadPhoneMode", &VemoServer::detectBadPhoneModeImpl);
}

void VemoServer::sendSpc(const char* spc)
{
    requireConnected("sendSpc");
    std::unique_lock lock(m_lock);
    m_spc = spc;
    run(&VemoServer::sendSpcImpl);
    // Cleared before any throw, so the member does not keep the caller's pointer.
    m_spc = nullptr;
    throwOnError();
}

void VemoServer::getDiagVerno(unsigned char* buffer)
{
    requireConnected("getDiagVerno");
    std::unique_lock lock(m_lock);
    m_versionBuffer = buffer;
    run(&VemoServer::getDiagVernoImpl);
    throwOnError();
}

void VemoServer::sendTmob(unsigned short length, const unsigned char* data, unsigned short* responseSize,
    unsigned char* response)
{
    requireConnected("sendTmob");
    std::unique_lock lock(m_lock);
    m_requestSize = length;
    m_request = data;
    m_responseSize = responseSize;
    m_response = response;
    run(&VemoServer::sendTmobImpl);
    throwOnError();
}

void VemoServer::readNv(unsigned short item, unsigned char* data, unsigned short* status)
{
    requireConnected("readNv");
    if (data == nullptr || status == nullptr) {
        throw Exception("VemoServer::readNv - no buffer for the item");
    }
    std::unique_lock lock(m_lock);
    auto request = vemo::protocol::nv::request(kNvRead, item);
    unsigned char reply[kNvPacketSize] = {};
    unsigned short size = kNvPacketSize;
    // Zeroed before the send, so a failed send leaves the item as zeros. A transport failure sets
    // the status before the exception goes on.
    std::memset(data, 0, kNvDataSize);
    try {
        sendSync(kNvPacketSize, request.data(), &size, reply, kNvTimeoutMs);
    } catch (...) {
        *status = kNvTransportFailure;
        throw;
    }
    if (!parseNvReply(reply, size, kNvRead, data, status)) {
        throw Exception("VemoServer::readNv - The phone's reply is not an NV read reply.");
    }
}

bool VemoServer::parseNvReply(const unsigned char* reply, unsigned short size, unsigned char command,
    unsigned char* data, unsigned short* status)
{
    if (data != nullptr) {
        std::memset(data, 0, kNvDataSize);
    }
    // Only a whole reply of the request's own command is an NV reply.
    const auto parsed = vemo::protocol::nv::parseReply({reply, reply != nullptr ? size : 0u}, command);
    if (!parsed) {
        *status = kNvTransportFailure;
        return false;
    }
    if (data != nullptr) {
        std::ranges::copy(parsed->data, data);
    }
    *status = parsed->status;
    return true;
}

void VemoServer::writeNv(unsigned short item, const unsigned char* data, unsigned short* status)
{
    requireConnected("writeNv");
    if (data == nullptr || status == nullptr) {
        throw Exception("VemoServer::writeNv - no data for the item");
    }
    std::unique_lock lock(m_lock);
    // Sends kNvDataSize bytes from the caller's buffer. Only the status is taken from the reply.
    auto request = vemo::protocol::nv::request(kNvWrite, item, {data, kNvDataSize});
    unsigned char reply[kNvPacketSize] = {};
    unsigned short size = kNvPacketSize;
    try {
        sendSync(kNvPacketSize, request.data(), &size, reply, kNvTimeoutMs);
    } catch (...) {
        *status = kNvTransportFailure;
        throw;
    }
    if (!parseNvReply(reply, size, kNvWrite, nullptr, status)) {
        throw Exception("VemoServer::writeNv - The phone's reply is not an NV write reply.");
    }
}

// ------------------------------------------------------------ for the objects built on it

IOrvelServer* VemoServer::serverOnWorker()
{
    // For the objects built on this server, on the worker only. Null when there is no server.
    VEMO_CHECK_THREAD_RULE(m_worker->onWorker(), "the COM worker");
    return m_server ? m_server->GetServer() : nullptr;
}

short VemoServer::portIdOnWorker() const
{
    VEMO_CHECK_THREAD_RULE(m_worker->onWorker(), "the COM worker");
    // 0 when no port object exists.
    return m_port ? m_port->portId() : 0;
}

IOrvelPhone* VemoServer::phoneOnWorker()
{
    VEMO_CHECK_THREAD_RULE(m_worker->onWorker(), "the COM worker");
    if (!m_port) {
        return nullptr;
    }
    // A GetPhone that throws, for example with no bound port, becomes null.
    try {
        return m_port->GetPhone();
    } catch (...) {
        return nullptr;
    }
}
