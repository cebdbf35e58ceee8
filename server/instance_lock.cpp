#include "server/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/tick.h"

namespace vemo::server {

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool InstanceLock::acquire(platform::Milliseconds wait)
{
    auto folder = platform::runtimeDirectory();
    if (!folder) {
        return false;
    }
    const auto path = *folder / "vemo-server.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        return false;
    }
    const platform::Deadline deadline(wait);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || deadline.expired()) {
            return false;
        }
        ::usleep(20000); // the holder may be on its way out
    }
    return true;
}

} // namespace vemo::server
