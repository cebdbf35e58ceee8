/*
 * Turns the one-byte writes to each hive's changes file into fired watch events. `arm` stores a
 * watch under the mutex. On a hive's first watch it also makes a Source: the hive's journal reader
 * plus an inotify watch on the folder of the changes file. The first watch starts the single
 * thread, and every arm wakes it. `run` waits on inotify or the wake event, then calls `scan` for
 * each source whose changes file was named, or for every source when woken. `scan` reads journal
 * entries past the watches' lowest sequence, then sets and drops each watch that matches. `cancel`
 * and the destructor set the event of every watch they remove.
 */
#include "platform/registry/change_watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/event.h"
#include "platform/log.h"

namespace vemo::platform {

namespace {

// Entries read per journal call. A full batch means more may follow, so `scan` reads again from
// the last sequence it got.
constexpr std::size_t kJournalBatch = 1024;

// True when `path` lies strictly under `ancestor`.
bool isUnder(const std::string& path, const std::string& ancestor)
{
    // An empty ancestor is the root, and every non-empty path lies under it. Otherwise the prefix
    // must be followed by a backslash: "A\\B" is under "A", but "AB" is not.
    if (ancestor.empty()) {
        return !path.empty();
    }
    return path.size() > ancestor.size() && path[ancestor.size()] == '\\'
        && path.compare(0, ancestor.size(), ancestor) == 0;
}

} // namespace

ChangeWatcher::ChangeWatcher()
{
    // Either failure is only logged. `addSource` then refuses every hive with
    // ERROR_NOT_ENOUGH_MEMORY, so `arm` fails rather than arming a watch that would never fire.
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    auto wake = WakeEvent::create();
    if (wake) {
        wake_ = std::move(*wake);
    }
    if (!inotify_ || !wake_.isValid()) {
        VEMO_LOG_ERROR("settings change watcher: %s", std::strerror(errno));
    }
}

// Under the lock, `stopping_` makes `arm` refuse new watches and makes `run` return at its next
// check. Each remaining event is set so no waiter is left waiting. The thread is woken and joined
// outside the lock, because `run` must take the same mutex to see `stopping_`.
ChangeWatcher::~ChangeWatcher()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [hive, source] : sources_) {
            for (auto& watch : source.watches) {
                watch.event->set();
            }
            source.watches.clear();
        }
    }
    if (thread_) {
        wake_.set();
        thread_->join();
    }
}

bool ChangeWatcher::matches(const Watch& watch, const Change& change)
{
    // A deletion ignores the filter. Example: for a watch on "A\\B", deleting "A" fires it,
    // because isUnder("A\\B", "A") is true.
    if (change.kind == ChangeKind::Deleted) {
        // The watched key, or one above it, is gone.
        return change.path == watch.path || isUnder(watch.path, change.path);
    }
    // ChangeKind values double as filter bits, so a change reaches only the watches whose filter
    // has its bit.
    if ((watch.filter & static_cast<DWORD>(change.kind)) == 0) {
        return false;
    }
    // A change below the watched key counts only for a subtree watch.
    return change.path == watch.path || (watch.subtree && isUnder(change.path, watch.path));
}

// Called with `mutex_` held. A new Source is put in `sources_` only after both its journal reader
// and its inotify watch succeed, so a failed attempt leaves nothing behind and the next arm tries
// again.
LONG ChangeWatcher::addSource(Hive& hive, Source*& source)
{
    auto found = sources_.find(&hive);
    if (found != sources_.end()) {
        source = &found->second;
        return ERROR_SUCCESS;
    }
    if (!inotify_ || !wake_.isValid()) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    Source made;
    made.hive = &hive;
    made.changesName = hive.files().changes.filename().string();
    LONG result = JournalReader::open(hive.files().persistent, made.reader);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The folder is watched, not the file. `run` matches each event's file name against
    // `changesName`, which also catches a changes file that is made or replaced later.
    const auto directory = hive.files().changes.parent_path();
    made.directoryWatch = ::inotify_add_watch(inotify_.get(), directory.c_str(),
        IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
    if (made.directoryWatch < 0) {
        VEMO_LOG_ERROR("settings change watcher: cannot watch %s: %s", directory.c_str(), std::strerror(errno));
        return ERROR_REGISTRY_IO_FAILED;
    }
    source = &sources_.emplace(&hive, std::move(made)).first->second;
    return ERROR_SUCCESS;
}

LONG ChangeWatcher::arm(std::uintptr_t owner, Hive& hive, const std::string& path, bool subtree, DWORD filter,
    Event* event, std::int64_t after)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return ERROR_INVALID_HANDLE;
        }
        Source* source = nullptr;
        LONG result = addSource(hive, source);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        // `after` is the journal sequence the caller has already seen; `scan` fires only on
        // entries above it.
        source->watches.push_back(Watch{owner, path, subtree, filter, event, after});
        if (!thread_) {
            // One thread serves every hive. It is made at the first successful arm and lives until
            // the destructor.
            thread_ = std::make_unique<Thread>("settings-watch", [this] { return run(); });
        }
    }
    // The thread looks at the journal once more: a change made between the
    // caller's reading of the journal and the inotify watch is not lost.
    wake_.set();
    return ERROR_SUCCESS;
}

// Each removed watch's event is set before the erase, so its waiter wakes when the key is closed.
void ChangeWatcher::cancel(std::uintptr_t owner)
{
    std::lock_guard lock(mutex_);
    for (auto& [hive, source] : sources_) {
        auto& watches = source.watches;
        for (auto& watch : watches) {
            if (watch.owner == owner) {
                watch.event->set();
            }
        }
        std::erase_if(watches, [owner](const Watch& watch) { return watch.owner == owner; });
    }
}

std::size_t ChangeWatcher::armed() const
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [hive, source] : sources_) {
        count += source.watches.size();
    }
    return count;
}

void ChangeWatcher::scan(Source& source)
{
    if (source.watches.empty()) {
        return;
    }
    // Reading starts at the lowest `after` of all the watches, so one pass serves every watch.
    // Each watch skips entries at or below its own `after` through the sequence test.
    std::int64_t from = source.watches.front().after;
    for (const auto& watch : source.watches) {
        from = std::min(from, watch.after);
    }
    for (;;) {
        std::vector<Change> changes;
        std::int64_t oldest = 0;
        if (source.reader->read(from, kJournalBatch, changes, oldest) != ERROR_SUCCESS) {
            return;
        }
        // Events are set with the lock held: an event may be destroyed as
        // soon as its key is closed, and closing waits for this lock.
        std::erase_if(source.watches, [&](Watch& watch) {
            // `oldest` is the lowest sequence the journal still holds. If it is above after + 1,
            // entries just past the watch were pruned and a match may be lost, so the watch fires.
            // Example: after 5, oldest 7: entry 6 is gone, so it fires.
            const bool lost = oldest > watch.after + 1;
            bool fire = lost;
            for (const auto& change : changes) {
                if (fire) {
                    break;
                }
                fire = change.sequence > watch.after && matches(watch, change);
            }
            if (fire) {
                watch.event->set();
                return true;
            }
            if (!changes.empty()) {
                // A watch that stays moves its `after` up to the last entry read, so the next
                // batch or scan does not test those entries again.
                watch.after = std::max(watch.after, changes.back().sequence);
            }
            return false;
        });
        // A short batch means the end of the journal was reached.
        if (changes.size() < kJournalBatch || source.watches.empty()) {
            return;
        }
        from = changes.back().sequence;
    }
}

DWORD ChangeWatcher::run()
{
    // Aligned for inotify_event. Each record is the header plus `len` bytes of name, which is why
    // `at` advances by both.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // A set wake event makes the wait return Cancelled instead of Ok.
        const IoStatus status = waitForDescriptor(inotify_.get(), POLLIN, kInfinite, &wake_);
        if (status != IoStatus::Ok && status != IoStatus::Cancelled) {
            VEMO_LOG_ERROR("settings change watcher: poll: %s", std::strerror(errno));
            return 1;
        }
        std::vector<std::string> touched;
        // A wake-up (a new watch, or the end) looks at every journal; the
        // inotify events it may have hidden are read on the next round.
        const bool woken = status == IoStatus::Cancelled;
        if (woken) {
            // Reset before scanning, so a wake set during the scan starts another round.
            wake_.reset();
        } else {
            ssize_t length;
            // The descriptor is non-blocking, so this drains every pending event and stops when
            // read fails. An event without a name concerns the folder itself and is skipped.
            while ((length = ::read(inotify_.get(), buffer, sizeof buffer)) > 0) {
                for (char* at = buffer; at < buffer + length;) {
                    auto* event = reinterpret_cast<inotify_event*>(at);
                    if (event->len > 0) {
                        touched.emplace_back(event->name);
                    }
                    at += sizeof(inotify_event) + event->len;
                }
            }
        }
        std::lock_guard lock(mutex_);
        // Checked under the mutex the destructor takes to set it, so no scan runs once the
        // destructor has signalled and cleared the watches.
        if (stopping_) {
            return 0;
        }
        for (auto& [hive, source] : sources_) {
            // Sources are scanned only when their changes file appears in this round's events, or
            // on every wake-up.
            if (woken || std::find(touched.begin(), touched.end(), source.changesName) != touched.end()) {
                scan(source);
            }
        }
    }
}

} // namespace vemo::platform
