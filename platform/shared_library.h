// Shared objects loaded at run time (the in-process component modules):
// open by path, look up a symbol, close. A SharedLibrary owns one load of
// its file; the loader counts loads, so the file stays mapped until every
// owner has closed it. Not thread-safe by itself; its owner serialises use.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.h"

namespace vemo::platform {

class SharedLibrary {
public:
    SharedLibrary() = default;

    // Loads the file with every symbol bound now and kept local to it.
    static Result<SharedLibrary> open(const std::filesystem::path& path);

    bool isOpen() const { return handle_ != nullptr; }
    // The address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;
    void close();

private:
    // Gives the load back to the loader (dlclose).
    struct Unload {
        void operator()(void* handle) const;
    };

    explicit SharedLibrary(void* handle)
        : handle_(handle)
    {
    }
    std::unique_ptr<void, Unload> handle_;
};

// True when the file is mapped into this process right now.
bool isSharedLibraryLoaded(const std::filesystem::path& path);

// The absolute path of the program or shared object that holds `address`;
// empty when it cannot be told.
std::filesystem::path pathOfAddress(const void* address);

} // namespace vemo::platform
