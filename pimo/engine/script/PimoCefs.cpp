// The engine module's CEFS downloads: the phone's NV items are backed up
// into <IMEI>.brt (and the file "Ravo.ini" names copied to <IMEI>.ini),
// the CEFS image is written, and both come back; the emergency form
// restores from the files an interrupted run left.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pimo/engine/script/PimoPythonModule.h"
#include "pimo/engine/script/ini_text.h"

namespace vemo::pimo {

// Passes this file's name, the calling line and the printf-style arguments to Log.
#define ENGINE_LOG(...) Log(0, sourceName(__FILE__), __LINE__, 255, __VA_ARGS__)

namespace {

constexpr char kSettingsFile[] = "Ravo.ini";
constexpr int kImeiItem = 550;
constexpr int kHighestBackupItem = 3600;

// What "Ravo.ini" configures: the EFS file to keep over the download.
struct KeptFile {
    bool found = false; // the settings file exists
    bool named = false; // it has an ErrorIniFileName line
    std::string efsPath;
};

KeptFile readSettings()
{
    // The file is read from the current folder. When it does not open, found stays false and
    // nothing is kept.
    KeptFile kept;
    std::ifstream in(kSettingsFile, std::ios::binary);
    if (!in) {
        return kept;
    }
    kept.found = true;
    std::string line;
    while (std::getline(in, line)) {
        // Each line is cut to kLinePiece characters before trimming, so longer text is lost.
        line = trimmed(line.substr(0, kLinePiece));
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        // Folder lines accumulate and the first ErrorIniFileName line ends the scan. For example,
        // "EfsErrorFolder=nv", "EfsErrorFolder=err" and "ErrorIniFileName=sms.ini" give
        // "nv/err/sms.ini". A folder line after the name is never read.
        if (key == "EfsErrorFolder") {
            kept.efsPath += value + "/";
        } else if (key == "ErrorIniFileName") {
            kept.efsPath += value;
            kept.named = true;
            break;
        }
    }
    return kept;
}

} // namespace

bool CPimoPythonModule::readImei(std::string& imei)
{
    std::array<std::uint8_t, kItemBuffer> item{};
    std::uint16_t nvStatus = 0;
    // A failed read and a nonzero NV status both set the same status and stop.
    if (!phoneAccess_->ReadNvItem(kImeiItem, item.data(), kItemBuffer, nvStatus) || nvStatus != 0) {
        status_.SetStatus(-561);
        return false;
    }
    // Bytes 1 to 8 as hexadecimal digits, low digit first; the first digit
    // is dropped.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    // Eight bytes give sixteen digits, and dropping the first leaves fifteen. For example, item[1]
    // = 0x9A yields "A9", and the "A" is dropped.
    for (int i = 1; i <= 8; ++i) {
        digits += kDigits[item[i] & 0x0F];
        digits += kDigits[item[i] >> 4];
    }
    imei = digits.substr(1);
    return true;
}

bool CPimoPythonModule::writeKeptFileBack(const std::string& efsPath, const std::string& local)
{
    // Each folder prefix is made before the write, and the search starts at index 1 so that a
    // leading "/" is not a split. For example, "nv/err/sms.ini" makes "nv", then "nv/err".
    // EfsMakeDir's result is ignored, since a folder may already exist.
    for (auto slash = efsPath.find('/', 1); slash != std::string::npos; slash = efsPath.find('/', slash + 1)) {
        const std::size_t from = efsPath[0] == '/' ? 1 : 0;
        const std::string folder = efsPath.substr(from, slash - from);
        if (!folder.empty()) {
            phoneAccess_->EfsMakeDir(folder.c_str());
        }
    }
    if (!writeEfsFile(local, efsPath)) {
        ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(), cant write SMSonExit file");
        return false;
    }
    std::error_code ignored;
    // The local copy is removed only after a successful write. A failed write leaves <IMEI>.ini
    // for the emergency form to retry.
    std::filesystem::remove(local, ignored);
    return true;
}

void CPimoPythonModule::noteDownloadFailure()
{
    // The library's report is kept in failureReport_ and logged only when it is not empty.
    failureReport_ = phoneAccess_->DownloadFailureReport();
    if (!failureReport_.empty()) {
        ENGINE_LOG("PimoPythonModule: %s", failureReport_.c_str());
    }
}

bool CPimoPythonModule::downloadImage(const std::string& image, const std::string& partition, bool checkPhone)
{
    SetProgressText("Downloading CEFS to mobile ...");
    failureReport_.clear();
    if (!phoneAccess_->UploadCefsFile(image.c_str(), partition.c_str())) {
        noteDownloadFailure();
        status_.SetStatus(-560);
        // The emergency form passes checkPhone false: an upload failure then leaves the connect
        // state alone and no post-download check runs.
        if (checkPhone) {
            phoneAccess_->SetConnectState(-1);
        }
        return false;
    }
    if (!checkPhone) {
        return true;
    }
    bool failed = false;
    char text[512] = {};
    phoneAccess_->GetDownloadError(failed, text, sizeof text);
    if (failed) {
        ENGINE_LOG("%s", text);
    }
    if (failed || !phoneAccess_->IsPhoneConnected()) {
        status_.SetStatus(-560);
        phoneAccess_->SetConnectState(-1);
        return false;
    }
    return true;
}

bool CPimoPythonModule::OnCmdPimoCEFSDownload(const std::string& image, const std::string& partition, bool useNvList,
    const char* spc)
{
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload()...");
    if (!phoneAccess_ || phoneAccess_->GetConnectState() < 0 || IsAborted()) {
        return false;
    }
    // A path the command line left empty fails the download at once, as
    // before, without a status; it is named.
    if (image.empty() || partition.empty()) {
        reportUnreadable(image.empty() ? "CEFS image" : "partition file", std::string());
        return false;
    }
    {
        std::lock_guard lock(progressMutex_);
        // Both counters are reset under progressMutex_, the lock that guards them.
        progressRange_ = progressPosition_ = 0;
    }
    // The image and its partition table are read only at the download, but
    // nothing before it needs the phone: a file that does not open ends the
    // run here, before the NV backup, with the download's status.
    if (!checkInputFile("CEFS image", image) || !checkInputFile("partition file", partition)) {
        status_.SetStatus(-560);
        phoneAccess_->SetConnectState(-1);
        return false;
    }
    std::string imei;
    if (!readImei(imei)) {
        return false;
    }
    const std::string local = imei + ".ini";
    bool saved = false;
    const KeptFile kept = readSettings();
    // A missing Ravo.ini or a failed EFS read is only logged. saved stays false and the download
    // goes on without a kept file.
    if (!kept.found) {
        ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(), cant find Ravo.ini file");
    } else if (!kept.named || !phoneAccess_->EfsRead(kept.efsPath.c_str(), local.c_str())) {
        // Without an ErrorIniFileName line nothing is read: the library
        // would keep such a file under its own name.
        ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(), cant read SMSonExit file");
    } else {
        std::error_code ignored;
        // The local copy is narrowed to owner read and write; a failure to change it is ignored.
        std::filesystem::permissions(local, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            ignored);
        saved = true;
    }

    const std::string brt = imei + ".brt";
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(): Backing up NV items from mobile ...");
    SetProgressText("Backing up NV items from mobile ...");
    SetProgress(100, 0);
    if (!useNvList) {
        // A count of zero or less from the backup is treated as failure.
        if (phoneAccess_->BackupBrtAll(brt, kHighestBackupItem, spc) <= 0) {
            status_.SetStatus(-561);
            return false;
        }
    } else {
        std::string list;
        std::error_code error;
        // The list used is the first file met, in the iterator's unspecified order, whose name is
        // at least ten characters and starts "backup" and ends ".csv"; "backup.csv" itself
        // qualifies. An unreadable folder yields no entries, so the run fails with -561.
        for (const auto& entry : std::filesystem::directory_iterator(workingFolder_, error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() >= 10 && name.compare(0, 6, "backup") == 0
                && name.compare(name.size() - 4, 4, ".csv") == 0) {
                list = name;
                break;
            }
        }
        if (list.empty()) {
            status_.SetStatus(-561);
            return false;
        }
        if (phoneAccess_->BackupBrtList(brt, list, spc) <= 0) {
            status_.SetStatus(-561);
            phoneAccess_->SetConnectState(-1);
            return false;
        }
    }
    std::error_code ignored;
    std::filesystem::permissions(brt, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        ignored);
    SetProgress(100, 100);
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(): Backing up NV items from mobile: DONE");

    // A failed download returns with <IMEI>.brt and any <IMEI>.ini left on disk, which the
    // emergency form restores from.
    if (!downloadImage(image, partition, true)) {
        return false;
    }
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(): Restoring NV items to mobile ...");
    SetProgressText("Restoring NV items to mobile ...");
    if (saved) {
        // The kept file goes back before the NV restore. Its failure is logged there and does not
        // stop the restore.
        writeKeptFileBack(kept.efsPath, local);
    }
    SetProgress(100, 0);
    if (!restoreNvItems(brt, spc)) {
        return false;
    }
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(): DONE");
    return true;
}

bool CPimoPythonModule::restoreNvItems(const std::string& brt, const char* spc)
{
    if (phoneAccess_->RestoreBrt(brt, spc) <= 0) {
        status_.SetStatus(-562);
        phoneAccess_->SetConnectState(-1);
        return false;
    }
    SetProgress(100, 100);
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(): Restoring NV items to mobile: DONE");
    return true;
}

bool CPimoPythonModule::OnCmdPimoCEFSEmerg(const std::string& image, const std::string& partition, bool,
    const char* spc)
{
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSEmerg()...");
    // Unlike the normal form, this one checks neither the connect state nor an abort, and takes no
    // backup.
    if (!phoneAccess_) {
        return false;
    }
    {
        std::lock_guard lock(progressMutex_);
        progressRange_ = progressPosition_ = 0;
    }
    SetProgress(100, 0);
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(): Backing up NV items from mobile: DONE");
    if (!checkInputFile("CEFS image", image) || !checkInputFile("partition file", partition)) {
        status_.SetStatus(-560);
        return false;
    }
    if (!downloadImage(image, partition, false)) {
        return false;
    }
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSDownload(): Restoring NV items to mobile ...");
    SetProgressText("Restoring NV items to mobile ...");
    SetProgress(100, 0);
    std::string imei;
    // The IMEI is read after the download, from the phone as it is then, to find the files an
    // earlier run left.
    if (!readImei(imei)) {
        return false;
    }
    const KeptFile kept = readSettings();
    if (kept.named) {
        // Only the settings' name decides the write. If <IMEI>.ini is absent, writeKeptFileBack
        // logs the failure and the restore still runs.
        writeKeptFileBack(kept.efsPath, imei + ".ini");
    }
    if (!restoreNvItems(imei + ".brt", spc)) {
        return false;
    }
    ENGINE_LOG("PimoPythonModule: OnCmdPimoCEFSEmerg(): DONE");
    return true;
}

} // namespace vemo::pimo
