// Delivers the settings store's change notifications. A watch names a key
// (by its folded path), a filter and an event; the watcher's thread sleeps
// in poll() on inotify, which reports the one-byte write that every writer
// (in any process) makes to the hive's changes file after it committed, and
// then matches the new entries of the hive's change journal against the
// armed watches. Each watch fires once. Owned by the registry store for the
// life of the process; every member is thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/descriptor_wait.h"
#include "platform/registry/hive.h"
#include "platform/registry/journal_reader.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"
#include "platform/win32_types.h"

namespace vemo::platform {

class Event;

class ChangeWatcher {
public:
    ChangeWatcher();
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    // Arms a watch for changes after journal sequence `after`. The event is
    // set at most once, at the first matching change, when the key is
    // deleted, or when the owning handle is cancelled.
    LONG arm(std::uintptr_t owner, Hive& hive, const std::string& path, bool subtree, DWORD filter, Event* event,
        std::int64_t after);
    // Ends (and signals) every watch armed through `owner` (a closed key).
    void cancel(std::uintptr_t owner);
    // Number of armed watches (tests).
    std::size_t armed() const;

private:
    struct Watch {
        std::uintptr_t owner;
        std::string path;
        bool subtree;
        DWORD filter;
        Event* event;
        std::int64_t after;
    };
    struct Source {
        Hive* hive = nullptr;
        std::string changesName; // file name of the hive's changes file
        int directoryWatch = -1; // an inotify watch, not a descriptor
        std::unique_ptr<JournalReader> reader;
        std::vector<Watch> watches;
    };

    DWORD run();
    LONG addSource(Hive& hive, Source*& source);
    void scan(Source& source);
    static bool matches(const Watch& watch, const Change& change);

    mutable std::mutex mutex_;
    UniqueFd inotify_;
    WakeEvent wake_;
    bool stopping_ = false;
    std::map<Hive*, Source> sources_;
    std::unique_ptr<Thread> thread_;
};

} // namespace vemo::platform
