// The direct road of one command object to its phone: it owns the COM port
// and the framing object, runs the receive thread that turns the byte
// stream into frames and posts them to the command object's event
// dispatcher, and performs the synchronous and asynchronous sends. A
// synchronous send waits on the command object's synchronous response queue,
// which the command object's listener fills. Embedded in the command object;
// in server mode it stays closed.
//
// Threads: the caller's thread opens, closes and sends (one at a time); the
// receive thread reads, deframes and posts; the dispatcher thread pushes into
// the queues. Open, Close and the destructor must not run on the dispatcher
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "client/core/CProtAHDLC.h"
#include "client/core/CSerialPort.h"

class CSarnEventDispatcher;
class CSarnEventListener;
class CSarnMessageQueue;
class DataLogFileHandler;

namespace vemo::platform {
class Thread;
}

class CSarnCommManager {
public:
    // Bytes one read of the receive thread takes, and its wait for data.
    static constexpr int kReadBufferSize = 40960;
    static constexpr DWORD kReadTimeoutMs = 500;
    // How long Close waits for the receive thread before it reports failure.
    static constexpr DWORD kStopTimeoutMs = 1000;
    // How long a send woken by the loss of the device still waits for a
    // reply that was read before it (on its way through the dispatcher).
    static constexpr DWORD kLateReplyMs = 100;
    // SendSync's expected code when the reply starts as the request does.
    static constexpr int kRequestCode = -1;

    CSarnCommManager();
    ~CSarnCommManager();
    CSarnCommManager(const CSarnCommManager&) = delete;
    CSarnCommManager& operator=(const CSarnCommManager&) = delete;

    // Opens "COMn" and starts the receive thread. True when the manager is
    // open (the port opened now or earlier).
    bool Open(int port);
    // Opens a device by path (a port outside the port map, a test terminal).
    bool OpenDevice(const std::string& path);
    // Stops the receive thread, then closes the port. False when the thread
    // did not end within kStopTimeoutMs (it is still waited for: the port is
    // never closed under it); the manager counts as closed either way.
    bool Close();
    bool IsOpen() const { return m_bOpen; }
    int GetPortNumber() const { return m_iPort; }

    void SetLogHandler(DataLogFileHandler* log);
    // The command object's dispatcher (the receive thread's target) and its
    // own listener (whose synchronous queue SendSync reads). Not owned.
    void SetDispatcher(CSarnEventDispatcher* dispatcher) { m_pDispatcher = dispatcher; }
    void SetListener(CSarnEventListener* listener) { m_pListener = listener; }

    // Sends one request and waits up to timeoutMs for the first reply whose
    // first byte is `expectedCode` (kRequestCode: the request's first byte).
    // Copies at most *responseSize bytes of it and reports its length without
    // the two CRC bytes, at most *responseSize. Replies that arrived before
    // the send, and replies with another code, are dropped.
    bool SendSync(const unsigned char* request, int size, unsigned short* responseSize, unsigned char* response,
        DWORD timeoutMs, DWORD delayMs, int expectedCode = kRequestCode);
    // Frames and writes one request without waiting for a reply.
    bool SendASync(const unsigned char* request, int size, DWORD timeoutMs, bool leading);
    // Returns whether the framing start flag was on before.
    bool SetStartFlag(bool on);
    // Switches a data phone to diagnostic mode (CProtAHDLC::Data2DM).
    bool SwitchToDiag(int baudrateMask);
    int SetDTR(bool on);
    int SetRTS(bool on);
    // The receive thread drops its partly assembled frame at its next read
    // with data.
    void RequestFlush() { m_bFlushRequested = true; }

    CSerialPort& GetPort() { return m_port; }
    CProtAHDLC& GetProtocol() { return m_protocol; }

private:
    bool openWith(bool opened);
    DWORD receiveLoop();
    void handleFrame(std::span<const std::uint8_t> frame, bool cut);
    // Whether a request waits for a reply of this code now.
    bool awaitsCode(std::uint8_t code) const;
    std::string portText() const;
    // Notes for the caller why a synchronous send got no reply.
    void noteReadFailure(int expected, int otherCode, unsigned badFrames, DWORD timeoutMs) const;
    // Waits (after `delayMs`) for the reply whose first byte is `expected` and
    // copies it into `response`; a frame of another code is logged and its code
    // kept in `otherCode`. False when none came within `timeoutMs`.
    bool awaitReply(CSarnMessageQueue& queue, int expected, DWORD timeoutMs, DWORD delayMs,
        unsigned short* responseSize, unsigned char* response, int& otherCode);
    // Receive thread: the device hung up and what it held was read. Wakes
    // a synchronous send that waits, then waits for Close.
    void deviceLost();
    // A send's early end on a lost device, with the line that says so.
    bool failPhoneGone();
    // "COM5: the phone went away", with the platform's words for the loss
    // (the device and its error) when a read or write met it.
    std::string phoneGoneText() const;
    std::string portName();

    CProtAHDLC m_protocol;
    CSerialPort m_port;
    std::atomic<CSarnEventDispatcher*> m_pDispatcher{nullptr};
    CSarnEventListener* m_pListener = nullptr;
    std::atomic<DataLogFileHandler*> m_pLog{nullptr};

    std::unique_ptr<vemo::platform::Thread> m_receiveThread;
    std::atomic<bool> m_bStop{false};
    // Wakes a receive thread that sits out a lost device until Close.
    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
    std::atomic<bool> m_bFlushRequested{false};
    // Set by the receive thread once the device's last bytes are read.
    std::atomic<bool> m_bPhoneGone{false};
    bool m_bOpen = false;
    int m_iPort = 0;
    // Frames dropped for a bad CRC or cut, counted by the receive thread.
    std::atomic<unsigned> m_iBadFrames{0};
};
