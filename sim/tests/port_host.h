// The host's side of a simulated phone on a pseudo-terminal in tests: the
// port opened as the product opens it, with a wire client on it; and the
// private registry and runtime folders a suite of such tests runs in.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/serial/serial_device.h"
#include "sim/tests/wire_client.h"

namespace vemo::sim::testing {

struct PortHost {
    platform::SerialDevice device;
    WireClient client{[this](std::span<std::uint8_t> buffer, Milliseconds timeout) {
                          const auto io = device.read(buffer, timeout);
                          return ClientRead{io.count,
                              io.status == platform::IoStatus::DeviceLost || io.status == platform::IoStatus::Failed};
                      },
        [this](ByteView bytes) { return device.writeAll(bytes, Milliseconds(5000)).ok(); }};
};

// Makes <temp>/<prefix><pid> with "registry" and "runtime" in it and points
// the port map and the runtime folder there; returns the folder.
inline std::filesystem::path useTestFolders(const std::string& prefix)
{
    const auto folder = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "registry");
    std::filesystem::create_directories(folder / "runtime");
    ::setenv("VEMO_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    ::setenv("VEMO_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    return folder;
}

} // namespace vemo::sim::testing
