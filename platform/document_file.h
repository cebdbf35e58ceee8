// A document on disk that is read whole, kept locked while it is open and
// replaced as a whole: a new file is written beside the old one, flushed to
// the disk and renamed over it, so a crash or a full disk never leaves a
// half-written document behind. The compound-file engine keeps its files
// through it. One owner; not thread-safe (the owner serialises).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace vemo::platform {

// How other openers are kept out while the document is open (flock, so other
// processes and other opens in this process alike).
enum class FileLock {
    None, // nothing is locked
    Shared, // other readers may open, no writer
    Exclusive, // nobody else may open it with a lock
};

// Sequential writer of a replacement file; buffers, so many small writes
// cost few system calls.
class DocumentWriter {
public:
    virtual ~DocumentWriter() = default;
    virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

class DocumentFile {
public:
    // Opens an existing file. A lock that another opener holds fails with
    // EWOULDBLOCK at once; a missing file with ENOENT.
    static Result<DocumentFile> open(const std::filesystem::path& path, bool writable, FileLock lock);
    // Opens the file for writing, creating an empty one when it is missing
    // (`failIfExists` refuses an existing one with EEXIST). `created()` tells
    // which happened.
    static Result<DocumentFile> create(const std::filesystem::path& path, FileLock lock, bool failIfExists);

    DocumentFile(DocumentFile&& other) noexcept;
    DocumentFile& operator=(DocumentFile&& other) noexcept;
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;
    ~DocumentFile();

    // The whole content as it is now.
    Result<std::vector<std::uint8_t>> readAll() const;

    // Writes a new file beside this one through `produce`, flushes it to the
    // disk, renames it over this path and flushes the folder. On any failure
    // the old file is left as it was and the partial new one is removed. The
    // lock moves to the new file before the rename.
    Status replace(const std::function<Status(DocumentWriter&)>& produce);

    // Removes the file and closes it (a temporary document, or one that
    // create() made and whose first write failed).
    void remove();

    const std::filesystem::path& path() const { return path_; }
    bool created() const { return created_; }

private:
    DocumentFile(std::filesystem::path path, int descriptor, FileLock lock, bool created);
    void close();

    std::filesystem::path path_;
    UniqueFd descriptor_;
    FileLock lock_ = FileLock::None;
    bool created_ = false;
};

} // namespace vemo::platform
