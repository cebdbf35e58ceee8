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

// The name a copy whose window field holds `window` listens under for
// `message`: "<message>.<window>".
std::string InstanceReceiverName(const char* message, std::int32_t window);

// One copy's place in its program's table: the block, the own slot and the
// receiver of the table's sync message. Made, it opens the block `name` of
// `count` slots and claims the first free one (a new block's slot 1 while
// it is made, before another copy can see it; else under the companion
// mutex). Without the block (it cannot be made) there are no slots and
// every operation does nothing. Owned and used as its program says.
class InstanceTable {
public:
    InstanceTable(const char* name, int count, const char* syncMessage);
    ~InstanceTable() { Release(); }
    InstanceTable(const InstanceTable&) = delete;
    InstanceTable& operator=(const InstanceTable&) = delete;

    // The own instance number, the own slot's index + 1; 0 without a slot.
    std::int32_t Instance() const { return instance_; }
    // The block existed and every slot was held by another copy.
    bool Full() const { return full_; }
    // Slot `index` (below the table's count); null without the block.
    const InstanceSlot* Slot(int index) const { return slots_ != nullptr ? slots_ + index : nullptr; }
    // True when two slots record the same non-zero port.
    bool PortHeldTwice() const;
    // Records `port` in the own slot.
    void SetPort(int port);
    // Writes `window` into the own slot, registers the sync message and
    // listens for it under ReceiverName with `handler` (answering 0 without
    // one); a receiver that cannot listen is logged and left out. The
    // message's number; 0 without a slot.
    std::int32_t Listen(std::int32_t window, MessageReceiver::Handler handler);
    // What Listen returned; 0 before.
    std::int32_t SyncMessage() const { return syncMessage_; }
    // Frees the own slot (under the companion mutex), stops listening and
    // closes the block.
    void Release();

private:
    const char* syncMessageName_;
    int count_;
    CSharedMemory memory_;
    InstanceSlot* slots_ = nullptr;
    std::int32_t instance_ = 0;
    bool full_ = false;
    std::int32_t syncMessage_ = 0;
    std::unique_ptr<MessageReceiver> receiver_;
};

} // namespace vemo::platform
