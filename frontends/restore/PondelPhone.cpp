/*
 * Binds PondelPhone to the SARN library: each override forwards to one library function and turns
 * its non-zero result into true. NV restoring goes through CNvItemFile instead of a single library
 * call. useServerMode is the dialog's default server-mode call.
 */
#include "frontends/restore/PondelPhone.h"

#include "client/sarn/sarn_frontends.h"
#include "frontends/common/CNvItemFile.h"

namespace vemo::pondel {
namespace {

// Reports EFS progress as handled (1) and shows nothing, because only the download-status callback
// is the caller's.
unsigned char efsProgressDoesNothing(const char*, uint8_t, uint16_t, uint8_t, uint8_t, uint32_t, uint32_t, void*)
{
    return 1;
}

void messagesAreIgnored(unsigned short, unsigned char*, void*)
{
}

class SarnPondelPhone final : public PondelPhone {
public:
    SarnContextHandle OpenPhonePort(std::uint16_t port) override { return SARN_OpenPhonePort(port); }
    bool IsPhoneConnected(SarnContextHandle handle) override { return SARN_IsPhoneConnected(handle) != 0; }
    void ConfigureCallBacks(SarnContextHandle handle, SarnSwdEventCallback downloadEvent) override
    {
        SARN_ConfigureCallBacks(handle, efsProgressDoesNothing, downloadEvent, messagesAreIgnored);
    }
    bool UploadCEFS_File2(SarnContextHandle handle, const std::string& image, const std::string& partition,
        std::int32_t programmer) override
    {
        return SARN_UploadCEFS_File2(handle, image.c_str(), partition.c_str(), programmer) != 0;
    }
    bool DownloadFailed(SarnContextHandle handle) override
    {
        // error starts at 0, so the result is false unless the library sets the flag.
        SarnBool error = 0;
        char text[255] = {};
        SARN_SoftwareDownload_GetErrorInfo(handle, &error, text, sizeof text);
        return error != 0;
    }
    bool ReadNvItem(SarnContextHandle handle, std::uint16_t item, std::uint8_t* data, std::uint16_t& status) override
    {
        // 128 is the length the library may write, so the caller's buffer must hold that much, as
        // ReadPhoneImei's does.
        return SARN_DIAG_NV_READ_F(handle, item, data, 128, &status) != 0;
    }
    bool Control(SarnContextHandle handle, int mode) override { return SARN_DIAG_CONTROL_F(handle, mode) != 0; }
    bool RestoreNvItems(SarnContextHandle handle, const std::string& brtFile, NvProgress progress) override
    {
        CNvItemFile file;
        file.SetHandle(handle);
        // The BRT file goes in as the second file name with the first one empty. Restore then
        // writes its items through the handle set above and reports progress to the moved
        // callback.
        file.SetFiles("", brtFile);
        file.SetProgressCallback(std::move(progress));
        return file.Restore();
    }
    void ClosePhonePort(SarnContextHandle handle) override { SARN_ClosePhonePort(handle); }
};

} // namespace

std::shared_ptr<PondelPhone> makeSarnPondelPhone()
{
    return std::make_shared<SarnPondelPhone>();
}

void useServerMode()
{
    SARN_SetServerMode(1);
}

} // namespace vemo::pondel
