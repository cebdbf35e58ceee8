// Phone detection: one run of probes sent through the port's own
// synchronous road (Cat eventPolling: at the front of the queue, alone on
// the line while the run lasts), the basic information of a ready
// diagnostic phone, and the report to the clients. Runs on the polling
// thread only.
#include <algorithm>
#include <array>
#include <cstring>

#include "component/CTraceLog.h"
#include "platform/time_scale.h"
#include "port/COrvelSerialPort.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"
#include "protocol/streaming.h"

namespace vemo::port {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kReportSize = 256;

// The streaming hello a flash programmer answers: no features, version 2.
Bytes streamingHelloRequest()
{
    Bytes request;
    protocol::ByteWriter out(request);
    protocol::streaming::hello(out, 0, 2, 2);
    return request;
}

// An extended build id answer: 0x7C, more than 12 bytes, and two
// zero-terminated strings from offset 12 that both end inside it.
bool wellFormedBuildId(const Bytes& answer)
{
    if (answer.size() <= 12 || answer[0] != protocol::DIAG_EXT_BUILD_ID_F) {
        return false;
    }
    const auto first = std::find(answer.begin() + 12, answer.end(), 0);
    if (first == answer.end()) {
        return false;
    }
    return std::find(first + 1, answer.end(), 0) != answer.end();
}

const char* statusText(enPhoneStatus status)
{
    switch (status) {
    case phoneStatusNone: return "Phone Status: phoneStatusNone";
    case phoneStatusReady: return "Phone Status: phoneStatusReady";
    default: return nullptr;
    }
}

const char* modeText(enPhoneMode mode)
{
    switch (mode) {
    case modeNone: return ", Mode: modeNone\n";
    case modeDownload: return ", Mode: modeDownload\n";
    case modeDiagnostic: return ", Mode: modeDiagnostic\n";
    case modeDiagnosticOffline: return ", Mode: modeDiagnosticOffline\n";
    case modeStreamDownload: return ", Mode: modeStreamDownload\n";
    default: return nullptr;
    }
}

} // namespace

HRESULT COrvelSerialPort::probe(const Bytes& request, int kind, ULONG timeout, Bytes& reply, std::size_t room,
    std::optional<std::uint32_t> waitTime)
{
    reply.assign(room, 0);
    SHORT size = static_cast<SHORT>(room);
    Bytes copy = request;
    const HRESULT hr = sendSynchronous(static_cast<LONG>(copy.size()), copy.data(), eventPolling, kind, timeout,
        waitTime, &size, reply.data());
    reply.resize(SUCCEEDED(hr) ? static_cast<std::size_t>(size) : 0);
    return hr;
}

HRESULT COrvelSerialPort::detectPhone()
{
    VEMO_CHECK_THREAD(pollingRun_);
    if (!open_.load()) {
        return E_FAIL;
    }
    if (detectionRunning_.exchange(true)) {
        return E_FAIL;
    }
    std::array<std::uint8_t, kReportSize> report{};
    enPhoneStatus status = phoneStatusNone;
    enPhoneMode mode = modeNone;
    const DetectionStart start = detectionStart();
    switch (runProbes(start, report.data(), status, mode)) {
    case ProbesEnd::Stopped: return finishDetection(S_OK);
    case ProbesEnd::Closed: return finishDetection(E_FAIL);
    case ProbesEnd::Done: break;
    }
    // A phone mode a client set while the run probed (the switch to download
    // mode above all) is newer than what the run found. A finding that
    // differs from it is stale: the run stores and reports nothing, asks the
    // phone nothing more (diagnostic requests must not reach a boot loader)
    // and is repeated at once, so that the phone is asked in the client's
    // mode and whoever waits for a report gets one. A finding that agrees is
    // stored and reported as usual. Checked under the object lock, here and
    // again where the run stores.
    const bool staleNow = [&] {
        com::ObjectLock guard(*this);
        return staleFinding(start, status, mode);
    }();
    if (staleNow) {
        return repeatStaleRun();
    }
    if (status == start.status && mode == start.mode) {
        keepFinding(start.firstClients, status, mode);
        return finishDetection(S_OK);
    }
    if (status == phoneStatusReady && (mode == modeDiagnostic || mode == modeDiagnosticOffline)
        && !collectBasicInformation()) {
        COMPONENT_TRACE("%s: Failed to collect the basic phone information\n", component::timeStamp());
        return finishDetection(S_OK);
    }
    return storeAndReport(start, report.data(), status, mode);
}

COrvelSerialPort::DetectionStart COrvelSerialPort::detectionStart()
{
    DetectionStart start;
    std::lock_guard reporting(reportLock_);
    start.firstClients = firstClients_;
    com::ObjectLock guard(*this);
    start.status = status_;
    start.mode = mode_;
    start.modesSet = modesSet_;
    start.phonesForgotten = phonesForgotten_;
    start.usb = usb_;
    return start;
}

HRESULT COrvelSerialPort::finishDetection(HRESULT result)
{
    // Packets held back during the run go out now.
    endDetectionRun(!pollingStopped());
    return result;
}

COrvelSerialPort::ProbesEnd COrvelSerialPort::runProbes(const DetectionStart& start, std::uint8_t* report,
    enPhoneStatus& status, enPhoneMode& mode)
{
    bool found = false;
    if (start.mode == modeDownload) {
        found = downloadProbe(status, mode);
    } else if (start.mode == modeStreamDownload) {
        found = streamingHello(status, mode);
    }
    if (pollingStopped()) {
        return ProbesEnd::Stopped;
    }
    if (!found) {
        found = statusProbe(report, status, mode);
        if (pollingStopped()) {
            return ProbesEnd::Stopped;
        }
    }
    if (!open_.load()) {
        return ProbesEnd::Closed;
    }
    if (!found && start.mode == modeNone) {
        bool switched = false;
        if (!start.usb) {
            switched = atSwitch(kindText19200) || (!pollingStopped() && atSwitch(kindText115200));
        } else {
            switched = atSwitch(kindText115200);
        }
        if (pollingStopped()) {
            return ProbesEnd::Stopped;
        }
        if (switched) {
            found = statusProbe(report, status, mode);
        }
    }
    if (!found && !pollingStopped()) {
        found = downloadProbe(status, mode) || (!pollingStopped() && streamingHello(status, mode));
    }
    if (pollingStopped()) {
        return ProbesEnd::Stopped;
    }
    return ProbesEnd::Done;
}

bool COrvelSerialPort::staleFinding(const DetectionStart& start, enPhoneStatus status, enPhoneMode mode) const
{
    return (modesSet_ != start.modesSet && (status_ != status || mode_ != mode))
        || (phonesForgotten_ != start.phonesForgotten && status != phoneStatusNone);
}

HRESULT COrvelSerialPort::repeatStaleRun()
{
    COMPONENT_TRACE("%s: Detection repeated: the mode was set during the run\n", component::timeStamp());
    requestDetection();
    return finishDetection(S_OK);
}

// A first client that connected during the run has had the port's status
// reset under the run's feet and may have missed what the run broadcast
// before it came, the basic information above all: such a run reports
// nothing and is repeated at once for the client. A run that found no phone
// does not end the first detection: the phone may be rebooting (a reset at
// a flash's end keeps it silent for seconds, longer than one run of
// probes), and whoever waits for the first detection asks for the next run
// until the phone answers or its own bound passes.
void COrvelSerialPort::keepFinding(std::uint64_t firstClients, enPhoneStatus status, enPhoneMode mode)
{
    if (status != phoneStatusNone) {
        // The phone answered in the mode the port knew: a switch to
        // download mode it accepted did not happen.
        com::ObjectLock guard(*this);
        leftDiagnostic_ = false;
    }
    bool repeat;
    {
        std::lock_guard reporting(reportLock_);
        repeat = firstClients_ != firstClients && (status != phoneStatusNone || mode != modeNone);
        if (!repeat && status != phoneStatusNone) {
            // The clients know the phone as the run found it.
            markFirstDetection(true);
        }
    }
    if (repeat) {
        requestDetection();
    }
}

HRESULT COrvelSerialPort::storeAndReport(const DetectionStart& start, const std::uint8_t* report, enPhoneStatus status,
    enPhoneMode mode)
{
    // Held to the report, so that a first client comes either before the
    // check or after the broadcast.
    std::unique_lock reporting(reportLock_);
    if (firstClients_ != start.firstClients) {
        reporting.unlock();
        requestDetection();
        return finishDetection(S_OK);
    }
    bool stale;
    {
        com::ObjectLock guard(*this);
        stale = staleFinding(start, status, mode);
        if (!stale) {
            status_ = status;
            mode_ = mode;
            leftDiagnostic_ = false;
        }
    }
    if (stale) {
        reporting.unlock();
        return repeatStaleRun();
    }
    traceFinding(status, mode);
    if (status == phoneStatusNone) {
        setPollingParameters(600, 400, 3);
    } else if (status == phoneStatusReady && detectionMethod_ == 2) {
        setPollingParameters(2000, 2000, pollTries_.load());
    }
    {
        std::lock_guard polling(pollingLock_);
        pollingRearm_ = true;
    }
    BroadcastPacket({Bytes(report, report + kReportSize), eventPhoneControl, status, -1, static_cast<ULONG>(mode)});
    if (status != phoneStatusNone) {
        // A phone reported gone may be rebooting (see keepFinding).
        markFirstDetection(true);
    }
    reporting.unlock();
    return finishDetection(S_OK);
}

void COrvelSerialPort::traceFinding(enPhoneStatus status, enPhoneMode mode)
{
    if (!trace_.IsOpen()) {
        return;
    }
    const char* statusLine = statusText(status);
    const char* modeLine = modeText(mode);
    char line[96];
    int used = statusLine != nullptr ? std::snprintf(line, sizeof line, "%s", statusLine)
                                     : std::snprintf(line, sizeof line, "Phone Status: %d", static_cast<int>(status));
    if (used > 0 && static_cast<std::size_t>(used) < sizeof line) {
        if (modeLine != nullptr) {
            std::snprintf(line + used, sizeof line - used, "%s", modeLine);
        } else {
            std::snprintf(line + used, sizeof line - used, ", Mode: %d\n", static_cast<int>(mode));
        }
    }
    trace_.Print("%s: %s", component::timeStamp(), line);
}

bool COrvelSerialPort::statusProbe(std::uint8_t* report, enPhoneStatus& status, enPhoneMode& mode)
{
    if (detectionMethod_ == 2 || detectionMethod_ == 3) {
        return subsystemProbes(report, status, mode);
    }
    bool usb;
    std::uint32_t nominal;
    {
        com::ObjectLock guard(*this);
        usb = usb_;
        nominal = nominalRate_;
    }
    std::vector<int> kinds;
    if (usb) {
        kinds = {kindDiag115200};
    } else if (nominal == 115200) {
        kinds = {kindDiag115200, kindDiag38400};
    } else {
        kinds = {kindDiag38400, kindDiag115200};
    }
    Bytes reply;
    int answered = 0;
    for (const int kind : kinds) {
        if (pollingStopped()) {
            return false;
        }
        if (SUCCEEDED(probe({protocol::DIAG_STATUS_F}, kind, 10000, reply, kReportSize))) {
            answered = kind;
            break;
        }
    }
    if (answered == 0) {
        detectionMethod_ = 0;
        return false;
    }
    {
        com::ObjectLock guard(*this);
        nominalRate_ = answered == kindDiag38400 ? 38400 : 115200;
    }
    if (reply.size() == 48) {
        const std::uint16_t state = protocol::loadU16(reply.data() + 32);
        status = phoneStatusReady;
        mode = state == 2 || state == 6 ? modeDiagnosticOffline : modeDiagnostic;
        detectionMethod_ = 1;
        std::memcpy(report, reply.data(), reply.size());
        return true;
    }
    if (reply.size() == 2 && protocol::refusal(reply[0]) && reply[1] == protocol::DIAG_STATUS_F) {
        return subsystemProbes(report, status, mode);
    }
    detectionMethod_ = 0;
    return false;
}

bool COrvelSerialPort::subsystemProbes(std::uint8_t* report, enPhoneStatus& status, enPhoneMode& mode)
{
    std::uint32_t nominal;
    {
        com::ObjectLock guard(*this);
        nominal = nominalRate_;
    }
    if (nominal != 38400 && nominal != 115200) {
        detectionMethod_ = 0;
        return false;
    }
    const int kind = nominal == 38400 ? kindDiag38400 : kindDiag115200;
    const auto tryProbe = [&](const Bytes& request, Bytes& reply) {
        if (FAILED(probe(request, kind, 10000, reply, kReportSize))) {
            return false;
        }
        if (reply.size() != 5) {
            COMPONENT_TRACE("%s: DIAG_SUBSYS_CMD_F returned invalid size %d\n", component::timeStamp(),
                static_cast<int>(reply.size()));
            return false;
        }
        if (!std::equal(request.begin(), request.end(), reply.begin())) {
            COMPONENT_TRACE("%s: DIAG_SUBSYS_CMD_F invalid response.\n", component::timeStamp());
            return false;
        }
        return true;
    };
    const Bytes first = {protocol::DIAG_SUBSYS_CMD_F, 0x04, 0x0E, 0x00};
    const Bytes second = {protocol::DIAG_SUBSYS_CMD_F, 0x08, 0x02, 0x00};
    Bytes reply;
    bool ok = false;
    if (detectionMethod_ <= 2) {
        ok = tryProbe(first, reply);
        if (ok) {
            detectionMethod_ = 2;
        }
    }
    if (!ok && (detectionMethod_ <= 1 || detectionMethod_ == 3)) {
        ok = !pollingStopped() && tryProbe(second, reply);
        detectionMethod_ = ok ? 3 : 0;
    }
    if (!ok) {
        if (detectionMethod_ == 2) {
            detectionMethod_ = 0;
        }
        return false;
    }
    status = phoneStatusReady;
    mode = reply[4] != 0 ? modeDiagnostic : modeDiagnosticOffline;
    // Reported as if the phone had answered the status request.
    std::memset(report, 0, kReportSize);
    report[0] = protocol::DIAG_STATUS_F;
    report[8] = 1;
    report[32] = mode == modeDiagnostic ? 0 : 2;
    return true;
}

bool COrvelSerialPort::downloadProbe(enPhoneStatus& status, enPhoneMode& mode)
{
    Bytes reply;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (FAILED(probe({0x06}, kindDownload, 10000, reply, 8))) {
            return false;
        }
        if (!reply.empty() && reply[0] == 0x02) {
            status = phoneStatusReady;
            mode = modeDownload;
            return true;
        }
    }
    return false;
}

bool COrvelSerialPort::streamingHello(enPhoneStatus& status, enPhoneMode& mode)
{
    // Only the programmer's own hello reply is taken (the receive thread
    // matches no other): a diagnostic phone's late memory peek reply also
    // begins with 0x02.
    Bytes reply;
    if (FAILED(probe(streamingHelloRequest(), kindStreamDownload, 10000, reply, 2500))
        || !protocol::streaming::isHelloReply(reply)) {
        return false;
    }
    status = phoneStatusReady;
    mode = modeStreamDownload;
    return true;
}

bool COrvelSerialPort::atSwitch(int kind)
{
    const std::string command = "AT$ZRDMG\r";
    Bytes reply;
    if (FAILED(probe(Bytes(command.begin(), command.end()), kind, 5000, reply, 2048, 5000))) {
        return false;
    }
    const std::string text(reply.begin(), reply.end());
    if (text.find("OK\r\n") == std::string::npos) {
        return false;
    }
    COMPONENT_TRACE("%s: Data phone found and put into Diag mode...\n", component::timeStamp());
    // The phone needs a moment to start its diagnostic task.
    std::unique_lock polling(pollingLock_);
    pollingWake_.wait_for(polling, platform::scaled(std::chrono::milliseconds(1000)), [this] { return pollingExit_; });
    return true;
}

bool COrvelSerialPort::collectBasicInformation()
{
    std::uint32_t nominal;
    {
        com::ObjectLock guard(*this);
        nominal = nominalRate_;
    }
    Bytes reply;
    if (nominal != 115200) {
        COMPONENT_TRACE("%s: Requesting 115200 data rate\n", component::timeStamp());
        const Bytes rateRequest = {0x5C, 0x01, 0x00, 0xC2, 0x01, 0x00};
        if (SUCCEEDED(probe(rateRequest, kindDiag38400, 5000, reply, 19)) && reply.size() >= 3 && reply[0] == 0x5C
            && reply[1] == 0x01 && reply[2] == 0x01) {
            com::ObjectLock guard(*this);
            nominalRate_ = nominal = 115200;
        }
    }
    const int kind = nominal == 38400 ? kindDiag38400 : kindDiag115200;
    if (SUCCEEDED(probe({protocol::DIAG_EXT_BUILD_ID_F}, kind, 1000, reply, 128)) && wellFormedBuildId(reply)) {
        BroadcastPacket({reply, eventPhoneRaw, 0, -1, 0});
    }
    if (FAILED(probe({protocol::DIAG_VERNO_F}, kind, 1000, reply, 2048))) {
        return false;
    }
    BroadcastPacket({reply, eventPhoneRaw, 0, -1, 0});
    const auto banner = protocol::nv::request(protocol::DIAG_NV_READ_F, protocol::nv::kBannerItem);
    const Bytes nvRead(banner.begin(), banner.end());
    if (FAILED(probe(nvRead, kind, 1000, reply, 2048))) {
        return false;
    }
    BroadcastPacket({reply, eventPhoneRaw, 0, -1, 0});
    return true;
}

} // namespace vemo::port
