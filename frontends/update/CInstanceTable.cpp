#include "frontends/update/CInstanceTable.h"

#include <algorithm>

#include "platform/log.h"

namespace vemo::marlet {

namespace {

// The first copy's answer; a copy that hangs must not hang the sender.
constexpr platform::Milliseconds kSendTimeout{5000};

} // namespace

bool CInstanceTable::SendSyncToFirst(WPARAM wParam, LPARAM lParam) const
{
    const platform::InstanceSlot* first = table_.Slot(0);
    if (first == nullptr || table_.Instance() == 1) {
        return true;
    }
    const std::int32_t window = first->m_nWindow;
    if (window == 0) {
        return true; // the first copy has not registered: nobody answers
    }
    // A copy without a slot never registered; the name gives every process the same number.
    const UINT message = table_.SyncMessage() != 0 ? static_cast<UINT>(table_.SyncMessage())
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

bool CInstanceTable::IsFirstInstance() const
{
    const platform::InstanceSlot* first = table_.Slot(0);
    return first != nullptr && first->m_nInstance == table_.Instance();
}

int CInstanceTable::RemoveClaimedPorts(std::vector<std::pair<int, std::string>>& ports) const
{
    const platform::InstanceSlot* first = table_.Slot(0);
    if (first != nullptr && first->m_nPort != 0) {
        const int claimed = first->m_nPort;
        std::erase_if(ports, [claimed](const auto& entry) { return entry.first == claimed; });
    }
    return -1;
}

std::string CInstanceTable::ReceiverName(std::int32_t window)
{
    return platform::InstanceReceiverName(kSyncMessageName, window);
}

} // namespace vemo::marlet
