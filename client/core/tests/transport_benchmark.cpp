// Round trip of a small request to a phone on a pseudo-terminal: through the
// communication manager (framing, receive thread, dispatcher, listener,
// response queue) and, for comparison in the same run, the same frame
// written and the reply read directly on the line.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "client/core/CSarnCommManager.h"
#include "client/core/CSarnEventDispatcher.h"
#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "client/core/ahdlc.h"
#include "client/core/tests/scripted_phone.h"
#include "platform/serial/pseudo_terminal.h"

namespace {

using Bytes = ScriptedPhone::Bytes;

// The version request and a reply of its size.
const Bytes kRequest = {0x00};

struct Line {
    vemo::platform::PseudoTerminal pty = vemo::platform::PseudoTerminal::open().value();
    ScriptedPhone phone{pty.master(), [](const Bytes& request) {
                            Bytes reply = request;
                            reply.resize(40, 0x31);
                            return std::vector<Bytes>{ScriptedPhone::frame(reply)};
                        }};
};

void BM_RawRoundTrip(benchmark::State& state)
{
    Line line;
    vemo::platform::SerialDevice host;
    if (!host.open(line.pty.slavePath()) || !host.configure(vemo::platform::LineSettings{})) {
        state.SkipWithError("cannot open the terminal");
        return;
    }
    Bytes frame(vemo::ahdlc::kMaxFrame);
    frame.resize(*vemo::ahdlc::encodeFrame(kRequest, false, frame));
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
            closed = buffer[result.count - 1] == vemo::ahdlc::kFlag;
        }
    }
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

void BM_ManagerRoundTrip(benchmark::State& state)
{
    Line line;
    CSarnMessageQueue asyncQueue;
    CSarnMessageQueue syncQueue;
    CSarnEventListener listener(&asyncQueue, &syncQueue);
    CSarnEventDispatcher dispatcher;
    dispatcher.AddListener(&listener);
    CSarnCommManager manager;
    manager.SetDispatcher(&dispatcher);
    manager.SetListener(&listener);
    if (!manager.OpenDevice(line.pty.slavePath())) {
        state.SkipWithError("cannot open the terminal");
        return;
    }
    unsigned char reply[4096];
    for (auto _ : state) {
        unsigned short size = sizeof reply;
        if (!manager.SendSync(kRequest.data(), static_cast<int>(kRequest.size()), &size, reply, 1000, 0)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    manager.Close();
}
BENCHMARK(BM_ManagerRoundTrip)->UseRealTime();

} // namespace
