// Local files of the EFS client: whole-file reads, and files written beside
// their target and put in place only once they are complete, so that a
// failure never leaves a target half-written or cut short. New files are
// created 0600 (they hold phone data). Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/replacing_file.h"

namespace vemo::client {

// The whole file; false when it cannot be opened or read.
bool readWholeFile(const char* path, std::vector<unsigned char>& data);
// At most `limit` bytes from the file's start; false when it cannot be opened.
bool readFilePrefix(const std::string& path, std::size_t limit, std::vector<unsigned char>& data);

// A file that takes the place of `target` at commit. Until then its bytes
// go to a private file beside the target, which goes away unless
// committed.
class PendingFile {
public:
    explicit PendingFile(std::string target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the private file on first use; false on any failure.
    bool write(const void* data, std::size_t size);
    // Flushes and renames it over the target; false (the target unchanged)
    // on failure.
    bool commit();

private:
    bool open();

    std::string m_target;
    std::optional<vemo::platform::ReplacingFile> m_file;
    bool m_failed = false;
};

} // namespace vemo::client
