/*
 * Connects this client to the local phone server and binds server ports to their phones. Connect
 * creates the server, waits for it to run and registers the client through CClientRegisterHelper.
 * It retries while a stopping server turns it away, all within one 30000 ms deadline. GetServer
 * hands out counted references, and Disconnect undoes Connect. CVEMOPort looks up the phone of a
 * port id, and ServerPortName normalises port names.
 */
#include "client/server/CVEMOServer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "client/server/CClientRegisterHelper.h"
#include "client/server/server_presence.h"
#include "com/activation.h"
#include "com/com_error.h"
#include "platform/ascii_case.h"
#include "platform/tick.h"

namespace {

constexpr long kRunningWait = 30000; // ms for the server to run

} // namespace

CVEMOServer::CVEMOServer() = default;

CVEMOServer::~CVEMOServer() = default;

HRESULT CVEMOServer::Connect(const std::string& name)
{
    // A server whose stop is decided takes no new client
    // (CO_E_SERVER_STOPPING), and one that ends while this client reaches
    // it drops the connection (RPC_E_DISCONNECTED): the server is asked for
    // again, at growing intervals, until the next one runs or the wait is
    // over.
    const vemo::platform::Deadline deadline{vemo::platform::Milliseconds(kRunningWait)};
    // The pause between attempts doubles and is capped: 5, 10, 20, 40, 80, then 100 ms each time.
    auto pause = std::chrono::milliseconds(5);
    try {
        for (;;) {
            m_registration.reset();
            m_server.Reset();
            HRESULT hr = CoCreateInstance(CLSID_OrvelServer, nullptr,
                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
                m_server.ReleaseAndGetVoidAddressOf());
            if (SUCCEEDED(hr)) {
                // Each attempt waits only for what is left of the one deadline, so all retries
                // together stay within 30000 ms.
                hr = m_server->WaitForServerRunning(static_cast<INT>(deadline.remaining().count()));
            }
            if (SUCCEEDED(hr)) {
                m_registration = std::make_unique<CClientRegisterHelper>(name.c_str());
                hr = m_registration->Register(nullptr);
                if (SUCCEEDED(hr)) {
                    return hr;
                }
            }
            m_registration.reset();
            m_server.Reset();
            // Only the two stopping codes are retried, and only while more time than the next
            // pause remains.
            if ((hr != CO_E_SERVER_STOPPING && hr != RPC_E_DISCONNECTED) || deadline.remaining() <= pause) {
                return hr;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
        }
    } catch (const _com_error& error) {
        return error.Error();
    } catch (...) {
        return E_FAIL;
    }
}

IOrvelServer* CVEMOServer::GetServer()
{
    if (!m_server) {
        return nullptr;
    }
    // The AddRef gives the caller a reference of its own to release.
    m_server->AddRef();
    return m_server.Get();
}

HRESULT CVEMOServer::Disconnect()
{
    try {
        if (m_registration) {
            // The UnRegister result is ignored; the helper and the server are dropped either way.
            m_registration->UnRegister(nullptr);
            m_registration.reset();
        }
        m_server.Reset();
        return S_OK;
    } catch (const _com_error& error) {
        return error.Error();
    } catch (...) {
        return E_FAIL;
    }
}

bool CVEMOPort::SetPort(short id, IOrvelServer* server)
{
    vemo::com::ComPtr<IOrvelServer> owned;
    // Attach takes over the caller's reference, so it is released on every return, including when
    // the id is unchanged.
    owned.Attach(server);
    try {
        if (id != m_portId) {
            if (!owned) {
                return false;
            }
            // The old phone is released before the lookup, so a failed lookup leaves the old id
            // with no phone.
            m_phone.Reset();
            vemo::com::ComPtr<IOrvelResources> resources;
            vemo::com::check(owned->GetIOrvelResources(resources.GetAddressOf()));
            vemo::com::check(resources->GetPhoneByPortId(id, m_phone.GetAddressOf()));
            m_portId = id;
        }
        return true;
    } catch (...) {
        return false;
    }
}

IOrvelPhone* CVEMOPort::GetPhone()
{
    if (!m_phone) {
        throw CVEMOPortException("No phone found on this port");
    }
    m_phone->AddRef();
    return m_phone.Get();
}

std::string ServerPortName(std::string_view name)
{
    std::string result = vemo::platform::upperAscii(name);
    // "3" becomes "COM3", while a name that already contains "COM" anywhere, such as "COM3", is
    // kept as it is.
    if (result.find("COM") == std::string::npos) {
        result = "COM" + result;
    }
    return result;
}
