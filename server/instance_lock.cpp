#include "server/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/tick.h"

namespace vemo::server {

bool InstanceLock::acquire(platform::Milliseconds wait)
{
    auto folder = platform::runtimeDirectory();
    if (!folder) {
        return false;
    }
    const auto path = *folder / "vemo-server.lock";
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_) {
        return false;
    }
    const platform::Deadline deadline(wait);
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || deadline.expired()) {
            return false;
        }
        ::usleep(20000); // the holder may be on its way out
    }
    return true;
}

} // namespace vemo::server
