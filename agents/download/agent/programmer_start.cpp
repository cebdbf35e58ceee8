// The flash programmer of a download: choosing its file, reading it as
// Intel HEX and starting it in a phone that waits in download mode through
// the Kelb protocol.
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>

#include "agents/download/agent/CKelbProtocol.h"
#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/agent_files.h"
#include "agents/download/image/CImageHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/CPhoneProperties.h"
#include "agents/download/image/CPhonePropertiesExcp.h"
#include "agents/download/image/PhoneImageException.h"

namespace vemo::download {

namespace {

// The size of the image a programmer is read into.
constexpr DWORD kProgrammerImageKiB = 64;

using TableLookup = std::function<std::string(bool& nand, bool& multiImage)>;

bool isRegularFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The folder of a file as the client named it; empty for a bare name, so
// that nothing is looked up in the process's current folder.
std::filesystem::path folderOf(const std::string& file)
{
    return std::filesystem::path(file).parent_path();
}

} // namespace

void COrvelDownloadAgent::ProgrammerPhoneFacts(enPhoneMode& mode, DWORD& model)
{
    mode = modeNone;
    model = 0;
    const com::ComPtr<IOrvelPhone> phone = operationPhone();
    if (!phone || FAILED(phone->get_PhoneMode(&mode))) {
        mode = modeNone;
        return;
    }
    if (!isDiagnosticMode(mode)) {
        return;
    }
    const auto info = PhoneModule<IOrvelModPhoneInfo>(phone.Get(), pmPhoneInfo);
    BYTE value = 0;
    if (info && SUCCEEDED(info->get_MobileModel(&value))) {
        model = value;
    }
}

namespace {

std::filesystem::path selectProgrammer(LONG useCustomArmprg, const std::string& imageFile,
    const std::filesystem::path& dataFolder, const TableLookup& lookup, bool& nand, bool& multiImage, bool& notCustom)
{
    const std::filesystem::path imageFolder = folderOf(imageFile);
    std::filesystem::path custom;
    if (useCustomArmprg != 0 && !imageFolder.empty()) {
        const auto candidate = imageFolder / CPhoneProperties::GetDefaultProgrammerFile();
        if (isRegularFile(candidate)) {
            custom = candidate;
        }
    }
    nand = false;
    multiImage = false;
    std::string name;
    try {
        name = lookup(nand, multiImage);
    } catch (const CPhonePropertiesExcp&) {
        throw CDownloadException::Failed(dlstatus::kDetailNoProgrammer);
    }
    // A table entry is a bare file name; it never reaches outside the folders.
    const std::filesystem::path bare(name);
    if (name.empty() || bare.filename() != bare || name == "." || name == "..") {
        throw CDownloadException::Failed(dlstatus::kDetailNoProgrammer);
    }
    if (!custom.empty()) {
        notCustom = false;
        return custom;
    }
    notCustom = true;
    if (!imageFolder.empty() && isRegularFile(imageFolder / bare)) {
        return imageFolder / bare;
    }
    if (dataFolder.empty()) {
        throw CDownloadException::Failed(dlstatus::kDetailProgrammerSelection);
    }
    // Not tested here: a missing file shows when it is opened.
    return dataFolder / bare;
}

} // namespace

namespace {

// Either kind of format object answers the table lookup the same way.
template <class Format>
std::filesystem::path selectWith(const Format* format, LONG useCustomArmprg, DWORD model, enPhoneMode phoneMode,
    LONG dloadArmprg, ULONG bootModeType, const std::string& imageFile, bool& nand, bool& multiImage, bool& notCustom)
{
    if (format == nullptr) {
        throw CDownloadException::Failed(dlstatus::kDetailProgrammerSelection);
    }
    return selectProgrammer(
        useCustomArmprg, imageFile, COrvelDownloadAgent::DataFolder(),
        [&](bool& n, bool& m) {
            return format->GetProgrammerFile(false, false, model, static_cast<DWORD>(phoneMode),
                static_cast<DWORD>(dloadArmprg), n, m, bootModeType);
        },
        nand, multiImage, notCustom);
}

} // namespace

std::filesystem::path COrvelDownloadAgent::SelectProgrammerFile(LONG useCustomArmprg, DWORD model,
    enPhoneMode phoneMode, LONG dloadArmprg, ULONG bootModeType, const CImageHeaderFormat* format,
    const std::string& imageFile, bool& nand, bool& multiImage, bool& notCustom)
{
    return selectWith(format, useCustomArmprg, model, phoneMode, dloadArmprg, bootModeType, imageFile, nand, multiImage,
        notCustom);
}

std::filesystem::path COrvelDownloadAgent::SelectProgrammerFile(LONG useCustomArmprg, DWORD model,
    enPhoneMode phoneMode, LONG dloadArmprg, ULONG bootModeType, const CImageHeaderSelector* format,
    const std::string& imageFile, bool& nand, bool& multiImage, bool& notCustom)
{
    return selectWith(format, useCustomArmprg, model, phoneMode, dloadArmprg, bootModeType, imageFile, nand, multiImage,
        notCustom);
}

std::string COrvelDownloadAgent::ProgrammerOpenReason(const std::filesystem::path& path, int error)
{
    const std::string cause = error != 0 ? std::generic_category().message(error) : "not a readable file";
    std::string text = "the flash programmer " + path.string()
        + (error == ENOENT ? " was not found (" : " cannot be read (") + cause + ")";
    const std::filesystem::path folder = DataFolder();
    if ((folder / path.filename()).lexically_normal() != path.lexically_normal()) {
        return text; // a custom programmer, or one beside the image
    }
    // The agent runs in the server: its environment, not the client's,
    // names the folder.
    if (DataFolderSetting() != nullptr) {
        text += ": flash programmers come from the download agent's data folder, " + folder.string()
            + ", which VEMO_DOWNLOAD_DATA_DIR names in the server's environment";
        return error == ENOENT ? text + "; put the programmer there" : text;
    }
    text += ": flash programmers come from the download agent's data folder, which is " + folder.string()
        + " when the server starts without VEMO_DOWNLOAD_DATA_DIR";
    if (error == ENOENT) {
        text += "; put the programmer there, or set VEMO_DOWNLOAD_DATA_DIR to the folder that holds it before the "
                "server starts";
    }
    return text;
}

DWORD COrvelDownloadAgent::ProgrammerOpenFailure(bool boot, int formatKind)
{
    return boot || formatKind != CImageHeaderFormat::kIntel ? dlstatus::kDetailArmProgrammerOpen
                                                            : dlstatus::kDetailProgrammerSelection;
}

std::unique_ptr<CPhoneImage> COrvelDownloadAgent::LoadProgrammerImage(const std::filesystem::path& path,
    ProgrammerEvents events, int formatKind)
{
    const auto fail = [&](DWORD detail) -> std::unique_ptr<CPhoneImage> {
        switch (events) {
        case ProgrammerEvents::MultiImage: throw CDownloadException::Failed(detail);
        case ProgrammerEvents::BootLoader: FireBootDownloadStatus(dlstatus::kFailed, detail); break;
        case ProgrammerEvents::Download: FireDownloadEvent(dlstatus::kFailed, static_cast<USHORT>(detail)); break;
        }
        return nullptr;
    };
    File file(std::fopen(path.c_str(), "r"));
    if (!file) {
        NoteFailureReason(ProgrammerOpenReason(path, errno));
        debugLog_.Write("ERROR: Error opening flashprg file.\n");
        return fail(ProgrammerOpenFailure(events == ProgrammerEvents::BootLoader, formatKind));
    }
    try {
        auto image = std::make_unique<CMemoryPhoneImage>(kProgrammerImageKiB, std::make_unique<CIntelHexFormat>());
        if (image->GetFormat()->Read(*image, file.get())) {
            return image;
        }
    } catch (const PhoneImageException&) {
        // a record outside the programmer's 64 KiB: not a programmer
    }
    debugLog_.Write("Failed to load phone image.\n");
    return fail(dlstatus::kDetailProgrammerNotHex);
}

bool COrvelDownloadAgent::StartProgrammerWithKelb(CPhoneImage& image, ProgrammerEvents events)
{
    const com::ComPtr<IOrvelPhone> phone = operationPhone();
    enPhoneMode mode = modeNone;
    if (!phone || FAILED(phone->get_PhoneMode(&mode)) || mode != modeDownload) {
        return true;
    }
    // The protocol object lives until this routine ends, however it ends.
    struct ActiveProtocol {
        COrvelDownloadAgent& agent;
        ~ActiveProtocol() { agent.ClearActiveProtocol(); }
    } active{*this};
    auto made = std::make_unique<CKelbProtocol>();
    made->Bind(this, &debugLog_, instanceId());
    auto* kelb = static_cast<CKelbProtocol*>(SetActiveProtocol(std::move(made)));

    const auto step = [&](DWORD code) {
        switch (events) {
        case ProgrammerEvents::MultiImage: FireMIDownloadStatus(code, 0); break;
        case ProgrammerEvents::BootLoader: FireBootDownloadStatus(code, 0); break;
        case ProgrammerEvents::Download: FireDownloadEvent(code, 0, 0); break;
        }
    };
    const auto fail = [&](DWORD detail) {
        // An abort ends the operation quietly; every other failure is told.
        const bool quiet = IsAborted();
        switch (events) {
        case ProgrammerEvents::MultiImage:
            throw quiet ? CDownloadException::Quiet() : CDownloadException::Failed(detail);
        case ProgrammerEvents::BootLoader:
            if (!quiet) {
                FireBootDownloadStatus(dlstatus::kFailed, detail);
            }
            break;
        case ProgrammerEvents::Download:
            if (!quiet) {
                FireDownloadEvent(dlstatus::kFailed, static_cast<USHORT>(detail));
            }
            break;
        }
        return false;
    };

    if (!kelb->Attach(phone.Get(), nullptr)) {
        return fail(dlstatus::kDetailDownloadMode);
    }
    step(dlstatus::kStepContactPhone);
    if (!kelb->Ping()) {
        return fail(dlstatus::kDetailNoPing);
    }
    step(dlstatus::kStepRequestParameters);
    if (!kelb->Handshake(0, 2, 2)) {
        debugLog_.Write("Could not get the protocol parameters from the phone.\n");
        return fail(dlstatus::kDetailNoHandshake);
    }
    if (KelbProgrammerRunning(kelb->protocolVersion(), kelb->flashDevice())) {
        debugLog_.Write("The flash programmer already runs.\n");
        return true;
    }
    bool written = false;
    try {
        written = kelb->DownloadImage(image.GetStart(0), image.GetSize(0), image);
    } catch (const PhoneImageException&) {
        return fail(dlstatus::kDetailProgrammerNotHex);
    }
    if (!written) {
        // The phone never took the programmer.
        return fail(dlstatus::kDetailWriteFailed);
    }
    step(dlstatus::kStepStartProgrammer);
    if (!kelb->Go(image.GetEntry())) {
        if (IsAborted()) {
            // The abort cut the wait for the go's acknowledgement, not the
            // go: the phone most likely runs the programmer now, and the
            // next operation must not speak to it as to the boot loader
            // (the port's detection corrects a phone that did not take it).
            phone->SetPhoneMode(modeStreamDownload, 0, 0);
        }
        return fail(dlstatus::kDetailProgrammerGo);
    }
    return true;
}

} // namespace vemo::download
