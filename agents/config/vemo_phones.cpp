// vemo-phones: the phone server's ports and phones as the configuration
// agent reports them. It activates the server (started on demand when its
// class is registered), registers as a client, and prints one line per
// configured port and per phone whose facts have been read:
//
//   port <id> <name> <state> <label>
//   phone <port id> <ESN> <model text> <version directory>
//
// --wait N polls up to --bound milliseconds until N phones are known.
// Exit codes: 0 listed (and the phones waited for known), 1 fewer phones
// than waited for, 2 the server or the agent could not be reached.
#include <chrono>
#include <cstdio>

#include "agents/config/agent_client.h"
#include "agents/config/record_text.h"
#include "platform/command_line.h"

namespace {

int fail(const char* step, HRESULT hr)
{
    std::fprintf(stderr, "vemo-phones: %s failed (%08X)\n", step, static_cast<unsigned>(hr));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vemo;
    using namespace vemo::agents::config;
    CLI::App app("Lists the phone server's ports and phones (the server starts on demand).", "vemo-phones");
    std::size_t wait = 0;
    long bound = 30000;
    app.add_option("--wait", wait, "wait until this many phones are known");
    app.add_option("--bound", bound, "how long to wait, in milliseconds")->check(CLI::Range(0L, 600000L));
    if (const auto exit = platform::parseCommandLine(app, argc, argv)) {
        return *exit;
    }
    AgentClient client;
    const char* step = nullptr;
    const HRESULT hr = reachAgent("vemo-phones", client, step);
    int result = 0;
    if (FAILED(hr)) {
        result = fail(step, hr);
    } else {
        HRESULT listed = S_OK;
        const auto phones = knownPhones(client.agent.Get(), wait, std::chrono::milliseconds(bound), listed);
        for (const SHORT id : recordIds(client.agent.Get(), true, listed)) {
            stPortConfig record{};
            if (SUCCEEDED(client.agent->GetStPortConfigByPortID(id, &record))) {
                std::printf("%s\n", portLine(record).c_str());
            }
            freeRecord(record);
        }
        for (const auto& line : phones) {
            std::printf("%s\n", line.c_str());
        }
        result = phones.size() >= wait ? 0 : 1;
    }
    client.agent.Reset();
    client.component.Reset();
    if (SUCCEEDED(hr)) {
        client.server->ComponentRemove(client.agentId);
    }
    if (client.registered) {
        client.server->ClientUnregister(client.clientId);
    }
    return result;
}
