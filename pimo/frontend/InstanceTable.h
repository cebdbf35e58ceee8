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

    using Slot = platform::InstanceSlot;

    // Opens the block and claims a slot.
    CInstanceTable();
    // Frees this process's slot, then closes the block.
    ~CInstanceTable();
    CInstanceTable(const CInstanceTable&) = delete;
    CInstanceTable& operator=(const CInstanceTable&) = delete;

    // All four slots were held by other copies at the claim.
    bool IsTooMany() const { return m_bTooMany; }
    // Writes `window` into this process's slot, registers the sync message
    // and listens for it; the message's number, 0 without a slot.
    int RegisterSyncMessage(std::int32_t window);
    void SetPort(int port);
    bool PortInUseTwice() const;
    int GetInstanceNumber() const { return m_nInstance; }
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
    Slot* slot(int index) const { return m_pSlots + index; }
    LRESULT send(std::int32_t window, WPARAM wParam, LPARAM lParam) const;

    std::int32_t m_nInstance = 0;
    platform::CSharedMemory m_SharedMemory;
    Slot* m_pSlots = nullptr;
    bool m_bTooMany = false;
    std::int32_t m_nSyncMessage = 0;
    std::unique_ptr<platform::MessageReceiver> m_pReceiver;
};

} // namespace vemo::pimo
