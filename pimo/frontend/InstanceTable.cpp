#include "pimo/frontend/InstanceTable.h"

#include <algorithm>
#include <cstring>

#include "platform/log.h"

namespace vemo::pimo {

namespace {

constexpr std::uint32_t kBlockSize = CInstanceTable::kSlotCount * sizeof(CInstanceTable::Slot);
// A peer's answer to the sync message; a copy that hangs must not hang the sender.
constexpr platform::Milliseconds kSendTimeout{5000};
// How long a claim or release waits for another copy's.
constexpr platform::Milliseconds kClaimWait{5000};

// Holds the companion mutex while the slots change. A mutex that cannot be
// had within the wait (a copy stuck in its claim) leaves the change
// unguarded, as the table was without it.
class ClaimGuard {
public:
    explicit ClaimGuard(platform::NamedMutex* mutex)
    {
        if (mutex) {
            const auto status = mutex->lock(kClaimWait);
            if (status == platform::WaitStatus::Signaled || status == platform::WaitStatus::Abandoned) {
                mutex_ = mutex;
            }
        }
    }
    ~ClaimGuard()
    {
        if (mutex_) {
            mutex_->unlock();
        }
    }
    ClaimGuard(const ClaimGuard&) = delete;
    ClaimGuard& operator=(const ClaimGuard&) = delete;

private:
    platform::NamedMutex* mutex_ = nullptr;
};

} // namespace

CInstanceTable::CInstanceTable()
{
    // A new block is claimed before any other copy can see it: zeroed, slot 0 taken.
    m_SharedMemory.Open(kBlockName, kBlockSize, [](void* data, std::size_t size) {
        std::memset(data, 0, size);
        static_cast<Slot*>(data)->m_nInstance = 1;
    });
    m_pSlots = static_cast<Slot*>(m_SharedMemory.GetView());
    if (!m_pSlots) {
        return;
    }
    if (!m_SharedMemory.Existed()) {
        m_nInstance = 1;
        return;
    }
    ClaimGuard guard(m_SharedMemory.GetMutex());
    for (int index = 0; index < kSlotCount; ++index) {
        if (slot(index)->m_nInstance == 0) {
            slot(index)->m_nInstance = index + 1;
            slot(index)->m_nPort = 0;
            m_nInstance = index + 1;
            return;
        }
    }
    m_bTooMany = true;
}

CInstanceTable::~CInstanceTable()
{
    m_pReceiver.reset();
    if (m_pSlots && m_nInstance != 0) {
        ClaimGuard guard(m_SharedMemory.GetMutex());
        *slot(m_nInstance - 1) = Slot{0, 0, 0};
    }
    m_SharedMemory.Close();
}

int CInstanceTable::RegisterSyncMessage(std::int32_t window)
{
    m_nSyncMessage = 0;
    if (!m_pSlots || m_nInstance == 0) {
        return 0;
    }
    slot(m_nInstance - 1)->m_nWindow = window;
    m_nSyncMessage = static_cast<std::int32_t>(RegisterWindowMessage(kSyncMessageName));
    // No handler is given to the message: its answer is 0.
    auto receiver = platform::MessageReceiver::listen(ReceiverName(window),
        [](UINT, WPARAM, LPARAM) { return LRESULT{0}; });
    if (receiver.ok()) {
        m_pReceiver = std::move(*receiver);
    } else {
        VEMO_LOG_WARN("pimo: cannot listen for %s: %s", kSyncMessageName, receiver.error().message().c_str());
    }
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
    if (!m_pSlots) {
        return false;
    }
    for (int i = 0; i < kSlotCount; ++i) {
        for (int j = i + 1; j < kSlotCount; ++j) {
            if (slot(i)->m_nPort != 0 && slot(i)->m_nPort == slot(j)->m_nPort) {
                return true;
            }
        }
    }
    return false;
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
    return std::string(kSyncMessageName) + "." + std::to_string(window);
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
