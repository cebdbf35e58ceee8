/*
 * Create releases any mutex and view left from an earlier call before opening the block and mutex
 * named by Open, so reopening replaces them. The mutex is optional. A block that fails to open
 * leaves the object unmapped, with GetView null.
 */
#include "pimo/frontend/SharedMemory.h"

namespace vemo::pimo {

CSharedMemory::CSharedMemory()
    : m_sMutexName("SharedMemoryMutex")
    , m_sName("SharedMemory")
{
}

bool CSharedMemory::Open(const std::string& name, std::uint32_t size,
    const platform::SharedBlock::Initializer& initialize)
{
    m_sName = name;
    m_bExisted = false;
    m_sMutexName = name + "Mutex";
    return Create(size, initialize);
}

bool CSharedMemory::Create(std::uint32_t size, const platform::SharedBlock::Initializer& initialize)
{
    m_Mutex.reset();
    // A mutex that cannot be opened is not a failure; GetMutex then returns null.
    if (auto mutex = platform::NamedMutex::open(m_sMutexName); mutex.ok()) {
        m_Mutex.emplace(std::move(*mutex));
    }
    m_Block.close();
    auto block = platform::SharedBlock::open(m_sName, size, initialize);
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

} // namespace vemo::pimo
