// Feeds arbitrary bytes to the bundle reader as an archive: it must neither
// crash nor write outside its folder, and whatever it unpacked must lie
// below the folder as regular files and folders only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "agents/download/archive/CBundleArchive.h"

namespace {

namespace fs = std::filesystem;

// One sandbox for the process, removed at its exit; the reader unpacks
// into its "op" folder. Never destroyed, so the exit handler can use it.
const fs::path& sandbox()
{
    static const fs::path* const folder = [] {
        std::string pattern = (fs::temp_directory_path() / "bundle-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        auto* made = new fs::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(sandbox(), ignored);
        });
        return made;
    }();
    return *folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path op = sandbox() / "op";
    std::error_code error;
    fs::remove_all(op, error);
    fs::create_directory(op);
    vemo::download::BundleLimits limits;
    limits.totalBytes = 1 << 20;
    limits.entries = 256;
    const auto result = vemo::download::CBundleArchive::UnpackMemory(data, size, op, limits);
    std::uint64_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(sandbox())) {
        const auto status = item.symlink_status();
        const auto relative = fs::relative(item.path(), sandbox()).string();
        if ((relative != "op" && !relative.starts_with("op/"))
            || !(fs::is_regular_file(status) || fs::is_directory(status))) {
            std::abort();
        }
        if (fs::is_regular_file(status)) {
            total += fs::file_size(item.path());
        }
    }
    if (total > limits.totalBytes) {
        std::abort();
    }
    if (!result && result.reason.empty()) {
        std::abort(); // every refusal says why
    }
    fs::remove_all(op, error);
    return 0;
}
