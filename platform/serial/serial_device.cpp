/*
 * Drives a serial tty through ioctl calls on the kernel's termios2. hold() opens the node
 * non-blocking, then takes an flock and TIOCEXCL so no other process shares it. open() adds the
 * default line settings, and adopt() wraps a descriptor opened elsewhere without either lock.
 * Reads and writes never block: they move what the driver takes at once, and the wait methods poll
 * with a cancel event that cancel() sets and hold() clears. When an open is refused,
 * findDeviceHolder names the process keeping the node, from /proc/locks or else from every
 * process's fd folder.
 */
#include "platform/serial/serial_device.h"

// The kernel's termios2 (any baud rate through BOTHER) lives in asm/termbits.h,
// which cannot share a translation unit with glibc's <termios.h>; this file
// therefore speaks to the driver through ioctl alone.
#include <asm/termbits.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/tick.h"

namespace vemo::platform {

namespace {

// The errno values that mean the device itself is gone; failure() reports them as DeviceLost
// instead of Failed.
bool isLostErrno(int code)
{
    return code == EIO || code == ENXIO || code == ENODEV;
}

// Turns an ioctl return into a Status, with the message built from errno when the result is
// negative.
Status ioctlStatus(int result, const std::string& what)
{
    if (result < 0) {
        return lastSystemError(what);
    }
    return {};
}

// Clears every input, output and local translation (break handling, parity marking, CR/LF mapping,
// software flow control, echo, canonical mode, signals) so bytes pass unchanged; CREAD enables
// reception and CLOCAL ignores the modem control lines.
void makeRaw(termios2& tio)
{
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CREAD | CLOCAL;
    // VMIN 1 with a non-blocking descriptor: an empty queue reads as EAGAIN,
    // so a read of 0 bytes can only mean a hang-up. (VMIN 0 would read 0.)
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

void applySettings(termios2& tio, const LineSettings& settings)
{
    makeRaw(tio);
    // Every field LineSettings controls is cleared first, so bits left by the driver's previous
    // state cannot combine with the new ones.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (settings.dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    // Any dataBits value other than 5, 6 or 7 falls back to 8.
    default: tio.c_cflag |= CS8; break;
    }
    switch (settings.parity) {
    case Parity::None: break;
    case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: tio.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: with PARODD it is always 1 (mark), without it always 0
    // (space).
    case Parity::Mark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    // Linux has no 1.5 stop bits; two is the nearest the line can do.
    if (settings.stopBits != StopBits::One) {
        tio.c_cflag |= CSTOPB;
    }
    switch (settings.flowControl) {
    case FlowControl::None: break;
    case FlowControl::RtsCts: tio.c_cflag |= CRTSCTS; break;
    case FlowControl::XonXoff: tio.c_iflag |= IXON | IXOFF; break;
    }
    // BOTHER in both the output field and the input field (shifted by IBSHIFT) makes the driver
    // take c_ispeed and c_ospeed as plain numbers, so a rate such as 250000 needs no B-constant.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = settings.baudRate;
    tio.c_ospeed = settings.baudRate;
}

LineSettings readSettings(const termios2& tio)
{
    LineSettings settings;
    // The output speed stands for both directions, since applySettings and setBaudRate write the
    // same rate into each.
    settings.baudRate = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
    case CS5: settings.dataBits = 5; break;
    case CS6: settings.dataBits = 6; break;
    case CS7: settings.dataBits = 7; break;
    // Mirrors applySettings: CS8 lands in this default.
    default: settings.dataBits = 8; break;
    }
    // When their bits are clear, parity and flow control keep whatever LineSettings{} holds.
    if (tio.c_cflag & PARENB) {
        const bool odd = tio.c_cflag & PARODD;
        if (tio.c_cflag & CMSPAR) {
            settings.parity = odd ? Parity::Mark : Parity::Space;
        } else {
            settings.parity = odd ? Parity::Odd : Parity::Even;
        }
    }
    settings.stopBits = (tio.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    if (tio.c_cflag & CRTSCTS) {
        settings.flowControl = FlowControl::RtsCts;
    } else if (tio.c_iflag & IXON) {
        settings.flowControl = FlowControl::XonXoff;
    }
    return settings;
}

// The short command name the kernel keeps for pid; empty when the process is gone or the file
// cannot be read.
std::string processName(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Why a port cannot be opened for lack of permission, in the words a user
// can act on: ports belong to a group (dialout on Debian) that the user must
// be in, or seat access must be granted by the udev rule.
std::string permissionHint(const std::string& path)
{
    struct stat device { };
    // Without a node to stat there is nothing to add, so the caller's message stays bare; a group
    // without an entry is named by its number.
    if (::stat(path.c_str(), &device) < 0) {
        return {};
    }
    std::string owner = std::to_string(device.st_gid);
    if (const struct group* entry = ::getgrgid(device.st_gid)) {
        owner = entry->gr_name;
    }
    return " (the user is not in the group '" + owner + "' that owns the port)";
}

} // namespace

SerialDevice::~SerialDevice()
{
    // Goes through close() so that the tty's exclusive mark is cleared before the descriptor goes.
    close();
}

// exclusive_ is exchanged for false, so the moved-from object no longer claims the tty's exclusive
// mark.
SerialDevice::SerialDevice(SerialDevice&& other) noexcept
    : fd_(std::move(other.fd_))
    , cancel_(std::move(other.cancel_))
    , exclusive_(std::exchange(other.exclusive_, false))
    , path_(std::move(other.path_))
{
}

SerialDevice& SerialDevice::operator=(SerialDevice&& other) noexcept
{
    if (this != &other) {
        // The current port is released first, clearing its exclusive mark, before the other
        // object's state is taken.
        close();
        fd_ = std::move(other.fd_);
        cancel_ = std::move(other.cancel_);
        exclusive_ = std::exchange(other.exclusive_, false);
        path_ = std::move(other.path_);
    }
    return *this;
}

Status SerialDevice::open(const std::string& path)
{
    if (auto status = hold(path); !status) {
        return status;
    }
    if (auto status = configure(LineSettings{}); !status) {
        // A port whose settings could not be applied is released again, so open never leaves a
        // half-set-up device held.
        close();
        return status;
    }
    return {};
}

Status SerialDevice::hold(const std::string& path)
{
    close();
    // The cancel event is made once and kept across reopens; if making it fails, the device stays
    // closed.
    if (!cancel_.isValid()) {
        auto made = WakeEvent::create();
        if (!made) {
            return made.error();
        }
        cancel_ = std::move(*made);
    }
    // Non-blocking, so that a port without carrier does not hang the open
    // and so that every read and write returns at once.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int code = errno;
        if (code == EBUSY) {
            // Another owner set TIOCEXCL.
            if (const auto holder = findDeviceHolder(path)) {
                return systemError(EBUSY,
                    path + " is held by process " + std::to_string(holder->pid) + " (" + holder->name + ")");
            }
        }
        // Permission failures get a hint naming the group that owns the node.
        if (code == EACCES || code == EPERM) {
            return systemError(code, "open " + path + permissionHint(path));
        }
        return systemError(code, "open " + path);
    }
    // A node that opens but is not a terminal is refused before any lock is taken.
    if (!::isatty(fd.get())) {
        return systemError(ENOTTY, path + " is not a serial device");
    }
    // flock is what keeps root out too: TIOCEXCL does not stop a process
    // with CAP_SYS_ADMIN.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) < 0) {
        const int code = errno;
        std::string context = path + " is held by another program";
        if (code == EWOULDBLOCK) {
            // EWOULDBLOCK means another descriptor holds the lock. Passing fd keeps the fallback
            // scan of /proc from naming this process by the descriptor just opened.
            if (const auto holder = findDeviceHolder(path, fd.get())) {
                context = path + " is held by process " + std::to_string(holder->pid) + " (" + holder->name + ")";
            }
            return systemError(EBUSY, context);
        }
        return systemError(code, "flock " + path);
    }
    // TIOCEXCL refuses further opens of the tty; close() clears the mark again.
    if (::ioctl(fd.get(), TIOCEXCL) < 0) {
        return lastSystemError("TIOCEXCL on " + path);
    }
    fd_ = std::move(fd);
    exclusive_ = true;
    path_ = path;
    // Clears any cancel() made before this open, so it does not carry over into waits on the new
    // port.
    resetCancel();
    return {};
}

// Takes a descriptor opened elsewhere, such as the pty master, and only makes it non-blocking. It
// takes no flock, no TIOCEXCL and no line settings, so exclusive_ stays false and close() issues
// no TIOCNXCL. `name` serves only in messages.
Result<SerialDevice> SerialDevice::adopt(int descriptor, std::string name)
{
    UniqueFd fd(descriptor);
    SerialDevice device;
    auto cancel = WakeEvent::create();
    if (!cancel) {
        return cancel.error();
    }
    device.cancel_ = std::move(*cancel);
    // F_SETFL replaces the whole set of status flags, so the current flags are read and O_NONBLOCK
    // is added to them.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return lastSystemError("O_NONBLOCK on " + name);
    }
    device.fd_ = std::move(fd);
    device.path_ = std::move(name);
    return device;
}

void SerialDevice::close()
{
    if (!fd_) {
        return;
    }
    if (exclusive_) {
        // The exclusive mark belongs to the tty, not to this descriptor; a
        // pseudo-terminal keeps it after the last close unless it is cleared.
        ::ioctl(fd_.get(), TIOCNXCL);
    }
    fd_.reset();
    exclusive_ = false;
}

Status SerialDevice::configure(const LineSettings& settings)
{
    // The current termios2 is read first, so fields applySettings does not touch keep the driver's
    // values.
    termios2 tio{};
    if (::ioctl(fd_.get(), TCGETS2, &tio) < 0) {
        return lastSystemError("TCGETS2 on " + path_);
    }
    applySettings(tio, settings);
    return ioctlStatus(::ioctl(fd_.get(), TCSETS2, &tio), "TCSETS2 on " + path_);
}

Result<LineSettings> SerialDevice::settings() const
{
    termios2 tio{};
    if (::ioctl(fd_.get(), TCGETS2, &tio) < 0) {
        return lastSystemError("TCGETS2 on " + path_);
    }
    return readSettings(tio);
}

Status SerialDevice::setBaudRate(std::uint32_t rate)
{
    termios2 tio{};
    if (::ioctl(fd_.get(), TCGETS2, &tio) < 0) {
        return lastSystemError("TCGETS2 on " + path_);
    }
    // Changes only the rate, leaving framing and flow control as they are, with the same BOTHER
    // encoding as applySettings.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    if (auto status = ioctlStatus(::ioctl(fd_.get(), TCSETS2, &tio), "TCSETS2 on " + path_); !status) {
        return status;
    }
    // A driver may round the rate or refuse it silently; read back what it took.
    auto applied = baudRate();
    // The new rate has already been applied when this is checked. Asking 250000 of a driver that
    // settles on 230400 returns EINVAL with 230400 in effect; if the read-back itself fails, the
    // change counts as taken.
    if (applied && *applied != rate) {
        return systemError(EINVAL, "baud rate " + std::to_string(rate) + " not taken by " + path_);
    }
    return {};
}

Result<std::uint32_t> SerialDevice::baudRate() const
{
    termios2 tio{};
    if (::ioctl(fd_.get(), TCGETS2, &tio) < 0) {
        return lastSystemError("TCGETS2 on " + path_);
    }
    return tio.c_ospeed;
}

Status SerialDevice::setDtr(bool on)
{
    int bits = TIOCM_DTR;
    // TIOCMBIS sets and TIOCMBIC clears only the bits named in the mask, leaving the other modem
    // lines as they are.
    return ioctlStatus(::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bits), "DTR on " + path_);
}

Status SerialDevice::setRts(bool on)
{
    int bits = TIOCM_RTS;
    return ioctlStatus(::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bits), "RTS on " + path_);
}

Result<ModemStatus> SerialDevice::modemStatus() const
{
    int bits = 0;
    if (::ioctl(fd_.get(), TIOCMGET, &bits) < 0) {
        return lastSystemError("modem status of " + path_);
    }
    ModemStatus status;
    // Each input line maps to its TIOCM bit; modem bits other than these four are ignored.
    status.clearToSend = bits & TIOCM_CTS;
    status.dataSetReady = bits & TIOCM_DSR;
    status.ring = bits & TIOCM_RI;
    status.carrierDetect = bits & TIOCM_CD;
    return status;
}

Status SerialDevice::purge(Direction direction)
{
    // Any direction other than Input or Output flushes both queues.
    const int queue = direction == Direction::Input ? TCIFLUSH : direction == Direction::Output ? TCOFLUSH : TCIOFLUSH;
    return ioctlStatus(::ioctl(fd_.get(), TCFLSH, queue), "purge of " + path_);
}

Result<std::size_t> SerialDevice::inputQueue() const
{
    int count = 0;
    if (::ioctl(fd_.get(), TIOCINQ, &count) < 0) {
        return lastSystemError("input queue of " + path_);
    }
    return static_cast<std::size_t>(count);
}

Result<std::size_t> SerialDevice::outputQueue() const
{
    int count = 0;
    if (::ioctl(fd_.get(), TIOCOUTQ, &count) < 0) {
        return lastSystemError("output queue of " + path_);
    }
    return static_cast<std::size_t>(count);
}

IoResult SerialDevice::failure(const char* what, std::size_t done)
{
    // errno is read first, before any string building can change it. done carries the bytes moved
    // before the failing call, so the caller learns how much got through.
    const int code = errno;
    IoResult result;
    result.status = isLostErrno(code) ? IoStatus::DeviceLost : IoStatus::Failed;
    result.count = done;
    result.error = systemError(code, std::string(what) + " " + path_);
    return result;
}

IoResult SerialDevice::closedDevice(const char* what)
{
    IoResult result;
    result.status = IoStatus::Failed;
    // Use of a device without a descriptor is a plain failure with EBADF and a count of 0.
    result.error = systemError(EBADF, std::string(what) + " a closed device");
    return result;
}

IoResult SerialDevice::read(std::span<std::uint8_t> buffer)
{
    if (!fd_) {
        return closedDevice("read of");
    }
    IoResult result;
    // Block reads: the driver hands over everything buffered in one call;
    // a second call only when the first filled what it was offered.
    while (result.count < buffer.size()) {
        const ssize_t got = ::read(fd_.get(), buffer.data() + result.count, buffer.size() - result.count);
        if (got > 0) {
            result.count += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) {
            // A tty reads 0 bytes only after a hang-up.
            result.status = IoStatus::DeviceLost;
            // Error code 0, since a hang-up sets no errno; bytes gathered before it stay in count.
            result.error = systemError(0, "hang-up on " + path_);
            return result;
        }
        if (errno == EINTR) {
            continue;
        }
        // EAGAIN ends the loop with what was gathered. With 20 bytes queued and a 64-byte buffer,
        // the first call returns 20 and the second EAGAIN, so the result carries 20; an empty
        // queue gives 0.
        if (errno == EAGAIN) {
            break;
        }
        // Any other errno ends the read, keeping the count already gathered; EIO, ENXIO and ENODEV
        // are reported as DeviceLost.
        return failure("read of", result.count);
    }
    return result;
}

IoResult SerialDevice::read(std::span<std::uint8_t> buffer, Milliseconds timeout)
{
    const IoStatus ready = waitReadable(timeout);
    // Any other wait status, such as a timeout or a cancellation, returns with nothing read.
    if (ready != IoStatus::Ok && ready != IoStatus::DeviceLost) {
        return IoResult{ready, 0, {}};
    }
    // A hang-up may still leave bytes to read; the read reports the loss.
    return read(buffer);
}

IoResult SerialDevice::write(std::span<const std::uint8_t> bytes)
{
    if (!fd_) {
        return closedDevice("write to");
    }
    IoResult result;
    // Writes only what the driver takes now: a full output buffer (EAGAIN) ends the loop with a
    // partial count.
    while (result.count < bytes.size()) {
        const ssize_t put = ::write(fd_.get(), bytes.data() + result.count, bytes.size() - result.count);
        if (put > 0) {
            result.count += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && errno == EAGAIN) {
            break;
        }
        return failure("write to", result.count);
    }
    return result;
}

IoResult SerialDevice::writeAll(std::span<const std::uint8_t> bytes, Milliseconds timeout)
{
    // One deadline covers every wait. With 100 ms given and 30 ms already spent waiting for room,
    // the next wait gets at most the remaining 70 ms.
    const Deadline deadline(timeout);
    IoResult total;
    while (total.count < bytes.size()) {
        IoResult piece = write(bytes.subspan(total.count));
        total.count += piece.count;
        if (!piece.ok()) {
            // A failure reports the total written across all pieces, not only the last piece's
            // count.
            piece.count = total.count;
            return piece;
        }
        if (total.count == bytes.size()) {
            break;
        }
        const IoStatus room = waitWritable(deadline.remaining());
        // A wait that ends without room returns the count so far with the wait's status.
        if (room != IoStatus::Ok) {
            total.status = room;
            return total;
        }
    }
    return total;
}

IoStatus SerialDevice::waitReadable(Milliseconds timeout)
{
    return waitFor(POLLIN, timeout);
}

IoStatus SerialDevice::waitWritable(Milliseconds timeout)
{
    return waitFor(POLLOUT, timeout);
}

IoStatus SerialDevice::waitReadable(Milliseconds timeout, const WakeEvent& wakeup)
{
    return waitFor(POLLIN, timeout, &wakeup);
}

IoStatus SerialDevice::waitFor(short events, Milliseconds timeout, const WakeEvent* extraWake)
{
    // A closed device fails at once instead of polling an invalid descriptor; otherwise the poll
    // also watches cancel_ and the optional extra event.
    if (!fd_) {
        return IoStatus::Failed;
    }
    return waitForDescriptor(fd_.get(), events, timeout, &cancel_, extraWake);
}

void SerialDevice::cancel()
{
    // cancel_ is passed to every wait, so setting it ends waits on this device; hold() and
    // resetCancel() clear it.
    cancel_.set();
}

void SerialDevice::resetCancel()
{
    cancel_.reset();
}

namespace {

// The process that holds a lock on the node `device` (flock, as every open
// here takes it), from /proc/locks: "1: FLOCK ADVISORY WRITE <pid>
// <major>:<minor>:<inode> 0 EOF", major and minor in hex. Whoever else has
// the node open (a pseudo-terminal's other end, a process that only looks)
// is not the one that keeps it.
std::optional<pid_t> lockHolder(const struct stat& device)
{
    // The "e" in the mode opens the file close-on-exec in glibc.
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return std::nullopt;
    }
    std::optional<pid_t> found;
    char line[256];
    // Stops at the first FLOCK entry on this inode; POSIX locks and entries for other nodes are
    // skipped.
    while (!found && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {};
        long pid = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        // For "1: FLOCK ADVISORY WRITE 4321 00:05:27 0 EOF", the format skips the index, takes
        // FLOCK, skips ADVISORY and WRITE, then reads pid 4321, major 0, minor 5 and inode 27.
        // Waiter lines, which put "->" where the kind stands, fail the FLOCK test.
        if (std::sscanf(line, "%*[^:]: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor, &inode) == 5
            && std::strcmp(kind, "FLOCK") == 0 && pid > 0 && major == ::major(device.st_dev)
            && minor == ::minor(device.st_dev) && inode == device.st_ino) {
            found = static_cast<pid_t>(pid);
        }
    }
    std::fclose(locks);
    return found;
}

} // namespace

// Names who keeps path busy: first the flock holder, then any process with an open descriptor on
// the same character device, skipping ignoreFd in this process. It returns nothing for a path that
// is not a character device.
std::optional<DeviceHolder> findDeviceHolder(const std::string& path, int ignoreFd)
{
    struct stat device { };
    if (::stat(path.c_str(), &device) < 0 || !S_ISCHR(device.st_mode)) {
        return std::nullopt;
    }
    if (const auto pid = lockHolder(device)) {
        return DeviceHolder{*pid, processName(*pid)};
    }
    // The fallback follows each /proc/<pid>/fd link, so a descriptor opened through any path to
    // the same device counts.
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return std::nullopt;
    }
    std::optional<DeviceHolder> found;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry) {
            break;
        }
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only numeric entries of /proc are processes; names such as self are skipped.
        if (*end != '\0' || pid <= 0) {
            continue;
        }
        const std::string fdFolder = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdFolder.c_str());
        if (!fds) {
            continue; // another user's process, or gone
        }
        while (const dirent* fdEntry = ::readdir(fds)) {
            const long fd = std::strtol(fdEntry->d_name, &end, 10);
            // Only numeric names in the fd folder are descriptors.
            if (*end != '\0' || fdEntry->d_name[0] == '.') {
                continue;
            }
            if (pid == self && fd == ignoreFd) {
                continue;
            }
            struct stat target { };
            const std::string link = fdFolder + "/" + fdEntry->d_name;
            // stat follows the fd link to the node it names, and st_rdev identifies the device
            // whichever path was used to open it.
            if (::stat(link.c_str(), &target) == 0 && S_ISCHR(target.st_mode) && target.st_rdev == device.st_rdev) {
                found = DeviceHolder{static_cast<pid_t>(pid), processName(static_cast<pid_t>(pid))};
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace vemo::platform
