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

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace vemo::platform {

class FileMapping {
public:
    static Result<FileMapping> open(const std::string& path, bool writable);

    FileMapping() = default;
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping();

    bool isOpen() const { return data_ != nullptr; }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    void close();

private:
    FileMapping(UniqueFd descriptor, std::uint8_t* data, std::size_t size)
        : descriptor_(std::move(descriptor))
        , data_(data)
        , size_(size)
    {
    }

    UniqueFd descriptor_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace vemo::platform
