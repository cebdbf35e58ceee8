// The port object: construction, the IOrvelPort members (open, close,
// reset, mode), the settings and the trace.
#include "port/COrvelSerialPort.h"

#include <sys/resource.h>

#include "com/bstr.h"
#include "com/locked_read.h"
#include "com/out_value.h"
#include "component/CTraceLog.h"
#include "platform/log.h"
#include "platform/serial/port_map.h"
#include "platform/tick.h"
#include "platform/time_scale.h"
#include "port/port_discovery.h"
#include "protocol/diag_commands.h"

namespace vemo::port {

namespace {

constexpr const char* kVersionText = "2.7.0.231";

} // namespace

COrvelSerialPort::COrvelSerialPort()
    : CComponentBase({&CLSID_OrvelSerialPort, accPort})
{
    addConnectionPoint(connectionEvents_);
}

COrvelSerialPort::~COrvelSerialPort() = default;

HRESULT COrvelSerialPort::FinalConstruct()
{
    setPollingParameters(600, 400, 3);
    lastHeard_ = GetTickCount() - 100;
    auto wakeup = platform::WakeEvent::create();
    if (!wakeup) {
        return E_OUTOFMEMORY;
    }
    receiveWakeup_ = std::move(*wakeup);
    return S_OK;
}

void COrvelSerialPort::FinalRelease()
{
    // A port released while open (its owner never closed it) still stops
    // its threads before its members go.
    if (open_.load() || transmitThread_.joinable() || receiveThread_.joinable() || pollingThread_.joinable()
        || usbThread_.joinable() || device_.isOpen()) {
        PortClose();
    }
    std::map<LONG, std::shared_ptr<component::CEventForwarder>> clients;
    {
        std::lock_guard guard(clientsLock_);
        clients.swap(clients_);
    }
    for (auto& [cookie, forwarder] : clients) {
        forwarder->Stop();
    }
    connectionEvents_.unadviseAll();
    put_Server(nullptr);
    trace_.Close();
}

std::string COrvelSerialPort::componentName()
{
    com::ObjectLock guard(*this);
    return portName_;
}

HRESULT COrvelSerialPort::get_Name(BSTR* value)
{
    if (value == nullptr) {
        return E_POINTER;
    }
    return CComponentBase::get_Name(value);
}

// ------------------------------------------------------------ open, close

HRESULT COrvelSerialPort::PortOpen(BSTR bstrPortName)
{
    com::ObjectLock guard(*this);
    const std::string name(com::bstrView(bstrPortName));
    if (name.empty()) {
        COMPONENT_TRACE("Need a port name to open a port\n");
        return E_FAIL;
    }
    const std::string systemPath = "\\\\.\\" + name;
    // An open port keeps its name: refusing first leaves the open port and
    // the settings it writes back at close untouched.
    if (open_.load() || device_.isOpen()) {
        COMPONENT_TRACE("Failed to open the Port %s\n", systemPath.c_str());
        return E_FAIL;
    }
    // The device comes from the port map by the "COMn" name only.
    auto devicePath = platform::PortMap::parsePortName(name)
        ? platform::PortMap::devicePath(name)
        : platform::Result<std::string>(platform::systemError(ENOENT, name));
    if (!devicePath.ok() || !device_.open(*devicePath)) {
        COMPONENT_TRACE("Failed to open the Port %s\n", systemPath.c_str());
        return E_FAIL;
    }
    portName_ = name;
    if (!configureLine()) {
        COMPONENT_TRACE("Failed to open the Port %s\n", systemPath.c_str());
        device_.close();
        portName_.clear();
        return E_FAIL;
    }
    purgeTransmit();
    open_ = true;
    usb_ = isUsbPort(name);
    if (usb_) {
        // A USB port settles after it opens.
        ::Sleep(platform::scaledMs(500));
    }
    settings_ = PortServerSettings::read(name);
    traceLevel_ = static_cast<LONG>(settings_.traceLevel);
    markFirstDetection(false);
    startPortThreads();
    // The monitor watches every port: on Linux any device may hang up and
    // come back under its name (a USB serial adapter, a pseudo-terminal).
    usbExitEvent_.reset();
    usbThread_ = std::thread([this] { usbMonitorThread(); });
    if (usb_) {
        nominalRate_ = 115200;
    }
    active_ = false;
    pollingEnabled_ = true;
    if (traceLevel_.load() != 0) {
        openTrace();
    }
    COMPONENT_TRACE("%s: MaxTxQueue %d, MaxRxQueue %d, MaxBaud 0x%x\n", component::timeStamp(), 4096, 4096, 0x10000000);
    return S_OK;
}

bool COrvelSerialPort::configureLine()
{
    std::lock_guard device(deviceLock_);
    platform::LineSettings line;
    line.baudRate = 38400;
    line.dataBits = 8;
    line.parity = platform::Parity::None;
    line.stopBits = platform::StopBits::One;
    line.flowControl = platform::FlowControl::None;
    if (!device_.configure(line)) {
        return false;
    }
    // Pseudo-terminals have no modem lines: that is no failure.
    (void)device_.setDtr(true);
    (void)device_.setRts(true);
    // A device just opened: whatever its queues hold is not ours (a program
    // that held it before left it), and nothing of ours is left to keep.
    (void)device_.purge(platform::Direction::Both);
    transmitRemnant_ = false;
    return true;
}

void COrvelSerialPort::startPortThreads()
{
    {
        std::lock_guard queue(queueLock_);
        transmitExit_ = false;
    }
    {
        std::lock_guard slot(slotLock_);
        slotClosing_ = false;
        inFlight_.reset();
    }
    {
        std::lock_guard control(controlLock_);
        receiveExit_ = false;
        wantRunning_ = false;
        controlRequested_ = controlDoneCount_ = 0;
    }
    {
        std::lock_guard polling(pollingLock_);
        pollingExit_ = false;
        pollingRequest_ = false;
        resetRunDue_.reset();
    }
    receiveWakeup_.consume();
    transmitThread_ = std::thread([this] { transmitThread(); });
    pollingThread_ = std::thread([this] { pollingThread(); });
    receiveThread_ = std::thread([this] { receiveThread(); });
}

void COrvelSerialPort::stopTransmitThread()
{
    {
        std::lock_guard queue(queueLock_);
        transmitExit_ = true;
    }
    queueWake_.notify_all();
    {
        // Wakes a transmit thread that waits for a reply.
        std::lock_guard slot(slotLock_);
        slotClosing_ = true;
    }
    replyArrived_.notify_all();
    {
        // And one that waits for the receive loop to pause.
        std::lock_guard control(controlLock_);
        receiveExit_ = true;
    }
    controlDone_.notify_all();
    if (transmitThread_.joinable()) {
        transmitThread_.join();
    }
    // A sender that writes its own packet has been woken the same way; the
    // device stays until it steps back.
    std::unique_lock queue(queueLock_);
    queueWake_.wait(queue, [this] { return !senderWriting_; });
}

void COrvelSerialPort::stopReceiveThread()
{
    {
        std::lock_guard control(controlLock_);
        receiveExit_ = true;
    }
    receiveWakeup_.set();
    controlDone_.notify_all();
    if (receiveThread_.joinable()) {
        receiveThread_.join();
    }
}

void COrvelSerialPort::stopUsbMonitor()
{
    usbExitEvent_.set();
    if (usbThread_.joinable()) {
        usbThread_.join();
    }
    usbExitEvent_.reset();
}

bool COrvelSerialPort::isUsbPort(const std::string& name)
{
    return IsUsbComPort(name);
}

void COrvelSerialPort::openTrace()
{
    if (trace_.IsOpen() || traceLevel_.load() == 0) {
        return;
    }
    trace_.Open(component::CTraceLog::FileName("PortTrace_", portName_));
    COMPONENT_TRACE("%s: Started the Trace, Vemo %s\n", component::timeStamp(), kVersionText);
    COMPONENT_TRACE("%s: Polling parameters: timer interval %dmS, timeout %dmS, max tries %d\n", component::timeStamp(),
        static_cast<int>(pollInterval_.load()), static_cast<int>(pollTimeout_.load()),
        static_cast<int>(pollTries_.load()));
    COMPONENT_TRACE("%s: Read requests queued %d\n", component::timeStamp(), static_cast<int>(settings_.readsQueued));
    COMPONENT_TRACE("%s: Priority class %d\n", component::timeStamp(), ::getpriority(PRIO_PROCESS, 0));
    COMPONENT_TRACE("%s: Read limit %u bytes\n", component::timeStamp(), settings_.readLimit);
}

HRESULT COrvelSerialPort::PortClose()
{
    COMPONENT_TRACE("%s: Begin port close\n", component::timeStamp());
    // The USB monitor goes first and always: it could otherwise take the
    // port down or bring it up again under the close.
    if (usbThread_.joinable()) {
        COMPONENT_TRACE("%s: Signaling USB monitor thread to exit\n", component::timeStamp());
        stopUsbMonitor();
        COMPONENT_TRACE("%s: USB monitor thread has exited\n", component::timeStamp());
    }
    if (open_.load()) {
        COMPONENT_TRACE("%s: Signaling polling thread to exit\n", component::timeStamp());
        stopPollingThread();
        COMPONENT_TRACE("%s: Polling thread has exited\n", component::timeStamp());
        enPhoneStatus status;
        enPhoneMode mode;
        portShutdown option;
        {
            com::ObjectLock guard(*this);
            status = status_;
            mode = mode_;
            option = static_cast<portShutdown>(settings_.shutdownOption);
        }
        if (status == phoneStatusReady && mode == modeDiagnostic) {
            if (option == portShutdownRelease) {
                BYTE request[] = {protocol::DIAG_SUBSYS_CMD_F, 0x31, 0x00, 0x00};
                BYTE reply[4] = {};
                SHORT size = sizeof reply;
                const HRESULT hr = SendSync(sizeof request, request, eventPhoneRaw, 0, 2000, &size, reply);
                COMPONENT_TRACE("%s: DisconnectPhoneReleasePort 0x%08X\n", component::timeStamp(),
                    static_cast<unsigned>(hr));
            } else if (option == portShutdownDataMode) {
                BYTE request[] = {protocol::DIAG_SERIAL_CHG_F};
                BYTE reply[2] = {0xFF, 0xFF};
                SHORT size = sizeof reply;
                const HRESULT hr = SendSync(sizeof request, request, eventPhoneRaw, 0, 2000, &size, reply);
                COMPONENT_TRACE("%s: DisconnectPhoneSetDataMode 0x%08X 0x%02X\n", component::timeStamp(),
                    static_cast<unsigned>(hr), reply[1]);
            }
        }
        {
            com::ObjectLock guard(*this);
            writePortServerValue("shdwn_option", portName_, settings_.shutdownOption);
        }
        COMPONENT_TRACE("%s: Signaling transmit thread to exit\n", component::timeStamp());
        stopTransmitThread();
        COMPONENT_TRACE("%s: Transmit thread has exited\n", component::timeStamp());
    }
    {
        com::ObjectLock guard(*this);
        // A port that never opened has nothing more to end; one the USB
        // monitor took down still ends its close below.
        if (!open_.load() && !receiveThread_.joinable() && !transmitThread_.joinable() && !takenDown_.load()) {
            std::lock_guard device(deviceLock_);
            device_.close();
            return S_OK;
        }
        takenDown_ = false;
        open_ = false;
        active_ = false;
        pollingEnabled_ = false;
    }
    // Every request still queued ends now; a waiting sender gets E_FAIL.
    failQueuedPackets(E_FAIL);
    COMPONENT_TRACE("%s: Signaling receive thread to exit\n", component::timeStamp());
    stopReceiveThread();
    if (transmitThread_.joinable()) {
        transmitThread_.join();
    }
    stopPollingThread();
    COMPONENT_TRACE("%s: Receive thread has exited\n", component::timeStamp());
    // The requests given back reach the clients before any of them
    // disconnects after the close.
    flushClients();
    {
        std::lock_guard device(deviceLock_);
        device_.close();
    }
    dumpStatistics();
    com::ObjectLock guard(*this);
    resetState();
    COMPONENT_TRACE("%s: Successful retries %d\n", component::timeStamp(), static_cast<int>(successfulRetries_.load()));
    COMPONENT_TRACE("%s: Overrun errors %d\n", component::timeStamp(), static_cast<int>(overruns_.load()));
    COMPONENT_TRACE("%s: Dropped, no match %d\n", component::timeStamp(), static_cast<int>(droppedNoMatch_.load()));
    COMPONENT_TRACE("%s: Port close complete\n", component::timeStamp());
    trace_.Close();
    writePortServerValue("trace_level", portName_, static_cast<std::uint32_t>(traceLevel_.load()));
    portName_.clear();
    // Nothing is detected on a closed port: nobody waits for it.
    markFirstDetection(true);
    return S_OK;
}

void COrvelSerialPort::stopPollingThread()
{
    {
        std::lock_guard polling(pollingLock_);
        pollingExit_ = true;
    }
    pollingWake_.notify_all();
    if (pollingThread_.joinable()) {
        pollingThread_.join();
    }
    endDetectionRun(true);
}

void COrvelSerialPort::resetState()
{
    appliedBaud_ = -1;
    status_ = phoneStatusNone;
    mode_ = modeNone;
    leftDiagnostic_ = false;
    commandInProgress_ = false;
    nominalRate_ = 38400;
    appliedKind_ = 0;
    mspStatus_ = phoneStatusNone;
    mspMode_ = modeNone;
    usb_ = false;
    lastHeard_ = GetTickCount() - 100;
    std::lock_guard queue(queueLock_);
    detectionRunning_ = false;
    resetHeldRuns_ = 0;
    transmitExit_ = false;
}

void COrvelSerialPort::dumpStatistics()
{
    VEMO_LOG_DEBUG("\n\nDumping Stats for the port -->\n");
    VEMO_LOG_DEBUG("-- Total Bytes Sent   = %6d\n", static_cast<int>(stats_.bytesSent.load()));
    VEMO_LOG_DEBUG("-- Total Bytes Recved = %6d\n\n", static_cast<int>(stats_.bytesReceived.load()));
    VEMO_LOG_DEBUG("-- Polling  packets   = %5d\n", static_cast<int>(stats_.pollingPackets.load()));
    VEMO_LOG_DEBUG("-- Diag     packets   = %5d\n", static_cast<int>(stats_.diagPackets.load()));
    VEMO_LOG_DEBUG("-- Download packets   = %5d\n", static_cast<int>(stats_.downloadPackets.load()));
    VEMO_LOG_DEBUG("-- Data     AT cmds   = %5d\n", static_cast<int>(stats_.textPackets.load()));
    std::string line = "\nThe first diag commands sent: ";
    std::lock_guard guard(stats_.firstLock);
    char entry[32];
    for (std::size_t i = 0; i < stats_.firstDiagCommands.size(); ++i) {
        if (i % 16 == 0) {
            std::snprintf(entry, sizeof entry, "\n%03d: %2d", static_cast<int>(i), stats_.firstDiagCommands[i]);
        } else {
            std::snprintf(entry, sizeof entry, "  %2d", stats_.firstDiagCommands[i]);
        }
        line += entry;
    }
    VEMO_LOG_DEBUG("%s\n\nEnd dump...\n\n", line.c_str());
}

HRESULT COrvelSerialPort::PortReset()
{
    SHORT count = 0;
    get_WriteQueueCount(&count);
    COMPONENT_TRACE("Resetting the write queue contents of %d packets.\n", count);
    // A sender whose packet was queued gets a time-out.
    failQueuedPackets(ORVEL_E_TIMEOUT);
    purgeTransmit();
    com::ObjectLock guard(*this);
    active_ = false;
    return S_OK;
}

HRESULT COrvelSerialPort::SetPortMode(enPhoneMode mode)
{
    return changeMode(mode, true);
}

HRESULT COrvelSerialPort::changeMode(enPhoneMode mode, bool byClient)
{
    bool changed = false;
    component::EventPacket report;
    report.cat = eventPhoneControl;
    report.requesterInstanceId = -1;
    report.requesterCallbackCode = static_cast<ULONG>(mode);
    {
        com::ObjectLock guard(*this);
        leftDiagnostic_ = false;
        if (mode == modeNone) {
            mode_ = modeNone;
            mspMode_ = modeNone;
            if (byClient) {
                // The client's word that the port no longer knows the phone
                // (it reset it, or another phone answers) is newer than a
                // phone that a run under way finds.
                ++phonesForgotten_;
            }
        } else if (mode == modeMspDownload || mode == modeMspDiagnosticOffline || mode == modeMspStreamDownload) {
            changed = mspStatus_ != phoneStatusMspReady || mspMode_ != mode;
            mspStatus_ = phoneStatusMspReady;
            mspMode_ = mode;
            report.eventType = phoneStatusMspReady;
        } else {
            changed = status_ != phoneStatusReady || mode_ != mode;
            status_ = phoneStatusReady;
            mode_ = mode;
            if (byClient) {
                ++modesSet_;
            }
            report.eventType = phoneStatusReady;
        }
    }
    if (mode == modeNone) {
        if (byClient && open_.load()) {
            // The phone is detected anew: an operation that starts while it
            // reboots after a client's reset waits for the run that finds it
            // rather than reading modeNone.
            markFirstDetection(false);
        }
        requestDetection();
        return S_OK;
    }
    if (changed) {
        BroadcastPacket(std::move(report));
    }
    if (report.eventType == phoneStatusReady) {
        // The phone's mode is known (set by a client, or announced by the
        // phone's own hello): no wait for a detection run.
        markFirstDetection(true);
    }
    return S_OK;
}

// ---------------------------------------------------------------- getters

HRESULT COrvelSerialPort::get_bPortActive(LONG* value)
{
    return com::readLocked(*this, value, [this] { return active_ ? 1 : 0; });
}

HRESULT COrvelSerialPort::get_bPortOpen(LONG* value)
{
    return com::readLocked(*this, value, [this] { return open_.load() ? 1 : 0; });
}

HRESULT COrvelSerialPort::get_PortName(BSTR* value)
{
    if (value == nullptr) {
        return E_POINTER;
    }
    com::ObjectLock guard(*this);
    *value = com::allocBstr(portName_);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT COrvelSerialPort::get_PortRate(LONG* value)
{
    return com::readLocked(*this, value, [this] { return appliedBaud_; });
}

HRESULT COrvelSerialPort::put_PortRate(LONG)
{
    return S_OK;
}

HRESULT COrvelSerialPort::get_WriteQueueCount(SHORT* value)
{
    if (value == nullptr) {
        return E_POINTER;
    }
    std::lock_guard queue(queueLock_);
    *value = static_cast<SHORT>(queue_.size());
    return S_OK;
}

HRESULT COrvelSerialPort::get_IsUSBPort(LONG* value)
{
    return com::readLocked(*this, value, [this] { return usb_ ? 1 : 0; });
}

HRESULT COrvelSerialPort::get_CTSRTSFlowControl(LONG*)
{
    return E_NOTIMPL;
}

HRESULT COrvelSerialPort::put_CTSRTSFlowControl(LONG)
{
    return E_NOTIMPL;
}

HRESULT COrvelSerialPort::get_MobileDetection(mobileDetect*)
{
    return E_NOTIMPL;
}

HRESULT COrvelSerialPort::put_MobileDetection(mobileDetect)
{
    return E_NOTIMPL;
}

HRESULT COrvelSerialPort::get_TraceCategory(LONG* value)
{
    return com::copyOut(traceLevel_.load(), value);
}

HRESULT COrvelSerialPort::put_TraceCategory(LONG level)
{
    com::ObjectLock guard(*this);
    const LONG previous = traceLevel_.load();
    if (level == previous) {
        return S_OK;
    }
    traceLevel_ = level;
    settings_.traceLevel = static_cast<std::uint32_t>(level);
    if (previous == 0) {
        if (!portName_.empty()) {
            openTrace();
        }
    } else if (level == 0) {
        trace_.Close();
    }
    return S_OK;
}

HRESULT COrvelSerialPort::get_PortShutdownOption(portShutdown* value)
{
    return com::readLocked(*this, value, [this] { return static_cast<portShutdown>(settings_.shutdownOption); });
}

HRESULT COrvelSerialPort::put_PortShutdownOption(portShutdown option)
{
    if (option < portShutdownNothing || option > portShutdownDataMode) {
        return E_FAIL;
    }
    com::ObjectLock guard(*this);
    settings_.shutdownOption = static_cast<std::uint32_t>(option);
    COMPONENT_TRACE("%s: Set Port Shutdown Option = %d\n", component::timeStamp(), static_cast<int>(option));
    return S_OK;
}

HRESULT COrvelSerialPort::Annotate(BSTR text)
{
    const std::string note(com::bstrView(text));
    COMPONENT_TRACE("%s: note: \"%s\"\n", component::timeStamp(), note.c_str());
    return S_OK;
}

HRESULT COrvelSerialPort::get_ModeStateChange(enModeStateChange* value)
{
    return com::copyOut(modeState_.load(), value);
}

HRESULT COrvelSerialPort::put_ModeStateChange(enModeStateChange state)
{
    if (state == modeState_.load()) {
        return S_OK;
    }
    if (state != modeStateChangeNormal && state != modeStateChangePause) {
        return E_FAIL;
    }
    modeState_ = state;
    if (state == modeStateChangeNormal) {
        COMPONENT_TRACE("%s: Set ModeStateChange to Normal\n", component::timeStamp());
    } else {
        COMPONENT_TRACE("%s: Set ModeStateChange to Pause\n", component::timeStamp());
    }
    // The polling thread restarts or stops its timer on the change; waits
    // for replies look at the state when they begin.
    {
        std::lock_guard polling(pollingLock_);
        pollingRearm_ = true;
    }
    pollingWake_.notify_all();
    return S_OK;
}

} // namespace vemo::port
