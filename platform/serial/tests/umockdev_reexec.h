// A test program that needs umockdev's mocked sysfs and udev runs itself
// again under umockdev-wrapper before any test starts; `underUmockdev`
// tells whether it now runs there (false when the wrapper is missing).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vemo::platform {

// Re-runs this program under umockdev-wrapper before any test starts.
inline const bool underUmockdev = [] {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::string(preload).find("libumockdev-preload") != std::string::npos) {
        return true;
    }
    if (std::getenv("VEMO_UMOCKDEV_REEXEC") != nullptr) {
        return false; // the wrapper did not preload; do not try again
    }
    ::setenv("VEMO_UMOCKDEV_REEXEC", "1", 1);
    std::ifstream commandLine("/proc/self/cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(commandLine, argument, '\0');) {
        arguments.push_back(argument);
    }
    std::vector<char*> argv;
    static char wrapper[] = "/usr/bin/umockdev-wrapper";
    static char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || ::access(wrapper, X_OK) != 0) {
        return false;
    }
    argv.push_back(wrapper);
    argv.push_back(self);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        argv.push_back(arguments[i].data());
    }
    argv.push_back(nullptr);
    // The sanitizers' runtime must tolerate a preloaded library before it;
    // ThreadSanitizer must not track the descriptors that umockdev's own
    // (uninstrumented) threads open and close behind its back.
    const auto appendOption = [](const char* variable, const char* option) {
        const char* current = std::getenv(variable);
        ::setenv(variable, (std::string(current ? current : "") + ":" + option).c_str(), 1);
    };
    appendOption("ASAN_OPTIONS", "verify_asan_link_order=0");
    appendOption("TSAN_OPTIONS", "ignore_noninstrumented_modules=1");
    ::execv(wrapper, argv.data());
    return false;
}();

} // namespace vemo::platform
