// vemo-regsvr: registers or unregisters in-process server modules, as the
// Win32 regsvr32 does: it loads each module and calls its
// DllRegisterServer (or, with -u, DllUnregisterServer). Exit codes: 2 a bad
// command line (as every program of the suite), and regsvr32's 3 the module
// does not load, 4 it lacks the entry point, 5 the entry point failed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "com/hresult.h"
#include "platform/command_line.h"
#include "platform/shared_library.h"

namespace {

constexpr int kLoadFailed = 3;
constexpr int kNoEntryPoint = 4;
constexpr int kCallFailed = 5;

// Registers or unregisters one module; its canonical path goes to `done`.
int process(const char* argument, bool unregister, std::string& done)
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
    done = path.string();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    std::vector<std::string> modules;
    CLI::App app("Registers the classes of a server module (a shared object of the suite, such as the port or "
                 "phone component) in the settings store, so that the phone server and client programs can create "
                 "them; with -u, removes them again. vemo-register registers every module of the suite at once.",
        "vemo-regsvr");
    app.add_flag("-u,--unregister", unregister, "remove the module's classes instead");
    app.add_flag("-s,--silent", silent, "report failures only");
    app.add_option("MODULE", modules, "the module files (shared objects, by path)")->required();
    if (const auto exit = vemo::platform::parseCommandLine(app, argc, argv)) {
        return *exit;
    }
    int status = 0;
    std::string done;
    for (const std::string& module : modules) {
        std::string path;
        if (const int result = process(module.c_str(), unregister, path); result != 0) {
            if (status == 0) {
                status = result;
            }
            continue;
        }
        done += (done.empty() ? "" : ", ") + path;
    }
    // One line that says what was done (the failures said their own).
    if (!silent && !done.empty()) {
        std::printf("vemo-regsvr: %s %s\n", unregister ? "unregistered" : "registered", done.c_str());
    }
    return status;
}
