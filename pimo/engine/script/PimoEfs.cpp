// The engine module's EFS zip download: the archive is unpacked into a
// folder of the PC (safe names, nothing outside the folder), its folders
// are made on the phone and its files written there under the names the
// safe-name codec decodes; the unpacked files go again at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agents/download/archive/CBundleArchive.h"
#include "nvfile/NameCodec.h"
#include "pimo/engine/script/PimoPythonModule.h"

namespace vemo::pimo {

#define ENGINE_LOG(...) Log(0, sourceName(__FILE__), __LINE__, 255, __VA_ARGS__)

namespace {

using download::CBundleArchive;

// Both separators count, so names written with "/" or with "\" split into the same components.
bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The phone's form of an archive path: each component decoded from its
// safe name, joined with "/", no leading "/". False when a decoded
// component holds a zero or a "/" (it would name another phone path).
bool phonePath(const std::string& name, std::string& path)
{
    path.clear();
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) {
            ++end;
        }
        // Empty components, from a leading, doubled or trailing separator, are skipped: "/a//b/"
        // gives two components joined by one "/".
        if (end > start) {
            std::string flags;
            const std::string part = CNameCodec::DecodeToUtf8(name.substr(start, end - start), flags);
            if (part.find('\0') != std::string::npos || part.find('/') != std::string::npos) {
                // Rejecting one component rejects the whole name; path may then hold a partial
                // result, so callers check the return before using it.
                return false;
            }
            path += (path.empty() ? "" : "/") + part;
        }
        // Skips the separator; after the last component end equals the size, start passes it and
        // the loop ends.
        start = end + 1;
    }
    return true;
}

// The entry's local path below the unpack folder, as the extractor wrote it.
std::filesystem::path localPath(const std::filesystem::path& folder, const std::string& name)
{
    // Built from SafeParts of the raw entry name, not from phonePath, so it finds the file on the
    // PC rather than the phone's name for it.
    std::filesystem::path path = folder;
    for (const std::string& part : CBundleArchive::SafeParts(name)) {
        path /= part;
    }
    return path;
}

// The phone folders to make, shortest first: the archive's folder entries,
// or without any the folders the files' names imply (then true), with the
// top folder of the shortest added when it is missing.
bool completeEfsFolders(std::vector<std::string>& folders, const std::vector<std::string>& files)
{
    bool implied = false;
    // Without folder entries the folders come from the files' names.
    if (folders.empty()) {
        for (const std::string& file : files) {
            // Every prefix up to and including a separator is a folder, each added once: files
            // "a/b/c" and "a/d" give "a/" and "a/b/".
            for (std::size_t at = 0; at < file.size(); ++at) {
                if (isSeparator(file[at])
                    && std::find(folders.begin(), folders.end(), file.substr(0, at + 1)) == folders.end()) {
                    folders.push_back(file.substr(0, at + 1));
                }
            }
        }
        // True only when some file name held a separator; with only top-level files the list stays
        // empty.
        implied = !folders.empty();
    }
    if (!folders.empty()) {
        const std::string shortest = *std::min_element(folders.begin(), folders.end(),
            [](const auto& a, const auto& b) { return a.size() < b.size(); });
        // The top folder is the shortest entry's first component with its separator, added only
        // when that separator is not the last character: "x/y/" adds "x/", "x/" adds nothing.
        const auto separator = std::find_if(shortest.begin(), shortest.end(), isSeparator);
        if (separator != shortest.end() && separator + 1 != shortest.end()) {
            const std::string top(shortest.begin(), separator + 1);
            if (std::find(folders.begin(), folders.end(), top) == folders.end()) {
                folders.push_back(top);
            }
        }
    }
    // A parent's name is shorter than its child's, so sorting by length puts each parent first;
    // stable keeps archive order among equal lengths.
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    return implied;
}

// The unpacked files (each also with `twinSuffix` appended, when given),
// then the folder entries in reverse, the longest first; the unpack folder
// itself is left to the caller.
void removeUnpacked(const std::filesystem::path& folder, const std::vector<std::string>& files,
    const std::vector<std::string>& folders, const char* twinSuffix = nullptr)
{
    // Failures are ignored so one missing file does not stop the rest of the cleanup.
    std::error_code ignored;
    for (const std::string& file : files) {
        const auto local = localPath(folder, file);
        std::filesystem::remove(local, ignored);
        if (twinSuffix != nullptr) {
            // The suffix is appended to the full name: "x.py" with "c" also removes "x.pyc".
            std::filesystem::remove(local.string() + twinSuffix, ignored);
        }
    }
    // rmdir only removes an empty folder and its result is not checked, so a folder still holding
    // anything stays.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        ::rmdir(localPath(folder, *it).c_str());
    }
}

} // namespace

std::optional<std::filesystem::path> CPimoPythonModule::makeUnpackFolder(const char* what, const std::string& zipPath,
    const std::string& unpackFolder, const std::filesystem::path& fallback)
{
    std::error_code error;
    // An empty path or one that does not exist sets -236 and is reported under what before any
    // folder is made.
    if (zipPath.empty() || !std::filesystem::exists(zipPath, error)) {
        status_.SetStatus(-236);
        reportUnreadable(what, zipPath);
        return std::nullopt;
    }
    std::filesystem::path folder = unpackFolder.empty() ? fallback : std::filesystem::path(unpackFolder);
    // Only the last level is made, owner-only; an existing folder is accepted, so an earlier run's
    // folder is reused.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        status_.SetStatus(-237);
        return std::nullopt;
    }
    return folder;
}

bool CPimoPythonModule::runFromNvZip(const char* name, const std::string& zipPath, const std::string& unpackFolder,
    const std::function<bool(const std::string& scriptPath)>& run)
{
    ENGINE_LOG("PimoPythonModule: %s()...", name);
    if (!phoneAccess_ || phoneAccess_->GetConnectState() < 0) {
        return false;
    }
    // This fallback is a relative name, so it lands in the process's current folder, one per port.
    const auto made = makeUnpackFolder("NV zip", zipPath, unpackFolder,
        "tempNVRoot" + std::to_string(phoneAccess_->GetPort()));
    if (!made) {
        return false;
    }
    const std::filesystem::path& folder = *made;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    CBundleArchive::Options options;
    // Replacing lets files left in a reused folder by an earlier run be overwritten.
    options.replaceFiles = true;
    options.onEntry = [&](const std::string& entry, bool isFolder, std::uint64_t, std::uint64_t) {
        (isFolder ? folders : files).push_back(entry);
        return true;
    };
    const auto result = CBundleArchive::Unpack(zipPath, folder, download::BundleLimits::FromSettings(), options);
    // A failed unpack logs the failing entry and reason, sets -237 and leaves what was already
    // unpacked.
    if (!result) {
        ENGINE_LOG("PimoPythonModule: %s(): %s: %s", name, result.entry.c_str(), result.reason.c_str());
        status_.SetStatus(-237);
        return false;
    }
    // The script is named like the archive; only the unpack folder joins
    // the search path. A failed run leaves the unpacked files.
    const std::string script = (folder / std::filesystem::path(zipPath).stem()).string() + ".py";
    // The callback's failure is passed on with no status set here and no cleanup.
    if (!run(script)) {
        return false;
    }
    // With each script the compiled twin Python may have left beside it.
    removeUnpacked(folder, files, folders, "c");
    // Folders only implied by the files' names, deepest first.
    std::vector<std::filesystem::path> implied;
    // Walks each file's parents up to the unpack folder: "a/b/c.py" gives the folders for "a/b"
    // and "a"; has_relative_path stops the walk at a root if the folder is never met.
    for (const std::string& file : files) {
        for (auto parent = localPath(folder, file).parent_path(); parent != folder && parent.has_relative_path();
             parent = parent.parent_path()) {
            implied.push_back(parent);
        }
    }
    // Longest first so children go before parents; a folder listed twice just fails its second
    // rmdir.
    std::sort(implied.begin(), implied.end(),
        [](const auto& a, const auto& b) { return a.string().size() > b.string().size(); });
    for (const auto& path : implied) {
        ::rmdir(path.c_str());
    }
    ::rmdir(folder.c_str());
    ENGINE_LOG("PimoPythonModule: %s(): DONE", name);
    return true;
}

bool CPimoPythonModule::OnCmdConvertNVZip(const std::string& plainIniPath, const std::string& zipPath,
    const std::string& unpackFolder)
{
    return runFromNvZip("OnCmdConvertNVZip", zipPath, unpackFolder,
        [&](const std::string& script) { return OnCmdConvertPlainIni(plainIniPath, script); });
}

bool CPimoPythonModule::OnCmdUploadingNVZip(const std::string& plainIniPath, const std::string& zipPath,
    const std::string& unpackFolder, const std::string& contentIniPath)
{
    return runFromNvZip("OnCmdUploadingNVZip", zipPath, unpackFolder,
        [&](const std::string& script) { return OnCmdUploadContentIni(plainIniPath, script, contentIniPath); });
}

bool CPimoPythonModule::OnCmdEFSDownload2Mobile(const std::string& zipPath, const std::string& unpackFolder)
{
    ENGINE_LOG("PimoPythonModule: OnCmdEFSDownload2Mobile()...");
    if (!phoneAccess_ || phoneAccess_->GetConnectState() < 0 || IsAborted()) {
        return false;
    }
    // Unlike the NV fallback, this one sits under the working folder recorded at startup.
    const auto made = makeUnpackFolder("EFS zip", zipPath, unpackFolder,
        std::filesystem::path(workingFolder_) / ("tempEFSRoot" + std::to_string(phoneAccess_->GetPort())));
    if (!made) {
        return false;
    }
    const std::filesystem::path& folder = *made;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    if (!unpackEfsZip(zipPath, folder, folders, files)) {
        return false;
    }
    // Folders only implied by file names set -241 as a note; the download still goes on.
    if (completeEfsFolders(folders, files)) {
        status_.SetStatus(-241);
    }
    // Both steps return false only on an abort, which leaves the unpacked files; a file that fails
    // to write sets -550 yet the command still ends true.
    if (!makeEfsFolders(folders) || !writeEfsFiles(folder, files)) {
        return false;
    }

    // The folders were sorted shortest first, so the reverse removal takes the deepest first.
    removeUnpacked(folder, files, folders);
    ::rmdir(folder.c_str());
    // Progress runs 0 to 15 for the unpack, 15 to 30 for folders and 30 to 100 for files; this
    // closes it.
    SetProgress(100, 100);
    ENGINE_LOG("PimoPythonModule: OnCmdEFSDownload2Mobile(): DONE");
    return true;
}

bool CPimoPythonModule::unpackEfsZip(const std::string& zipPath, const std::filesystem::path& folder,
    std::vector<std::string>& folders, std::vector<std::string>& files)
{
    ENGINE_LOG("PimoPythonModule: OnCmdEFSDownload2Mobile(): Unpacking zip archive ...");
    SetProgress(100, 0);
    SetProgressText("Unpacking zip archive ...");
    CBundleArchive::Options options;
    options.replaceFiles = true;
    options.onEntry = [&](const std::string& name, bool isFolder, std::uint64_t index, std::uint64_t count) {
        (isFolder ? folders : files).push_back(name);
        // With 4 entries the unpack positions are 3, 7, 11 and 15.
        SetProgress(100, static_cast<int>((index + 1) * 15 / count));
        // Returning false stops the unpack with the Stopped outcome, which the check below treats
        // as an abort, not an error.
        return !IsAborted();
    };
    const auto result = CBundleArchive::Unpack(zipPath, folder, download::BundleLimits::FromSettings(), options);
    if (!result) {
        // An abort is neither logged nor given -237; the caller only sees false.
        if (result.outcome != CBundleArchive::Outcome::Stopped) {
            ENGINE_LOG("PimoPythonModule: OnCmdEFSDownload2Mobile(): %s: %s", result.entry.c_str(),
                result.reason.c_str());
            status_.SetStatus(-237);
        }
        return false;
    }
    return true;
}

bool CPimoPythonModule::makeEfsFolders(const std::vector<std::string>& folders)
{
    ENGINE_LOG("PimoPythonModule: OnCmdEFSDownload2Mobile(): Creating directory structure on mobile ...");
    SetProgressText("Creating directory structure on mobile ...");
    return eachWithProgress(folders, 15, 15, [&](const std::string& name) {
        std::string path;
        // A name that does not decode, or decodes to nothing such as a lone "/", is skipped;
        // EfsMakeDir's result is not checked.
        if (phonePath(name, path) && !path.empty()) {
            phoneAccess_->EfsMakeDir(path.c_str());
        }
    });
}

bool CPimoPythonModule::writeEfsFiles(const std::filesystem::path& folder, const std::vector<std::string>& files)
{
    ENGINE_LOG("PimoPythonModule: OnCmdEFSDownload2Mobile(): Downloading files to mobile ...");
    SetProgressText("Downloading files to mobile ...");
    // With 4 files the positions are 47, 65, 82 and 100.
    return eachWithProgress(files, 30, 70, [&](const std::string& name) {
        std::string path;
        const bool named = phonePath(name, path) && !path.empty();
        // writeEfsFile runs only for a decoded name; either failure sets -550 and the loop goes on
        // to the next file.
        if (!named || !writeEfsFile(localPath(folder, name).string(), path)) {
            status_.SetStatus(-550);
            bool failed = false;
            char text[512] = {};
            if (named) {
                // The phone library's last EFS error text names the cause; failed is not read.
                phoneAccess_->GetEfsError(failed, text, sizeof text);
            } else {
                std::snprintf(text, sizeof text, "its name decodes to a zero or a \"/\" inside a component");
            }
            ENGINE_LOG("Error during write %s file to phone, ErrNr: -550: %s", named ? path.c_str() : name.c_str(),
                text);
        }
    });
}

bool CPimoPythonModule::eachWithProgress(const std::vector<std::string>& names, int from, int span,
    const std::function<void(const std::string& name)>& step)
{
    // The abort is checked before each step, so no step starts after it; a step's own failure
    // never ends the loop.
    int done = 0;
    for (const std::string& name : names) {
        if (IsAborted()) {
            return false;
        }
        step(name);
        ++done;
        // Reached only inside the loop, so the size is at least one; an empty list returns true
        // with the progress untouched.
        SetProgress(100, from + done * span / static_cast<int>(names.size()));
    }
    return true;
}

} // namespace vemo::pimo
