// A serial device (a tty) opened exclusively in raw mode: line settings with
// any baud rate, modem lines, purge, queue counts, non-blocking block reads
// and writes, and waits that another thread can cancel. Owned by one port
// object. One thread may read and wait for input while another writes;
// cancel() may be called from any thread; open, close and settings belong to
// the owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

#include "platform/descriptor_wait.h"
#include "platform/io_result.h"
#include "platform/result.h"
#include "platform/unique_fd.h"
#include "platform/waitable.h"

namespace vemo::platform {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OnePointFive, Two };
enum class FlowControl { None, RtsCts, XonXoff };

struct LineSettings {
    std::uint32_t baudRate = 115200;
    int dataBits = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    FlowControl flowControl = FlowControl::None;
};

enum class Direction { Input, Output, Both };

struct ModemStatus {
    bool clearToSend = false;
    bool dataSetReady = false;
    bool ring = false;
    bool carrierDetect = false;
};

// A process that has a device open, as far as /proc shows it.
struct DeviceHolder {
    pid_t pid = 0;
    std::string name;
};

class SerialDevice {
public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(SerialDevice&& other) noexcept;
    SerialDevice& operator=(SerialDevice&& other) noexcept;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens the device for reading and writing without making it the
    // controlling terminal, takes it exclusively (flock, then TIOCEXCL) and
    // puts it in raw mode at 115200 8N1 without flow control. A device held
    // by another open fails with EBUSY, naming the holder when /proc shows it.
    Status open(const std::string& path);
    // Takes the device as open() does (exclusively) but leaves its line
    // settings as they are: a port held so that no other program opens it.
    Status hold(const std::string& path);
    // Releases the exclusive hold and closes. Safe on a closed device.
    void close();
    bool isOpen() const { return static_cast<bool>(fd_); }
    const std::string& path() const { return path_; }

    Status configure(const LineSettings& settings);
    Result<LineSettings> settings() const;
    // Any rate the driver accepts, standard or not.
    Status setBaudRate(std::uint32_t rate);
    Result<std::uint32_t> baudRate() const;

    // Modem lines. Devices without them (pseudo-terminals) fail with the
    // driver's error; nothing pretends to have set them.
    Status setDtr(bool on);
    Status setRts(bool on);
    Result<ModemStatus> modemStatus() const;

    Status purge(Direction direction);
    Result<std::size_t> inputQueue() const;
    Result<std::size_t> outputQueue() const;

    // Reads what is buffered, up to the span's size; never waits. Ok with a
    // count of 0 means nothing was buffered.
    IoResult read(std::span<std::uint8_t> buffer);
    // Waits up to `timeout` for the first byte, then reads what is buffered.
    IoResult read(std::span<std::uint8_t> buffer, Milliseconds timeout);
    // Writes what the driver takes now; never waits.
    IoResult write(std::span<const std::uint8_t> bytes);
    // Writes everything, waiting for room up to `timeout` in all.
    IoResult writeAll(std::span<const std::uint8_t> bytes, Milliseconds timeout);

    IoStatus waitReadable(Milliseconds timeout);
    // Also ends, with Cancelled, when `wakeup` is signalled (it stays
    // signalled for its owner to consume).
    IoStatus waitReadable(Milliseconds timeout, const WakeEvent& wakeup);
    IoStatus waitWritable(Milliseconds timeout);

    // Wakes every wait of this device, now and later, until resetCancel().
    // Thread-safe.
    void cancel();
    void resetCancel();

    // Wraps a descriptor this layer opened itself (the master side of a
    // pseudo-terminal): no lock, no exclusive mode.
    static Result<SerialDevice> adopt(int fd, std::string name);

private:
    IoStatus waitFor(short events, Milliseconds timeout, const WakeEvent* extraWake = nullptr);
    // A read or write ("read of", "write to") that failed after `done`
    // bytes, by errno: DeviceLost when the device is gone, else Failed.
    IoResult failure(const char* what, std::size_t done);
    // One asked of a closed device.
    static IoResult closedDevice(const char* what);

    UniqueFd fd_;
    WakeEvent cancel_;
    bool exclusive_ = false;
    std::string path_;
};

// Who holds `path` open, other than the descriptor `ignoreFd` of this
// process. Scans /proc; nothing when it cannot be found out.
std::optional<DeviceHolder> findDeviceHolder(const std::string& path, int ignoreFd = -1);

} // namespace vemo::platform
