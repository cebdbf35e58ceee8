// Unix stream sockets for local control channels and in-process pairs:
// connected sockets with reads that wait (and can be woken from another
// thread), whole writes, and a listener in a private folder that only lets
// in the user the process runs as. Owned by one object; one thread reads
// while another writes; cancel() and shutdown() are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "platform/descriptor_wait.h"
#include "platform/io_result.h"
#include "platform/result.h"
#include "platform/unique_fd.h"
#include "platform/waitable.h"

namespace vemo::platform {

class LocalSocket {
public:
    LocalSocket() = default;

    static Result<std::pair<LocalSocket, LocalSocket>> pair();
    static Result<LocalSocket> connect(const std::filesystem::path& path);

    bool isOpen() const { return static_cast<bool>(fd_); }
    void close();

    // Waits up to `timeout` for data, then reads what is there (up to the
    // span's size) with one call. The peer's close (or a shutdown) is
    // DeviceLost; cancel() ends a wait with Cancelled.
    IoResult read(std::span<std::uint8_t> buffer, Milliseconds timeout);
    // Writes every byte, waiting for room up to `timeout` in all.
    IoResult writeAll(std::span<const std::uint8_t> bytes, Milliseconds timeout);

    // Wakes the current and every later wait until resetCancel().
    void cancel();
    void resetCancel();
    // Ends both directions: the peer reads the end of the stream.
    void shutdown();

    // The user id of the process at the other end.
    Result<std::uint32_t> peerUser() const;

private:
    friend class LocalListener;
    LocalSocket(UniqueFd fd, WakeEvent cancel)
        : fd_(std::move(fd))
        , cancel_(std::move(cancel))
    {
    }
    static Result<LocalSocket> adopt(UniqueFd fd);

    UniqueFd fd_;
    WakeEvent cancel_;
};

class LocalListener {
public:
    LocalListener() = default;
    ~LocalListener();
    LocalListener(LocalListener&& other) noexcept;
    LocalListener& operator=(LocalListener&& other) noexcept;
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Binds `path` (mode 0600). A stale socket left by a dead process is
    // replaced; a path that a live listener answers on, or that is not a
    // socket, is refused.
    static Result<LocalListener> listen(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // Waits up to `timeout` for a connection from this process's own user;
    // others are closed unheard. ETIMEDOUT or ECANCELED when none came.
    Result<LocalSocket> accept(Milliseconds timeout);
    void cancel();

private:
    void close();

    UniqueFd fd_;
    WakeEvent cancel_;
    std::filesystem::path path_;
};

} // namespace vemo::platform
