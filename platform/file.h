// A file opened for positioned reads and writes (pread/pwrite), as file
// streams use it, or a log shared by several writers (openSharedLog). Reads
// and writes go on through interruptions and short transfers until done or
// at the end of the file. Owned by one user; positioned calls and appends
// from several threads are safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace vemo::platform {

class File {
public:
    enum class Access { Read, Write, ReadWrite };
    enum class Disposition {
        OpenExisting, // fails when the file is missing
        CreateAlways, // creates it, or empties the one there
        CreateNew, // fails when the file exists
    };

    struct Info {
        std::uint64_t size = 0;
        // Nanoseconds since 1970-01-01 (UTC).
        std::int64_t modified = 0;
        std::int64_t accessed = 0;
        std::int64_t changed = 0;
    };

    File() = default;

    enum class Sharing {
        Shared, // new files get mode 0666 less the process umask
        OwnerOnly, // phone data: 0600 whatever the umask, also for a file emptied by CreateAlways
    };

    static Result<File> open(const std::filesystem::path& path, Access access, Disposition disposition,
        Sharing sharing = Sharing::Shared);

    // A log that several writers, of this process or others, may hold at
    // once: opened for appending (each append lands whole at the file's
    // end, never over another writer's, also after the file was emptied),
    // mode 0600 whatever the umask, a link in its place refused (ELOOP).
    // Each open starts it afresh (empties it) unless another opener is
    // writing to it, which that one says with markWriting: a holder that
    // only keeps it open does not keep it from being emptied.
    static Result<File> openSharedLog(const std::filesystem::path& path);

    bool isOpen() const { return static_cast<bool>(descriptor_); }
    // Bytes read, fewer than `count` only at the end of the file.
    Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t count) const;
    Status writeAt(std::uint64_t offset, const void* buffer, std::size_t count) const;
    // At the end of a file from openSharedLog, in one write unless the
    // system takes less (a full disk).
    Status append(std::string_view text) const;
    // For a file from openSharedLog: while marked, no other openSharedLog
    // of the file empties it. The mark is a shared flock; taking it waits
    // out an opener that is emptying the file at that moment.
    Status markWriting(bool writing) const;
    Status resize(std::uint64_t size) const;
    Status sync() const;
    Result<Info> info() const;
    void close();

private:
    explicit File(int descriptor, std::filesystem::path path)
        : descriptor_(UniqueFd(descriptor))
        , path_(std::move(path))
    {
    }

    UniqueFd descriptor_;
    std::filesystem::path path_;
};

// Whether a symbolic link in a file's own place is followed or refused
// (ELOOP). Links among the folders above it are always followed.
enum class LinkAtPath { Follow, Refuse };

// A text log or trace holding phone data, created (or emptied) for writing
// as a stdio stream with mode 0600 whatever the umask; null with errno set
// when it cannot be opened.
std::FILE* createPrivateStream(const std::filesystem::path& path, LinkAtPath link = LinkAtPath::Follow);

// Appends `text` to a log file in one write (O_APPEND), creating it (mode
// 0600) when missing; a file that exists keeps its mode. A link in the
// file's place is refused (ELOOP), never followed.
Status appendToFile(const std::filesystem::path& path, std::string_view text);

// Creates `path` empty (mode 0666 less the umask) or empties the file there,
// and closes it at once; a link in the file's place is refused (ELOOP),
// never followed, and a pipe without a reader fails (ENXIO) at once.
Status createOrEmptyFile(const std::filesystem::path& path);

// Creates `path` empty (`mode` less the umask) only when nothing is in its
// place: a file, a folder or a symbolic link there (even one that points
// nowhere) fails with EEXIST and is left as it was, so the new file is
// never made through a link.
Status createFileIfAbsent(const std::filesystem::path& path, mode_t mode = 0600);

// Whether this process may write to, or run, `path` (access(): the real
// user's rights, the file's mode, a read-only mount).
bool mayWrite(const std::filesystem::path& path);
bool mayExecute(const std::filesystem::path& path);

// Checks that `path` opens for reading and is a regular file, without
// waiting on a pipe in its place: a folder fails with EISDIR, anything else
// that is not a regular file with EINVAL.
Status checkRegularFile(const std::filesystem::path& path);

// The whole content of the regular file `path`, checked as checkRegularFile
// does; a file larger than `limit` bytes fails with EFBIG, one whose size
// changed while it was read with EAGAIN.
Result<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path, std::size_t limit);

} // namespace vemo::platform
