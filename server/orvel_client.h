// COrvelClient: the record of one registered client program (name,
// machine, process id), made only by IOrvelServer::ClientRegister and held
// by the resources registry. Its values are written once before it is
// listed; members may be called on any thread.
#pragma once

#include "com/bstr.h"
#include "interfaces/orvel_server.h"
#include "server/server_component.h"

namespace vemo::server {

class COrvelClient : public ServerComponent, public IOrvelClient {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>, com::Entry<IOrvelClient>>;

    COrvelClient();

    // Stores copies of the three values and sets the filled flag.
    HRESULT fill(BSTR clientName, BSTR machineName, LONG processId);

    HRESULT get_MachineName(BSTR* pVal) override;
    HRESULT get_ClientName(BSTR* pVal) override;
    HRESULT get_ProcessId(LONG* pVal) override;

protected:
    std::string componentName() override { return "OrvelClient"; }

private:
    com::Bstr clientName_;
    com::Bstr machineName_;
    LONG processId_ = 0;
    bool filled_ = false;
};

} // namespace vemo::server
