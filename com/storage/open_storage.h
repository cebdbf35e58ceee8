// An open storage of a compound file: the root, or a storage inside another
// open storage. A transacted storage works on its own version of its
// contents: commit publishes that version into its parent (into the
// parent's own transaction when the parent is transacted; the root's commit
// writes the file), revert returns to the last committed version. A direct
// storage changes its parent's version in place. Elements are opened share-
// exclusive: an element can be open once at a time; destroying, replacing
// or reverting above an open element invalidates it (Reverted). Owned by
// shared_ptr (the COM objects hold it); a child keeps its parent alive. Every
// call takes the file's lock, so any thread may call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/storage/storage_content.h"

namespace vemo::storage {

class Document;
class OpenStream;

enum class ElementType { Storage, Stream };

// What Stat and the element enumeration report.
struct ElementInfo {
    std::string name;
    ElementType type = ElementType::Stream;
    std::uint64_t size = 0;
    ClassId clsid{};
    std::uint32_t stateBits = 0;
    FileTime created = 0;
    FileTime modified = 0;
    std::uint32_t flags = 0; // the open mode the caller gave (for Stat of an open element)
};

struct OpenMode {
    bool write = false;
    bool transacted = false; // storages only; streams are always direct
    std::uint32_t flags = 0; // the caller's own mode word, handed back by stat()
};

// Something open inside a storage, invalidated when the storage is reverted
// or the element destroyed. Called with the file's lock held.
class OpenElement {
public:
    virtual ~OpenElement() = default;
    virtual void invalidate() = 0;
};

class OpenStorage final : public OpenElement, public std::enable_shared_from_this<OpenStorage> {
public:
    // A root over `content` (docfile.cpp makes roots), and a child that
    // its parent makes with the file's lock held.
    OpenStorage(std::shared_ptr<Document> document, std::shared_ptr<StorageContent> content, OpenMode mode);
    OpenStorage(std::shared_ptr<OpenStorage> parent, NameKey key, std::string name, OpenMode mode);
    ~OpenStorage() override;
    OpenStorage(const OpenStorage&) = delete;
    OpenStorage& operator=(const OpenStorage&) = delete;

    // Create replaces an existing element of that name when `replace` is set
    // and fails with AlreadyExists otherwise.
    std::shared_ptr<OpenStorage> createStorage(std::string_view name, OpenMode mode, bool replace);
    std::shared_ptr<OpenStorage> openStorage(std::string_view name, OpenMode mode);
    std::shared_ptr<OpenStream> createStream(std::string_view name, OpenMode mode, bool replace);
    std::shared_ptr<OpenStream> openStream(std::string_view name, OpenMode mode);

    void destroyElement(std::string_view name);
    void renameElement(std::string_view from, std::string_view to);
    // Copies (or moves, with keepSource false) one element into
    // `destination` under `newName`, replacing an element of that name.
    void moveElementTo(std::string_view name, OpenStorage& destination, std::string_view newName, bool keepSource);
    // Merges this storage's elements into `destination`: storages of the
    // same name are merged, other elements of the same name replaced. The
    // destination also takes this storage's class id.
    void copyTo(OpenStorage& destination) const;

    std::vector<ElementInfo> elements() const;
    ElementInfo stat() const;

    void commit();
    void revert();

    void setClass(const ClassId& clsid);
    void setStateBits(std::uint32_t bits, std::uint32_t mask);
    // Times of the element `name`, or of this storage when `name` is empty.
    // Only storages keep times; for a stream the call succeeds and changes
    // nothing, as the format stores no stream times.
    void setElementTimes(std::string_view name, std::optional<FileTime> created, std::optional<FileTime> modified);

    bool isRoot() const { return parent_ == nullptr; }
    const OpenMode& mode() const { return mode_; }

    void invalidate() override;

private:
    friend class OpenStream;

    // All of these need the file's lock held.
    // This storage's contents as its users see them now.
    const StorageContent& view() const;
    const std::shared_ptr<StorageContent>& node() const;
    // The same, made private to this version first (copy on write).
    StorageContent& mutableView();

    std::string label() const; // for error texts
    void checkUsable() const;
    void checkWritable() const;
    void checkNotOpen(const NameKey& key, std::string_view name) const;
    void invalidateOpen(const NameKey& key);
    void invalidateChildren();
    void attach(const NameKey& key, OpenElement* element);
    void detach(const NameKey& key, OpenElement* element);
    int depth() const;
    // The key and stored name of an element that may be opened now.
    std::pair<NameKey, std::string> elementToOpen(std::string_view name, bool isStorage, const OpenMode& mode);
    // Replaces or creates an element, invalidating an open one of that name.
    Element& putElement(StorageContent& content, const NameKey& key, Element element);

    std::shared_ptr<Document> document_;
    std::shared_ptr<OpenStorage> parent_;
    NameKey key_;
    std::string name_;
    OpenMode mode_;
    bool reverted_ = false;
    // A transacted storage's (and the root's) own version, and the version
    // of its last commit or open; a direct child has neither.
    std::shared_ptr<StorageContent> working_;
    std::shared_ptr<StorageContent> base_;
    std::multimap<NameKey, OpenElement*, NameOrder> open_;
};

} // namespace vemo::storage
