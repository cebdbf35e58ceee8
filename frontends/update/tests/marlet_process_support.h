// The update program as a process without a display, in a station folder
// (a link to the built program and its image files) over a private
// settings store: its output lines (standard error joined to standard
// output, or kept apart), its exit status, and the settings read back
// through vemo-reg.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"

namespace vemo::marlet::test {

using namespace std::chrono_literals;

class MarletProcess {
public:
    MarletProcess()
    {
        com::test::useStoreIn(folder.path());
        std::filesystem::create_directory(folder.path() / "run");
        ::chmod((folder.path() / "run").c_str(), 0700);
        std::filesystem::create_directory(station);
        std::filesystem::create_symlink(MARLET_PATH, station / "marlet");
        // The program starts only where the server is registered; the one
        // named is not there, which no test here reaches (no phone).
        registered = set(kServerProgramKey, "", "sz", (folder.path() / "no-server").string());
    }

    void makeImages(int count)
    {
        const char* names[] = {"partition.mbn", "pbl.mbn", "obl.mbn"};
        for (int i = 0; i < count; ++i) {
            std::ofstream(station / names[i]) << "image";
        }
    }

    // Without a display; standard error joined to standard output, or
    // written into the file `errors` names.
    com::rpc::test::Child start(const std::vector<std::string>& arguments, std::vector<std::string> environment = {},
        const std::filesystem::path& errors = {})
    {
        const std::string redirect = errors.empty() ? "2>&1" : "2>'" + errors.string() + "'";
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect,
            (station / "marlet").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        environment.insert(environment.end(), {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
        return com::rpc::test::spawn(command, std::nullopt, {}, environment);
    }

    // Lines until one equals `wanted` (kept in `seen`); false when the
    // output ends or `bound` passes first.
    static bool readUntil(com::rpc::test::Child& child, const std::string& wanted, std::vector<std::string>& seen,
        std::chrono::milliseconds bound = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::string line = child.readLine(std::max(left, 1ms));
            if (line.empty()) {
                return false;
            }
            while (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            seen.push_back(line);
            if (line == wanted) {
                return true;
            }
        }
        return false;
    }

    // A value of the machine hive as vemo-reg prints it (its data), or nothing.
    static std::optional<std::string> query(const std::string& key, const std::string& name)
    {
        auto child = com::rpc::test::spawn({VEMO_REG_PATH, "query", "HKLM\\" + key, name});
        std::string output;
        for (std::string line = child.readLine(10s); !line.empty(); line = child.readLine(10s)) {
            output += line;
        }
        if (child.wait() != 0) {
            return std::nullopt;
        }
        while (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        return output;
    }
    // Makes a key (not volatile) without values.
    static bool add(const std::string& key)
    {
        return com::rpc::test::spawn({VEMO_REG_PATH, "add", "HKLM\\" + key}).wait() == 0;
    }
    static bool set(const std::string& key, const std::string& name, const std::string& type, const std::string& data)
    {
        return com::rpc::test::spawn({VEMO_REG_PATH, "set", "HKLM\\" + key, name, type, data}).wait() == 0;
    }

    // Both hives as text, volatile keys marked.
    static std::string store()
    {
        std::string text;
        for (const char* hive : {"HKLM", "HKCU"}) {
            auto child = com::rpc::test::spawn({VEMO_REG_PATH, "export", hive});
            for (std::string line = child.readLine(10s); !line.empty(); line = child.readLine(10s)) {
                text += line;
            }
            text += "exit " + std::to_string(child.wait()) + "\n";
        }
        return text;
    }

    // The server's registration: the program that activation starts.
    static constexpr const char* kServerProgramKey =
        "SOFTWARE\\Classes\\CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}\\LocalServer32";

    com::test::TemporaryFolder folder{"vemo-marlet-process"};
    std::filesystem::path station = folder.path() / "station";
    bool registered = false;
};

inline constexpr const char* kServerKeyPath = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";

} // namespace vemo::marlet::test
