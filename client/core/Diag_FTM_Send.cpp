// The sends of the command object: the synchronous send on its three roads
// (log-file playback, the phone server, the COM port), the packet sends and
// the factory-test sends with their reply-header checks, and the
// asynchronous send.
#include <algorithm>
#include <cstring>
#include <exception>

#include "client/core/Diag_FTM.h"
#include "client/core/VemoServerLink.h"
#include "client/core/last_failure.h"
#include "platform/log.h"
#include "platform/tick.h"

// Picks one road in a fixed order: playback wins over the server, and the COM port is used only
// when neither mode is on. Only the port road uses iDelay_ms, and the expected code is ignored on
// playback.
bool Diag_FTM::SendSync(unsigned short iRequestSize, const unsigned char* piRequestBytes,
    unsigned short* piResponseSize, unsigned char* piResponseBytes, std::uint8_t iExpectedCode,
    std::uint32_t iTimeout_ms, std::uint32_t iDelay_ms)
{
    // The null checks come before any road, so no road ever writes through a null reply pointer or
    // size.
    if (piRequestBytes == nullptr || piResponseSize == nullptr || piResponseBytes == nullptr) {
        return false;
    }
    if (m_bPlayback) {
        return sendPlayback(iRequestSize, piRequestBytes, piResponseSize, piResponseBytes, iTimeout_ms);
    }
    if (m_bServerMode) {
        return sendThroughServer(iRequestSize, piRequestBytes, piResponseSize, piResponseBytes, iExpectedCode,
            iTimeout_ms);
    }
    // The empty-request check is reached only on the port road; playback and the server accept a
    // zero-length request.
    if (iRequestSize == 0) {
        return false;
    }
    // The port is opened on the first send that needs it, and a failed open fails that send.
    if (!m_bPortOpen && !OpenPort()) {
        return false;
    }
    return m_commManager.SendSync(piRequestBytes, iRequestSize, piResponseSize, piResponseBytes, iTimeout_ms, iDelay_ms,
        iExpectedCode);
}

// *piResponseSize is in and out: the caller's room on entry and the copied length on return. The
// timeout only goes into the log line, because the reply comes from the queue at once.
bool Diag_FTM::sendPlayback(unsigned short iRequestSize, const unsigned char* piRequestBytes,
    unsigned short* piResponseSize, unsigned char* piResponseBytes, std::uint32_t iTimeout_ms)
{
    m_log.LogMessage(LOG_FN, "SARN_SendSync(iRequestSize=%d, iTimeout=%d)--simulation mode", iRequestSize,
        static_cast<int>(iTimeout_ms));
    writeHex(LOG_IO, "SEND: %s", piRequestBytes, iRequestSize);
    ResponseMessage message;
    // An empty queue gives an empty reply, and the send still reports success.
    if (!m_syncQueue.pop(&message)) {
        message.iLength = 0;
    }
    // A longer queued reply is cut to the caller's room. For example, 10 queued bytes with a room
    // of 4 give 4 bytes and a size of 4.
    const unsigned short length = std::min(message.iLength, *piResponseSize);
    std::memcpy(piResponseBytes, message.aData, length);
    *piResponseSize = length;
    // The hex dump is formatted only when the IO level is logged, which avoids building it for
    // nothing.
    if (m_log.WantsLine(LOG_IO)) {
        char dump[DataLogFileHandler::kHexDumpBufferSize];
        DataLogFileHandler::FormatHexDump(dump, piResponseBytes, length);
        m_log.LogMessage(LOG_IO, "SYNC REC--listener--(%d bytes): %s", length, dump);
    }
    return true;
}

// Succeeds only when the reply's first byte equals the expected code. Every exception becomes
// false, but only the link's own exception records a failure note.
bool Diag_FTM::sendThroughServer(unsigned short iRequestSize, const unsigned char* piRequestBytes,
    unsigned short* piResponseSize, unsigned char* piResponseBytes, std::uint8_t iExpectedCode,
    std::uint32_t iTimeout_ms)
{
    if (m_pVemoServer == nullptr) {
        return false;
    }
    try {
        writeHex(LOG_IO, "SEND: %s", piRequestBytes, iRequestSize);
        // Times the server round trip for the STACK TIME line.
        const vemo::platform::Stopwatch stack;
        m_pVemoServer->sendSync(iRequestSize, piRequestBytes, piResponseSize, piResponseBytes, iTimeout_ms);
        writeHex(LOG_IO, "REC: %s", piResponseBytes, *piResponseSize);
        m_log.LogMessage(LOG_IO, "STACK TIME (ms):\t%d", static_cast<int>(stack.elapsed().count()));
        // An empty reply has no code to match.
        if (*piResponseSize > 0 && piResponseBytes[0] == iExpectedCode) {
            return true;
        }
        // The front ends' build fails without a line.
        if (m_build == SarnBuild::Main) {
            m_log.LogMessage(LOG_IO, "SEND SYNC Failed: expected %d recreived %d", iExpectedCode,
                *piResponseSize > 0 ? piResponseBytes[0] : -1);
        }
        return false;
    } catch (const VemoServerLink::Exception& error) {
        VEMO_LOG_DEBUG("command object: server exchange failed: %s", error.what());
        // The server's text, with the device and why it is gone when the
        // server knows it gone, else the port it was meant for.
        std::string gone;
        // describeGoneDevice may itself throw; catching it keeps the failure note. With COM port 3
        // and no device text, the note is the error text followed by "(COM3)".
        try {
            gone = m_pVemoServer->describeGoneDevice();
        } catch (const std::exception&) {
            // The server cannot say: its text stands with the port's name.
        }
        vemo::sarn::noteFailure(
            std::string(error.what()) + " " + (gone.empty() ? "(COM" + std::to_string(m_iComPort) + ")" : gone));
        return false;
    } catch (...) {
        return false;
    }
}

// The reply slot is set to the full capacity before each send, so SendSync sees the whole buffer
// as room and then replaces it with the real length. ReplyArrived runs on failure too, so the
// packet's reply state always follows the latest attempt.
bool Diag_FTM::sendPacket(std::uint8_t iExpectedCode, std::uint32_t iTimeout_ms, std::uint32_t iDelay_ms)
{
    *m_packet.ReplyLengthSlot() = CommandPacket::kCapacity;
    const bool sent = SendSync(m_packet.RequestLength(), m_packet.Request(), m_packet.ReplyLengthSlot(),
        m_packet.Reply(), iExpectedCode, iTimeout_ms, iDelay_ms);
    m_packet.ReplyArrived();
    return sent;
}

bool Diag_FTM::Send(std::uint32_t iDelay_ms)
{
    // Expects the reply code to echo the request's first byte and uses timeout slot 0.
    return sendPacket(m_packet.Request()[0], m_aTimeOuts[0], iDelay_ms);
}

bool Diag_FTM::SendWithDifferentResponseCmd(std::uint8_t iResponseCode, std::uint32_t iDelay_ms)
{
    return sendPacket(iResponseCode, m_aTimeOuts[0], iDelay_ms);
}

// A reply shorter than three bytes never matches, so indexing the first three bytes stays inside
// the reply.
bool Diag_FTM::checkFtmReplyHeader(std::uint8_t first, std::uint8_t second, std::uint8_t third) const
{
    const unsigned char* reply = m_packet.Reply();
    return m_packet.ReplyLength() >= 3 && reply[0] == first && reply[1] == second && reply[2] == third;
}

std::uint32_t Diag_FTM::ftmTimeout() const
{
    // The front ends' build waits a fixed time for factory-test replies.
    return m_build == SarnBuild::Frontends ? kFrontendsFtmTimeout : m_aTimeOuts[0];
}

bool Diag_FTM::SendFtmCmd75()
{
    // The 75 form's reply must start with the command type, the subsystem id and the mode id, in
    // that order.
    return sendPacket(static_cast<std::uint8_t>(m_eCommandType), ftmTimeout(), 0)
        && checkFtmReplyHeader(static_cast<std::uint8_t>(m_eCommandType), m_iSubsystemId,
            static_cast<std::uint8_t>(m_eModeId));
}

bool Diag_FTM::SendFtmCmd59()
{
    // The length is read before the field at offset 3 is written. A 12-byte request stores 7
    // there; a request under 5 bytes stores 0, so the subtraction cannot wrap.
    const std::uint16_t requestLength = m_packet.RequestLength();
    // The older form carries its own length after the 16-bit command field.
    m_packet.Put16(3, static_cast<std::uint16_t>(requestLength >= 5 ? requestLength - 5 : 0));
    if (!sendPacket(static_cast<std::uint8_t>(m_eCommandType), ftmTimeout(), 0)) {
        return false;
    }
    const unsigned char* request = m_packet.Request();
    // The request's first three bytes are read after the send and must match the reply's first
    // three.
    if (!checkFtmReplyHeader(request[0], request[1], request[2])) {
        return false;
    }
    // Extra reply bytes beyond the request's length are skipped: reads
    // start at the request's length.
    if (m_packet.ReplyLength() > requestLength) {
        m_packet.SetReadPosition(requestLength);
    }
    return true;
}

bool Diag_FTM::SendFtmCmd()
{
    // The 59 command type takes the older form; every other type takes the 75 form.
    return m_eCommandType == FTM_COMMAND_59 ? SendFtmCmd59() : SendFtmCmd75();
}

bool Diag_FTM::sendFrontendsNs()
{
    // One header for both technologies, sent by the generic senders; the
    // reply echoes the request's header.
    if (m_eCommandType == FTM_COMMAND_59) {
        return SendFtmCmd59();
    }
    const unsigned char* request = m_packet.Request();
    // Keeps the request's first three bytes to compare with the reply header after the send.
    const std::uint8_t header[3] = {request[0], request[1], request[2]};
    return sendPacket(static_cast<std::uint8_t>(m_eCommandType), ftmTimeout(), 0)
        && checkFtmReplyHeader(header[0], header[1], header[2]);
}

bool Diag_FTM::SendEVDO()
{
    if (m_build == SarnBuild::Frontends) {
        return sendFrontendsNs();
    }
    // Beyond the header, byte 6 of the reply must be 0, which needs at least seven reply bytes.
    return sendPacket(static_cast<std::uint8_t>(m_eCommandType), m_aTimeOuts[0], 0)
        && checkFtmReplyHeader(static_cast<std::uint8_t>(m_eCommandType), m_iSubsystemId, FTM_MODE_ID_EVDO_NS)
        && m_packet.ReplyLength() > 6 && m_packet.Reply()[6] == 0;
}

bool Diag_FTM::SendCDMA2000()
{
    if (m_build == SarnBuild::Frontends) {
        return sendFrontendsNs();
    }
    if (m_eCommandType == FTM_COMMAND_59) {
        return SendFtmCmd59();
    }
    // The 75 form here checks only that the reply's first byte equals the command type; no
    // subsystem or mode check is made.
    return sendPacket(static_cast<std::uint8_t>(m_eCommandType), m_aTimeOuts[0], 0) && m_packet.ReplyLength() >= 1
        && m_packet.Reply()[0] == static_cast<std::uint8_t>(m_eCommandType);
}

// Refused in server mode. Playback mode is not tested, so an async send there still goes to the
// port. The request is handed to the port manager with its timeout and leading-flag choice.
bool Diag_FTM::SendASync(unsigned short iRequestSize, const unsigned char* piRequestBytes, std::uint32_t iTimeout_ms,
    bool bAddLeadingFlag)
{
    m_log.LogMessage(LOG_FN, "SARN_SendASync(iRequestSize=%d )", iRequestSize);
    if (m_bServerMode) {
        m_log.LogMessage(LOG_RET, "SARN_SendASync() : FAIL in VEMO mode");
        return false;
    }
    if (piRequestBytes == nullptr || iRequestSize == 0) {
        return false;
    }
    if (!m_bPortOpen && !OpenPort()) {
        return false;
    }
    return m_commManager.SendASync(piRequestBytes, iRequestSize, iTimeout_ms, bAddLeadingFlag);
}
