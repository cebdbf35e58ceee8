// A second process for the settings store's tests. Commands:
//   write KEY PREFIX COUNT   sets COUNT DWORD values PREFIX0.. one by one
//   set KEY NAME NUMBER      sets one DWORD value (the key made if missing)
//   volatile KEY NAME NUMBER the same in a volatile key
// Exits 0 when every call succeeded; prints the failing call otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"

using vemo::platform::UniqueHKey;

namespace {

int report(const char* what, LONG result)
{
    std::fprintf(stderr, "registry_test_helper: %s failed with %ld\n", what, static_cast<long>(result));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: registry_test_helper write|set|volatile KEY NAME NUMBER\n");
        return 2;
    }
    const std::string command = argv[1];
    const DWORD options = command == "volatile" ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    UniqueHKey key;
    LONG result = RegCreateKeyEx(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, options, KEY_ALL_ACCESS, nullptr, key.put(),
        nullptr);
    if (result != ERROR_SUCCESS) {
        return report("create", result);
    }
    const DWORD number = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
    if (command == "write") {
        for (DWORD i = 0; i < number; ++i) {
            const std::string name = argv[3] + std::to_string(i);
            if ((result = vemo::platform::regSetDword(key.get(), name.c_str(), i)) != ERROR_SUCCESS) {
                return report("set", result);
            }
        }
        return 0;
    }
    if ((result = vemo::platform::regSetDword(key.get(), argv[3], number)) != ERROR_SUCCESS) {
        return report("set", result);
    }
    return 0;
}
