// A client of the service-programming agent in the server program, for the
// tests across processes. It activates OrvelServer (started on demand),
// registers, creates the agent with ComponentCreate(
// "Tessovar.OrvelServiceProgAgent.1", -1), advises a sink of its events and
// says "ready". Then it reads commands from standard input, one a line, and
// answers each with one line "<command> <HRESULT in hex>":
//
//   wait COMn              until the phone on COMn is ready in diagnostic mode
//   connect COMn ESN MODEL RF   ConnectAgentToPhone (MODEL a signed byte)
//   disconnect DESTROY     DisconnectAgentFromPhone
//   load|save|loadrf|saverf SPC   the threaded requests
//   test1                  Test1
//   proc N                 ThreadProcedure(N) straight on the component
//   create MODEL SW RF [UPPER]   CreatePhoneModel with a byte array 0..UPPER
//   exclusive V            ExclusivePhoneAccess
//   meid                   "meid <valid> <m0> <m1>" (GetMEID)
//   quit                   removes the agent, unregisters, ends with 0
//
// Events are printed as they come: "thread <type> <HRESULT>" and
// "nv <state> <command> <item> <status> <first data>".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "com/rpc/proxy.h"
#include "com/safearray.h"
#include "interfaces/orvel_fendra.h"
#include "interfaces/orvel_server.h"
#include "server/server_ids.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_fendra[];

namespace {

using namespace std::chrono_literals;
using namespace vemo;

std::mutex outputLock;

void say(const std::string& line)
{
    std::lock_guard guard(outputLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

class PrintingSink : public com::ComObjectRoot, public IOrvelServiceProgEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServiceProgEvents>>;
    HRESULT MyEvent(LONG number) override
    {
        say("my-event " + std::to_string(number));
        return S_OK;
    }
    HRESULT ThreadHResult(LONG type, LONG result) override
    {
        say("thread " + std::to_string(type) + " " + hex(result));
        return S_OK;
    }
    HRESULT NVStatus(CHAR state, CHAR command, SHORT item, SHORT status, LONG firstData) override
    {
        std::ostringstream line;
        line << "nv " << int{state} << " " << int{static_cast<BYTE>(command)} << " " << static_cast<USHORT>(item) << " "
             << static_cast<USHORT>(status) << " " << hex(firstData);
        say(line.str());
        return S_OK;
    }
};

struct Client {
    com::ComPtr<IOrvelServer> server;
    SHORT clientId = 0;
    SHORT agentId = 0;
    com::ComPtr<IOrvelComponent> component;
    com::ComPtr<IOrvelServiceProgAgent> agent;
};

HRESULT portIdOf(IOrvelServer* server, const std::string& name, SHORT& id)
{
    com::ComPtr<IOrvelResources> resources;
    com::ComPtr<IOrvelPortConfig> config;
    HRESULT hr = server->GetIOrvelResources(resources.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = resources->GetIOrvelPortConfig(config.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = config->GetPortIdByPortName(com::Bstr(name).get(), &id);
    }
    return hr;
}

// Until the phone on the port is ready in diagnostic mode (after a save's
// reset it refuses a mode switch until then), within 60 s.
HRESULT waitForPhone(IOrvelServer* server, const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    HRESULT hr = E_FAIL;
    while (std::chrono::steady_clock::now() < deadline) {
        SHORT id = 0;
        com::ComPtr<IOrvelResources> resources;
        com::ComPtr<IOrvelPhone> phone;
        enPhoneStatus status = phoneStatusNone;
        enPhoneMode mode = modeNone;
        if (SUCCEEDED(hr = portIdOf(server, name, id))
            && SUCCEEDED(hr = server->GetIOrvelResources(resources.GetAddressOf()))
            && SUCCEEDED(hr = resources->GetPhoneByPortId(id, phone.GetAddressOf()))
            && SUCCEEDED(hr = phone->get_PhoneStatus(&status)) && SUCCEEDED(hr = phone->get_PhoneMode(&mode))
            && status == phoneStatusReady && mode == modeDiagnostic) {
            return S_OK;
        }
        std::this_thread::sleep_for(20ms);
    }
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT createPhoneModel(IOrvelServiceProgAgent* agent, std::istringstream& words)
{
    int model = 0;
    int version = 0;
    long rf = 0;
    long upper = -2;
    words >> model >> version >> rf >> upper;
    SAFEARRAY* array = nullptr;
    if (upper >= -1) {
        array = SafeArrayCreateVector(VT_I1, 0, static_cast<ULONG>(upper + 1));
        void* raw = nullptr;
        if (upper >= 0 && SUCCEEDED(SafeArrayAccessData(array, &raw))) {
            for (long i = 0; i <= upper; ++i) {
                static_cast<CHAR*>(raw)[i] = static_cast<CHAR>(i + 1);
            }
            SafeArrayUnaccessData(array);
        }
    }
    const HRESULT hr = agent->CreatePhoneModel(static_cast<CHAR>(model), static_cast<SHORT>(version), array, rf);
    if (array != nullptr) {
        SafeArrayDestroy(array);
    }
    return hr;
}

HRESULT run(Client& client, const std::string& command, std::istringstream& words)
{
    IOrvelServiceProgAgent* agent = client.agent.Get();
    std::string text;
    if (command == "wait") {
        words >> text;
        return waitForPhone(client.server.Get(), text);
    }
    if (command == "connect") {
        unsigned long esn = 0;
        int model = 0;
        long rf = 0;
        words >> text >> esn >> model >> rf;
        SHORT id = 0;
        const HRESULT hr = portIdOf(client.server.Get(), text, id);
        return FAILED(hr) ? hr : agent->ConnectAgentToPhone(id, esn, static_cast<CHAR>(model), rf);
    }
    if (command == "disconnect") {
        long destroy = 0;
        words >> destroy;
        return agent->DisconnectAgentFromPhone(destroy);
    }
    if (command == "load" || command == "save" || command == "loadrf" || command == "saverf") {
        words >> text;
        const com::Bstr spc(text);
        return command == "load"  ? agent->LoadFromPhone(spc.get())
            : command == "save"   ? agent->SaveToPhone(spc.get())
            : command == "loadrf" ? agent->LoadRfCalFromPhone(spc.get())
                                  : agent->SaveRfCalToPhone(spc.get());
    }
    if (command == "test1") {
        return agent->Test1();
    }
    if (command == "proc") {
        int index = 0;
        words >> index;
        return client.component->ThreadProcedure(static_cast<SHORT>(index));
    }
    if (command == "create") {
        return createPhoneModel(agent, words);
    }
    if (command == "exclusive") {
        int value = 0;
        words >> value;
        return agent->put_ExclusivePhoneAccess(static_cast<SHORT>(value));
    }
    return E_INVALIDARG;
}

int fail(const char* step, HRESULT hr)
{
    say(std::string("failed ") + step + " " + hex(hr));
    return 2;
}

} // namespace

int main()
{
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_fendra);
    Client client;
    HRESULT hr = CoCreateInstance(server::CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
        client.server.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr) || FAILED(hr = client.server->WaitForServerRunning(0))) {
        return fail("server", hr);
    }
    if (FAILED(hr = client.server->ClientRegister(com::Bstr("serviceprog client").get(), com::Bstr("here").get(),
                   static_cast<LONG>(::getpid()), 1, &client.clientId))) {
        return fail("register", hr);
    }
    if (FAILED(hr = client.server->ComponentCreate(com::Bstr("Tessovar.OrvelServiceProgAgent.1").get(), -1,
                   &client.agentId, client.component.ReleaseAndGetAddressOf()))
        || FAILED(hr = client.component.As(&client.agent))) {
        return fail("create", hr);
    }
    com::ComPtr<IConnectionPointContainer> container;
    com::ComPtr<IConnectionPoint> point;
    com::ComPtr<com::ComObject<PrintingSink>> sink;
    DWORD cookie = 0;
    if (FAILED(hr = client.component.As(&container))
        || FAILED(hr = container->FindConnectionPoint(IID_IOrvelServiceProgEvents, point.GetAddressOf()))
        || FAILED(hr = com::makeObject(&sink)) || FAILED(hr = point->Advise(sink->unknown(), &cookie))) {
        return fail("advise", hr);
    }
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit") {
            break;
        }
        if (command == "meid") {
            LONG m0 = 0;
            LONG m1 = 0;
            LONG valid = 0;
            hr = client.agent->GetMEID(&m0, &m1, &valid);
            say("meid " + std::to_string(valid) + " " + hex(m0) + " " + hex(m1));
            continue;
        }
        hr = run(client, command, words);
        say(command + " " + hex(hr));
    }
    point->Unadvise(cookie);
    point.Reset();
    container.Reset();
    client.agent.Reset();
    client.component.Reset();
    client.server->ComponentRemove(client.agentId);
    client.server->ClientUnregister(client.clientId);
    return 0;
}
