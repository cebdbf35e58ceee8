// vemo-phones: the phone server's ports and phones as the configuration
// agent reports them. It activates the server (started on demand when its
// class is registered), registers as a client, and prints a table with a
// header, one line per configured port and per phone whose facts have been
// read, fields apart by tabs (empty ones "-"):
//
//   PORT   ID  NAME  STATE    LABEL
//   port   1   COM5  running  -
//   PHONE  PORT ID  ESN         MODEL         VERSION DIRECTORY
//   phone  1        0x8F0A1B2C  <model>       <version directory>
//
// The model is the phone's model name, or its number where the suite has no
// name for it. --wait N polls up to --bound milliseconds until N phones are
// known.
// Exit codes: 0 listed (and the phones waited for known), 1 fewer phones
// than waited for, 2 the server or the agent could not be reached.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "agents/config/agent_client.h"
#include "agents/config/record_text.h"
#include "platform/command_line.h"
#include "platform/serial/phone_ports.h"

namespace {

using namespace vemo::agents::config;

int fail(const char* step, HRESULT hr)
{
    std::fprintf(stderr, "vemo-phones: %s failed (%08X)%s%s\n", step, static_cast<unsigned>(hr),
        hr == REGDB_E_CLASSNOTREG ? ": " : "", hr == REGDB_E_CLASSNOTREG ? vemo::platform::kServerNotRegistered : "");
    return 2;
}

// A port's state in a word.
std::string stateWord(enPortConfigStatus state)
{
    switch (state) {
    case portConfigNone: return "none";
    case portConfigStopped: return "stopped";
    case portConfigRunning: return "running";
    case portConfigPendingDisable: return "disabling";
    case portConfigDisabled: return "disabled";
    case portConfigWaitForPort: return "waiting"; // for its device
    default: return std::to_string(static_cast<int>(state));
    }
}

// The ESN as the suite shows it (0x8F0A1B2C); the agent keeps it in decimal.
std::string esnText(BSTR value)
{
    const std::string text = recordText(value);
    char* end = nullptr;
    const unsigned long long esn = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || esn > 0xFFFFFFFFull) {
        return text;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, static_cast<std::uint32_t>(esn));
    return hex;
}

// The phone's model as the server knows it: its name where the suite has
// one for its model number, else the number (a model the suite does not
// name is still one the server read).
std::string modelText(const stPhone& record)
{
    const std::string_view name = vemo::com::bstrView(record.PhoneTypeStr);
    return name.empty() ? std::to_string(record.PhoneTypeIndex) : std::string(name);
}

void printRow(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const std::string& field : fields) {
        line += (line.empty() ? "" : "\t") + field;
    }
    std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vemo;
    CLI::App app("Lists the ports the phone server is configured with and the phones on them, one line each, "
                 "fields apart by tabs. The server starts on demand and ends after its last client. A port is "
                 "running, stopped, waiting (for its device), disabling or disabled; a phone is listed once the "
                 "server has read its ESN, model and version.",
        "vemo-phones");
    std::size_t wait = 0;
    long bound = 30000;
    app.add_option("--wait", wait,
        "wait until this many phones are listed (the server detects a phone in a few "
        "seconds)");
    app.add_option("--bound", bound, "how long --wait waits, in milliseconds (default 30000)")
        ->check(CLI::Range(0L, 600000L));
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
        std::vector<stPhone> phones = knownPhoneRecords(client.agent.Get(), wait, std::chrono::milliseconds(bound),
            listed, [&] {
                std::fprintf(stderr, "vemo-phones: waiting up to %ld ms for %zu phone%s\n", bound, wait,
                    wait == 1 ? "" : "s");
            });
        printRow({"PORT", "ID", "NAME", "STATE", "LABEL"});
        for (const SHORT id : recordIds(client.agent.Get(), true, listed)) {
            stPortConfig record{};
            if (SUCCEEDED(client.agent->GetStPortConfigByPortID(id, &record))) {
                printRow({"port", std::to_string(record.PortId), recordText(record.PortName),
                    stateWord(record.PortState), recordText(record.PortLabel)});
            }
            freeTexts(record);
        }
        printRow({"PHONE", "PORT ID", "ESN", "MODEL", "VERSION DIRECTORY"});
        for (stPhone& record : phones) {
            printRow({"phone", std::to_string(record.PortId), esnText(record.Esn), modelText(record),
                recordText(record.VerDir)});
            freeTexts(record);
        }
        if (phones.size() < wait) {
            std::fprintf(stderr,
                "vemo-phones: %zu of %zu phones listed after %ld ms (is each phone on a running port?)\n",
                phones.size(), wait, bound);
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
