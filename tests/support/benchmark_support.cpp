/*
 * Gives Google Benchmark cases a private settings folder, a way to run a helper program to
 * completion, a simulated phone, and two baseline round-trip loops. The folder helper changes this
 * process's environment, and runTool passes that environment on, so helpers spawned afterwards use
 * the same folder. Each loop skips the benchmark with a reason when its device cannot be opened or
 * a reply does not arrive.
 */
#include "tests/support/benchmark_support.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include "ahdlc/ahdlc.h"
#include "client/core/CSarnCommManager.h"
#include "client/core/CSarnEventDispatcher.h"
#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "platform/registry/registry_store.h"

// Passed to posix_spawn so that spawned programs see the VEMO_* variables set by usePrivateStore.
extern char** environ;

namespace vemo::bench {

std::filesystem::path usePrivateStore(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place in the string's buffer, so pattern then holds the
    // name of the folder it created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    const std::filesystem::path folder(pattern);
    ::setenv("VEMO_REGISTRY_DIR", (folder / "hives").c_str(), 1);
    ::setenv("VEMO_RUNTIME_DIR", (folder / "run").c_str(), 1);
    ::setenv("VEMO_STATE_DIR", folder.c_str(), 1);
    ::setenv("VEMO_LOG_DIR", folder.c_str(), 1);
    // Runs after the setenv calls, so hives opened later are read from the new folder and not from
    // one opened earlier.
    platform::RegistryStore::closeHives();
    return folder;
}

bool runTool(std::vector<std::string> arguments)
{
    // The pointers point into `arguments`, which is taken by value and outlives the spawn; the
    // trailing null ends the argument list.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    // posix_spawn takes argv[0] as a path and does not search PATH; waitpid runs only after a
    // successful spawn, and a child killed by a signal fails WIFEXITED.
    return ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0
        && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<sim::SimulatedPhone> startPhone(benchmark::State& state, sim::SimulatedPhoneOptions options)
{
    auto phone = sim::SimulatedPhone::start(std::move(options));
    if (!phone) {
        state.SkipWithError(phone.error().message().c_str());
        return nullptr;
    }
    return std::move(*phone);
}

void lineRoundTrips(benchmark::State& state, const std::string& devicePath, const Bytes& request,
    const platform::LineSettings& line)
{
    platform::SerialDevice host;
    if (!host.open(devicePath) || !host.configure(line)) {
        state.SkipWithError("cannot open the terminal");
        return;
    }
    Bytes frame(ahdlc::kMaxFrame);
    // The buffer starts at the largest frame size and is then cut down to the encoded length, so
    // only the frame itself is written each iteration.
    frame.resize(*ahdlc::encodeFrame(request, false, frame));
    std::uint8_t buffer[4096];
    for (auto _ : state) {
        (void)host.writeAll(frame, std::chrono::seconds(1));
        // Read until the reply's closing flag.
        for (bool closed = false; !closed;) {
            const auto result = host.read(buffer, std::chrono::seconds(1));
            if (!result.ok() || result.count == 0) {
                state.SkipWithError("no reply");
                return;
            }
            // One read may return only part of the reply, so the loop ends only when the last byte
            // read is the closing flag.
            closed = buffer[result.count - 1] == ahdlc::kFlag;
        }
    }
}

void directRoadRoundTrips(benchmark::State& state, const std::string& devicePath, const Bytes& request)
{
    // The listener holds both queues, the dispatcher holds the listener, and the manager gets both
    // before OpenDevice.
    CSarnMessageQueue asyncQueue;
    CSarnMessageQueue syncQueue;
    CSarnEventListener listener(&asyncQueue, &syncQueue);
    CSarnEventDispatcher dispatcher;
    dispatcher.AddListener(&listener);
    CSarnCommManager manager;
    manager.SetDispatcher(&dispatcher);
    manager.SetListener(&listener);
    if (!manager.OpenDevice(devicePath)) {
        state.SkipWithError("cannot open the terminal");
        return;
    }
    unsigned char reply[4096];
    for (auto _ : state) {
        // Starts at the buffer's capacity on every iteration, since SendSync gets its address and
        // may change it.
        unsigned short size = sizeof reply;
        if (!manager.SendSync(request.data(), static_cast<int>(request.size()), &size, reply, 1000, 0)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    // Reached after a skip too, so the device is closed and the dispatcher stopped on both paths.
    manager.Close();
    dispatcher.Stop();
}

} // namespace vemo::bench
