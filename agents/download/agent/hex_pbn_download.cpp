// The hex image download and the PBN/MBN image download: the two roads of
// the local download that write a phone image over the flash programmer.
// Both run on the operation's thread as members of the agent. A step that
// fails throws CDownloadException; the top of each road turns it into its
// one DownloadEvent (103, detail), or into nothing for a quiet end (an
// abort, or a step that has reported itself).
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/agent_waits.h"
#include "agents/download/agent/phone_back_wait.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/efscfg/CEfsConfigFile.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CIntelHexFormat.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/CRawFileImage.h"
#include "agents/download/image/PhoneImageException.h"
#include "agents/download/operations/CImageScrambler.h"
#include "agents/download/operations/DownloadStatus.h"
#include "agents/download/operations/image_checks.h"
#include "com/bstr.h"
#include "platform/file.h"
#include "platform/file_mapping.h"
#include "platform/time_scale.h"

namespace vemo::download {

namespace {

using namespace dlstatus;

// Steps and details that only the image downloads report.
constexpr DWORD kStepImageDecoded = 106;
constexpr DWORD kStepIntelInterpreter = 108;
constexpr DWORD kStepArmInterpreter = 109;
constexpr DWORD kStepVerifyImage = 222;
constexpr DWORD kStepRemoteFileOpen = 102;
constexpr DWORD kStepImageFull = 238;
constexpr DWORD kDetailScrambling = 177;
constexpr DWORD kDetailFamilyMismatch = 190;
constexpr DWORD kDetailModelMismatch = 191;
constexpr DWORD kDetailImageDigest = 223;
constexpr DWORD kDetailHardware = 236;
constexpr DWORD kDetailEmptyRemoteFile = 603;
constexpr DWORD kDetailCounterFile = 604;

constexpr DWORD kHexImageKiB = 68000;
constexpr DWORD kPhoneBackMs = 240000;
constexpr WORD kNoFamily = 0xFFFF;
constexpr const char* kCounterFileName = "$SYS_RMT.COUNT";

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One run of an image download: the phone, the steps and the request.
class ImageRoad {
public:
    ImageRoad(COrvelDownloadAgent& agent, SHORT instanceId)
        : agent_(agent)
        , steps_(agent.imageSteps())
        , instanceId_(instanceId)
        , log_(agent.debugLog())
        , phone_(agent.operationPhone())
    {
        agent.SetStatusEvent(COrvelDownloadAgent::StatusEvent::download);
    }

    // Runs `body`; turns what it throws into the road's result and event.
    template <class Body> bool Run(Body&& body, DWORD imageExceptionDetail)
    {
        try {
            return body();
        } catch (const CDownloadException& failure) {
            if (!failure.IsQuiet() && !agent_.IsAborted()) {
                Event(failure.status, failure.detail);
            }
        } catch (const PhoneImageException&) {
            Event(kFailed, imageExceptionDetail);
        } catch (const std::exception& error) {
            log_.Write("Unexpected error: %s\n", error.what());
            Event(kFailed, kDetailUnexpected);
        } catch (...) {
            log_.Write("Unexpected error\n");
            Event(kFailed, kDetailUnexpected);
        }
        return false;
    }

    void Event(DWORD status, DWORD error = 0) { Event(status, error, kNoProgress, 0, 0, {}); }
    void Event(DWORD status, DWORD error, USHORT percent, USHORT block, ULONG address, const std::string& text)
    {
        agent_.FireDownloadEvent(status, static_cast<USHORT>(error), percent, block, address, text);
    }
    [[noreturn]] static void Fail(DWORD detail) { throw CDownloadException::Failed(detail); }
    [[noreturn]] static void Quiet() { throw CDownloadException::Quiet(); }
    // An abort ends the operation at the next step without an event.
    void StepBoundary()
    {
        if (agent_.IsAborted()) {
            Quiet();
        }
    }

    // The operation's phone (the agent's, taken for the whole run); a
    // missing one fails the step.
    IOrvelPhone* Phone()
    {
        if (!phone_) {
            Fail(kDetailProgrammerSelection);
        }
        return phone_.Get();
    }

    // The phone's mode and (in a diagnostic mode) model at the start.
    void ReadStartState()
    {
        if (FAILED(Phone()->get_PhoneMode(&startMode_))) {
            Fail(kDetailProgrammerSelection);
        }
        if (isDiagnosticMode(startMode_)) {
            LONG model = 0;
            if (FAILED(Phone()->get_MobileModel(&model))) {
                Fail(kDetailProgrammerSelection);
            }
            startModel_ = static_cast<DWORD>(model) & 0xFFFF;
        }
    }

    void SelectProgrammer(LONG useCustomArmprg, LONG dloadArmprg, const CImageHeaderFormat* format,
        const std::string& imageFile)
    {
        const ULONG bootModeType = agent_.TakeBootModeType();
        try {
            programmer_ = steps_.SelectProgrammer(useCustomArmprg, startModel_, startMode_, dloadArmprg, bootModeType,
                format, imageFile);
        } catch (const CDownloadException&) {
            throw;
        } catch (const std::exception&) {
            Fail(kDetailUnexpected);
        }
        agent_.FireReportLoaderStatus(baseName(programmer_.path), useCustomArmprg, programmer_.notCustom ? 1 : 0);
    }

    // The programmer file read as Intel HEX; `kind` of the image chooses
    // the detail of a file that cannot be opened.
    void LoadProgrammer(int kind)
    {
        programmerImage_ = steps_.LoadProgrammer(programmer_.path, ProgrammerEvents::Download, kind);
        if (!programmerImage_) {
            Quiet(); // reported
        }
    }

    // True when the phone already waits in a download mode.
    bool InDownloadMode()
    {
        enPhoneMode mode = modeNone;
        if (FAILED(Phone()->get_PhoneMode(&mode))) {
            return false;
        }
        return mode == modeDownload || mode == modeStreamDownload;
    }

    com::ComPtr<IOrvelModPhoneInfo> PhoneInfo()
    {
        auto info = PhoneModule<IOrvelModPhoneInfo>(Phone(), pmPhoneInfo);
        if (!info) {
            Fail(kDetailNoPhoneInfo);
        }
        return info;
    }

    // Locks the phone; unless it already waits in a download mode: the
    // ping, the phone's model from its phone-info module (a read that
    // fails ends the operation as the missing module does, never
    // silently), the image's `checks` with that module and model, the SPC
    // or the backup, and the switch to download mode.
    template <class Checks> void PrepareDownloadMode(IStorage* storage, const std::string& spc, Checks&& checks)
    {
        agent_.LockPhoneOnce();
        if (InDownloadMode()) {
            return;
        }
        StepBoundary();
        agent_.SendDiagPing();
        auto info = PhoneInfo();
        BYTE phoneModel = 0;
        if (FAILED(info->get_MobileModel(&phoneModel))) {
            Fail(kDetailNoPhoneInfo);
        }
        checks(*info.Get(), phoneModel);
        StepBoundary();
        agent_.SendSpcOrBackup(storage, spc);
        StepBoundary();
        agent_.EnterDownloadMode();
    }

    // A write or erase the phone did not take ends with (103, 219) so
    // that the client learns of it; an abort stays quiet.
    [[noreturn]] void WriteFailed()
    {
        if (agent_.IsAborted()) {
            Quiet();
        }
        Fail(kDetailWriteFailed);
    }

    CDownloadProtocol* MakeActive(std::unique_ptr<CDownloadProtocol> protocol)
    {
        if (!protocol) {
            Fail(kDetailUnexpected);
        }
        protocol->Bind(&agent_, &log_, instanceId_);
        return agent_.SetActiveProtocol(std::move(protocol));
    }

    // Sends and starts the programmer when the phone waits in download mode.
    void StartProgrammer()
    {
        StepBoundary();
        if (!steps_.StartProgrammer(*programmerImage_, ProgrammerEvents::Download)) {
            Quiet(); // reported, or aborted
        }
        agent_.ClearActiveProtocol();
    }

    // The boot loader of the request or of DownloadBootLoaderBeforeImage,
    // written before the image.
    void BootLoaderBeforeImage(const std::string& bootLoaderPath)
    {
        StepBoundary();
        // A stored name (one stored after the local download looked) is a
        // client's name too: resolved by its own caller's rule.
        std::string bootLoader = bootLoaderPath;
        if (bootLoader.empty()) {
            bool trusted = false;
            const std::string stored = agent_.bootLoaderBeforeImage(&trusted);
            bootLoader = agent_.ClientFileName(stored, trusted, "boot loader");
            if (bootLoader.empty() && !stored.empty()) {
                agent_.ClearBootLoaderBeforeImage();
                agent_.FireBootDownloadStatus(kFailed, kDetailImageOpen);
                Quiet();
            }
        }
        bool erase = false;
        if (agent_.TakeEraseFlashBeforeDownload() != 0) {
            if (!programmer_.nand) {
                agent_.FireBootDownloadStatus(kFailed, kDetailEraseNorPhone);
                Quiet();
            }
            if (bootLoader.empty()) {
                agent_.FireBootDownloadStatus(kFailed, kDetailEraseWithoutBootLoader);
                Quiet();
            }
            erase = true;
        }
        if (bootLoader.empty()) {
            return;
        }
        if (!programmer_.nand) {
            agent_.FireBootDownloadStatus(kFailed, kDetailNotNandOtherMode);
            Quiet();
        }
        const bool written = steps_.WriteBootLoaderFile(bootLoader, erase);
        agent_.ClearBootLoaderBeforeImage();
        if (!written) {
            Quiet();
        }
    }

    // The boot loader to be written before the image, opened now, before
    // the phone is switched: one that cannot be opened fails as its write
    // would (a NOR programmer's refusal stays at its step).
    void CheckBootLoaderFile(const std::string& bootLoaderPath)
    {
        const std::string bootLoader = bootLoaderPath.empty() ? agent_.bootLoaderBeforeImage() : bootLoaderPath;
        if (bootLoader.empty() || !programmer_.nand) {
            return;
        }
        if (auto opened = platform::FileMapping::open(bootLoader, false); !opened) {
            log_.Write("ERROR: %s\n", opened.error().message().c_str());
            agent_.ClearBootLoaderBeforeImage();
            agent_.FireBootDownloadStatus(kFailed, kDetailImageOpen);
            Quiet();
        }
    }

    // Attach and handshake of the image's protocol.
    CDownloadProtocol* OpenImageProtocol(std::unique_ptr<CDownloadProtocol> made)
    {
        StepBoundary();
        CDownloadProtocol* protocol = MakeActive(std::move(made));
        if (!protocol->Attach(Phone(), nullptr)) {
            log_.Write("Could not intialize the protocol stack.\n");
            Fail(kDetailStreamingAttach);
        }
        Event(kStepRequestParameters, 0, 0, 0, 0, {});
        if (!protocol->Handshake(programmer_.nand ? 3 : 1, 2, 2)) {
            log_.Write("Could not get the protocol from the phone.\n");
            Fail(kDetailNoHandshake);
        }
        return protocol;
    }

    void ReportFlashDevice(CDownloadProtocol& protocol)
    {
        CFlashDevice& device = protocol.flashDevice();
        const BYTE code = device.GetDeviceCode();
        if (code == CFlashDevice::kCodeNone) {
            Fail(kDetailNoFlashDevice);
        }
        if (code == CFlashDevice::kCodeFromParameters) {
            Event(kStepFlashDeviceName, 0, 0, 0, 0, device.GetName());
        } else {
            Event(kStepFlashDeviceCode, 0, 0, 0, code, {});
        }
    }

    // Opens (NAND), writes with `write`, closes (NAND), resets.
    template <class Write> void WriteImage(CDownloadProtocol& protocol, Write&& write)
    {
        StepBoundary();
        if (programmer_.nand && !protocol.Open(kOpenForImage)) {
            Fail(kDetailDownloaderOpen);
        }
        if (!write()) {
            if (programmer_.nand) {
                protocol.Close();
            }
            WriteFailed();
        }
        if (programmer_.nand && !protocol.Close()) {
            Fail(kDetailDownloaderClose);
        }
        protocol.Reset();
        agent_.ClearActiveProtocol();
        Event(kStepContactPhone);
    }

    // Polls the phone's mode every second until `done` accepts it; a read
    // that fails counts as modeNone. 240 s at most.
    template <class Done> void WaitForPhone(Done&& done)
    {
        const auto limit = scaledWait(kPhoneBackMs);
        const auto period = scaledWait(kPollMs);
        const PhoneBack result = pollPhoneMode(
            phone_.Get(), limit, [&] { std::this_thread::sleep_for(period); }, [&] { return agent_.IsAborted(); },
            std::forward<Done>(done));
        if (result == PhoneBack::aborted) {
            Quiet();
        }
        if (result == PhoneBack::timedOut) {
            Fail(kDetailNoCommunication);
        }
    }

    // Waits for the phone after the download, clears its error log, builds
    // a bundle's data partition, asks for an automatic restore when the NV
    // version changed, resets a bundle's phone and reports completion.
    bool AfterDownload(bool bundle, bool clearErrorLog, IStorage* storage, WORD imageModel, bool skipReset)
    {
        WaitForPhone(
            [](enPhoneMode mode) { return mode != modeNone && mode != modeDownload && mode != modeStreamDownload; });
        if (clearErrorLog) {
            agent_.ClearPhoneErrorLog();
        }
        if (bundle) {
            StepBoundary();
            if (!steps_.CleanDataPartition()) {
                Fail(kDetailEfsClean);
            }
            if (!steps_.LoadEfsFilesToDataPartition()) {
                Fail(kDetailEfsLoad);
            }
        }
        if (storage != nullptr && imageModel != imagecheck::kAnyModel) {
            vemo::backup::ZrnMobileProperties stored;
            {
                CZrnPhoneStorage configuration;
                // Properties that cannot be read are never compared.
                if (!configuration.Attach(storage, true) || !configuration.ReadMobileProperties(stored)) {
                    Fail(kDetailZrnStorage);
                }
                configuration.Detach(false);
            }
            auto info = PhoneInfo();
            BYTE major = 0;
            BYTE minor = 0;
            if (FAILED(info->get_NvMajorVer(&major)) || FAILED(info->get_NvMinorVer(&minor))) {
                Fail(kDetailNoPhoneInfo);
            }
            if (major != stored.nvMajorVersion || minor != stored.nvMinorVersion) {
                agent_.FireDoAutoRestore();
                return true;
            }
        }
        if (bundle && !skipReset) {
            Event(kStepResetPhone);
            if (FAILED(Phone()->SetPhoneMode(modeReset, kModeTimeout, 0))) {
                Fail(kDetailFinalReset);
            }
            Event(kStepContactPhone);
            WaitForPhone([](enPhoneMode mode) { return mode != modeNone; });
        }
        Event(kStepDownloadComplete);
        return true;
    }

    COrvelDownloadAgent& agent_;
    ImageDownloadSteps& steps_;
    SHORT instanceId_;
    CDebugLog& log_;
    com::ComPtr<IOrvelPhone> phone_;
    enPhoneMode startMode_ = modeNone;
    DWORD startModel_ = 0;
    ProgrammerChoice programmer_;
    std::unique_ptr<CPhoneImage> programmerImage_;
};

// The count written after a phone count: one more, where 0xFFFFFFFF
// (never a valid count) becomes 0.
DWORD NextDownloadCount(DWORD phoneCount)
{
    const DWORD next = phoneCount + 1;
    return next == 0xFFFFFFFF ? 0 : next;
}

// Writes the eight upper-case hex digits of `count` into a new file,
// readable by its owner only.
bool WriteCounterFile(const std::filesystem::path& path, DWORD count)
{
    std::FILE* file = platform::createPrivateStream(path);
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fprintf(file, "%08X", static_cast<unsigned>(count)) == 8;
    return std::fclose(file) == 0 && written;
}

// A. The hex image, decoded and unscrambled.
std::unique_ptr<CMemoryPhoneImage> ReadHexImage(ImageRoad& road, CDebugLog& log, const std::string& hexImagePath)
{
    std::FILE* file = std::fopen(hexImagePath.c_str(), "r");
    if (file == nullptr) {
        ImageRoad::Fail(kDetailImageOpen);
    }
    log.Write("Download Operation\n");
    std::unique_ptr<CMemoryPhoneImage> image;
    bool read = false;
    try {
        image = std::make_unique<CMemoryPhoneImage>(kHexImageKiB, std::make_unique<CIntelHexFormat>());
        road.Event(kStepDecodeHexBootImage);
        log.Write("Decoding Hex Image\n");
        read = image->GetFormat()->Read(*image, file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    if (!read) {
        ImageRoad::Fail(kDetailHexRead);
    }
    road.Event(kStepImageDecoded);

    const CImageScrambler scrambler;
    const int method = scrambler.DetectAndUnscramble(*image);
    if (method == CImageScrambler::kUnrecognisable) {
        log.Write("Scrambling Method:\tUnknown\n");
        ImageRoad::Fail(kDetailScrambling);
    }
    if (method == CImageScrambler::kNotScrambled) {
        log.Write("Scrambling Method:\tNone\n");
    } else if (const auto* found = scrambler.Find(method)) {
        log.Write("Scrambling Method:\t%s\n", found->Name());
    }
    return image;
}

// The remote files of a bundle's efs.cfg placed into the image; a file
// that cannot be placed ends the download after its own event.
void PlaceRemoteFiles(COrvelDownloadAgent& agent, ImageRoad& road, CEfsConfigFile& efsConfig, CMemoryPhoneImage& image)
{
    CDebugLog& log = agent.debugLog();
    log.Write("Load EFS remote files to Phone Image.\n");
    switch (efsConfig.LoadRemoteFilesIntoImage(image, agent.OperationTempFolder())) {
    case CEfsConfigFile::kCannotOpen:
        road.Event(kStepRemoteFileOpen);
        log.Write("ERROR: At least one remote file can't be opened and not loaded.\n");
        ImageRoad::Quiet();
    case CEfsConfigFile::kNoRoom:
        road.Event(kStepImageFull);
        log.Write("ERROR: Phone Image full, at least one remote file not loaded.\n");
        ImageRoad::Quiet();
    case CEfsConfigFile::kEmptyFile:
        road.Event(kFailed, kDetailEmptyRemoteFile);
        log.Write("ERROR: A zero length remote file found.\n");
        ImageRoad::Quiet();
    default: break;
    }
}

// The phone's family against the image's (unless the check is overridden).
void CheckFamilyOfImage(ImageRoad& road, WORD family, CMemoryPhoneImage& image)
{
    DWORD expected = 0;
    if (!imagecheck::CheckImageFamily(family, image, expected)) {
        road.Event(kFailed, kDetailFamilyMismatch, kNoProgress, family, expected, {});
        ImageRoad::Quiet();
    }
}

// An image of header version 3 or later carries the phone's next download
// count; the count's file goes to the phone with the bundle's EFS files.
void StampDownloadCount(COrvelDownloadAgent& agent, CDownloadProtocol& protocol, CImageHeaderSelector& header,
    CMemoryPhoneImage& image, CEfsConfigFile* efsConfig)
{
    DWORD phoneCount = 0;
    if (!protocol.GetDownloadCounter(phoneCount)) {
        ImageRoad::Fail(kDetailFamilyModel);
    }
    const DWORD count = NextDownloadCount(phoneCount);
    header.GetFormat()->SetExtension(image, count);
    if (!WriteCounterFile(agent.OperationTempFolder() / kCounterFileName, count)) {
        ImageRoad::Fail(kDetailCounterFile);
    }
    if (efsConfig != nullptr) {
        auto entry = std::make_unique<CEfsConfigEntry>();
        entry->isFile = 1;
        entry->localName = kCounterFileName;
        entry->efsPath = kCounterFileName;
        entry->writeMode = 1;
        efsConfig->fileEntries.push_back(std::move(entry));
    }
}

} // namespace

bool COrvelDownloadAgent::HexImageDownload(const std::string& fileName, const std::string& hexImagePath,
    const std::string& bootLoaderPath, bool bundle, const std::string& spc, bool clearErrorLog, IStorage* storage,
    bool overrideModelCheck, bool skipReset, LONG useCustomArmprg, LONG dloadArmprg, CEfsConfigFile* efsConfig)
{
    ImageRoad road(*this, instanceId());
    CDebugLog& log = debugLog();
    return road.Run(
        [&] {
            // A. The image: decoded, unscrambled, verified, a bundle's
            // remote files placed.
            const std::unique_ptr<CMemoryPhoneImage> image = ReadHexImage(road, log, hexImagePath);
            road.Event(kStepVerifyImage);
            CImageHeaderSelector& header = image->GetHeaderSelector();
            if (!header.VerifyDigest()) {
                ImageRoad::Fail(kDetailImageDigest);
            }
            const int kind = header.GetKind();
            const WORD imageModel = header.GetFormat()->GetModel(*image);

            if (bundle && efsConfig != nullptr) {
                PlaceRemoteFiles(*this, road, *efsConfig, *image);
            }

            // B. The flash programmer.
            road.ReadStartState();
            if (kind == CImageHeaderFormat::kIntel) {
                road.Event(kStepIntelInterpreter);
                log.Write("Interpreter Type:\tIntel\n");
            } else {
                road.Event(kStepArmInterpreter);
                log.Write("Interpreter Type:\tArm\n");
            }
            road.SelectProgrammer(useCustomArmprg, dloadArmprg, header.GetFormat(), fileName);
            road.LoadProgrammer(kind);
            road.CheckBootLoaderFile(bootLoaderPath);

            // C. Checks, backup or SPC, download mode.
            road.PrepareDownloadMode(storage, spc, [&](IOrvelModPhoneInfo& info, BYTE phoneModel) {
                if (!overrideModelCheck && !imagecheck::CheckImageModel(phoneModel, imageModel)) {
                    log.Write("Model number of image and phone don't match\n");
                    road.Event(kFailed, kDetailModelMismatch, kNoProgress, phoneModel, imageModel, {});
                    ImageRoad::Quiet();
                }
                const bool compatible = imagecheck::CheckHardwareCompatibility(
                    phoneModel,
                    [&] {
                        BYTE revision = 0;
                        if (FAILED(info.get_VocoderMajorRevision(&revision))) {
                            ImageRoad::Fail(kDetailNoPhoneInfo);
                        }
                        return static_cast<DWORD>(revision);
                    },
                    hexImagePath, false);
                if (!compatible) {
                    log.Write("The software is incompatible with this particular hardware.\n");
                    ImageRoad::Fail(kDetailHardware);
                }
            });

            // D. The programmer; E. the boot loader.
            road.StartProgrammer();
            road.BootLoaderBeforeImage(bootLoaderPath);

            // F. The image over the protocol of its kind.
            CDownloadProtocol* protocol = road.OpenImageProtocol(kind == CImageHeaderFormat::kIntel
                    ? imageSteps().MakeKelbProtocol()
                    : imageSteps().MakeStreamingProtocol(false));
            road.Event(kStepRequestParameters, 0, 0, 0, 0, {});
            WORD family = 0;
            if (!protocol->GetFamilyModel(family)) {
                log.Write("Could not get the family model number from the phone.\n");
                ImageRoad::Fail(kDetailFamilyModel);
            }
            if (family != 0 && family != kNoFamily && !overrideModelCheck) {
                CheckFamilyOfImage(road, family, *image);
            }
            if (header.GetFormat()->GetVersion(*image) >= 3) {
                StampDownloadCount(*this, *protocol, header, *image, efsConfig);
            }
            road.ReportFlashDevice(*protocol);
            road.WriteImage(*protocol,
                [&] { return protocol->DownloadImage(image->GetStart(0), image->GetSize(0), *image); });

            // G. After the download.
            return road.AfterDownload(bundle, clearErrorLog, storage, imageModel, skipReset);
        },
        kDetailHexRead);
}

bool COrvelDownloadAgent::PbnMbnImageDownload(const std::string& imagePath, bool bundle, const std::string& spc,
    bool clearErrorLog, IStorage* storage, bool /*overrideModelCheck: no model check here*/, bool skipReset,
    LONG useCustomArmprg, LONG dloadArmprg, const std::string& bootLoaderPath, CEfsConfigFile* /*efsConfig*/)
{
    ImageRoad road(*this, instanceId());
    CDebugLog& log = debugLog();
    return road.Run(
        [&] {
            // A. Image and programmer.
            road.ReadStartState();
            road.Event(kStepDecodePbnMbnImage);
            log.Write("Decoding binary image\n");
            CRawFileImage image;
            if (!image.Load(imagePath)) {
                ImageRoad::Fail(kDetailImageOpen);
            }
            CImageHeaderSelector& header = image.GetHeaderSelector();
            header.SelectByKind(CImageHeaderFormat::kArm);
            const WORD imageModel = header.GetFormat()->GetModel(image);
            road.SelectProgrammer(useCustomArmprg, dloadArmprg, header.GetFormat(), imagePath);
            road.LoadProgrammer(header.GetKind());
            road.CheckBootLoaderFile(bootLoaderPath);

            // B. Download mode; no model or hardware check.
            road.PrepareDownloadMode(storage, spc, [](IOrvelModPhoneInfo&, BYTE) {});

            // C. The programmer; D. the boot loader.
            road.StartProgrammer();
            road.BootLoaderBeforeImage(bootLoaderPath);

            // E. The image over streaming.
            CDownloadProtocol* protocol = road.OpenImageProtocol(imageSteps().MakeStreamingProtocol(false));
            road.ReportFlashDevice(*protocol);
            road.WriteImage(*protocol, [&] { return protocol->WriteImage(image); });

            // F. After the download.
            return road.AfterDownload(bundle, clearErrorLog, storage, imageModel, skipReset);
        },
        kDetailUnexpected);
}

} // namespace vemo::download
