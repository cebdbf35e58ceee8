/*
 * Wraps the serial device with trace lines in the text log and with the reader coordination the
 * receive thread needs. One mutex and one condition variable guard the pause owner, the pause
 * depth and the cancel flag. Receive and WaitReceive check these under the mutex, PauseReader
 * waits there until no other thread holds a pause, and resume and cancel notify the waiters. Every
 * open uses 115200 baud, no parity, 8 data bits and one stop bit.
 */
#include "client/core/CSerialPort.h"

#include "client/core/DataLogFileHandler.h"

bool CSerialPort::Open(int port)
{
    if (!m_device.Open(port, kDefaultBaudRate, NOPARITY, 8, ONESTOPBIT)) {
        logOpenFailure("COM" + std::to_string(port));
        return false;
    }
    return true;
}

bool CSerialPort::OpenDevice(const std::string& path)
{
    if (!m_device.OpenDevice(path, kDefaultBaudRate, NOPARITY, 8, ONESTOPBIT)) {
        logOpenFailure(path);
        return false;
    }
    return true;
}

void CSerialPort::logOpenFailure(const std::string& port)
{
    // The code's name alone can mislead (a permission problem is not a port
    // in use); the platform's text says what to do about it.
    const int code = m_device.GetErrorCode();
    // The log line gives both the open code and the mapped cause, each as a number and a name. For
    // example: "FAIL -194 Failed trying to OPEN the communications port. (-197 Port is already in
    // use)", followed by the platform text.
    const int cause = m_device.GetLastMappedError();
    DATALOG_IF_SET(m_pLog, LOG_ERR_DEV, "CSerialPort::Open(%s) ... FAIL %d %s (%d %s): %s", port.c_str(), code,
        CSerialDevice::GetErrorName(code), cause, CSerialDevice::GetErrorName(cause), m_device.GetErrorText().c_str());
}

int CSerialPort::IsOpen()
{
    return m_device.IsOpen() ? 1 : 0;
}

bool CSerialPort::Close()
{
    m_device.Close();
    return true;
}

bool CSerialPort::SetBaudRate(int rate)
{
    return m_device.SetBaudRate(rate);
}

bool CSerialPort::GetBaudRate(int* rate)
{
    *rate = m_device.GetBaudRate();
    return true;
}

bool CSerialPort::FlushPCBuffer()
{
    DATALOG_IF_SET(m_pLog, LOG_FN_DEV, "CSerialPort::FlushPCBuffer()");
    return m_device.PurgeReceive();
}

void CSerialPort::SetLogHandler(DataLogFileHandler* log)
{
    m_pLog = log;
}

int CSerialPort::Send(const unsigned char* bytes, int count)
{
    DATALOG_IF_SET(m_pLog, LOG_FN_DEV, "CSerialPort::Send(nbyte=%d)", count);
    // A zero or negative count sends nothing and never reaches the device, but the return trace is
    // still written.
    const int sent = count <= 0 ? 0 : static_cast<int>(m_device.Send(bytes, static_cast<DWORD>(count)));
    DATALOG_IF_SET(m_pLog, LOG_RET_DEV, "CSerialPort::Send(bytes_sent=%d) ... OK", sent);
    return sent;
}

bool CSerialPort::pausedForCaller() const
{
    // The pausing thread itself is never paused, so it can read the answer while every other
    // caller sees nothing.
    return m_pauseDepth > 0 && m_pauseOwner != std::this_thread::get_id();
}

int CSerialPort::Receive(unsigned char* buffer, int capacity)
{
    // The reader lock is held across the read so that a pause waits for it;
    // the read itself never blocks.
    std::lock_guard lock(m_readerMutex);
    // A paused Receive returns 0 without a trace line, so the log shows no receives from other
    // threads during a pause.
    if (pausedForCaller()) {
        return 0;
    }
    DATALOG_IF_SET(m_pLog, LOG_FN_DEV, "CSerialPort::Receive(nbyte=%d)", capacity);
    const int received = capacity <= 0 ? 0 : static_cast<int>(m_device.Receive(buffer, static_cast<DWORD>(capacity)));
    DATALOG_IF_SET(m_pLog, LOG_RET_DEV, "CSerialPort::Receive(wRec=%d) ... OK", received);
    return received;
}

int CSerialPort::SetDTR(bool on)
{
    return lineResult("SetDTR", on, m_device.SetDTR(on));
}

int CSerialPort::SetRTS(bool on)
{
    return lineResult("SetRTS", on, m_device.SetRTS(on));
}

int CSerialPort::lineResult(const char* line, bool on, int result)
{
    if (result != 0) {
        DATALOG_IF_SET(m_pLog, LOG_ERR_DEV, "CSerialPort::%s(%d) ... FAIL: %s", line, on ? 1 : 0,
            m_device.GetErrorText().c_str());
    }
    return result;
}

bool CSerialPort::WaitReceive(DWORD milliseconds)
{
    {
        std::unique_lock lock(m_readerMutex);
        // A cancelled wait returns at once, and keeps doing so until ResetCancel clears the flag.
        if (m_waitCancelled) {
            return false;
        }
        if (pausedForCaller()) {
            // Sleep through the pause rather than spin on bytes that are not
            // ours; a resume or a cancel wakes us.
            m_readerChanged.wait_for(lock,
                vemo::platform::fromDword(milliseconds) == vemo::platform::kInfinite
                    ? std::chrono::hours(24)
                    : std::chrono::milliseconds(milliseconds));
            // The pause wait is capped at 24 hours for an infinite time-out. It returns false
            // whatever ended it (resume, cancel, time-out or a spurious wake), so the caller loops
            // and checks again.
            return false;
        }
    }
    // The device wait runs outside the lock, so pausing and cancelling are not held up by it.
    return m_device.WaitForInput(milliseconds);
}

void CSerialPort::CancelWait()
{
    {
        std::lock_guard lock(m_readerMutex);
        // The flag is set under the mutex before the notify, so a WaitReceive about to sleep
        // either sees it or is woken. The device cancel then reaches a wait already inside
        // WaitForInput.
        m_waitCancelled = true;
    }
    m_readerChanged.notify_all();
    m_device.CancelWaits();
}

void CSerialPort::ResetCancel()
{
    std::lock_guard lock(m_readerMutex);
    m_waitCancelled = false;
    m_device.ResetCancel();
}

void CSerialPort::PauseReader()
{
    std::unique_lock lock(m_readerMutex);
    // One pausing thread at a time; a second waits for the first to resume.
    m_readerChanged.wait(lock, [this] { return m_pauseDepth == 0 || m_pauseOwner == std::this_thread::get_id(); });
    // Pauses by the same thread nest: each PauseReader needs its own ResumeReader, so two pauses
    // need two resumes before other threads read again. Taking the mutex here also means any
    // Receive in progress has finished.
    m_pauseOwner = std::this_thread::get_id();
    ++m_pauseDepth;
}

void CSerialPort::ResumeReader()
{
    {
        std::lock_guard lock(m_readerMutex);
        // A resume from a thread that holds no pause is ignored.
        if (m_pauseDepth == 0 || m_pauseOwner != std::this_thread::get_id()) {
            return;
        }
        if (--m_pauseDepth == 0) {
            m_pauseOwner = {};
        }
    }
    // The notify wakes both sleeping WaitReceive calls and threads blocked in PauseReader.
    m_readerChanged.notify_all();
}
