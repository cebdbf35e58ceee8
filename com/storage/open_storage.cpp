/*
 * Implements an open storage: a handle on one storage node of the document's tree. Every call
 * takes the document's lock, checks the handle's state and mode, then reads or edits the tree. A
 * root or transacted storage keeps its own working tree plus the base it last committed. A direct
 * child keeps neither and reaches its node through its parent by key, so its edits land in the
 * parent at once. Each storage records the storages and streams opened below it by key. Replacing,
 * destroying, reverting or copying over an element invalidates those handles. Committing a
 * transacted child puts its working tree into the parent's view; committing the root stores the
 * tree through the Document.
 */
#include "com/storage/open_storage.h"

#include <functional>
#include <new>

#include "com/storage/document.h"
#include "com/storage/open_stream.h"
#include "com/storage/storage_error.h"
#include "platform/log.h"

namespace vemo::storage {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

[[noreturn]] void notFound(std::string_view what, std::string_view name)
{
    throwStorageError(StorageErrc::FileNotFound, "no " + std::string(what) + " named \"" + std::string(name) + "\"");
}

// How many storage levels the tree below `content` holds.
int heightOf(const StorageContent& content)
{
    // Example: a storage holding storage A, which holds storage B, has height 2. Streams add
    // nothing, and a storage with no child storages has height 0.
    int height = 0;
    for (const auto& [key, element] : content.elements) {
        if (element.isStorage()) {
            height = std::max(height, 1 + heightOf(*element.storage));
        }
    }
    return height;
}

} // namespace

// working_ and base_ start as the same tree, and that is also the tree the Document was built
// with.
OpenStorage::OpenStorage(std::shared_ptr<Document> document, std::shared_ptr<StorageContent> content, OpenMode mode)
    : document_(std::move(document))
    , mode_(mode)
    , working_(content)
    , base_(std::move(content))
{
}

// A direct child leaves working_ empty and looks up its node through the parent on every call. A
// transacted child takes the current child node as both working and base tree. at() throws if the
// key is missing; elementToOpen or putElement run first and rule that out.
OpenStorage::OpenStorage(std::shared_ptr<OpenStorage> parent, NameKey key, std::string name, OpenMode mode)
    : document_(parent->document_)
    , parent_(std::move(parent))
    , key_(std::move(key))
    , name_(std::move(name))
    , mode_(mode)
{
    if (mode_.transacted) {
        working_ = parent_->view().elements.at(key_).storage;
        base_ = working_;
    }
    // Registers this handle with its parent so the parent can invalidate it. The destructor
    // removes the entry again.
    parent_->attach(key_, this);
}

OpenStorage::~OpenStorage()
{
    Lock lock(document_->mutex());
    // A child only unregisters and writes nothing. A transacted child's uncommitted changes are
    // dropped along with its working tree.
    if (parent_) {
        parent_->detach(key_, this);
        return;
    }
    // A direct root writes what it holds when its last user lets go; the
    // release cannot fail, so a failure is only logged.
    if (mode_.write && !mode_.transacted) {
        try {
            document_->store(working_);
        } catch (const std::exception& error) {
            VEMO_LOG_ERROR("compound file %s was not written on release: %s", document_->backing().name().c_str(),
                error.what());
        }
    }
}

const std::shared_ptr<StorageContent>& OpenStorage::node() const
{
    if (working_) {
        return working_;
    }
    // A direct child's entry may have been destroyed or replaced by a stream since it was opened.
    // In that case the lookup reports Reverted instead of handing back a stale node.
    const auto& elements = parent_->view().elements;
    const auto found = elements.find(key_);
    if (found == elements.end() || !found->second.isStorage()) {
        throwStorageError(StorageErrc::Reverted, label() + " no longer exists");
    }
    return found->second.storage;
}

const StorageContent& OpenStorage::view() const
{
    return *node();
}

StorageContent& OpenStorage::mutableView()
{
    if (working_) {
        return unshare(working_);
    }
    // Recurses up through direct ancestors until it reaches a storage with its own working tree.
    // unshare is then applied at each level on the way back down, ending at this node.
    auto& elements = parent_->mutableView().elements;
    const auto found = elements.find(key_);
    if (found == elements.end() || !found->second.isStorage()) {
        throwStorageError(StorageErrc::Reverted, label() + " no longer exists");
    }
    return unshare(found->second.storage);
}

std::string OpenStorage::label() const
{
    return isRoot() ? "the root storage" : "the storage \"" + name_ + "\"";
}

void OpenStorage::checkUsable() const
{
    if (reverted_) {
        throwStorageError(StorageErrc::Reverted, label() + " was reverted or destroyed");
    }
}

void OpenStorage::checkWritable() const
{
    checkUsable();
    if (!mode_.write) {
        throwStorageError(StorageErrc::AccessDenied, label() + " is open for reading only");
    }
}

void OpenStorage::checkNotOpen(const NameKey& key, std::string_view name) const
{
    // Any open handle under the key is refused, storage or stream alike, so the same element
    // cannot be opened twice at once.
    if (open_.count(key) != 0) {
        throwStorageError(StorageErrc::AccessDenied, "the element \"" + std::string(name) + "\" is already open");
    }
}

void OpenStorage::attach(const NameKey& key, OpenElement* element)
{
    open_.emplace(key, element);
}

void OpenStorage::detach(const NameKey& key, OpenElement* element)
{
    // Only the entry pointing at this exact handle is removed, matched by pointer within the key's
    // range.
    auto [first, last] = open_.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (it->second == element) {
            open_.erase(it);
            return;
        }
    }
}

void OpenStorage::invalidateOpen(const NameKey& key)
{
    auto [first, last] = open_.equal_range(key);
    for (auto it = first; it != last; ++it) {
        it->second->invalidate();
    }
    // The entries are dropped after each handle is invalidated, so those handles' later
    // destructors find nothing to detach.
    open_.erase(first, last);
}

void OpenStorage::invalidateChildren()
{
    for (auto& [key, element] : open_) {
        element->invalidate();
    }
    open_.clear();
}

// Marks this storage reverted, passes the invalidation to everything opened below it, and drops
// its trees so it keeps no nodes of the document alive.
void OpenStorage::invalidate()
{
    reverted_ = true;
    invalidateChildren();
    working_.reset();
    base_.reset();
}

// Counts ancestors: the root is 0 and its child is 1.
int OpenStorage::depth() const
{
    int depth = 0;
    for (const OpenStorage* storage = parent_.get(); storage; storage = storage->parent_.get()) {
        ++depth;
    }
    return depth;
}

Element& OpenStorage::putElement(StorageContent& content, const NameKey& key, Element element)
{
    // Handles open under the key refer to the element being replaced, so they are invalidated
    // before the new element goes in.
    invalidateOpen(key);
    content.modified = fileTimeNow();
    return content.elements.insert_or_assign(key, std::move(element)).first->second;
}

std::shared_ptr<OpenStorage> OpenStorage::createStorage(std::string_view name, OpenMode mode, bool replace)
{
    Lock lock(document_->mutex());
    checkWritable();
    const NameKey key = keyOf(name);
    // The new storage sits one level below this one, so depth() + 1 is what must stay within the
    // limit.
    if (depth() + 1 > kMaxNesting) {
        throwStorageError(StorageErrc::InvalidParameter,
            "storages cannot nest deeper than " + std::to_string(kMaxNesting));
    }
    // With replace set, an existing element of either kind under the same key is overwritten.
    if (!replace && view().elements.count(key) != 0) {
        throwStorageError(StorageErrc::AlreadyExists, "an element named \"" + std::string(name) + "\" exists");
    }
    auto fresh = std::make_shared<StorageContent>();
    fresh->created = fresh->modified = fileTimeNow();
    // The element keeps the caller's spelling; the key is the upper-cased form, so "Data" and
    // "DATA" reach the same entry.
    putElement(mutableView(), key, Element{std::string(name), std::move(fresh), nullptr});
    return std::make_shared<OpenStorage>(shared_from_this(), key, std::string(name), mode);
}

std::pair<NameKey, std::string> OpenStorage::elementToOpen(std::string_view name, bool isStorage, const OpenMode& mode)
{
    checkUsable();
    // Only a write open needs a writable parent. A read-only open is allowed under a read-only
    // storage.
    if (mode.write) {
        checkWritable();
    }
    NameKey key = keyOf(name);
    const auto& elements = view().elements;
    const auto found = elements.find(key);
    if (found == elements.end() || found->second.isStorage() != isStorage) {
        notFound(isStorage ? "storage" : "stream", name);
    }
    checkNotOpen(key, name);
    // Returns the stored spelling of the name, not the caller's, so the opened element reports the
    // name it was created with.
    return {std::move(key), found->second.name};
}

std::shared_ptr<OpenStorage> OpenStorage::openStorage(std::string_view name, OpenMode mode)
{
    Lock lock(document_->mutex());
    auto [key, stored] = elementToOpen(name, true, mode);
    return std::make_shared<OpenStorage>(shared_from_this(), std::move(key), std::move(stored), mode);
}

std::shared_ptr<OpenStream> OpenStorage::createStream(std::string_view name, OpenMode mode, bool replace)
{
    Lock lock(document_->mutex());
    checkWritable();
    const NameKey key = keyOf(name);
    if (!replace && view().elements.count(key) != 0) {
        throwStorageError(StorageErrc::AlreadyExists, "an element named \"" + std::string(name) + "\" exists");
    }
    putElement(mutableView(), key, Element{std::string(name), nullptr, std::make_shared<StreamBytes>()});
    return std::make_shared<OpenStream>(shared_from_this(), key, std::string(name), mode);
}

std::shared_ptr<OpenStream> OpenStorage::openStream(std::string_view name, OpenMode mode)
{
    Lock lock(document_->mutex());
    auto [key, stored] = elementToOpen(name, false, mode);
    return std::make_shared<OpenStream>(shared_from_this(), std::move(key), std::move(stored), mode);
}

void OpenStorage::destroyElement(std::string_view name)
{
    Lock lock(document_->mutex());
    checkWritable();
    const NameKey key = keyOf(name);
    if (view().elements.count(key) == 0) {
        notFound("element", name);
    }
    // Handles open on the element are invalidated before the erase, so they fail from now on
    // instead of reaching a missing entry.
    invalidateOpen(key);
    StorageContent& content = mutableView();
    content.elements.erase(key);
    content.modified = fileTimeNow();
}

void OpenStorage::renameElement(std::string_view from, std::string_view to)
{
    Lock lock(document_->mutex());
    checkWritable();
    const NameKey oldKey = keyOf(from);
    const NameKey newKey = keyOf(to);
    const auto& elements = view().elements;
    if (elements.count(oldKey) == 0) {
        notFound("element", from);
    }
    if (elements.count(newKey) != 0) {
        throwStorageError(StorageErrc::AlreadyExists, "an element named \"" + std::string(to) + "\" exists");
    }
    checkNotOpen(oldKey, from);
    StorageContent& content = mutableView();
    // extract and insert move the node under the new key without copying its content. The new key
    // was checked absent above.
    auto handle = content.elements.extract(oldKey);
    handle.key() = newKey;
    handle.mapped().name = std::string(to);
    content.elements.insert(std::move(handle));
    content.modified = fileTimeNow();
}

void OpenStorage::moveElementTo(std::string_view name, OpenStorage& destination, std::string_view newName,
    bool keepSource)
{
    // The two storages may belong to different documents. Each lock is taken in its own scope and
    // never both at once, and the element is copied out under the first lock.
    const NameKey key = keyOf(name);
    const NameKey newKey = keyOf(newName);
    Element copy;
    {
        Lock lock(document_->mutex());
        keepSource ? checkUsable() : checkWritable();
        const auto& elements = view().elements;
        const auto found = elements.find(key);
        if (found == elements.end()) {
            notFound("element", name);
        }
        if (!keepSource) {
            checkNotOpen(key, name);
        }
        copy = found->second;
    }
    {
        Lock lock(destination.document_->mutex());
        destination.checkWritable();
        // A moved storage sits at depth() + 1 in the destination, and its own subtree adds
        // heightOf levels below that.
        if (copy.isStorage() && destination.depth() + 1 + heightOf(*copy.storage) > kMaxNesting) {
            throwStorageError(StorageErrc::InvalidParameter, "the copy would nest storages too deep");
        }
        copy.name = std::string(newName);
        destination.putElement(destination.mutableView(), newKey, std::move(copy));
    }
    if (!keepSource) {
        Lock lock(document_->mutex());
        // The source is checked again here because its lock was released while the destination was
        // written.
        checkWritable();
        checkNotOpen(key, name);
        StorageContent& content = mutableView();
        content.elements.erase(key);
        content.modified = fileTimeNow();
    }
}

void OpenStorage::copyTo(OpenStorage& destination) const
{
    // Copying shares the source's nodes; the first change on either side
    // makes its own copy, so this costs a walk of the names, not the bytes.
    std::shared_ptr<StorageContent> source;
    {
        Lock lock(document_->mutex());
        checkUsable();
        // Only the node pointer is taken under the source lock. The destination is locked
        // afterwards, separately.
        source = node();
    }
    Lock lock(destination.document_->mutex());
    destination.checkWritable();
    // The source's children land directly in the destination, so the source's height adds to the
    // destination's depth without the + 1 that moveElementTo uses.
    if (destination.depth() + heightOf(*source) > kMaxNesting) {
        throwStorageError(StorageErrc::InvalidParameter, "the copy would nest storages too deep");
    }
    const FileTime now = fileTimeNow();
    std::function<void(StorageContent&, const StorageContent&, OpenStorage*)> merge =
        [&](StorageContent& into, const StorageContent& from, OpenStorage* owner) {
            into.clsid = from.clsid;
            into.modified = now;
            for (const auto& [key, element] : from.elements) {
                // An element open in the destination would write its own
                // version back over the copy on commit: it is invalidated.
                if (owner) {
                    owner->invalidateOpen(key);
                }
                const auto found = into.elements.find(key);
                // Where both sides hold a storage under the same key, the two are merged
                // recursively. Any other pair, including a stream over a storage, is overwritten
                // by the source element.
                if (found != into.elements.end() && found->second.isStorage() && element.isStorage()) {
                    // Nested levels pass no owner, so only handles open directly in the
                    // destination are invalidated.
                    merge(unshare(found->second.storage), *element.storage, nullptr);
                } else {
                    into.elements.insert_or_assign(key, element);
                }
            }
        };
    try {
        merge(destination.mutableView(), *source, &destination);
    } catch (const std::bad_alloc&) {
        throwStorageError(StorageErrc::InsufficientMemory, "not enough memory to copy the storage");
    }
}

std::vector<ElementInfo> OpenStorage::elements() const
{
    Lock lock(document_->mutex());
    checkUsable();
    const auto& content = view();
    std::vector<ElementInfo> infos;
    infos.reserve(content.elements.size());
    for (const auto& [key, element] : content.elements) {
        ElementInfo info;
        info.name = element.name;
        if (element.isStorage()) {
            info.type = ElementType::Storage;
            info.clsid = element.storage->clsid;
            info.stateBits = element.storage->stateBits;
            info.created = element.storage->created;
            info.modified = element.storage->modified;
        } else {
            info.type = ElementType::Stream;
            info.size = element.stream->size();
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

ElementInfo OpenStorage::stat() const
{
    Lock lock(document_->mutex());
    checkUsable();
    const auto& content = view();
    ElementInfo info;
    // The root reports the backing's name, which is the file path, or empty for memory.
    info.name = isRoot() ? document_->backing().name() : name_;
    info.type = ElementType::Storage;
    info.clsid = content.clsid;
    info.stateBits = content.stateBits;
    info.created = content.created;
    info.modified = content.modified;
    info.flags = mode_.flags;
    return info;
}

void OpenStorage::commit()
{
    Lock lock(document_->mutex());
    checkUsable();
    if (!mode_.write) {
        return; // nothing can have changed
    }
    if (isRoot()) {
        // The Document skips the write when this exact tree was stored already. If the write
        // throws, base_ keeps the previous commit.
        document_->store(working_);
        base_ = working_;
        return;
    }
    // Covers a direct child, whose edits are already in its parent. It also covers a transacted
    // child whose working tree is still the pointer it was based on.
    if (!mode_.transacted || working_ == base_) {
        return; // a direct storage's changes are in its parent already
    }
    unshare(working_).modified = fileTimeNow();
    auto& elements = parent_->mutableView().elements;
    const auto found = elements.find(key_);
    if (found == elements.end() || !found->second.isStorage()) {
        throwStorageError(StorageErrc::Reverted, label() + " no longer exists");
    }
    // From here the parent's entry and this storage's working and base trees are the same node.
    found->second.storage = working_;
    base_ = working_;
}

void OpenStorage::revert()
{
    Lock lock(document_->mutex());
    checkUsable();
    if (!mode_.transacted) {
        return; // a direct storage has nothing to go back to
    }
    // Handles opened below may refer to nodes of the discarded working tree, so they are
    // invalidated before working_ returns to the last committed tree.
    invalidateChildren();
    working_ = base_;
}

void OpenStorage::setClass(const ClassId& clsid)
{
    Lock lock(document_->mutex());
    checkWritable();
    mutableView().clsid = clsid;
}

void OpenStorage::setStateBits(std::uint32_t bits, std::uint32_t mask)
{
    Lock lock(document_->mutex());
    checkWritable();
    auto& content = mutableView();
    // Only bits set in mask change. Example: with stateBits 0b1100, bits 0b0011 and mask 0b0101,
    // the result is 0b1000 | 0b0001 = 0b1001.
    content.stateBits = (content.stateBits & ~mask) | (bits & mask);
}

void OpenStorage::setElementTimes(std::string_view name, std::optional<FileTime> created,
    std::optional<FileTime> modified)
{
    Lock lock(document_->mutex());
    checkWritable();
    StorageContent* target = nullptr;
    // An empty name addresses this storage itself.
    if (name.empty()) {
        target = &mutableView();
    } else {
        const NameKey key = keyOf(name);
        // Existence is checked on the read view, so a missing name throws before mutableView is
        // called.
        if (view().elements.count(key) == 0) {
            notFound("element", name);
        }
        Element& element = mutableView().elements.at(key);
        // Streams hold no times here, so naming a stream changes nothing and is not an error.
        if (!element.isStorage()) {
            return;
        }
        target = &unshare(element.storage);
    }
    if (created) {
        target->created = *created;
    }
    if (modified) {
        target->modified = *modified;
    }
}

} // namespace vemo::storage
