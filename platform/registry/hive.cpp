// Keys, values and the change journal of a hive: every statement the
// registry calls run, prepared once per connection.
#include "platform/registry/hive.h"

#include <sqlite3.h>

#include <cstring>

#include "platform/ascii_case.h"
#include "platform/log.h"
#include "platform/registry/hive_sql.h"
#include "platform/registry/registry.h"
#include "platform/registry/sqlite_statement.h"

namespace vemo::platform {

namespace {

// Journal entries kept for the change watchers of other processes.
constexpr std::int64_t kJournalKept = 10000;

// Volatile keys live in the attached "vol" database, and all other keys in "main".
const char* databaseName(KeyStore store)
{
    return store == KeyStore::Volatile ? "vol" : "main";
}

// The exclusive upper end of a key's descendants in path order. "A" gives "A]": every "A\\..."
// sorts below it, because '\\' is 0x5C and ']' is 0x5D. For the root, "\xff" lies above any path
// whose first byte is lower.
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

// The exclusive lower end: "A" gives "A\\", which excludes "A" itself. For the root, "" excludes
// only the root's own empty path.
std::string lowerBound(std::string_view path)
{
    if (path.empty()) {
        return std::string();
    }
    std::string bound(path);
    bound += '\\';
    return bound;
}

// Everything before the last backslash. A top-level key's parent is the root, "".
std::string parentOf(std::string_view path)
{
    auto slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Copies out Win32-style. With no buffer, only the size is reported. If the buffer is too small,
// the needed size and ERROR_MORE_DATA are returned and the buffer is untouched. A buffer without a
// size pointer is ERROR_INVALID_PARAMETER. Example: needed 10 with *size 4 gives *size 10 and
// ERROR_MORE_DATA.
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

// Keys and value names compare by their ASCII upper-case form. Stored names keep the caller's
// case.
std::string foldName(std::string_view name)
{
    return upperAscii(name);
}

// A root child has no leading backslash: ("", "A") gives "A", and ("A", "B") gives "A\\B".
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
    // 11644473600 s at 10^7 ticks per second is the 116444736000000000 added.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100 + 116444736000000000LL;
}

namespace {

// Statements by purpose; "{db}" stands for the database of the key's store.
enum Sql : int {
    // Each value indexes kSqlText, so the two must stay in the same order; the static_assert below
    // checks only the count.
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
    kCopyVolatileValues,
    kKeysUnder,
    kSqlCount,
};

// Texts that name main and vol directly, such as subkey listing and counting and the journal, are
// the same whichever store they are prepared for.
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
    // In the volatile key's order, after the values the ordinary key has.
    "INSERT OR IGNORE INTO main.vals(key, folded, name, type, data) "
    "SELECT ?1, folded, name, type, data FROM vol.vals WHERE key = ?2 ORDER BY id",
    // A key's parent sorts before it: its path is a prefix of the key's.
    "SELECT path, name FROM {db}.keys WHERE path > ?1 AND path < ?2 ORDER BY path",
};
static_assert(std::size(kSqlText) == kSqlCount);

} // namespace

// Prepared on first use and kept for the connection's life, one slot per statement and store at
// index sql * 2 + store. A failed prepare is reported through `fail` and leaves the slot null, so
// the next call tries again and this call returns null.
sqlite3_stmt* Hive::statement(int sql, KeyStore store)
{
    if (statements_.empty()) {
        statements_.resize(kSqlCount * 2, nullptr);
    }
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

// Appends an entry and sets `changed_`. On every 256th write, once the sequence exceeds
// kJournalKept, entries older than the newest 10000 are removed. Example: at sequence 12000, every
// entry up to 2000 is deleted. A watcher whose `after` falls below the pruned range then fires,
// through its `oldest` test.
LONG Hive::journal(std::string_view path, ChangeKind kind)
{
    SqliteStatement insert(statement(kJournal));
    insert.bind(1, path);
    insert.bind(2, std::int64_t{static_cast<int>(kind)});
    int status = insert.step();
    if (status != SQLITE_DONE) {
        return fail(status, "writing the change journal");
    }
    changed_ = true;
    const std::int64_t sequence = sqlite3_last_insert_rowid(db_);
    if (++journalWrites_ % 256 == 0 && sequence > kJournalKept) {
        SqliteStatement prune(statement(kPrune));
        prune.bind(1, sequence - kJournalKept);
        prune.step();
    }
    return ERROR_SUCCESS;
}

// Both stores are updated because the path may live in either. An update that matches no row still
// ends in SQLITE_DONE.
LONG Hive::touch(std::string_view path, std::int64_t now)
{
    for (auto store : {KeyStore::Persistent, KeyStore::Volatile}) {
        SqliteStatement update(statement(kTouchKey, store));
        update.bind(1, path);
        update.bind(2, now);
        int status = update.step();
        if (status != SQLITE_DONE) {
            return fail(status, "updating a key's time");
        }
    }
    return ERROR_SUCCESS;
}

// The caller sets `key.store` and `key.path`; on success `key.id` becomes the new row id.
LONG Hive::insertKey(KeyLocation& key, std::string_view parentPath, std::string_view name, std::int64_t written)
{
    SqliteStatement insert(statement(kInsertKey, key.store));
    insert.bind(1, key.path);
    insert.bind(2, parentPath);
    insert.bind(3, name);
    insert.bind(4, written);
    int status = insert.step();
    if (status != SQLITE_DONE) {
        return fail(status, "creating a key");
    }
    key.id = sqlite3_last_insert_rowid(db_);
    return ERROR_SUCCESS;
}

// A missing key is a success with id 0, since row ids start at 1. Only an SQLite error is a
// failure.
LONG Hive::findIn(KeyStore store, std::string_view path, std::int64_t& id)
{
    SqliteStatement find(statement(kFindKey, store));
    find.bind(1, path);
    int status = find.step();
    if (status == SQLITE_ROW) {
        id = find.integer(0);
        return ERROR_SUCCESS;
    }
    if (status != SQLITE_DONE) {
        return fail(status, "looking up a key");
    }
    id = 0; // ids start at 1
    return ERROR_SUCCESS;
}

// The persistent store is searched first, so when both stores hold the path, the persistent key
// wins.
LONG Hive::findKey(std::string_view foldedPath, KeyLocation& key)
{
    std::lock_guard lock(mutex_);
    for (auto store : {KeyStore::Persistent, KeyStore::Volatile}) {
        std::int64_t id = 0;
        if (LONG result = findIn(store, foldedPath, id); result != ERROR_SUCCESS) {
            return result;
        }
        if (id != 0) {
            key.store = store;
            key.id = id;
            key.path.assign(foldedPath);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// The row is checked by id, not by path. A key that was deleted and made again under the same path
// has a new id, so a stale location reports ERROR_KEY_DELETED.
LONG Hive::checkKey(const KeyLocation& key)
{
    std::lock_guard lock(mutex_);
    SqliteStatement row(statement(kKeyRow, key.store));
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
    SqliteStatement row(statement(kKeyRow, key.store));
    row.bind(1, key.id);
    int status = row.step();
    if (status == SQLITE_ROW) {
        name.assign(row.text(0));
        return ERROR_SUCCESS;
    }
    return status == SQLITE_DONE ? LONG(ERROR_KEY_DELETED) : fail(status, "looking up a key");
}

// Walks the components down from `parent`, making each missing key in one batch; each new key also
// touches its parent and journals a Name change. `disposition` reflects only the last component:
// "A\\B" with A existing and B new is REG_CREATED_NEW_KEY. `key` is set only after the commit
// succeeds.
LONG Hive::createKey(const KeyLocation& parent, std::span<const std::string_view> components, bool isVolatile,
    KeyLocation& key, DWORD& disposition)
{
    Batch scope(*this);
    LONG result = scope.checkKey(parent);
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
            // Existing components are followed whatever their store. Only a new persistent key
            // under a volatile one is refused.
            if (!isVolatile && current.store == KeyStore::Volatile) {
                return ERROR_CHILD_MUST_BE_VOLATILE;
            }
            next.store = isVolatile ? KeyStore::Volatile : KeyStore::Persistent;
            next.path = path;
            if ((result = insertKey(next, current.path, component, now)) != ERROR_SUCCESS
                || (result = touch(current.path, now)) != ERROR_SUCCESS
                || (result = journal(current.path, ChangeKind::Name)) != ERROR_SUCCESS) {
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

// The fast path returns at once when only the persistent store has the path. Every other case is
// decided again inside the batch by moveToPersistent.
LONG Hive::makePersistent(std::string_view parentPath, std::string_view name, KeyLocation& key, KeyPersistence& done)
{
    const std::string path = childPath(parentPath, foldName(name));
    {
        // Nearly always the key is an ordinary one and nothing volatile
        // shares its path: found without taking the write lock.
        std::lock_guard lock(mutex_);
        std::int64_t persistent = 0, transient = 0;
        LONG result = findIn(KeyStore::Persistent, path, persistent);
        if (result != ERROR_SUCCESS || (result = findIn(KeyStore::Volatile, path, transient)) != ERROR_SUCCESS) {
            return result;
        }
        if (persistent != 0 && transient == 0) {
            key = KeyLocation{KeyStore::Persistent, persistent, path};
            done = KeyPersistence::WasPersistent;
            return ERROR_SUCCESS;
        }
    }
    Batch scope(*this);
    // No checkKey runs here to report a failed start, so `begun` is checked directly.
    if (scope.begun() != ERROR_SUCCESS) {
        return scope.begun();
    }
    KeyLocation parent;
    LONG result = findKey(parentPath, parent);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The same rule as in createKey: a persistent key cannot sit under a volatile parent.
    if (parent.store == KeyStore::Volatile) {
        return ERROR_CHILD_MUST_BE_VOLATILE;
    }
    KeyLocation made;
    KeyPersistence change = KeyPersistence::WasPersistent;
    if ((result = moveToPersistent(parent, path, name, made, change)) != ERROR_SUCCESS
        || (result = scope.commit()) != ERROR_SUCCESS) {
        return result;
    }
    key = std::move(made);
    done = change;
    return ERROR_SUCCESS;
}

// Moves every volatile key under `key` to the persistent store. Keys are visited in path order, so
// each parent is handled before its children. `moved` lists the moved paths and is emptied when
// the commit fails, so it never names a change that was not kept.
LONG Hive::makeSubtreePersistent(const KeyLocation& key, std::vector<std::string>& moved)
{
    moved.clear();
    Batch scope(*this);
    LONG result = scope.checkKey(key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (key.store == KeyStore::Volatile) {
        return ERROR_CHILD_MUST_BE_VOLATILE;
    }
    struct Found {
        std::string path;
        std::string name;
    };
    // Every row is collected before any key is moved.
    std::vector<Found> found;
    {
        SqliteStatement under(statement(kKeysUnder, KeyStore::Volatile));
        const std::string low = lowerBound(key.path);
        const std::string high = upperBound(key.path);
        under.bind(1, low);
        under.bind(2, high);
        int status = SQLITE_ROW;
        while ((status = under.step()) == SQLITE_ROW) {
            found.push_back({std::string(under.text(0)), std::string(under.text(1))});
        }
        if (status != SQLITE_DONE) {
            return fail(status, "looking for volatile subkeys");
        }
    }
    for (const Found& each : found) {
        // Each parent is ordinary by now, the key or one moved before.
        // One this store does not have (another store of the session made
        // the volatile key) leaves the key to that store.
        KeyLocation parent;
        result = findKey(parentOf(each.path), parent);
        // A still-volatile parent means its own move was skipped, so its whole branch stays
        // volatile.
        if (result == ERROR_FILE_NOT_FOUND || (result == ERROR_SUCCESS && parent.store == KeyStore::Volatile)) {
            continue;
        }
        KeyLocation made;
        KeyPersistence done = KeyPersistence::WasPersistent;
        if (result != ERROR_SUCCESS
            || (result = moveToPersistent(parent, each.path, each.name, made, done)) != ERROR_SUCCESS) {
            return result;
        }
        moved.push_back(each.path);
    }
    result = scope.commit();
    if (result != ERROR_SUCCESS) {
        moved.clear();
    }
    return result;
}

// Inside makePersistent's batch: looks again (another process may have
// made or moved the key meanwhile) and makes or moves it.
LONG Hive::moveToPersistent(const KeyLocation& parent, const std::string& path, std::string_view name, KeyLocation& key,
    KeyPersistence& done)
{
    std::int64_t persistent = 0, transient = 0;
    LONG result = findIn(KeyStore::Persistent, path, persistent);
    if (result != ERROR_SUCCESS || (result = findIn(KeyStore::Volatile, path, transient)) != ERROR_SUCCESS) {
        return result;
    }
    // `key.id` is still 0 when no persistent row exists; insertKey fills it in.
    key = KeyLocation{KeyStore::Persistent, persistent, path};
    if (persistent != 0 && transient == 0) {
        done = KeyPersistence::WasPersistent;
        return ERROR_SUCCESS;
    }
    const std::int64_t now = fileTimeNow();
    // This branch covers both a volatile key to move and a path neither store has. The latter
    // becomes a new empty persistent key with the caller's name and the current time.
    if (persistent == 0) {
        // A key that moves keeps the name it was made with and its time.
        std::string storedName(name);
        std::int64_t written = now;
        if (transient != 0) {
            SqliteStatement row(statement(kKeyRow, KeyStore::Volatile));
            row.bind(1, transient);
            int status = row.step();
            if (status != SQLITE_ROW) {
                return fail(status, "reading a key");
            }
            storedName.assign(row.text(0));
            written = row.integer(1);
        }
        if ((result = insertKey(key, parent.path, storedName, written)) != ERROR_SUCCESS) {
            return result;
        }
    }
    // The values are copied with INSERT OR IGNORE, so a value the persistent key already has keeps
    // its persistent data. The volatile values and row are then deleted, and a Deleted entry for
    // the path ends any watch armed on the volatile key.
    if (transient != 0) {
        SqliteStatement copy(statement(kCopyVolatileValues));
        copy.bind(1, key.id);
        copy.bind(2, transient);
        int status = copy.step();
        if (status != SQLITE_DONE) {
            return fail(status, "moving values");
        }
        for (auto sql : {kDeleteValuesOf, kDeleteKeyRow}) {
            SqliteStatement erase(statement(sql, KeyStore::Volatile));
            erase.bind(1, transient);
            if ((status = erase.step()) != SQLITE_DONE) {
                return fail(status, "moving a key");
            }
        }
        if ((result = journal(path, ChangeKind::Deleted)) != ERROR_SUCCESS) {
            return result;
        }
    }
    if ((result = touch(parent.path, now)) != ERROR_SUCCESS
        || (result = journal(parent.path, ChangeKind::Name)) != ERROR_SUCCESS) {
        return result;
    }
    // Three outcomes: already persistent (returned earlier), moved, or newly made.
    done = transient != 0 ? KeyPersistence::MovedFromVolatile : KeyPersistence::Created;
    return ERROR_SUCCESS;
}

// The statement looks in both databases, so a subkey of either store counts.
LONG Hive::hasSubKeys(const KeyLocation& key, bool& any)
{
    std::lock_guard lock(mutex_);
    SqliteStatement children(statement(kHasChildren));
    children.bind(1, key.path);
    int status = children.step();
    if (status != SQLITE_ROW) {
        return fail(status, "looking for subkeys");
    }
    any = children.integer(0) != 0;
    return ERROR_SUCCESS;
}

// Removes every descendant in both stores by the exclusive path range, then the key's own values.
// For "A", the range is paths between "A\\" and "A]". With `keepKey`, the key stays and gets Name
// and LastSet entries. Otherwise its row goes, its parent is touched and journaled, and a Deleted
// entry fires watches on the key and on every key below it.
LONG Hive::deleteTree(const KeyLocation& key, bool keepKey)
{
    Batch scope(*this);
    LONG result = scope.checkKey(key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string low = lowerBound(key.path);
    const std::string high = upperBound(key.path);
    for (auto store : {KeyStore::Persistent, KeyStore::Volatile}) {
        for (auto sql : {kDeleteValuesUnder, kDeleteKeysUnder}) {
            SqliteStatement erase(statement(sql, store));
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
        // The range excludes the key itself, so its own values are deleted here.
        SqliteStatement values(statement(kDeleteValuesOf, key.store));
        values.bind(1, key.id);
        int status = values.step();
        if (status != SQLITE_DONE) {
            return fail(status, "deleting values");
        }
    }
    const std::int64_t now = fileTimeNow();
    if (keepKey) {
        if ((result = touch(key.path, now)) != ERROR_SUCCESS
            || (result = journal(key.path, ChangeKind::Name)) != ERROR_SUCCESS
            || (result = journal(key.path, ChangeKind::LastSet)) != ERROR_SUCCESS) {
            return result;
        }
    } else {
        SqliteStatement erase(statement(kDeleteKeyRow, key.store));
        erase.bind(1, key.id);
        int status = erase.step();
        if (status != SQLITE_DONE) {
            return fail(status, "deleting a key");
        }
        const std::string parent = parentOf(key.path);
        if ((result = touch(parent, now)) != ERROR_SUCCESS
            || (result = journal(parent, ChangeKind::Name)) != ERROR_SUCCESS
            || (result = journal(key.path, ChangeKind::Deleted)) != ERROR_SUCCESS) {
            return result;
        }
    }
    return scope.commit();
}

// Subkeys of both stores are merged in path order and picked by OFFSET. Each call is a fresh
// query, so keys added or removed between calls shift the indexes. An index past the end gives
// ERROR_NO_MORE_ITEMS, or ERROR_KEY_DELETED when the key itself is gone.
LONG Hive::enumKey(const KeyLocation& key, DWORD index, std::string& name, std::int64_t& written)
{
    std::lock_guard lock(mutex_);
    SqliteStatement enumerate(statement(kEnumKey));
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

// Subkey counts cover both stores, while value counts cover only the key's own store. Lengths are
// byte lengths (name cast to BLOB), and ifnull makes them 0 for a key with no subkeys or values.
LONG Hive::keyInfo(const KeyLocation& key, KeyInfo& info)
{
    std::lock_guard lock(mutex_);
    {
        SqliteStatement row(statement(kKeyRow, key.store));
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
        SqliteStatement children(statement(kChildInfo));
        children.bind(1, key.path);
        int status = children.step();
        if (status != SQLITE_ROW) {
            return fail(status, "counting subkeys");
        }
        info.subKeys = static_cast<DWORD>(children.integer(0));
        info.maxSubKeyLength = static_cast<DWORD>(children.integer(1));
    }
    SqliteStatement values(statement(kValueInfo, key.store));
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

// When no row is found, checkKey tells a missing value (ERROR_FILE_NOT_FOUND) from a deleted key.
LONG Hive::queryValue(const KeyLocation& key, std::string_view name, DWORD* type, BYTE* data, DWORD* size)
{
    std::lock_guard lock(mutex_);
    const std::string folded = foldName(name);
    SqliteStatement get(statement(kGetValue, key.store));
    get.bind(1, key.id);
    get.bind(2, folded);
    int status = get.step();
    if (status == SQLITE_ROW) {
        if (type != nullptr) {
            *type = static_cast<DWORD>(get.integer(0));
        }
        const DWORD bytes = get.bytes(1);
        // Empty data passes a null source, and sizeOut copies nothing when the needed size is 0.
        return sizeOut(bytes, bytes ? get.blob(1) : nullptr, data, size);
    }
    if (status != SQLITE_DONE) {
        return fail(status, "reading a value");
    }
    LONG result = checkKey(key);
    return result == ERROR_SUCCESS ? LONG(ERROR_FILE_NOT_FOUND) : result;
}

// Runs one change of a key's values in its own transaction (or the
// batch's), with the key's time and the journal entry that go with it.
template <typename Change> LONG Hive::changeValues(const KeyLocation& key, Change change)
{
    // The order is check, change, touch, journal, then commit. Any failure returns before the
    // commit.
    Batch scope(*this);
    LONG result = scope.checkKey(key);
    if (result != ERROR_SUCCESS || (result = change()) != ERROR_SUCCESS
        || (result = touch(key.path, fileTimeNow())) != ERROR_SUCCESS
        || (result = journal(key.path, ChangeKind::LastSet)) != ERROR_SUCCESS) {
        return result;
    }
    return scope.commit();
}

// An upsert on (key, folded name). Writing "foo" over an existing "FOO" replaces its type and data
// but keeps the stored name "FOO", since the name is not in the update.
LONG Hive::setValue(const KeyLocation& key, std::string_view name, DWORD type, const BYTE* data, DWORD size)
{
    return changeValues(key, [&]() -> LONG {
        const std::string folded = foldName(name);
        SqliteStatement set(statement(kSetValue, key.store));
        set.bind(1, key.id);
        set.bind(2, folded);
        set.bind(3, name);
        set.bind(4, std::int64_t{type});
        set.bindBlob(5, data, size);
        int status = set.step();
        return status == SQLITE_DONE ? LONG(ERROR_SUCCESS) : fail(status, "writing a value");
    });
}

LONG Hive::deleteValue(const KeyLocation& key, std::string_view name)
{
    return changeValues(key, [&]() -> LONG {
        const std::string folded = foldName(name);
        SqliteStatement erase(statement(kDeleteValue, key.store));
        erase.bind(1, key.id);
        erase.bind(2, folded);
        int status = erase.step();
        if (status != SQLITE_DONE) {
            return fail(status, "deleting a value");
        }
        // No deleted row means there was no such value. ERROR_FILE_NOT_FOUND then makes
        // changeValues return before the touch, the journal entry and the commit.
        return sqlite3_changes(db_) == 0 ? LONG(ERROR_FILE_NOT_FOUND) : LONG(ERROR_SUCCESS);
    });
}

// Values are indexed in insertion order (ORDER BY id). `name` and `nameLength` must be given.
// *nameLength is the buffer's capacity including the terminator: a 5-byte name needs at least 6,
// or else 5 and ERROR_MORE_DATA come back.
LONG Hive::enumValue(const KeyLocation& key, DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
    DWORD* size)
{
    std::lock_guard lock(mutex_);
    SqliteStatement enumerate(statement(kEnumValue, key.store));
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

// The highest sequence, or 0 for an empty journal. This is the number a watch's `after` is
// compared against.
LONG Hive::lastChange(std::int64_t& sequence)
{
    std::lock_guard lock(mutex_);
    SqliteStatement last(statement(kLastChange));
    int status = last.step();
    if (status != SQLITE_ROW) {
        return fail(status, "reading the change journal");
    }
    sequence = last.integer(0);
    return ERROR_SUCCESS;
}

} // namespace vemo::platform
