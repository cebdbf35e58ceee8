// The change journal of a hive, read on a connection of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/registry/hive.h"

namespace vemo::platform {

// Reads the change journal of a hive on its own read-only connection (the
// change watcher's thread). Not thread-safe; one owner.
class JournalReader {
public:
    static LONG open(const std::filesystem::path& hiveFile, std::unique_ptr<JournalReader>& reader);
    ~JournalReader();
    // Changes after `after`, oldest first (at most `limit`); `oldest`
    // receives the oldest sequence still kept, so a caller sees a gap.
    LONG read(std::int64_t after, std::size_t limit, std::vector<Change>& changes, std::int64_t& oldest);

private:
    JournalReader() = default;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* read_ = nullptr;
    sqlite3_stmt* oldest_ = nullptr;
};

} // namespace vemo::platform
