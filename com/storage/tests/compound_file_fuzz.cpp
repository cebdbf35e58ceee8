// Fuzz target for the compound-file reader. Any input must either read or
// fail with a StorageError; what reads must write back and read again to the
// same tree, so the writer is exercised on every shape the reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "com/storage/compound_file_reader.h"
#include "com/storage/compound_file_writer.h"
#include "com/storage/storage_error.h"

namespace {

using vemo::storage::StorageContent;

// The root's creation time is not compared: the format keeps it zero.
bool sameTree(const StorageContent& left, const StorageContent& right, bool root = true)
{
    if (left.elements.size() != right.elements.size() || left.clsid != right.clsid || left.stateBits != right.stateBits
        || left.modified != right.modified || (!root && left.created != right.created)) {
        return false;
    }
    auto other = right.elements.begin();
    for (const auto& [key, element] : left.elements) {
        const auto& twin = other->second;
        if (key != other->first || element.name != twin.name || element.isStorage() != twin.isStorage()) {
            return false;
        }
        if (element.isStorage() ? !sameTree(*element.storage, *twin.storage, false) : *element.stream != *twin.stream) {
            return false;
        }
        ++other;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<StorageContent> root;
    try {
        root = vemo::storage::readCompoundFile({data, size});
    } catch (const vemo::storage::StorageError&) {
        return 0;
    }
    // From here on a failure is a fault of ours, not of the input.
    const auto bytes = vemo::storage::compoundFileBytes(*root);
    if (!sameTree(*root, *vemo::storage::readCompoundFile(bytes))) {
        std::abort();
    }
    return 0;
}
