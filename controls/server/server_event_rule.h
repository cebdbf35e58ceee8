// How a list control turns a server event into one of its private
// messages: the events each kind of list posts, and the lParam layout.
// The sink only posts (thread-safe) and returns; the control's UI thread
// does the work when the message comes up.
#pragma once

#include <optional>

#include "interfaces/orvel_shared.h"
#include "platform/win32_types.h"

namespace vemo::controls::server {

inline constexpr UINT UWM_SERVER_STOPPING = 8024;
inline constexpr UINT UWM_SERVER_UPDATE = 8025;

enum class ListKind { PhoneList, PortList, ClientList, ObjectList };

struct ControlMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool operator==(const ControlMessage&) const = default;
};

// The message `kind` posts for the event; none when it ignores it.
std::optional<ControlMessage> messageForServerEvent(ListKind kind, enServerEvent event, SHORT portId, SHORT data);

// The two halves of an update's lParam for the client and object lists.
inline SHORT updateAction(LPARAM lParam)
{
    return static_cast<SHORT>(lParam & 0xFFFF);
}
inline SHORT updateObjectId(LPARAM lParam)
{
    return static_cast<SHORT>((lParam >> 16) & 0xFFFF);
}

} // namespace vemo::controls::server
