// The instance tables of the programs that let a few copies run: a block
// of 12-byte slots (instance number, COM port, main window; little-endian),
// one per running copy, claimed at start-up and freed at the end. A copy's
// main window is its process id; it listens for the table's sync message
// under a receiver named after the message and that id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/named/registered_message.h"
#include "platform/named/shared_memory.h"

namespace vemo::platform {

// The programs' instance tables: a block of slots, one per running copy.
struct InstanceSlot {
    std::int32_t m_nInstance; // slot index + 1 while held; 0 = free
    std::int32_t m_nPort; // the holder's connected COM port; 0 = none
    std::int32_t m_nWindow; // the holder's main window (its process id); 0 = none
};
static_assert(sizeof(InstanceSlot) == 12);

// Opens `memory` as block `name` of `count` slots and claims the first free
// one (a new block's slot 1 while it is made, before another copy can see
// it; else under the companion mutex). The slots (null without the block)
// and the own number in `instance` (0: none; `full` says whether all
// slots were held).
InstanceSlot* ClaimInstanceSlot(CSharedMemory& memory, const std::string& name, int count, std::int32_t& instance,
    bool& full);
// Frees slot `instance` (nothing for 0) under the companion mutex.
void ReleaseInstanceSlot(CSharedMemory& memory, InstanceSlot* slots, std::int32_t instance);

// True when two slots record the same non-zero port.
bool PortHeldTwice(const InstanceSlot* slots, int count);

// Writes `window` into `slot`, registers `message` and listens for it under
// InstanceReceiverName with `handler` (answering 0 without one); a receiver
// that cannot listen is logged and left null. The message's number.
std::int32_t ListenForInstanceSync(InstanceSlot& slot, const char* message, std::int32_t window,
    MessageReceiver::Handler handler, std::unique_ptr<MessageReceiver>& receiver);
std::string InstanceReceiverName(const char* message, std::int32_t window);

} // namespace vemo::platform
