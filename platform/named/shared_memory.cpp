/*
 * Pairs a SharedBlock with a companion NamedMutex named after the block. Open sets both names,
 * then Create reopens the mutex and the block. SharedMemoryLock holds that mutex for its own
 * lifetime.
 */
#include "platform/named/shared_memory.h"

namespace vemo::platform {

CSharedMemory::CSharedMemory()
    : m_sMutexName("SharedMemoryMutex")
    , m_sName("SharedMemory")
{
}

bool CSharedMemory::Open(const std::string& name, std::uint32_t size, const SharedBlock::Initializer& initialize)
{
    m_sName = name;
    m_bExisted = false;
    m_sMutexName = name + "Mutex";
    return Create(size, initialize);
}

bool CSharedMemory::Create(std::uint32_t size, const SharedBlock::Initializer& initialize)
{
    m_Mutex.reset();
    // A mutex that fails to open leaves m_Mutex empty. GetMutex then returns null and
    // SharedMemoryLock guards nothing, but the block still opens.
    if (auto mutex = NamedMutex::open(m_sMutexName); mutex.ok()) {
        m_Mutex.emplace(std::move(*mutex));
    }
    // The previous block is released first. If this object was its last holder, the file is
    // removed, so reopening the same name gives a new zero-filled block.
    m_Block.close();
    auto block = SharedBlock::open(m_sName, size, initialize);
    if (!block.ok()) {
        m_bExisted = false;
        m_bMapped = false;
        return false;
    }
    m_Block = std::move(*block);
    m_nSize = size;
    m_bExisted = m_Block.existed();
    m_bMapped = true;
    return true;
}

void CSharedMemory::Close()
{
    if (m_bMapped) {
        m_Block.close();
        m_bMapped = false;
    }
    m_Mutex.reset();
}

SharedMemoryLock::SharedMemoryLock(CSharedMemory& memory)
{
    if (NamedMutex* mutex = memory.GetMutex()) {
        const auto status = mutex->lock(Milliseconds{5000});
        // An abandoned mutex is still owned after the lock, so it is kept and unlocked later. A
        // timeout or failure leaves mutex_ null.
        if (status == WaitStatus::Signaled || status == WaitStatus::Abandoned) {
            mutex_ = mutex;
        }
    }
}

SharedMemoryLock::~SharedMemoryLock()
{
    if (mutex_) {
        mutex_->unlock();
    }
}

} // namespace vemo::platform
