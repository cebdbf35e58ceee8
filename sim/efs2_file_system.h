// The simulated phone's embedded file system (EFS2), held in memory: files,
// folders and symbolic links with modes and times, open file and folder
// handles, a fixed capacity in blocks, and the POSIX error numbers the
// phone answers with. Paths are absolute ("a/b" counts from the root),
// "." and ".." are resolved, links are followed as POSIX does. Owned by
// the phone's state; used under the engine's lock (not thread-safe itself).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bytes.h"

namespace vemo::sim {

// The phone's error numbers (POSIX values).
enum Efs2Error : std::uint32_t {
    kEfsOk = 0,
    kEfsNoEntry = 2,
    kEfsBadHandle = 9,
    kEfsAccess = 13,
    kEfsBusy = 16,
    kEfsExists = 17,
    kEfsNotFolder = 20,
    kEfsIsFolder = 21,
    kEfsInvalid = 22,
    kEfsTooManyOpen = 24,
    kEfsTooBig = 27,
    kEfsNoSpace = 28,
    kEfsNameTooLong = 36,
    kEfsNotEmpty = 39,
    kEfsLoop = 40,
};

// Open flags (the values phones and Linux share).
inline constexpr std::uint32_t kEfsAccessMask = 3;
inline constexpr std::uint32_t kEfsReadOnly = 0;
inline constexpr std::uint32_t kEfsWriteOnly = 1;
inline constexpr std::uint32_t kEfsReadWrite = 2;
inline constexpr std::uint32_t kEfsCreate = 0x40;
inline constexpr std::uint32_t kEfsExclusive = 0x80;
inline constexpr std::uint32_t kEfsTruncate = 0x200;
inline constexpr std::uint32_t kEfsAppend = 0x400;

// Mode bits of the entry kinds.
inline constexpr std::uint32_t kEfsModeFile = 0100000;
inline constexpr std::uint32_t kEfsModeFolder = 0040000;
inline constexpr std::uint32_t kEfsModeLink = 0120000;

// Entry types of a folder listing, as the phone numbers them.
enum class Efs2EntryType : std::uint32_t { File = 0, Folder = 1, Link = 2 };

struct Efs2Capacity {
    std::uint32_t blockSize = 512;
    std::uint32_t totalBlocks = 65536; // 32 MiB
    std::uint32_t maxFiles = 4096;
    std::uint32_t maxFileSize = 16u << 20;
    std::size_t maxPath = 128;
    std::size_t maxName = 80;
};

struct Efs2Stat {
    std::uint32_t mode = 0;
    std::uint32_t size = 0;
    std::uint32_t links = 1;
    std::uint32_t accessed = 0;
    std::uint32_t modified = 0;
    std::uint32_t changed = 0;
};

struct Efs2Entry {
    std::string name; // empty after the last entry
    Efs2EntryType type = Efs2EntryType::File;
    Efs2Stat stat;
};

struct Efs2Usage {
    std::uint32_t usedBlocks = 0;
    std::uint32_t availableBlocks = 0;
    std::uint32_t entries = 0; // files, folders and links, the root not counted
};

class Efs2FileSystem {
public:
    // Most handles open at once, files and folders apart.
    static constexpr std::size_t kMaxOpenFiles = 32;
    static constexpr std::size_t kMaxOpenFolders = 8;
    static constexpr int kMaxLinkHops = 8;

    explicit Efs2FileSystem(Efs2Capacity capacity = {});

    // The phone's clock in seconds, for the times of what changes next.
    void setTime(std::uint32_t seconds) { now_ = seconds; }

    // Every operation answers an Efs2Error.
    std::uint32_t open(std::string_view path, std::uint32_t flags, std::uint32_t mode, std::uint32_t& handle);
    std::uint32_t close(std::uint32_t handle);
    std::uint32_t read(std::uint32_t handle, std::uint32_t offset, std::uint32_t count, Bytes& data);
    std::uint32_t write(std::uint32_t handle, std::uint32_t offset, ByteView data, std::uint32_t& written);
    std::uint32_t createLink(std::string_view path, std::string_view target);
    std::uint32_t readLink(std::string_view path, std::string& target) const;
    std::uint32_t unlink(std::string_view path);
    std::uint32_t makeFolder(std::string_view path, std::uint32_t mode);
    std::uint32_t removeFolder(std::string_view path);
    std::uint32_t openFolder(std::string_view path, std::uint32_t& handle);
    // Entry `sequence` (from 1) of the folder as it was when opened.
    std::uint32_t readFolder(std::uint32_t handle, std::uint32_t sequence, Efs2Entry& entry) const;
    std::uint32_t closeFolder(std::uint32_t handle);
    std::uint32_t rename(std::string_view from, std::string_view to);
    std::uint32_t stat(std::string_view path, Efs2Stat& stat) const;
    std::uint32_t changeMode(std::string_view path, std::uint32_t mode);
    // 0 when the path exists and allows what `permission` asks (2 write, 4 read).
    std::uint32_t access(std::string_view path, std::uint32_t permission) const;

    const Efs2Capacity& capacity() const { return capacity_; }
    Efs2Usage usage() const;

    // For tests and the control channel: a whole file made or replaced, its
    // content, a folder's entries, and the open handles.
    std::uint32_t putFile(std::string_view path, ByteView content);
    std::optional<Bytes> fileContent(std::string_view path) const;
    std::optional<std::vector<Efs2Entry>> list(std::string_view path) const;
    std::size_t openFileCount() const { return files_.size(); }
    std::size_t openFolderCount() const { return folders_.size(); }
    // The next `count` writes store at most `maxBytes` each (a short write).
    void limitWrites(int count, std::uint32_t maxBytes);
    // The next `count` reads of the file at `path` (by its resolved key, so
    // through links too) hand out at most `maxBytes` each while the reply
    // still reports success: a short read. Count 0 forgets the path.
    // kEfsOk or why the path cannot be resolved.
    std::uint32_t limitReads(std::string_view path, int count, std::uint32_t maxBytes);
    // For requests that read by path (the older protocol): how many of
    // `count` bytes the next read of `path` may hand out.
    std::size_t readAllowance(std::string_view path, std::size_t count);

private:
    struct Node {
        Efs2EntryType type = Efs2EntryType::File;
        std::uint32_t permissions = 0666;
        Bytes data;
        std::string target;
        std::uint32_t accessed = 0;
        std::uint32_t modified = 0;
        std::uint32_t changed = 0;
        bool linked = true; // in the tree, so its blocks count
    };
    struct OpenFile {
        std::shared_ptr<Node> node;
        std::uint32_t flags = 0;
        std::string key; // the path it was opened by, for short reads
    };
    struct ShortReads {
        int count = 0;
        std::uint32_t maxBytes = 0;
    };

    std::optional<std::string> normalise(std::string_view path, std::uint32_t& error) const;
    // The node's key after following links (all of them, or all but the
    // last component's); the path of a missing last component is still given.
    std::optional<std::string> resolve(std::string_view path, bool followLast, std::uint32_t& error) const;
    // A path resolved to its key and node: the error of a path that cannot
    // be resolved, else the key (also of a missing last component) and the
    // node there, null when missing. existing() makes a missing node
    // kEfsNoEntry.
    struct Lookup {
        std::uint32_t error = kEfsOk;
        std::string key;
        std::shared_ptr<Node> node;
    };
    Lookup lookup(std::string_view path, bool followLast) const;
    Lookup existing(std::string_view path, bool followLast) const;
    // existing() of a node of one type: `mismatch` when it is another.
    Lookup existingOfType(std::string_view path, bool followLast, Efs2EntryType type, std::uint32_t mismatch) const;
    // Where a new entry goes (a last link not followed): kEfsExists when
    // something is there.
    Lookup vacant(std::string_view path) const;
    std::shared_ptr<Node> find(const std::string& key) const;
    // The folder a new entry goes into must exist: kEfsOk or why not.
    std::uint32_t checkParent(const std::string& key) const;
    std::uint32_t addNode(const std::string& key, Node node);
    Efs2Stat statOf(const Node& node) const;
    // `count` or less when a short read of `key` is due (and then counted).
    std::size_t allowance(const std::string& key, std::size_t count);
    std::uint32_t blocksOf(std::uint64_t size) const;
    bool hasChildren(const std::string& key) const;
    std::vector<Efs2Entry> entriesOf(const std::string& key) const;

    Efs2Capacity capacity_;
    std::map<std::string, std::shared_ptr<Node>> nodes_;
    std::map<std::uint32_t, OpenFile> files_;
    std::map<std::uint32_t, std::vector<Efs2Entry>> folders_;
    std::uint32_t nextHandle_ = 1;
    std::uint32_t now_ = 0;
    std::uint64_t usedBlocks_ = 0;
    int shortWrites_ = 0;
    std::uint32_t shortWriteBytes_ = 0;
    std::map<std::string, ShortReads> shortReads_;
};

} // namespace vemo::sim
