// The agent's side of the EFS module: the precondition of every EFS job,
// the EFS error number of a failed call, and the writing of one local file
// into the phone's EFS. Operation thread only.
#include <algorithm>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/agent_files.h"
#include "agents/download/operations/DownloadStatus.h"
#include "com/bstr.h"
#include "com/memory_stream.h"
#include "platform/file.h"

namespace vemo::download {

namespace {

constexpr WORD kEfsExists = 105;
constexpr std::size_t kReadPiece = 64 * 1024;

} // namespace

com::ComPtr<IOrvelModEfs> COrvelDownloadAgent::efsModule()
{
    std::lock_guard lock(phoneLock_);
    return efs_;
}

bool COrvelDownloadAgent::PrepareEfsAccess()
{
    const auto phone = operationPhone();
    if (!phoneLocked_) {
        if (!phone || FAILED(phone->LockPhone(lockModeFail))) {
            FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailPhoneLock, dlstatus::kNoProgress);
            return false;
        }
        phoneLocked_ = true;
    }
    enPhoneMode mode = modeNone;
    if (FAILED(phone->get_PhoneMode(&mode))) {
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailModeUnreadable, dlstatus::kNoProgress);
        return false;
    }
    if (!isDiagnosticMode(mode)) {
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailNotDiagnostic, dlstatus::kNoProgress);
        return false;
    }
    // The EFS module learns the phone's file system when it gets its port,
    // which may be before the phone answered or before a download changed
    // the phone's software: it looks again now. A phone without one fails
    // the EFS calls that follow, each reported where it is made.
    if (const auto efs = efsModule()) {
        LONG present = 0;
        efs->get_HasEfs(&present);
    }
    return true;
}

void COrvelDownloadAgent::SetEfsLocalFolder(const std::filesystem::path& folder, bool absoluteNames)
{
    VEMO_CHECK_THREAD(operation_);
    efsLocalFolder_ = folder;
    efsAbsoluteNames_ = absoluteNames;
}

std::optional<std::filesystem::path> COrvelDownloadAgent::EfsLocalFile(const std::string& localName) const
{
    VEMO_CHECK_THREAD(operation_);
    const std::string name = CEfsConfigFile::LocalNameInFolder(localName);
    if (!name.empty() && name[0] == '/') {
        // An absolute name: only a client of the server's own user may name
        // one, and only in a configuration-only job.
        std::error_code error;
        if (!efsAbsoluteNames_ || !std::filesystem::is_regular_file(name, error)) {
            return std::nullopt;
        }
        return std::filesystem::path(name);
    }
    if (efsLocalFolder_.empty()) {
        return std::nullopt;
    }
    return CEfsConfigFile::ResolveLocalName(efsLocalFolder_, name);
}

bool COrvelDownloadAgent::WriteEfsFile(const CEfsConfigEntry& entry)
{
    const std::string shown = (efsLocalFolder_ / slashes(entry.localName)).string();
    const auto local = EfsLocalFile(entry.localName);
    std::optional<platform::File> file;
    if (local) {
        if (auto opened = platform::File::open(*local, platform::File::Access::Read,
                platform::File::Disposition::OpenExisting)) {
            file = std::move(*opened);
        }
    }
    if (!file) {
        debugLog_.Write("ERROR: %s.\n", (shown + ": Open failed.\n").c_str());
        return false;
    }
    const auto info = file->info();
    if (!info || info->size > com::kMaxMemoryStreamSize) {
        debugLog_.Write("ERROR: %s.\n", (entry.efsPath + ": Read failed.\n").c_str());
        return false;
    }
    const com::ComPtr<IStream> stream = com::NewMemoryStream();
    if (!stream) {
        debugLog_.Write("Failed GlobalAlloc.\n");
        return false;
    }
    std::vector<BYTE> piece(static_cast<std::size_t>(std::min<std::uint64_t>(info->size, kReadPiece)));
    for (std::uint64_t offset = 0; offset < info->size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), info->size - offset));
        const auto got = file->readAt(offset, piece.data(), want);
        if (!got || *got != want) {
            debugLog_.Write("ERROR: %s.\n", (entry.efsPath + ": Read failed.\n").c_str());
            return false;
        }
        ULONG written = 0;
        if (FAILED(stream->Write(piece.data(), static_cast<ULONG>(want), &written)) || written != want) {
            debugLog_.Write("ERROR: Read file to stream failed %s.\n", entry.efsPath.c_str());
            return false;
        }
        offset += want;
    }
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    const std::string path = slashes(entry.efsPath);
    debugLog_.Write("Write EFS file: %s.\n", path.c_str());
    EfsFileAttributes attributes{};
    entry.GetAttributes(&attributes.attribute_mask, &attributes.buffering_option, &attributes.cleanup_option);
    const auto efs = efsModule();
    const HRESULT hr = efs ? efs->WriteFile(com::Bstr(path).get(), entry.writeMode, attributes, stream.Get())
                           : E_POINTER;
    if (SUCCEEDED(hr)) {
        return true;
    }
    const WORD number = ComponentErrorNumber(hr);
    if (number == kEfsExists) {
        debugLog_.Write("File already exists, skip.\n");
        return true;
    }
    debugLog_.Write("ERROR: Write EFS file: %s(%d).\n", path.c_str(), number);
    return false;
}

} // namespace vemo::download
