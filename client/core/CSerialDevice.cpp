/*
 * Opens a serial device for a COM number or a path, applies its line settings, and keeps the
 * client's error model on top of the platform device. Each platform failure goes through
 * noteError, which sets the thread's Win32 last error, maps it to one of the class's codes and
 * keeps the platform's text; fail adds the open's own code and closes the device. Reads and writes
 * do not block: Send loops over pieces under one deadline and waits only for room, and
 * WaitForInput is the waiting side of reading. A read or write that meets a lost device stores the
 * platform text under m_lossLock and then sets the atomic flag that other threads poll.
 */
#include "client/core/CSerialDevice.h"

#include <cerrno>

#include "client/core/last_failure.h"
#include "platform/last_error.h"
#include "platform/serial/port_map.h"
#include "platform/serial/port_watcher.h"
#include "platform/serial/serial_errors.h"
#include "platform/tick.h"

using vemo::platform::Deadline;
using vemo::platform::IoStatus;
using vemo::platform::Milliseconds;
using vemo::platform::SystemError;

namespace {

// Translates the control-block codes into platform settings. An unknown parity code gives no
// parity, any stop-bit code other than TWOSTOPBITS or ONE5STOPBITS gives one stop bit, and the
// data bits pass through as given.
vemo::platform::LineSettings lineSettings(int baudRate, int parity, int dataBits, int stopBits)
{
    vemo::platform::LineSettings settings;
    settings.baudRate = static_cast<std::uint32_t>(baudRate);
    settings.dataBits = dataBits;
    switch (parity) {
    case ODDPARITY: settings.parity = vemo::platform::Parity::Odd; break;
    case EVENPARITY: settings.parity = vemo::platform::Parity::Even; break;
    case MARKPARITY: settings.parity = vemo::platform::Parity::Mark; break;
    case SPACEPARITY: settings.parity = vemo::platform::Parity::Space; break;
    default: settings.parity = vemo::platform::Parity::None; break;
    }
    settings.stopBits = stopBits == TWOSTOPBITS ? vemo::platform::StopBits::Two
        : stopBits == ONE5STOPBITS              ? vemo::platform::StopBits::OnePointFive
                                                : vemo::platform::StopBits::One;
    return settings;
}

// The device linked to "COMn". A port plugged in while nothing kept the map
// current is found by synchronising the map once.
vemo::platform::Result<std::string> portDevicePath(int port)
{
    auto path = vemo::platform::PortMap::devicePath(port);
    // Only a missing entry (ENOENT) is worth a resync; a success, and any other lookup error, goes
    // back unchanged.
    if (path || path.error().code != ENOENT) {
        return path;
    }
    if (!vemo::platform::synchronisePortMap()) {
        // When the sync itself fails, the caller sees the first lookup's ENOENT rather than the
        // sync's own failure.
        return path;
    }
    return vemo::platform::PortMap::devicePath(port);
}

} // namespace

const char* CSerialDevice::GetErrorName(int code)
{
    // Any code not listed, including kUndefinedError and raw Win32 values, gets "Undefined Error".
    switch (code) {
    case kConnectionOk: return "Connection is OK";
    case kSetupFailed: return "Failed to Setup a Connection.";
    case kTimeoutSetupFailed: return "Timeout Setup Failed";
    case kCommParametersFailed: return "Failed when setting up COMM parameters.";
    case kOpenFailed: return "Failed trying to OPEN the communications port.";
    case kNotEnoughMemory: return "Not Enough Memory";
    case kPortInUse: return "Port is already in use";
    case kPortNotFound: return "Port was not found";
    default: return "Undefined Error";
    }
}

int CSerialDevice::MapError(DWORD win32Error)
{
    // Only the listed Win32 codes get their own client code. For example, 5 gives kPortInUse
    // (-197) and 8 gives kNotEnoughMemory (-195); 0 stays 0, and anything else becomes
    // kUndefinedError (-200).
    switch (win32Error) {
    case 0: return 0;
    case 1:
    case 2:
    case 3:
    case 1118: return kPortNotFound;
    case 5: return kPortInUse;
    case 8:
    case 14: return kNotEnoughMemory;
    default: return kUndefinedError;
    }
}

void CSerialDevice::noteError(const SystemError* error)
{
    // A null error means success: ERROR_SUCCESS goes to the thread's last error and maps to 0,
    // while the previous error text stays in place.
    const DWORD win32 = error == nullptr ? ERROR_SUCCESS : vemo::platform::win32ErrorOf(*error);
    SetLastError(win32);
    m_iLastError = MapError(win32);
    if (error != nullptr) {
        m_errorText = error->message();
    }
}

bool CSerialDevice::fail(int errorCode, const SystemError& error)
{
    // Records the cause before closing, so the mapped error and the text describe the failure. It
    // then reports the text and leaves the object closed with the given code; the false result
    // lets callers return it directly.
    noteError(&error);
    vemo::sarn::noteFailure(error.message());
    m_device.close();
    m_bOpen = false;
    m_iErrorCode = errorCode;
    return false;
}

bool CSerialDevice::Open(int port, int baudRate, int parity, int dataBits, int stopBits)
{
    // Port numbers are checked before any device is touched.
    if (port < kFirstPort || port > kLastPort) {
        // For an out-of-range port, any open device is closed and only the open code and the text
        // report the range. The mapped error and the thread's last error keep their earlier
        // values.
        Close();
        m_iPort = port;
        m_iErrorCode = kPortNotFound;
        m_errorText = "COM" + std::to_string(port) + " is outside COM1 to COM100";
        vemo::sarn::noteFailure(m_errorText);
        return false;
    }
    auto path = portDevicePath(port);
    if (!path) {
        // No device behind the name: the open of "COMn" fails as it would
        // for a name the system does not know.
        Close();
        // The port number is stored even on failure, so GetPortNumber names the port that was
        // tried.
        m_iPort = port;
        return fail(kOpenFailed, path.error());
    }
    const bool opened = OpenDevice(*path, baudRate, parity, dataBits, stopBits);
    // OpenDevice does not touch m_iPort, so a direct path open leaves whatever number the last
    // Open stored.
    m_iPort = port;
    return opened;
}

bool CSerialDevice::OpenDevice(const std::string& path, int baudRate, int parity, int dataBits, int stopBits)
{
    // Reopening first closes any open device and clears the previous session's code, text and loss
    // state. Without this, a stale loss flag would mark the new device lost.
    Close();
    m_iErrorCode = kConnectionOk;
    m_errorText.clear();
    m_bDeviceLost = false;
    {
        std::lock_guard lock(m_lossLock);
        m_lossText.clear();
    }
    if (auto status = m_device.open(path); !status) {
        // Every failed open is "Failed trying to OPEN the communications
        // port."; the mapped cause (missing, held, short of memory, or
        // "Undefined Error" for a permission problem) stays in the last
        // mapped error, and the error text names it for the log.
        return fail(kOpenFailed, status.error());
    }
    // The driver's queues and time-outs need no setting: every read and
    // write here is non-blocking and the waits are poll-based.
    if (auto status = m_device.configure(lineSettings(baudRate, parity, dataBits, stopBits)); !status) {
        return fail(kSetupFailed, status.error());
    }
    // The settings are stored only after configure accepted them, so a later SetBaudRate(-1)
    // reapplies settings the device took.
    m_baudRate = baudRate;
    m_parity = parity;
    m_dataBits = dataBits;
    m_stopBits = stopBits;
    // RTS up, DTR down; a device without modem lines has nothing to set.
    (void)m_device.setRts(true);
    (void)m_device.setDtr(false);
    (void)m_device.purge(vemo::platform::Direction::Both);
    m_bOpen = true;
    // Bytes still in the driver after the purge are read into a scratch buffer and dropped, up to
    // 1000 in one read.
    unsigned char stale[1000];
    (void)m_device.read(stale);
    // Clears the last errors left by the ignored modem-line, purge and read results. m_iErrorCode
    // is still kConnectionOk here, so the open returns true.
    noteError(nullptr);
    return m_iErrorCode == kConnectionOk;
}

void CSerialDevice::Close()
{
    // Only an open device is closed; a failed open has already closed it in fail.
    if (m_bOpen) {
        m_device.close();
        m_bOpen = false;
    }
}

DWORD CSerialDevice::Send(const unsigned char* bytes, DWORD count)
{
    // One deadline covers the whole send, waits included. For example, 2500 bytes go as 1000, 1000
    // and 500 when the driver takes each piece whole.
    const Deadline deadline{Milliseconds(kSendDeadlineMs)};
    DWORD sent = 0;
    while (sent < count) {
        const DWORD piece = std::min(kSendPiece, count - sent);
        const auto result = m_device.write(std::span(bytes + sent, piece));
        sent += static_cast<DWORD>(result.count);
        // The deadline is checked after each write is counted, so a send that runs past it returns
        // 0 even when some pieces have gone out.
        if (deadline.expired()) {
            return 0;
        }
        // A write error ends the send with the bytes counted so far; only a lost device also
        // stores the loss text.
        if (!result.ok()) {
            if (result.status == IoStatus::DeviceLost) {
                noteLoss(result.error);
            }
            noteError(&result.error);
            return sent;
        }
        if (sent == count) {
            break;
        }
        // Driver queue full: wait for room, within the deadline.
        if (result.count < piece) {
            // A full piece loops straight to the next write; only a short write waits, and only
            // for the time left on the deadline.
            const IoStatus room = m_device.waitWritable(deadline.remaining());
            if (room == IoStatus::Timeout) {
                return 0;
            }
            if (room != IoStatus::Ok) {
                // A lost device seen while waiting raises the flag but stores no loss text; any
                // other failure returns the partial count.
                m_bDeviceLost = m_bDeviceLost || room == IoStatus::DeviceLost;
                return sent;
            }
        }
    }
    return sent;
}

DWORD CSerialDevice::Receive(unsigned char* buffer, DWORD capacity)
{
    // A closed device or zero capacity reads nothing. Read errors other than a lost device are
    // dropped, and whatever count the read reported is returned.
    if (!m_bOpen || capacity == 0) {
        return 0;
    }
    const auto result = m_device.read(std::span(buffer, capacity));
    if (result.status == IoStatus::DeviceLost) {
        noteLoss(result.error);
    }
    return static_cast<DWORD>(result.count);
}

void CSerialDevice::noteLoss(const SystemError& error)
{
    {
        std::lock_guard lock(m_lossLock);
        // The text is stored before the flag is raised, so a thread that sees IsDeviceLost true
        // and then calls GetLossText finds the text.
        m_lossText = error.message();
    }
    m_bDeviceLost = true;
}

std::string CSerialDevice::GetLossText() const
{
    std::lock_guard lock(m_lossLock);
    return m_lossText;
}

bool CSerialDevice::SetBaudRate(int rate)
{
    vemo::platform::Status status;
    // A rate of -1 reapplies all four stored settings through configure; any other value changes
    // only the rate.
    if (rate != -1) {
        status = m_device.setBaudRate(static_cast<std::uint32_t>(rate));
    } else {
        status = m_device.configure(lineSettings(m_baudRate, m_parity, m_dataBits, m_stopBits));
    }
    noteError(status.ok() ? nullptr : &status.error());
    // The mapped result replaces the open code, so after a failed change GetErrorCode reports, for
    // example, kUndefinedError instead of kConnectionOk.
    m_iErrorCode = m_iLastError;
    if (status.ok() && rate != -1) {
        // The stored rate changes only when an explicit rate was accepted.
        m_baudRate = rate;
    }
    return m_iLastError == 0;
}

bool CSerialDevice::PurgeReceive()
{
    const auto status = m_device.purge(vemo::platform::Direction::Input);
    noteError(status.ok() ? nullptr : &status.error());
    return status.ok();
}

int CSerialDevice::SetDTR(bool on)
{
    const auto status = m_device.setDtr(on);
    noteError(status.ok() ? nullptr : &status.error());
    return m_iLastError;
}

int CSerialDevice::SetRTS(bool on)
{
    const auto status = m_device.setRts(on);
    noteError(status.ok() ? nullptr : &status.error());
    return m_iLastError;
}

bool CSerialDevice::WaitForInput(DWORD milliseconds)
{
    // Only Ok counts as input. A time-out or cancel returns false and leaves the flag alone; a
    // lost device raises the flag without storing loss text.
    const IoStatus status = m_device.waitReadable(vemo::platform::fromDword(milliseconds));
    if (status == IoStatus::DeviceLost) {
        m_bDeviceLost = true;
    }
    return status == IoStatus::Ok;
}

void CSerialDevice::CancelWaits()
{
    m_device.cancel();
}

void CSerialDevice::ResetCancel()
{
    m_device.resetCancel();
}
