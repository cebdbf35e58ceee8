/*
 * Runs one serial connection to a phone. Open or OpenDevice starts a receive thread that reads the
 * port, deframes the bytes and passes each frame to handleFrame, which counts bad frames and posts
 * the rest to the event dispatcher. SendSync frames a request through CProtAHDLC, marks the
 * awaited reply code on the listener, and waits on the listener's sync queue for a message that
 * starts with that code. SendASync only writes. Close stops the thread through m_bStop, the
 * condition variable and the port's cancel, then closes the port. m_bPhoneGone, set by the receive
 * thread, lets waiting senders fail early with a text that names the port.
 */
#include "client/core/CSarnCommManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "client/core/CSarnEventDispatcher.h"
#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "client/core/DataLogFileHandler.h"
#include "ahdlc/ahdlc.h"
#include "client/core/last_failure.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "platform/tick.h"

namespace {

using vemo::platform::Milliseconds;

// Codes of the packets the phone sends on its own: the receive thread posts
// them without testing their CRC.
bool isUnsolicited(std::uint8_t code)
{
    // handleFrame posts frames with these codes unchecked, unless the current exchange awaits that
    // very code.
    return code == 0x10 || code == 0x1F || code == 0x60 || code == 0x79;
}

// Marks the listener's awaited reply code for the length of one exchange.
class AwaitedReply {
public:
    AwaitedReply(CSarnEventListener& listener, int code)
        : m_listener(listener)
    {
        m_listener.SetAwaitedReplyCode(code);
    }
    // Runs on every exit from SendSync, exceptions included, so no code stays marked as awaited
    // after the exchange.
    ~AwaitedReply() { m_listener.SetAwaitedReplyCode(CSarnEventListener::kNoAwaitedReply); }
    AwaitedReply(const AwaitedReply&) = delete;
    AwaitedReply& operator=(const AwaitedReply&) = delete;

private:
    CSarnEventListener& m_listener;
};

int elapsedMs(const vemo::platform::Stopwatch& watch)
{
    return static_cast<int>(watch.elapsed().count());
}

} // namespace

CSarnCommManager::CSarnCommManager()
{
    m_protocol.SetPort(&m_port);
}

CSarnCommManager::~CSarnCommManager()
{
    Close();
}

void CSarnCommManager::SetLogHandler(DataLogFileHandler* log)
{
    m_pLog = log;
    m_protocol.SetLogHandler(log);
    m_port.SetLogHandler(log);
}

bool CSarnCommManager::Open(int port)
{
    if (!m_bOpen) {
        m_iPort = port;
        // The port number is recorded only while the port is closed. A second Open keeps the first
        // number and only makes sure the thread runs.
        return openWith(m_port.Open(port));
    }
    return openWith(true);
}

bool CSarnCommManager::OpenDevice(const std::string& path)
{
    return openWith(m_bOpen || m_port.OpenDevice(path));
}

bool CSarnCommManager::openWith(bool opened)
{
    if (!m_bOpen) {
        m_protocol.SetPort(&m_port);
        m_protocol.SetLogHandler(m_pLog);
        // The port result counts only on a closed manager. Once open, the manager stays open
        // whatever is passed.
        m_bOpen = opened;
    }
    if (m_bOpen && !m_receiveThread) {
        // A previous Close left m_bStop set and the port's wait cancelled. Both must be undone
        // before the new thread's first wait.
        m_bStop = false;
        m_bPhoneGone = false;
        m_port.ResetCancel();
        m_receiveThread = std::make_unique<vemo::platform::Thread>("sarn-receive", [this] { return receiveLoop(); });
    }
    return m_bOpen;
}

bool CSarnCommManager::Close()
{
    bool stopped = true;
    if (m_receiveThread) {
        {
            // m_bStop is set under the same lock deviceLost waits with, so its wait cannot miss
            // the notification.
            std::lock_guard lock(m_stopLock);
            m_bStop = true;
        }
        m_stopSignal.notify_all();
        // Breaks the receive thread out of WaitReceive so it sees m_bStop without waiting out
        // kReadTimeoutMs.
        m_port.CancelWait();
        stopped = m_receiveThread->join(Milliseconds(kStopTimeoutMs));
        if (!stopped) {
            // Reported as a failed close, but the port is not closed under a
            // thread that may still read it: its descriptor could be reused.
            VEMO_LOG_WARN("communication manager: the receive thread did not end within %u ms",
                static_cast<unsigned>(kStopTimeoutMs));
            m_receiveThread->join();
        }
        m_receiveThread.reset();
    }
    if (m_bOpen) {
        m_port.Close();
        m_bOpen = false;
    }
    return stopped;
}

DWORD CSarnCommManager::receiveLoop()
{
    const auto buffer = std::make_unique<unsigned char[]>(kReadBufferSize);
    vemo::ahdlc::Deframer deframer;
    vemo::secrets::SecretStream secrets;
    // Once set, the loop skips waiting and reads until a read comes back empty.
    bool draining = false;
    while (!m_bStop) {
        // Sleeps in poll until bytes arrive, the device hangs up or Close
        // cancels the wait.
        if (!draining && !m_port.WaitReceive(kReadTimeoutMs)) {
            // Also ends the wait early when Close set m_bStop, so the loop condition is checked
            // next.
            if (!m_port.IsDeviceLost() || m_bStop) {
                continue;
            }
            // What the phone sent just before it went (a reset's answer)
            // is still read.
            draining = true;
        }
        const int size = m_port.Receive(buffer.get(), kReadBufferSize);
        if (size <= 0) {
            // With the device lost, an empty read means everything has been drained. deviceLost
            // then blocks until Close.
            if (draining) {
                deviceLost();
            }
            continue;
        }
        DataLogFileHandler* const log = m_pLog;
        // On a requested flush, the partial frame and the secret-masking state are dropped before
        // this read is fed.
        if (m_bFlushRequested.exchange(false)) {
            deframer.reset();
            secrets.lose();
        }
        if (log != nullptr && log->WantsLine(LOG_IO)) {
            char dump[DataLogFileHandler::kHexDumpBufferSize];
            DataLogFileHandler::FormatRawDump(dump, buffer.get(), size, secrets);
            log->LogMessage(LOG_IO, "THREAD READ (%d bytes): %s ", size, dump);
        } else {
            // Not followed while nobody logs: the next dump masks up to a flag.
            secrets.lose();
        }
        // Frames are handled on this thread, in stream order, while the span still points into the
        // deframer.
        deframer.feed(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(size)),
            [this](std::span<const std::uint8_t> frame, bool cut) { handleFrame(frame, cut); });
    }
    return 0;
}

std::string CSarnCommManager::portText() const
{
    return "COM" + std::to_string(m_iPort);
}

void CSarnCommManager::noteReadFailure(int expected, int otherCode, unsigned badFrames, DWORD timeoutMs) const
{
    // The likeliest cause first: a phone that is gone explains everything.
    if (m_port.IsDeviceLost()) {
        vemo::sarn::noteFailure(phoneGoneText());
        return;
    }
    char reason[160];
    // Bad frames during the exchange are reported first, then a reply with the wrong code, then
    // plain silence.
    if (badFrames != 0) {
        std::snprintf(reason, sizeof reason, "no intact reply within %u ms: %u frames had a bad CRC or were cut",
            static_cast<unsigned>(timeoutMs), badFrames);
    } else if (otherCode >= 0) {
        std::snprintf(reason, sizeof reason, "unexpected reply code 0x%02X (awaited 0x%02X) within %u ms", otherCode,
            expected & 0xFF, static_cast<unsigned>(timeoutMs));
    } else {
        std::snprintf(reason, sizeof reason, "time-out: no reply within %u ms", static_cast<unsigned>(timeoutMs));
    }
    vemo::sarn::noteFailure(portText() + ": " + reason);
}

bool CSarnCommManager::awaitsCode(std::uint8_t code) const
{
    // The pointer is read once, so the null test and the call see the same listener.
    const CSarnEventListener* const listener = m_pListener;
    return listener != nullptr && listener->GetAwaitedReplyCode() == code;
}

void CSarnCommManager::deviceLost()
{
    VEMO_LOG_WARN("communication manager: %s: the phone went away", portName().c_str());
    m_bPhoneGone = true;
    if (m_pListener != nullptr && m_pListener->GetSyncQueue() != nullptr) {
        // Wakes senders blocked in awaitReply so they can see m_bPhoneGone instead of running out
        // their time.
        m_pListener->GetSyncQueue()->wakeWaiters();
    }
    // Nothing more will come; wait for Close rather than spin on a hung-up
    // descriptor.
    std::unique_lock lock(m_stopLock);
    m_stopSignal.wait(lock, [this] { return m_bStop.load(); });
}

std::string CSarnCommManager::portName()
{
    // Falls back to the device path when the manager was opened by path and no positive port
    // number was set.
    return m_iPort > 0 ? "COM" + std::to_string(m_iPort) : m_port.Device().GetDevicePath();
}

std::string CSarnCommManager::phoneGoneText() const
{
    // The platform's words name the device and what it reported.
    const std::string loss = m_port.GetLossText();
    return portText() + ": the phone went away" + (loss.empty() ? std::string() : " (" + loss + ")");
}

bool CSarnCommManager::failPhoneGone()
{
    vemo::sarn::noteFailure(phoneGoneText());
    if (DataLogFileHandler* const log = m_pLog; log != nullptr) {
        log->LogMessage(LOG_ERR, "%s: the phone went away", portName().c_str());
    }
    return false;
}

void CSarnCommManager::handleFrame(std::span<const std::uint8_t> frame, bool cut)
{
    DataLogFileHandler* const log = m_pLog;
    const int length = static_cast<int>(frame.size());
    const bool logIo = log != nullptr && log->WantsLine(LOG_IO);
    bool post = true;
    // Every cut frame is dropped and counted, whatever its first byte.
    if (cut) {
        // What is left of a frame too long for the line's buffer: its CRC
        // cannot be checked, so it is nobody's reply.
        post = false;
        ++m_iBadFrames;
        if (logIo) {
            log->LogMessage(LOG_IO, "ERROR THREAD READ---NON-HDLC data (%d bytes)", length);
        }
    } else if (!isUnsolicited(frame[0]) || awaitsCode(frame[0])) {
        // Logs, messages and events go on as they stand; a frame that may
        // become the awaited reply only with an intact CRC.
        post = vemo::ahdlc::crcIsGood(frame);
        if (!post) {
            ++m_iBadFrames;
        }
        if (logIo) {
            char dump[DataLogFileHandler::kHexDumpBufferSize];
            DataLogFileHandler::FormatHexDump(dump, frame.data(), length);
            log->LogMessage(LOG_IO, post ? "SYNC REC (%d bytes): %s" : "ERROR SYNC REC (%d bytes): %s", length, dump);
        }
    }
    CSarnEventDispatcher* const dispatcher = m_pDispatcher;
    if (post && dispatcher != nullptr) {
        // The dispatcher receives the frame with its two CRC bytes still attached.
        dispatcher->PostEvent(length, frame.data(), 0, 0, 0, 0);
    }
}

bool CSarnCommManager::awaitReply(CSarnMessageQueue& queue, int expected, DWORD timeoutMs, DWORD delayMs,
    unsigned short* responseSize, unsigned char* response, int& otherCode)
{
    DataLogFileHandler* const log = m_pLog;
    const bool logIo = log != nullptr && log->WantsLine(LOG_IO);
    char dump[DataLogFileHandler::kHexDumpBufferSize];
    const vemo::platform::Stopwatch reading;
    // The delay is counted in the logged read time, but the deadline starts only after it.
    if (delayMs != 0) {
        Sleep(delayMs);
    }
    // Woken by each push, not by a polling tick, and by the loss of the
    // device: a phone that went away answers nothing more.
    const vemo::platform::Deadline deadline(vemo::platform::fromDword(timeoutMs));
    unsigned char message[ResponseMessage::kMaxLength];
    bool gone = false;
    for (;;) {
        if (!queue.waitForMessage(deadline.remaining(), m_bPhoneGone)) {
            if (!m_bPhoneGone || gone) {
                break;
            }
            // The receive thread read the last bytes before it said so;
            // their frames may still be on their way through the
            // dispatcher thread.
            gone = true;
            // The grace wait for frames already read is at most kLateReplyMs and never past the
            // original deadline.
            if (!queue.waitForMessage(std::min(deadline.remaining(), Milliseconds(kLateReplyMs)))) {
                break;
            }
        }
        unsigned short length = 0;
        if (queue.pop(&length, message)) {
            if (length > 0 && message[0] == expected) {
                const unsigned short room = *responseSize;
                // The copy includes the CRC bytes when they fit. For example, a 10-byte message
                // with room for 6 copies 6 bytes and reports min(8, 6) = 6.
                std::memcpy(response, message, std::min(length, room));
                // The two CRC bytes are not counted; a shorter frame reports 0.
                const unsigned short payload = length >= 2 ? static_cast<unsigned short>(length - 2) : 0;
                *responseSize = std::min(payload, room);
                if (log != nullptr) {
                    log->LogMessage(LOG_IO, "READ STACK TIME (ms):\t%d", elapsedMs(reading));
                }
                return true;
            }
            if (length > 0) {
                // The last unexpected code is kept for the failure text.
                otherCode = message[0];
            }
            if (logIo) {
                DataLogFileHandler::FormatHexDump(dump, message, length);
                log->LogMessage(LOG_IO, "REC \t%s", dump);
            }
        }
        // Checked after each pop, so a message that arrives as the time runs out is still
        // examined.
        if (deadline.expired()) {
            break;
        }
    }
    return false;
}

bool CSarnCommManager::SendSync(const unsigned char* request, int size, unsigned short* responseSize,
    unsigned char* response, DWORD timeoutMs, DWORD delayMs, int expectedCode)
{
    if (m_pListener == nullptr || m_pListener->GetSyncQueue() == nullptr || request == nullptr || size <= 0
        || responseSize == nullptr || response == nullptr) {
        return false;
    }
    if (m_port.IsDeviceLost()) {
        return failPhoneGone();
    }
    try {
        DataLogFileHandler* const log = m_pLog;
        const bool logIo = log != nullptr && log->WantsLine(LOG_IO);
        char dump[DataLogFileHandler::kHexDumpBufferSize];
        if (logIo) {
            DataLogFileHandler::FormatHexDump(dump, request, size);
            log->LogMessage(LOG_IO, "SEND (%d bytes):%s", size, dump);
        }
        CSarnMessageQueue& queue = *m_pListener->GetSyncQueue();
        // Drops messages left from an earlier exchange, so a stale reply with the same code cannot
        // be taken for this one.
        queue.clear();
        // kRequestCode means the reply echoes the request's first byte. Any other value is used in
        // its low byte.
        const int expected = expectedCode == kRequestCode ? request[0] : (expectedCode & 0xFF);
        const AwaitedReply awaiting(*m_pListener, expected);

        // The count is compared after the wait, so only frames that went bad during this exchange
        // are reported.
        const unsigned badFramesBefore = m_iBadFrames;
        int otherCode = -1;
        const vemo::platform::Stopwatch writing;
        if (!m_protocol.Send(request, size, static_cast<int>(timeoutMs), false)) {
            if (log != nullptr) {
                log->LogMessage(LOG_ERR, "Error. Send data failed.");
            }
            if (m_port.IsDeviceLost()) {
                return failPhoneGone();
            }
            vemo::sarn::noteFailure(portText() + ": the request could not be written");
            return false;
        }
        if (log != nullptr) {
            log->LogMessage(LOG_IO, "OK\t Timeout=%d", static_cast<int>(timeoutMs));
            log->LogMessage(LOG_IO, "WRITE STACK TIME (ms):\t%d", elapsedMs(writing));
        }

        if (awaitReply(queue, expected, timeoutMs, delayMs, responseSize, response, otherCode)) {
            return true;
        }
        if (log != nullptr) {
            log->LogMessage(LOG_ERR, "Error. Read failed.");
        }
        // Checked after the wait because the receive thread may have flagged the loss while this
        // call waited.
        if (m_bPhoneGone) {
            return failPhoneGone();
        }
        noteReadFailure(expected, otherCode, m_iBadFrames - badFramesBefore, timeoutMs);
        return false;
    } catch (const std::exception& error) {
        VEMO_LOG_ERROR("communication manager: synchronous send failed: %s", error.what());
        return false;
    }
}

bool CSarnCommManager::SendASync(const unsigned char* request, int size, DWORD timeoutMs, bool leading)
{
    if (request == nullptr || size <= 0) {
        return false;
    }
    if (m_port.IsDeviceLost()) {
        return failPhoneGone();
    }
    DataLogFileHandler* const log = m_pLog;
    if (log != nullptr && log->WantsLine(LOG_IO)) {
        char dump[DataLogFileHandler::kHexDumpBufferSize];
        DataLogFileHandler::FormatHexDump(dump, request, size);
        log->LogMessage(LOG_IO, "SEND_ASYNC (%d bytes):%s", size, dump);
    }
    const vemo::platform::Stopwatch writing;
    // Unlike SendSync, the caller chooses the leading flag, and nothing is awaited afterwards.
    const bool written = m_protocol.Send(request, size, static_cast<int>(timeoutMs), leading);
    if (written && log != nullptr) {
        log->LogMessage(LOG_IO, "OK\t Timeout=%d", static_cast<int>(timeoutMs));
        log->LogMessage(LOG_IO, "WRITE STACK TIME (ms):\t%d", elapsedMs(writing));
    }
    return written;
}

bool CSarnCommManager::SetStartFlag(bool on)
{
    DataLogFileHandler* const log = m_pLog;
    if (log != nullptr) {
        log->LogMessage(LOG_IO, "START_FLAG = %s", on ? "ON" : "OFF");
    }
    return m_protocol.SetStartFlag(on);
}

bool CSarnCommManager::SwitchToDiag(int baudrateMask)
{
    return m_protocol.Data2DM(baudrateMask);
}

int CSarnCommManager::SetDTR(bool on)
{
    return m_port.SetDTR(on);
}

int CSarnCommManager::SetRTS(bool on)
{
    return m_port.SetRTS(on);
}
