#include "frontends/update/CInstanceTable.h"

#include <algorithm>

#include "platform/log.h"

namespace vemo::marlet {

namespace {

// The first copy's answer; a copy that hangs must not hang the sender.
constexpr platform::Milliseconds kSendTimeout{5000};

} // namespace

CInstanceTable::CInstanceTable()
{
    m_pSlots = platform::ClaimInstanceSlot(m_SharedMemory, kBlockName, kSlotCount, m_nInstance, m_bFull);
}

void CInstanceTable::Release()
{
    m_pReceiver.reset();
    platform::ReleaseInstanceSlot(m_SharedMemory, m_pSlots, m_nInstance);
    m_nInstance = 0;
    m_pSlots = nullptr;
    m_SharedMemory.Close();
}

void CInstanceTable::SetPort(int port)
{
    if (m_pSlots && m_nInstance != 0) {
        slot(m_nInstance - 1)->m_nPort = port;
    }
}

int CInstanceTable::RegisterSyncMessage(std::int32_t window, SyncHandler handler)
{
    m_nSyncMessage = 0;
    if (!m_pSlots || m_nInstance == 0) {
        return 0;
    }
    m_nSyncMessage = platform::ListenForInstanceSync(*slot(m_nInstance - 1), kSyncMessageName, window,
        std::move(handler), m_pReceiver);
    return m_nSyncMessage;
}

bool CInstanceTable::SendSyncToFirst(WPARAM wParam, LPARAM lParam) const
{
    if (!m_pSlots || m_nInstance == 1) {
        return true;
    }
    const std::int32_t window = slot(0)->m_nWindow;
    if (window == 0) {
        return true; // the first copy has not registered: nobody answers
    }
    // A copy without a slot never registered; the name gives every process the same number.
    const UINT message = m_nSyncMessage != 0 ? static_cast<UINT>(m_nSyncMessage)
                                             : RegisterWindowMessage(kSyncMessageName);
    if (message != 0) {
        auto answer = platform::sendRegisteredMessage(ReceiverName(window), message, wParam, lParam, kSendTimeout);
        if (!answer.ok()) {
            VEMO_LOG_WARN("marlet: the first copy did not answer %s: %s", kSyncMessageName,
                answer.error().message().c_str());
        }
    }
    return true;
}

bool CInstanceTable::HasPortConflict() const
{
    return platform::PortHeldTwice(m_pSlots, kSlotCount);
}

bool CInstanceTable::IsFirstInstance() const
{
    return m_pSlots && slot(0)->m_nInstance == m_nInstance;
}

int CInstanceTable::RemoveClaimedPorts(std::vector<std::pair<int, std::string>>& ports) const
{
    if (m_pSlots && slot(0)->m_nPort != 0) {
        const int claimed = slot(0)->m_nPort;
        std::erase_if(ports, [claimed](const auto& entry) { return entry.first == claimed; });
    }
    return -1;
}

std::string CInstanceTable::ReceiverName(std::int32_t window)
{
    return platform::InstanceReceiverName(kSyncMessageName, window);
}

} // namespace vemo::marlet
