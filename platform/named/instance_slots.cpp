/*
 * Joins a program's shared instance table and claims a slot for this copy. A new block is
 * initialised by the Open callback with slot 1 already held, so its maker needs no lock. A copy
 * opening an existing block scans for a free slot under the block's lock. The port, window and
 * sync-message receiver are then kept in this copy's own slot until Release clears it.
 */
#include "platform/named/instance_slots.h"

#include <cstring>

#include "platform/log.h"

namespace vemo::platform {

InstanceTable::InstanceTable(const char* name, int count, const char* syncMessage)
    : syncMessageName_(syncMessage)
    , count_(count)
{
    // The callback runs only for a block that is being made: it zeroes every slot and marks slot 1
    // as held.
    memory_.Open(name, static_cast<std::uint32_t>(count * sizeof(InstanceSlot)), [](void* data, std::size_t size) {
        std::memset(data, 0, size);
        static_cast<InstanceSlot*>(data)->m_nInstance = 1;
    });
    slots_ = static_cast<InstanceSlot*>(memory_.GetView());
    if (slots_ == nullptr) {
        return;
    }
    if (!memory_.Existed()) {
        instance_ = 1;
        return;
    }
    SharedMemoryLock lock(memory_);
    for (int index = 0; index < count; ++index) {
        if (slots_[index].m_nInstance == 0) {
            slots_[index].m_nInstance = index + 1;
            slots_[index].m_nPort = 0;
            instance_ = index + 1;
            return;
        }
    }
    // Every slot was held, so instance_ stays 0 and SetPort, Listen and Release leave the table
    // alone.
    full_ = true;
}

void InstanceTable::SetPort(int port)
{
    if (slots_ != nullptr && instance_ != 0) {
        slots_[instance_ - 1].m_nPort = port;
    }
}

// The receiver is dropped first, so nothing answers the sync message for a slot that is about to
// be freed. Because slots_ is then null, a second Release, as from the destructor, skips the slot.
void InstanceTable::Release()
{
    receiver_.reset();
    if (slots_ != nullptr && instance_ != 0) {
        SharedMemoryLock lock(memory_);
        slots_[instance_ - 1] = InstanceSlot{0, 0, 0};
    }
    instance_ = 0;
    slots_ = nullptr;
    memory_.Close();
}

// Compares every pair of slots and ignores port 0, so free slots never count as duplicates.
bool InstanceTable::PortHeldTwice() const
{
    if (slots_ == nullptr) {
        return false;
    }
    for (int i = 0; i < count_; ++i) {
        for (int j = i + 1; j < count_; ++j) {
            if (slots_[i].m_nPort != 0 && slots_[i].m_nPort == slots_[j].m_nPort) {
                return true;
            }
        }
    }
    return false;
}

// syncMessage_ is reset first, so an early return leaves SyncMessage() at 0. Any earlier receiver
// is dropped before listening again.
std::int32_t InstanceTable::Listen(std::int32_t window, MessageReceiver::Handler handler)
{
    syncMessage_ = 0;
    if (slots_ == nullptr || instance_ == 0) {
        return 0;
    }
    slots_[instance_ - 1].m_nWindow = window;
    syncMessage_ = static_cast<std::int32_t>(RegisterWindowMessage(syncMessageName_));
    if (!handler) {
        handler = [](UINT, WPARAM, LPARAM) { return LRESULT{0}; };
    }
    receiver_.reset();
    auto listening = MessageReceiver::listen(InstanceReceiverName(syncMessageName_, window), std::move(handler));
    if (listening.ok()) {
        receiver_ = std::move(*listening);
    } else {
        VEMO_LOG_WARN("cannot listen for %s: %s", syncMessageName_, listening.error().message().c_str());
    }
    return syncMessage_;
}

// For example, message "M" and window 42 give "M.42".
std::string InstanceReceiverName(const char* message, std::int32_t window)
{
    return std::string(message) + "." + std::to_string(window);
}

} // namespace vemo::platform
