// CInstanceTable: the four slots that the running copies of the main program
// share in the block "PimoSharedMemory" (48 bytes: per slot the instance
// number, the COM port and the main window, little-endian 32-bit fields).
// It gives each copy its number (1 to 4, lowest free first), refuses a fifth
// and lets a copy see another using the same port. Claiming and releasing a
// slot hold the companion mutex. A copy's main window is its process id;
// the copy listens for "Pimo_sync_message" under a receiver named after it.
// Owned by the application; the application thread claims, registers and
// releases, the dialog module's thread sets the port and checks conflicts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/named/instance_slots.h"
#include "platform/win32_types.h"

namespace vemo::pimo {

class CInstanceTable {
public:
    static constexpr int kSlotCount = 4;
    static constexpr const char* kBlockName = "PimoSharedMemory";
    static constexpr const char* kSyncMessageName = "Pimo_sync_message";

    // Opens the block and claims a slot; at the end frees it, then closes
    // the block.
    CInstanceTable() = default;

    // All four slots were held by other copies at the claim.
    bool IsTooMany() const { return table_.Full(); }
    // Writes `window` into this process's slot, registers the sync message
    // and listens for it; the message's number, 0 without a slot.
    int RegisterSyncMessage(std::int32_t window) { return table_.Listen(window, {}); }
    void SetPort(int port) { table_.SetPort(port); }
    bool PortInUseTwice() const { return table_.PortHeldTwice(); }
    int GetInstanceNumber() const { return table_.Instance(); }
    // The port of slot `index`; -1 or an index above 3 names this process's slot.
    int GetSlotPort(int index) const;
    // Takes every port a slot holds out of `ports`.
    void RemovePortsInUse(std::vector<int>& ports) const;
    // The answer of this process's window to the sync message.
    LRESULT SendToSelf(WPARAM wParam, LPARAM lParam) const;
    // Sends the sync message to the windows of the other slots; 1.
    LRESULT SendToOthers(WPARAM wParam, LPARAM lParam) const;
    // This process has the lowest instance number in use.
    bool IsLowestInstance() const;

    // The name a copy whose window field holds `window` listens under.
    static std::string ReceiverName(std::int32_t window);

private:
    LRESULT send(std::int32_t window, WPARAM wParam, LPARAM lParam) const;

    platform::InstanceTable table_{kBlockName, kSlotCount, kSyncMessageName};
};

} // namespace vemo::pimo
