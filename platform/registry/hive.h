// One hive of the settings store: a SQLite file in WAL mode that every
// process opens, with its volatile companion (a second file in the runtime
// folder, attached to the same connection) and a change journal that the
// change watcher reads. The registry store owns one Hive per hive for the
// life of the process; every member is thread-safe (one recursive lock
// serialises the connection, and a Batch holds it across several calls).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/win32_types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vemo::platform {

// Which file of the hive holds a key.
enum class KeyStore : int { Persistent = 0, Volatile = 1 };

// A key as a handle remembers it: where it lives, its row (never reused,
// so a handle to a deleted key stays recognisable) and its folded path.
struct KeyLocation {
    KeyStore store = KeyStore::Persistent;
    std::int64_t id = 0;
    std::string path; // components in capitals, joined by '\'; "" is the root
};

// What changed, as the journal records it: the subkeys of `path` (Name),
// the values of `path` (LastSet), or `path` itself with its tree (Deleted).
enum class ChangeKind : int { Name = 1, LastSet = 4, Deleted = 0x100 };

struct Change {
    std::int64_t sequence = 0;
    std::string path;
    ChangeKind kind = ChangeKind::Name;
};

// What making a key an ordinary one did.
enum class KeyPersistence { WasPersistent, Created, MovedFromVolatile };

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLength = 0;
    DWORD values = 0;
    DWORD maxValueNameLength = 0;
    DWORD maxValueLength = 0;
    std::int64_t written = 0; // FILETIME ticks
};

struct HiveFiles {
    std::filesystem::path persistent; // the hive itself
    std::filesystem::path volatileCompanion; // volatile keys, in the runtime folder
    std::filesystem::path changes; // touched after every change, watched by inotify
    bool shared = false; // a system hive: files are made group-writable
};

// ASCII letters to capitals; other bytes (UTF-8 included) unchanged.
std::string foldName(std::string_view name);
// The folded path of a child.
std::string childPath(std::string_view parent, std::string_view foldedName);
// FILETIME ticks of now.
std::int64_t fileTimeNow();

class Hive {
public:
    // Opens (or makes) the hive. A file that is not a hive, a damaged one or
    // one of a newer format is reported (ERROR_BADDB and a logged reason)
    // and left untouched.
    static LONG open(std::string name, const HiveFiles& files, std::unique_ptr<Hive>& hive);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    const std::string& name() const { return name_; }
    const HiveFiles& files() const { return files_; }

    // Keys.
    LONG findKey(std::string_view foldedPath, KeyLocation& key);
    // ERROR_SUCCESS while the key exists, else ERROR_KEY_DELETED.
    LONG checkKey(const KeyLocation& key);
    // Creates the missing keys of `components` (names as given) under
    // `parent`; `key` receives the last one.
    LONG createKey(const KeyLocation& parent, std::span<const std::string_view> components, bool isVolatile,
        KeyLocation& key, DWORD& disposition);
    LONG keyName(const KeyLocation& key, std::string& name);
    // Makes the key `name` under the ordinary key `parentPath` an ordinary
    // (non-volatile) key: a missing one is made; a volatile one moves into
    // the hive's file with its values (the values of an ordinary key of the
    // same path win), its volatile subkeys staying volatile. A handle to the
    // volatile key then reports it deleted, as after a delete and a new key
    // of the same name. ERROR_CHILD_MUST_BE_VOLATILE under a volatile parent.
    LONG makePersistent(std::string_view parentPath, std::string_view name, KeyLocation& key, KeyPersistence& done);
    // Makes every volatile key under the ordinary key `key` an ordinary one
    // with its values, as makePersistent does, parents before their
    // subkeys, in one transaction; `moved` receives their folded paths in
    // that order.
    LONG makeSubtreePersistent(const KeyLocation& key, std::vector<std::string>& moved);
    // Deletes `key` and everything under it; with keepKey its values and
    // subkeys only.
    LONG deleteTree(const KeyLocation& key, bool keepKey);
    LONG hasSubKeys(const KeyLocation& key, bool& any);
    LONG enumKey(const KeyLocation& key, DWORD index, std::string& name, std::int64_t& written);
    LONG keyInfo(const KeyLocation& key, KeyInfo& info);

    // Values. The query follows the Win32 size protocol.
    LONG queryValue(const KeyLocation& key, std::string_view name, DWORD* type, BYTE* data, DWORD* size);
    LONG setValue(const KeyLocation& key, std::string_view name, DWORD type, const BYTE* data, DWORD size);
    LONG deleteValue(const KeyLocation& key, std::string_view name);
    LONG enumValue(const KeyLocation& key, DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
        DWORD* size);

    // The journal's newest sequence number (0 when empty).
    LONG lastChange(std::int64_t& sequence);

    // Holds the hive for several calls and makes them one transaction:
    // all of them are written, or none when the batch is not committed.
    // Batches nest (an inner one is a savepoint); every change the hive
    // makes runs in one, and the outermost commit announces the changes.
    class Batch {
    public:
        explicit Batch(Hive& hive);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        LONG begun() const { return begun_; }
        // Why the batch cannot change `key`: it did not begin, or the key
        // is gone; ERROR_SUCCESS when it can.
        LONG checkKey(const KeyLocation& key);
        LONG commit();

    private:
        Hive& hive_;
        std::unique_lock<std::recursive_mutex> lock_;
        LONG begun_;
        bool done_ = false;
    };

private:
    friend class Batch;

    Hive(std::string name, HiveFiles files);
    LONG openFiles();
    LONG prepareSchema(const char* database, bool persistent);
    sqlite3_stmt* statement(int sql, KeyStore store = KeyStore::Persistent);
    // The id of the key at `path` in `store`, 0 when it has none there.
    LONG findIn(KeyStore store, std::string_view path, std::int64_t& id);
    // Adds the row of `key` (its store and path set) and sets its id.
    LONG insertKey(KeyLocation& key, std::string_view parentPath, std::string_view name, std::int64_t written);
    LONG moveToPersistent(const KeyLocation& parent, const std::string& path, std::string_view name, KeyLocation& key,
        KeyPersistence& done);
    LONG fail(int status, const char* doing);
    LONG exec(const char* sql);
    LONG journal(std::string_view path, ChangeKind kind);
    LONG touch(std::string_view path, std::int64_t now);
    template <typename Change> LONG changeValues(const KeyLocation& key, Change change);
    void announce();
    static int onBusy(void* self, int count);

    std::string name_;
    HiveFiles files_;
    std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;
    UniqueFd changesFd_;
    int depth_ = 0; // nesting of write scopes
    bool changed_ = false; // something to announce once the outermost scope commits
    std::int64_t journalWrites_ = 0;
    std::chrono::steady_clock::time_point busySince_;
    std::vector<sqlite3_stmt*> statements_;
};

} // namespace vemo::platform
