// What the port view shows for what it read: the status line and the icon
// (a plain picture and its padlocked variant), and the icon of a phone
// model. Toolkit-free, so the whole table is tested as a table.
#pragma once

#include <string>

#include "interfaces/orvel_uitools.h"

namespace vemo::controls::composite {

// The texts of the string table the port view uses.
inline constexpr const char* kTextDownload = "Phone in Download Mode"; // 301
inline constexpr const char* kTextNoPhone = "No Phone Connected"; // 302
inline constexpr const char* kTextNoPorts = "No Ports Active"; // 303
inline constexpr const char* kTextUnavailable = "Port not available"; // 304

// The icons (each picture with its padlocked variant).
enum PortViewIcon {
    IconDeskPhone = 223,
    IconBoardLocked = 224,
    IconBoard = 225,
    IconDeskPhoneLocked = 227,
    IconPortUnavailable = 228,
    IconConnector = 301,
    IconFlipLocked = 302,
    IconHandsetA = 303,
    IconHandsetALocked = 304,
    IconHandsetB = 305,
    IconHandsetBLocked = 306,
    IconHandsetC = 307,
    IconHandsetCLocked = 308,
    IconDownload = 309,
    IconFlip = 310,
    IconHandsetD = 311,
    IconHandsetDLocked = 312,
};

// What the port view read of its port and phone.
struct PortViewData {
    portState state = noPorts;
    std::string portName;
    std::string modelName;
    std::string esnText;
    std::string versionDirectory;
    std::string mspVersionDirectory;
    bool mspReady = false;
    bool locked = false;
    USHORT modelNumber = 0;
};

struct PortViewLine {
    std::string text;
    int icon = IconConnector;
    bool operator==(const PortViewLine&) const = default;
};

// The icon of a phone model (`locked`: its padlocked variant).
int ModelIcon(USHORT modelNumber, bool locked);

// The status line and icon for `data` under the display filter `rfType`
// (1 main phone only, 2 main phone's details hidden, other: both).
PortViewLine PortViewDisplay(const PortViewData& data, LONG rfType);

} // namespace vemo::controls::composite
