// vemo-regsvr: registers or unregisters in-process server modules, as the
// Win32 regsvr32 does: it loads each module and calls its
// DllRegisterServer (or, with -u, DllUnregisterServer). Exit codes are
// regsvr32's: 1 bad arguments, 3 the module does not load, 4 it lacks the
// entry point, 5 the entry point failed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "com/hresult.h"
#include "platform/shared_library.h"

namespace {

constexpr int kBadArguments = 1;
constexpr int kLoadFailed = 3;
constexpr int kNoEntryPoint = 4;
constexpr int kCallFailed = 5;

void usage()
{
    std::fprintf(stderr,
        "usage: vemo-regsvr [-u] [-s] MODULE...\n"
        "  -u  unregister the module's classes (DllUnregisterServer)\n"
        "  -s  silent: report failures only\n");
}

int process(const char* argument, bool unregister, bool silent)
{
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    std::error_code error;
    // The module is loaded by its full path only, never searched for.
    const auto path = std::filesystem::canonical(argument, error);
    if (error) {
        std::fprintf(stderr, "vemo-regsvr: %s: %s\n", argument, error.message().c_str());
        return kLoadFailed;
    }
    auto library = vemo::platform::SharedLibrary::open(path);
    if (!library) {
        std::fprintf(stderr, "vemo-regsvr: %s\n", library.error().message().c_str());
        return kLoadFailed;
    }
    using Entry = HRESULT (*)();
    const auto entry = reinterpret_cast<Entry>(library->symbol(entryName));
    if (entry == nullptr) {
        std::fprintf(stderr, "vemo-regsvr: %s has no %s entry point\n", path.c_str(), entryName);
        return kNoEntryPoint;
    }
    const HRESULT hr = entry();
    if (FAILED(hr)) {
        const char* text = vemo::com::systemMessageText(hr);
        std::fprintf(stderr, "vemo-regsvr: %s in %s failed: 0x%08X%s%s\n", entryName, path.c_str(),
            static_cast<unsigned>(hr), text != nullptr ? " " : "", text != nullptr ? text : "");
        return kCallFailed;
    }
    if (!silent) {
        std::printf("%s in %s succeeded.\n", entryName, path.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    std::vector<const char*> modules;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0 || std::strcmp(argv[i], "--unregister") == 0) {
            unregister = true;
        } else if (std::strcmp(argv[i], "-s") == 0 || std::strcmp(argv[i], "--silent") == 0) {
            silent = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            usage();
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "vemo-regsvr: unknown option %s\n", argv[i]);
            usage();
            return kBadArguments;
        } else {
            modules.push_back(argv[i]);
        }
    }
    if (modules.empty()) {
        usage();
        return kBadArguments;
    }
    int status = 0;
    for (const char* module : modules) {
        if (const int result = process(module, unregister, silent); result != 0 && status == 0) {
            status = result;
        }
    }
    return status;
}
