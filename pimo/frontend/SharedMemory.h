// CSharedMemory: a named block of memory shared by the copies of the main
// program, with its companion mutex (the block's name followed by "Mutex").
// The block lives in the runtime folder while some process holds it open and
// is made anew, zero-filled, when none does (platform/named). One owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/named/named_mutex.h"
#include "platform/named/shared_block.h"

namespace vemo::pimo {

class CSharedMemory {
public:
    CSharedMemory();
    ~CSharedMemory() { Close(); }
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Names the block and its mutex, then Create. `initialize` runs on a new
    // block before any other process can see it.
    bool Open(const std::string& name, std::uint32_t size, const platform::SharedBlock::Initializer& initialize = {});
    // True when the view is mapped.
    bool Create(std::uint32_t size, const platform::SharedBlock::Initializer& initialize = {});
    void Close();

    void* GetView() const { return m_bMapped ? m_Block.data() : nullptr; }
    bool Existed() const { return m_bExisted; }
    // The companion mutex; null when it could not be made.
    platform::NamedMutex* GetMutex() { return m_Mutex ? &*m_Mutex : nullptr; }

private:
    platform::SharedBlock m_Block;
    std::uint32_t m_nSize = 0;
    bool m_bMapped = false;
    bool m_bExisted = false;
    std::string m_sMutexName;
    std::optional<platform::NamedMutex> m_Mutex;
    std::string m_sName;
};

} // namespace vemo::pimo
