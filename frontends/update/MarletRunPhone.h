// What the update run asks of the phone library, one call per library
// function it uses, so that the run works over libsarn_frontends in the
// program and over a scripted phone in tests. The library's implementation
// (makeSarnMarletRunPhone) forwards each call. Members are called from the
// run's worker and from the dialog's thread; the service programming code
// passes through to the library and is never kept or written anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CNvItemFile;
typedef void* SarnContextHandle;

namespace vemo::marlet {

// The arguments of one multi-image download, in the library's order.
struct MultiImageRequest {
    std::array<std::string, 13> images; // slot order; 9 to 12 empty
    bool overridePartitionTable = false;
    bool trustedMode = false;
    std::string spc;
    bool clearErrorLog = true;
    std::string nvBackupFile; // empty: no NV backup by the agent
    bool overrideModelCheck = true;
    bool skipReset = false;
    bool useCustomFlashProgrammer = true;
    std::int32_t flashProgrammer = 19;
    std::int32_t imageMask = 0;
};

class MarletRunPhone {
public:
    virtual ~MarletRunPhone() = default;
    virtual bool IsPhoneConnected(SarnContextHandle handle) = 0;
    virtual bool DownloadPing(SarnContextHandle handle) = 0;
    // The software build text of the extended build id; false without a reply.
    virtual bool ReadSoftwareBuild(SarnContextHandle handle, std::string& build) = 0;
    // Item `item` into `data` (128 bytes); false when the request failed.
    virtual bool ReadNvItem(SarnContextHandle handle, std::uint16_t item, std::uint8_t* data,
        std::uint16_t& status) = 0;
    // The phone's own backup of its NV items inside itself.
    virtual bool NvCnvDiagBackup(SarnContextHandle handle) = 0;
    // The request to switch to download mode.
    virtual bool DiagDownload(SarnContextHandle handle) = 0;
    virtual bool Control(SarnContextHandle handle, int mode) = 0;
    virtual bool UploadMultiImage(SarnContextHandle handle, const MultiImageRequest& request) = 0;
    virtual bool DownloadZrnFile(SarnContextHandle handle, const std::string& zrnFile, const std::string& spc) = 0;
    virtual bool UploadZrnFile(SarnContextHandle handle, const std::string& zrnFile, const std::string& spc,
        bool autoRestore, bool skipReset, bool allowEsnMismatch, bool skipModelCheck) = 0;
    // The error flag of the last download request; its text into `text`.
    virtual bool DownloadErrorInfo(SarnContextHandle handle, std::string& text) = 0;
    // What the phone server's download agent said of the last download
    // request's failure (the file it lacked, where it looked, its log);
    // empty when it said nothing.
    virtual std::string DownloadFailureReport(SarnContextHandle handle) = 0;
    // Ends the download request running on the handle (any thread).
    virtual bool AbortDownload(SarnContextHandle handle) = 0;
    // The BRT backup and restore of the NV item file, set up by the run.
    virtual bool BackupNvItems(CNvItemFile& file) = 0;
    virtual bool RestoreNvItems(CNvItemFile& file) = 0;
};

// The phone through the front ends' build of the client library.
std::shared_ptr<MarletRunPhone> makeSarnMarletRunPhone();

} // namespace vemo::marlet
