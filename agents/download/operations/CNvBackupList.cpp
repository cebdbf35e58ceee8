/*
 * Builds and walks the list of NV items a backup reads. Build fills entries_ with (table, count)
 * pairs in a fixed order: calibration, version, the family's row from the shared tables, general
 * settings, then tables chosen by family number and feature-mask bits. Build then resets the
 * cursor. Next walks the list item by item, giving each item of a table once for every index from
 * 0 to count - 1, so Build must run before Next. Entries only point into the constant tables.
 */
#include "agents/download/operations/CNvBackupList.h"

#include <algorithm>

#include "agents/download/operations/nv_backup_tables.h"
#include "platform/registry/registry.h"

namespace nvbackup {

// The binary search needs kFamilyRows sorted by ascending family. A family not listed gets
// kDefaultFamilyRow instead of an error.
const FamilyRow& FindFamilyRow(WORD family)
{
    const FamilyRow* end = kFamilyRows + kFamilyRowCount;
    const FamilyRow* row = std::lower_bound(kFamilyRows, end, family,
        [](const FamilyRow& candidate, WORD code) { return candidate.family < code; });
    return row != end && row->family == family ? *row : kDefaultFamilyRow;
}

// Counts the items before the kNvListEnd terminator, so every table must end with one.
std::size_t TableLength(int table)
{
    const WORD* items = kTables[table];
    std::size_t length = 0;
    while (items[length] != kNvListEnd) {
        ++length;
    }
    return length;
}

} // namespace nvbackup

namespace {

constexpr const char* kSettingsKey = "Software\\Tessovar\\Vemo Software Download\\Settings";
constexpr const char* kHdrPasswordValue = "Backup HDR PW Items";

} // namespace

CNvBackupList::CNvBackupList()
    : hdrPasswordItems_(ReadBackupHdrPwSetting())
{
}

CNvBackupList::CNvBackupList(bool hdrPasswordItems)
    : hdrPasswordItems_(hdrPasswordItems)
{
}

CNvBackupList::~CNvBackupList()
{
    Clear();
}

bool CNvBackupList::ReadBackupHdrPwSetting()
{
    HKEY key = nullptr;
    // A key that cannot be opened reads as false.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    // The value's type is not examined: any value of four bytes counts.
    DWORD value = 0;
    DWORD size = sizeof(value);
    LONG status = RegQueryValueEx(key, kHdrPasswordValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A missing value reads as false, and so does one longer than four bytes, because
    // RegQueryValueEx then fails for lack of room.
    return status == ERROR_SUCCESS && value != 0;
}

bool CNvBackupList::IsCalibrationItem(WORD item)
{
    // A linear scan of the calibration table, up to its kNvListEnd terminator.
    for (const WORD* p = nvbackup::kTables[nvbackup::kCalibrationTable]; *p != nvbackup::kNvListEnd; ++p) {
        if (*p == item) {
            return true;
        }
    }
    return false;
}

void CNvBackupList::Append(int table, WORD count)
{
    entries_.push_back({nvbackup::kTables[table], count});
}

bool CNvBackupList::Build(WORD family, const BYTE (&featureMask)[kFeatureMaskSize])
{
    using namespace nvbackup;
    Clear();
    // The calibration and version tables always come first, with one index each.
    Append(kCalibrationTable, 1);
    Append(kVersionTable, 1);
    const FamilyRow& row = FindFamilyRow(family);
    for (std::size_t i = 0; i < row.size; ++i) {
        const RowEntry& entry = row.entries[i];
        bool last = i + 1 == row.size;
        // The HDR password table is skipped only when it is the last entry of the row and the
        // setting is off; anywhere else in the row it is kept.
        if (last && entry.table == kHdrPasswordTable && !hdrPasswordItems_) {
            continue;
        }
        Append(entry.table, entry.count);
    }
    Append(kGeneralSettingsTable, 1);
    // Families 21 and 22 add the carrier info table with three indexes.
    if (family == 21 || family == 22) {
        Append(kCarrierInfoTable, 3);
    }
    // Bit 0x40 of feature byte 10 adds the uplink table with 2 indexes; bit 0x40 of byte 43 adds
    // the roam message table with 6.
    if (featureMask[10] & 0x40) {
        Append(kUpLinkInfoTable, 2);
    }
    if (featureMask[43] & 0x40) {
        Append(kRoamMessageTable, 6);
    }
    currentEntry_ = 0;
    // At least three entries were appended above (calibration, version, general settings), so
    // front() has an element.
    currentItem_ = entries_.front().table;
    currentIndex_ = 0;
    // Stored as a WORD, so a total above 65535 would wrap.
    total_ = TotalCount();
    return true;
}

bool CNvBackupList::Next(WORD& item, BYTE& index)
{
    if (currentItem_ == nullptr) {
        return false;
    }
    // Once the current item has given all its indexes, the cursor moves to the next item of the
    // same table, at index 0. For a table {A, B} with count 2, the pairs are (A,0), (A,1), (B,0),
    // (B,1).
    if (currentIndex_ >= entries_[currentEntry_].count) {
        currentIndex_ = 0;
        ++currentItem_;
    }
    // A loop rather than one step: an entry whose table is empty (none is
    // today) or whose count is 0 must not yield a pair.
    while (*currentItem_ == nvbackup::kNvListEnd || entries_[currentEntry_].count == 0) {
        // Past the last entry, currentItem_ becomes null, so every later call returns false at
        // once.
        if (++currentEntry_ >= entries_.size()) {
            currentItem_ = nullptr;
            return false;
        }
        currentItem_ = entries_[currentEntry_].table;
        currentIndex_ = 0;
    }
    item = *currentItem_;
    // The index is a BYTE; the counts appended in Build are at most 6.
    index = currentIndex_++;
    return true;
}

WORD CNvBackupList::TotalCount() const
{
    std::size_t total = 0;
    for (const Entry& entry : entries_) {
        std::size_t length = 0;
        while (entry.table[length] != nvbackup::kNvListEnd) {
            ++length;
        }
        total += length * entry.count;
    }
    // length * count is summed over all entries and then cut to 16 bits.
    return static_cast<WORD>(total);
}

// After Clear, Next returns false until Build runs again.
void CNvBackupList::Clear()
{
    entries_.clear();
    currentEntry_ = 0;
    currentItem_ = nullptr;
    currentIndex_ = 0;
    total_ = 0;
}
