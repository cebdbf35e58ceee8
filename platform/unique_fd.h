// The one owner of a file descriptor: closed when its owner ends, moved and
// never copied, so no error path closes by hand. Not thread-safe; the owner
// decides who may touch it.
#pragma once

#include <utility>

namespace vemo::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes what is held and takes `fd` (-1: nothing).
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

} // namespace vemo::platform
