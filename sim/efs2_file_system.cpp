/*
 * Keeps the simulated phone's file tree in memory: every entry lives in one sorted map under its
 * normalised absolute key, with the root "/" made by the constructor and never removed, so a
 * folder's contents are the keys that start with its key plus a slash. Request paths pass through
 * normalise and resolve, which fold dots, check length limits and follow links, and the lookup
 * helpers turn the resulting key into a node and an error number. File handles hold shared
 * pointers to nodes, so an unlinked file keeps its bytes while a handle is open, while folder
 * handles hold a list of entries taken at open time. One handle counter serves both kinds,
 * usedBlocks_ counts only the blocks of files still in the tree, and now_ stamps every change.
 * limitReads and limitWrites arm hooks that shorten the next reads of one path or the next writes
 * through any handle.
 */
#include "sim/efs2_file_system.h"

#include <algorithm>

namespace vemo::sim {

namespace {

// Cuts a requested mode down to its low twelve bits, so file-type bits a caller passes in never
// reach a node's permissions.
constexpr std::uint32_t kPermissionBits = 07777;

// Splits a normalised key into its names, past the leading slash: "/a/b" gives a and b, and "/"
// gives none, since the loop starts after its only character.
std::vector<std::string> components(const std::string& key)
{
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start < key.size()) {
        const std::size_t slash = key.find('/', start);
        const std::size_t end = slash == std::string::npos ? key.size() : slash;
        parts.push_back(key.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// "/a/b" gives "/a", while "/a" (slash at index 0) and a key with no slash both give the root.
std::string parentOf(const std::string& key)
{
    const std::size_t slash = key.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : key.substr(0, slash);
}

// Joins without doubling the root's slash: ("/", "x") gives "/x" and ("/a", "x") gives "/a/x".
// resolve also passes whole link targets here, which normalise then tidies.
std::string childKey(const std::string& folder, std::string_view name)
{
    std::string key = folder == "/" ? std::string() : folder;
    key += '/';
    key += name;
    return key;
}

} // namespace

// The root starts with permissions 0777; maxFiles and the entry count both leave it out.
Efs2FileSystem::Efs2FileSystem(Efs2Capacity capacity)
    : capacity_(capacity)
{
    auto root = std::make_shared<Node>();
    root->type = Efs2EntryType::Folder;
    root->permissions = 0777;
    nodes_["/"] = std::move(root);
}

// Turns any path into an absolute key, a relative one being taken from the root: empty names and
// "." vanish and ".." drops the previous name but stops at the root, so "a/./b/../c" and
// "/../a//c" both give "/a/c". The whole path is checked against maxPath before folding and each
// kept name against maxName, either failure giving kEfsNameTooLong.
std::optional<std::string> Efs2FileSystem::normalise(std::string_view path, std::uint32_t& error) const
{
    if (path.size() > capacity_.maxPath) {
        error = kEfsNameTooLong;
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs once past the last slash so the final name is taken without a trailing slash; an empty
    // path yields no names and becomes "/".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            if (part.size() > capacity_.maxName) {
                error = kEfsNameTooLong;
                return std::nullopt;
            }
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string key;
    for (const std::string_view part : parts) {
        key += '/';
        key += part;
    }
    return key.empty() ? "/" : key;
}

// Walks the names from the root, following each link met before the last name, and the last too
// when followLast is set. A missing last name is not an error: its key comes back so callers can
// create it, while a missing or non-folder name earlier gives kEfsNoEntry or kEfsNotFolder.
std::optional<std::string> Efs2FileSystem::resolve(std::string_view path, bool followLast, std::uint32_t& error) const
{
    auto normalised = normalise(path, error);
    if (!normalised) {
        return std::nullopt;
    }
    std::vector<std::string> parts = components(*normalised);
    // hops counts every link followed across all restarts, so a link cycle ends in kEfsLoop once
    // it passes kMaxLinkHops.
    for (int hops = 0;;) {
        std::string current = "/";
        bool restarted = false;
        for (std::size_t i = 0; i < parts.size() && !restarted; ++i) {
            const std::string next = childKey(current, parts[i]);
            const bool last = i + 1 == parts.size();
            const auto node = find(next);
            if (!node) {
                if (!last) {
                    error = kEfsNoEntry;
                    return std::nullopt;
                }
                return next;
            }
            if (node->type == Efs2EntryType::Link && (!last || followLast)) {
                if (++hops > kMaxLinkHops) {
                    error = kEfsLoop;
                    return std::nullopt;
                }
                // An absolute target replaces the path walked so far and a relative one is taken
                // from the link's folder, then the remaining names are appended. For link /a/l
                // with target ../x and remaining name y, the rebuilt path "/a/../x/y" normalises
                // to "/x/y" and the walk restarts from the root.
                std::string rebuilt = !node->target.empty() && node->target.front() == '/'
                    ? node->target
                    : childKey(current, node->target);
                for (std::size_t j = i + 1; j < parts.size(); ++j) {
                    rebuilt += '/';
                    rebuilt += parts[j];
                }
                normalised = normalise(rebuilt, error);
                if (!normalised) {
                    return std::nullopt;
                }
                parts = components(*normalised);
                // Setting restarted ends the inner loop after its increment, and the outer loop
                // then walks the new names from the root.
                restarted = true;
                continue;
            }
            if (!last && node->type != Efs2EntryType::Folder) {
                error = kEfsNotFolder;
                return std::nullopt;
            }
            current = next;
        }
        if (!restarted) {
            return current;
        }
    }
}

// The node stays null both when resolving failed, with error set, and when only the last name is
// missing, with error left as Lookup starts it; existing, existingOfType and vacant turn those
// cases into kEfsNoEntry, a mismatch error or kEfsExists.
Efs2FileSystem::Lookup Efs2FileSystem::lookup(std::string_view path, bool followLast) const
{
    Lookup found;
    if (auto key = resolve(path, followLast, found.error)) {
        found.key = std::move(*key);
        found.node = find(found.key);
    }
    return found;
}

Efs2FileSystem::Lookup Efs2FileSystem::existing(std::string_view path, bool followLast) const
{
    Lookup found = lookup(path, followLast);
    if (found.error == kEfsOk && !found.node) {
        found.error = kEfsNoEntry;
    }
    return found;
}

Efs2FileSystem::Lookup Efs2FileSystem::existingOfType(std::string_view path, bool followLast, Efs2EntryType type,
    std::uint32_t mismatch) const
{
    Lookup found = existing(path, followLast);
    if (found.error == kEfsOk && found.node->type != type) {
        found.error = mismatch;
    }
    return found;
}

// Does not follow a final link, so a link already at the path, even a dangling one, counts as
// taken.
Efs2FileSystem::Lookup Efs2FileSystem::vacant(std::string_view path) const
{
    Lookup found = lookup(path, false);
    if (found.error == kEfsOk && found.node) {
        found.error = kEfsExists;
    }
    return found;
}

std::shared_ptr<Efs2FileSystem::Node> Efs2FileSystem::find(const std::string& key) const
{
    const auto found = nodes_.find(key);
    return found != nodes_.end() ? found->second : nullptr;
}

// Requires the parent to exist and be a folder; addNode checks this for every new entry and rename
// for its target.
std::uint32_t Efs2FileSystem::checkParent(const std::string& key) const
{
    const auto parent = find(parentOf(key));
    if (!parent) {
        return kEfsNoEntry;
    }
    return parent->type == Efs2EntryType::Folder ? kEfsOk : kEfsNotFolder;
}

std::uint32_t Efs2FileSystem::addNode(const std::string& key, Node node)
{
    if (const std::uint32_t error = checkParent(key); error != kEfsOk) {
        return error;
    }
    // Counts the entries other than the root, so with maxFiles 10 the eleventh entry is refused
    // with kEfsNoSpace.
    if (nodes_.size() - 1 >= capacity_.maxFiles) {
        return kEfsNoSpace;
    }
    node.accessed = node.modified = node.changed = now_;
    nodes_[key] = std::make_shared<Node>(std::move(node));
    if (auto parent = find(parentOf(key))) {
        parent->modified = parent->changed = now_;
    }
    return kEfsOk;
}

// Rounds up to whole blocks: with 512-byte blocks, 1000 bytes take 2 and an empty file none.
// blockSize must not be zero.
std::uint32_t Efs2FileSystem::blocksOf(std::uint64_t size) const
{
    return static_cast<std::uint32_t>((size + capacity_.blockSize - 1) / capacity_.blockSize);
}

// A folder always reports two links, and a link reports mode 0777 and its target's length as its
// size.
Efs2Stat Efs2FileSystem::statOf(const Node& node) const
{
    Efs2Stat stat;
    switch (node.type) {
    case Efs2EntryType::File:
        stat.mode = kEfsModeFile | node.permissions;
        stat.size = static_cast<std::uint32_t>(node.data.size());
        break;
    case Efs2EntryType::Folder:
        stat.mode = kEfsModeFolder | node.permissions;
        stat.links = 2;
        break;
    case Efs2EntryType::Link:
        stat.mode = kEfsModeLink | 0777;
        stat.size = static_cast<std::uint32_t>(node.target.size());
        break;
    }
    stat.accessed = node.accessed;
    stat.modified = node.modified;
    stat.changed = node.changed;
    return stat;
}

// Keys below a folder all start with its key and a slash and sit together right after that prefix
// in the sorted map, so the first key past the prefix settles the question. The root's prefix is
// "/" itself, which upper_bound skips.
bool Efs2FileSystem::hasChildren(const std::string& key) const
{
    const std::string prefix = key == "/" ? "/" : key + "/";
    const auto next = nodes_.upper_bound(prefix);
    return next != nodes_.end() && next->first.compare(0, prefix.size(), prefix) == 0;
}

// Walks the same range as hasChildren and keeps only direct children, whose remaining key has no
// slash; entries come in key order with their status at the moment of the call.
std::vector<Efs2Entry> Efs2FileSystem::entriesOf(const std::string& key) const
{
    std::vector<Efs2Entry> entries;
    const std::string prefix = key == "/" ? "/" : key + "/";
    for (auto it = nodes_.upper_bound(prefix); it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        const std::string name = it->first.substr(prefix.size());
        if (name.empty() || name.find('/') != std::string::npos) {
            continue; // deeper down
        }
        entries.push_back(Efs2Entry{name, it->second->type, statOf(*it->second)});
    }
    return entries;
}

// Follows a final link, so opening a dangling link with kEfsCreate creates its target's key.
// Resolution errors come first, then the open-file limit, then kEfsExists for exclusive creation
// of an existing entry and kEfsNoEntry for a missing one without kEfsCreate.
std::uint32_t Efs2FileSystem::open(std::string_view path, std::uint32_t flags, std::uint32_t mode,
    std::uint32_t& handle)
{
    const Lookup found = lookup(path, true);
    if (found.error != kEfsOk) {
        return found.error;
    }
    if (files_.size() >= kMaxOpenFiles) {
        return kEfsTooManyOpen;
    }
    const bool writes = (flags & kEfsAccessMask) != kEfsReadOnly;
    auto node = found.node;
    if (node && (flags & kEfsCreate) != 0 && (flags & kEfsExclusive) != 0) {
        return kEfsExists;
    }
    if (!node) {
        if ((flags & kEfsCreate) == 0) {
            return kEfsNoEntry;
        }
        Node file;
        file.permissions = mode & kPermissionBits;
        // addNode may still refuse the new file with kEfsNoSpace at the maxFiles limit.
        if (const std::uint32_t added = addNode(found.key, std::move(file)); added != kEfsOk) {
            return added;
        }
        node = find(found.key);
    }
    // The final link was followed, so the node here is a file or a folder.
    if (node->type == Efs2EntryType::Folder) {
        return kEfsIsFolder;
    }
    // Truncation needs write access, so a read-only open ignores kEfsTruncate; it frees the file's
    // blocks at once.
    if (writes && (flags & kEfsTruncate) != 0 && !node->data.empty()) {
        usedBlocks_ -= blocksOf(node->data.size());
        node->data.clear();
        node->modified = node->changed = now_;
    }
    // Handles come from one counter shared with openFolder and skip 0 when it wraps.
    handle = nextHandle_++;
    if (nextHandle_ == 0) {
        nextHandle_ = 1;
    }
    // The handle keeps the node itself and the key it was opened under; reads match short-read
    // limits against that key.
    files_[handle] = OpenFile{node, flags, found.key};
    return kEfsOk;
}

std::uint32_t Efs2FileSystem::close(std::uint32_t handle)
{
    return files_.erase(handle) == 1 ? kEfsOk : kEfsBadHandle;
}

// Unknown and write-only handles give kEfsBadHandle. A read at or past the end returns no bytes
// and succeeds; otherwise at most count bytes come back, cut further by any short-read limit, and
// the access time changes either way.
std::uint32_t Efs2FileSystem::read(std::uint32_t handle, std::uint32_t offset, std::uint32_t count, Bytes& data)
{
    data.clear();
    const auto file = files_.find(handle);
    if (file == files_.end() || (file->second.flags & kEfsAccessMask) == kEfsWriteOnly) {
        return kEfsBadHandle;
    }
    Node& node = *file->second.node;
    if (offset < node.data.size()) {
        const std::size_t taken = allowance(file->second.key, std::min<std::size_t>(count, node.data.size() - offset));
        data.assign(node.data.begin() + offset, node.data.begin() + static_cast<std::ptrdiff_t>(offset + taken));
    }
    node.accessed = now_;
    return kEfsOk;
}

// Unknown and read-only handles give kEfsBadHandle. The count is cut in turn by an armed short
// write, by maxFileSize and, for a file still in the tree, by the free blocks; writing past the
// end fills the gap with zeros.
std::uint32_t Efs2FileSystem::write(std::uint32_t handle, std::uint32_t offset, ByteView data, std::uint32_t& written)
{
    written = 0;
    const auto file = files_.find(handle);
    if (file == files_.end() || (file->second.flags & kEfsAccessMask) == kEfsReadOnly) {
        return kEfsBadHandle;
    }
    Node& node = *file->second.node;
    // An append handle ignores the offset given and writes at the current end.
    if ((file->second.flags & kEfsAppend) != 0) {
        offset = static_cast<std::uint32_t>(node.data.size());
    }
    std::size_t count = data.size();
    // Each write while armed uses up one short write, whichever handle it comes through.
    if (shortWrites_ > 0) {
        --shortWrites_;
        count = std::min<std::size_t>(count, shortWriteBytes_);
    }
    // With maxFileSize 1000, 200 bytes at offset 900 store 100, and any write at offset 1000 gives
    // kEfsTooBig.
    if (static_cast<std::uint64_t>(offset) + count > capacity_.maxFileSize) {
        if (offset >= capacity_.maxFileSize) {
            return kEfsTooBig;
        }
        count = capacity_.maxFileSize - offset;
    }
    // What the free blocks allow (a file no longer in the tree takes none);
    // nothing at all is an error.
    const std::uint64_t oldBlocks = blocksOf(node.data.size());
    if (node.linked) {
        // The file may grow into its own blocks plus every free one: with 512-byte blocks, 10 in
        // all, 9 used and a 600-byte file holding 2, largest is 3 × 512 = 1536, so 100 bytes at
        // offset 1500 become 36.
        const std::uint64_t largest = (oldBlocks + capacity_.totalBlocks - usedBlocks_) * capacity_.blockSize;
        if (offset + count > largest) {
            count = largest > offset ? static_cast<std::size_t>(largest - offset) : 0;
        }
    }
    // An empty request succeeds with nothing written; only data cut down to no bytes is refused.
    if (count == 0 && !data.empty()) {
        return kEfsNoSpace;
    }
    if (offset + count > node.data.size()) {
        node.data.resize(offset + count, 0);
    }
    std::copy_n(data.begin(), count, node.data.begin() + offset);
    // Counts the change in whole blocks, so a write inside the file's last block leaves
    // usedBlocks_ alone.
    if (node.linked) {
        usedBlocks_ += blocksOf(node.data.size()) - oldBlocks;
    }
    node.modified = node.changed = now_;
    written = static_cast<std::uint32_t>(count);
    return kEfsOk;
}

// The path must be free, without following a link there; the target is stored unresolved, so a
// link may point at something missing. An empty target gives kEfsNoEntry and one longer than
// maxPath kEfsNameTooLong.
std::uint32_t Efs2FileSystem::createLink(std::string_view path, std::string_view target)
{
    const Lookup found = vacant(path);
    if (found.error != kEfsOk) {
        return found.error;
    }
    if (target.empty() || target.size() > capacity_.maxPath) {
        return target.empty() ? kEfsNoEntry : kEfsNameTooLong;
    }
    Node link;
    link.type = Efs2EntryType::Link;
    link.target = std::string(target);
    return addNode(found.key, std::move(link));
}

// Reads the link itself, not what it points at; any other kind of entry gives kEfsInvalid.
std::uint32_t Efs2FileSystem::readLink(std::string_view path, std::string& target) const
{
    const Lookup found = existingOfType(path, false, Efs2EntryType::Link, kEfsInvalid);
    if (found.error != kEfsOk) {
        return found.error;
    }
    target = found.node->target;
    return kEfsOk;
}

// Does not follow a final link, so it removes the link and leaves its target; folders give
// kEfsIsFolder and go through removeFolder.
std::uint32_t Efs2FileSystem::unlink(std::string_view path)
{
    const Lookup found = existing(path, false);
    if (found.error != kEfsOk) {
        return found.error;
    }
    const auto& node = found.node;
    if (node->type == Efs2EntryType::Folder) {
        return kEfsIsFolder;
    }
    // An open file keeps its bytes for its handles; its blocks are free.
    usedBlocks_ -= blocksOf(node->data.size());
    node->linked = false;
    nodes_.erase(found.key);
    if (auto parent = find(parentOf(found.key))) {
        parent->modified = parent->changed = now_;
    }
    return kEfsOk;
}

std::uint32_t Efs2FileSystem::makeFolder(std::string_view path, std::uint32_t mode)
{
    const Lookup found = vacant(path);
    if (found.error != kEfsOk) {
        return found.error;
    }
    Node folder;
    folder.type = Efs2EntryType::Folder;
    folder.permissions = mode & kPermissionBits;
    return addNode(found.key, std::move(folder));
}

// The root gives kEfsBusy and a folder with entries kEfsNotEmpty; a final link is not followed, so
// naming a link to a folder gives kEfsNotFolder.
std::uint32_t Efs2FileSystem::removeFolder(std::string_view path)
{
    const Lookup found = existingOfType(path, false, Efs2EntryType::Folder, kEfsNotFolder);
    if (found.error != kEfsOk) {
        return found.error;
    }
    if (found.key == "/") {
        return kEfsBusy;
    }
    if (hasChildren(found.key)) {
        return kEfsNotEmpty;
    }
    nodes_.erase(found.key);
    return kEfsOk;
}

// Follows a final link; the handle keeps the entries as they are now, so later changes do not show
// through it.
std::uint32_t Efs2FileSystem::openFolder(std::string_view path, std::uint32_t& handle)
{
    const Lookup found = existingOfType(path, true, Efs2EntryType::Folder, kEfsNotFolder);
    if (found.error != kEfsOk) {
        return found.error;
    }
    if (folders_.size() >= kMaxOpenFolders) {
        return kEfsTooManyOpen;
    }
    handle = nextHandle_++;
    if (nextHandle_ == 0) {
        nextHandle_ = 1;
    }
    folders_[handle] = entriesOf(found.key);
    return kEfsOk;
}

// Sequence numbers start at 1 and index the list taken at open; 0 gives kEfsInvalid, and a number
// past the end returns an empty entry with kEfsOk, which marks the end of the listing.
std::uint32_t Efs2FileSystem::readFolder(std::uint32_t handle, std::uint32_t sequence, Efs2Entry& entry) const
{
    const auto folder = folders_.find(handle);
    if (folder == folders_.end()) {
        return kEfsBadHandle;
    }
    if (sequence == 0) {
        return kEfsInvalid;
    }
    entry = sequence <= folder->second.size() ? folder->second[sequence - 1] : Efs2Entry{};
    return kEfsOk;
}

std::uint32_t Efs2FileSystem::closeFolder(std::uint32_t handle)
{
    return folders_.erase(handle) == 1 ? kEfsOk : kEfsBadHandle;
}

// Resolves both names without following a final link, so renaming a link moves the link. The
// source must exist and not be the root, and the same key on both sides succeeds with no change.
std::uint32_t Efs2FileSystem::rename(std::string_view from, std::string_view to)
{
    std::uint32_t error = kEfsOk;
    const auto source = resolve(from, false, error);
    if (!source) {
        return error;
    }
    const auto target = resolve(to, false, error);
    if (!target) {
        return error;
    }
    const auto node = find(*source);
    if (!node || *source == "/") {
        return node ? kEfsBusy : kEfsNoEntry;
    }
    if (*source == *target) {
        return kEfsOk;
    }
    const bool folder = node->type == Efs2EntryType::Folder;
    // The trailing slash in the comparison refuses "/a" to "/a/b" but allows "/a" to "/ab".
    if (folder && target->compare(0, source->size() + 1, *source + "/") == 0) {
        return kEfsInvalid; // into itself
    }
    if (const std::uint32_t parent = checkParent(*target); parent != kEfsOk) {
        return parent;
    }
    // An existing target is replaced only by the same kind of entry, and a folder only when empty;
    // its blocks are freed and it leaves the tree, so handles open on it keep working without
    // counting against free space.
    if (const auto existing = find(*target)) {
        if (existing->type == Efs2EntryType::Folder) {
            if (!folder) {
                return kEfsIsFolder;
            }
            if (hasChildren(*target)) {
                return kEfsNotEmpty;
            }
        } else if (folder) {
            return kEfsNotFolder;
        }
        usedBlocks_ -= blocksOf(existing->data.size());
        existing->linked = false;
        nodes_.erase(*target);
    }
    // The entry and everything under it move to the new name.
    std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
    const std::string prefix = *source + "/";
    // Entries are gathered and erased first and stored under their new keys only afterwards, so
    // the walk sees just the keys present before the move. Each key keeps its tail past the
    // source: from "/a" to "/b", "/a/x" becomes "/b/x", and the same shared nodes move, so open
    // handles still reach them.
    for (auto it = nodes_.lower_bound(*source); it != nodes_.end();) {
        if (it->first != *source && it->first.compare(0, prefix.size(), prefix) != 0) {
            break;
        }
        moved.emplace_back(*target + it->first.substr(source->size()), it->second);
        it = nodes_.erase(it);
    }
    for (auto& [key, moving] : moved) {
        nodes_[key] = std::move(moving);
    }
    node->changed = now_;
    return kEfsOk;
}

std::uint32_t Efs2FileSystem::stat(std::string_view path, Efs2Stat& stat) const
{
    const Lookup found = existing(path, true);
    if (found.error != kEfsOk) {
        return found.error;
    }
    const auto& node = found.node;
    stat = statOf(*node);
    return kEfsOk;
}

// Keeps only the low twelve bits of mode; a final link is followed, so its target changes.
std::uint32_t Efs2FileSystem::changeMode(std::string_view path, std::uint32_t mode)
{
    const Lookup found = existing(path, true);
    if (found.error != kEfsOk) {
        return found.error;
    }
    const auto& node = found.node;
    node->permissions = mode & kPermissionBits;
    node->changed = now_;
    return kEfsOk;
}

std::uint32_t Efs2FileSystem::access(std::string_view path, std::uint32_t permission) const
{
    const Lookup found = existing(path, true);
    if (found.error != kEfsOk) {
        return found.error;
    }
    const auto& node = found.node;
    // The owner's bits decide: the phone has one user.
    const std::uint32_t owner = (node->permissions >> 6) & 7;
    // Fails only on bits the owner lacks: with permissions 0644 the owner has 6, so asking for 4
    // or 6 passes and asking for 1 gives kEfsAccess; bits above the low three are ignored.
    return (permission & 7 & ~owner) == 0 ? kEfsOk : kEfsAccess;
}

// Available blocks are the total less those of files still in the tree, and entries leave out the
// root.
Efs2Usage Efs2FileSystem::usage() const
{
    Efs2Usage usage;
    usage.usedBlocks = static_cast<std::uint32_t>(usedBlocks_);
    usage.availableBlocks = static_cast<std::uint32_t>(capacity_.totalBlocks - usedBlocks_);
    usage.entries = static_cast<std::uint32_t>(nodes_.size() - 1);
    return usage;
}

// Goes through the same open, write and close a request takes, so the open-file limit,
// maxFileSize, free blocks and an armed short write all apply; storing fewer bytes than given is
// reported as kEfsNoSpace, and the handle is closed either way.
std::uint32_t Efs2FileSystem::putFile(std::string_view path, ByteView content)
{
    std::uint32_t handle = 0;
    if (const std::uint32_t error = open(path, kEfsWriteOnly | kEfsCreate | kEfsTruncate, 0666, handle);
        error != kEfsOk) {
        return error;
    }
    std::uint32_t written = 0;
    const std::uint32_t error = write(handle, 0, content, written);
    close(handle);
    if (error == kEfsOk && written != content.size()) {
        return kEfsNoSpace;
    }
    return error;
}

// Follows links; a resolution error, a missing path or an entry that is not a file all give
// nothing.
std::optional<Bytes> Efs2FileSystem::fileContent(std::string_view path) const
{
    const Lookup found = lookup(path, true);
    const auto& node = found.node;
    if (!node || node->type != Efs2EntryType::File) {
        return std::nullopt;
    }
    return node->data;
}

std::optional<std::vector<Efs2Entry>> Efs2FileSystem::list(std::string_view path) const
{
    const Lookup found = lookup(path, true);
    const auto& node = found.node;
    if (!node || node->type != Efs2EntryType::Folder) {
        return std::nullopt;
    }
    return entriesOf(found.key);
}

// A count of zero or less clears the limit. The key need not exist yet, since a missing last name
// still resolves; only a resolution error is returned.
std::uint32_t Efs2FileSystem::limitReads(std::string_view path, int count, std::uint32_t maxBytes)
{
    const Lookup found = lookup(path, true);
    if (found.error != kEfsOk) {
        return found.error;
    }
    if (count > 0) {
        shortReads_[found.key] = ShortReads{count, maxBytes};
    } else {
        shortReads_.erase(found.key);
    }
    return kEfsOk;
}

// A path that fails to resolve gets the full count; otherwise this uses up one limited read just
// as a handle read does.
std::size_t Efs2FileSystem::readAllowance(std::string_view path, std::size_t count)
{
    const Lookup found = lookup(path, true);
    return found.error == kEfsOk ? allowance(found.key, count) : count;
}

// Each call under a limit uses up one read: with count 2 and maxBytes 10, two reads of 100 get 10
// each, then the limit is erased and a third gets 100.
std::size_t Efs2FileSystem::allowance(const std::string& key, std::size_t count)
{
    const auto limited = shortReads_.find(key);
    if (limited == shortReads_.end()) {
        return count;
    }
    const std::size_t allowed = std::min<std::size_t>(count, limited->second.maxBytes);
    if (--limited->second.count == 0) {
        shortReads_.erase(limited);
    }
    return allowed;
}

// Covers the next count writes through any handle; zero or less turns it off, since write only
// shortens while the count is above zero.
void Efs2FileSystem::limitWrites(int count, std::uint32_t maxBytes)
{
    shortWrites_ = count;
    shortWriteBytes_ = maxBytes;
}

} // namespace vemo::sim
