#include "client/server/CVEMOServer.h"

#include <exception>

#include "client/server/CClientRegisterHelper.h"
#include "client/server/server_presence.h"
#include "com/activation.h"
#include "com/com_error.h"

CVEMOServer::CVEMOServer() = default;

CVEMOServer::~CVEMOServer() = default;

HRESULT CVEMOServer::Connect(const std::string& name)
{
    try {
        m_server.Reset();
        HRESULT hr = CoCreateInstance(vemo::client::CLSID_OrvelServer, nullptr,
                                      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                      IID_IOrvelServer, m_server.ReleaseAndGetVoidAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (FAILED(hr = m_server->WaitForServerRunning(30000))) {
            m_server.Reset();
            return hr;
        }
        m_registration = std::make_unique<CClientRegisterHelper>(name.c_str());
        m_registration->Register(nullptr);
        return hr;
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
    m_server->AddRef();
    return m_server.Get();
}

HRESULT CVEMOServer::Disconnect()
{
    try {
        if (m_registration) {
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
    owned.Attach(server);
    try {
        if (id != m_portId) {
            if (!owned) {
                return false;
            }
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
