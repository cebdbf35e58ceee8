/*
 * Keeps a count of registrations of this client at the phone server, one per machine, with
 * case-insensitive machine keys. Register and UnRegister change the count, and only the first
 * Register and the last UnRegister reach the server. RegisterToggle does the server work: it finds
 * the local or a remote server, waits for it to run, then calls ClientRegister or
 * ClientUnregister. The local machine name is read once in the constructor and is used both as the
 * default key and in the check for the local server.
 */
#include "client/server/CClientRegisterHelper.h"

#include <strings.h>

#include <cctype>

#include "client/core/text_copy.h"
#include "client/server/server_presence.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "interfaces/orvel_server.h"
#include "platform/log.h"
#include "platform/process.h"

namespace {

// The system's debug-output trace of each operation.
void trace(const char* line)
{
    VEMO_LOG_DEBUG("%s", line);
}

} // namespace

// Comparing with strcasecmp makes keys that differ only in case the same entry, so "host" and
// "HOST" share one count.
bool CClientRegisterHelper::NoCase::operator()(const std::string& a, const std::string& b) const
{
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

CClientRegisterHelper::CClientRegisterHelper(const char* clientName)
    : m_clientName(clientName != nullptr && *clientName != '\0' ? clientName : kUnknownClientName)
{
    trace("CClientRegisterHelper::CClientRegisterHelper");
    const std::string local = vemo::client::localMachineName();
    const char* name = local.empty() ? kUnknownMachineName : local.c_str();
    // The local name, or the unknown-name text when there is none, goes into the fixed
    // m_machineName buffer through copyTerminated.
    vemo::client::copyTerminated(name, m_machineName, sizeof m_machineName);
}

CClientRegisterHelper::~CClientRegisterHelper()
{
    trace("CClientRegisterHelper::~CClientRegisterHelper");
}

std::string CClientRegisterHelper::key(const char* machine) const
{
    // Leading backslashes are not stripped here, so "\\\\HOST" and "HOST" are separate keys even
    // though RegisterToggle reaches the same server for both.
    return machine != nullptr ? std::string(machine) : std::string(m_machineName);
}

HRESULT CClientRegisterHelper::Register(const char* machine)
{
    trace("CClientRegisterHelper::Register");
    const std::string name = key(machine);
    if (auto found = m_registrations.find(name); found != m_registrations.end()) {
        ++found->second.useCount;
        // An id of -1 means the local server was not running at the first Register, so registering
        // is tried again; its result is ignored and S_OK is returned.
        if (found->second.clientId == -1) {
            RegisterToggle(name.c_str(), true, &found->second.clientId);
        }
        return S_OK;
    }
    short id = -1;
    const HRESULT hr = RegisterToggle(name.c_str(), true, &id);
    if (SUCCEEDED(hr)) {
        // Only a successful toggle adds an entry, with count 1; the id may still be -1 if the
        // local server was not running.
        m_registrations.emplace(name, Registration{1, id});
    }
    // A server that is ending takes no client, or went while it was asked:
    // the caller asks for the next one.
    return hr == CO_E_SERVER_STOPPING || hr == RPC_E_DISCONNECTED ? hr : S_OK;
}

HRESULT CClientRegisterHelper::UnRegister(const char* machine)
{
    trace("CClientRegisterHelper::UnRegister");
    const auto found = m_registrations.find(key(machine));
    if (found == m_registrations.end()) {
        return E_FAIL;
    }
    // For example, after two Register calls the first UnRegister only drops the count to 1 and
    // returns S_OK without telling the server.
    if (--found->second.useCount != 0) {
        return S_OK;
    }
    const HRESULT hr = RegisterToggle(found->first.c_str(), false, &found->second.clientId);
    // The entry is erased whatever the toggle returned.
    m_registrations.erase(found);
    return hr;
}

HRESULT CClientRegisterHelper::ForceUnRegister(const char* machine)
{
    trace("CClientRegisterHelper::ForceUnRegister");
    const auto found = m_registrations.find(key(machine));
    if (found == m_registrations.end()) {
        return S_OK;
    }
    const HRESULT hr = RegisterToggle(found->first.c_str(), false, &found->second.clientId);
    m_registrations.erase(found);
    return hr;
}

HRESULT CClientRegisterHelper::UnRegisterAll()
{
    trace("CClientRegisterHelper::UnRegisterAll");
    return E_NOTIMPL;
}

HRESULT CClientRegisterHelper::RegisterToggle(const char* machine, bool doRegister, short* clientId)
{
    trace("CClientRegisterHelper::RegisterToggle");
    if (clientId == nullptr) {
        return E_POINTER;
    }
    std::string name = machine != nullptr ? machine : "";
    // Leading backslashes are removed, so "\\\\HOST" becomes "HOST", and a name made only of
    // backslashes becomes empty.
    name.erase(0, name.find_first_not_of('\\') == std::string::npos ? name.size() : name.find_first_not_of('\\'));
    const bool local = ::strcasecmp(name.c_str(), m_machineName) == 0;
    if (local && !vemo::client::localServerRuns()) {
        // A client of a local server that does not run is not registered.
        *clientId = -1;
        return S_OK;
    }
    vemo::com::ComPtr<IOrvelServer> server;
    HRESULT hr;
    if (local) {
        hr = CoCreateInstance(CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, IID_IOrvelServer,
            server.ReleaseAndGetVoidAddressOf());
    } else {
        COSERVERINFO info{};
        info.pwszName = name.data();
        MULTI_QI query{&IID_IOrvelServer, nullptr, S_OK};
        hr = CoCreateInstanceEx(CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, &info, 1,
            &query);
        if (SUCCEEDED(hr)) {
            hr = query.hr;
            server.Attach(static_cast<IOrvelServer*>(query.pItf));
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // This waits up to 30000 ms for the server to report that it is running.
    if (FAILED(hr = server->WaitForServerRunning(30000))) {
        return hr;
    }
    if (doRegister) {
        vemo::com::Bstr client(m_clientName);
        vemo::com::Bstr machineText(m_machineName);
        hr = server->ClientRegister(client.get(), machineText.get(),
            static_cast<LONG>(vemo::platform::currentProcessId()), 1, clientId);
        if (hr == CO_E_SERVER_STOPPING) {
            return hr;
        }
    } else {
        server->ClientUnregister(*clientId);
    }
    return S_OK;
}

bool CClientRegisterHelper::registration(const char* machine, int* useCount, short* clientId) const
{
    const auto found = m_registrations.find(key(machine));
    if (found == m_registrations.end()) {
        return false;
    }
    if (useCount != nullptr) {
        *useCount = found->second.useCount;
    }
    if (clientId != nullptr) {
        *clientId = found->second.clientId;
    }
    return true;
}
