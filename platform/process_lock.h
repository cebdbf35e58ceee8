// A lock that one process at a time holds on a file (flock), with the
// holder's process id and user written into the file, so that a process
// that finds it held can say who holds it. The kernel drops the lock of a
// process that died, so a crashed holder is replaced at once. The file
// stays when the lock goes: removed, a second process could lock a new file
// while a third still held the old one. Owned by the process that took it;
// one thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/tick.h"
#include "platform/unique_fd.h"

namespace vemo::platform {

// Who holds a process lock, as the holder wrote it.
struct LockHolder {
    pid_t process = 0;
    uid_t user = 0;

    // The user's login name, else the number.
    std::string userName() const;
};

class ProcessLock {
public:
    enum class Outcome { Acquired, Held };

    ProcessLock() = default;
    ProcessLock(ProcessLock&&) = default;
    ProcessLock& operator=(ProcessLock&&) = default;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Waits until `deadline` for the lock on `path`, making the file with
    // `mode` (whatever the umask) when it is missing. Held: another process
    // still holds it at the deadline (`holder()` says who, when it wrote
    // itself in). An error when the file cannot be made, opened or locked.
    Result<Outcome> acquire(const std::filesystem::path& path, const Deadline& deadline, mode_t mode);

    // After Held: the holder the file names; nullopt when it names none (a
    // holder that could not write it, or one on its way in).
    std::optional<LockHolder> holder() const;

private:
    UniqueFd fd_; // holds the lock while open
};

} // namespace vemo::platform
