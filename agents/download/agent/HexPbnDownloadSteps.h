// The flash steps that the hex and PBN/MBN image downloads take from the
// rest of the agent: the two protocol objects, the flash-programmer
// selection and start, the boot loader written before an image, the NV
// backup into the request's storage and the EFS data-partition build. The agent holds
// one set (COrvelDownloadAgent::SetHexPbnSteps); tests hand it fakes.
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

// What the programmer selection chose.
struct SelectedProgrammer {
    std::string path;
    bool nand = false;       // a programmer for NAND flash
    bool multiImage = false; // a programmer of the multi-image download
    bool notCustom = true;   // the table's programmer, not a custom file beside the image
};

class HexPbnDownloadSteps {
public:
    virtual ~HexPbnDownloadSteps() = default;

    // A new Kelb flash-programmer protocol object, not yet bound (the
    // images of kind 1 are written over it).
    virtual std::unique_ptr<CDownloadProtocol> MakeKelbProtocol() = 0;
    // Sends the programmer into a phone that waits in download mode and
    // starts it, with its steps and failures on DownloadEvent; false after
    // a failure it has reported (or an abort).
    virtual bool StartProgrammer(CPhoneImage& programmer) = 0;
    // A new streaming protocol object with the whole-image writer.
    virtual std::unique_ptr<CDownloadProtocol> MakeStreamingProtocol() = 0;
    // The flash programmer for the phone and the image; throws
    // CDownloadException (103, 110 or 712) when there is none.
    virtual SelectedProgrammer SelectProgrammerFile(LONG useCustomArmprg, DWORD model, enPhoneMode mode,
        LONG dloadArmprg, ULONG bootModeType, const CImageHeaderFormat* format, const std::string& imageFile) = 0;
    // Writes the boot loader over the running programmer (erasing the
    // flash first when asked); false after it has reported its failure
    // on BootDownloadStatus.
    virtual bool WriteBootLoaderFile(const std::string& path, bool erase) = 0;
    // Saves the phone's NV items into the storage with the SPC; false after
    // it has reported its failure on NvBackupEvent.
    virtual bool BackupNvItems(IStorage* storage, const std::string& spc) = 0;
    // The EFS data partition of a bundle after the download.
    virtual bool CleanDataPartition() = 0;
    virtual bool LoadEfsFilesToDataPartition() = 0;
};

} // namespace vemo::download
