// Port open and close, the connection check, line control and command-type
// detection of the command object.
#include <exception>

#include "client/core/Diag_FTM.h"
#include "client/core/last_failure.h"
#include "client/core/VemoServerLink.h"
#include "platform/log.h"

// Direct mode opens the port through m_commManager. Server mode connects only when a server object
// exists and the port is not already open. Once open, the listener is given the log and trailer
// size and the session state is reset. This also happens on a server-mode call made while already
// open, which empties the queues again.
bool Diag_FTM::OpenPort()
{
    if (!m_bServerMode) {
        m_log.LogMessage(LOG_FN, "SARN_OpenPort()");
        // The port and framing objects get the log before the open, so that
        // a refused open says why (a port held by another program, a user
        // without the port's group).
        m_commManager.SetLogHandler(&m_log);
        m_bPortOpen = m_commManager.Open(m_iComPort);
    } else if (m_pVemoServer != nullptr && !m_bPortOpen) {
        try {
            // Connects with time-out slot 2. The listener is registered only after a successful
            // connect, so a failed connect leaves no listener behind.
            m_bPortOpen = m_pVemoServer->connect(m_iComPort, m_aTimeOuts[2]);
            if (m_bPortOpen) {
                m_pVemoServer->addEventListener(&m_listener, nullptr);
            }
        } catch (const std::exception& error) {
            VEMO_LOG_DEBUG("command object: server connection to COM%d failed: %s", m_iComPort, error.what());
            // Records a reason naming the COM number and the exception text, so a refused connect
            // can be reported instead of just returning false.
            vemo::sarn::noteFailure(
                "COM" + std::to_string(m_iComPort) + ": the VEMO Server connection failed: " + error.what());
            m_bPortOpen = false;
        } catch (...) {
            vemo::sarn::noteFailure("COM" + std::to_string(m_iComPort) + ": the VEMO Server connection failed");
            m_bPortOpen = false;
        }
    }
    if (m_bPortOpen) {
        m_listener.SetDataLogHandler(&m_log);
        m_listener.SetTrailerSize(queuedTrailerSize());
        resetSessionState();
    }
    return m_bPortOpen;
}

// Direct mode gives an empty string. In server mode the server is asked, and only a std::exception
// from that call is turned into a message.
std::string Diag_FTM::DescribeOpenFailure()
{
    if (!m_bServerMode) {
        return std::string();
    }
    if (m_pVemoServer == nullptr) {
        return "COM" + std::to_string(m_iComPort) + ": no connection to the VEMO Server";
    }
    try {
        return m_pVemoServer->describeMissingPhone();
    } catch (const std::exception& error) {
        return "COM" + std::to_string(m_iComPort) + ": the VEMO Server could not be asked: " + error.what();
    }
}

bool Diag_FTM::ServerEnded() const
{
    return m_bServerMode && m_pVemoServer != nullptr && m_pVemoServer->serverEnded();
}

void Diag_FTM::resetSessionState()
{
    m_bPlayback = false;
    m_bNvBatchMode = false;
    m_nvWriteQueue.clear();
    m_asyncQueue.clear();
    m_keyEvents.clear();
    // A new phone session: the camera of the last one is not known to run.
    m_bCameraStarted = false;
    m_syncQueue.clear();
}

// Acts only when open. In server mode the connection is not closed here; only the flag and the
// logging stop. The result is true whenever the port ends closed, including when it was never
// open.
bool Diag_FTM::ClosePort()
{
    if (m_bPortOpen) {
        m_log.LogMessage(LOG_FN, "SARN_ClosePort()");
        if (!m_bServerMode) {
            m_commManager.Close();
        }
        m_bPortOpen = false;
        StopLogging();
    }
    return !m_bPortOpen;
}

// Server mode only checks that a server object exists and never tries to open. Direct mode opens
// lazily.
bool Diag_FTM::VerifyConnectionIsValid()
{
    if (m_bServerMode) {
        return m_pVemoServer != nullptr;
    }
    if (!m_bPortOpen) {
        OpenPort();
    }
    return m_bPortOpen;
}

bool Diag_FTM::IsPhoneConnected()
{
    if (!m_bPortOpen) {
        OpenPort();
    }
    // In server mode the probe runs whenever a server object exists, even if OpenPort just failed.
    if (m_bServerMode ? m_pVemoServer == nullptr : !m_bPortOpen) {
        return false;
    }
    return isPhoneConnected();
}

// Probes with a loopback of the code plus the bytes 0 to 9, then a version request. A version
// reply longer than one byte decides the result; the loopback result counts only when the version
// request gets no reply.
bool Diag_FTM::isPhoneConnected()
{
    const std::uint32_t probeTimeout = m_aTimeOuts[1];
    m_packet.Clear();
    m_packet.Append8(kLoopbackCode);
    for (std::uint8_t value = 0; value < 10; ++value) {
        m_packet.Append8(value);
    }
    const std::uint16_t loopbackLength = m_packet.RequestLength();
    if (!sendPacket(kLoopbackCode, probeTimeout, 0)) {
        // A data phone answers nothing framed: switch it to diagnostic mode.
        if (!m_bServerMode && m_bData2DiagSearch) {
            return m_commManager.SwitchToDiag(kData2DiagBaudMask);
        }
        return false;
    }
    // The echo must match the request's length, and reply offsets 2 to 10 must hold 1 to 9. For
    // example, Reply()[5] must be 4.
    bool loopbackGood = m_packet.ReplyLength() == loopbackLength;
    for (int index = 2; loopbackGood && index <= 10; ++index) {
        loopbackGood = m_packet.Reply()[index] == index - 1;
    }

    m_packet.Clear();
    m_packet.Append8(kVersionCode);
    if (sendPacket(kVersionCode, probeTimeout, 0)) {
        return m_packet.ReplyLength() > 1;
    }
    return loopbackGood;
}

// Direct mode returns false at once, without closing the port, because only a server connection
// can be dropped and waited for here.
bool Diag_FTM::DisconnectAndWaitForReconnection(int iTimeOut_ms)
{
    if (!m_bServerMode) {
        return false;
    }
    m_log.LogMessage(LOG_FN, "SARN_DisconnectAndWaitForReconnection(iTimeOut_ms=%d)", iTimeOut_ms);
    ClosePort();
    // The argument counts tries; each may take up to the connect time-out.
    for (int attempt = 0; attempt < iTimeOut_ms; ++attempt) {
        if (OpenPort()) {
            return true;
        }
    }
    return false;
}

bool Diag_FTM::FlushRxBuffer()
{
    m_log.LogMessage(LOG_FN, "SARN_FlushRxBuffer()");
    if (m_bServerMode) {
        return false;
    }
    // Only asks for a flush, so true means requested, not done.
    m_commManager.RequestFlush();
    return true;
}

bool Diag_FTM::SetDTR_State(bool bSetDTR_High)
{
    m_log.LogMessage(LOG_FN, "SARN_SetDTR_State(bSetDTR_High=%d)", bSetDTR_High ? 1 : 0);
    // m_commManager returns 0 on success; server mode and a closed port both give false without
    // touching the line.
    return !m_bServerMode && m_bPortOpen && m_commManager.SetDTR(bSetDTR_High) == 0;
}

bool Diag_FTM::SetRTS_State(bool bSetRTS_High)
{
    m_log.LogMessage(LOG_FN, "SARN_SetRTS_State(bSetRTS_High=%d)", bSetRTS_High ? 1 : 0);
    return !m_bServerMode && m_bPortOpen && m_commManager.SetRTS(bSetRTS_High) == 0;
}

bool Diag_FTM::SetStartFlag(bool bStartFlag)
{
    m_log.LogMessage(LOG_FN, "SARN_SetStartFlag(bStartFlag=%d )", bStartFlag ? 1 : 0);
    if (m_bServerMode) {
        m_log.LogMessage(LOG_RET, "SARN_SetStartFlag() : FAIL in VEMO mode");
        return false;
    }
    if (!m_bPortOpen && !OpenPort()) {
        return false;
    }
    return m_commManager.SetStartFlag(bStartFlag);
}

// Consulted only by isPhoneConnected, after a loopback that gets no framed reply in direct mode.
bool Diag_FTM::SetData2DiagSearch(bool bSearch)
{
    m_bData2DiagSearch = bSearch;
    return true;
}

FTM_Command_Type Diag_FTM::AutoDetectCommandType()
{
    // The harmless PDM request of either form; the type and mode id stay as
    // the last try left them.
    m_eCommandType = FTM_COMMAND_75;
    m_eModeId = static_cast<FTM_Mode_Id_Enum>(0);
    if (FTM_SET_PDM(1, 0)) {
        return FTM_COMMAND_75;
    }
    m_eModeId = static_cast<FTM_Mode_Id_Enum>(1);
    if (FTM_SET_PDM(1, 0)) {
        return FTM_COMMAND_75;
    }
    // Type 59 is tried only with mode id 1. A phone answering only type 59 therefore leaves type
    // 59 and mode id 1 set.
    m_eCommandType = FTM_COMMAND_59;
    if (FTM_SET_PDM(1, 0)) {
        return FTM_COMMAND_59;
    }
    return FTM_COMMAND_TYPE_UNKNOWN;
}
