// A private session for the main program's tests: a fresh folder with the
// settings store, the runtime folder and the log folder (each 0700), named
// in the environment that the program and its children read, and no display.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vemo::pimo {

inline std::filesystem::path makePrivateSession(const std::string& prefix)
{
    const auto folder = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    for (const char* sub : {"registry", "runtime", "logs"}) {
        std::filesystem::create_directories(folder / sub);
        std::filesystem::permissions(folder / sub, std::filesystem::perms::owner_all);
    }
    ::setenv("VEMO_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    ::setenv("VEMO_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    ::setenv("VEMO_LOG_DIR", (folder / "logs").c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VEMO_OFFSCREEN_DISPLAY", "VEMO_LOG"}) {
        ::unsetenv(name);
    }
    return folder;
}

} // namespace vemo::pimo
