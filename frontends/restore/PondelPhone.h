// What the restore flow asks of the phone library, one call per library
// function it uses, so that the flow runs over libsarn_frontends in the
// program and over a scripted phone in tests. The library's implementation
// (makeSarnPondelPhone) forwards each call; every member may be called from
// the restore worker while the dialog's thread lives on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef void* SarnContextHandle;
typedef unsigned char (*SarnSwdEventCallback)(unsigned char* eventRecord);

namespace vemo::pondel {

class PondelPhone {
public:
    using NvProgress = std::function<void(int itemNumber, int percent)>;

    virtual ~PondelPhone() = default;
    virtual SarnContextHandle OpenPhonePort(std::uint16_t port) = 0;
    virtual bool IsPhoneConnected(SarnContextHandle handle) = 0;
    // The download-status callback; the EFS and message callbacks do nothing.
    virtual void ConfigureCallBacks(SarnContextHandle handle, SarnSwdEventCallback downloadEvent) = 0;
    virtual bool UploadCEFS_File2(SarnContextHandle handle, const std::string& image, const std::string& partition,
        std::int32_t programmer) = 0;
    // The error flag of the last download (its text is read and dropped).
    virtual bool DownloadFailed(SarnContextHandle handle) = 0;
    // Item `item` into `data` (128 bytes); false when the request failed.
    virtual bool ReadNvItem(SarnContextHandle handle, std::uint16_t item, std::uint8_t* data,
        std::uint16_t& status) = 0;
    virtual bool Control(SarnContextHandle handle, int mode) = 0;
    // The BRT file's items written to the phone (CNvItemFile::Restore).
    virtual bool RestoreNvItems(SarnContextHandle handle, const std::string& brtFile, NvProgress progress) = 0;
    virtual void ClosePhonePort(SarnContextHandle handle) = 0;
};

// The phone through the front ends' build of the client library.
std::shared_ptr<PondelPhone> makeSarnPondelPhone();
// SARN_SetServerMode with 1.
void useServerMode();

} // namespace vemo::pondel
