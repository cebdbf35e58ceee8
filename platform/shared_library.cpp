/*
 * Wraps the dynamic loader: open() loads a file with dlopen and keeps the handle in a unique_ptr
 * whose deleter calls dlclose, so closing or destroying the object gives that load back. symbol()
 * looks names up through the handle. Two free functions ask the loader whether a file is mapped
 * already and which object holds an address.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <link.h>

namespace vemo::platform {

void SharedLibrary::Unload::operator()(void* handle) const
{
    ::dlclose(handle);
}

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path)
{
    // RTLD_NOW resolves every undefined symbol at load time, so a missing one fails here rather
    // than at its first call; RTLD_LOCAL keeps this module's symbols out of lookups made for files
    // loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return systemError(0, "load " + path.string() + ": " + (reason != nullptr ? reason : "unknown failure"));
    }
    return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const
{
    return handle_ != nullptr ? ::dlsym(handle_.get(), name) : nullptr;
}

void SharedLibrary::close()
{
    handle_.reset();
}

bool isSharedLibraryLoaded(const std::filesystem::path& path)
{
    // With RTLD_NOLOAD nothing is loaded: a handle comes back only for a file already mapped, and
    // it adds one to its load count, which the dlclose below takes back.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

std::filesystem::path pathOfAddress(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    // RTLD_DL_LINKMAP makes dladdr1 also return the loader's link_map entry for the object that
    // holds the address.
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
        return {};
    }
    // The program itself has no name in the loader's list; the kernel
    // knows its file.
    const char* name = map->l_name[0] != '\0' ? map->l_name : "/proc/self/exe";
    std::error_code error;
    auto path = std::filesystem::canonical(name, error);
    return error ? std::filesystem::path() : path;
}

} // namespace vemo::platform
