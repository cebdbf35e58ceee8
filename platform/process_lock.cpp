#include "platform/process_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace vemo::platform {

namespace {

int openLockFile(const std::filesystem::path& path, mode_t mode)
{
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0 && errno == EACCES) {
        // Another user's file that this one may only read: a lock on it
        // excludes as well; this holder cannot write itself in.
        do {
            descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        } while (descriptor < 0 && errno == EINTR);
    }
    return descriptor;
}

} // namespace

std::string LockHolder::userName() const
{
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(user);
}

Result<ProcessLock::Outcome> ProcessLock::acquire(const std::filesystem::path& path, const Deadline& deadline,
    mode_t mode)
{
    UniqueFd fd(openLockFile(path, mode));
    if (!fd) {
        return lastSystemError("opening " + path.string());
    }
    // The mode whatever the umask, on a file of this user (a shared store's
    // lock is made group-writable, as the store's files are).
    struct stat info { };
    if (::fstat(fd.get(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777) != mode) {
        (void)::fchmod(fd.get(), mode);
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return lastSystemError("locking " + path.string());
        }
        if (deadline.expired()) {
            fd_ = std::move(fd); // kept to read who holds it
            return Outcome::Held;
        }
        // flock cannot wait with a limit; the holder may be on its way out.
        ::usleep(20000);
    }
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%ld %lu\n", static_cast<long>(::getpid()),
        static_cast<unsigned long>(::geteuid()));
    if (::ftruncate(fd.get(), 0) == 0) {
        // A holder that cannot write itself in still holds the lock.
        (void)::pwrite(fd.get(), line, static_cast<std::size_t>(length), 0);
    }
    fd_ = std::move(fd);
    return Outcome::Acquired;
}

std::optional<LockHolder> ProcessLock::holder() const
{
    if (!fd_) {
        return std::nullopt;
    }
    char line[48] = {};
    if (::pread(fd_.get(), line, sizeof line - 1, 0) <= 0) {
        return std::nullopt;
    }
    long process = 0;
    unsigned long user = 0;
    if (std::sscanf(line, "%ld %lu", &process, &user) != 2 || process <= 0) {
        return std::nullopt;
    }
    return LockHolder{static_cast<pid_t>(process), static_cast<uid_t>(user)};
}

} // namespace vemo::platform
