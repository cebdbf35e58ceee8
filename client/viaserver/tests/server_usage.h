// What a running vemo-server holds, read from /proc: its threads, open
// descriptors and resident memory. The server is found as the process that
// holds its instance lock (`<runtime folder>/vemo-server.lock`) open, so a
// test finds its own server beside others on the machine.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace vemo::viaserver::test {

struct ServerUsage {
    long threads = -1;
    long descriptors = -1;
    long residentKiB = -1;

    bool ok() const { return threads >= 0 && descriptors >= 0 && residentKiB >= 0; }
    // The larger of each figure.
    void takeMax(const ServerUsage& other)
    {
        threads = std::max(threads, other.threads);
        descriptors = std::max(descriptors, other.descriptors);
        residentKiB = std::max(residentKiB, other.residentKiB);
    }
};

// The process of this user that has `lock` open, or -1.
inline pid_t processHolding(const std::filesystem::path& lock)
{
    std::error_code error;
    const auto wanted = std::filesystem::weakly_canonical(lock, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code unreadable;
        for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", unreadable)) {
            std::error_code gone;
            if (std::filesystem::read_symlink(fd.path(), gone) == wanted) {
                return static_cast<pid_t>(std::atol(name.c_str()));
            }
        }
    }
    return -1;
}

// The server whose runtime folder is `runtime` (VEMO_RUNTIME_DIR), or -1.
inline pid_t serverProcess(const std::filesystem::path& runtime)
{
    return processHolding(runtime / "vemo-server.lock");
}

// What `pid` holds now; figures it could not read stay -1.
inline ServerUsage usageOf(pid_t pid)
{
    ServerUsage usage;
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::ifstream status(process / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) {
            usage.threads = std::atol(line.c_str() + 8);
        } else if (line.starts_with("VmRSS:")) {
            usage.residentKiB = std::atol(line.c_str() + 6);
        }
    }
    std::error_code error;
    long descriptors = 0;
    for (std::filesystem::directory_iterator fd(process / "fd", error), end; !error && fd != end; fd.increment(error)) {
        ++descriptors;
    }
    if (!error) {
        usage.descriptors = descriptors;
    }
    return usage;
}

// `pid`'s threads by name with their counts ("name xN, ..."), for messages.
inline std::string threadNames(pid_t pid)
{
    std::map<std::string, int> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        ++names[name];
    }
    std::string text;
    for (const auto& [name, count] : names) {
        text += (text.empty() ? "" : ", ") + name + " x" + std::to_string(count);
    }
    return text;
}

// The ids of `pid`'s threads named `name`.
inline std::set<std::string> threadsNamed(pid_t pid, const std::string& name)
{
    std::set<std::string> ids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string named;
        std::getline(std::ifstream(task.path() / "comm"), named);
        if (named == name) {
            ids.insert(task.path().filename().string());
        }
    }
    return ids;
}

// `pid`'s open descriptors by what they lead to (a path, "socket",
// "anon_inode:[eventfd]"), with their counts, for messages.
inline std::string descriptorNames(pid_t pid)
{
    std::map<std::string, int> names;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        const auto target = std::filesystem::read_symlink(fd.path(), gone);
        std::string name = gone ? std::string("?") : target.string();
        // Sockets and pipes by kind: their inode numbers say nothing here.
        if (const auto open = name.find(":["); open != std::string::npos && name.ends_with("]")
            && name.find_first_not_of("0123456789", open + 2) == name.size() - 1) {
            name.resize(open);
        }
        ++names[name];
    }
    std::string text;
    for (const auto& [name, count] : names) {
        text += (text.empty() ? "" : ", ") + name + (count > 1 ? " x" + std::to_string(count) : "");
    }
    return text;
}

} // namespace vemo::viaserver::test
