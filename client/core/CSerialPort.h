// The client library's COM port: the AHDLC layer writes whole frames through
// it and the receive thread reads whatever has arrived, with the device
// trace lines in the text log. Owned by one communication manager. The
// receive thread calls WaitReceive and Receive; caller threads send, flush
// and set the line. A caller that must read the phone's answer itself (the
// switch to diagnostic mode) pauses the other readers first, so that no
// byte of the answer goes to the receive thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "client/core/CSerialDevice.h"

class DataLogFileHandler;

class CSerialPort {
public:
    // The line settings of an open: 115200 baud, no parity, 8 bits, 1 stop bit.
    static constexpr int kDefaultBaudRate = 115200;

    CSerialPort() = default;
    virtual ~CSerialPort() = default;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    virtual bool Open(int port);
    virtual int IsOpen();
    virtual bool Close();
    virtual bool SetBaudRate(int rate);
    virtual bool GetBaudRate(int* rate);
    virtual bool FlushPCBuffer();
    virtual void SetLogHandler(DataLogFileHandler* log);
    virtual int Send(const unsigned char* bytes, int count);
    virtual int Receive(unsigned char* buffer, int capacity);
    virtual int SetDTR(bool on);
    virtual int SetRTS(bool on);

    // Opens a device by path with the settings of Open.
    bool OpenDevice(const std::string& path);

    // Waits up to `milliseconds` until bytes can be received by this thread:
    // false on time-out, on CancelWait, on a lost device, and while another
    // thread has the reader paused.
    bool WaitReceive(DWORD milliseconds);
    // Wakes every WaitReceive until ResetCancel.
    void CancelWait();
    void ResetCancel();

    // While paused, Receive and WaitReceive on any thread but the pausing one
    // see nothing. Pausing waits for a Receive in progress to end.
    void PauseReader();
    void ResumeReader();

    bool IsDeviceLost() const { return m_device.IsDeviceLost(); }
    std::string GetLossText() const { return m_device.GetLossText(); }
    CSerialDevice& Device() { return m_device; }

private:
    bool pausedForCaller() const;
    void logOpenFailure(const std::string& port);
    // A modem line's setting (`line` names the method) with its failure line.
    int lineResult(const char* line, bool on, int result);

    CSerialDevice m_device;
    // Set from the caller's thread while the receive thread logs.
    std::atomic<DataLogFileHandler*> m_pLog{nullptr};

    std::mutex m_readerMutex;
    std::condition_variable m_readerChanged;
    std::thread::id m_pauseOwner;
    int m_pauseDepth = 0;
    bool m_waitCancelled = false;
};

// Pauses a port's other readers for a scope.
class ReaderPause {
public:
    explicit ReaderPause(CSerialPort& port)
        : m_port(port)
    {
        m_port.PauseReader();
    }
    ~ReaderPause() { m_port.ResumeReader(); }
    ReaderPause(const ReaderPause&) = delete;
    ReaderPause& operator=(const ReaderPause&) = delete;

private:
    CSerialPort& m_port;
};
