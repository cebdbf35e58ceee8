// The road from a control to the phone server and its configuration agent:
// reaching the server on a machine and waiting until it runs, creating an
// agent in it, the binding that the list controls share (StartupEx), and
// the agent a control made for itself, which it removes from the server
// again. Called on the control's thread (the container's UI thread).
#pragma once

#include <functional>
#include <string>

#include "com/com_ptr.h"
#include "interfaces/orvel_gostel.h"
#include "interfaces/orvel_server.h"

namespace vemo::controls::server {

inline constexpr const char* kConfigAgentProgId = "Tessovar.OrvelConfigAgent.1";
inline constexpr int kServerStatusReadings = 100;
inline constexpr DWORD kServerStatusPauseMs = 1000;

// Reads ServerStatus up to 100 times: running gives S_OK; starting pauses
// (`pause`, the scaled 1000 ms by default) and reads again; any other
// status is E_FAIL for that reading and the next follows at once. E_FAIL
// after the 100th reading without running.
HRESULT waitForServerRunning(IOrvelServer* server, const std::function<void()>& pause = {});

// The machine name as the activation layer takes it: "\\" prefixes
// stripped; the local host name, "localhost", "." and "" become empty
// (this machine).
std::string activationMachineName(std::string_view machine);

// Creates the server on `machine` and waits until it runs. The server is
// handed out as soon as it is created, whatever the wait yields.
HRESULT ConnectToOrvelServer(const char* machine, IOrvelServer** server);

// An agent a control had the server create: its instance id and the server
// it lives in, so that the control can remove it again.
class OwnAgent {
public:
    OwnAgent() = default;
    ~OwnAgent() { remove(); }
    OwnAgent(const OwnAgent&) = delete;
    OwnAgent& operator=(const OwnAgent&) = delete;

    // Creates an agent (port id -1) in `server`; `startAgain` calls the
    // component's Start once more. On failure nothing is kept and a created
    // component is removed from the server again.
    HRESULT create(IOrvelServer* server, bool startAgain);
    // Removes the agent from the server (ComponentRemove), forgets its id
    // and the server; the agent reference stays. Nothing when none is kept.
    void remove();

    const com::ComPtr<IOrvelConfigAgent>& agent() const { return agent_; }
    SHORT id() const { return id_; }
    bool held() const { return static_cast<bool>(server_); }
    // Releases the agent reference too (the control's destruction).
    void release()
    {
        remove();
        agent_.Reset();
    }

private:
    com::ComPtr<IOrvelServer> server_;
    com::ComPtr<IOrvelConfigAgent> agent_;
    SHORT id_ = 0;
};

// The composite's switch of servers: reaches the server on `machine` and
// creates an agent there. A component that is not an agent fails with the
// query's result (E_NOINTERFACE when it gave nothing) and is removed again.
HRESULT ConnectServer(const char* machine, OwnAgent& agent);

// The steps of StartupEx that all list controls share: E_FAIL when
// `started`, for a null argument or one that is not a server; otherwise
// the control's earlier agent is removed and a new one created into
// `agent`. The caller then runs Startup and InitializeList with it.
HRESULT bindServer(IUnknown* serverArgument, bool started, bool startAgain, OwnAgent& agent);

} // namespace vemo::controls::server
