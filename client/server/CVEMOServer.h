// The two small holders a server connection is built of, shared with the
// EFS and software-download clients: CVEMOServer holds the server of the
// local machine and the client's registration, CVEMOPort the phone of one
// server port.
//
// Threads: used only by bodies running on the COM worker thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "com/com_ptr.h"
#include "interfaces/orvel_server.h"

class CClientRegisterHelper;

// The server's name of the port a client names: in capitals, with "COM" put
// before a name that lacks it ("3" is "COM3").
std::string ServerPortName(std::string_view name);

class CVEMOServer {
public:
    CVEMOServer();
    virtual ~CVEMOServer();
    CVEMOServer(const CVEMOServer&) = delete;
    CVEMOServer& operator=(const CVEMOServer&) = delete;

    // Attaches to the local server (starting it when needed), waits up to
    // 30000 ms for it to run and registers the client `name`. A server that
    // is ending is left for the next one within the same 30000 ms.
    HRESULT Connect(const std::string& name);
    // The server with a reference of the caller's; null when not connected.
    IOrvelServer* GetServer();
    // Unregisters the client and lets the server go.
    HRESULT Disconnect();

    CClientRegisterHelper* registration() { return m_registration.get(); }

private:
    vemo::com::ComPtr<IOrvelServer> m_server;
    std::unique_ptr<CClientRegisterHelper> m_registration;
};

class CVEMOPort {
public:
    class CVEMOPortException : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    CVEMOPort() = default;
    virtual ~CVEMOPort() = default;
    CVEMOPort(const CVEMOPort&) = delete;
    CVEMOPort& operator=(const CVEMOPort&) = delete;

    // Binds the phone of the server port `id`; `server`'s reference is
    // taken over. False (nothing changed) when the server has no such phone.
    bool SetPort(short id, IOrvelServer* server);
    // The bound phone with a reference of the caller's; throws
    // CVEMOPortException "No phone found on this port" when none is bound.
    IOrvelPhone* GetPhone();
    bool HasPhone() const { return static_cast<bool>(m_phone); }
    short portId() const { return m_portId; }

private:
    short m_portId = 0;
    vemo::com::ComPtr<IOrvelPhone> m_phone;
};
