// Which NV items a backup reads from a phone, and how many indexes of each:
// built once for a phone family and its feature mask, then walked once by
// the backup operation's thread. The tables are shared constant data; a
// list only refers to them.
#pragma once

#include <vector>

#include "platform/win32_types.h"

class CNvBackupList {
public:
    static constexpr int kFeatureMaskSize = 54;

    // Reads the "Backup HDR PW Items" setting.
    CNvBackupList();
    // Takes the setting as given (no settings store involved).
    explicit CNvBackupList(bool hdrPasswordItems);
    ~CNvBackupList();
    CNvBackupList(const CNvBackupList&) = delete;
    CNvBackupList& operator=(const CNvBackupList&) = delete;

    // Assembles the entries for the family; never fails (an unlisted
    // family gets the default row).
    bool Build(WORD family, const BYTE (&featureMask)[kFeatureMaskSize]);
    // The next (item, index) pair; false once the list is exhausted.
    bool Next(WORD& item, BYTE& index);
    // The number of (item, index) pairs of the list.
    WORD TotalCount() const;
    bool HdrPasswordItems() const { return hdrPasswordItems_; }
    void Clear();

    // True when the item is one of the per-unit calibration items, which
    // may not be written into another phone.
    static bool IsCalibrationItem(WORD item);
    // HKEY_CURRENT_USER "Software\Tessovar\Vemo Software Download\Settings"
    // "Backup HDR PW Items": true when it reads as a non-zero 32-bit value;
    // any failure reads as false.
    static bool ReadBackupHdrPwSetting();

private:
    struct Entry {
        const WORD* table;
        WORD count;
    };

    void Append(int table, WORD count);

    std::vector<Entry> entries_;
    std::size_t currentEntry_ = 0;
    const WORD* currentItem_ = nullptr;
    BYTE currentIndex_ = 0;
    WORD total_ = 0;
    bool hdrPasswordItems_;
};
