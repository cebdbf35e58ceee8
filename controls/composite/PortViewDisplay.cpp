/*
 * Turns what the port view read into its status line and icon. ModelIcon maps a model number to a
 * handset, desk phone, flip or board picture, each in a plain or padlocked variant.
 * PortViewDisplay chooses the line by port state and the rfType filter. The board line stands in
 * for the phone when the MSP is ready and the filter asks for it.
 */
#include "controls/composite/PortViewDisplay.h"

namespace vemo::controls::composite {

namespace {

// An inclusive model range, first to last, with the icon for each lock state.
struct ModelRange {
    USHORT first, last;
    int plain, locked;
};

// Models by range; a model in none of them (7 to 254) shows the board.
constexpr ModelRange kModelIcons[] = {
    {7, 7, IconHandsetA, IconHandsetALocked},
    {12, 12, IconHandsetA, IconHandsetALocked},
    {8, 8, IconDeskPhone, IconDeskPhoneLocked},
    {13, 13, IconDeskPhone, IconDeskPhoneLocked},
    {15, 16, IconDeskPhone, IconDeskPhoneLocked},
    {26, 27, IconDeskPhone, IconDeskPhoneLocked},
    {19, 20, IconHandsetC, IconHandsetCLocked},
    {23, 23, IconHandsetC, IconHandsetCLocked},
    {36, 36, IconHandsetC, IconHandsetCLocked},
    {21, 22, IconHandsetB, IconHandsetBLocked},
    {63, 63, IconHandsetB, IconHandsetBLocked},
    // handsets of the fourth kind
    {9, 11, IconHandsetD, IconHandsetDLocked},
    {14, 14, IconHandsetD, IconHandsetDLocked},
    {17, 18, IconHandsetD, IconHandsetDLocked},
    {24, 25, IconHandsetD, IconHandsetDLocked},
    {28, 28, IconHandsetD, IconHandsetDLocked},
    {33, 33, IconHandsetD, IconHandsetDLocked},
    {35, 35, IconHandsetD, IconHandsetDLocked},
    {38, 38, IconHandsetD, IconHandsetDLocked},
    {43, 43, IconHandsetD, IconHandsetDLocked},
    {45, 47, IconHandsetD, IconHandsetDLocked},
    {56, 56, IconHandsetD, IconHandsetDLocked},
    {58, 60, IconHandsetD, IconHandsetDLocked},
    {62, 62, IconHandsetD, IconHandsetDLocked},
    {75, 75, IconHandsetD, IconHandsetDLocked},
    {79, 83, IconHandsetD, IconHandsetDLocked},
    {92, 92, IconHandsetD, IconHandsetDLocked},
    {94, 94, IconHandsetD, IconHandsetDLocked},
    {185, 185, IconHandsetD, IconHandsetDLocked},
    {200, 202, IconHandsetD, IconHandsetDLocked},
    {214, 214, IconHandsetD, IconHandsetDLocked},
    {216, 217, IconHandsetD, IconHandsetDLocked},
    {228, 229, IconHandsetD, IconHandsetDLocked},
    {242, 242, IconHandsetD, IconHandsetDLocked},
    {245, 246, IconHandsetD, IconHandsetDLocked},
    // flip phones
    {31, 32, IconFlip, IconFlipLocked},
    {34, 34, IconFlip, IconFlipLocked},
    {37, 37, IconFlip, IconFlipLocked},
    {39, 42, IconFlip, IconFlipLocked},
    {44, 44, IconFlip, IconFlipLocked},
    {50, 51, IconFlip, IconFlipLocked},
    {54, 55, IconFlip, IconFlipLocked},
    {57, 57, IconFlip, IconFlipLocked},
    {64, 64, IconFlip, IconFlipLocked},
    {68, 68, IconFlip, IconFlipLocked},
    {70, 70, IconFlip, IconFlipLocked},
    {73, 73, IconFlip, IconFlipLocked},
    {77, 78, IconFlip, IconFlipLocked},
    {87, 87, IconFlip, IconFlipLocked},
    {91, 91, IconFlip, IconFlipLocked},
    {93, 93, IconFlip, IconFlipLocked},
    {96, 96, IconFlip, IconFlipLocked},
    {98, 98, IconFlip, IconFlipLocked},
    {101, 102, IconFlip, IconFlipLocked},
    {105, 106, IconFlip, IconFlipLocked},
    {109, 110, IconFlip, IconFlipLocked},
    {112, 112, IconFlip, IconFlipLocked},
    {114, 114, IconFlip, IconFlipLocked},
    {122, 123, IconFlip, IconFlipLocked},
    {126, 127, IconFlip, IconFlipLocked},
    {132, 132, IconFlip, IconFlipLocked},
    {134, 134, IconFlip, IconFlipLocked},
    {137, 137, IconFlip, IconFlipLocked},
    {140, 140, IconFlip, IconFlipLocked},
    {142, 142, IconFlip, IconFlipLocked},
    {144, 146, IconFlip, IconFlipLocked},
    {149, 150, IconFlip, IconFlipLocked},
    {165, 165, IconFlip, IconFlipLocked},
    {167, 167, IconFlip, IconFlipLocked},
    {170, 170, IconFlip, IconFlipLocked},
    {178, 181, IconFlip, IconFlipLocked},
    {184, 184, IconFlip, IconFlipLocked},
    {188, 188, IconFlip, IconFlipLocked},
    {192, 193, IconFlip, IconFlipLocked},
    {197, 198, IconFlip, IconFlipLocked},
    {204, 205, IconFlip, IconFlipLocked},
    {207, 208, IconFlip, IconFlipLocked},
    {213, 213, IconFlip, IconFlipLocked},
    {215, 215, IconFlip, IconFlipLocked},
    {220, 220, IconFlip, IconFlipLocked},
    {227, 227, IconFlip, IconFlipLocked},
    {231, 231, IconFlip, IconFlipLocked},
    {233, 235, IconFlip, IconFlipLocked},
    {239, 239, IconFlip, IconFlipLocked},
    {243, 243, IconFlip, IconFlipLocked},
    {247, 247, IconFlip, IconFlipLocked},
    {251, 252, IconFlip, IconFlipLocked},
};

// For a port named "Port 1" and the MSP directory "d2", this gives "Port 1   MSP  (d2)".
std::string mspLine(const PortViewData& data)
{
    return data.portName + "   MSP  (" + data.mspVersionDirectory + ")";
}

PortViewLine boardLine(const PortViewData& data)
{
    return {mspLine(data), data.locked ? IconBoardLocked : IconBoard};
}

} // namespace

int ModelIcon(USHORT modelNumber, bool locked)
{
    // Models below 7 or above 254 get the fourth handset picture without any table lookup.
    if (modelNumber < 7 || modelNumber > 254) {
        return locked ? IconHandsetDLocked : IconHandsetD;
    }
    // The first range that holds the model wins. For example, 46 falls in 45 to 47 and gets
    // IconHandsetD, or IconHandsetDLocked when locked.
    for (const auto& range : kModelIcons) {
        if (modelNumber >= range.first && modelNumber <= range.last) {
            return locked ? range.locked : range.plain;
        }
    }
    // A model from 7 to 254 that is in no range, such as 100, shows the board.
    return locked ? IconBoardLocked : IconBoard;
}

PortViewLine PortViewDisplay(const PortViewData& data, LONG rfType)
{
    const std::string& name = data.portName;
    switch (data.state) {
    case noPhone:
        // Only under filter 1 does a port without a phone show "No Phone Connected" even when the
        // MSP is ready; under every other filter it shows the board line.
        if (data.mspReady && rfType != 1) {
            return boardLine(data);
        }
        return {name + "  " + kTextNoPhone, IconConnector};
    case downloadPort: return {name + "  " + kTextDownload, IconDownload};
    case diagPort:
        // Filter 2 hides the phone's details, so the line falls back to the board line, or to the
        // no-phone line when the MSP is not ready.
        if (rfType == 2) {
            return data.mspReady ? boardLine(data) : PortViewLine{name + "  " + kTextNoPhone, IconConnector};
        }
        // The full line is the name, model name, ESN text and version directory, separated by two
        // spaces. A locked model 33 gets IconHandsetDLocked.
        return {name + "  " + data.modelName + "  " + data.esnText + "  (" + data.versionDirectory + ")",
            ModelIcon(data.modelNumber, data.locked)};
    case unavailablePort: return {name + "  " + kTextUnavailable, IconPortUnavailable};
    // Covers noPorts and any other state.
    default: return {name + "  " + kTextNoPorts, IconConnector};
    }
}

} // namespace vemo::controls::composite
