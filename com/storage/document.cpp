/*
 * Implements the memory backing and the Document's write skipping. Document::store writes a tree
 * only when its pointer differs from the last one written, and records it only after the write
 * succeeds.
 */
#include "com/storage/document.h"

#include "com/storage/compound_file_writer.h"

namespace vemo::storage {

MemoryBacking::MemoryBacking(std::shared_ptr<std::vector<std::uint8_t>> bytes)
    : bytes_(std::move(bytes))
{
}

void MemoryBacking::store(const StorageContent& root)
{
    // The bytes are built completely before the swap, so a throw leaves the caller's vector
    // untouched.
    auto bytes = compoundFileBytes(root);
    bytes_->swap(bytes);
}

Document::Document(std::unique_ptr<Backing> backing, std::shared_ptr<StorageContent> written)
    : backing_(std::move(backing))
    , written_(std::move(written))
{
}

void Document::store(const std::shared_ptr<StorageContent>& root)
{
    if (written_ == root) {
        return;
    }
    backing_->store(*root);
    written_ = root;
}

} // namespace vemo::storage
