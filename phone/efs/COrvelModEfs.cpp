// The module contract, the probe, the dispatch by file-system kind and the
// small operations (folders, files, attributes, links, stat, free space).
#include "phone/efs/COrvelModEfs.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "com/bstr.h"
#include "com/out_value.h"
#include "phone/efs/efs2_commands.h"
#include "phone/efs/efs2_requests.h"
#include "phone/efs/efs_errors.h"

namespace vemo::phone::efs {

namespace {

// Copies the BSTR's characters into a std::string for the EFS2 helpers, which take one.
std::string text(BSTR value)
{
    return std::string(com::bstrView(value));
}

} // namespace

std::string statfsDirectory(std::string path)
{
    const std::string_view view(path);
    const bool rooted = !view.empty() && view.front() == '/';
    // Traced: "/mmc1/x" gives "/mmc1", "a/b" gives "/a", "x" and "/x" give "/", and "/vask/y/z"
    // first gives "/vask/y" and then "/".
    const auto slash = view.rfind('/');
    std::string directory;
    if (slash == std::string_view::npos || slash == 0) {
        // No "/" but the leading one (added when missing): the root.
        directory = "/";
    } else {
        // One extra byte covers the "/" added to a path that has no leading one.
        directory.reserve(slash + 1);
        if (!rooted) {
            directory.push_back('/');
        }
        directory.append(view.substr(0, slash));
    }
    if (directory == "/vask" || directory.starts_with("/vask/")) {
        directory = "/";
    }
    return directory;
}

std::string directoryToCreate(std::string_view file)
{
    // Spaces and slashes mixed at the front are all skipped: " /a/b/c.txt" becomes "a/b/c.txt" and
    // returns "a/b"; "c.txt" or "///" returns an empty string.
    const auto first = file.find_first_not_of(" /");
    if (first == std::string_view::npos) {
        return {};
    }
    file.remove_prefix(first);
    const auto last = file.rfind('/');
    return last == std::string_view::npos ? std::string() : std::string(file.substr(0, last));
}

com::ComPtr<IOrvelPort> COrvelModEfs::port() const
{
    // The copy is taken under portLock_, so a put_Port on another thread cannot change port_ while
    // it is read.
    std::lock_guard guard(portLock_);
    return port_;
}

com::ComPtr<IOrvelConnection> COrvelModEfs::connection() const
{
    // The connection is looked up from the current port on each call, so a new port takes effect
    // with the next operation.
    return connectionOf(port().Get());
}

// ------------------------------------------------------------ contract

HRESULT COrvelModEfs::PhoneResponse(LONG, BYTE*)
{
    // Responses, start and stop carry nothing for this module: each succeeds without doing
    // anything.
    return S_OK;
}

HRESULT COrvelModEfs::Start()
{
    return S_OK;
}

HRESULT COrvelModEfs::Stop()
{
    return S_OK;
}

HRESULT COrvelModEfs::get_ModuleType(enPhoneModule* pVal)
{
    return com::copyOut(pmEfs, pVal);
}

HRESULT COrvelModEfs::put_Port(IOrvelPort* newVal)
{
    {
        // The port is stored before the probe, so get_HasEfs finds the new connection through
        // connection().
        std::lock_guard guard(portLock_);
        port_ = newVal;
    }
    if (newVal == nullptr) {
        // Nothing to probe: the module is without a file system until a
        // port comes.
        kind_ = FsKind::None;
        return E_POINTER;
    }
    LONG found = 0;
    // A failed probe gives S_FALSE rather than an error; get_HasEfs has then left kind_ at None.
    return FAILED(get_HasEfs(&found)) ? S_FALSE : S_OK;
}

HRESULT COrvelModEfs::get_HasEfs(LONG* pbEfsAvialble)
{
    if (pbEfsAvialble == nullptr) {
        return E_POINTER;
    }
    *pbEfsAvialble = 0;
    // kind_ is reset first, so any early return or a negative probe leaves the module without a
    // file system.
    kind_ = FsKind::None;
    const auto link = connection();
    if (!link) {
        return E_FAIL;
    }
    // EFS2 is tried first; only when its hello fails or answers S_FALSE is the older listing of
    // "/" sent.
    if (efs2Hello(link.Get()) == S_OK) {
        kind_ = FsKind::Efs2;
        *pbEfsAvialble = 1;
        return S_OK;
    }
    Packet request = oldRequest(OldOp::ListDirs);
    request.name("/");
    std::vector<BYTE> reply;
    const HRESULT hr = sendSync(link.Get(), request, kOldReplyCapacity, kRequestTimeout, reply);
    if (FAILED(hr)) {
        return E_FAIL;
    }
    // A reply that does not start with kOldCommand still returns S_OK with 0: the phone answered
    // but shows no file system.
    if (!reply.empty() && reply[0] == kOldCommand) {
        kind_ = FsKind::Old;
        *pbEfsAvialble = 1;
    }
    return S_OK;
}

HRESULT COrvelModEfs::get_EFS2IsSupported(LONG* pVal)
{
    // Reads the kind the last probe cached; nothing is sent to the phone.
    return com::copyOut(kind() == FsKind::Efs2 ? 1 : 0, pVal);
}

HRESULT COrvelModEfs::put_BytesTransferred(ULONG newVal)
{
    // The counter is only stored and read here; nothing in these operations advances it.
    bytesTransferred_ = newVal;
    return S_OK;
}

HRESULT COrvelModEfs::get_BytesTransferred(ULONG* nBytes)
{
    return com::copyOut(bytesTransferred_.load(), nBytes);
}

// ------------------------------------------------------------ folders and files

HRESULT COrvelModEfs::oldNamedExchange(Packet request, BSTR name, std::vector<BYTE>& reply)
{
    // The empty name is checked before the connection, so E_INVALIDARG wins over E_FAIL.
    if (com::bstrView(name).empty()) {
        return E_INVALIDARG;
    }
    const auto link = connection();
    if (!link) {
        return E_FAIL;
    }
    request.name(com::bstrView(name));
    return oldExchange(link.Get(), request, kRequestTimeout, reply);
}

HRESULT COrvelModEfs::oldNameOp(OldOp op, BSTR name)
{
    std::vector<BYTE> reply;
    return oldNamedExchange(oldRequest(op), name, reply);
}

HRESULT COrvelModEfs::nameOp(OldOp op, Efs2NameRequest efs2, BSTR name)
{
    // Without a connection, the older road gives E_FAIL from oldNamedExchange, while the EFS2 road
    // gives ORVEL_E_EFS_NO_CONNECTION.
    switch (kind()) {
    case FsKind::Old: return oldNameOp(op, name);
    case FsKind::Efs2: {
        const auto link = connection();
        return link ? efs2(link.Get(), text(name)) : ORVEL_E_EFS_NO_CONNECTION;
    }
    case FsKind::None: break;
    }
    // Without a file system nothing can be made or removed: say so.
    return E_FAIL;
}

HRESULT COrvelModEfs::CreateDir(BSTR strDir)
{
    return nameOp(OldOp::MakeDir, efs2Mkdir, strDir);
}

HRESULT COrvelModEfs::RemoveDir(BSTR strDir)
{
    return nameOp(OldOp::RemoveDir, efs2Rmdir, strDir);
}

HRESULT COrvelModEfs::RemoveFile(BSTR strFile)
{
    return nameOp(OldOp::RemoveFile, efs2Unlink, strFile);
}

HRESULT COrvelModEfs::RemoveLink(BSTR strName)
{
    // Links always use EFS2 requests, whatever kind_ says.
    const auto link = connection();
    return link ? efs2Unlink(link.Get(), text(strName)) : ORVEL_E_EFS_NO_CONNECTION;
}

HRESULT COrvelModEfs::CreateLink(BSTR strName, BSTR strTarget)
{
    const auto link = connection();
    return link ? efs2CreateLink(link.Get(), text(strName), text(strTarget)) : ORVEL_E_EFS_NO_CONNECTION;
}

// ------------------------------------------------------------ attributes and stat

HRESULT COrvelModEfs::GetFileStat(BSTR strFile, EFSStat* pStat)
{
    if (pStat == nullptr) {
        return E_POINTER;
    }
    const auto link = connection();
    if (!link) {
        return ORVEL_E_EFS_NO_CONNECTION;
    }
    Efs2Stat stat;
    const HRESULT hr = efs2Stat(link.Get(), text(strFile), stat);
    // *pStat is written only on success; on failure it keeps what the caller had.
    if (SUCCEEDED(hr)) {
        *pStat = EFSStat{stat.mode, stat.size, stat.nlink, stat.atime, stat.mtime, stat.ctime};
    }
    return hr;
}

HRESULT COrvelModEfs::SetFileStat(BSTR strFile, EFSStat stat)
{
    const auto link = connection();
    if (!link) {
        return ORVEL_E_EFS_NO_CONNECTION;
    }
    // Only the mode is sent, cut to 16 bits; the other EFSStat fields are ignored.
    return efs2Chmod(link.Get(), text(strFile), static_cast<std::uint16_t>(stat.mode));
}

HRESULT COrvelModEfs::GetFileAttributes(BSTR strFile, EfsFileAttributes* pAttributes, ULONG* pCreationDate,
    ULONG* pFileSzie)
{
    if (pAttributes == nullptr || pCreationDate == nullptr || pFileSzie == nullptr) {
        return E_POINTER;
    }
    if (kind() == FsKind::Efs2) {
        EFSStat stat{};
        const HRESULT hr = GetFileStat(strFile, &stat);
        if (SUCCEEDED(hr)) {
            *pAttributes = EfsFileAttributes{1, 1, 1};
            *pCreationDate = static_cast<ULONG>(stat.mtime);
            *pFileSzie = static_cast<ULONG>(stat.size);
        }
        return hr;
    }
    std::vector<BYTE> reply;
    if (const HRESULT hr = oldNamedExchange(oldRequest(OldOp::GetAttributes), strFile, reply); FAILED(hr)) {
        return hr;
    }
    const protocol::ByteReader fields(reply);
    // The reply must reach the four-byte size at offset 11, the last field read; shorter replies
    // fail without touching the outputs.
    if (!fields.has(11, 4)) {
        return E_FAIL;
    }
    *pAttributes = EfsFileAttributes{static_cast<USHORT>(fields.u16(3)), static_cast<BYTE>(fields.u8(5)),
        static_cast<BYTE>(fields.u8(6))};
    *pCreationDate = fields.u32(7);
    *pFileSzie = fields.u32(11);
    return S_OK;
}

HRESULT COrvelModEfs::SetFileAttributes(BSTR strFile, EfsFileAttributes attrib, ULONG creation_date)
{
    if (kind() == FsKind::Efs2) {
        // EFS2 keeps no such attributes, so the call succeeds without sending anything.
        return S_OK;
    }
    Packet request = oldRequest(OldOp::SetAttributes);
    // Field order is mask, buffering, cleanup, then date; oldNamedExchange appends the file's name
    // after them.
    request.u16(attrib.attribute_mask).u8(attrib.buffering_option).u8(attrib.cleanup_option).u32(creation_date);
    std::vector<BYTE> reply;
    return oldNamedExchange(std::move(request), strFile, reply);
}

HRESULT COrvelModEfs::SetRemoteFileLink(BSTR strFile, ULONG base_address, ULONG length)
{
    // Always the older request, whatever the probed kind.
    Packet request = oldRequest(OldOp::SetRemoteLink);
    request.u32(base_address).u32(length);
    std::vector<BYTE> reply;
    return oldNamedExchange(std::move(request), strFile, reply);
}

// ------------------------------------------------------------ free space

HRESULT COrvelModEfs::statfsFree(const std::string& path, std::uint64_t& freeBytes, ULONG& fsId)
{
    try {
        CEfs2StatFsRequest statfs;
        // statfsDirectory maps the path to the directory queried, so "/mmc1/x" asks about "/mmc1".
        statfs.Query(port().Get(), statfsDirectory(path));
        // The product is taken in 64 bits: 512-byte blocks times 10,000,000 free blocks is
        // 5,120,000,000, beyond 32 bits.
        freeBytes = std::uint64_t{statfs.BlockSize()} * statfs.AvailBlocks();
        fsId = statfs.FsId();
        return S_OK;
    } catch (...) {
        return com::hresultFromCurrentException();
    }
}

HRESULT COrvelModEfs::GetFreeDiskSpace(ULONG* pszSpace)
{
    if (pszSpace == nullptr) {
        return E_POINTER;
    }
    if (kind() == FsKind::Efs2) {
        std::uint64_t total = 0;
        ULONG rootId = 0;
        // A root failure ends the call, while failing cards are simply skipped.
        if (const HRESULT hr = statfsFree("/", total, rootId); FAILED(hr)) {
            return hr;
        }
        // Memory cards hold more than 4 GiB: sum in 64 bits, hand out at
        // most what the 32-bit result can say.
        for (const char* card : {"/mmc1/x", "/mmc2/x"}) {
            std::uint64_t bytes = 0;
            ULONG id = 0;
            // A card whose FS_ID equals the root's belongs to the root file system, so its space
            // is not counted twice.
            if (SUCCEEDED(statfsFree(card, bytes, id)) && id != rootId) {
                total += bytes;
            }
        }
        *pszSpace = static_cast<ULONG>(std::min<std::uint64_t>(total, std::numeric_limits<ULONG>::max()));
        return S_OK;
    }
    const auto link = connection();
    if (!link) {
        return E_FAIL;
    }
    *pszSpace = 0;
    std::vector<BYTE> reply;
    if (const HRESULT hr = oldExchange(link.Get(), oldRequest(OldOp::FreeSpace), kRequestTimeout, reply); FAILED(hr)) {
        return hr;
    }
    const protocol::ByteReader fields(reply);
    // The free count is a four-byte field at offset 3 of the older reply.
    if (!fields.has(3, 4)) {
        return E_FAIL;
    }
    *pszSpace = fields.u32(3);
    return S_OK;
}

} // namespace vemo::phone::efs
