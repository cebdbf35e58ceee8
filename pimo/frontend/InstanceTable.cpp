/*
 * Reads and messages the running copies through the shared slots of platform::InstanceTable. Each
 * method first checks Slot(0): when it is null, it answers 0, false or nothing. Instance() is
 * 1-based, so this copy's slot index is Instance() - 1, and 0 means no slot is held. Every message
 * goes through send, which waits at most kSendTimeout for an answer.
 */
#include "pimo/frontend/InstanceTable.h"

#include <algorithm>

namespace vemo::pimo {

namespace {

// A peer's answer to the sync message; a copy that hangs must not hang the sender.
constexpr platform::Milliseconds kSendTimeout{5000};

} // namespace

int CInstanceTable::GetSlotPort(int index) const
{
    // A null first slot is taken as no table, so there is no port to report.
    if (table_.Slot(0) == nullptr) {
        return 0;
    }
    if (index < 0 || index >= kSlotCount) {
        if (table_.Instance() == 0) {
            return 0;
        }
        // An index out of range maps to this copy's own slot: index -1 with instance 2 reads slot
        // 1.
        index = table_.Instance() - 1;
    }
    return table_.Slot(index)->m_nPort;
}

void CInstanceTable::RemovePortsInUse(std::vector<int>& ports) const
{
    if (table_.Slot(0) == nullptr) {
        return;
    }
    for (int index = 0; index < kSlotCount; ++index) {
        const int inUse = table_.Slot(index)->m_nPort;
        // std::erase removes every entry equal to the slot's port, so repeated entries in `ports`
        // all go.
        std::erase(ports, inUse);
    }
}

LRESULT CInstanceTable::SendToSelf(WPARAM wParam, LPARAM lParam) const
{
    if (table_.Slot(0) == nullptr || table_.Instance() == 0) {
        return 0;
    }
    return send(table_.Slot(table_.Instance() - 1)->m_nWindow, wParam, lParam);
}

LRESULT CInstanceTable::SendToOthers(WPARAM wParam, LPARAM lParam) const
{
    if (table_.Slot(0) != nullptr) {
        for (int index = 0; index < kSlotCount; ++index) {
            // This copy's own slot is skipped by comparing instance numbers. Every other slot is
            // passed to send, which skips a slot whose window is 0.
            if (table_.Slot(index)->m_nInstance != table_.Instance()) {
                send(table_.Slot(index)->m_nWindow, wParam, lParam);
            }
        }
    }
    return 1;
}

bool CInstanceTable::IsLowestInstance() const
{
    // 1000 starts above any real number, and slots numbered 0 are skipped. For numbers {2, 0, 3,
    // 0} with Instance() 2 the result is true. With no number in use, lowest stays 1000.
    std::int32_t lowest = 1000;
    if (table_.Slot(0) != nullptr) {
        for (int index = 0; index < kSlotCount; ++index) {
            const std::int32_t number = table_.Slot(index)->m_nInstance;
            if (number != 0 && number < lowest) {
                lowest = number;
            }
        }
    }
    return table_.Instance() == lowest;
}

std::string CInstanceTable::ReceiverName(std::int32_t window)
{
    return platform::InstanceReceiverName(kSyncMessageName, window);
}

LRESULT CInstanceTable::send(std::int32_t window, WPARAM wParam, LPARAM lParam) const
{
    // A slot without a window has nobody to answer.
    if (window == 0 || table_.SyncMessage() == 0) {
        return 0;
    }
    auto answer = platform::sendRegisteredMessage(ReceiverName(window), static_cast<UINT>(table_.SyncMessage()), wParam,
        lParam, kSendTimeout);
    // A timeout or a failed send gives 0, the same answer as an unanswered message.
    return answer.ok() ? *answer : 0;
}

} // namespace vemo::pimo
