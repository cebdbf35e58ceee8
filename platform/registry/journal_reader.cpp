/*
 * Opens a hive database on a connection separate from its writers and prepares two persistent
 * statements once. One reads a page of changes after a sequence number, and the other reads the
 * oldest sequence still kept. read runs both inside one transaction and appends the rows to the
 * caller's vector. The destructor finalizes both statements and closes the connection.
 */
#include "platform/registry/journal_reader.h"

#include <sqlite3.h>

#include "platform/log.h"

namespace vemo::platform {

LONG JournalReader::open(const std::filesystem::path& hiveFile, std::unique_ptr<JournalReader>& reader)
{
    // The reader is handed out only when the connection and both statements are ready. On failure
    // `made` is destroyed, and its destructor releases whatever was opened.
    std::unique_ptr<JournalReader> made(new JournalReader());
    // Read-write without create: a read-only connection could not share the
    // WAL index with the writers.
    int status = sqlite3_open_v2(hiveFile.c_str(), &made->db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (status == SQLITE_OK) {
        // A locked database is waited on for up to a second instead of failing at once.
        sqlite3_busy_timeout(made->db_, 1000);
        status = sqlite3_prepare_v3(made->db_,
            "SELECT seq, path, kind FROM changes WHERE seq > ?1 ORDER BY seq LIMIT ?2", -1, SQLITE_PREPARE_PERSISTENT,
            &made->read_, nullptr);
    }
    if (status == SQLITE_OK) {
        status = sqlite3_prepare_v3(made->db_, "SELECT ifnull(min(seq), 0) FROM changes", -1, SQLITE_PREPARE_PERSISTENT,
            &made->oldest_, nullptr);
    }
    if (status != SQLITE_OK) {
        VEMO_LOG_ERROR("settings hive %s: cannot read its change journal: %s", hiveFile.c_str(),
            made->db_ ? sqlite3_errmsg(made->db_) : sqlite3_errstr(status));
        return ERROR_CANTREAD;
    }
    reader = std::move(made);
    return ERROR_SUCCESS;
}

JournalReader::~JournalReader()
{
    sqlite3_finalize(read_);
    sqlite3_finalize(oldest_);
    sqlite3_close_v2(db_);
}

LONG JournalReader::read(std::int64_t after, std::size_t limit, std::vector<Change>& changes, std::int64_t& oldest)
{
    // One read transaction, so the oldest entry and the list agree.
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    // ifnull turns the min of an empty journal into 0, so `oldest` is 0 when nothing is kept.
    int status = sqlite3_step(oldest_);
    oldest = status == SQLITE_ROW ? sqlite3_column_int64(oldest_, 0) : 0;
    sqlite3_reset(oldest_);
    sqlite3_bind_int64(read_, 1, after);
    sqlite3_bind_int64(read_, 2, static_cast<std::int64_t>(limit));
    // Rows are appended after whatever `changes` already holds.
    while ((status = sqlite3_step(read_)) == SQLITE_ROW) {
        Change change;
        change.sequence = sqlite3_column_int64(read_, 0);
        auto* path = reinterpret_cast<const char*>(sqlite3_column_text(read_, 1));
        // The length comes from sqlite3_column_bytes, and a null path becomes an empty string.
        change.path.assign(path ? path : "", sqlite3_column_bytes(read_, 1));
        change.kind = static_cast<ChangeKind>(sqlite3_column_int(read_, 2));
        changes.push_back(std::move(change));
    }
    sqlite3_reset(read_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // Only the loop's last status decides the result. If a step error follows some rows, those
    // rows stay appended but ERROR_CANTREAD is returned.
    if (status != SQLITE_DONE) {
        VEMO_LOG_WARN("settings change journal: %s", sqlite3_errmsg(db_));
        return ERROR_CANTREAD;
    }
    return ERROR_SUCCESS;
}

} // namespace vemo::platform
