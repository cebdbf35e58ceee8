/*
 * Describes flash parts as ordered sector lists. SetFromId looks up a built-in layout by part id
 * and kind, and SetFromParameters builds a layout from a start address and a list of sizes.
 * GetSpan and FindSector answer questions about whichever list was set last. Built-in layouts are
 * written as runs of equal sectors and expanded in address order.
 */
#include "agents/download/image/CFlashDevice.h"

namespace {

// `count` sectors of `size` bytes each, laid back to back from `start`.
struct Run {
    DWORD count;
    DWORD start;
    DWORD size;
};

std::vector<FlashSector> expand(std::initializer_list<Run> runs)
{
    std::vector<FlashSector> sectors;
    for (const Run& run : runs) {
        for (DWORD i = 0; i < run.count; ++i) {
            // {3, 0x80000, 0x20000} gives sectors at 0x80000, 0xA0000 and 0xC0000.
            sectors.push_back({run.start + i * run.size, run.size});
        }
    }
    return sectors;
}

// The boot block at the top of the 1 MiB parts.
constexpr Run kTopBoot[] = {{1, 0xF8000, 0x2000}, {1, 0xFA000, 0x2000}, {1, 0xFC000, 0x4000}};

// The boot sectors are added after the runs, so the list stays in rising address order and ends at
// 0x100000.
std::vector<FlashSector> withTopBoot(std::initializer_list<Run> runs)
{
    auto sectors = expand(runs);
    for (const Run& run : kTopBoot) {
        sectors.push_back({run.start, run.size});
    }
    return sectors;
}

// Any combination of id and kind not listed gives an empty list, which SetFromId treats as an
// unknown part.
std::vector<FlashSector> knownSectors(DWORD id, DWORD kind)
{
    if (kind == 1) {
        switch (id) {
        case 0: // Intel 28F400
            // Three 128 KiB sectors from 0x80000 and one 96 KiB sector reach 0xF8000, where the
            // boot block begins.
            return withTopBoot({{3, 0x80000, 0x20000}, {1, 0xE0000, 0x18000}});
        case 1: // AMD Am29F400
        case 3: // AMD Am29LV400T
            return withTopBoot({{7, 0x80000, 0x10000}, {1, 0xF0000, 0x8000}});
        }
    } else if (kind == 2 || kind == 3) {
        switch (id) {
        case 2: // Intel 28F800BV-T
            return withTopBoot({{1, 0x10000, 0x10000}, {6, 0x20000, 0x20000}, {1, 0xE0000, 0x18000}});
        case 4: // AMD Am29LV800T
            return withTopBoot({{14, 0x10000, 0x10000}, {1, 0xF0000, 0x8000}});
        case 9:
        case 10:
        // Fourteen 64 KiB sectors from 0x10000, then eight 8 KiB sectors up to 0x100000, with no
        // separate boot block.
        case 11: return expand({{14, 0x10000, 0x10000}, {8, 0xF0000, 0x2000}});
        }
    } else if (kind == 4 && id >= 12 && id <= 14) {
        // 28 × 64 KiB from 0 covers 0x1C0000, which matches deviceSizeOfKind(4).
        return expand({{28, 0, 0x10000}});
    }
    return {};
}

const char* partName(DWORD id)
{
    switch (id) {
    case 0: return "Intel 28F400";
    case 1: return "AMD Am29F400";
    case 2: return "Intel 28F800BV-T";
    case 3: return "AMD Am29LV400T";
    case 4: return "AMD Am29LV800T";
    case 9: return "Intel 28F800B3-T";
    case 10: return "Intel 28F160B3-T";
    case 11: return "Sharp LH28F800BG-LT";
    case 12: return "Mitsubishi 29GT161";
    case 13: return "AMD Am29DL163";
    case 14: return "Fujitsu 29DL162";
    default: return "None";
    }
}

DWORD deviceSizeOfKind(DWORD kind)
{
    switch (kind) {
    case 1: return 0x80000;
    case 2:
    case 3: return 0x100000;
    case 4: return 0x1C0000;
    default: return 0;
    }
}

} // namespace

void CFlashDevice::Reset()
{
    sectors_.clear();
    name_ = "None";
    deviceSize_ = 0;
    sectorCount_ = 0;
    deviceCode_ = kCodeNone;
    totalSize_ = 0;
}

DWORD CFlashDevice::SetFromId(DWORD id, DWORD kind)
{
    auto sectors = knownSectors(id, kind);
    if (sectors.empty()) {
        // These ids are answered as unknown without touching the device.
        const bool keep = ((kind == 2 || kind == 3) && id == 15) || (kind == 4 && (id == 10 || id == 16));
        if (!keep) {
            Reset();
        }
        return kUnknownDevice;
    }
    sectors_ = std::move(sectors);
    name_ = partName(id);
    deviceSize_ = deviceSizeOfKind(kind);
    sectorCount_ = static_cast<WORD>(sectors_.size());
    deviceCode_ = static_cast<BYTE>(id);
    totalSize_ = 0;
    for (const FlashSector& sector : sectors_) {
        totalSize_ += sector.size;
    }
    return 0;
}

void CFlashDevice::SetFromParameters(DWORD start, std::span<const DWORD> sizes, std::string name)
{
    // The count is capped at kNoSector, so every real index stays below the "no sector" value
    // FindSector returns.
    const size_t count = sizes.size() < kNoSector ? sizes.size() : kNoSector;
    sectors_.clear();
    sectors_.reserve(count);
    totalSize_ = 0;
    DWORD address = start;
    for (size_t i = 0; i < count; ++i) {
        sectors_.push_back({address, sizes[i]});
        address += sizes[i];
        totalSize_ += sizes[i];
    }
    sectorCount_ = static_cast<WORD>(count);
    name_ = std::move(name);
    // deviceSize_ is left as it was.
    deviceCode_ = kCodeFromParameters;
}

DWORD CFlashDevice::GetSpan() const
{
    if (sectors_.empty()) {
        return 0;
    }
    // The built-in layout for kind 1, id 0 gives 0x100000 - 0x80000 = 0x80000.
    return sectors_.back().start + sectors_.back().size - sectors_.front().start;
}

WORD CFlashDevice::FindSector(DWORD address) const
{
    for (size_t i = 0; i < sectors_.size(); ++i) {
        // Comparing address - start with size avoids overflowing start + size near the top of the
        // DWORD range.
        if (address >= sectors_[i].start && address - sectors_[i].start < sectors_[i].size) {
            return static_cast<WORD>(i);
        }
    }
    return kNoSector;
}
