// A new file that replaces its target only when it is complete: written
// beside the target under a hidden temporary name (".<name>.XXXXXX", in the
// same folder so the rename is atomic), flushed to disk and renamed over the
// target by commit(); removed when its owner ends without committing, so a
// failed or interrupted write leaves the old file as it was and no stray
// temporary. One owner; not thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace vemo::platform {

class ReplacingFile {
public:
    // Creates the new file with `mode` less the process's umask, as open()
    // would; the caller may change it through descriptor() before commit().
    static Result<ReplacingFile> create(const std::filesystem::path& target, mode_t mode = 0600);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&& other) noexcept;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // Removes the new file unless it was committed.
    ~ReplacingFile();

    int descriptor() const { return descriptor_.get(); }
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temporary_; }

    // Writes all of `data`, retrying short writes.
    Status write(const void* data, std::size_t size);
    // Flushes the file, renames it over the target and flushes the folder.
    // On failure the target is unchanged and the new file is removed.
    Status commit();
    // After commit(): the open descriptor, now of the target.
    UniqueFd releaseDescriptor() { return std::move(descriptor_); }

private:
    ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd descriptor);
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_; // empty once committed or discarded
    UniqueFd descriptor_;
};

// Writes `size` bytes as the whole new content of `target`, replacing it
// only when complete.
Status replaceFileContents(const std::filesystem::path& target, const void* data, std::size_t size, mode_t mode = 0600);

} // namespace vemo::platform
