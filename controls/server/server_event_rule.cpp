/*
 * Maps a server event to the private message each kind of list control posts, or to none. Phone
 * and port lists get the port id as lParam. Client and object lists get the port id in the low
 * word and the event data in the high word, which updateAction and updateObjectId split again. The
 * object list reports a stopping server as an update.
 */
#include "controls/server/server_event_rule.h"

namespace vemo::controls::server {

namespace {

LPARAM wordPair(SHORT low, SHORT high)
{
    // Going through USHORT keeps a negative low word from filling the high word: low -1, high 2
    // gives 0x0002FFFF.
    const auto value = static_cast<DWORD>(static_cast<USHORT>(low))
        | (static_cast<DWORD>(static_cast<USHORT>(high)) << 16);
    return static_cast<LPARAM>(value);
}

} // namespace

std::optional<ControlMessage> messageForServerEvent(ListKind kind, enServerEvent event, SHORT portId, SHORT data)
{
    switch (kind) {
    case ListKind::PhoneList:
    case ListKind::PortList:
        if (event == serverEventServerStopping) {
            return ControlMessage{UWM_SERVER_STOPPING, 0, 0};
        }
        if (event == serverEventUpdatePhoneStatus || event == serverEventUpdatePortStatus
            || event == serverEventUpdateListPortConfigs || event == serverEventUpdateMspStatus
            || (kind == ListKind::PhoneList && event == serverEventPhoneLockStatus)) {
            return ControlMessage{UWM_SERVER_UPDATE, 0, static_cast<LPARAM>(portId)};
        }
        return std::nullopt;
    case ListKind::ClientList:
        if (event == serverEventServerStopping) {
            return ControlMessage{UWM_SERVER_STOPPING, 0, 0};
        }
        if (event == serverEventUpdateListActiveObjects) {
            return ControlMessage{UWM_SERVER_UPDATE, 0, wordPair(portId, data)};
        }
        return std::nullopt;
    case ListKind::ObjectList:
        // Stopping is an update here, packed like any other update.
        if (event == serverEventServerStopping || event == serverEventUpdateListActiveObjects) {
            return ControlMessage{UWM_SERVER_UPDATE, 0, wordPair(portId, data)};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace vemo::controls::server
