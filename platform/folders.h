// The folders the system keeps its files in. The runtime folder holds
// sockets, shared blocks and volatile settings (it vanishes with the
// session); the state folder's "log" folder holds the logs and traces of an
// installed program. Each can be moved by an environment variable
// (VEMO_RUNTIME_DIR, VEMO_STATE_DIR, VEMO_LOG_DIR), which tests use.
// Thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace vemo::platform {

// $VEMO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/vemo, else /tmp/vemo-<uid>;
// created mode 0700, its resolved path given (ensurePrivateDirectory). A
// folder owned by another user, or one a link leads to that is open to
// others, is refused rather than used.
Result<std::filesystem::path> runtimeDirectory();
// $VEMO_STATE_DIR, else $XDG_STATE_HOME/vemo, else ~/.local/state/vemo;
// created mode 0700.
Result<std::filesystem::path> stateDirectory();
// Where logs and traces go: $VEMO_LOG_DIR, else logDirectoryFor() the
// running program's folder.
Result<std::filesystem::path> logDirectory();
// Where a program in `programFolder` keeps its logs without VEMO_LOG_DIR:
// in a build tree (liesInBuildTree), its own folder when writable, as the
// tests and the walk-through read them there; else, an installed program
// never writing into its bin folder, the machine store's log folder that
// a server of that store named (setMachineLogDirectory) when this user
// may write in it, else <state folder>/log (made 0700).
Result<std::filesystem::path> logDirectoryFor(const std::filesystem::path& programFolder);
// Whether `folder` lies in a CMake build tree: it or a folder above it
// holds CMakeCache.txt, which every build tree has at its top and no
// install has.
bool liesInBuildTree(const std::filesystem::path& folder);
// A server of the machine's shared settings store (one server for every
// user of a station) keeps the logs of the process in that store's log
// folder, where each of them finds them: it names the folder at its start,
// before it writes a log. Empty: the user's state folder.
void setMachineLogDirectory(std::filesystem::path folder);
// The folder of the running program.
std::filesystem::path programDirectory();
// The running program's own file.
std::filesystem::path programPath();

// Makes `path` (and its parents), mode 0700; an existing folder must belong
// to this user, and is closed to others when it was open. `path` may be a
// link this user made to a folder of this user's that is closed to others
// already (another user's link, or one to a folder open to others or of
// another user, is refused, saying so). Gives the folder's resolved path
// (no links, no "..").
Result<std::filesystem::path> ensurePrivateDirectory(const std::filesystem::path& path);

// Creates a new empty file "<prefix>XXXXXX" (mode 0600) in `folder`, which
// must exist, and gives its path; the caller removes it.
Result<std::filesystem::path> createUniqueFile(const std::filesystem::path& folder, const std::string& prefix);

// $TMPDIR when set, else /tmp.
std::filesystem::path temporaryDirectory();

// The value of the environment variable `name`; empty when it is not set.
std::string environmentText(const char* name);

// A private folder "<prefix>XXXXXX" (mode 0700, a new name no one else can
// have taken) that is removed with everything in it when its owner ends, so
// no error path leaves scratch files behind. Links inside are removed, never
// followed. Moved, never copied; one owner.
class TemporaryFolder {
public:
    // Makes the folder in `parent`, which must exist.
    static Result<TemporaryFolder> create(const std::filesystem::path& parent, const std::string& prefix);

    TemporaryFolder() = default; // holds no folder
    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() { remove(); }

    // Empty when it holds no folder.
    const std::filesystem::path& path() const { return path_; }
    bool empty() const { return path_.empty(); }
    // Removes the folder and what it holds now; the owner then holds none.
    void remove();

private:
    explicit TemporaryFolder(std::filesystem::path path)
        : path_(std::move(path))
    {
    }

    std::filesystem::path path_;
};

} // namespace vemo::platform
