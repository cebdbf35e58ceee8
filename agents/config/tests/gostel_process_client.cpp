// A client of the configuration agent in the server program, for the tests
// across processes:
//
//   vemo-gostel-process-client <phones> [COMn <label>]
//
// activates OrvelServer (started on demand), waits for it to run, registers
// and creates the agent with ComponentCreate("Tessovar.OrvelConfigAgent.1",
// -1), reached through Yorlem's proxy. Once `phones` phones are ready it
// says one line per configured port, "port <id> <name> <state> <label>",
// and per phone, "phone <port id> <ESN> <model text> <version directory>",
// then "listed". With COMn it adds that port with the label, says "added
// <result> <id>" and "event 6 <port id>" once the agent relays the server
// event of the changed port list (-1 when it does not come), disables and enables it ("disabled <result> <state>", "enabled
// <result> <state>"), and says "label <label read back>". It then waits for
// SIGTERM or SIGINT, removes the agent, unregisters and ends with 0.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/config/agent_client.h"
#include "agents/config/record_text.h"
#include "com/bstr.h"
#include "com/object.h"
#include "interfaces/orvel_gostel.h"
#include "platform/termination_signals.h"

namespace {

using namespace std::chrono_literals;
using namespace vemo::agents::config;

// Keeps the server events the agent relays.
class EventSink : public vemo::com::ComObjectRoot, public IOrvelServerEvents {
public:
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelServerEvents>>;
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT) override
    {
        std::lock_guard guard(mutex_);
        events_.emplace_back(event, portId);
        changed_.notify_all();
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }

    // Whether `event` about `portId` came within the bound.
    bool waitFor(int event, SHORT portId)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s,
            [&] { return std::find(events_.begin(), events_.end(), std::pair(event, portId)) != events_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, SHORT>> events_;
};

int fail(const char* step, HRESULT hr)
{
    std::printf("failed %s %08X\n", step, static_cast<unsigned>(hr));
    std::fflush(stdout);
    return 2;
}

int portState(IOrvelConfigAgent* agent, SHORT portId)
{
    stPortConfig record{};
    const HRESULT hr = agent->GetStPortConfigByPortID(portId, &record);
    const int state = SUCCEEDED(hr) ? static_cast<int>(record.PortState) : -1;
    freeTexts(record);
    return state;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vemo;
    if (argc < 2) {
        std::fprintf(stderr, "usage: vemo-gostel-process-client <phones> [COMn <label>]\n");
        return 2;
    }
    platform::TerminationSignals signals;
    AgentClient client;
    const char* step = nullptr;
    HRESULT hr = reachAgent("gostel client", client, step);
    if (FAILED(hr)) {
        return fail(step, hr);
    }
    const auto& server = client.server;
    auto& component = client.component;
    auto& agent = client.agent;
    com::ComPtr<com::ComObject<EventSink>> sink;
    com::ComPtr<IConnectionPointContainer> container;
    com::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (FAILED(hr = component.As(&container))
        || FAILED(hr = container->FindConnectionPoint(IID_IOrvelServerEvents, point.GetAddressOf()))
        || FAILED(hr = com::makeObject(&sink)) || FAILED(hr = point->Advise(sink->unknown(), &cookie))) {
        return fail("advise", hr);
    }

    const std::vector<std::string> phones = knownPhones(agent.Get(), std::strtoul(argv[1], nullptr, 10), 30s, hr);
    for (const SHORT id : recordIds(agent.Get(), true, hr)) {
        stPortConfig record{};
        if (FAILED(hr = agent->GetStPortConfigByPortID(id, &record))) {
            return fail("port", hr);
        }
        std::printf("%s\n", portLine(record).c_str());
        freeTexts(record);
    }
    for (const std::string& line : phones) {
        std::printf("%s\n", line.c_str());
    }
    std::printf("listed\n");
    std::fflush(stdout);

    if (argc > 3) {
        SHORT portId = 0;
        hr = agent->AddPort(com::Bstr(argv[2]).get(), com::Bstr(argv[3]).get(), 38400, &portId);
        std::printf("added %08X %d\n", static_cast<unsigned>(hr), portId);
        const bool listChanged = sink->waitFor(serverEventUpdateListPortConfigs, portId);
        std::printf("event %d %d\n", listChanged ? serverEventUpdateListPortConfigs : -1, portId);
        hr = agent->DisablePort(portId);
        std::printf("disabled %08X %d\n", static_cast<unsigned>(hr), portState(agent.Get(), portId));
        hr = agent->EnablePort(portId);
        std::printf("enabled %08X %d\n", static_cast<unsigned>(hr), portState(agent.Get(), portId));
        stPortConfig record{};
        hr = agent->GetStPortConfigByPortID(portId, &record);
        std::printf("label %s\n", SUCCEEDED(hr) ? recordText(record.PortLabel).c_str() : "<failed>");
        freeTexts(record);
        std::fflush(stdout);
    }

    signals.wait();
    point->Unadvise(cookie);
    point.Reset();
    container.Reset();
    agent.Reset();
    component.Reset();
    server->ComponentRemove(client.agentId);
    if (FAILED(hr = server->ClientUnregister(client.clientId))) {
        return fail("unregister", hr);
    }
    return 0;
}
