/*
 * Forwards MarletRunPhone's calls to the SARN client library, reporting its non-zero results as
 * true. The texts the library returns are read through fixed-size buffers. NV backup and restore
 * are left to CNvItemFile. makeSarnMarletRunPhone hands out a new instance on each call.
 */
#include "frontends/update/MarletRunPhone.h"

#include <cstring>

#include "client/sarn/sarn_frontends.h"
#include "frontends/common/CNvItemFile.h"

namespace vemo::marlet {
namespace {

const char* textOrNull(const std::string& text)
{
    // An empty text gives a literal empty string; any other text gives the string's own
    // characters.
    return text.empty() ? "" : text.c_str();
}

class SarnMarletRunPhone final : public MarletRunPhone {
public:
    bool IsPhoneConnected(SarnContextHandle handle) override { return SARN_IsPhoneConnected(handle) != 0; }
    bool DownloadPing(SarnContextHandle handle) override { return SARN_DOWNLOAD_Ping(handle) != 0; }
    bool ReadSoftwareBuild(SarnContextHandle handle, std::string& build) override
    {
        uint32_t hardware = 0;
        uint32_t model = 0;
        char software[512] = {};
        char modelText[512] = {};
        // The buffer must be at least the library's text size, and this is checked at compile
        // time. The strnlen below keeps the copy inside the buffer even without a terminator.
        static_assert(sizeof software >= SARN_EXT_BUILD_ID_TEXT_SIZE);
        if (SARN_DIAG_EXT_BUILD_ID_F(handle, &hardware, &model, software, modelText) == 0) {
            return false;
        }
        build.assign(software, ::strnlen(software, sizeof software));
        return true;
    }
    bool ReadNvItem(SarnContextHandle handle, std::uint16_t item, std::uint8_t* data, std::uint16_t& status) override
    {
        // The library gets 128 as the data length, so `data` must have room for 128 bytes.
        return SARN_DIAG_NV_READ_F(handle, item, data, 128, &status) != 0;
    }
    bool NvCnvDiagBackup(SarnContextHandle handle) override { return SARN_DIAG_NV_CNV_DIAG_BACKUP_F(handle) != 0; }
    bool DiagDownload(SarnContextHandle handle) override { return SARN_DIAG_DLOAD_F(handle) != 0; }
    bool Control(SarnContextHandle handle, int mode) override
    {
        // The int mode is converted to the library's mode_enum_type as it stands.
        return SARN_DIAG_CONTROL_F(handle, static_cast<mode_enum_type>(mode)) != 0;
    }
    bool UploadMultiImage(SarnContextHandle handle, const MultiImageRequest& request) override
    {
        // The library takes exactly thirteen image paths in order, so request.images needs at
        // least indexes 0 through 12.
        const auto& image = request.images;
        return SARN_UploadMultiImage(handle, image[0].c_str(), image[1].c_str(), image[2].c_str(), image[3].c_str(),
                   image[4].c_str(), image[5].c_str(), image[6].c_str(), image[7].c_str(), image[8].c_str(),
                   image[9].c_str(), image[10].c_str(), image[11].c_str(), image[12].c_str(),
                   request.overridePartitionTable, request.trustedMode, request.spc.c_str(), request.clearErrorLog,
                   textOrNull(request.nvBackupFile), request.overrideModelCheck, request.skipReset,
                   request.useCustomFlashProgrammer, request.flashProgrammer, request.imageMask)
            != 0;
    }
    bool DownloadZrnFile(SarnContextHandle handle, const std::string& zrnFile, const std::string& spc) override
    {
        // Both texts go to the library as they stand, an empty SPC included.
        return SARN_DownloadZrnFile(handle, zrnFile.c_str(), spc.c_str()) != 0;
    }
    bool UploadZrnFile(SarnContextHandle handle, const std::string& zrnFile, const std::string& spc, bool autoRestore,
        bool skipReset, bool allowEsnMismatch, bool skipModelCheck) override
    {
        return SARN_UploadZrnFile(handle, zrnFile.c_str(), spc.c_str(), autoRestore, skipReset, allowEsnMismatch,
                   skipModelCheck)
            != 0;
    }
    bool DownloadErrorInfo(SarnContextHandle handle, std::string& text) override
    {
        // The report's flag is false before the call: nothing written
        // leaves it so.
        SarnBool error = 0;
        char buffer[254] = {};
        SARN_SoftwareDownload_GetErrorInfo(handle, &error, buffer, sizeof buffer);
        // The text is cut at its first zero byte, or at 254 characters when there is none.
        text.assign(buffer, ::strnlen(buffer, sizeof buffer));
        return error != 0;
    }
    std::string DownloadFailureReport(SarnContextHandle handle) override
    {
        char buffer[4096] = {};
        SARN_SoftwareDownload_GetFailureReport(handle, buffer, sizeof buffer);
        // The result is the text up to the first zero byte, at most 4096 characters; a report the
        // library leaves unwritten gives an empty string.
        return std::string(buffer, ::strnlen(buffer, sizeof buffer));
    }
    bool AbortDownload(SarnContextHandle handle) override { return SARN_AbortSW_DownloadOperation(handle) != 0; }
    // Backup and restore go through the NV item file itself, not through a context handle.
    bool BackupNvItems(CNvItemFile& file) override { return file.Backup(); }
    bool RestoreNvItems(CNvItemFile& file) override { return file.Restore(); }
};

} // namespace

std::shared_ptr<MarletRunPhone> makeSarnMarletRunPhone()
{
    return std::make_shared<SarnMarletRunPhone>();
}

} // namespace vemo::marlet
