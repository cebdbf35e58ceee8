/*
 * Serves the engine's Python module: the registered script commands, the phone connection, the
 * progress state and the caches of NV records that the commands fill. Each command function
 * reaches the running module through Current() and returns nothing without it. The six NV field
 * commands share one path. fieldCall parses and checks the arguments, and the record is looked up
 * by id in nvItems_ or by name in namedRecords_. On a miss it is fetched from the phone and
 * cached, then accessField reads or writes its field. Phone access and the scratch folder are made
 * in OnStartupCompleted, and OnClose drops the phone access. Failures become negative codes in
 * status_.
 */
#include "pimo/engine/script/PimoPythonModule.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "nvfile/VersionInfo.h"
#include "pimo/engine/unreadable_input.h"
#include "pimo/engine/script/ini_text.h"
#include "platform/file.h"
#include "platform/shared_library.h"
#include "platform/time_scale.h"
#include "platform/version.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::pimo {

#define ENGINE_LOG(...) Log(0, sourceName(__FILE__), __LINE__, 255, __VA_ARGS__)

namespace {

// One path for the whole process, shared by every module instance and guarded by plainIniMutex;
// ReadValueFromIniFile reads the file it names.
std::mutex plainIniMutex;
std::string plainIniPath;

// A file larger than this is refused by the EFS-file commands (-240).
constexpr int kFileLimit = 16 * 1024 * 1024;
// The local copies of an EFS file and its attribute file, in the private folder.
constexpr char kLocalFile[] = "efs-file";
constexpr char kLocalAttributes[] = "efs-file.att";
// The library's attribute record: the name field, then the attributes.
constexpr int kAttributeRecord = 148;
// The name takes bytes 0 to 131; a path of 132 bytes or more fills it with no zero.
constexpr int kAttributeName = 132;

bool isTextType(int type)
{
    // The four text types; only these get room for a terminating zero.
    return type == CNvArrayItem::kText || type == CNvArrayItem::kTextFF || type == CNvArrayItem::kUtf16Text
        || type == CNvArrayItem::kUtf8Text;
}

// Step 4's growth of a text field: room for the terminating zero.
void growForText(std::string& value, int& fieldSize, int& itemSize)
{
    // A value as long as the field or longer is cut to the field, which then grows by one with the
    // item: "ABCDEFGHIJ" in a field of 8 becomes "ABCDEFGH", field 9, item one larger.
    if (static_cast<int>(value.size()) >= fieldSize) {
        value.resize(static_cast<std::size_t>(fieldSize));
        ++fieldSize;
        ++itemSize;
    } else if (fieldSize == 1 && itemSize == 1) {
        fieldSize = itemSize = 2;
    }
}

std::string zeroTerminated(const std::uint8_t* bytes, std::size_t size)
{
    const void* end = std::memchr(bytes, 0, size);
    return std::string(reinterpret_cast<const char*>(bytes),
        end ? static_cast<const std::uint8_t*>(end) - bytes : static_cast<std::ptrdiff_t>(size));
}

CPimoPythonModule* engine()
{
    // Null when the running module is not this class, which every command checks.
    return CPimoPythonModule::Current();
}

ScriptResult commandMessage(const ScriptArgs& args)
{
    std::string text;
    // All arguments are joined with no separator: "a" and "b" give "ab"; nothing is returned to
    // the script.
    for (const ScriptValue& value : args) {
        text += value.text;
    }
    if (auto* module = engine()) {
        module->CmdMessage(text);
    }
    return std::nullopt;
}

ScriptResult commandReadValueFromIniFile(const ScriptArgs& args)
{
    auto* module = engine();
    // Exactly one argument, the key, is required; a wrong count sets -239 when there is a module
    // to hold it.
    if (module == nullptr || args.size() != 1) {
        if (module) {
            module->Status().SetStatus(-239);
        }
        return std::nullopt;
    }
    std::ifstream ini(CPimoPythonModule::GetPlainIniPath());
    if (!ini) {
        module->Status().SetStatus(-235);
        return std::nullopt;
    }
    const std::string key = trimmed(args[0].text);
    std::string line;
    while (std::getline(ini, line)) {
        // Overlong lines are cut to kLinePiece before trimming, so text past that point is not
        // seen.
        if (line.size() > kLinePiece) {
            line.resize(kLinePiece);
        }
        line = trimmed(line);
        // Skips blank lines, '#' comments, lines not starting with the key and a line that is only
        // the key.
        if (line.empty() || line[0] == '#' || line.compare(0, key.size(), key) != 0 || line.size() == key.size()) {
            continue;
        }
        const char after = line[key.size()];
        // The key must end at '=', a space or a tab, so key "Port" does not match "PortB=1".
        if (after != '=' && after != ' ' && after != '\t') {
            continue;
        }
        const auto equals = line.find('=');
        // The value follows the first '=', trimmed: "Port = 5 " gives "5"; a key with no '=' gives
        // an empty string.
        return trimmed(equals == std::string::npos ? "" : line.substr(equals + 1));
    }
    // A missing key returns nothing and sets no status.
    return std::nullopt;
}

ScriptResult commandReadPhoneSwVersion(const ScriptArgs& args)
{
    auto* module = engine();
    if (module == nullptr) {
        return std::nullopt;
    }
    if (args.size() != 1) {
        module->Status().SetStatus(-239);
        return std::nullopt;
    }
    std::string version;
    // Only a result of 1 carries a version; the read sets its own status on a phone failure.
    if (module->ReadPhoneSwVersion(version) != 1) {
        return std::nullopt;
    }
    return version;
}

// Write is fixed at compile time, so each template serves both the Read and the Write command of
// its kind.
template <bool Write> ScriptResult commandNvItem(const ScriptArgs& args)
{
    auto* module = engine();
    return module ? module->NvItemField(Write, args) : std::nullopt;
}
template <bool Write> ScriptResult commandNvArray(const ScriptArgs& args)
{
    auto* module = engine();
    return module ? module->NvArrayField(Write, args) : std::nullopt;
}
template <bool Write> ScriptResult commandNvFile(const ScriptArgs& args)
{
    auto* module = engine();
    return module ? module->NvFileField(Write, args) : std::nullopt;
}

} // namespace

CPimoPythonModule::CPimoPythonModule(const std::string& nameSuffix)
    : CModulePython("PIMO_PYTHON", nameSuffix)
{
    status_.SetSink(this);
}

CPimoPythonModule::~CPimoPythonModule()
{
    // The script commands of a run still going use the parts below.
    WaitForRunEnd();
    nvItems_.RemoveAll();
    namedRecords_.RemoveAll();
}

CPimoPythonModule* CPimoPythonModule::Current()
{
    return dynamic_cast<CPimoPythonModule*>(CModulePython::Current());
}

void CPimoPythonModule::SetPlainIniPath(const std::string& path)
{
    std::lock_guard lock(plainIniMutex);
    plainIniPath = path;
}

std::string CPimoPythonModule::GetPlainIniPath()
{
    std::lock_guard lock(plainIniMutex);
    return plainIniPath;
}

bool CPimoPythonModule::OnInit()
{
    if (!CModulePython::OnInit()) {
        return false;
    }
    ENGINE_LOG("CPimoPythonModule::OnInit()");
    return true;
}

bool CPimoPythonModule::OnStartupCompleted()
{
    if (!CModulePython::OnStartupCompleted()) {
        return false;
    }
    ENGINE_LOG("PimoPythonModule: OnStartupCompleted()...");
    // The phone access exists only from here until OnClose; commands that run earlier find it null
    // and fail.
    phoneAccess_ = std::make_unique<CPhoneAccess>(this);
    std::error_code error;
    // On failure this overload gives an empty path, so the working folder is then empty.
    workingFolder_ = std::filesystem::current_path(error).string();
    if (workingFolder_.size() > 511) {
        workingFolder_.resize(511);
    }
    // Made once per module; if it cannot be made scratchFolder_ stays empty and EFS-file commands
    // fail with -238.
    if (scratch_.empty()) {
        if (auto made = platform::TemporaryFolder::create(platform::temporaryDirectory(), "vemo-pimo-")) {
            scratch_ = std::move(*made);
            scratchFolder_ = scratch_.path().string();
        }
    }
    ENGINE_LOG("%s", kEngineVersion);
    return true;
}

bool CPimoPythonModule::OnClose()
{
    ENGINE_LOG("PimoPythonModule: OnClose()...");
    if (phoneAccess_) {
        phoneAccess_->Disconnect();
        phoneAccess_.reset();
    }
    // Clearing the callbacks stops progress and text from reaching the host after close.
    SetCallbacks(nullptr, nullptr);
    return CModulePython::OnClose();
}

bool CPimoPythonModule::InscribeOwnPythonIdentifiers()
{
    // Script names map to the command functions; each Read/Write pair shares one template with
    // Write flipped.
    AddPythonCommand("MESSAGE", commandMessage, 1);
    AddPythonCommand("ReadValueFromIniFile", commandReadValueFromIniFile, 1);
    AddPythonCommand("ReadPhoneSWVersion", commandReadPhoneSwVersion, 1);
    AddPythonCommand("WriteNVItem", commandNvItem<true>, 1);
    AddPythonCommand("WriteNVArrayItem", commandNvArray<true>, 1);
    AddPythonCommand("WriteNVItemFile", commandNvFile<true>, 1);
    AddPythonCommand("ReadNVItem", commandNvItem<false>, 1);
    AddPythonCommand("ReadNVArrayItem", commandNvArray<false>, 1);
    AddPythonCommand("ReadNVItemFile", commandNvFile<false>, 1);
    return true;
}

void CPimoPythonModule::SetCallbacks(ProgressCallback progress, MessageCallback message)
{
    std::lock_guard lock(progressMutex_);
    // Both callbacks change together under the lock; nullptr clears one.
    progressCallback_ = progress;
    messageCallback_ = message;
}

void CPimoPythonModule::SetProgress(int range, int position)
{
    std::lock_guard lock(progressMutex_);
    // The callback runs while the lock is held, and the values are stored afterwards for
    // GetProgress.
    if (progressCallback_) {
        progressCallback_(range, position);
    }
    progressRange_ = range;
    progressPosition_ = position;
}

void CPimoPythonModule::SetProgressText(const std::string& text)
{
    std::lock_guard lock(progressMutex_);
    if (messageCallback_) {
        messageCallback_(text.c_str());
    }
    lastProgressText_ = text;
}

std::string CPimoPythonModule::GetProgressText() const
{
    std::lock_guard lock(progressMutex_);
    return lastProgressText_;
}

std::pair<int, int> CPimoPythonModule::GetProgress() const
{
    std::lock_guard lock(progressMutex_);
    return {progressRange_, progressPosition_};
}

void CPimoPythonModule::reportUnreadable(const char* what, const std::string& path, std::string reason)
{
    // A path the command line did not give is named by what it is for.
    if (!path.empty() && reason.empty()) {
        // A supplied reason is kept; otherwise one is worked out from the path.
        reason = unreadableReason(path);
    }
    const std::string text = unreadableInputText(what, path, reason);
    ENGINE_LOG("PimoPythonModule: %s", text.c_str());
    // The text goes both to the log and to the host as progress text.
    SetProgressText(text);
}

bool CPimoPythonModule::checkInputFile(const char* what, const std::string& path)
{
    const std::string reason = unreadableReason(path);
    if (reason.empty()) {
        return true;
    }
    reportUnreadable(what, path, reason);
    return false;
}

bool CPimoPythonModule::writeEfsFile(const std::string& local, const std::string& efsPath)
{
    std::error_code error;
    // An existing zero-byte file is created empty on the phone; every other case, including a size
    // that cannot be read, goes through EfsWrite.
    if (std::filesystem::is_regular_file(local, error) && std::filesystem::file_size(local, error) == 0) {
        return phoneAccess_->EfsCreateEmpty(efsPath.c_str());
    }
    return phoneAccess_->EfsWrite(local.c_str(), efsPath.c_str());
}

bool CPimoPythonModule::FinishPhoneStep(bool done)
{
    // done passes through unless the phone server has ended; then the step fails whatever done
    // was, with -500 and the connect state set to -1.
    if (!phoneAccess_ || !phoneAccess_->ServerEnded()) {
        return done;
    }
    static constexpr char kEnded[] = "The phone server ended: the phone's state is unknown";
    ENGINE_LOG("PimoPythonModule: %s", kEnded);
    status_.SetStatus(-500);
    phoneAccess_->SetConnectState(-1);
    SetProgressText(kEnded);
    return false;
}

void CPimoPythonModule::LogLine(const std::string& line)
{
    ENGINE_LOG("%s", line.c_str());
}

void CPimoPythonModule::SetConnectState(int state)
{
    if (phoneAccess_) {
        phoneAccess_->SetConnectState(state);
    }
}

std::string CPimoPythonModule::GetVersion() const
{
    CFileVersionData record;
    CVFXVersionInfo reader(1200, 1033);
    // The image that holds the engine's code carries the record.
    const std::string file = platform::pathOfAddress(reinterpret_cast<const void*>(&vemo_build_version)).string();
    // No image path or no readable record gives an empty version.
    if (file.empty() || !reader.Read(record, file.c_str())) {
        return "";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", record.m_ProductVersion[0], record.m_ProductVersion[1],
        record.m_ProductVersion[2], record.m_ProductVersion[3]);
    return text;
}

bool CPimoPythonModule::OnCmdConnect(const std::string& port, bool skipPhoneCheck)
{
    ENGINE_LOG("PimoPythonModule: OnCmdConnect()...");
    if (!phoneAccess_) {
        return false;
    }
    // A negative result becomes the status; a positive one fails without a status, and only 0
    // succeeds.
    const int result = phoneAccess_->Connect(decimalValue(port), skipPhoneCheck);
    if (result < 0) {
        status_.SetStatus(result);
        return false;
    }
    return result == 0;
}

bool CPimoPythonModule::OnCmdConnect(SarnContextHandle handle, bool skipPhoneCheck)
{
    ENGINE_LOG("PimoPythonModule: OnCmdConnect()...");
    return phoneAccess_ && phoneAccess_->Attach(handle, skipPhoneCheck) == 0;
}

bool CPimoPythonModule::OnCmdDisconnect()
{
    ENGINE_LOG("PimoPythonModule: OnCmdDisconnect()...");
    if (phoneAccess_) {
        phoneAccess_->Disconnect();
    }
    // Disconnect always reports success, even without phone access.
    return true;
}

bool CPimoPythonModule::RestartPhone(bool wait)
{
    ENGINE_LOG("PimoPythonModule: Restart phone()...");
    if (!phoneAccess_ || phoneAccess_->GetConnectState() < 0 || IsAborted()) {
        return false;
    }
    // Both control modes must be accepted, in this order, before any waiting.
    if (!phoneAccess_->ControlMode(1) || !phoneAccess_->ControlMode(2)) {
        return false;
    }
    if (wait) {
        ENGINE_LOG("PimoPythonModule: Restart phone(): Trying to communicate ...");
        SetProgressText("Trying to communicate ...");
        using Clock = std::chrono::steady_clock;
        // The deadline starts before the first wait, so that wait counts against the whole bound.
        const auto deadline = Clock::now() + std::chrono::milliseconds(platform::scaledMs(kRestartBoundMs));
        // Waits that the abort flag ends early.
        const auto pause = [this](DWORD milliseconds) {
            const auto end = Clock::now() + std::chrono::milliseconds(platform::scaledMs(milliseconds));
            // Sleeps in slices of at most 10 ms so an abort is noticed within about that time;
            // returns false when aborted.
            while (!IsAborted() && Clock::now() < end) {
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(10)));
            }
            return !IsAborted();
        };
        if (!pause(kRestartFirstWaitMs)) {
            return false;
        }
        // Polls until the phone answers, failing once the deadline has passed or on abort; the
        // settle wait follows a successful poll.
        while (!phoneAccess_->IsPhoneConnected()) {
            if (Clock::now() >= deadline || !pause(kRestartPollMs)) {
                return false;
            }
        }
        if (!pause(kRestartSettleMs)) {
            return false;
        }
    }
    ENGINE_LOG("PimoPythonModule: Restart phone(): DONE");
    return true;
}

int CPimoPythonModule::ReadPhoneSwVersion(std::string& version)
{
    // Returns 0 without a status when not connected.
    if (!phoneAccess_ || phoneAccess_->GetConnectState() < 0) {
        return 0;
    }
    std::array<std::uint8_t, kItemBuffer> buffer{};
    std::uint16_t nvStatus = 0;
    if (!phoneAccess_->ReadNvItem(2808, buffer.data(), kItemBuffer, nvStatus)) {
        // A transport failure marks the connect state 0 and sets -510.
        phoneAccess_->SetConnectState(0);
        status_.SetStatus(-510);
        return 0;
    }
    if (nvStatus != 0) {
        // A nonzero NV status adds to the code: status 5 gives -515.
        status_.SetStatus(-510 - nvStatus);
        return 0;
    }
    // The version is the item's text up to its first zero.
    version = zeroTerminated(buffer.data(), buffer.size());
    return 1;
}

bool CPimoPythonModule::_RestoreZRN(const std::string& zrnPath, bool flag, const char* spc)
{
    ENGINE_LOG("PimoPythonModule: _RestoreZRN()...");
    if (!phoneAccess_ || phoneAccess_->GetConnectState() < 0) {
        return false;
    }
    SetProgress(100, 0);
    // The file is the client's to read; a missing one is named before the
    // phone is asked.
    failureReport_.clear();
    if (!checkInputFile("ZRN file", zrnPath)) {
        return false;
    }
    if (!phoneAccess_->RestoreZrn(zrnPath.c_str(), spc, flag)) {
        // The report was cleared before the file check, so nothing from an earlier run is left in
        // it when noteDownloadFailure runs.
        noteDownloadFailure();
        return false;
    }
    SetProgress(100, 100);
    ENGINE_LOG("PimoPythonModule: _RestoreZRN(): DONE");
    return true;
}

bool CPimoPythonModule::_RestoreBRT(const std::string& brtPath, const char* spc)
{
    ENGINE_LOG("PimoPythonModule: _RestoreBRT()...");
    if (!phoneAccess_ || phoneAccess_->GetConnectState() < 0) {
        return false;
    }
    SetProgress(100, 0);
    // A result of 0 or less fails with -562; the backup's last error text decides whether the file
    // is named.
    if (phoneAccess_->RestoreBrt(brtPath, spc) <= 0) {
        status_.SetStatus(-562);
        // The file is read before the phone is asked: a file that does not
        // read is named.
        const std::string error = phoneAccess_->Backup().GetLastError();
        // An open error is reported with a reason worked out from the path, a format error passes
        // its own text as the reason, and any other error sets only the status.
        if (error == "NV file open error") {
            reportUnreadable("BRT file", brtPath);
        } else if (error.rfind("NV file format error", 0) == 0) {
            reportUnreadable("BRT file", brtPath, error);
        }
        return false;
    }
    SetProgress(100, 100);
    ENGINE_LOG("PimoPythonModule: _RestoreBRT(): DONE");
    return true;
}

void CPimoPythonModule::CmdMessage(const std::string& text)
{
    ENGINE_LOG("PimoPythonModule: CmdMessage(): %s", text.c_str());
}

// ---- the six field commands ----

bool CPimoPythonModule::growForStoredText(const std::uint8_t* bytes, int fieldType, int& fieldSize, int& itemSize)
{
    // Non-text fields keep their sizes; for a read, the stored text up to its first zero grows the
    // sizes as a written value would, and an item grown past kItemBuffer fails with -240.
    if (!isTextType(fieldType)) {
        return true;
    }
    std::string text = zeroTerminated(bytes, kItemBuffer);
    growForText(text, fieldSize, itemSize);
    if (itemSize > kItemBuffer) {
        status_.SetStatus(-240);
        return false;
    }
    return true;
}

CNvArrayItem* CPimoPythonModule::fetchItem(bool write, int id, int& itemSize, int& fieldSize, int fieldType)
{
    // One spare byte stays zero for a text that grows by its terminator.
    std::array<std::uint8_t, kItemBuffer + 1> buffer{};
    std::uint16_t nvStatus = 0;
    // itemSize bytes are asked for; a missing phone or a failed transport sets connect state 0
    // where possible and -510.
    if (!phoneAccess_ || !phoneAccess_->ReadNvItem(id, buffer.data(), itemSize, nvStatus)) {
        if (phoneAccess_) {
            phoneAccess_->SetConnectState(0);
        }
        status_.SetStatus(-510);
        return nullptr;
    }
    // NV status 5 on a write writes the item back with the bytes read and goes on; on a read it
    // returns null with no status set.
    if (nvStatus == 5 && write) {
        std::uint16_t ignored = 0;
        phoneAccess_->WriteNvItem(id, buffer.data(), itemSize, ignored);
    } else if (nvStatus == 5) {
        return nullptr;
    } else if (nvStatus != 0) {
        status_.SetStatus(-510 - nvStatus);
        return nullptr;
    }
    // Writes grew their sizes already in fieldCall, so only reads grow here.
    if (!write && !growForStoredText(buffer.data(), fieldType, fieldSize, itemSize)) {
        return nullptr;
    }
    // Cached by id, so later calls for the same item skip the phone.
    nvItems_.Add(CNvArrayItem(buffer.data(), itemSize, id));
    return nvItems_.ItemById(id);
}

CNvArrayItem* CPimoPythonModule::fetchElement(bool write, int id, int index, int& itemSize, int& fieldSize,
    int fieldType)
{
    const std::uint8_t elementIndex[] = {static_cast<std::uint8_t>(index)};
    protocol::nv::RecordBuilder request(protocol::DIAG_NV_READ_F, static_cast<std::uint16_t>(id));
    request.data(elementIndex);
    std::array<std::uint8_t, 512> answer{};
    // answerSize is in and out: the room given, then the bytes received.
    std::uint16_t answerSize = answer.size();
    // An answer shorter than 2 bytes or claiming more than the buffer counts as a transport
    // failure.
    if (!phoneAccess_
        || !phoneAccess_->SendRaw(request.packet().size(), request.packet().data(), answerSize, answer.data())
        || answerSize < 2 || answerSize > answer.size()) {
        if (phoneAccess_) {
            phoneAccess_->SetConnectState(0);
        }
        status_.SetStatus(-510);
        return nullptr;
    }
    // The NV status is the answer's second-to-last byte.
    const int nvStatus = answer[answerSize - 2];
    if (nvStatus == 5 && write) {
        // For a write the same request goes again as an NV write, and its answer is not checked.
        request.command(protocol::DIAG_NV_WRITE_F);
        std::array<std::uint8_t, 512> ignored{};
        std::uint16_t ignoredSize = ignored.size();
        phoneAccess_->SendRaw(request.packet().size(), request.packet().data(), ignoredSize, ignored.data());
    } else if (nvStatus == 5) {
        return nullptr;
    } else if (nvStatus != 0) {
        status_.SetStatus(-510 - nvStatus);
        return nullptr;
    }
    // The answer's bytes from byte 3 on; past its end zeros.
    std::array<std::uint8_t, kItemBuffer + 1> element{};
    if (answerSize > protocol::nv::kData) {
        std::memcpy(element.data(), answer.data() + protocol::nv::kData,
            std::min<std::size_t>(answerSize - protocol::nv::kData, kItemBuffer));
    }
    if (!write && !growForStoredText(element.data(), fieldType, fieldSize, itemSize)) {
        return nullptr;
    }
    // Id 10, index 2 gives "ARRAY#10#2#", the name NvArrayField looks up.
    const std::string name = "ARRAY#" + std::to_string(id) + "#" + std::to_string(index) + "#";
    namedRecords_.Add(CNvArrayItem(element.data(), itemSize, name));
    return namedRecords_.ItemByName(name);
}

CNvArrayItem* CPimoPythonModule::fetchFile(bool write, const std::string& efsPath, int fileSize)
{
    // Local copies under fixed names in the private folder: nothing the
    // script or the phone names is written or deleted.
    if (scratchFolder_.empty() || !phoneAccess_) {
        status_.SetStatus(-238);
        return nullptr;
    }
    const std::string local = scratchFolder_ + "/" + kLocalFile;
    const std::string attributes = scratchFolder_ + "/" + kLocalAttributes;
    std::error_code ignored;
    // Stale copies from an earlier call are removed before the read.
    std::filesystem::remove(local, ignored);
    std::filesystem::remove(attributes, ignored);
    const bool read = phoneAccess_->EfsRead(efsPath.c_str(), local.c_str());
    // A failed read is always shown as a message; a read then fails with -551, while a write
    // starts from a new local file of fileSize bytes.
    if (!read) {
        std::array<char, 512> error{};
        bool flag = false;
        phoneAccess_->GetEfsError(flag, error.data(), error.size());
        error.back() = '\0';
        CmdMessage("Error -551 during read file from phone: " + efsPath + ", " + error.data());
        if (!write) {
            status_.SetStatus(-551);
            return nullptr;
        }
        const auto made = platform::File::open(local, platform::File::Access::Write,
            platform::File::Disposition::CreateAlways, platform::File::Sharing::OwnerOnly);
        if (!made || !made->resize(static_cast<std::uint64_t>(fileSize))) {
            status_.SetStatus(-238);
            return nullptr;
        }
        // The path's folders on the phone: "a", "a/b", ... without the leading "/".
        std::string relative = efsPath;
        // For "/a/b/c.bin" the leading "/" goes and the phone gets folders "a" and "a/b"; their
        // results are not checked.
        while (!relative.empty() && relative.front() == '/') {
            relative.erase(0, 1);
        }
        for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            phoneAccess_->EfsMakeDir(relative.substr(0, slash).c_str());
        }
    }
    // The record is always fileSize bytes, whatever the file's real length.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fileSize), 0);
    {
        auto file = platform::File::open(local, platform::File::Access::Read,
            platform::File::Disposition::OpenExisting);
        if (!file) {
            status_.SetStatus(-238);
            return nullptr;
        }
        // A short or failed read leaves the rest zero.
        (void)file->readAt(0, bytes.data(), bytes.size());
        file->close();
        // The local copy is removed once read, so the next call finds no leftover.
        std::filesystem::remove(local, ignored);
    }
    namedRecords_.Add(CNvArrayItem(bytes.data(), fileSize, efsPath));
    // The file record's index, kept because the attribute record is added after it.
    const int fileIndex = namedRecords_.GetCount() - 1;

    std::vector<std::uint8_t> attributeRecord;
    // The attribute file is looked for only after a successful read, and removed once loaded.
    if (read) {
        std::ifstream in(attributes, std::ios::binary);
        if (in) {
            attributeRecord.assign(std::istreambuf_iterator<char>(in), {});
            std::filesystem::remove(attributes, ignored);
        }
    }
    if (attributeRecord.empty()) {
        // The library's layout with its defaults for a missing record.
        attributeRecord.assign(kAttributeRecord, 0);
        std::memcpy(attributeRecord.data(), efsPath.data(), std::min<std::size_t>(efsPath.size(), kAttributeName));
        attributeRecord[132] = 1;
        attributeRecord[136] = 0xFF;
        attributeRecord[137] = 0;
        attributeRecord[138] = 1;
        attributeRecord[139] = 0;
    }
    // The attribute record has no name and always sits right after its file record.
    namedRecords_.Add(CNvArrayItem(attributeRecord.data(), static_cast<int>(attributeRecord.size()), std::string()));
    return namedRecords_.ItemAt(fileIndex);
}

std::optional<CPimoPythonModule::FieldCall> CPimoPythonModule::fieldCall(bool write, const ScriptArgs& args,
    std::string_view readFormat, int sizeLimit)
{
    // A write carries the value after the key: "s" + readFormat's rest.
    std::string format(readFormat);
    // For a read "siiiii" stays; for a write it becomes "ssiiiii".
    if (write) {
        format.insert(1, "s");
    }
    if (!ParseScriptArgs(args, format.c_str())) {
        status_.SetStatus(-239);
        return std::nullopt;
    }
    FieldCall call;
    // base is the index of the id or EFS path: 1 for a read, 2 for a write; offset, size and type
    // follow it and the record size is always last.
    call.base = write ? 2 : 1;
    call.value = write ? args[1].text : "";
    call.offset = static_cast<int>(args[call.base + 1].number);
    call.fieldSize = static_cast<int>(args[call.base + 2].number);
    call.type = static_cast<int>(args[call.base + 3].number);
    call.recordSize = static_cast<int>(args.back().number);
    // The key and NV id become the current ones even when the checks below fail.
    currentKey_ = args[0].text;
    // An NV id names the item or array (an EFS path names a file).
    if (readFormat[1] == 'i') {
        currentNvId_ = static_cast<int>(args[call.base].number);
    }
    if (call.recordSize < 1 || call.fieldSize < 1) {
        status_.SetStatus(-240);
        return std::nullopt;
    }
    if (write && isTextType(call.type)) {
        growForText(call.value, call.fieldSize, call.recordSize);
    }
    // The limit is checked after text growth: with a record of exactly the limit, a text filling
    // its field grows one past it and fails.
    if (call.recordSize > sizeLimit) {
        status_.SetStatus(-240);
        return std::nullopt;
    }
    return call;
}

ScriptResult CPimoPythonModule::accessField(bool write, const FieldCall& call, CNvArrayItem* record)
{
    if (record == nullptr) {
        // A null record returns nothing; the fetch has already set any status.
        return std::nullopt;
    }
    if (write) {
        record->WriteField(call.offset, call.fieldSize, call.type, call.value);
        // A write returns nothing to the script.
        return std::nullopt;
    }
    return record->ReadField(call.offset, call.fieldSize, call.type);
}

ScriptResult CPimoPythonModule::NvItemField(bool write, const ScriptArgs& args)
{
    // Key, [value,] id, offset, size, type, item size.
    auto call = fieldCall(write, args, "siiiii", kItemBuffer);
    if (!call) {
        return std::nullopt;
    }
    const int id = static_cast<int>(args[call->base].number);
    // A cached item is used as is, with the size it was first fetched with; only a miss goes to
    // the phone.
    CNvArrayItem* record = nvItems_.ItemById(id);
    if (record == nullptr) {
        // The fetch may grow recordSize and fieldSize for a text read, and accessField then uses
        // the grown field size.
        record = fetchItem(write, id, call->recordSize, call->fieldSize, call->type);
    }
    return accessField(write, *call, record);
}

ScriptResult CPimoPythonModule::NvArrayField(bool write, const ScriptArgs& args)
{
    // Key, [value,] id, offset, size, type, index, item size.
    auto call = fieldCall(write, args, "siiiiii", kItemBuffer);
    if (!call) {
        return std::nullopt;
    }
    const int id = static_cast<int>(args[call->base].number);
    const int index = static_cast<int>(args[call->base + 4].number);
    const std::string name = "ARRAY#" + std::to_string(id) + "#" + std::to_string(index) + "#";
    CNvArrayItem* record = namedRecords_.ItemByName(name);
    if (record == nullptr) {
        record = fetchElement(write, id, index, call->recordSize, call->fieldSize, call->type);
    }
    return accessField(write, *call, record);
}

ScriptResult CPimoPythonModule::NvFileField(bool write, const ScriptArgs& args)
{
    // Key, [value,] EFS path, offset, size, type, file size.
    auto call = fieldCall(write, args, "ssiiii", kFileLimit);
    if (!call) {
        return std::nullopt;
    }
    const std::string& efsPath = args[call->base].text;
    CNvArrayItem* record = namedRecords_.ItemByName(efsPath);
    if (record == nullptr) {
        record = fetchFile(write, efsPath, call->recordSize);
    }
    return accessField(write, *call, record);
}

} // namespace vemo::pimo
