#include "pimo/frontend/InstanceTable.h"

#include <algorithm>

namespace vemo::pimo {

namespace {

// A peer's answer to the sync message; a copy that hangs must not hang the sender.
constexpr platform::Milliseconds kSendTimeout{5000};

} // namespace

CInstanceTable::CInstanceTable()
{
    m_pSlots = platform::ClaimInstanceSlot(m_SharedMemory, kBlockName, kSlotCount, m_nInstance, m_bTooMany);
}

CInstanceTable::~CInstanceTable()
{
    m_pReceiver.reset();
    platform::ReleaseInstanceSlot(m_SharedMemory, m_pSlots, m_nInstance);
    m_SharedMemory.Close();
}

int CInstanceTable::RegisterSyncMessage(std::int32_t window)
{
    m_nSyncMessage = 0;
    if (!m_pSlots || m_nInstance == 0) {
        return 0;
    }
    // No handler is given to the message: its answer is 0.
    m_nSyncMessage = platform::ListenForInstanceSync(*slot(m_nInstance - 1), kSyncMessageName, window, {}, m_pReceiver);
    return m_nSyncMessage;
}

void CInstanceTable::SetPort(int port)
{
    if (m_pSlots && m_nInstance != 0) {
        slot(m_nInstance - 1)->m_nPort = port;
    }
}

bool CInstanceTable::PortInUseTwice() const
{
    return platform::PortHeldTwice(m_pSlots, kSlotCount);
}

int CInstanceTable::GetSlotPort(int index) const
{
    if (!m_pSlots) {
        return 0;
    }
    if (index < 0 || index >= kSlotCount) {
        if (m_nInstance == 0) {
            return 0;
        }
        index = m_nInstance - 1;
    }
    return slot(index)->m_nPort;
}

void CInstanceTable::RemovePortsInUse(std::vector<int>& ports) const
{
    if (!m_pSlots) {
        return;
    }
    for (int index = 0; index < kSlotCount; ++index) {
        const int inUse = slot(index)->m_nPort;
        std::erase(ports, inUse);
    }
}

LRESULT CInstanceTable::SendToSelf(WPARAM wParam, LPARAM lParam) const
{
    if (!m_pSlots || m_nInstance == 0) {
        return 0;
    }
    return send(slot(m_nInstance - 1)->m_nWindow, wParam, lParam);
}

LRESULT CInstanceTable::SendToOthers(WPARAM wParam, LPARAM lParam) const
{
    if (m_pSlots) {
        for (int index = 0; index < kSlotCount; ++index) {
            if (slot(index)->m_nInstance != m_nInstance) {
                send(slot(index)->m_nWindow, wParam, lParam);
            }
        }
    }
    return 1;
}

bool CInstanceTable::IsLowestInstance() const
{
    std::int32_t lowest = 1000;
    if (m_pSlots) {
        for (int index = 0; index < kSlotCount; ++index) {
            const std::int32_t number = slot(index)->m_nInstance;
            if (number != 0 && number < lowest) {
                lowest = number;
            }
        }
    }
    return m_nInstance == lowest;
}

std::string CInstanceTable::ReceiverName(std::int32_t window)
{
    return platform::InstanceReceiverName(kSyncMessageName, window);
}

LRESULT CInstanceTable::send(std::int32_t window, WPARAM wParam, LPARAM lParam) const
{
    // A slot without a window has nobody to answer.
    if (window == 0 || m_nSyncMessage == 0) {
        return 0;
    }
    auto answer = platform::sendRegisteredMessage(ReceiverName(window), static_cast<UINT>(m_nSyncMessage), wParam,
        lParam, kSendTimeout);
    return answer.ok() ? *answer : 0;
}

} // namespace vemo::pimo
