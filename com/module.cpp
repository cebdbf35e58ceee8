#include "com/module.h"

#include <mutex>
#include <string>

#include "platform/shared_library.h"

namespace vemo::com {

namespace {

// This file is compiled with hidden visibility into every module, so each
// program and shared object has its own.
constinit Module thisModule;

} // namespace

Module& currentModule() noexcept
{
    return thisModule;
}

const char* currentModulePath() noexcept
{
    static std::once_flag once;
    static std::string path;
    std::call_once(once, [] {
        try {
            path = platform::pathOfAddress(reinterpret_cast<const void*>(&currentModule)).string();
        } catch (...) {
            path.clear();
        }
    });
    return path.c_str();
}

} // namespace vemo::com
