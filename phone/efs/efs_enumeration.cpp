// Listing folders in both protocols, and what is built on listings:
// RemoveTree and IsDirectoryEmpty.
#include "com/bstr.h"
#include "phone/efs/CEnumOrvelNames.h"
#include "phone/efs/COrvelModEfs.h"
#include "phone/efs/efs2_commands.h"
#include "phone/efs/efs_errors.h"

namespace vemo::phone::efs {

namespace {

// Status values of the older iteration.
constexpr BYTE kIterEntry = 0;
// A status asking for the same sequence number again; collectNames resends without advancing and
// counts repeats against kMaxAgain.
constexpr BYTE kIterAgain = 20;
// Any of these three statuses ends an iteration as a success in collectNames.
constexpr bool iterationDone(BYTE status)
{
    return status == 28 || status == 30 || status == 31;
}
// A phone that keeps asking for the same request again is given up on.
constexpr int kMaxAgain = 50;
// Older status 10: the phone has no iteration; list in one reply.
constexpr std::uint16_t kNoIteration = 0x206E;
// RemoveTree goes no deeper than this (a phone's listing is not trusted to
// end).
constexpr int kMaxTreeDepth = 64;

// Either output may be null. The enumerator is cleared before Create, and the count is written
// only after the enumerator was created.
HRESULT handOut(const std::vector<std::string>& names, IEnumOrvelNames** ppNames, ULONG* pSize)
{
    if (ppNames != nullptr) {
        *ppNames = nullptr;
        if (const HRESULT hr = CEnumOrvelNames::Create(names, ppNames); FAILED(hr)) {
            return hr;
        }
    }
    if (pSize != nullptr) {
        *pSize = static_cast<ULONG>(names.size());
    }
    return S_OK;
}

// The names of a single-reply listing: NUL-separated from byte 7, within
// the list length the phone gives and within the reply.
std::vector<std::string> listedNames(const protocol::ByteReader& reply)
{
    std::vector<std::string> names;
    // List length from the u16 at byte 5; names are taken while offset is below length - 1 and
    // still inside the reply. A length of 0 yields no names and avoids the length - 1 underflow.
    const std::size_t length = reply.u16(5);
    std::size_t offset = 0;
    while (length > 0 && offset < length - 1 && 7 + offset < reply.size()) {
        std::string name = std::string(reply.text(7 + offset));
        // An empty name advances by one byte and is skipped. With length 7 and bytes "ab\0cd\0\0",
        // names ab and cd are taken, and offset 6 = length - 1 stops the loop.
        offset += name.size() + 1;
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

} // namespace

HRESULT COrvelModEfs::collectNames(BSTR dir, bool dirs, std::vector<std::string>& names)
{
    const auto link = connection();
    if (!link) {
        return E_FAIL;
    }
    const std::string_view path = com::bstrView(dir);
    std::uint32_t sequence = 0;
    int again = 0;
    HRESULT failure = S_OK;
    for (;;) {
        // Each request carries the next sequence number; sequence grows only when an entry
        // arrives.
        Packet request = oldRequest(dirs ? OldOp::IterateDirs : OldOp::IterateFiles);
        request.u32(sequence).name(path);
        std::vector<BYTE> reply;
        if (const HRESULT hr = oldExchange(link.Get(), request, kRequestTimeout, reply, true); FAILED(hr)) {
            return hr;
        }
        const BYTE status = reply[2];
        if (status == kIterEntry) {
            // The entry's name is read from byte 25 of the reply.
            std::string name = std::string(protocol::ByteReader(reply).text(25));
            if (!name.empty()) {
                names.push_back(std::move(name));
            }
            ++sequence;
            again = 0;
        } else if (status == kIterAgain) {
            if (++again > kMaxAgain) {
                // After kMaxAgain repeats in a row the listing fails with the mapped repeat
                // status; any entry resets the count.
                return mapOldStatus(status);
            }
        } else if (iterationDone(status)) {
            return S_OK;
        } else {
            // Any other status stops the iteration; only the no-iteration failure goes on to the
            // fallback.
            failure = mapOldStatus(status);
            break;
        }
    }
    if (lowWord(failure) != kNoIteration) {
        return failure;
    }
    // Names gathered before the phone refused iteration are dropped, so the single-reply listing
    // is the whole result.
    names.clear();
    Packet request = oldRequest(dirs ? OldOp::ListDirs : OldOp::ListFiles);
    request.name(path);
    std::vector<BYTE> reply;
    if (const HRESULT hr = oldExchange(link.Get(), request, kRequestTimeout, reply); FAILED(hr)) {
        return hr;
    }
    names = listedNames(protocol::ByteReader(reply));
    return S_OK;
}

HRESULT COrvelModEfs::oldEnum(BSTR dir, bool dirs, IEnumOrvelNames** ppNames, ULONG* pSize)
{
    std::vector<std::string> names;
    if (const HRESULT hr = collectNames(dir, dirs, names); FAILED(hr)) {
        return hr;
    }
    return handOut(names, ppNames, pSize);
}

HRESULT COrvelModEfs::efs2Enum(BSTR dir, ULONG type, IEnumOrvelNames** ppNames, ULONG* pSize)
{
    if (!port()) {
        return E_FAIL;
    }
    const auto link = connection();
    if (!link) {
        return ORVEL_E_EFS_NO_CONNECTION;
    }
    const std::string path(com::bstrView(dir));
    ULONG handle = 0;
    if (const HRESULT hr = efs2OpenDir(link.Get(), path, handle); FAILED(hr)) {
        return hr;
    }
    std::vector<std::string> names;
    // Directory reads are numbered from 1. A failed read closes the handle, ignoring the reply,
    // before returning.
    for (ULONG sequence = 1;; ++sequence) {
        Efs2DirEntry entry;
        if (const HRESULT hr = efs2ReadDir(link.Get(), handle, sequence, entry); FAILED(hr)) {
            efs2CloseDirQuietly(link.Get(), handle);
            return hr;
        }
        if (entry.name.empty()) {
            break;
        }
        if (entry.type == type) {
            // Only entries of the asked type are kept, each joined to the folder unless it already
            // begins with '/'. Folder "/nv" and entry "item" give "/nv/item".
            names.push_back(path + (entry.name.front() == '/' ? "" : "/") + entry.name);
        }
    }
    if (const HRESULT hr = handOut(names, ppNames, pSize); FAILED(hr)) {
        // A failed hand-out still closes the handle, since the listing itself is complete.
        efs2CloseDirQuietly(link.Get(), handle);
        return hr;
    }
    if (const HRESULT hr = efs2CloseDir(link.Get(), handle); FAILED(hr)) {
        // When the close fails, the enumerator already handed out is released, so the caller
        // receives only the error.
        if (ppNames != nullptr && *ppNames != nullptr) {
            (*ppNames)->Release();
            *ppNames = nullptr;
        }
        return hr;
    }
    return S_OK;
}

HRESULT COrvelModEfs::EnumDirs(BSTR strDir, IEnumOrvelNames** ppNames, ULONG* pSize)
{
    // EFS2 filters on entry type 1; the older protocol uses its folder iteration.
    return kind() == FsKind::Efs2 ? efs2Enum(strDir, 1, ppNames, pSize) : oldEnum(strDir, true, ppNames, pSize);
}

HRESULT COrvelModEfs::EnumFiles(BSTR strDir, IEnumOrvelNames** ppNames, ULONG* pSize)
{
    return kind() == FsKind::Efs2 ? efs2Enum(strDir, 0, ppNames, pSize) : oldEnum(strDir, false, ppNames, pSize);
}

HRESULT COrvelModEfs::EnumLinks(BSTR strDir, IEnumOrvelNames** ppNames, ULONG* pSize)
{
    // Links exist only in EFS2 listings, so this always takes the EFS2 path whatever the
    // filesystem kind.
    return efs2Enum(strDir, 2, ppNames, pSize);
}

HRESULT COrvelModEfs::IsDirectoryEmpty(BSTR strDir, LONG* pbEmpty)
{
    if (pbEmpty == nullptr) {
        return E_POINTER;
    }
    ULONG count = 0;
    // Folders are listed only when the file listing succeeded and found no files.
    HRESULT hr = EnumFiles(strDir, nullptr, &count);
    if (SUCCEEDED(hr) && count == 0) {
        hr = EnumDirs(strDir, nullptr, &count);
    }
    *pbEmpty = count == 0 ? 1 : 0;
    return hr;
}

namespace {

// The names of an enumerator, in order.
std::vector<std::string> drain(IEnumOrvelNames* names)
{
    std::vector<std::string> result;
    if (names == nullptr) {
        return result;
    }
    BSTR name = nullptr;
    // Names are taken one at a time until Next returns anything but S_OK; each BSTR is freed after
    // its text is copied.
    while (names->Next(1, &name, nullptr) == S_OK) {
        result.emplace_back(com::bstrView(name));
        SysFreeString(name);
        name = nullptr;
    }
    return result;
}

} // namespace

HRESULT COrvelModEfs::removeTree(const std::string& dir, int depth)
{
    // Depth counts folders below the one RemoveTree was given; going deeper than kMaxTreeDepth
    // fails the whole removal.
    if (depth > kMaxTreeDepth) {
        return E_FAIL;
    }
    com::Bstr path(dir);
    com::ComPtr<IEnumOrvelNames> files;
    // Files are removed first, then subfolders, then the folder itself, since a folder must be
    // empty before RemoveDir.
    if (const HRESULT hr = EnumFiles(path.get(), files.GetAddressOf(), nullptr); FAILED(hr)) {
        return hr;
    }
    for (const auto& name : drain(files.Get())) {
        if (name.empty()) {
            continue;
        }
        if (const HRESULT hr = RemoveFile(com::Bstr(name).get()); FAILED(hr)) {
            return hr;
        }
    }
    com::ComPtr<IEnumOrvelNames> dirs;
    if (const HRESULT hr = EnumDirs(path.get(), dirs.GetAddressOf(), nullptr); FAILED(hr)) {
        return hr;
    }
    // Listings carry full names (EFS2 always, "r/sub" for a folder named
    // relative to the root): those are used as listed, a bare entry name is
    // joined to the folder.
    for (const auto& name : drain(dirs.Get())) {
        // rfind returning npos gives npos + 1 = 0, so a name without '/' is its own leaf;
        // "/a/b/.." has leaf "..".
        const auto leaf = name.substr(name.rfind('/') + 1);
        if (name.empty() || leaf == "." || leaf == "..") {
            continue;
        }
        // A failed subtree is reported as E_FAIL, not as its own HRESULT. Folder "/data" with bare
        // entry "logs" recurses into "/data/logs".
        if (FAILED(removeTree(name.find('/') != std::string::npos ? name : dir + "/" + name, depth + 1))) {
            return E_FAIL;
        }
    }
    return RemoveDir(path.get());
}

HRESULT COrvelModEfs::RemoveTree(BSTR strDir)
{
    // Depth starts at 0 for the folder given.
    return removeTree(std::string(com::bstrView(strDir)), 0);
}

} // namespace vemo::phone::efs
