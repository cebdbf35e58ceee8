// What the agent's operations share in handling local files: an owner of
// an open C file, and a client's path with its backslashes turned into
// slashes. For any thread.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace vemo::download {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Clients write paths either way; the phone's EFS and this system take
// slashes.
inline std::string slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace vemo::download
