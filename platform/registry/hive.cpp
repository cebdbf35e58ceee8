#include "platform/registry/hive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/log.h"
#include "platform/registry/registry.h"

namespace vemo::platform {

namespace {

// Format of the hive files; a file of a newer format is refused.
constexpr std::int64_t kFormat = 1;
// Journal entries kept for the change watchers of other processes.
constexpr std::int64_t kJournalKept = 10000;
// A writer waits this long for another process's transaction to end.
constexpr auto kBusyLimit = std::chrono::seconds(10);

const char* databaseName(KeyStore store) { return store == KeyStore::Volatile ? "vol" : "main"; }

std::string upperBound(std::string_view path)
{
    // Every descendant of "A" starts with "A\"; ']' follows '\' in ASCII.
    if (path.empty()) {
        return std::string("\xff");
    }
    std::string bound(path);
    bound += ']';
    return bound;
}

std::string lowerBound(std::string_view path)
{
    if (path.empty()) {
        return std::string();
    }
    std::string bound(path);
    bound += '\\';
    return bound;
}

std::string parentOf(std::string_view path)
{
    auto slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

LONG sizeOut(DWORD needed, const void* source, BYTE* data, DWORD* size)
{
    if (data == nullptr) {
        if (size != nullptr) {
            *size = needed;
        }
        return ERROR_SUCCESS;
    }
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed > 0) {
        std::memcpy(data, source, needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

} // namespace

std::string foldName(std::string_view name)
{
    std::string folded(name);
    for (auto& c : folded) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return folded;
}

std::string childPath(std::string_view parent, std::string_view foldedName)
{
    std::string path;
    path.reserve(parent.size() + 1 + foldedName.size());
    path += parent;
    if (!parent.empty()) {
        path += '\\';
    }
    path += foldedName;
    return path;
}

std::int64_t fileTimeNow()
{
    // 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
    auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100 + 116444736000000000LL;
}

namespace {

// Statements by purpose; "{db}" stands for the database of the key's store.
enum Sql : int {
    kFindKey,
    kKeyRow,
    kInsertKey,
    kTouchKey,
    kGetValue,
    kSetValue,
    kDeleteValue,
    kEnumValue,
    kEnumKey,
    kChildInfo,
    kValueInfo,
    kDeleteValuesUnder,
    kDeleteKeysUnder,
    kDeleteValuesOf,
    kDeleteKeyRow,
    kHasChildren,
    kJournal,
    kLastChange,
    kPrune,
    kSqlCount,
};

const char* const kSqlText[] = {
    "SELECT id FROM {db}.keys WHERE path = ?1",
    "SELECT name, written FROM {db}.keys WHERE id = ?1",
    "INSERT INTO {db}.keys(path, parent, name, written) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE {db}.keys SET written = ?2 WHERE path = ?1",
    "SELECT type, data FROM {db}.vals WHERE key = ?1 AND folded = ?2",
    "INSERT INTO {db}.vals(key, folded, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM {db}.vals WHERE key = ?1 AND folded = ?2",
    "SELECT name, type, data FROM {db}.vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT name, written FROM (SELECT path, name, written FROM main.keys WHERE parent = ?1 "
    "UNION ALL SELECT path, name, written FROM vol.keys WHERE parent = ?1) ORDER BY path LIMIT 1 OFFSET ?2",
    "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0) FROM (SELECT name FROM main.keys "
    "WHERE parent = ?1 UNION ALL SELECT name FROM vol.keys WHERE parent = ?1)",
    "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0), ifnull(max(length(data)), 0) "
    "FROM {db}.vals WHERE key = ?1",
    "DELETE FROM {db}.vals WHERE key IN (SELECT id FROM {db}.keys WHERE path > ?1 AND path < ?2)",
    "DELETE FROM {db}.keys WHERE path > ?1 AND path < ?2",
    "DELETE FROM {db}.vals WHERE key = ?1",
    "DELETE FROM {db}.keys WHERE id = ?1",
    "SELECT EXISTS(SELECT 1 FROM main.keys WHERE parent = ?1) OR EXISTS(SELECT 1 FROM vol.keys WHERE parent = ?1)",
    "INSERT INTO main.changes(path, kind) VALUES(?1, ?2)",
    "SELECT ifnull(max(seq), 0) FROM main.changes",
    "DELETE FROM main.changes WHERE seq <= ?1",
};
static_assert(std::size(kSqlText) == kSqlCount);

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS {db}.meta(name TEXT PRIMARY KEY, value);"
    "CREATE TABLE IF NOT EXISTS {db}.keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  path TEXT NOT NULL UNIQUE,"
    "  parent TEXT,"
    "  name TEXT NOT NULL,"
    "  written INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS {db}.keys_by_parent ON keys(parent, path);"
    "CREATE TABLE IF NOT EXISTS {db}.vals("
    "  id INTEGER PRIMARY KEY,"
    "  key INTEGER NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, folded));"
    "CREATE TABLE IF NOT EXISTS {db}.changes("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  path TEXT NOT NULL,"
    "  kind INTEGER NOT NULL);";

std::string withDatabase(std::string_view text, const char* database)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "{db}") == 0) {
            out += database;
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace

// A prepared statement in use: bound, stepped, then reset for its next use.
class Hive::Statement {
public:
    explicit Statement(sqlite3_stmt* statement)
        : statement_(statement)
    {
    }
    ~Statement()
    {
        if (statement_ != nullptr) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const { return statement_ != nullptr; }
    // Text and blobs must outlive the statement's use (they are not copied).
    void bind(int index, std::string_view text)
    {
        sqlite3_bind_text(statement_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }
    void bind(int index, std::int64_t number) { sqlite3_bind_int64(statement_, index, number); }
    void bindBlob(int index, const void* data, DWORD size)
    {
        if (size == 0) {
            sqlite3_bind_zeroblob(statement_, index, 0);
        } else {
            sqlite3_bind_blob(statement_, index, data, static_cast<int>(size), SQLITE_STATIC);
        }
    }
    int step() { return sqlite3_step(statement_); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string_view text(int column) const
    {
        auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return bytes ? std::string_view(bytes, sqlite3_column_bytes(statement_, column)) : std::string_view();
    }
    const void* blob(int column) const { return sqlite3_column_blob(statement_, column); }
    DWORD bytes(int column) const { return static_cast<DWORD>(sqlite3_column_bytes(statement_, column)); }

private:
    sqlite3_stmt* statement_;
};

// A write transaction, or a savepoint inside a running batch. Changes are
// announced to the watchers once the outermost transaction commits.
class Hive::WriteScope {
public:
    explicit WriteScope(Hive& hive)
        : hive_(hive)
        , lock_(hive.mutex_)
    {
        begun_ = hive_.exec(hive_.depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT change");
        if (begun_ == ERROR_SUCCESS) {
            ++hive_.depth_;
        }
    }
    ~WriteScope()
    {
        if (begun_ == ERROR_SUCCESS && !done_) {
            --hive_.depth_;
            if (hive_.depth_ == 0) {
                hive_.exec("ROLLBACK");
                hive_.changed_ = false;
            } else {
                hive_.exec("ROLLBACK TO change");
                hive_.exec("RELEASE change");
            }
        }
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    LONG begun() const { return begun_; }
    LONG commit()
    {
        --hive_.depth_;
        done_ = true;
        if (hive_.depth_ > 0) {
            return hive_.exec("RELEASE change");
        }
        LONG result = hive_.exec("COMMIT");
        if (result != ERROR_SUCCESS) {
            hive_.exec("ROLLBACK");
            hive_.changed_ = false;
            return result;
        }
        hive_.announce();
        return ERROR_SUCCESS;
    }

private:
    Hive& hive_;
    std::lock_guard<std::recursive_mutex> lock_;
    LONG begun_;
    bool done_ = false;
};

Hive::Hive(std::string name, HiveFiles files)
    : name_(std::move(name))
    , files_(std::move(files))
    , statements_(kSqlCount * 2, nullptr)
{
}

Hive::~Hive()
{
    for (auto* statement : statements_) {
        sqlite3_finalize(statement);
    }
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
    }
    if (changesFd_ >= 0) {
        ::close(changesFd_);
    }
}

LONG Hive::open(std::string name, const HiveFiles& files, std::unique_ptr<Hive>& hive)
{
    std::unique_ptr<Hive> made(new Hive(std::move(name), files));
    LONG result = made->openFiles();
    if (result == ERROR_SUCCESS) {
        hive = std::move(made);
    }
    return result;
}

namespace {

// Makes a file with our mode before SQLite does, so a private hive is never
// readable by others, not even for a moment.
bool precreate(const std::filesystem::path& path, mode_t mode)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

LONG Hive::openFiles()
{
    const mode_t mode = files_.shared ? 0660 : 0600;
    for (const auto* path : {&files_.persistent, &files_.volatileCompanion}) {
        std::error_code error;
        std::filesystem::create_directories(path->parent_path(), error);
        if (error || !precreate(*path, mode)) {
            VEMO_LOG_ERROR("settings hive %s: cannot create %s: %s", name_.c_str(), path->c_str(),
                           error ? error.message().c_str() : std::strerror(errno));
            return ERROR_CANTOPEN;
        }
    }
    changesFd_ = ::open(files_.changes.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (changesFd_ < 0) {
        VEMO_LOG_ERROR("settings hive %s: cannot create %s: %s", name_.c_str(), files_.changes.c_str(),
                       std::strerror(errno));
        return ERROR_CANTOPEN;
    }

    int status = sqlite3_open_v2(files_.persistent.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (status != SQLITE_OK) {
        VEMO_LOG_ERROR("settings hive %s: cannot open %s: %s", name_.c_str(), files_.persistent.c_str(),
                       db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(status));
        return ERROR_CANTOPEN;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, &Hive::onBusy, this);

    LONG result = prepareSchema("main", true);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    sqlite3_stmt* attach = nullptr;
    status = sqlite3_prepare_v2(db_, "ATTACH DATABASE ?1 AS vol", -1, &attach, nullptr);
    if (status == SQLITE_OK) {
        const std::string path = files_.volatileCompanion.string();
        sqlite3_bind_text(attach, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        status = sqlite3_step(attach);
    }
    sqlite3_finalize(attach);
    if (status != SQLITE_DONE) {
        return fail(status, "attaching the volatile keys");
    }
    return prepareSchema("vol", false);
}

LONG Hive::prepareSchema(const char* database, bool persistent)
{
    const std::string where = persistent ? files_.persistent.string() : files_.volatileCompanion.string();
    auto refuse = [&](const char* why) {
        VEMO_LOG_ERROR("settings hive %s: %s %s; the file was left as it is", name_.c_str(), where.c_str(), why);
        return LONG(ERROR_BADDB);
    };

    // The journal mode is the first read of the file: a file that is not a
    // database fails here.
    // Switching a new file to WAL needs the file to itself; a process that
    // opens it at the same moment may be refused at once (without the busy
    // handler), so ask again for a while.
    std::string journalMode;
    int status = SQLITE_BUSY;
    for (int attempt = 0; (status & 0xff) == SQLITE_BUSY || (status & 0xff) == SQLITE_LOCKED; ++attempt) {
        if (attempt > 0 && !onBusy(this, attempt - 1)) {
            break;
        }
        sqlite3_stmt* mode = nullptr;
        const std::string sql = std::string("PRAGMA ") + database + ".journal_mode = WAL";
        status = sqlite3_prepare_v2(db_, sql.c_str(), -1, &mode, nullptr);
        if (status == SQLITE_OK) {
            status = sqlite3_step(mode);
        }
        if (status == SQLITE_ROW) {
            journalMode = reinterpret_cast<const char*>(sqlite3_column_text(mode, 0));
        }
        sqlite3_finalize(mode);
    }
    if ((status & 0xff) == SQLITE_NOTADB || (status & 0xff) == SQLITE_CORRUPT) {
        return refuse("is not a settings hive (not a SQLite database, or damaged)");
    }
    if (status != SQLITE_ROW) {
        return fail(status, "opening");
    }
    if (journalMode != "wal") {
        VEMO_LOG_WARN("settings hive %s: %s stays in journal mode %s", name_.c_str(), where.c_str(),
                      journalMode.c_str());
    }
    LONG result = exec((std::string("PRAGMA ") + database + ".synchronous = NORMAL").c_str());
    if (result != ERROR_SUCCESS) {
        return result;
    }

    // A file with tables but without our format mark belongs to someone else.
    sqlite3_stmt* probe = nullptr;
    std::string sql = std::string("SELECT (SELECT count(*) FROM ") + database + ".sqlite_schema), (SELECT count(*) FROM " +
          database + ".sqlite_schema WHERE name = 'meta' AND type = 'table')";
    status = sqlite3_prepare_v2(db_, sql.c_str(), -1, &probe, nullptr);
    if (status == SQLITE_OK) {
        status = sqlite3_step(probe);
    }
    std::int64_t objects = status == SQLITE_ROW ? sqlite3_column_int64(probe, 0) : 0;
    bool hasMeta = status == SQLITE_ROW && sqlite3_column_int64(probe, 1) > 0;
    sqlite3_finalize(probe);
    if ((status & 0xff) == SQLITE_CORRUPT || (status & 0xff) == SQLITE_NOTADB) {
        return refuse("is damaged");
    }
    if (status != SQLITE_ROW) {
        return fail(status, "reading the schema");
    }
    if (objects > 0 && !hasMeta) {
        return refuse("holds a database that is not a settings hive");
    }
    if (hasMeta) {
        sqlite3_stmt* format = nullptr;
        sql = std::string("SELECT value FROM ") + database + ".meta WHERE name = 'format'";
        status = sqlite3_prepare_v2(db_, sql.c_str(), -1, &format, nullptr);
        if (status == SQLITE_OK) {
            status = sqlite3_step(format);
        }
        std::int64_t found = status == SQLITE_ROW ? sqlite3_column_int64(format, 0) : 0;
        sqlite3_finalize(format);
        if (found != kFormat) {
            return refuse(found > kFormat ? "was written by a newer version of Vemo" : "has no known format");
        }
    }

    WriteScope scope(*this);
    if (scope.begun() != ERROR_SUCCESS) {
        return scope.begun();
    }
    result = exec(withDatabase(kSchema, database).c_str());
    if (result == ERROR_SUCCESS) {
        sql = withDatabase("INSERT OR IGNORE INTO {db}.meta(name, value) VALUES('format', ", database) +
              std::to_string(kFormat) + ");" +
              withDatabase("INSERT OR IGNORE INTO {db}.keys(path, parent, name, written) VALUES('', NULL, '', ",
                           database) +
              std::to_string(fileTimeNow()) + ");";
        result = exec(sql.c_str());
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    changed_ = false; // making the schema announces nothing
    return scope.commit();
}

sqlite3_stmt* Hive::statement(int sql, KeyStore store)
{
    auto& slot = statements_[sql * 2 + static_cast<int>(store)];
    if (slot == nullptr) {
        const std::string text = withDatabase(kSqlText[sql], databaseName(store));
        int status = sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
        if (status != SQLITE_OK) {
            fail(status, "preparing a statement");
            slot = nullptr;
        }
    }
    return slot;
}

LONG Hive::fail(int status, const char* doing)
{
    const char* detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
    VEMO_LOG_ERROR("settings hive %s (%s): %s: %s", name_.c_str(), files_.persistent.c_str(), doing, detail);
    switch (status & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL:
        return ERROR_CANTWRITE;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG Hive::exec(const char* sql)
{
    char* message = nullptr;
    int status = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    return status == SQLITE_OK ? LONG(ERROR_SUCCESS) : fail(status, sql);
}

int Hive::onBusy(void* self, int count)
{
    // Another process holds the write lock: back off quickly at first (most
    // transactions take microseconds), then up to 2 ms a try, for 10 s.
    auto* hive = static_cast<Hive*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        hive->busySince_ = now;
    } else if (now - hive->busySince_ > kBusyLimit) {
        return 0;
    }
    if (count < 4) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(2000, 25 << std::min(count - 4, 7))));
    }
    return 1;
}

void Hive::announce()
{
    if (!changed_) {
        return;
    }
    changed_ = false;
    // One byte rewritten in place: the watchers' inotify sees IN_MODIFY only
    // after the transaction is visible to every reader.
    const char mark = 1;
    if (::pwrite(changesFd_, &mark, 1, 0) != 1) {
        VEMO_LOG_WARN("settings hive %s: cannot announce a change: %s", name_.c_str(), std::strerror(errno));
    }
}

LONG Hive::journal(std::string_view path, ChangeKind kind)
{
    Statement insert(statement(kJournal));
    if (!insert.valid()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    insert.bind(1, path);
    insert.bind(2, std::int64_t{static_cast<int>(kind)});
    int status = insert.step();
    if (status != SQLITE_DONE) {
        return fail(status, "writing the change journal");
    }
    changed_ = true;
    const std::int64_t sequence = sqlite3_last_insert_rowid(db_);
    if (++journalWrites_ % 256 == 0 && sequence > kJournalKept) {
        Statement prune(statement(kPrune));
        prune.bind(1, sequence - kJournalKept);
        prune.step();
    }
    return ERROR_SUCCESS;
}

LONG Hive::touch(std::string_view path, std::int64_t now)
{
    for (auto store : {KeyStore::Persistent, KeyStore::Volatile}) {
        Statement update(statement(kTouchKey, store));
        if (!update.valid()) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        update.bind(1, path);
        update.bind(2, now);
        int status = update.step();
        if (status != SQLITE_DONE) {
            return fail(status, "updating a key's time");
        }
    }
    return ERROR_SUCCESS;
}

LONG Hive::findKey(std::string_view foldedPath, KeyLocation& key)
{
    std::lock_guard lock(mutex_);
    for (auto store : {KeyStore::Persistent, KeyStore::Volatile}) {
        Statement find(statement(kFindKey, store));
        if (!find.valid()) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        find.bind(1, foldedPath);
        int status = find.step();
        if (status == SQLITE_ROW) {
            key.store = store;
            key.id = find.integer(0);
            key.path.assign(foldedPath);
            return ERROR_SUCCESS;
        }
        if (status != SQLITE_DONE) {
            return fail(status, "looking up a key");
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG Hive::checkKey(const KeyLocation& key)
{
    std::lock_guard lock(mutex_);
    Statement row(statement(kKeyRow, key.store));
    if (!row.valid()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    row.bind(1, key.id);
    int status = row.step();
    if (status == SQLITE_ROW) {
        return ERROR_SUCCESS;
    }
    return status == SQLITE_DONE ? LONG(ERROR_KEY_DELETED) : fail(status, "looking up a key");
}

LONG Hive::keyName(const KeyLocation& key, std::string& name)
{
    std::lock_guard lock(mutex_);
    Statement row(statement(kKeyRow, key.store));
    if (!row.valid()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    row.bind(1, key.id);
    int status = row.step();
    if (status == SQLITE_ROW) {
        name.assign(row.text(0));
        return ERROR_SUCCESS;
    }
    return status == SQLITE_DONE ? LONG(ERROR_KEY_DELETED) : fail(status, "looking up a key");
}

LONG Hive::createKey(const KeyLocation& parent, std::span<const std::string_view> components, bool isVolatile,
                     KeyLocation& key, DWORD& disposition)
{
    WriteScope scope(*this);
    if (scope.begun() != ERROR_SUCCESS) {
        return scope.begun();
    }
    LONG result = checkKey(parent);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    KeyLocation current = parent;
    bool created = false;
    const std::int64_t now = fileTimeNow();
    for (auto component : components) {
        KeyLocation next;
        const std::string path = childPath(current.path, foldName(component));
        result = findKey(path, next);
        if (result == ERROR_FILE_NOT_FOUND) {
            if (!isVolatile && current.store == KeyStore::Volatile) {
                return ERROR_CHILD_MUST_BE_VOLATILE;
            }
            next.store = isVolatile ? KeyStore::Volatile : KeyStore::Persistent;
            next.path = path;
            Statement insert(statement(kInsertKey, next.store));
            if (!insert.valid()) {
                return ERROR_REGISTRY_IO_FAILED;
            }
            insert.bind(1, next.path);
            insert.bind(2, current.path);
            insert.bind(3, component);
            insert.bind(4, now);
            int status = insert.step();
            if (status != SQLITE_DONE) {
                return fail(status, "creating a key");
            }
            next.id = sqlite3_last_insert_rowid(db_);
            if ((result = touch(current.path, now)) != ERROR_SUCCESS ||
                (result = journal(current.path, ChangeKind::Name)) != ERROR_SUCCESS) {
                return result;
            }
            created = true;
        } else if (result != ERROR_SUCCESS) {
            return result;
        } else {
            created = false;
        }
        current = std::move(next);
    }
    result = scope.commit();
    if (result == ERROR_SUCCESS) {
        key = std::move(current);
        disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return result;
}

LONG Hive::hasSubKeys(const KeyLocation& key, bool& any)
{
    std::lock_guard lock(mutex_);
    Statement children(statement(kHasChildren));
    if (!children.valid()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    children.bind(1, key.path);
    int status = children.step();
    if (status != SQLITE_ROW) {
        return fail(status, "looking for subkeys");
    }
    any = children.integer(0) != 0;
    return ERROR_SUCCESS;
}

LONG Hive::deleteTree(const KeyLocation& key, bool keepKey)
{
    WriteScope scope(*this);
    if (scope.begun() != ERROR_SUCCESS) {
        return scope.begun();
    }
    LONG result = checkKey(key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string low = lowerBound(key.path);
    const std::string high = upperBound(key.path);
    for (auto store : {KeyStore::Persistent, KeyStore::Volatile}) {
        for (auto sql : {kDeleteValuesUnder, kDeleteKeysUnder}) {
            Statement erase(statement(sql, store));
            if (!erase.valid()) {
                return ERROR_REGISTRY_IO_FAILED;
            }
            // The root's lower bound is "" itself, which the range excludes.
            erase.bind(1, low);
            erase.bind(2, high);
            int status = erase.step();
            if (status != SQLITE_DONE) {
                return fail(status, "deleting keys");
            }
        }
    }
    {
        Statement values(statement(kDeleteValuesOf, key.store));
        values.bind(1, key.id);
        int status = values.step();
        if (status != SQLITE_DONE) {
            return fail(status, "deleting values");
        }
    }
    const std::int64_t now = fileTimeNow();
    if (keepKey) {
        if ((result = touch(key.path, now)) != ERROR_SUCCESS ||
            (result = journal(key.path, ChangeKind::Name)) != ERROR_SUCCESS ||
            (result = journal(key.path, ChangeKind::LastSet)) != ERROR_SUCCESS) {
            return result;
        }
    } else {
        Statement erase(statement(kDeleteKeyRow, key.store));
        erase.bind(1, key.id);
        int status = erase.step();
        if (status != SQLITE_DONE) {
            return fail(status, "deleting a key");
        }
        const std::string parent = parentOf(key.path);
        if ((result = touch(parent, now)) != ERROR_SUCCESS ||
            (result = journal(parent, ChangeKind::Name)) != ERROR_SUCCESS ||
            (result = journal(key.path, ChangeKind::Deleted)) != ERROR_SUCCESS) {
            return result;
        }
    }
    return scope.commit();
}

LONG Hive::enumKey(const KeyLocation& key, DWORD index, std::string& name, std::int64_t& written)
{
    std::lock_guard lock(mutex_);
    Statement enumerate(statement(kEnumKey));
    if (!enumerate.valid()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    enumerate.bind(1, key.path);
    enumerate.bind(2, std::int64_t{index});
    int status = enumerate.step();
    if (status == SQLITE_ROW) {
        name.assign(enumerate.text(0));
        written = enumerate.integer(1);
        return ERROR_SUCCESS;
    }
    if (status != SQLITE_DONE) {
        return fail(status, "enumerating subkeys");
    }
    // Past the end, unless the key itself is gone.
    LONG result = checkKey(key);
    return result == ERROR_SUCCESS ? LONG(ERROR_NO_MORE_ITEMS) : result;
}

LONG Hive::keyInfo(const KeyLocation& key, KeyInfo& info)
{
    std::lock_guard lock(mutex_);
    {
        Statement row(statement(kKeyRow, key.store));
        row.bind(1, key.id);
        int status = row.step();
        if (status == SQLITE_DONE) {
            return ERROR_KEY_DELETED;
        }
        if (status != SQLITE_ROW) {
            return fail(status, "reading a key");
        }
        info.written = row.integer(1);
    }
    {
        Statement children(statement(kChildInfo));
        children.bind(1, key.path);
        int status = children.step();
        if (status != SQLITE_ROW) {
            return fail(status, "counting subkeys");
        }
        info.subKeys = static_cast<DWORD>(children.integer(0));
        info.maxSubKeyLength = static_cast<DWORD>(children.integer(1));
    }
    Statement values(statement(kValueInfo, key.store));
    values.bind(1, key.id);
    int status = values.step();
    if (status != SQLITE_ROW) {
        return fail(status, "counting values");
    }
    info.values = static_cast<DWORD>(values.integer(0));
    info.maxValueNameLength = static_cast<DWORD>(values.integer(1));
    info.maxValueLength = static_cast<DWORD>(values.integer(2));
    return ERROR_SUCCESS;
}

LONG Hive::queryValue(const KeyLocation& key, std::string_view name, DWORD* type, BYTE* data, DWORD* size)
{
    std::lock_guard lock(mutex_);
    const std::string folded = foldName(name);
    Statement get(statement(kGetValue, key.store));
    if (!get.valid()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    get.bind(1, key.id);
    get.bind(2, folded);
    int status = get.step();
    if (status == SQLITE_ROW) {
        if (type != nullptr) {
            *type = static_cast<DWORD>(get.integer(0));
        }
        const DWORD bytes = get.bytes(1);
        return sizeOut(bytes, bytes ? get.blob(1) : nullptr, data, size);
    }
    if (status != SQLITE_DONE) {
        return fail(status, "reading a value");
    }
    LONG result = checkKey(key);
    return result == ERROR_SUCCESS ? LONG(ERROR_FILE_NOT_FOUND) : result;
}

LONG Hive::setValue(const KeyLocation& key, std::string_view name, DWORD type, const BYTE* data, DWORD size)
{
    WriteScope scope(*this);
    if (scope.begun() != ERROR_SUCCESS) {
        return scope.begun();
    }
    LONG result = checkKey(key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string folded = foldName(name);
    {
        Statement set(statement(kSetValue, key.store));
        if (!set.valid()) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        set.bind(1, key.id);
        set.bind(2, folded);
        set.bind(3, name);
        set.bind(4, std::int64_t{type});
        set.bindBlob(5, data, size);
        int status = set.step();
        if (status != SQLITE_DONE) {
            return fail(status, "writing a value");
        }
    }
    if ((result = touch(key.path, fileTimeNow())) != ERROR_SUCCESS ||
        (result = journal(key.path, ChangeKind::LastSet)) != ERROR_SUCCESS) {
        return result;
    }
    return scope.commit();
}

LONG Hive::deleteValue(const KeyLocation& key, std::string_view name)
{
    WriteScope scope(*this);
    if (scope.begun() != ERROR_SUCCESS) {
        return scope.begun();
    }
    LONG result = checkKey(key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string folded = foldName(name);
    {
        Statement erase(statement(kDeleteValue, key.store));
        if (!erase.valid()) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        erase.bind(1, key.id);
        erase.bind(2, folded);
        int status = erase.step();
        if (status != SQLITE_DONE) {
            return fail(status, "deleting a value");
        }
        if (sqlite3_changes(db_) == 0) {
            return ERROR_FILE_NOT_FOUND;
        }
    }
    if ((result = touch(key.path, fileTimeNow())) != ERROR_SUCCESS ||
        (result = journal(key.path, ChangeKind::LastSet)) != ERROR_SUCCESS) {
        return result;
    }
    return scope.commit();
}

LONG Hive::enumValue(const KeyLocation& key, DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
                     DWORD* size)
{
    std::lock_guard lock(mutex_);
    Statement enumerate(statement(kEnumValue, key.store));
    if (!enumerate.valid()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    enumerate.bind(1, key.id);
    enumerate.bind(2, std::int64_t{index});
    int status = enumerate.step();
    if (status == SQLITE_DONE) {
        LONG result = checkKey(key);
        return result == ERROR_SUCCESS ? LONG(ERROR_NO_MORE_ITEMS) : result;
    }
    if (status != SQLITE_ROW) {
        return fail(status, "enumerating values");
    }
    const std::string_view valueName = enumerate.text(0);
    if (*nameLength <= valueName.size()) {
        *nameLength = static_cast<DWORD>(valueName.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, valueName.data(), valueName.size());
    name[valueName.size()] = '\0';
    *nameLength = static_cast<DWORD>(valueName.size());
    if (type != nullptr) {
        *type = static_cast<DWORD>(enumerate.integer(1));
    }
    const DWORD bytes = enumerate.bytes(2);
    return sizeOut(bytes, bytes ? enumerate.blob(2) : nullptr, data, size);
}

LONG Hive::lastChange(std::int64_t& sequence)
{
    std::lock_guard lock(mutex_);
    Statement last(statement(kLastChange));
    if (!last.valid()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    int status = last.step();
    if (status != SQLITE_ROW) {
        return fail(status, "reading the change journal");
    }
    sequence = last.integer(0);
    return ERROR_SUCCESS;
}

Hive::Batch::Batch(Hive& hive)
    : hive_(hive)
    , lock_(hive.mutex_)
{
    begun_ = hive_.exec(hive_.depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT batch");
    if (begun_ == ERROR_SUCCESS) {
        ++hive_.depth_;
    }
}

Hive::Batch::~Batch()
{
    if (begun_ == ERROR_SUCCESS && !done_) {
        --hive_.depth_;
        if (hive_.depth_ == 0) {
            hive_.exec("ROLLBACK");
            hive_.changed_ = false;
        } else {
            hive_.exec("ROLLBACK TO batch");
            hive_.exec("RELEASE batch");
        }
    }
}

LONG Hive::Batch::commit()
{
    if (begun_ != ERROR_SUCCESS || done_) {
        return begun_ != ERROR_SUCCESS ? begun_ : LONG(ERROR_INVALID_PARAMETER);
    }
    done_ = true;
    --hive_.depth_;
    if (hive_.depth_ > 0) {
        return hive_.exec("RELEASE batch");
    }
    LONG result = hive_.exec("COMMIT");
    if (result != ERROR_SUCCESS) {
        hive_.exec("ROLLBACK");
        hive_.changed_ = false;
        return result;
    }
    hive_.announce();
    return ERROR_SUCCESS;
}

LONG JournalReader::open(const std::filesystem::path& hiveFile, std::unique_ptr<JournalReader>& reader)
{
    std::unique_ptr<JournalReader> made(new JournalReader());
    // Read-write without create: a read-only connection could not share the
    // WAL index with the writers.
    int status = sqlite3_open_v2(hiveFile.c_str(), &made->db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (status == SQLITE_OK) {
        sqlite3_busy_timeout(made->db_, 1000);
        status = sqlite3_prepare_v3(made->db_, "SELECT seq, path, kind FROM changes WHERE seq > ?1 ORDER BY seq LIMIT ?2",
                                    -1, SQLITE_PREPARE_PERSISTENT, &made->read_, nullptr);
    }
    if (status == SQLITE_OK) {
        status = sqlite3_prepare_v3(made->db_, "SELECT ifnull(min(seq), 0) FROM changes", -1,
                                    SQLITE_PREPARE_PERSISTENT, &made->oldest_, nullptr);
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
    int status = sqlite3_step(oldest_);
    oldest = status == SQLITE_ROW ? sqlite3_column_int64(oldest_, 0) : 0;
    sqlite3_reset(oldest_);
    sqlite3_bind_int64(read_, 1, after);
    sqlite3_bind_int64(read_, 2, static_cast<std::int64_t>(limit));
    while ((status = sqlite3_step(read_)) == SQLITE_ROW) {
        Change change;
        change.sequence = sqlite3_column_int64(read_, 0);
        auto* path = reinterpret_cast<const char*>(sqlite3_column_text(read_, 1));
        change.path.assign(path ? path : "", sqlite3_column_bytes(read_, 1));
        change.kind = static_cast<ChangeKind>(sqlite3_column_int(read_, 2));
        changes.push_back(std::move(change));
    }
    sqlite3_reset(read_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (status != SQLITE_DONE) {
        VEMO_LOG_WARN("settings change journal: %s", sqlite3_errmsg(db_));
        return ERROR_CANTREAD;
    }
    return ERROR_SUCCESS;
}

} // namespace vemo::platform
