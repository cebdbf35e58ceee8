#include "platform/named/instance_slots.h"

#include <cstring>

#include "platform/log.h"

namespace vemo::platform {

InstanceSlot* ClaimInstanceSlot(CSharedMemory& memory, const std::string& name, int count, std::int32_t& instance,
    bool& full)
{
    instance = 0;
    full = false;
    memory.Open(name, static_cast<std::uint32_t>(count * sizeof(InstanceSlot)), [](void* data, std::size_t size) {
        std::memset(data, 0, size);
        static_cast<InstanceSlot*>(data)->m_nInstance = 1;
    });
    auto* slots = static_cast<InstanceSlot*>(memory.GetView());
    if (!slots) {
        return nullptr;
    }
    if (!memory.Existed()) {
        instance = 1;
        return slots;
    }
    SharedMemoryLock lock(memory);
    for (int index = 0; index < count; ++index) {
        if (slots[index].m_nInstance == 0) {
            slots[index].m_nInstance = index + 1;
            slots[index].m_nPort = 0;
            instance = index + 1;
            return slots;
        }
    }
    full = true;
    return slots;
}

void ReleaseInstanceSlot(CSharedMemory& memory, InstanceSlot* slots, std::int32_t instance)
{
    if (slots && instance != 0) {
        SharedMemoryLock lock(memory);
        slots[instance - 1] = InstanceSlot{0, 0, 0};
    }
}

bool PortHeldTwice(const InstanceSlot* slots, int count)
{
    if (!slots) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (slots[i].m_nPort != 0 && slots[i].m_nPort == slots[j].m_nPort) {
                return true;
            }
        }
    }
    return false;
}

std::int32_t ListenForInstanceSync(InstanceSlot& slot, const char* message, std::int32_t window,
    MessageReceiver::Handler handler, std::unique_ptr<MessageReceiver>& receiver)
{
    slot.m_nWindow = window;
    const auto number = static_cast<std::int32_t>(RegisterWindowMessage(message));
    if (!handler) {
        handler = [](UINT, WPARAM, LPARAM) { return LRESULT{0}; };
    }
    receiver.reset();
    auto listening = MessageReceiver::listen(InstanceReceiverName(message, window), std::move(handler));
    if (listening.ok()) {
        receiver = std::move(*listening);
    } else {
        VEMO_LOG_WARN("cannot listen for %s: %s", message, listening.error().message().c_str());
    }
    return number;
}

std::string InstanceReceiverName(const char* message, std::int32_t window)
{
    return std::string(message) + "." + std::to_string(window);
}

} // namespace vemo::platform
