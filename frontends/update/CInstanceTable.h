// CInstanceTable: the one slot that lets a single copy of Marlet run, in
// the block "MarletSharedMemory" (12 bytes: the instance number, the COM
// port and the main window, little-endian 32-bit fields). The copy that
// makes the block holds the slot as instance 1; every other copy finds the
// table full while it is held. A slot freed while another copy still has
// the block open is claimed by the next copy. Claiming and releasing hold
// the companion mutex. A copy's main window is its process id; the copy
// listens for "marlet_sync_message" under a receiver named after it.
// Without the block (it cannot be made) there is no slot and every
// operation does nothing. Owned by the main dialog, used on its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/named/instance_slots.h"
#include "platform/win32_types.h"

namespace vemo::marlet {

class CInstanceTable {
public:
    static constexpr int kSlotCount = 1;
    static constexpr const char* kBlockName = "MarletSharedMemory";
    static constexpr const char* kSyncMessageName = "marlet_sync_message";

    using SyncHandler = platform::MessageReceiver::Handler;

    // Opens the block and claims the slot; Release at the end.
    CInstanceTable() = default;

    // The block existed and its slot was held by another copy.
    bool IsFull() const { return table_.Full(); }
    // The own instance number; 0 without a slot.
    int GetInstanceNumber() const { return table_.Instance(); }
    void SetPort(int port) { table_.SetPort(port); }
    // Writes `window` into the own slot, registers the sync message and
    // listens for it, answering with `handler` (on the receiver's thread;
    // 0 without one). The message's number; 0 without a slot.
    int RegisterSyncMessage(std::int32_t window, SyncHandler handler = {})
    {
        return table_.Listen(window, std::move(handler));
    }
    // Unless this copy is instance 1, sends the sync message to the window
    // recorded in slot 1 (waiting up to 5 s for its answer). True.
    bool SendSyncToFirst(WPARAM wParam, LPARAM lParam) const;
    // Two slots record the same port (never with one slot).
    bool HasPortConflict() const { return table_.PortHeldTwice(); }
    // Slot 1 records the own instance number.
    bool IsFirstInstance() const;
    // Takes out of `ports` ({port, name}) every entry on the port that
    // slot 1 records (nothing when it records none). -1.
    int RemoveClaimedPorts(std::vector<std::pair<int, std::string>>& ports) const;
    // Clears the own slot, stops listening and closes the block.
    void Release() { table_.Release(); }

    // The name a copy whose window field holds `window` listens under.
    static std::string ReceiverName(std::int32_t window);

private:
    platform::InstanceTable table_{kBlockName, kSlotCount, kSyncMessageName};
};

} // namespace vemo::marlet
