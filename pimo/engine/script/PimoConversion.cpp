// The engine module's NV conversion (a plain ini fed line by line to the
// product script), content upload (the script reads each key's value from
// the phone) and NV array download (every record of the NV array into the
// phone).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "nvfile/PimoFile.h"
#include "pimo/engine/script/PimoPythonModule.h"
#include "pimo/engine/script/ini_text.h"
#include "platform/file.h"
#include "platform/replacing_file.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::pimo {

#define ENGINE_LOG(...) Log(0, sourceName(__FILE__), __LINE__, 255, __VA_ARGS__)

namespace {

constexpr char kConvertPrefix[] = "PimoPythonModule: OnCmdConvertPlainIni(): ";
constexpr char kUploadPrefix[] = "PimoPythonModule: OnCmdUploadContentIni(): ";
constexpr char kDefaultContentIni[] = "NVContentIni.ini";
// The raw NV write request of an array element, and its answer.
constexpr std::uint16_t kRawNvWrite = protocol::nv::kPacketSize;
// Local copies of an EFS file and its attributes, in the private folder.
constexpr char kDownloadFile[] = "efs-file";
constexpr char kDownloadAttributes[] = "efs-file.att";
constexpr char kDefaultPimoFile[] = "pimo.pm";
// A pm file above this size is refused before it is read.
constexpr std::size_t kPimoFileLimit = std::size_t(1) << 30;

// The plain ini's lines, each trimmed; false when it cannot be read.
bool readPlainIni(const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        for (std::size_t at = 0; at < line.size() || at == 0; at += kLinePiece) {
            lines.push_back(trimmed(line.substr(at, kLinePiece)));
            if (line.size() <= kLinePiece) {
                break;
            }
        }
    }
    return true;
}

bool isSkipped(const std::string& line)
{
    return line.empty() || line[0] == '#';
}

// Lines with an "=" that is not their first character.
int countedLines(const std::vector<std::string>& lines)
{
    int total = 0;
    for (const std::string& line : lines) {
        const auto equals = line.find('=');
        total += !isSkipped(line) && equals != std::string::npos && equals != 0;
    }
    return total;
}

// Key and value of a line; a line without "=" is all value.
std::pair<std::string, std::string> keyAndValue(const std::string& line)
{
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
        return {"", line};
    }
    return {trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1))};
}

// Releases an imported script when the operation ends.
class ScriptHold {
public:
    ScriptHold(CModulePython& module, void* script)
        : module_(module)
        , script_(script)
    {
    }
    ~ScriptHold() { module_.ReleaseScript(script_); }
    ScriptHold(const ScriptHold&) = delete;
    ScriptHold& operator=(const ScriptHold&) = delete;

private:
    CModulePython& module_;
    void* script_;
};

bool writeWhole(const std::string& path, const std::uint8_t* data, int length)
{
    const std::size_t size = length > 0 && data != nullptr ? static_cast<std::size_t>(length) : 0;
    const auto file = platform::File::open(path, platform::File::Access::Write,
        platform::File::Disposition::CreateAlways, platform::File::Sharing::OwnerOnly);
    return file && file->writeAt(0, data, size);
}

} // namespace

void* CPimoPythonModule::loadProductScript(const std::string& scriptPath, ScriptRun run)
{
    // The extension's three characters go; the folder ends at the last
    // "/" (or "\"). A bare name is a script in the current folder, as a
    // batch file that names "product.py" means it: the isolated interpreter
    // never searches the current folder by itself, so it is named here. The
    // name stays a module name found in that folder, never a program found
    // through PATH.
    std::string rest = scriptPath.size() >= 3 ? trimmed(scriptPath.substr(0, scriptPath.size() - 3)) : "";
    const auto slash = rest.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "./" : rest.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    void* script = name.empty() ? nullptr : ImportScript(folder, name);
    std::error_code back;
    if (!workingFolder_.empty()) {
        std::filesystem::current_path(workingFolder_, back);
    }
    if (back) {
        ENGINE_LOG("PimoPythonModule: cant return to the working folder");
    }
    if (script == nullptr) {
        status_.SetStatus(-234);
        if (run == ScriptRun::Convert) {
            ENGINE_LOG("%serror, loading python script", kConvertPrefix);
        }
        // A script that is there but does not import has its error in the
        // log already; a missing one is named.
        checkInputFile("product script", scriptPath);
    }
    return script;
}

bool CPimoPythonModule::callBoundary(void* script, const char* function, ScriptRun run)
{
    const bool convert = run == ScriptRun::Convert;
    const bool begin = std::strcmp(function, "HandleOnBegin") == 0;
    if (!HasScriptFunction(script, function)) {
        if (convert && begin) {
            ENGINE_LOG("%scant find HandleOnBegin function in PYTHON script", kConvertPrefix);
        }
        return true;
    }
    const ScriptCallResult result = CallScriptFunction(script, function, {std::string()});
    switch (result.outcome) {
    case ScriptCallResult::Outcome::Text:
        if (result.text == "OK") {
            return true;
        }
        SetProgressText(result.text);
        ENGINE_LOG("%s%s", convert ? kConvertPrefix : kUploadPrefix, result.text.c_str());
        break;
    case ScriptCallResult::Outcome::Missing:
    case ScriptCallResult::Outcome::Raised:
        if (convert) {
            ENGINE_LOG("%serror, cant run %s function in PYTHON script", kConvertPrefix, function);
        }
        break;
    case ScriptCallResult::Outcome::Integer:
    case ScriptCallResult::Outcome::Other:
        if (convert) {
            ENGINE_LOG("%serror, %s function in PYTHON script returned wrong data", kConvertPrefix, function);
        }
        break;
    }
    status_.SetStatus(-413);
    return false;
}

void CPimoPythonModule::countDone(int& done, int total)
{
    ++done;
    if (done % 10 == 0) {
        SetProgress(total, done);
    }
}

bool CPimoPythonModule::OnCmdConvertPlainIni(const std::string& plainIniPath, const std::string& scriptPath)
{
    ENGINE_LOG("PimoPythonModule: OnCmdConvertPlainIni()...");
    m_nConversionResult = 0;
    const auto fail = [this] {
        m_nConversionResult = -1;
        return false;
    };
    if (IsAborted() || !phoneAccess_ || phoneAccess_->GetConnectState() < 0) {
        return fail();
    }
    nvItems_.RemoveAll();
    namedRecords_.RemoveAll();
    SetPlainIniPath(plainIniPath);
    void* script = loadProductScript(scriptPath, ScriptRun::Convert);
    if (script == nullptr) {
        return fail();
    }
    ScriptHold hold(*this, script);
    if (!callBoundary(script, "HandleOnBegin", ScriptRun::Convert)) {
        return fail();
    }
    if (!HasScriptFunction(script, "HandleNVItemDownload")) {
        status_.SetStatus(-400);
        ENGINE_LOG("%scant find HandleNVItemDownload function in PYTHON script", kConvertPrefix);
        return fail();
    }
    std::vector<std::string> lines;
    if (!readPlainIni(plainIniPath, lines)) {
        status_.SetStatus(-235);
        ENGINE_LOG("%scant open plainini file", kConvertPrefix);
        reportUnreadable("plain ini", plainIniPath);
        return fail();
    }
    const int total = countedLines(lines);
    SetProgress(total, 0);
    int done = 0;
    for (const std::string& line : lines) {
        if (isSkipped(line)) {
            continue;
        }
        const auto [key, value] = keyAndValue(line);
        // A raised error is printed into the log and cleared; the line
        // counts as done.
        CallScriptFunction(script, "HandleNVItemDownload", {key, value});
        countDone(done, total);
        if (IsAborted()) {
            return fail();
        }
    }
    SetProgress(total, total);
    if (!callBoundary(script, "HandleOnFinish", ScriptRun::Convert)) {
        return fail();
    }
    ENGINE_LOG("PimoPythonModule: OnCmdConvertPlainIni(): DONE");
    m_nConversionResult = 1;
    return true;
}

bool CPimoPythonModule::OnCmdUploadContentIni(const std::string& plainIniPath, const std::string& scriptPath,
    const std::string& contentIniPath)
{
    ENGINE_LOG("PimoPythonModule: OnCmdUploadContentIni()...");
    if (IsAborted() || !phoneAccess_ || phoneAccess_->GetConnectState() < 0) {
        return false;
    }
    nvItems_.RemoveAll();
    namedRecords_.RemoveAll();
    SetPlainIniPath(plainIniPath);
    void* script = loadProductScript(scriptPath, ScriptRun::Upload);
    if (script == nullptr) {
        return false;
    }
    ScriptHold hold(*this, script);
    if (!callBoundary(script, "HandleOnBegin", ScriptRun::Upload)) {
        return false;
    }
    if (!HasScriptFunction(script, "HandleNVItemUpload")) {
        status_.SetStatus(-401);
        return false;
    }
    std::vector<std::string> lines;
    if (!readPlainIni(plainIniPath, lines)) {
        status_.SetStatus(-235);
        reportUnreadable("plain ini", plainIniPath);
        return false;
    }
    const int total = countedLines(lines);
    SetProgress(total, 0);
    // The content is gathered in memory and replaces the file only once the
    // upload has succeeded: an aborted or failed upload leaves the previous
    // file as it was. The new file is made now, so a folder that takes no
    // file fails before the phone is asked.
    auto content = platform::ReplacingFile::create(contentIniPath.empty() ? kDefaultContentIni : contentIniPath);
    if (!content) {
        status_.SetStatus(-233);
        return false;
    }
    std::string text;
    int done = 0;
    for (const std::string& line : lines) {
        if (isSkipped(line)) {
            text.append(line).push_back('\n');
            continue;
        }
        const std::string key = keyAndValue(line).first;
        const ScriptCallResult value = CallScriptFunction(script, "HandleNVItemUpload", {key});
        text.append(key).push_back('=');
        if (value.outcome == ScriptCallResult::Outcome::Text) {
            text.append(value.text);
        }
        text.push_back('\n');
        countDone(done, total);
        if (IsAborted()) {
            return false;
        }
    }
    if (!content->write(text.data(), text.size()).ok()) {
        status_.SetStatus(-233);
        return false;
    }
    SetProgress(total, total);
    if (!callBoundary(script, "HandleOnFinish", ScriptRun::Upload)) {
        return false;
    }
    if (!content->commit().ok()) {
        status_.SetStatus(-233);
        return false;
    }
    ENGINE_LOG("PimoPythonModule: OnCmdUploadContentIni(): DONE");
    return true;
}

bool CPimoPythonModule::writeEfsRecord(const CNvArrayItem& file, const CNvArrayItem* attributes)
{
    const std::string local = scratchFolder_ + "/" + kDownloadFile;
    const std::string localAttributes = scratchFolder_ + "/" + kDownloadAttributes;
    // The last record of the list has no attribute record: an empty one.
    if (scratchFolder_.empty() || !writeWhole(local, file.GetData(), file.GetLength())
        || !writeWhole(localAttributes, attributes ? attributes->GetData() : nullptr,
            attributes ? attributes->GetLength() : 0)) {
        std::error_code ignored;
        std::filesystem::remove(local, ignored);
        status_.SetStatus(-238);
        return false;
    }
    const std::string efsPath = file.GetName();
    if (!writeEfsFile(local, efsPath)) {
        // Make the path's folders (each prefix, no leading "/") and retry.
        for (auto slash = efsPath.find('/', 1); slash != std::string::npos; slash = efsPath.find('/', slash + 1)) {
            const std::string folder = efsPath.substr(efsPath[0] == '/' ? 1 : 0, slash - (efsPath[0] == '/' ? 1 : 0));
            if (!folder.empty()) {
                phoneAccess_->EfsMakeDir(folder.c_str());
            }
        }
        if (!writeEfsFile(local, efsPath)) {
            status_.SetStatus(-550);
        }
    }
    std::error_code ignored;
    std::filesystem::remove(local, ignored);
    std::filesystem::remove(localAttributes, ignored);
    return true;
}

bool CPimoPythonModule::OnCmdNV_Array2Mobile()
{
    ENGINE_LOG("PimoPythonModule: OnCmdNV_Array2Mobile()...");
    if (!phoneAccess_ || phoneAccess_->GetConnectState() < 0 || IsAborted() || m_nConversionResult == -1
        || m_nPmReadResult == -1) {
        return false;
    }
    const int total = nvItems_.GetCount() + namedRecords_.GetCount() / 2;
    SetProgress(total, 0);
    int done = 0;
    for (int i = 0; i < nvItems_.GetCount(); ++i) {
        CNvArrayItem& item = *nvItems_.ItemAt(i);
        std::uint16_t nvStatus = 0;
        if (!phoneAccess_->WriteNvItem(item.GetId(), item.GetData(), item.GetLength(), nvStatus)) {
            currentKey_.clear();
            currentNvId_ = item.GetId();
            phoneAccess_->SetConnectState(0);
            status_.SetStatus(-530);
            return false;
        }
        if (nvStatus != 0) {
            currentKey_.clear();
            currentNvId_ = item.GetId();
            if (nvStatus == 5) {
                phoneAccess_->WriteNvItem(item.GetId(), item.GetData(), item.GetLength(), nvStatus);
            } else {
                status_.SetStatus(-530 - nvStatus);
            }
        }
        if (IsAborted()) {
            return false;
        }
        countDone(done, total);
    }
    for (int i = 0; i < namedRecords_.GetCount(); ++i) {
        const CNvArrayItem& record = *namedRecords_.ItemAt(i);
        const std::string& name = record.GetName();
        if (name.rfind("ARRAY#", 0) == 0) {
            const int id = decimalValue(name.substr(6));
            protocol::nv::RecordBuilder request(protocol::DIAG_NV_WRITE_F, static_cast<std::uint16_t>(id));
            if (record.GetData() != nullptr && record.GetLength() > 0) {
                request.data({record.GetData(), static_cast<std::size_t>(record.GetLength())});
            }
            std::uint8_t answer[kRawNvWrite] = {};
            std::uint16_t answerSize = kRawNvWrite;
            if (!phoneAccess_->SendRaw(kRawNvWrite, request.packet().data(), answerSize, answer) || answerSize < 2) {
                currentKey_.clear();
                currentNvId_ = id;
                phoneAccess_->SetConnectState(0);
                status_.SetStatus(-530);
                return false;
            }
            const int nvStatus = answer[std::min<int>(answerSize, kRawNvWrite) - 2];
            if (nvStatus == 5) {
                answerSize = kRawNvWrite;
                phoneAccess_->SendRaw(kRawNvWrite, request.packet().data(), answerSize, answer);
            } else if (nvStatus != 0) {
                status_.SetStatus(-530 - nvStatus);
            }
            continue;
        }
        const CNvArrayItem* attributes = i + 1 < namedRecords_.GetCount() ? namedRecords_.ItemAt(i + 1) : nullptr;
        if (!writeEfsRecord(record, attributes)) {
            return false;
        }
        ++i; // the attribute record goes with its file
        countDone(done, total);
        if (IsAborted()) {
            return false;
        }
    }
    SetProgress(total, total);
    ENGINE_LOG("PimoPythonModule: OnCmdNV_Array2Mobile(): DONE");
    return true;
}

bool CPimoPythonModule::OnCmdNV_Array2PimoFile(const std::string& pmPath)
{
    ENGINE_LOG("PimoPythonModule: OnCmdNV_Array2PimoFile()...");
    if (IsAborted() || m_nConversionResult == -1) {
        return false;
    }
    // Written beside the old file and renamed over it when complete; 0600,
    // since a pm file can hold secret items.
    const std::string bytes = pmfile::Encode(nvItems_, namedRecords_);
    if (!platform::replaceFileContents(pmPath.empty() ? kDefaultPimoFile : pmPath, bytes.data(), bytes.size(), 0600)
             .ok()) {
        status_.SetStatus(-231);
        return false;
    }
    ENGINE_LOG("PimoPythonModule: OnCmdNV_Array2PimoFile(): DONE");
    return true;
}

bool CPimoPythonModule::OnCmdPimoFile2NV_Array(const std::string& pmPath)
{
    ENGINE_LOG("PimoPythonModule: OnCmdPimoFile2NV_Array()...");
    m_nPmReadResult = 0;
    if (IsAborted()) {
        m_nPmReadResult = -1;
        return false;
    }
    nvItems_.RemoveAll();
    namedRecords_.RemoveAll();
    std::vector<std::uint8_t> bytes;
    bool read = false;
    std::string reason; // empty: the system's reason for a file that does not open
    if (auto content = platform::readFile(pmPath, kPimoFileLimit)) {
        bytes = std::move(*content);
        read = true;
    } else if (content.error().code == EFBIG) {
        reason = "it is larger than any pm file (1 GiB)";
    } else if (content.error().code == EAGAIN) {
        reason = "it changed while it was read";
    }
    if (read && !pmfile::Decode(bytes.data(), bytes.size(), nvItems_, namedRecords_)) {
        read = false;
        reason = "a record is cut short or runs past the end, or it holds more than "
            + std::to_string(pmfile::kMaxRecords) + " records";
    }
    if (!read) {
        status_.SetStatus(-232);
        m_nPmReadResult = -1;
        reportUnreadable("pm file", pmPath, reason);
        return false;
    }
    ENGINE_LOG("PimoPythonModule: OnCmdPimoFile2NV_Array(): DONE");
    m_nPmReadResult = 1;
    return true;
}

unsigned int CPimoPythonModule::GetFreeEfsSpace()
{
    // The probe keeps its name on the phone (its root); the local copy
    // lives in the private folder.
    static constexpr char kProbe[] = "tulmark.zup";
    static constexpr char kProbeText[] = "kestrum.txt";
    if (!phoneAccess_ || phoneAccess_->GetConnectState() < 0 || scratchFolder_.empty()) {
        return 0;
    }
    const std::string local = scratchFolder_ + "/" + kProbe;
    if (!writeWhole(local, reinterpret_cast<const std::uint8_t*>(kProbeText), sizeof kProbeText - 1)) {
        return 0;
    }
    std::uint32_t values[10] = {};
    const bool measured = phoneAccess_->EfsWrite(local.c_str(), kProbe) && phoneAccess_->EfsStatFs(kProbe, values)
        && phoneAccess_->EfsDelete(kProbe);
    // The private folder goes with the module, so the local probe never
    // stays behind.
    std::error_code ignored;
    std::filesystem::remove(local, ignored);
    if (!measured) {
        return 0;
    }
    return (values[6] * values[3]) >> 10;
}

} // namespace vemo::pimo
