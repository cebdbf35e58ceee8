// The steps of the image downloads: getting the phone into download mode,
// the streaming protocol's set-up, the partition table, the images of a
// multi-image set with the hash comparison that skips a boot loader the
// phone already holds, the wait after the reset and the checks after it.
#include <memory>
#include <utility>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/CKelbProtocol.h"
#include "agents/download/agent/CStreamingProtocol.h"
#include "agents/download/agent/agent_waits.h"
#include "agents/download/agent/multi_image_set.h"
#include "agents/download/agent/phone_back_wait.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/image/CImageDigest.h"
#include "agents/download/image/CRawFileImage.h"
#include "com/bstr.h"
#include "platform/file_mapping.h"
#include "platform/time_scale.h"

namespace vemo::download {

namespace {

// Turns a failing HRESULT into a thrown ComFailure carrying that code; any success code, S_FALSE
// included, returns normally, so callers can chain COM calls without checking each result.
void comCheck(HRESULT hr)
{
    if (FAILED(hr)) {
        throw COrvelDownloadAgent::ComFailure{hr};
    }
}

// The OTP area refuses to be written again.
constexpr int kOtpProtected = 4;

// Formats a raw hash from the phone the same way as a file's digest, so the two can be compared
// side by side in the debug log.
std::string hashText(const std::array<BYTE, CImageDigest::kSize>& hash)
{
    return CImageDigest(hash).ToString();
}

// The phone's record of a partition's image.
struct FlashHash {
    // The status defaults to 0xFF, and HoldsImage and HoldsPair accept only 0, so a record that
    // was never filled in never counts as an image already in flash.
    BYTE imageStatus = 0xFF;
    // The page size the phone hashed with; the file's digest must use the same value, and 0 turns
    // the comparison off (see FileMatches).
    WORD page = 0;
    std::array<BYTE, CImageDigest::kSize> hash{};
    DWORD attributes = 0;
};

} // namespace

// --- reporting

void COrvelDownloadAgent::ReportStatus(DWORD status, DWORD detail)
{
    // Sends a step to whichever of the three event families the current run selected in
    // statusEvent_; the plain download event has no detail wider than USHORT, so detail is
    // truncated there and marked as carrying no progress.
    switch (statusEvent_.load()) {
    case StatusEvent::download: FireDownloadEvent(status, static_cast<USHORT>(detail), dlstatus::kNoProgress); break;
    case StatusEvent::boot: FireBootDownloadStatus(status, detail); break;
    case StatusEvent::multiImage: FireMIDownloadStatus(status, detail); break;
    }
}

void COrvelDownloadAgent::ReportProgress(DWORD bytesWritten)
{
    // The plain download event has no progress form, so byte counts are dropped for that kind of
    // run.
    switch (statusEvent_.load()) {
    case StatusEvent::download: break;
    case StatusEvent::boot: FireBootDownloadProgress(bytesWritten); break;
    case StatusEvent::multiImage: FireMIDownloadProgress(bytesWritten); break;
    }
}

// --- the agent's own flash steps

ProgrammerChoice ImageDownloadSteps::SelectProgrammer(LONG useCustomArmprg, DWORD model, enPhoneMode mode,
    LONG dloadArmprg, ULONG bootModeType, const CImageHeaderFormat* format, const std::string& imageFile)
{
    // SelectProgrammerFile fills the nand, multiImage and notCustom flags through its reference
    // parameters while it picks the path, so all four fields of the choice come from this one
    // call.
    ProgrammerChoice choice;
    choice.path = agent_
                      .SelectProgrammerFile(useCustomArmprg, model, mode, dloadArmprg, bootModeType, format, imageFile,
                          choice.nand, choice.multiImage, choice.notCustom)
                      .string();
    return choice;
}

// The steps object only forwards to the agent; SetImageDownloadSteps can swap in a whole different
// steps object for the agent to use.
std::unique_ptr<CPhoneImage> ImageDownloadSteps::LoadProgrammer(const std::string& path, ProgrammerEvents events,
    int formatKind)
{
    return agent_.LoadProgrammerImage(path, events, formatKind);
}

bool ImageDownloadSteps::StartProgrammer(CPhoneImage& programmer, ProgrammerEvents events)
{
    return agent_.StartProgrammerWithKelb(programmer, events);
}

// Each call creates a new Kelb protocol, which the caller then owns.
std::unique_ptr<CDownloadProtocol> ImageDownloadSteps::MakeKelbProtocol()
{
    return std::make_unique<CKelbProtocol>();
}

namespace {

// The multi-image downloads write each image whole, with their own
// progress event.
class MultiImageStreaming : public CStreamingMultiImageWriter {
public:
    // Multi-image runs write every image in one piece with WriteWholeImage and report progress
    // through the multi-image events.
    bool WriteImage(CPhoneImage& image) override { return WriteWholeImage(image); }
};

} // namespace

// Picks the writer: the whole-image subclass for multi-image runs, otherwise the plain streaming
// protocol.
std::unique_ptr<CDownloadProtocol> ImageDownloadSteps::MakeStreamingProtocol(bool multiImage)
{
    if (multiImage) {
        return std::make_unique<MultiImageStreaming>();
    }
    return std::make_unique<CStreamingProtocol>();
}

bool ImageDownloadSteps::WriteBootLoaderFile(const std::string& path, bool erase)
{
    return agent_.WriteBootLoaderFile(path, erase);
}

bool ImageDownloadSteps::BackupNvItems(IStorage* storage, const std::string& spc)
{
    return agent_.BackupNvItems(storage, spc);
}

bool ImageDownloadSteps::CleanDataPartition()
{
    return agent_.CleanDataPartition();
}

bool ImageDownloadSteps::LoadEfsFilesToDataPartition()
{
    return agent_.LoadEfsFilesToDataPartition();
}

void COrvelDownloadAgent::SetImageDownloadSteps(std::unique_ptr<ImageDownloadSteps> steps)
{
    // Replacing the steps destroys the previous steps object; a null argument makes imageSteps()
    // build the default one again on next use.
    imageSteps_ = std::move(steps);
}

ImageDownloadSteps& COrvelDownloadAgent::imageSteps()
{
    VEMO_CHECK_THREAD(operation_);
    // The default steps are created on first use and bound to this agent, so a replacement has to
    // be set before the first step runs.
    if (!imageSteps_) {
        imageSteps_ = std::make_unique<ImageDownloadSteps>(*this);
    }
    return *imageSteps_;
}

ProgrammerChoice COrvelDownloadAgent::SelectProgrammerTakingBootMode(LONG useCustomArmprg, ULONG model,
    enPhoneMode mode, LONG dloadArmprg, const CImageHeaderFormat& format, const std::string& imageFile)
{
    // The boot mode type is fetched through TakeBootModeType when the programmer is chosen, not
    // passed in by the caller.
    return imageSteps().SelectProgrammer(useCustomArmprg, model, mode, dloadArmprg, TakeBootModeType(), &format,
        imageFile);
}

bool COrvelDownloadAgent::LoadAndStartProgrammer(const ProgrammerChoice& programmer, const CImageHeaderFormat& format,
    bool boot)
{
    // A boot-loader run always loads the programmer as an ARM image with the boot-loader events,
    // whatever the request's format; a multi-image run uses the request's header format kind.
    const auto events = boot ? ProgrammerEvents::BootLoader : ProgrammerEvents::MultiImage;
    auto image = imageSteps().LoadProgrammer(programmer.path, events,
        boot ? CImageHeaderFormat::kArm : format.GetKind());
    // A programmer that failed to load is never started; the call then returns false without
    // reaching StartProgrammer.
    return image && imageSteps().StartProgrammer(*image, events);
}

// --- getting the phone ready

com::ComPtr<IOrvelPhone> COrvelDownloadAgent::operationPhone()
{
    // The ComPtr is copied while phoneLock_ is held, so the caller keeps its own reference after
    // the lock is released, even if phone_ is replaced meanwhile.
    std::lock_guard lock(phoneLock_);
    return phone_;
}

enPhoneMode COrvelDownloadAgent::ReadPhoneMode(ULONG* model)
{
    // With no phone this throws E_POINTER as a ComFailure, not a download failure code.
    auto phone = operationPhone();
    if (!phone) {
        throw ComFailure{E_POINTER};
    }
    enPhoneMode mode = modeNone;
    comCheck(phone->get_PhoneMode(&mode));
    // The model is reset to 0 first and read only in a diagnostic mode, so in any other mode the
    // caller sees 0 and no get_MobileModel call is made.
    if (model != nullptr) {
        *model = 0;
        if (isDiagnosticMode(mode)) {
            LONG value = 0;
            comCheck(phone->get_MobileModel(&value));
            *model = static_cast<ULONG>(value);
        }
    }
    return mode;
}

void COrvelDownloadAgent::LockPhoneOnce()
{
    // phoneLocked_ makes the lock a one-time step: later calls in the same run return at once.
    if (phoneLocked_) {
        return;
    }
    auto phone = operationPhone();
    // A missing phone and a refused lock give the same phone-lock failure detail.
    if (!phone || FAILED(phone->LockPhone(lockModeFail))) {
        debugLog_.Write("Can't acquire phone lock.\n");
        throw CDownloadException::Failed(dlstatus::kDetailPhoneLock);
    }
    phoneLocked_ = true;
}

void COrvelDownloadAgent::SendDiagPing()
{
    // The ping is preceded by the contact-phone step and is the first real exchange with the
    // phone; without a phone, or if the ping fails, the run stops with no-communication.
    ReportStatus(dlstatus::kStepContactPhone);
    debugLog_.Write("Sending Diag Ping Command\n");
    auto phone = operationPhone();
    if (!phone || FAILED(phone->PingPhone(0))) {
        throw CDownloadException::Failed(dlstatus::kDetailNoCommunication);
    }
}

void COrvelDownloadAgent::SendSpcOrBackup(IStorage* storage, const std::string& spc)
{
    // With a storage, the NV backup takes the place of the SPC send, and its failure is thrown
    // quietly because the backup has already reported it.
    if (storage != nullptr) {
        if (!imageSteps().BackupNvItems(storage, spc)) {
            throw CDownloadException::Quiet(); // the backup has reported
        }
        return;
    }
    ReportStatus(dlstatus::kStepSendSpc);
    // A missing service-programming module and a rejected SPC both end in the same spc-rejected
    // failure.
    const auto programming = PhoneModule<IOrvelModServiceProgramming>(operationPhone().Get(), pmServiceProgramming);
    const auto code = com::Bstr(spc);
    if (!programming || FAILED(programming->SendSPC(nullptr, code.get(), 0))) {
        debugLog_.Write("Phone rejected SPC.\n");
        throw CDownloadException::Failed(dlstatus::kDetailSpcRejected);
    }
}

void COrvelDownloadAgent::EnterDownloadMode(bool bootLoader)
{
    // The two log texts differ only in their final full stop, depending on whether this is a
    // boot-loader run.
    debugLog_.Write(bootLoader ? "Jumping to Download Mode.\n" : "Jumping to Download Mode\n");
    ReportStatus(dlstatus::kStepSwitchToDownloadMode);
    auto phone = operationPhone();
    // The phone is given kModeTimeout to switch; the extra failure line is logged only for
    // boot-loader runs, but both kinds throw the same detail.
    if (!phone || FAILED(phone->SetPhoneMode(modeDownload, kModeTimeout, 0))) {
        if (bootLoader) {
            debugLog_.Write("Failed to set download mode.\n");
        }
        throw CDownloadException::Failed(dlstatus::kDetailDownloadMode);
    }
}

// --- the streaming protocol

CDownloadProtocol& COrvelDownloadAgent::OpenStreamingProtocol(StreamingWriter writer,
    const StreamingHandshake& handshake)
{
    // The factory may return null; only a created protocol is bound to this agent, its log and
    // instance id, and then handed to SetActiveProtocol, whose returned pointer is what the later
    // steps use.
    auto created = imageSteps().MakeStreamingProtocol(writer == StreamingWriter::multiImage);
    CDownloadProtocol* protocol = nullptr;
    if (created) {
        created->Bind(this, &debugLog_, instanceId());
        protocol = SetActiveProtocol(std::move(created));
    }
    auto phone = operationPhone();
    // A missing protocol, a missing phone and a failed attach all report the same streaming-attach
    // failure.
    if (protocol == nullptr || !phone || !protocol->Attach(phone.Get(), nullptr)) {
        debugLog_.Write("Could not intialize the protocol stack.\n");
        throw CDownloadException::Failed(dlstatus::kDetailStreamingAttach);
    }
    ReportStatus(dlstatus::kStepRequestParameters);
    // The handshake carries the request's feature mask and the accepted version range; the phone's
    // refusal ends the run with no-handshake.
    if (!protocol->Handshake(handshake.featureMask, handshake.minimumVersion, handshake.maximumVersion)) {
        debugLog_.Write("Could not get the protocol from the phone.\n");
        throw CDownloadException::Failed(dlstatus::kDetailNoHandshake);
    }
    return *protocol;
}

void COrvelDownloadAgent::ReportFlashDevice(CDownloadProtocol& protocol)
{
    ReportStatus(dlstatus::kStepRequestParameters);
    WORD family = 0;
    // The family number must be readable, otherwise the run fails; only the success of the call is
    // checked here.
    if (!protocol.GetFamilyModel(family)) {
        debugLog_.Write("Could not get the family model number from the phone.\n");
        throw CDownloadException::Failed(dlstatus::kDetailFamilyModel);
    }
    const BYTE code = protocol.flashDevice().GetDeviceCode();
    // kCodeNone means no flash device was found and stops the run.
    if (code == CFlashDevice::kCodeNone) {
        throw CDownloadException::Failed(dlstatus::kDetailNoFlashDevice);
    }
    // Only a device known from the parameters is reported by name; every other code is reported as
    // "Unknown".
    FireMIReportFlashStatus(code == CFlashDevice::kCodeFromParameters ? protocol.flashDevice().GetName() : "Unknown");
}

void COrvelDownloadAgent::SelectSecurityMode(CDownloadProtocol& protocol, bool trusted)
{
    ReportStatus(dlstatus::kStepSendSecurityMode);
    // A trusted run asks for mode 1, otherwise 0. The phone's answer maps as follows: 0 continues,
    // 1 is refused, 2 means no multi-image support, and anything else is unexpected.
    switch (protocol.SetSecurityMode(trusted ? 1 : 0)) {
    case 0: return;
    case 1: throw CDownloadException::Failed(dlstatus::kDetailSecurityModeRefused);
    case 2: throw CDownloadException::Failed(dlstatus::kDetailNoMultiImage);
    default: throw CDownloadException::Failed(dlstatus::kDetailUnexpected);
    }
}

void COrvelDownloadAgent::DownloadPartitionTable(CDownloadProtocol& protocol, const std::string& file,
    bool overrideTable)
{
    ReportStatus(dlstatus::kStepDecodePartitionFile);
    debugLog_.Write("Decoding partition file\n");
    // The partition file is loaded in full before anything is sent, so a bad file fails at decode
    // and the phone never sees a partial table.
    CRawFileImage table;
    if (!table.Load(file)) {
        throw CDownloadException::Failed(dlstatus::kDetailPartitionTable);
    }
    ReportStatus(dlstatus::kStepSendPartitionTable);
    debugLog_.Write("Sending partition file\n");
    // overrideTable is passed through to the phone. Its answers map as follows: 0 succeeds, 1
    // means override refused, 2 means bad data, 3 means erase failed, and any other value gets the
    // general partition-table code.
    switch (protocol.SendPartitionTable(overrideTable, table)) {
    case 0: return;
    case 1: throw CDownloadException::Failed(dlstatus::kDetailPartitionOverride);
    case 2: throw CDownloadException::Failed(dlstatus::kDetailPartitionBadData);
    case 3: throw CDownloadException::Failed(dlstatus::kDetailPartitionErase);
    default: throw CDownloadException::Failed(dlstatus::kDetailPartitionTable);
    }
}

// --- the images

namespace {

// The images of a multi-image set and the CEFS image.
enum class Image {
    // The enumerators must stay in the same order as kImageRows, because row() indexes the table
    // by the enumerator's value; the static_assert below checks this.
    otpBootLoader,
    pbl,
    zrsblHeader,
    zrsbl,
    oemsbl,
    oemsblHeader,
    modem,
    modemHeader,
    appsBootLoader,
    appsBootLoaderHeader,
    apps,
    appsHeader,
    cefs,
};

// Everything about one image: its file among the request's names, the bit
// that selects it and the one that has it written (0: written whenever it
// is sent), its open mode (0 for a header, which goes with its image's
// open), the hash partition and the name of the hash lines (none: -1), the
// decode, open and send lines and the codes.
struct ImageRow {
    // The image's key, which must equal its index in kImageRows.
    Image key;
    // Index into the request's name array; the CEFS row uses the array size, which is past the
    // end, so that row's file must never be looked up there.
    MultiImageName file;
    LONG selectBit;
    // 0 means the image is always written when sent; otherwise the request must carry this bit.
    LONG writeBit;
    // 0 marks a header that travels with its loader's open and is never opened by itself.
    BYTE openMode;
    // Partition number for GetHashCode; only rows 0 to 5 are ever passed to a hash lookup, and -1
    // marks rows without a hash check.
    int hashPartition;
    const char* hashName;
    const char* decode;
    const char* open;
    const char* send;
    const dlstatus::ImageCodes& codes;

    // For example, the modem row has writeBit kModem: with that bit clear, the modem is still
    // opened and closed but its data is not written, while the ZRSBL row, with writeBit 0, is
    // always written.
    bool Written(LONG bits) const { return writeBit == 0 || (bits & writeBit) != 0; }
};

using dlstatus::ImageCodesOf;

// Headers without an open of their own have null open and send lines; ImageSteps::Open and
// SendAndClose log these, so such rows must only reach Decode or be sent through the loader's row.
constexpr ImageRow kImageRows[] = {
    {Image::otpBootLoader, miOtpBootLoader, mibit::kOtpBootLoader, 0, openOtpBootLoader, 0, "OBL",
        "Decoding OTP Boot Loader file\n", "Opening OTP Boot Loader mode\n", "Sending OTP Boot Loader file\n",
        ImageCodesOf("OTP boot loader")},
    {Image::pbl, miPbl, mibit::kPbl, 0, openPbl, 1, "PBL", "Decoding PBL file\n", "Opening PBL mode\n",
        "Sending PBL file\n", ImageCodesOf("PBL")},
    {Image::zrsblHeader, miZrsblHeader, mibit::kZrsblHeader, 0, openZrsblHeader, 2, "ZRSBLHDR",
        "Decoding ZRSBL header file\n", "Opening ZRSBL header mode\n", "Sending ZRSBL header file\n",
        ImageCodesOf("ZRSBL header")},
    {Image::zrsbl, miZrsbl, mibit::kZrsbl, 0, openZrsbl, 3, "ZRSBL", "Decoding ZRSBL file\n", "Opening ZRSBL mode\n",
        "Sending ZRSBL file\n", ImageCodesOf("ZRSBL")},
    {Image::oemsbl, miOemsbl, mibit::kOemsbl, mibit::kOemsbl, openOemsbl, 5, "OEMSBL", "Decoding OEMSBL file\n",
        "Opening OEMSBL mode\n", "Sending OEMSBL file\n", ImageCodesOf("OEMSBL")},
    {Image::oemsblHeader, miOemsblHeader, mibit::kOemsblHeader, 0, 0, 4, "OEMSBLHDR", "Decoding OEMSBL header file\n",
        nullptr, nullptr, ImageCodesOf("OEMSBL header")},
    {Image::modem, miModem, mibit::kModem, mibit::kModem, openModem, -1, nullptr, "Decoding modem file\n",
        "Opening modem mode\n", "Sending modem file\n", ImageCodesOf("modem")},
    {Image::modemHeader, miModemHeader, mibit::kModemHeader, 0, 0, -1, nullptr, "Decoding modem header file\n", nullptr,
        nullptr, ImageCodesOf("modem header")},
    {Image::appsBootLoader, miAppsBootLoader, mibit::kAppsBootLoader, mibit::kAppsBootLoader, openAppsBootLoader, -1,
        nullptr, "Decoding apps boot loader file\n", "Opening apps boot loader mode\n",
        "Sending apps boot loader file\n", ImageCodesOf("apps boot loader")},
    {Image::appsBootLoaderHeader, miAppsBootLoaderHeader, mibit::kAppsBootLoaderHeader, 0, 0, -1, nullptr,
        "Decoding apps boot loader header file\n", nullptr, nullptr, ImageCodesOf("apps boot loader header")},
    {Image::apps, miApps, mibit::kApps, mibit::kApps, openApps, -1, nullptr, "Decoding apps file\n",
        "Opening apps mode\n", "Sending apps file\n", ImageCodesOf("apps")},
    {Image::appsHeader, miAppsHeader, mibit::kAppsHeader, 0, 0, -1, nullptr, "Decoding apps header file\n", nullptr,
        nullptr, ImageCodesOf("apps header")},
    // Not one of the request's thirteen names: the CEFS request's own file.
    {Image::cefs, kMultiImageNames, 0, 0, openCefs, -1, nullptr, "Decoding CEFS file\n", "Opening CEFS mode\n",
        "Sending CEFS file\n", ImageCodesOf("CEFS image")},
};
// There is exactly one row per image in the status codes, so adding an image needs both a row here
// and its codes.
static_assert(std::size(kImageRows) == dlstatus::kImageCodeCount, "one row per image of the status codes");

// Checked at compile time: each row's key must equal its position, so that row() lands on the
// right entry.
constexpr bool rowsInKeyOrder()
{
    for (std::size_t i = 0; i < std::size(kImageRows); ++i) {
        if (static_cast<std::size_t>(kImageRows[i].key) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rowsInKeyOrder(), "kImageRows is looked up by its key");

// Constant-time lookup that depends on the order checked above.
constexpr const ImageRow& row(Image image)
{
    return kImageRows[static_cast<std::size_t>(image)];
}

// The image steps' common pattern, bound to one agent and protocol.
class ImageSteps {
public:
    ImageSteps(COrvelDownloadAgent& agent, CDownloadProtocol& protocol)
        : agent_(agent)
        , protocol_(protocol)
    {
    }

    // Status, log line, the file mapped whole.
    std::unique_ptr<CRawFileImage> Decode(const ImageRow& image, const std::string& file)
    {
        // The decode step is reported and logged before loading, so a missing file surfaces as
        // this image's file-open failure code.
        agent_.ReportStatus(image.codes.decodeStep);
        agent_.debugLog().Write("%s", image.decode);
        auto decoded = std::make_unique<CRawFileImage>();
        if (!decoded->Load(file)) {
            throw CDownloadException::Failed(image.codes.fileOpen);
        }
        return decoded;
    }

    // Open with the image's mode and the header; the open's phone status
    // comes back.
    bool Open(const ImageRow& image, CPhoneImage* header, int& status)
    {
        agent_.ReportStatus(image.codes.openStep);
        agent_.debugLog().Write("%s", image.open);
        // status is cleared before the call, so a protocol that does not fill it in leaves 0,
        // never a stale value from an earlier open.
        status = 0;
        return protocol_.OpenMultiImage(image.openMode, header, status);
    }

    // MIStartDownload, the image's write when `write`, and the close.
    void SendAndClose(const ImageRow& image, CPhoneImage* data, bool write)
    {
        agent_.ReportStatus(image.codes.sendStep);
        agent_.debugLog().Write("%s", image.send);
        // The start event reports the data size, or 0 when there is no data, together with the
        // open mode, even when nothing will be written.
        agent_.FireMIStartDownload(data != nullptr ? data->GetSize(0) : 0, image.openMode);
        // When write is false the data is skipped but the image is still closed. On a failed write
        // the protocol is closed first, and an abort then turns the failure into a quiet exception
        // instead of a write-failed code.
        if (write && data != nullptr && !protocol_.WriteImage(*data)) {
            protocol_.Close();
            if (agent_.IsAborted()) {
                throw CDownloadException::Quiet();
            }
            throw CDownloadException::Failed(image.codes.writeFailed);
        }
        // Closing is checked only on the normal path; a close failure after a good write has its
        // own code.
        if (!protocol_.Close()) {
            throw CDownloadException::Failed(image.codes.closeFailed);
        }
    }

    // Open, send and close of one image.
    void Send(const ImageRow& image, CPhoneImage* header, CPhoneImage* data, bool write)
    {
        int status = 0;
        // The open's phone status is not looked at here; any refused open ends the run with
        // downloader-open. Only the OTP step inspects it.
        if (!Open(image, header, status)) {
            throw CDownloadException::Failed(image.codes.downloaderOpen);
        }
        SendAndClose(image, data, write);
    }

    // The phone's hash record of a partition; false when it gave none.
    bool ReadHash(BYTE partition, const char* name, FlashHash& flash)
    {
        // The protocol fills the status, page, hash and attributes directly into the record; a
        // failed read is logged and counts as no match, not as an error.
        if (!protocol_.GetHashCode(partition, flash.imageStatus, flash.page, flash.hash, flash.attributes)) {
            agent_.debugLog().Write("Could not get %s hash from phone.\n", name);
            return false;
        }
        agent_.debugLog().Write("%s flash: img %d, page %d, attrib %d, hash %s\n", name, flash.imageStatus, flash.page,
            static_cast<int>(flash.attributes), hashText(flash.hash).c_str());
        return true;
    }

    // The file's hash for the phone's page size. A page size of 0 gives
    // no padding rule: nothing to compare, the image is sent.
    bool FileMatches(CPhoneImage& file, const FlashHash& flash, const char* name)
    {
        // The digest depends on the page size used for padding, so with page 0 there is nothing
        // valid to compare against, and the image is sent.
        if (flash.page == 0) {
            agent_.debugLog().Write("%s flash: page size 0, no comparison\n", name);
            return false;
        }
        const CImageDigest digest = file.GetDigest(flash.page);
        agent_.debugLog().Write("%s file: hash %s\n", name, digest.ToString().c_str());
        // The file's digest is computed with the phone's own page size, so the same file can match
        // on one phone and not on another.
        return digest == CImageDigest(flash.hash);
    }

    // A single boot loader the phone already holds.
    bool HoldsImage(const ImageRow& image, CPhoneImage& file)
    {
        FlashHash flash;
        // Only the OTP and PBL rows, with partitions 0 and 1, reach this cast, so the -1 of other
        // rows never becomes a partition number.
        const auto partition = static_cast<BYTE>(image.hashPartition);
        // The checks short-circuit: a failed read or a non-zero image status skips hashing the
        // file. A match alone reports a hash-match step and lets the caller skip the download.
        if (!ReadHash(partition, image.hashName, flash) || flash.imageStatus != 0
            || !FileMatches(file, flash, image.hashName)) {
            return false;
        }
        agent_.ReportStatus(dlstatus::kStepImageHashMatches);
        agent_.debugLog().Write("%s file/flash hash codes match - skipping download\n", image.hashName);
        return true;
    }

    // A header and its loader that the phone both holds (hashed with the
    // loader's page size).
    bool HoldsPair(const ImageRow& header, CPhoneImage& headerFile, const ImageRow& image, CPhoneImage& imageFile)
    {
        // Both records must be read and show status 0 before any file is hashed; either failing
        // means the pair is sent.
        FlashHash headerFlash;
        if (!ReadHash(static_cast<BYTE>(header.hashPartition), header.hashName, headerFlash)
            || headerFlash.imageStatus != 0) {
            return false;
        }
        FlashHash imageFlash;
        if (!ReadHash(static_cast<BYTE>(image.hashPartition), image.hashName, imageFlash)
            || imageFlash.imageStatus != 0) {
            return false;
        }
        // The header is hashed with the loader's page size, not its own: with a header page of 512
        // and a loader page of 2048, the header file's digest is computed with 2048.
        FlashHash headerForPage = headerFlash;
        headerForPage.page = imageFlash.page;
        // Both comparisons run before the result is combined, so both file hashes always appear in
        // the log.
        const bool headerMatches = FileMatches(headerFile, headerForPage, header.hashName);
        const bool imageMatches = FileMatches(imageFile, imageFlash, image.hashName);
        return headerMatches && imageMatches;
    }

private:
    COrvelDownloadAgent& agent_;
    CDownloadProtocol& protocol_;
};

} // namespace

// Returns true when the loader is already in flash or was written, and false only when the phone
// reports the OTP area as protected (status 4). The caller then skips the PBL, as the log line
// says. Any other refused open throws.
bool COrvelDownloadAgent::DownloadOtpBootLoader(CDownloadProtocol& protocol, const std::string& file)
{
    const ImageRow& otp = row(Image::otpBootLoader);
    ImageSteps steps(*this, protocol);
    auto image = steps.Decode(otp, file);
    if (steps.HoldsImage(otp, *image)) {
        return true;
    }
    int status = 0;
    if (!steps.Open(otp, nullptr, status)) {
        if (status == kOtpProtected) {
            ReportStatus(dlstatus::kStepOtpProtectedPblSkipped);
            debugLog_.Write("OTP Boot Loader protected, skipping PBL\n");
            return false;
        }
        throw CDownloadException::Failed(otp.codes.downloaderOpen);
    }
    // The header argument is null because the OTP boot loader has no header, and its data is
    // always written.
    steps.SendAndClose(otp, image.get(), true);
    return true;
}

// The PBL is skipped when the phone already holds a matching copy; otherwise it is opened, written
// and closed.
void COrvelDownloadAgent::DownloadPbl(CDownloadProtocol& protocol, const std::string& file)
{
    const ImageRow& pbl = row(Image::pbl);
    ImageSteps steps(*this, protocol);
    auto image = steps.Decode(pbl, file);
    if (steps.HoldsImage(pbl, *image)) {
        return;
    }
    steps.Send(pbl, nullptr, image.get(), true);
}

// --- the files of a run, checked before the phone is touched

std::vector<COrvelDownloadAgent::PlannedFile>
COrvelDownloadAgent::MultiImageFiles(const std::array<std::string, kMultiImageNames>& names, LONG bits)
{
    // Every file that the later steps will decode is listed up front, so a missing file fails the
    // run before the phone is touched.
    std::vector<PlannedFile> files;
    const auto add = [&](Image image) {
        const ImageRow& planned = row(image);
        files.push_back({names[planned.file], planned.codes.fileOpen, planned.decode, false});
    };
    if (bits & mibit::kPartition) {
        // The partition table comes first, matching the order in which the download sends it.
        files.push_back({names[miPartition], dlstatus::kDetailPartitionTable, "Decoding partition file\n", false});
    }
    // The PBL is checked even when a protected OTP boot loader will skip
    // it: the request selected it.
    for (const Image image :
        {Image::otpBootLoader, Image::pbl, Image::zrsblHeader, Image::zrsbl, Image::oemsbl, Image::oemsblHeader}) {
        if (bits & row(image).selectBit) {
            add(image);
        }
    }
    // Modem, apps boot loader and apps open both their files with either bit.
    const std::pair<Image, Image> withHeaders[] = {{Image::modem, Image::modemHeader},
        {Image::appsBootLoader, Image::appsBootLoaderHeader}, {Image::apps, Image::appsHeader}};
    // Either bit of a pair adds both files, because sendImageWithHeader always decodes both. For
    // example, a request with only kModemHeader still needs the modem file to exist.
    for (const auto& [image, header] : withHeaders) {
        if (bits & (row(image).selectBit | row(header).selectBit)) {
            add(image);
            add(header);
        }
    }
    return files;
}

// The partition table is listed before the CEFS image, the same order in which
// DownloadPartitionTable and DownloadCefs read them.
std::vector<COrvelDownloadAgent::PlannedFile> COrvelDownloadAgent::CefsFiles(const std::string& cefs,
    const std::string& partition)
{
    const ImageRow& image = row(Image::cefs);
    return {{partition, dlstatus::kDetailPartitionTable, "Decoding partition file\n", false},
        {cefs, image.codes.fileOpen, image.decode, false}};
}

COrvelDownloadAgent::PlannedFile COrvelDownloadAgent::ProgrammerFile(const ProgrammerChoice& programmer,
    const CImageHeaderFormat& format, bool boot)
{
    // Only programmer files are marked with true, which makes CheckPlannedFiles record a failure
    // reason for them; the open-failure code depends on the run kind and on ARM versus the
    // request's format, in the same way as LoadAndStartProgrammer.
    return {programmer.path, ProgrammerOpenFailure(boot, boot ? CImageHeaderFormat::kArm : format.GetKind()),
        "ERROR: Error opening flashprg file.\n", true};
}

void COrvelDownloadAgent::CheckPlannedFiles(const std::vector<PlannedFile>& files)
{
    // The first file that cannot be mapped stops the check, so the order of the list decides which
    // failure is reported. The decode line is logged first so the log reads like a real attempt.
    for (const PlannedFile& file : files) {
        auto opened = platform::FileMapping::open(file.path, false);
        if (!opened) {
            debugLog_.Write("%s", file.line);
            debugLog_.Write("ERROR: %s\n", opened.error().message().c_str()); // names the file
            if (file.programmer) {
                NoteFailureReason(ProgrammerOpenReason(file.path, opened.error().code));
            }
            throw CDownloadException::Failed(file.failure);
        }
    }
}

namespace {

// A boot loader with a header file of its own (ZRSBL, OEMSBL): each file
// decoded when its bit is set, in the pair's order; both skipped when the
// phone already holds both.
struct LoaderWithHeader {
    // The loader's row.
    Image loader;
    // The header's row.
    Image header;
    // Decides which of the two files is decoded first, and so which file's failure is reported if
    // both are missing.
    bool headerDecodedFirst;
    // What a match in flash reports.
    DWORD matchStep;
    const char* matchLine;
    // The header goes with the loader's open (the loader's open and send
    // are made even when neither file is set), rather than as an image of
    // its own.
    bool headerWithLoaderOpen;
};

// ZRSBL decodes its header first and sends header and loader as two separate images, each with its
// own open.
constexpr LoaderWithHeader kZrsblPair{Image::zrsbl, Image::zrsblHeader, true, dlstatus::kStepZrsblHashesMatch,
    "ZRSBL hdr/ldr file hash codes match flash - skipping both downloads\n", false};
// OEMSBL decodes its loader first, passes the header inside the loader's open, and reports the
// generic hash-match step.
constexpr LoaderWithHeader kOemsblPair{Image::oemsbl, Image::oemsblHeader, false, dlstatus::kStepImageHashMatches,
    "OEMSBL hdr/ldr file hash codes match flash - skipping both downloads\n", true};

void sendLoaderWithHeader(COrvelDownloadAgent& agent, ImageSteps& steps, const LoaderWithHeader& pair,
    const std::string& imageFile, const std::string& headerFile, LONG bits)
{
    const ImageRow& imageRow = row(pair.loader);
    const ImageRow& headerRow = row(pair.header);
    // A file whose select bit is clear is not decoded and stays null, which rules out the
    // skip-both check below.
    const auto decodeIfSet = [&](const ImageRow& image, const std::string& file) {
        return (bits & image.selectBit) != 0 ? steps.Decode(image, file) : nullptr;
    };
    std::unique_ptr<CRawFileImage> loaderImage;
    std::unique_ptr<CRawFileImage> headerImage;
    if (pair.headerDecodedFirst) {
        headerImage = decodeIfSet(headerRow, headerFile);
        loaderImage = decodeIfSet(imageRow, imageFile);
    } else {
        loaderImage = decodeIfSet(imageRow, imageFile);
        headerImage = decodeIfSet(headerRow, headerFile);
    }
    // Both downloads are skipped only when both files were selected and the phone holds both; a
    // single selected file is always sent.
    if (headerImage && loaderImage && steps.HoldsPair(headerRow, *headerImage, imageRow, *loaderImage)) {
        agent.ReportStatus(pair.matchStep);
        agent.debugLog().Write("%s", pair.matchLine);
        return;
    }
    // For OEMSBL the loader's open, start event and close are made even when both files are null;
    // the data is written only when the kOemsbl bit is set.
    if (pair.headerWithLoaderOpen) {
        steps.Send(imageRow, headerImage.get(), loaderImage.get(), imageRow.Written(bits));
        return;
    }
    // The ZRSBL header's writeBit is 0, so a decoded header is always written; the same holds for
    // the ZRSBL loader below.
    if (headerImage) {
        steps.Send(headerRow, nullptr, headerImage.get(), headerRow.Written(bits));
    }
    if (loaderImage) {
        steps.Send(imageRow, nullptr, loaderImage.get(), imageRow.Written(bits));
    }
}

} // namespace

void COrvelDownloadAgent::DownloadZrsbl(CDownloadProtocol& protocol, const std::string& image,
    const std::string& header, LONG bits)
{
    ImageSteps steps(*this, protocol);
    sendLoaderWithHeader(*this, steps, kZrsblPair, image, header, bits);
}

void COrvelDownloadAgent::DownloadOemsbl(CDownloadProtocol& protocol, const std::string& image,
    const std::string& header, LONG bits)
{
    ImageSteps steps(*this, protocol);
    sendLoaderWithHeader(*this, steps, kOemsblPair, image, header, bits);
}

namespace {

// Modem, apps and apps boot loader: both files always decoded, the header
// always with the open, the image written with its bit.
void sendImageWithHeader(ImageSteps& steps, Image image, Image header, const std::string& imageFile,
    const std::string& headerFile, LONG bits)
{
    // Both files are decoded whatever the bits, so a missing file fails here; the image is written
    // only when its own bit is set, otherwise the open carries just the header.
    const ImageRow& imageRow = row(image);
    auto loaderImage = steps.Decode(imageRow, imageFile);
    auto headerImage = steps.Decode(row(header), headerFile);
    steps.Send(imageRow, headerImage.get(), loaderImage.get(), imageRow.Written(bits));
}

} // namespace

void COrvelDownloadAgent::DownloadModem(CDownloadProtocol& protocol, const std::string& image,
    const std::string& header, LONG bits)
{
    ImageSteps steps(*this, protocol);
    sendImageWithHeader(steps, Image::modem, Image::modemHeader, image, header, bits);
}

void COrvelDownloadAgent::DownloadAppsBootLoader(CDownloadProtocol& protocol, const std::string& image,
    const std::string& header, LONG bits)
{
    ImageSteps steps(*this, protocol);
    sendImageWithHeader(steps, Image::appsBootLoader, Image::appsBootLoaderHeader, image, header, bits);
}

void COrvelDownloadAgent::DownloadApps(CDownloadProtocol& protocol, const std::string& image, const std::string& header,
    LONG bits)
{
    ImageSteps steps(*this, protocol);
    sendImageWithHeader(steps, Image::apps, Image::appsHeader, image, header, bits);
}

void COrvelDownloadAgent::DownloadCefs(CDownloadProtocol& protocol, const std::string& file)
{
    const ImageRow& cefs = row(Image::cefs);
    ImageSteps steps(*this, protocol);
    auto image = steps.Decode(cefs, file);
    // CEFS has writeBit 0, so Written(0) is true and the image is always written.
    steps.Send(cefs, nullptr, image.get(), cefs.Written(0));
}

// --- after the images

void COrvelDownloadAgent::ResetPhone(CDownloadProtocol& protocol)
{
    // The reset is reported and requested, and the active protocol is then cleared; the protocol
    // must not be used after this call.
    ReportStatus(dlstatus::kStepResetPhone);
    protocol.Reset();
    ClearActiveProtocol();
}

void COrvelDownloadAgent::WaitForPhoneAfterReset(unsigned limitSeconds)
{
    ReportStatus(dlstatus::kStepContactPhone);
    // The limit is converted to milliseconds and then scaled: 30 seconds gives 30000 ms before the
    // platform time scale is applied.
    const auto limit = platform::scaled(platform::Milliseconds(limitSeconds * 1000u));
    const auto period = scaledWait(kPollMs);
    const auto phone = operationPhone();
    // The phone counts as back once it reports any mode other than none, download or streaming
    // download; each poll waits one scaled period, and every round checks for an abort.
    const PhoneBack result = pollPhoneMode(
        phone.Get(), limit, [&] { waitOutPeriod(period); }, [&] { return IsAborted(); },
        [](enPhoneMode mode) { return mode != modeNone && mode != modeDownload && mode != modeStreamDownload; });
    // An abort ends the run quietly; running out of time is reported as no communication.
    if (result == PhoneBack::aborted) {
        throw CDownloadException::Quiet();
    }
    if (result == PhoneBack::timedOut) {
        throw CDownloadException::Failed(dlstatus::kDetailNoCommunication);
    }
}

void COrvelDownloadAgent::ClearPhoneErrorLog()
{
    const auto diag = PhoneModule<IOrvelModDiag>(operationPhone().Get(), pmDiag);
    // A missing diag module and a failed clear give the same error-log failure.
    if (!diag || FAILED(diag->ErrorRecordClear(255, 0))) {
        throw CDownloadException::Failed(dlstatus::kDetailErrorLogClear);
    }
}

bool COrvelDownloadAgent::CheckNvVersionAfterDownload(IStorage* storage, bool overrideTable)
{
    backup::ZrnMobileProperties properties;
    {
        // The backup storage must be given and attachable, otherwise the NV versions cannot be
        // compared and the run fails.
        CZrnPhoneStorage zrn;
        if (storage == nullptr || !zrn.Attach(storage, true)) {
            throw CDownloadException::Failed(dlstatus::kDetailZrnStorage);
        }
        // Without the backup's versions there is nothing to compare with.
        const bool read = zrn.ReadMobileProperties(properties);
        // The storage is detached before the read result is checked, so it is released on both
        // paths.
        zrn.Detach(false);
        if (!read) {
            throw CDownloadException::Failed(dlstatus::kDetailZrnStorage);
        }
    }
    auto phone = operationPhone();
    if (!phone) {
        throw ComFailure{E_POINTER};
    }
    com::ComPtr<IOrvelPhoneModule> module;
    // Both a failing GetPhoneModule and a success that still returns no module throw a ComFailure.
    comCheck(phone->GetPhoneModule(pmPhoneInfo, 0, module.GetAddressOf()));
    com::ComPtr<IOrvelModPhoneInfo> info;
    if (!module) {
        throw ComFailure{E_POINTER};
    }
    comCheck(module.As(&info));
    BYTE major = 0;
    BYTE minor = 0;
    comCheck(info->get_NvMajorVer(&major));
    comCheck(info->get_NvMinorVer(&minor));
    // Matching versions count only without a partition override. For example, a backup of 3.1 and
    // a phone reporting 3.2, or any run with an override, fire the auto-restore event and return
    // false.
    if (major == properties.nvMajorVersion && minor == properties.nvMinorVersion && !overrideTable) {
        return true;
    }
    FireDoAutoRestore();
    return false;
}

} // namespace vemo::download
