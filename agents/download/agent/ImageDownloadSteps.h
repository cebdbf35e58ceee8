// The flash steps the image downloads take from the rest of the agent: the
// flash-programmer choice, loading and start, the Kelb and streaming
// protocol objects, the boot loader written before an image, the NV backup
// into the request's storage and the EFS data-partition build. The boot
// loader, multi-image and CEFS downloads and the hex and PBN/MBN roads of
// the local download all reach them through this one set, which the agent
// holds (COrvelDownloadAgent::SetImageDownloadSteps). The bodies here call
// the agent's own routines; tests derive from it and replace members.
// Called on the operation's thread only.
#pragma once

#include <memory>
#include <string>

#include "agents/download/agent/CDownloadProtocol.h"
#include "interfaces/orvel_phone.h"
#include "platform/win32_types.h"

class CImageHeaderFormat;
struct IStorage;
class CPhoneImage;

namespace vemo::download {

class COrvelDownloadAgent;

// Which event a programmer routine reports on, and how it fails.
enum class ProgrammerEvents {
    MultiImage, // MIDownloadStatus; failures throw CDownloadException
    BootLoader, // BootDownloadStatus; failures report (103, detail), false
    Download, // DownloadEvent; failures report (103, detail), false
};

// What the programmer selection chose.
struct ProgrammerChoice {
    std::string path;
    bool nand = false; // a programmer for NAND flash
    bool multiImage = false; // a programmer of the multi-image download
    bool notCustom = true; // the table's programmer, not a custom file beside the image
};

class ImageDownloadSteps {
public:
    explicit ImageDownloadSteps(COrvelDownloadAgent& agent)
        : agent_(agent)
    {
    }
    virtual ~ImageDownloadSteps() = default;
    ImageDownloadSteps(const ImageDownloadSteps&) = delete;
    ImageDownloadSteps& operator=(const ImageDownloadSteps&) = delete;

    // The flash programmer for the phone and the image; throws
    // CDownloadException (103, 110 or 712) when there is none.
    virtual ProgrammerChoice SelectProgrammer(LONG useCustomArmprg, DWORD model, enPhoneMode mode, LONG dloadArmprg,
        ULONG bootModeType, const CImageHeaderFormat* format, const std::string& imageFile);
    // The programmer file read as Intel HEX; null after a failure it has
    // reported on `events` (which throw for the multi-image downloads).
    virtual std::unique_ptr<CPhoneImage> LoadProgrammer(const std::string& path, ProgrammerEvents events,
        int formatKind);
    // Sends the programmer into a phone that waits in download mode and
    // starts it, with its steps and failures on `events`; false after a
    // failure it has reported (or an abort).
    virtual bool StartProgrammer(CPhoneImage& programmer, ProgrammerEvents events);
    // A new Kelb flash-programmer protocol object, not yet bound (the hex
    // images of kind 1 are written over it).
    virtual std::unique_ptr<CDownloadProtocol> MakeKelbProtocol();
    // A new streaming protocol object, not yet bound: the multi-image
    // writer (each image whole, with its own progress) or the standard
    // one; null when none can be made.
    virtual std::unique_ptr<CDownloadProtocol> MakeStreamingProtocol(bool multiImage);
    // Writes the boot loader of a HEX file over the running programmer
    // (erasing the flash first when asked); false after it has reported
    // its failure on BootDownloadStatus.
    virtual bool WriteBootLoaderFile(const std::string& path, bool erase);
    // Saves the phone's NV items into the storage with the SPC; false after
    // it has reported its failure on NvBackupEvent.
    virtual bool BackupNvItems(IStorage* storage, const std::string& spc);
    // The EFS data partition of a bundle after the download.
    virtual bool CleanDataPartition();
    virtual bool LoadEfsFilesToDataPartition();

protected:
    COrvelDownloadAgent& agent_;
};

} // namespace vemo::download
