// Operation 1, the local download: one file named by the client decides
// the job by its extension. An efs.cfg (".cfg") is written into the EFS on
// its own; a bundle (".hxb", a zip archive, possibly behind a program) is
// unpacked into the operation's private folder and yields an image, a boot
// loader and its efs.cfg; any other known extension is the image itself.
// The job then goes to the image download that fits it. Nothing named by a
// client is ever run. Operation thread only.
#include <algorithm>
#include <system_error>

#include "agents/download/archive/CBundleArchive.h"
#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/operations/DownloadStatus.h"
#include "platform/ascii_case.h"

namespace vemo::download {

namespace {

namespace fs = std::filesystem;

bool hasExtension(const std::string& name, const char* extension)
{
    const std::string tail(extension);
    return name.size() >= tail.size() && platform::sameIgnoringCase(name.substr(name.size() - tail.size()), tail);
}

// The base name of a client's file name: without folder ("/" or "\") and
// without its four-character extension.
std::string clientBaseName(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return base.size() >= 4 ? base.substr(0, base.size() - 4) : std::string();
}

} // namespace

void COrvelDownloadAgent::RunLocalDownload(const RequestParameters& parameters)
{
    LocalDownloadOperation(parameters);
}

std::string COrvelDownloadAgent::FindExtractedFile(const fs::path& folder, const std::string& baseName,
    const std::string& extension)
{
    const std::string wanted = baseName + extension;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) {
        return {};
    }
    for (const fs::directory_entry& item : listing) {
        // The unpacking makes no links; a regular file is all that counts.
        if (item.is_regular_file(error) && !item.is_symlink(error)
            && platform::sameIgnoringCase(item.path().filename().string(), wanted)) {
            return item.path().string();
        }
    }
    return {};
}

bool COrvelDownloadAgent::LocalDownloadOperation(const RequestParameters& parameters)
{
    VEMO_CHECK_THREAD(operation_);
    const std::string& name = parameters.fileName;
    if (hasExtension(name, ".cfg")) {
        if (!WriteEfsConfiguration(parameters)) {
            return false;
        }
        FireDownloadEvent(dlstatus::kStepDownloadComplete, 0, dlstatus::kNoProgress);
        return true;
    }
    debugLog_.Write("Execute self extract file\n");
    const fs::path folder = OperationTempFolder();
    if (folder.empty()) {
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailTempFolder, dlstatus::kNoProgress);
        return false;
    }
    SetEfsLocalFolder(folder, false);
    const auto source = ClientFile(name, parameters.trustedCaller, hasExtension(name, ".hxb") ? "bundle" : "image");
    LocalDownloadJob job;
    if (hasExtension(name, ".hxb")) {
        FireDownloadEvent(dlstatus::kStepUnpackBundle, 0, dlstatus::kNoProgress);
        CBundleArchive::Result unpacked;
        if (source) {
            unpacked = CBundleArchive::Unpack(*source, folder, BundleLimits::FromSettings());
        } else {
            unpacked.reason = "the name is refused";
        }
        if (!unpacked) {
            const std::string& entry = unpacked.entry.empty() ? name : unpacked.entry;
            debugLog_.Write("Could not unpack the bundle: %s: %s\n", entry.c_str(), unpacked.reason.c_str());
            FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailBundleUnpack, dlstatus::kNoProgress, 0, 0, entry);
            return false;
        }
        const std::string base = clientBaseName(name);
        job.hexImage = FindExtractedFile(folder, base, ".hex");
        job.winCeImage = FindExtractedFile(folder, base, ".bin");
        job.bootLoader = FindExtractedFile(folder, "BOOT_LOADER", ".hex");
        job.pbnImage = FindExtractedFile(folder, base, ".pbn");
        job.mbnImage = FindExtractedFile(folder, base, ".mbn");
        debugLog_.Write("Parse efs map file.\n");
        // Each job's configuration alone: what an earlier bundle listed
        // (its files, its KEEP or DELETE paths) is not applied again.
        efsConfig_ = CEfsConfigFile{};
        const std::string map = FindExtractedFile(folder, "efs", ".cfg");
        if (map.empty() || !efsConfig_.Parse(map)) {
            debugLog_.Write("Could not parse efs map file. Shut down the feature.\n");
            FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailEfsConfigParse, dlstatus::kNoProgress);
            return false;
        }
        job.bundle = true;
    } else {
        std::string* const paths[] = {&job.hexImage, &job.winCeImage, &job.pbnImage, &job.mbnImage};
        const char* const extensions[] = {".hex", ".bin", ".pbn", ".mbn"};
        for (std::size_t i = 0; i < 4; ++i) {
            if (hasExtension(name, extensions[i])) {
                if (!source) {
                    FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailImageOpen, dlstatus::kNoProgress);
                    return false;
                }
                *paths[i] = source->string();
                break;
            }
        }
    }
    // A boot loader named before the image (DownloadBootLoaderBeforeImage)
    // is the client's name too: it is read from where the image is. A
    // bundle's own boot loader comes first.
    // The boot loader's own caller counts too.
    bool requestedTrusted = false;
    const std::string requested = bootLoaderBeforeImage(&requestedTrusted);
    if (job.bootLoader.empty() && !requested.empty()) {
        const auto bootLoader = ClientFile(requested, parameters.trustedCaller && requestedTrusted, "boot loader");
        if (!bootLoader) {
            ClearBootLoaderBeforeImage();
            FireBootDownloadStatus(dlstatus::kFailed, dlstatus::kDetailImageOpen);
            return false;
        }
        job.bootLoader = bootLoader->string();
    }
    if (SelectLocalRoad(job) == LocalRoad::None) {
        // No image to write (a bundle without its "<name>.hex", ".bin",
        // ".pbn" or ".mbn", or a file of no known kind): the client waits
        // for an end, so the job ends with the event of an image that
        // cannot be opened.
        debugLog_.Write("No image to download in %s\n", name.c_str());
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailImageOpen, dlstatus::kNoProgress);
        return false;
    }
    return RunLocalDownloadJob(job, parameters);
}

bool COrvelDownloadAgent::WriteEfsConfiguration(const RequestParameters& parameters)
{
    VEMO_CHECK_THREAD(operation_);
    // Relative local names of the configuration are read from the agent's
    // data folder, named explicitly: the server's current folder is
    // process-wide and other threads rely on it.
    const fs::path data = DataFolder();
    std::error_code error;
    if (data.empty() || !fs::is_directory(data, error)) {
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailProgrammerSelection, dlstatus::kNoProgress);
        return false;
    }
    SetEfsLocalFolder(data, parameters.trustedCaller);
    debugLog_.Write("Parse efs configuration file.\n");
    const auto source = ClientFile(parameters.fileName, parameters.trustedCaller, "efs configuration file");
    efsConfig_ = CEfsConfigFile{};
    if (!source || !efsConfig_.Parse(*source)) {
        debugLog_.Write("Could not parse efs configuration file.\n");
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailEfsConfigParse, dlstatus::kNoProgress);
        return false;
    }
    if (!efsConfig_.remoteEntries.empty()) {
        debugLog_.Write("Could not write remote efs files.\n");
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailRemoteEfsFiles, dlstatus::kNoProgress);
        return false;
    }
    if (!CleanDataPartition()) {
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailEfsClean, dlstatus::kNoProgress);
        return false;
    }
    if (!LoadEfsFilesToDataPartition()) {
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailEfsLoad, dlstatus::kNoProgress);
        return false;
    }
    return true;
}

LocalRoad SelectLocalRoad(const LocalDownloadJob& job)
{
    if (!job.hexImage.empty()) {
        return LocalRoad::Hex;
    }
    if (!job.winCeImage.empty()) {
        return LocalRoad::WinCe;
    }
    if (!job.pbnImage.empty()) {
        return LocalRoad::Pbn;
    }
    return job.mbnImage.empty() ? LocalRoad::None : LocalRoad::Mbn;
}

bool COrvelDownloadAgent::RunLocalDownloadJob(const LocalDownloadJob& job, const RequestParameters& parameters)
{
    // Every phone request of a local download goes untunnelled: the
    // request's useTunnelingDiag is not passed on.
    const RequestParameters& p = parameters;
    CEfsConfigFile* const config = job.bundle ? &efsConfig_ : nullptr;
    switch (SelectLocalRoad(job)) {
    case LocalRoad::Hex:
        return HexImageDownload(p.fileName, job.hexImage, job.bootLoader, job.bundle, p.spc, p.clearErrorLog,
            p.storage.Get(), p.overrideModelCheck, p.skipReset, p.useCustomArmprg, p.dloadArmprg, config);
    case LocalRoad::WinCe:
        return WinCeImageDownload(job.winCeImage, job.bundle, p.spc, p.clearErrorLog, p.storage.Get(),
            p.overrideModelCheck, p.skipReset);
    case LocalRoad::Pbn:
    case LocalRoad::Mbn:
        return PbnMbnImageDownload(job.pbnImage.empty() ? job.mbnImage : job.pbnImage, job.bundle, p.spc,
            p.clearErrorLog, p.storage.Get(), p.overrideModelCheck, p.skipReset, p.useCustomArmprg, p.dloadArmprg,
            job.bootLoader, config);
    case LocalRoad::None: break;
    }
    return false; // refused before the hand-over
}

} // namespace vemo::download
