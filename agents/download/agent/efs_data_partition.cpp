// The EFS data partition after a local download: the clean-up that the
// efs.cfg's KEEP or DELETE list asks for, and the load of the remote links,
// folders and files it lists. Failed single deletions, links and writes are
// reported (NvBackupEvent 251 for the clean-up, 249 for the load) and
// skipped. Operation thread only.
#include <algorithm>
#include <functional>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/agent_files.h"
#include "agents/download/operations/DownloadStatus.h"
#include "com/bstr.h"

namespace vemo::download {

namespace {

// Error numbers as ComponentErrorNumber gives them from an EFS call's HRESULT. kNothingToDelete
// and kNothingListed count as success for the deletions, and kExists counts as success for
// CreateDir. kUnknown fills the percent and item of events that have no item.
constexpr WORD kNothingToDelete = 106;
constexpr WORD kExists = 107;
constexpr WORD kNothingListed = 108;
constexpr USHORT kUnknown = 0xFFFF;

// A listed sub-folder's path: listings of EFS2 phones (and of the module)
// carry full names, which are used as listed; a bare name is joined.
std::string joined(const std::string& folder, const std::string& name)
{
    // Examples: folder "" and name "x" give "x"; name "a/b" stays "a/b"; folder "data" and name
    // "x" give "data/x".
    if (folder.empty() || name.find('/') != std::string::npos) {
        return name;
    }
    return folder + "/" + name;
}

// A path as the configuration writes it: listings name the root's entries
// "/name" or "name" as the phone does, the configuration "name".
std::string plain(const std::string& path)
{
    // Strips every leading slash: "//a/b" gives "a/b", and "/" gives "".
    const std::size_t start = path.find_first_not_of('/');
    return start == std::string::npos ? std::string() : path.substr(start);
}

// The names an EFS listing gives, or its failure.
HRESULT listNames(IOrvelModEfs* efs, bool folders, const std::string& folder, std::vector<std::string>& names)
{
    // Cleared first, so a vector reused for a second listing never mixes in names from the first.
    names.clear();
    if (efs == nullptr) {
        return E_POINTER;
    }
    com::ComPtr<IEnumOrvelNames> listing;
    ULONG count = 0;
    const com::Bstr path(folder);
    const HRESULT hr = folders ? efs->EnumDirs(path.get(), listing.GetAddressOf(), &count)
                               : efs->EnumFiles(path.get(), listing.GetAddressOf(), &count);
    if (FAILED(hr) || !listing) {
        // A call that succeeds without giving a listing is reported as E_POINTER.
        return FAILED(hr) ? hr : E_POINTER;
    }
    for (;;) {
        BSTR name = nullptr;
        ULONG fetched = 0;
        // Fetches one name at a time. Any result other than S_OK with exactly one name ends the
        // walk, the normal end included; the names fetched so far are kept and S_OK is returned.
        if (listing->Next(1, &name, &fetched) != S_OK || fetched != 1) {
            SysFreeString(name);
            break;
        }
        // adopt takes ownership of the fetched BSTR, so each name is freed once it is copied.
        names.push_back(com::Bstr::adopt(name).str());
    }
    return S_OK;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size check comes first, so text.size() - tail.size() never wraps around.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

bool COrvelDownloadAgent::MatchEfsWildcard(const std::string& name, const std::string& pattern)
{
    const std::size_t d = pattern.rfind('/');
    const std::string part = d == std::string::npos ? pattern : pattern.substr(d + 1);
    const std::size_t c = name.rfind('/');
    const std::size_t b = name.find('.');
    const bool nameHasSlash = c != std::string::npos;
    const bool nameHasDot = b != std::string::npos;
    if (part == "*") {
        if (d == std::string::npos) {
            return !nameHasSlash;
        }
        return nameHasSlash && name.size() >= d && name.compare(0, d, pattern, 0, d) == 0;
    }
    if (part.starts_with("*.")) {
        const std::string extension = part.substr(2);
        if (!nameHasDot || name.substr(b + 1) != extension) {
            return false;
        }
        if (d == std::string::npos) {
            return !nameHasSlash;
        }
        return nameHasSlash && name.substr(0, c) == pattern.substr(0, d);
    }
    if (part.ends_with(".*")) {
        return nameHasDot && name.substr(0, b) == pattern.substr(0, pattern.find('.'));
    }
    return false;
}

// Returns false only when EFS access cannot be prepared or the KEEP walk stops; failed single
// deletions are reported and still give true.
bool COrvelDownloadAgent::CleanDataPartition()
{
    VEMO_CHECK_THREAD(operation_);
    const auto& list = efsConfig_.pathList;
    const int count = static_cast<int>(list.size());
    // No list and no KEEP means the configuration asks for no clean-up.
    if (count == 0 && !efsConfig_.keep) {
        return true;
    }
    // KEEP with an empty list keeps nothing, so the whole partition is removed from its root ("").
    if (count == 0) {
        debugLog_.Write("Clean up data partition.\n");
        if (!PrepareEfsAccess()) {
            return false;
        }
        const auto efs = efsModule();
        const HRESULT hr = efs ? efs->RemoveTree(com::Bstr("").get()) : E_POINTER;
        const WORD number = ComponentErrorNumber(hr);
        // The two tolerated numbers mean the partition was already empty.
        if (FAILED(hr) && number != kNothingToDelete && number != kNothingListed) {
            debugLog_.Write("ERROR: Could not clean up EFS data partition: (%d).\n", number);
            FireNvBackupEvent(dlstatus::kStatusEfsClean, dlstatus::kEfsCleanFailed, kUnknown, kUnknown);
        }
        return true;
    }
    if (!PrepareEfsAccess()) {
        return false;
    }
    if (efsConfig_.keep) {
        debugLog_.Write("Process KEEP command.\n");
        return KeepOnlyListed("", count);
    }
    debugLog_.Write("Process DELETE command.\n");
    const auto efs = efsModule();
    for (int index = 0; index < count; ++index) {
        std::string entry = efsConfig_.GetListedPath(index);
        HRESULT hr = S_OK;
        if (entry.ends_with('/')) {
            // A trailing slash marks a folder, removed as a tree: "data/logs//" becomes
            // "data/logs". An entry of only slashes, such as "/", becomes "" (npos + 1 is 0),
            // which names the root.
            entry.erase(entry.find_last_not_of('/') + 1);
            hr = efs ? efs->RemoveTree(com::Bstr(entry).get()) : E_POINTER;
        } else if (entry.find('*') != std::string::npos) {
            // DeleteByWildcard reports its own failures, so the shared check below is skipped.
            DeleteByWildcard(entry);
            continue;
        } else {
            hr = efs ? efs->RemoveFile(com::Bstr(entry).get()) : E_POINTER;
        }
        const WORD number = ComponentErrorNumber(hr);
        if (FAILED(hr) && number != kNothingToDelete && number != kNothingListed) {
            debugLog_.Write("ERROR: Could not delete EFS file/dir: %s(%d).\n", entry.c_str(), number);
            FireNvBackupEvent(dlstatus::kStatusEfsClean, dlstatus::kEfsDeleteFailed, 0, 0, entry);
        }
    }
    return true;
}

bool COrvelDownloadAgent::KeepOnlyListed(const std::string& folder, int count)
{
    const auto efs = efsModule();
    const auto& list = efsConfig_.pathList;
    // Clamps count to the list: -3 gives 0, which keeps nothing, and 10 against a list of 4 gives
    // 4.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), list.size());
    std::vector<std::string> names;
    HRESULT hr = listNames(efs.Get(), false, folder, names);
    if (FAILED(hr)) {
        const WORD number = ComponentErrorNumber(hr);
        // An empty folder has nothing to keep or delete, and its sub-folder pass is skipped as
        // well.
        if (number == kNothingListed) {
            return true;
        }
        debugLog_.Write("ERROR: Enum EFS Files from directory: %s(%d)\n", folder.c_str(), number);
        FireNvBackupEvent(dlstatus::kStatusEfsClean, dlstatus::kEfsEnumFailed, kUnknown, kUnknown);
        return false;
    }
    for (const std::string& name : names) {
        const bool kept = std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n),
            [&, listed = plain(name)](const std::string& entry) {
                // Listed names are compared after plain, so a listed "/a.txt" is kept by the entry
                // "a.txt".
                return entry.find('*') == std::string::npos ? entry == listed : MatchEfsWildcard(listed, entry);
            });
        if (kept) {
            continue;
        }
        // A failed deletion is reported, and the remaining files are still tried.
        hr = efs->RemoveFile(com::Bstr(name).get());
        if (FAILED(hr)) {
            debugLog_.Write("Could not delete EFS file: %s(%d).\n", name.c_str(), ComponentErrorNumber(hr));
            FireNvBackupEvent(dlstatus::kStatusEfsClean, dlstatus::kEfsDeleteFailed, 0, 0, name);
        }
    }
    hr = listNames(efs.Get(), true, folder, names);
    if (FAILED(hr)) {
        debugLog_.Write("ERROR: Enum EFS Dirs: %s(%d)\n", folder.c_str(), ComponentErrorNumber(hr));
        FireNvBackupEvent(dlstatus::kStatusEfsClean, dlstatus::kEfsEnumFailed, kUnknown, kUnknown);
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = joined(folder, name);
        const std::string shown = plain(path);
        const auto covering = std::find_if(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n),
            [&](const std::string& entry) {
                // Only an entry with a slash can cover a sub-folder by prefix, or the bare "*": a
                // bare "logs" does not cover the folder "logs", but "logs/" and "logs/a.txt" do.
                if (entry.find('/') == std::string::npos) {
                    return entry == "*";
                }
                return entry.size() >= shown.size() && entry.compare(0, shown.size(), shown) == 0;
            });
        if (covering == list.begin() + static_cast<std::ptrdiff_t>(n)) {
            hr = efs->RemoveTree(com::Bstr(path).get());
            if (FAILED(hr)) {
                debugLog_.Write("ERROR: Could not delete EFS Dir: %s(%d).\n", path.c_str(), ComponentErrorNumber(hr));
                FireNvBackupEvent(dlstatus::kStatusEfsClean, dlstatus::kEfsCleanFailed, 0, 0, path);
            }
            continue;
        }
        std::string entry = *covering;
        entry.erase(entry.find_last_not_of('/') + 1);
        const std::size_t last = entry.rfind('/');
        const std::string lastPart = last == std::string::npos ? entry : entry.substr(last + 1);
        // "logs/" trimmed to "logs" equals the folder and keeps all of it, as does any entry
        // ending in "*". An entry deeper in, such as "logs/a.txt", sends the walk into the folder.
        if (entry == shown || lastPart == "*") {
            continue; // the whole sub-folder stays
        }
        // The same count is passed down, so each level checks the full paths against the same
        // entries; a failed listing anywhere ends the whole walk with false.
        if (!KeepOnlyListed(path, count)) {
            return false;
        }
    }
    return true;
}

void COrvelDownloadAgent::DeleteByWildcard(const std::string& pattern)
{
    if (pattern.find('*') == std::string::npos) {
        return;
    }
    const auto efs = efsModule();
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash);
    const std::string part = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    std::vector<std::string> names;
    HRESULT hr = listNames(efs.Get(), false, folder, names);
    if (FAILED(hr)) {
        const WORD number = ComponentErrorNumber(hr);
        // An empty folder has nothing to delete and is not reported.
        if (number != kNothingListed) {
            debugLog_.Write("ERROR: Enum EFS Files from directory: %s(%d)\n", folder.c_str(), number);
            FireNvBackupEvent(dlstatus::kStatusEfsClean, dlstatus::kEfsEnumFailed, 0, 0, folder);
        }
        return;
    }
    auto failed = [&](HRESULT result) {
        debugLog_.Write("Could not delete EFS file from wildcard: %s(%d).\n", pattern.c_str(),
            ComponentErrorNumber(result));
        FireNvBackupEvent(dlstatus::kStatusEfsClean, dlstatus::kEfsCleanFailed, kUnknown, kUnknown);
    };
    // Which listed files go: all of them, those with the extension, or
    // those that share the pattern's text before its first "." (before its
    // "*" when it has no ".").
    std::function<bool(const std::string&)> goes;
    if (part == "*") {
        goes = [](const std::string&) { return true; };
    } else if (part.starts_with("*.")) {
        // The extension is taken after the first "*." and matched as a plain tail, so "*.txt"
        // removes "b.old.txt" as well as "a.txt".
        const std::string extension = pattern.substr(pattern.find("*.") + 2);
        goes = [extension](const std::string& name) { return endsWith(name, extension); };
    } else {
        std::size_t k = pattern.find('.');
        if (k == std::string::npos) {
            // For "run*" there is no dot, so k falls on the star and head is "run": "run2.bin"
            // goes.
            k = pattern.find('*');
        }
        const std::string head = plain(pattern.substr(0, k));
        goes = [head](const std::string& name) { return plain(name).starts_with(head); };
    }
    for (const std::string& name : names) {
        if (!goes(name)) {
            continue;
        }
        hr = efs->RemoveFile(com::Bstr(name).get());
        if (FAILED(hr)) {
            failed(hr);
            // The first failed deletion is reported once and ends the whole pattern, unlike the
            // per-file reports of KeepOnlyListed.
            return;
        }
    }
    // Only a bare "*" also removes the folder's sub-folders.
    if (part != "*") {
        return;
    }
    hr = listNames(efs.Get(), true, folder, names);
    if (FAILED(hr)) {
        failed(hr);
        return;
    }
    for (const std::string& name : names) {
        hr = efs->RemoveTree(com::Bstr(joined(folder, name)).get());
        if (FAILED(hr)) {
            failed(hr);
            return;
        }
    }
}

// Remote entries are handled before the file entries. Only a failed folder for a remote link gives
// false, ending the load; the other failures are reported and the entry is skipped. Each entry
// then fires a plain progress event.
bool COrvelDownloadAgent::LoadEfsFilesToDataPartition()
{
    VEMO_CHECK_THREAD(operation_);
    if (!PrepareEfsAccess()) {
        return false;
    }
    const auto efs = efsModule();
    auto& remote = efsConfig_.remoteEntries;
    auto& files = efsConfig_.fileEntries;
    debugLog_.Write("Load Efs Files to Data Partition.\n");
    // One total for both lists: 3 remote entries and 5 files make 8 steps.
    efsProgress_.Reset(static_cast<std::uint32_t>(remote.size() + files.size()));
    auto count = [&](std::size_t index) {
        // Each list passes its own index, so the file entries start again at index 0 while the
        // progress count keeps rising.
        efsProgress_.Add(0, static_cast<std::uint32_t>(index), 1);
        return std::pair<USHORT, USHORT>(efsProgress_.percent, static_cast<USHORT>(efsProgress_.address));
    };
    if (!remote.empty()) {
        debugLog_.Write("Create remote links:\n");
        for (std::size_t index = 0; index < remote.size(); ++index) {
            const CEfsConfigEntry& entry = *remote[index];
            const auto [percent, item] = count(index);
            const std::string path = slashes(entry.efsPath);
            // A remote file is linked only when both its address and its length are nonzero; a
            // file entry missing either is reported as not in the code partition.
            if (entry.isFile != 0 && entry.address != 0 && entry.length != 0) {
                debugLog_.Write("%s\n", path.c_str());
                const HRESULT hr = efs ? efs->SetRemoteFileLink(com::Bstr(path).get(), entry.address, entry.length)
                                       : E_POINTER;
                if (FAILED(hr)) {
                    debugLog_.Write("ERROR: Could not create remote line to file: %s(%d).\n", path.c_str(),
                        ComponentErrorNumber(hr));
                    FireNvBackupEvent(dlstatus::kStatusEfsLoad, dlstatus::kEfsRemoteLinkFailed, percent, item, path);
                }
            } else if (entry.isFile != 0) {
                debugLog_.Write("ERROR: EFS file not in code partition: %s(%d).\n", path.c_str(), 0);
                FireNvBackupEvent(dlstatus::kStatusEfsLoad, dlstatus::kEfsRemoteLinkFailed, percent, item, path);
            } else {
                const HRESULT hr = efs ? efs->CreateDir(com::Bstr(path).get()) : E_POINTER;
                // A folder that already exists counts as created.
                if (FAILED(hr) && ComponentErrorNumber(hr) != kExists) {
                    debugLog_.Write("ERROR: Could not create directory for remote link:\n%s(%d).\n", path.c_str(),
                        ComponentErrorNumber(hr));
                    FireNvBackupEvent(dlstatus::kStatusEfsLoad, dlstatus::kEfsDirectoryFailed, percent, item, path);
                    return false;
                }
            }
            FireNvBackupEvent(dlstatus::kStatusEfsLoad, 0, percent, item);
        }
        // Cleared only after every remote entry has been handled; after the early return above,
        // the remaining entries stay in the list.
        remote.clear();
    }
    for (std::size_t index = 0; index < files.size(); ++index) {
        const CEfsConfigEntry& entry = *files[index];
        const auto [percent, item] = count(index);
        if (entry.isFile != 0) {
            // A failed write is reported with the entry's path as the configuration gives it, and
            // the load goes on.
            if (!WriteEfsFile(entry)) {
                FireNvBackupEvent(dlstatus::kStatusEfsLoad, dlstatus::kEfsFileWriteFailed, percent, item,
                    entry.efsPath);
            }
        } else {
            const std::string path = slashes(entry.efsPath);
            const HRESULT hr = efs ? efs->CreateDir(com::Bstr(path).get()) : E_POINTER;
            // Unlike the remote pass, a failed folder here is reported and the load goes on.
            if (FAILED(hr) && ComponentErrorNumber(hr) != kExists) {
                debugLog_.Write("ERROR: Couldn't create EFS directory: %s(%d)\n", path.c_str(),
                    ComponentErrorNumber(hr));
                FireNvBackupEvent(dlstatus::kStatusEfsLoad, dlstatus::kEfsDirectoryFailed, percent, item, path);
            }
        }
        FireNvBackupEvent(dlstatus::kStatusEfsLoad, 0, percent, item);
    }
    return true;
}

} // namespace vemo::download
