// A named block of memory shared between processes, as a file in the
// runtime folder mapped into each process. The block exists while some
// process holds it open: the first opener makes it (zero-filled) and learns
// that it is new, later openers share it and learn that it existed, and
// when the last holder closes it (or ends, even by a crash) it is gone, so
// the next opener starts afresh. Holding is an open-file-description lock,
// which the kernel drops with the process. A SharedBlock belongs to one
// owner; the memory itself is shared and the users synchronise on it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"
#include "platform/unique_mapping.h"

namespace vemo::platform {

class SharedBlock {
public:
    // Runs on a new block before any other process can see it.
    using Initializer = std::function<void(void* data, std::size_t size)>;

    // Opens block `name`, making it with `size` bytes when nobody holds it.
    // An existing block smaller than `size` is refused (EINVAL).
    static Result<SharedBlock> open(std::string_view name, std::size_t size, const Initializer& initialize = {});

    SharedBlock() = default;
    ~SharedBlock();
    // A moved-from block holds nothing, so closing it does nothing; a block
    // assigned another closes its own first.
    SharedBlock(SharedBlock&& other) noexcept = default;
    SharedBlock& operator=(SharedBlock&& other) noexcept;
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    void* data() const { return view_.data(); }
    // The bytes mapped: the size asked for, or an existing block's own
    // (never less); 0 once closed.
    std::size_t size() const { return view_.size(); }
    // True when another process held the block when this one opened it.
    bool existed() const { return existed_; }
    bool isOpen() const { return static_cast<bool>(fd_); }
    void close();
    // Closes the block but leaves its memory mapped for the rest of the
    // process: the kernel still reaches a robust mutex in it when the
    // thread owning that mutex ends.
    void closeKeepingMemory();

    // Opens the file of any named object with the same rules (the named
    // mutex uses it with its own kind of file).
    static Result<SharedBlock> openFile(const std::filesystem::path& path, std::size_t size,
        const Initializer& initialize);

private:
    UniqueFd fd_;
    UniqueMapping view_;
    bool existed_ = false;
    std::filesystem::path path_;
};

} // namespace vemo::platform
