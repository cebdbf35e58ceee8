/*
 * Implements the framing object on top of a CSerialPort. Send frames a packet with the shared
 * AHDLC codec into a stack buffer and writes it in one port call. Receive hands raw, still framed
 * bytes to the receive thread. Data2DM walks the baud rates in its mask, sending an AT command and
 * watching for a 'K'. Every public method tolerates a missing port; tryRate, which does not, is
 * reached only through Data2DM after its port check.
 */
#include "client/core/CProtAHDLC.h"

#include <algorithm>
#include <cstring>

#include "client/core/CSerialPort.h"
#include "client/core/DataLogFileHandler.h"
#include "ahdlc/ahdlc.h"
#include "platform/tick.h"

namespace {

// Written without the array's trailing NUL: the send length is sizeof minus one.
constexpr char kDiagCommand[] = "AT$ZRDMG\r";
constexpr const char* kSizeError = "Error. String size exceeds maximum buffer size.";

} // namespace

bool CProtAHDLC::SetStartFlag(bool on)
{
    // exchange stores the new value and returns the old one in one atomic step.
    return m_bStartFlag.exchange(on);
}

bool CProtAHDLC::FlushPhoneBuffer()
{
    DATALOG_IF_SET(m_pLog, LOG_FN_AHDLC, "CProtAHDLC::FlushPhoneBuffer()");
    if (m_pPort != nullptr) {
        const unsigned char flag = vemo::ahdlc::kFlag;
        m_pPort->Send(&flag, 1);
    }
    return true;
}

bool CProtAHDLC::Send(const unsigned char* packet, int iSize, int iTimeout, bool leading)
{
    DATALOG_IF_SET(m_pLog, LOG_FN_AHDLC, "CProtAHDLC::Send(iSize=%d, iTimeout=%d)", iSize, iTimeout);
    // Sizes from 4094 up are refused here, matching kMaxPacket = 4093. encodeFrame can still
    // refuse a shorter packet whose stuffed body passes kMaxBody.
    if (iSize < 0 || iSize >= 4094) {
        DATALOG_IF_SET(m_pLog, LOG_ERR_AHDLC, "%s", kSizeError);
        return false;
    }
    unsigned char frame[vemo::ahdlc::kMaxFrame];
    const auto length = vemo::ahdlc::encodeFrame(std::span(packet, static_cast<std::size_t>(iSize)),
        leading || m_bStartFlag, frame);
    if (!length) {
        DATALOG_IF_SET(m_pLog, LOG_ERR_AHDLC, "%s", kSizeError);
        return false;
    }
    const int frameLength = static_cast<int>(*length);
    const int written = m_pPort == nullptr ? 0 : m_pPort->Send(frame, frameLength);
    // A short or missing write counts as failure.
    const bool complete = written == frameLength;
    DATALOG_IF_SET(m_pLog, LOG_RET_AHDLC, "CProtAHDLC::Send(_iALen=%d) ... %s", frameLength, complete ? "OK" : "FAIL");
    return complete;
}

bool CProtAHDLC::Receive(unsigned char* buffer, int* size, int timeout_ms)
{
    const vemo::platform::Stopwatch watch;
    const int capacity = std::max(*size, 0);
    // The 0xFF filler marks the bytes the read did not reach.
    std::memset(buffer, 0xFF, static_cast<std::size_t>(capacity));
    *size = m_pPort == nullptr ? 0 : m_pPort->Receive(buffer, capacity);
    // The time is checked after the read, so a late read still leaves its bytes in the buffer and
    // its count in *size when false comes back.
    if (watch.elapsed() > vemo::platform::Milliseconds(timeout_ms)) {
        DATALOG_IF_SET(m_pLog, LOG_ERR_AHDLC, "Timeout error. Aborting.");
        return false;
    }
    return true;
}

bool CProtAHDLC::tryRate(int rate)
{
    m_pPort->SetBaudRate(rate);
    m_pPort->FlushPCBuffer();
    FlushPhoneBuffer();
    for (int attempt = 0; attempt < kTriesPerRate; ++attempt) {
        m_pPort->Send(reinterpret_cast<const unsigned char*>(kDiagCommand), sizeof kDiagCommand - 1);
        const vemo::platform::Deadline window{vemo::platform::Milliseconds(kAnswerWindowMs)};
        unsigned char answer[20];
        int length = 0;
        while (!window.expired()) {
            // A failed wait ends this rate only when the device is lost; otherwise the loop goes
            // on until the window expires.
            if (!m_pPort->WaitReceive(static_cast<DWORD>(window.remaining().count()))) {
                if (m_pPort->IsDeviceLost()) {
                    return false;
                }
                continue;
            }
            if (length == static_cast<int>(sizeof answer)) {
                length = 0; // keep listening past a long echo or noise
            }
            const int got = m_pPort->Receive(answer + length, static_cast<int>(sizeof answer) - length);
            // Only the bytes of this read are searched for the 'K'.
            if (std::find(answer + length, answer + length + got, 'K') != answer + length + got) {
                return true;
            }
            length += got;
        }
    }
    return false;
}

bool CProtAHDLC::Data2DM(int baudrate_mask)
{
    DATALOG_IF_SET(m_pLog, LOG_FN_AHDLC, "CProtAHDLC::Data2DM(baudrate_mask=%d)", baudrate_mask);
    if (m_pPort == nullptr || (baudrate_mask & (kMask19200 | kMask115200)) == 0) {
        return false;
    }
    // The answer is read here; the receive thread must not take its bytes.
    ReaderPause pause(*m_pPort);
    int formerRate = 0;
    m_pPort->GetBaudRate(&formerRate);
    bool answered = false;
    // 19200 is tried before 115200, and the first rate that answers ends the search.
    for (const auto& [bit, rate] : {std::pair{kMask19200, 19200}, std::pair{kMask115200, 115200}}) {
        if ((baudrate_mask & bit) != 0 && tryRate(rate)) {
            answered = true;
            break;
        }
    }
    // The rate is restored whatever the outcome. The lone flag then closes any partial frame the
    // phone holds, and the flushes on either side drop what is left of the AT exchange in the PC's
    // buffer.
    m_pPort->SetBaudRate(formerRate);
    m_pPort->FlushPCBuffer();
    FlushPhoneBuffer();
    m_pPort->FlushPCBuffer();
    if (answered) {
        // The phone needs a moment to start its diagnostic task.
        Sleep(50);
    }
    return answered;
}
