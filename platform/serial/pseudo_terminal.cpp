/*
 * Creates a raw pseudo-terminal pair. openpty yields both descriptors and the slave's name, and
 * both descriptors are made close-on-exec and raw. The master then goes to SerialDevice::adopt,
 * while the pair keeps the slave descriptor and path. Moves transfer all three members, and
 * releaseSlave drops only the hold on the slave.
 */
#include "platform/serial/pseudo_terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace vemo::platform {

namespace {

// Puts the tty behind fd into raw 8-bit mode at 115200 through glibc's termios; `what` only names
// the end in an error message.
Status makeRaw(int fd, const char* what)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0) {
        return lastSystemError(std::string("tcgetattr on ") + what);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1; // an empty queue reads as EAGAIN, a hang-up as 0
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, B115200);
    if (::tcsetattr(fd, TCSANOW, &tio) < 0) {
        return lastSystemError(std::string("tcsetattr on ") + what);
    }
    return {};
}

} // namespace

Result<PseudoTerminal> PseudoTerminal::open()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) < 0) {
        return lastSystemError("openpty");
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Raw on both ends: no echo, no line editing, no CR/LF translation, so
    // every byte crosses unchanged in both directions.
    UniqueFd slaveEnd(slave);
    UniqueFd masterEnd(master);
    // An error here returns before adoption, while both descriptors are still held by their
    // UniqueFd owners.
    for (auto [fd, what] : {std::pair{slave, "pty slave"}, std::pair{master, "pty master"}}) {
        if (auto status = makeRaw(fd, what); !status) {
            return status.error();
        }
    }
    // release() hands the master descriptor over to the device, so masterEnd no longer holds it
    // once adopt is called.
    auto device = SerialDevice::adopt(masterEnd.release(), std::string("pty master of ") + name);
    if (!device) {
        return device.error();
    }
    PseudoTerminal pair;
    pair.master_ = std::move(device.value());
    pair.slaveFd_ = std::move(slaveEnd);
    pair.slavePath_ = name;
    return pair;
}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::move(other.master_))
    , slaveFd_(std::move(other.slaveFd_))
    , slavePath_(std::move(other.slavePath_))
{
}

PseudoTerminal& PseudoTerminal::operator=(PseudoTerminal&& other) noexcept
{
    if (this != &other) {
        master_ = std::move(other.master_);
        slaveFd_ = std::move(other.slaveFd_);
        slavePath_ = std::move(other.slavePath_);
    }
    return *this;
}

PseudoTerminal::~PseudoTerminal() = default;

void PseudoTerminal::releaseSlave()
{
    slaveFd_.reset();
}

} // namespace vemo::platform
