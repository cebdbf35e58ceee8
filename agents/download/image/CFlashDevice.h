// The flash of the phone being written: a known part picked by the id and
// kind the phone reports, or a layout the phone describes sector by sector.
// Gives the sector that holds an address. Plain value, owned by the download
// protocol; one thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/win32_types.h"

struct FlashSector {
    DWORD start;
    DWORD size;
};

class CFlashDevice {
public:
    static constexpr BYTE kCodeFromParameters = 254;
    static constexpr BYTE kCodeNone = 255;
    static constexpr DWORD kUnknownDevice = 0xB3;
    static constexpr WORD kNoSector = 0xFFFF;

    CFlashDevice() { Reset(); }

    // No sectors, "None", size 0, code 255.
    void Reset();
    // 0 for a known part; 0xB3 for an unknown one, after a reset (a few
    // unknown ids leave the device as it was).
    DWORD SetFromId(DWORD id, DWORD kind);
    // Consecutive sectors of the given sizes from `start` (at most 0xFFFF).
    void SetFromParameters(DWORD start, std::span<const DWORD> sizes, std::string name);

    // Last sector's start + size - first sector's start; 0 without sectors.
    DWORD GetSpan() const;
    // The index of the sector holding `address`, or 0xFFFF.
    WORD FindSector(DWORD address) const;

    const std::vector<FlashSector>& GetSectors() const { return sectors_; }
    const std::string& GetName() const { return name_; }
    DWORD GetDeviceSize() const { return deviceSize_; }
    WORD GetSectorCount() const { return sectorCount_; }
    BYTE GetDeviceCode() const { return deviceCode_; }
    DWORD GetTotalSize() const { return totalSize_; }

private:
    std::vector<FlashSector> sectors_;
    std::string name_;
    DWORD deviceSize_ = 0;
    WORD sectorCount_ = 0;
    BYTE deviceCode_ = kCodeNone;
    DWORD totalSize_ = 0;
};
