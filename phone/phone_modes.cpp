// Switching the phone's modes: data services, download, diagnostic,
// offline and reset, the wait for a mode, and the ping. Every wait is
// bounded and read through the time scale; no lock is held across a
// request.
#include <chrono>

#include "component/CTraceLog.h"
#include "phone/COrvelPhone.h"
#include "platform/tick.h"
#include "platform/time_scale.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"

namespace vemo::phone {
namespace {

using Clock = std::chrono::steady_clock;

// The boot loader's own requests (the download-mode protocol): its no-op,
// which it answers once it runs, and its reset.
constexpr std::uint8_t kBootLoaderNop = 0x06;
// Sent by resetPhone in place of the diagnostic reset while the boot loader runs.
constexpr std::uint8_t kBootLoaderReset = 0x0A;
using protocol::kControlOffline;
using protocol::kControlReset;

// These times are in milliseconds and pass through platform::scaledMs before any sleep or
// deadline. The Try timeout bounds each attempt inside a wait loop; kReplyRoom is the reply
// capacity asked of sendSync.
constexpr ULONG kControlTimeout = 5000;
constexpr ULONG kTryTimeout = 1000;
constexpr DWORD kRetryPause = 1000;
constexpr DWORD kBootLoaderWait = 15000;
constexpr std::uint32_t kModeWait = 15000;
constexpr std::size_t kReplyRoom = 1024;

// Scaling goes through platform::scaledMs, so a shortened time scale also shortens every bounded
// wait.
Clock::time_point deadlineAfter(std::uint32_t milliseconds)
{
    return Clock::now() + std::chrono::milliseconds(platform::scaledMs(milliseconds));
}

// True when the reply starts with all of the request's bytes; a reply shorter than the request
// never echoes it.
bool echoes(const Bytes& reply, const Bytes& request)
{
    return reply.size() >= request.size() && std::equal(request.begin(), request.end(), reply.begin());
}

bool offlineTarget(enPhoneMode mode)
{
    return mode == modeDiagnosticOffline || mode == modeMspDiagnosticOffline;
}

} // namespace

// Sends a version request, tunnelled if asked, with 500 ms to answer. The reply is dropped; only
// the HRESULT tells whether the phone answered.
HRESULT COrvelPhone::PingPhone(LONG useTunnelingDiag)
{
    Bytes reply;
    return sendSync(tunnelled({protocol::DIAG_VERNO_F}, useTunnelingDiag != 0), 500, kReplyRoom, reply);
}

HRESULT COrvelPhone::SetPhoneMode(enPhoneMode newMode, LONG, LONG useTunnelingDiag)
{
    const bool tunnel = useTunnelingDiag != 0;
    enPhoneMode current;
    enPhoneMode phoneMode;
    {
        com::ObjectLock guard(*this);
        // The tunnelled path compares against the MSP mode. phoneMode is always the main mode,
        // which the offline case checks.
        current = tunnel ? mspMode_ : mode_;
        phoneMode = mode_;
        if (newMode == current) {
            COMPONENT_TRACE("%s: Mode change not done as the requested mode is the current mode\n",
                component::timeStamp());
            return S_OK;
        }
    }
    if (current == modeNone) {
        COMPONENT_TRACE("%s: Mode change not done as the mode is modeNone ie no phone..\n", component::timeStamp());
        return E_FAIL;
    }
    switch (newMode) {
    case modeDataServices: {
        Bytes reply;
        // Data services only sends the serial change and does not wait for a mode.
        return sendSync({protocol::DIAG_SERIAL_CHG_F}, kControlTimeout, kReplyRoom, reply);
    }
    case modeDownload: return switchToDownload(tunnel);
    case modeDiagnostic: {
        // Diagnostic mode is reached by a reset and then a wait of up to 15 s, scaled, for the
        // phone to report it.
        const HRESULT hr = resetPhone(false);
        if (FAILED(hr)) {
            return hr;
        }
        return waitForMode(modeDiagnostic, kModeWait);
    }
    case modeDiagnosticOffline:
        if (phoneMode == modeDownload) {
            COMPONENT_TRACE("%s: Can't set modeOffline from Download mode\n", component::timeStamp());
            return E_FAIL;
        }
        // The offline request goes untunnelled whatever useTunnelingDiag says.
        return switchOnlineOffline(false, false);
    case modeReset: return resetPhone(tunnel);
    case modeStreamDownload:
    case modeMspDownload:
    case modeMspStreamDownload:
        // These modes only switch the port; no request goes to the phone.
        if (auto port = boundPort()) {
            port->SetPortMode(newMode);
            return S_OK;
        }
        return E_FAIL;
    default: return E_FAIL;
    }
}

HRESULT COrvelPhone::switchToDownload(bool tunnel)
{
    if (FAILED(switchOnlineOffline(false, tunnel))) {
        return E_FAIL;
    }
    const Bytes request = tunnelled({protocol::DIAG_DLOAD_F}, tunnel);
    // A tunnelled reply carries 4 bytes before the echoed command, so the echo is judged at index
    // 4; otherwise it is judged at index 0.
    const std::size_t judged = tunnel ? 4 : 0;
    HRESULT hr = E_FAIL;
    bool accepted = false;
    // At most two download requests are sent, with a one-second pause (scaled) before the second.
    for (int attempt = 0; attempt < 2 && !accepted; ++attempt) {
        if (attempt > 0) {
            ::Sleep(platform::scaledMs(kRetryPause));
        }
        Bytes reply;
        hr = sendSync(request, kControlTimeout, kReplyRoom, reply);
        accepted = SUCCEEDED(hr) && reply.size() > judged && reply[judged] == protocol::DIAG_DLOAD_F;
    }
    if (!accepted) {
        COMPONENT_TRACE("%s: DIAG_DLOAD_F - hr %d : Mode change to download failed!\n", component::timeStamp(),
            static_cast<int>(hr));
        return E_FAIL;
    }
    {
        // If the mode already shows download, it was entered without this call, and the
        // boot-loader wait is skipped.
        com::ObjectLock guard(*this);
        if (tunnel ? mspMode_ == modeMspDownload : mode_ == modeDownload) {
            return S_OK; // the port has reported the boot loader meanwhile
        }
    }
    // The boot loader answers its no-op once it runs.
    const auto deadline = deadlineAfter(kBootLoaderWait);
    // At least one no-op is sent. Each try gets 1 s, and tries repeat until one answers or the 15
    // s deadline passes.
    do {
        Bytes reply;
        hr = sendSync({kBootLoaderNop}, kTryTimeout, kReplyRoom, reply, eventDownload);
    } while (FAILED(hr) && Clock::now() < deadline);
    if (FAILED(hr)) {
        return hr;
    }
    enterMode(tunnel ? modeMspDownload : modeDownload, tunnel, true, tunnel ? modeMspDownload : modeDownload);
    return S_OK;
}

// Sets the mode under the object lock and copies the port pointer there. The port call and the
// server event run after the lock is released, so no request or callback runs under it.
void COrvelPhone::enterMode(enPhoneMode mode, bool msp, bool tellPort, enPhoneMode portMode)
{
    com::ComPtr<IOrvelPort> port;
    {
        com::ObjectLock guard(*this);
        (msp ? mspMode_ : mode_) = mode;
        port = port_;
        if (tellPort && !msp) {
            constexpr std::size_t kKept = 4;
            // Keeps at most the last four modes told to the port, dropping the oldest; MSP modes
            // are not recorded.
            if (toldPort_.size() == kKept) {
                toldPort_.erase(toldPort_.begin());
            }
            toldPort_.push_back(portMode);
        }
    }
    if (tellPort) {
        if (port) {
            port->SetPortMode(portMode);
        }
        raiseServerEvent(serverEventUpdatePhoneStatus);
    }
}

HRESULT COrvelPhone::switchOnlineOffline(bool online, bool tunnel)
{
    // Going online uses the control reset code and going offline the offline code. In both cases
    // the mode is then confirmed by polling.
    const enPhoneMode target = online ? (tunnel ? modeMspDiagnostic : modeDiagnostic)
                                      : (tunnel ? modeMspDiagnosticOffline : modeDiagnosticOffline);
    {
        com::ObjectLock guard(*this);
        if ((tunnel ? mspMode_ : mode_) == target) {
            return S_OK;
        }
    }
    Bytes reply;
    const Bytes control = {protocol::DIAG_CONTROL_F, online ? kControlReset : kControlOffline, 0x00};
    HRESULT hr = sendSync(tunnelled(control, tunnel), kControlTimeout, kReplyRoom, reply);
    if (FAILED(hr)) {
        return hr;
    }
    hr = waitForMode(target, kModeWait);
    if (FAILED(hr)) {
        COMPONENT_TRACE("%s: Failed to set mode %s\n", component::timeStamp(), online ? "Online" : "Offline");
    }
    return hr;
}

HRESULT COrvelPhone::waitForMode(enPhoneMode target, std::uint32_t timeoutMs)
{
    // Only the four diagnostic modes can be observed, so any other target fails at once.
    if (target != modeDiagnostic && target != modeDiagnosticOffline && target != modeMspDiagnostic
        && target != modeMspDiagnosticOffline) {
        return E_FAIL;
    }
    if (!link()) {
        return E_FAIL;
    }
    const bool msp = target == modeMspDiagnostic || target == modeMspDiagnosticOffline;
    const Bytes status = tunnelled({protocol::DIAG_STATUS_F}, msp);
    // A tunnelled status reply has 4 bytes in front of the record, so both the reply room and the
    // record offset grow by 4.
    const std::size_t room = msp ? 52 : 48;
    const std::size_t record = msp ? 4 : 0;
    constexpr std::size_t kEntryReason = 32;
    static const Bytes kProbes[] = {{protocol::DIAG_SUBSYS_CMD_F, 0x04, 0x0E, 0x00},
        {protocol::DIAG_SUBSYS_CMD_F, 0x08, 0x02, 0x00}};
    // Stays null until a probe answers; from then on only that probe is asked and the status
    // request is no longer sent.
    const Bytes* probe = nullptr;

    // Judges what the phone said: true when the wait is over.
    const auto judge = [&](bool offline) {
        if (offline && offlineTarget(target)) {
            enterMode(target, msp, true, target);
            return true;
        }
        if (!offline && !offlineTarget(target)) {
            enterMode(target, msp, false, target);
            return true;
        }
        return false;
    };
    const auto askProbe = [&](const Bytes& candidate, bool& answered) {
        Bytes reply;
        const HRESULT hr = sendSync(candidate, kTryTimeout, 5, reply);
        answered = SUCCEEDED(hr) && reply.size() == 5 && echoes(reply, candidate);
        // A probe counts only when its reply is exactly 5 bytes and echoes it; a zero in byte 4
        // reads as offline.
        return answered ? reply[4] == 0 : false;
    };

    const auto deadline = deadlineAfter(timeoutMs);
    // The deadline is checked only between passes; each pass takes at most the request time-outs
    // inside it.
    while (Clock::now() < deadline) {
        if (probe == nullptr) {
            Bytes reply;
            const HRESULT hr = sendSync(status, kTryTimeout, room, reply);
            if (SUCCEEDED(hr) && echoes(reply, status)) {
                // A reply too short to hold the entry reason says nothing.
                if (reply.size() >= record + kEntryReason + 2) {
                    // Reasons 2 and 6 count as offline. Untunnelled, the reason sits in bytes 32
                    // and 33, so at least 34 bytes are needed; tunnelled, bytes 36 and 37, so 38
                    // are needed.
                    const unsigned reason = protocol::loadU16(reply.data() + record + kEntryReason);
                    if (judge(reason == 2 || reason == 6)) {
                        return S_OK;
                    }
                }
            } else if (reply.size() == 2 && protocol::refusal(reply[0]) && reply[1] == protocol::DIAG_STATUS_F) {
                // The phone has no status request: find a probe that answers.
                for (const Bytes& candidate : kProbes) {
                    bool answered = false;
                    const bool offline = askProbe(candidate, answered);
                    if (answered) {
                        probe = &candidate;
                        if (judge(offline)) {
                            return S_OK;
                        }
                        // The first probe that answers is kept even when its answer does not end
                        // the wait.
                        break;
                    }
                }
            }
        } else {
            bool answered = false;
            const bool offline = askProbe(*probe, answered);
            if (answered && judge(offline)) {
                return S_OK;
            }
        }
    }
    return E_FAIL;
}

HRESULT COrvelPhone::resetPhone(bool tunnel)
{
    COMPONENT_TRACE("%s: Phone Reset issued..\n", component::timeStamp());
    bool bootLoader;
    {
        com::ObjectLock guard(*this);
        bootLoader = tunnel ? mspMode_ == modeMspDownload : mode_ == modeDownload;
    }
    Bytes reply;
    HRESULT hr;
    // In the boot loader, a failed reset does not stop the steps below; its HRESULT is still what
    // the call returns.
    if (bootLoader) {
        // The boot loader's reset; it may go before it answers.
        hr = sendSync({kBootLoaderReset}, kControlTimeout, kReplyRoom, reply, eventDownload);
    } else {
        hr = sendSync(tunnelled({protocol::DIAG_CONTROL_F, kControlReset, 0x00}, tunnel), kControlTimeout, kReplyRoom,
            reply);
        if (FAILED(hr)) {
            return hr;
        }
    }
    ::Sleep(platform::scaledMs(kRetryPause));
    // Clears the mode without telling the port through enterMode, so no server event is raised and
    // nothing is recorded in toldPort_; the port is told directly below.
    enterMode(modeNone, tunnel, false, modeNone);
    if (auto port = boundPort()) {
        port->SetPortMode(modeNone);
    }
    return hr;
}

} // namespace vemo::phone
