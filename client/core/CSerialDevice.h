// The serial device under the client library's port object: it keeps the
// open device, its line settings, the error code of the last open and the
// mapped Win32 error of the last call, and does the non-blocking sends and
// receives with their limits. Owned by value by CSerialPort. One reading
// thread and one writing thread may use it at once; open, close and settings
// belong to the caller's thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/serial/serial_device.h"
#include "platform/win32_types.h"

// Parity and stop-bit codes of the device control block.
inline constexpr int NOPARITY = 0;
inline constexpr int ODDPARITY = 1;
inline constexpr int EVENPARITY = 2;
inline constexpr int MARKPARITY = 3;
inline constexpr int SPACEPARITY = 4;
inline constexpr int ONESTOPBIT = 0;
inline constexpr int ONE5STOPBITS = 1;
inline constexpr int TWOSTOPBITS = 2;

class CSerialDevice {
public:
    // Error codes of an open and their names.
    static constexpr int kConnectionOk = 0;
    static constexpr int kSetupFailed = -191;
    static constexpr int kTimeoutSetupFailed = -192;
    static constexpr int kCommParametersFailed = -193;
    static constexpr int kOpenFailed = -194;
    static constexpr int kNotEnoughMemory = -195;
    static constexpr int kPortInUse = -197;
    static constexpr int kPortNotFound = -198;
    static constexpr int kUndefinedError = -200;

    // Ports are "COM1" to "COM100".
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 100;

    // Bytes per write call, and how long a whole send may take.
    static constexpr DWORD kSendPiece = 1000;
    static constexpr DWORD kSendDeadlineMs = 300;

    CSerialDevice() = default;
    ~CSerialDevice() { Close(); }
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;

    // Opens the device that the port map links to "COMn".
    bool Open(int port, int baudRate, int parity, int dataBits, int stopBits);
    // Opens a device by path (a pseudo-terminal in tests, a port not in the map).
    bool OpenDevice(const std::string& path, int baudRate, int parity, int dataBits, int stopBits);
    void Close();
    bool IsOpen() const { return m_bOpen; }

    // Writes in pieces of at most 1000 bytes under a 300 ms deadline; 0 when
    // the deadline passed. Returns the bytes written.
    DWORD Send(const unsigned char* bytes, DWORD count);
    // Reads what is buffered, up to `capacity`; read errors count as no data.
    DWORD Receive(unsigned char* buffer, DWORD capacity);

    // The rate of the line settings; -1 keeps the rate. True when the
    // mapped error of the write is 0; the mapped value becomes the error code.
    bool SetBaudRate(int rate);
    int GetBaudRate() const { return m_baudRate; }
    bool PurgeReceive();
    // Raise or lower a modem line; the mapped error, 0 on success.
    int SetDTR(bool on);
    int SetRTS(bool on);

    // Waits for received bytes; false on time-out, cancel or a lost device.
    bool WaitForInput(DWORD milliseconds);
    void CancelWaits();
    void ResetCancel();
    // The device went away under the open port (unplugged, far end closed).
    bool IsDeviceLost() const { return m_bDeviceLost; }
    // The platform's words for that loss, naming the device ("read of
    // /dev/pts/3: Input/output error", "hang-up on /dev/pts/3"); empty until a
    // read or write met it. Any thread.
    std::string GetLossText() const;

    int GetErrorCode() const { return m_iErrorCode; }
    int GetLastMappedError() const { return m_iLastError; }
    int GetPortNumber() const { return m_iPort; }
    const std::string& GetDevicePath() const { return m_device.path(); }
    // The platform's account of the last failure, for the log.
    const std::string& GetErrorText() const { return m_errorText; }

    static const char* GetErrorName(int code);
    static int MapError(DWORD win32Error);

private:
    bool fail(int errorCode, const vemo::platform::SystemError& error);
    void noteError(const vemo::platform::SystemError* error);
    void noteLoss(const vemo::platform::SystemError& error);

    vemo::platform::SerialDevice m_device;
    bool m_bOpen = false;
    std::atomic<bool> m_bDeviceLost{false};
    // Written by the reading or writing thread that met the loss.
    mutable std::mutex m_lossLock;
    std::string m_lossText;
    int m_baudRate = 0;
    int m_parity = NOPARITY;
    int m_dataBits = 8;
    int m_stopBits = ONESTOPBIT;
    int m_iLastError = 0;
    int m_iPort = 0;
    int m_iErrorCode = 0;
    std::string m_errorText;
};
