// A whole file mapped into memory, read-only or shared read/write: the
// stand-in for CreateFileMapping and MapViewOfFile. An empty file maps to an
// empty view with a valid (not dereferenceable) pointer. The owner (one
// thread at a time) reads through data(); destruction unmaps and closes.
// Like any mapping, a file cut short by another process while mapped makes
// access to the lost pages fault: callers map files they own or read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/result.h"
#include "platform/unique_fd.h"
#include "platform/unique_mapping.h"

namespace vemo::platform {

class FileMapping {
public:
    static Result<FileMapping> open(const std::string& path, bool writable);

    FileMapping() = default;

    bool isOpen() const { return view_.data() != nullptr; }
    std::uint8_t* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    void close();

private:
    FileMapping(UniqueFd descriptor, UniqueMapping view)
        : descriptor_(std::move(descriptor))
        , view_(std::move(view))
    {
    }

    UniqueFd descriptor_;
    UniqueMapping view_;
};

} // namespace vemo::platform
