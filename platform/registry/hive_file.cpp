// Opening a hive (files, WAL mode, the format check, the schema), its
// transactions, the announcement of changes and the mapping of SQLite's
// results to the registry's.
#include "platform/registry/hive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/log.h"
#include "platform/registry/hive_sql.h"

namespace vemo::platform {

namespace {

// Format of the hive files; a file of a newer format is refused.
constexpr std::int64_t kFormat = 1;
// A writer waits this long for another process's transaction to end.
constexpr auto kBusyLimit = std::chrono::seconds(10);

const char* const kSchema = "CREATE TABLE IF NOT EXISTS {db}.meta(name TEXT PRIMARY KEY, value);"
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

} // namespace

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

Hive::Hive(std::string name, HiveFiles files)
    : name_(std::move(name))
    , files_(std::move(files))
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
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd) {
        ::fchmod(fd.get(), mode); // exactly this mode, whatever the umask
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    fd.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd && errno == EACCES) {
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)); // reported later as access denied
    }
    return static_cast<bool>(fd);
}

// The first of a hive's files (the hive, its volatile companion, SQLite's
// files beside each, the change mark) that is a symbolic link; empty when
// none is.
std::filesystem::path firstLinkAmong(const HiveFiles& files)
{
    const auto isLink = [](const std::filesystem::path& path) {
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    };
    for (const auto* database : {&files.persistent, &files.volatileCompanion}) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            if (std::filesystem::path path = database->string() + suffix; isLink(path)) {
                return path;
            }
        }
    }
    return isLink(files.changes) ? files.changes : std::filesystem::path();
}

} // namespace

LONG Hive::openFiles()
{
    // The folders come resolved (hiveFiles): a link is only ever one planted
    // at a file of the hive, which would have the hive written wherever it
    // leads. Each open below refuses it too (O_NOFOLLOW, SQLite's NOFOLLOW);
    // this says which file it is.
    if (const auto link = firstLinkAmong(files_); !link.empty()) {
        VEMO_LOG_ERROR("settings hive %s: %s is a symbolic link; a hive's files are never reached through one "
                       "(the link was left as it is)",
            name_.c_str(), link.c_str());
        return ERROR_CANTOPEN;
    }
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
    changesFd_.reset(::open(files_.changes.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!changesFd_) {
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
    std::string sql = std::string("SELECT (SELECT count(*) FROM ") + database
        + ".sqlite_schema), (SELECT count(*) FROM " + database
        + ".sqlite_schema WHERE name = 'meta' AND type = 'table')";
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

    Batch scope(*this);
    if (scope.begun() != ERROR_SUCCESS) {
        return scope.begun();
    }
    result = exec(withDatabase(kSchema, database).c_str());
    if (result == ERROR_SUCCESS) {
        sql = withDatabase("INSERT OR IGNORE INTO {db}.meta(name, value) VALUES('format', ", database)
            + std::to_string(kFormat) + ");"
            + withDatabase("INSERT OR IGNORE INTO {db}.keys(path, parent, name, written) VALUES('', NULL, '', ",
                database)
            + std::to_string(fileTimeNow()) + ");";
        result = exec(sql.c_str());
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    changed_ = false; // making the schema announces nothing
    return scope.commit();
}

LONG Hive::fail(int status, const char* doing)
{
    const char* detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
    VEMO_LOG_ERROR("settings hive %s (%s): %s: %s", name_.c_str(), files_.persistent.c_str(), doing, detail);
    switch (status & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL: return ERROR_CANTWRITE;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    default: return ERROR_REGISTRY_IO_FAILED;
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
    if (::pwrite(changesFd_.get(), &mark, 1, 0) != 1) {
        VEMO_LOG_WARN("settings hive %s: cannot announce a change: %s", name_.c_str(), std::strerror(errno));
    }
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

LONG Hive::Batch::checkKey(const KeyLocation& key)
{
    return begun_ != ERROR_SUCCESS ? begun_ : hive_.checkKey(key);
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

} // namespace vemo::platform
