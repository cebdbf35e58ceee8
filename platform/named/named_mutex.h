// A mutex shared by name between processes (the server's single-instance
// lock "Vemo Global Lock", the companion mutex of a shared block). Like the
// system's mutexes it is owned by a thread, recursive, and abandoned when
// its owner ends without releasing it: the next lock reports that and owns
// it. It lives in a shared block of its own (a robust process-shared POSIX
// mutex), so it exists while some process holds it open. A NamedMutex
// belongs to one owner; lock and unlock are thread-safe.
#pragma once

#include <string_view>

#include "platform/named/shared_block.h"
#include "platform/result.h"
#include "platform/waitable.h"

namespace vemo::platform {

class NamedMutex {
public:
    // Opens the mutex `name`, making it when no process holds it; with
    // `initiallyOwned` a new mutex is owned by the calling thread.
    static Result<NamedMutex> open(std::string_view name, bool initiallyOwned = false);

    NamedMutex() = default;
    // A thread may still own the mutex: its page stays mapped (see
    // SharedBlock::closeKeepingMemory) so that the mutex is abandoned, not
    // lost, when that thread ends.
    ~NamedMutex() { block_.closeKeepingMemory(); }
    NamedMutex(NamedMutex&&) = default;
    NamedMutex& operator=(NamedMutex&&) = default;
    // True when another process held the mutex when this one opened it.
    bool existed() const { return block_.existed(); }
    // Signaled: now owned; Abandoned: owned, its last owner ended holding
    // it; Timeout; Failed.
    WaitStatus lock(Milliseconds timeout = kInfinite);
    // False when the calling thread does not own the mutex.
    bool unlock();

private:
    SharedBlock block_;
};

} // namespace vemo::platform
