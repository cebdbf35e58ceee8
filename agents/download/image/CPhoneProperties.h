// What the download needs to know of a phone model: its flash type, chip
// family and the flash programmer to load, chosen from the phone's mode,
// the programmer index, the boot mode type and the model. The tables are
// constant (phone_tables.cpp); every member is static and thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "platform/win32_types.h"

class CPhoneProperties {
public:
    // Flash types of the model-properties table.
    static constexpr DWORD kNorFlash = 1;
    static constexpr DWORD kNandFlash = 2;
    // The phone modes in which the boot loader answers (enPhoneMode).
    static constexpr DWORD kModeDownload = 2;
    static constexpr DWORD kModeStreamDownload = 6;

    // Each throws CPhonePropertiesExcp 5 for a model the table lacks.
    static DWORD GetFlashType(DWORD model);
    static DWORD GetChipFamily(DWORD model);
    static DWORD GetModelClass(DWORD model);
    // True for models of chip families 9, 10, 11, 16 and 19, and for models
    // the table does not know.
    static bool IsSpecialFamilyModel(DWORD model);

    // The programmer file for a phone:
    // 1. in download or stream-download mode: the chip-type table by
    //    dloadArmprg (the default row for an index it lacks);
    // 2. else with both MSP flags: the MSP programmer (flags untouched);
    // 3. else with a boot mode type of 1 to 4: the chip family's NAND or NOR
    //    column for that variant; NAND = NAND flash, multi-image = variant
    //    2 or 3;
    // 4. else (boot mode type 0): the model programmer table, or the default
    //    programmer with both flags clear.
    // Throws CPhonePropertiesExcp for what the tables cannot answer.
    static std::string GetProgrammerFile(bool mspFlag, bool mspRequest, DWORD model, DWORD phoneMode, DWORD dloadArmprg,
        bool& nand, bool& multiImage, DWORD bootModeType);

    static std::string GetDefaultProgrammerFile();
    static std::string GetBannerProgrammerFile();

    // Where a download loads the programmer `file` from: `folder`/`file`.
    // The tables' names are this system's own, so a name may stand for no
    // programmer that was installed: that throws CPhonePropertiesExcp 7
    // whose text names the file and the folder.
    static std::filesystem::path LocateProgrammerFile(const std::filesystem::path& folder, const std::string& file);
};
