// The constant NV item tables of the backup and the family rows that choose
// them. Shared read-only by every CNvBackupList; any thread.
#pragma once

#include <cstddef>

#include "platform/win32_types.h"

namespace nvbackup {

// Ends every table; the NV item numbers in use lie below it.
inline constexpr WORD kNvListEnd = 3640;
inline constexpr int kTableCount = 73;

// Tables the list appends by rule rather than by family row.
inline constexpr int kNamSettingsTable = 1;
inline constexpr int kUpLinkInfoTable = 6;
inline constexpr int kCarrierInfoTable = 9;
inline constexpr int kRoamMessageTable = 10;
inline constexpr int kGeneralSettingsTable = 11;
inline constexpr int kCalibrationTable = 12;
inline constexpr int kVersionTable = 29;
inline constexpr int kHdrPasswordTable = 73;

struct RowEntry {
    BYTE table;
    WORD count;
};

struct FamilyRow {
    WORD family;
    const RowEntry* entries;
    std::size_t size;
};

// kTables[n] is table n (1..73), ended by kNvListEnd; kTables[0] is null.
extern const WORD* const kTables[kTableCount + 1];
extern const FamilyRow kFamilyRows[];
extern const std::size_t kFamilyRowCount;
// For every family code without a row of its own.
extern const FamilyRow kDefaultFamilyRow;

// The row of a family code (the default row for an unlisted code).
const FamilyRow& FindFamilyRow(WORD family);
// The number of items of table n before its end marker.
std::size_t TableLength(int table);

} // namespace nvbackup
