/*
 * Answers model questions from constant tables: findModel binary-searches the model-properties
 * rows, so they must be sorted by model, and the getters throw kUnknownModel through modelOrThrow.
 * GetProgrammerFile picks a programmer name through a fixed order of tests and, for table answers,
 * sets the nand and multi-image out-flags. LocateProgrammerFile turns such a name into a path
 * inside a given folder, refusing anything that is not a bare file name there.
 */
#include "agents/download/image/CPhoneProperties.h"

#include <algorithm>

#include "agents/download/image/CPhonePropertiesExcp.h"
#include "agents/download/image/phone_tables.h"

namespace tables = vemo::image::tables;

namespace {

const tables::ModelProperties* findModel(DWORD model)
{
    const auto rows = tables::modelProperties();
    // lower_bound finds the first row not below model, and the equality test turns a near miss
    // into null. Example: rows 10, 20, 30 and model 25 land on 30, which does not match.
    const auto row = std::lower_bound(rows.begin(), rows.end(), model,
        [](const tables::ModelProperties& entry, DWORD wanted) { return entry.model < wanted; });
    return row != rows.end() && row->model == model ? &*row : nullptr;
}

const tables::ModelProperties& modelOrThrow(DWORD model)
{
    const tables::ModelProperties* row = findModel(model);
    if (row == nullptr) {
        throw CPhonePropertiesExcp(CPhonePropertiesExcp::kUnknownModel);
    }
    return *row;
}

// Copies a row's flags into the caller's out-parameters and returns its file name.
std::string fromTable(const tables::Programmer& programmer, bool& nand, bool& multiImage)
{
    nand = programmer.nand;
    multiImage = programmer.multiImage;
    return programmer.file;
}

} // namespace

DWORD CPhoneProperties::GetFlashType(DWORD model)
{
    return modelOrThrow(model).flashType;
}

DWORD CPhoneProperties::GetChipFamily(DWORD model)
{
    return modelOrThrow(model).chipFamily;
}

DWORD CPhoneProperties::GetModelClass(DWORD model)
{
    return modelOrThrow(model).modelClass;
}

bool CPhoneProperties::IsSpecialFamilyModel(DWORD model)
{
    const tables::ModelProperties* row = findModel(model);
    if (row == nullptr) {
        // An unknown model counts as special instead of throwing.
        return true;
    }
    switch (row->chipFamily) {
    case 9:
    case 10:
    case 11:
    case 16:
    case 19: return true;
    default: return false;
    }
}

std::string CPhoneProperties::GetProgrammerFile(bool mspFlag, bool mspRequest, DWORD model, DWORD phoneMode,
    DWORD dloadArmprg, bool& nand, bool& multiImage, DWORD bootModeType)
{
    if (phoneMode == kModeDownload || phoneMode == kModeStreamDownload) {
        const auto rows = tables::chipTypeProgrammers();
        // Row 0 is the fallback: an index of 0 or at or past the table's end picks it. Example:
        // with 5 rows, dloadArmprg 7 uses row 0.
        const size_t index = dloadArmprg >= 1 && dloadArmprg < rows.size() ? dloadArmprg : 0;
        return fromTable(rows[index], nand, multiImage);
    }
    // This answer leaves nand and multiImage as the caller set them.
    if (mspFlag && mspRequest) {
        return tables::kMspProgrammer;
    }
    if (bootModeType == 0) {
        // Ranges are inclusive and the first match wins, so table order decides overlaps.
        for (const auto& entry : tables::modelProgrammers()) {
            if (model >= entry.firstModel && model <= entry.lastModel) {
                return fromTable(entry.programmer, nand, multiImage);
            }
        }
        nand = false;
        multiImage = false;
        return tables::kDefaultProgrammer;
    }

    const tables::ModelProperties& row = modelOrThrow(model);
    if (row.flashType != kNorFlash && row.flashType != kNandFlash) {
        throw CPhonePropertiesExcp(CPhonePropertiesExcp::kBadFlashType);
    }
    const auto families = tables::familyProgrammers();
    const auto family = std::find_if(families.begin(), families.end(),
        [&](const tables::FamilyProgrammers& entry) { return entry.chipFamily == row.chipFamily; });
    if (family == families.end()) {
        throw CPhonePropertiesExcp(CPhonePropertiesExcp::kNoFamilyRow);
    }
    // Type 0 returned above, so passing here means 1 to 4 and bootModeType - 1 indexes columns 0
    // to 3. Example: type 3 on NAND reads family->nand[2] and reports multi-image.
    if (bootModeType > 4) {
        throw CPhonePropertiesExcp(CPhonePropertiesExcp::kBadVariant);
    }
    const char* name = row.flashType == kNandFlash ? family->nand[bootModeType - 1] : family->nor[bootModeType - 1];
    if (name == nullptr) {
        throw CPhonePropertiesExcp(CPhonePropertiesExcp::kNoName);
    }
    nand = row.flashType == kNandFlash;
    multiImage = bootModeType == 2 || bootModeType == 3;
    return name;
}

std::string CPhoneProperties::GetDefaultProgrammerFile()
{
    return tables::kDefaultProgrammer;
}

std::string CPhoneProperties::GetBannerProgrammerFile()
{
    return tables::kBannerProgrammer;
}

std::filesystem::path CPhoneProperties::LocateProgrammerFile(const std::filesystem::path& folder,
    const std::string& file)
{
    // A bare file name only: a table entry never reaches outside the folder.
    const std::filesystem::path name(file);
    std::error_code error;
    // filename() equals the whole path only for a single component, so "sub/x.bin" (filename
    // "x.bin") throws; "." and ".." are single components and need their own test.
    if (file.empty() || name.filename() != name || file == "." || file == "..") {
        throw CPhonePropertiesExcp(CPhonePropertiesExcp::kNoProgrammerFile,
            "programmer file \"" + file + "\" is not a file name");
    }
    const std::filesystem::path path = folder / name;
    // The error_code overload reports a missing or unreadable path as false instead of throwing,
    // so both end in kNoProgrammerFile.
    if (!std::filesystem::is_regular_file(path, error)) {
        throw CPhonePropertiesExcp(CPhonePropertiesExcp::kNoProgrammerFile,
            "programmer file " + file + " not found in " + folder.string());
    }
    return path;
}
