#include "platform/unique_fd.h"

#include <unistd.h>

namespace vemo::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        reset(std::exchange(other.fd_, -1));
    }
    return *this;
}

void UniqueFd::reset(int fd)
{
    // close() is not retried on EINTR: Linux has released the descriptor
    // whatever it returns, and a retry could close another thread's.
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

} // namespace vemo::platform
