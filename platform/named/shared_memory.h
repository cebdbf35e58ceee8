// CSharedMemory: a named block of memory shared by the copies of a program,
// with its companion mutex (the block's name followed by "Mutex"). The
// block lives in the runtime folder while some process holds it open and
// is made anew, zero-filled, when none does (SharedBlock). One owner.
// SharedMemoryLock holds the companion mutex while a copy changes the
// block's shared records (its claim and release of a slot).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/named/named_mutex.h"
#include "platform/named/shared_block.h"

namespace vemo::platform {

class CSharedMemory {
public:
    CSharedMemory();
    ~CSharedMemory() { Close(); }
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Names the block and its mutex, then Create. `initialize` runs on a new
    // block before any other process can see it.
    bool Open(const std::string& name, std::uint32_t size, const SharedBlock::Initializer& initialize = {});
    // True when the view is mapped.
    bool Create(std::uint32_t size, const SharedBlock::Initializer& initialize = {});
    void Close();

    void* GetView() const { return m_bMapped ? m_Block.data() : nullptr; }
    bool Existed() const { return m_bExisted; }
    // The companion mutex; null when it could not be made.
    NamedMutex* GetMutex() { return m_Mutex ? &*m_Mutex : nullptr; }

private:
    SharedBlock m_Block;
    std::uint32_t m_nSize = 0;
    bool m_bMapped = false;
    bool m_bExisted = false;
    std::string m_sMutexName;
    std::optional<NamedMutex> m_Mutex;
    std::string m_sName;
};

// Holds a block's companion mutex for its lifetime. A mutex that cannot be
// had within five seconds (a copy stuck in its claim) leaves the change
// unguarded, as the records were without it.
class SharedMemoryLock {
public:
    explicit SharedMemoryLock(CSharedMemory& memory);
    ~SharedMemoryLock();
    SharedMemoryLock(const SharedMemoryLock&) = delete;
    SharedMemoryLock& operator=(const SharedMemoryLock&) = delete;

private:
    NamedMutex* mutex_ = nullptr;
};

} // namespace vemo::platform
