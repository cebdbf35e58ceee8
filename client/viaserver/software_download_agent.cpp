// The software-download client's agent: each request attaches a new
// download agent in the phone server (server, port, phone model, the agent
// and its sinks) and detaches it when it ends.
#include "client/viaserver/SoftwareDownload.h"

#include <algorithm>
#include <cstdio>

#include "client/server/CVEMOServer.h"
#include "client/server/gone_device.h"
#include "client/viaserver/PhoneStorage.h"
#include "com/bstr.h"
#include "com/rpc/runtime.h"
#include "interfaces/orvel_modules.h"
#include "platform/log.h"

using vemo::com::Bstr;
using vemo::com::check;
using vemo::com::ComPtr;

namespace {

constexpr const char* kAgentClass = "Tessovar.OrvelDownloadAgent.1";

} // namespace

// ---------------------------------------------------------------------------
// Attaching and detaching (worker)

std::string SoftwareDownload::portDisplayName() const
{
    return ServerPortName(m_portName);
}

bool SoftwareDownload::attachAgent()
{
    m_server = std::make_unique<CVEMOServer>();
    if (const HRESULT hr = m_server->Connect(m_clientName); FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(hr));
        ErrorBecause("SoftwareDownload::initialize - Failed to connect to the VEMO Server",
            "the VEMO Server could not be reached: " + getHResultErrorDescription(static_cast<unsigned>(hr)) + ", code "
                + code);
        return false;
    }
    m_port = std::make_unique<CVEMOPort>();
    ComPtr<IOrvelServer> server;
    server.Attach(m_server->GetServer());
    m_serverConnection = vemo::com::rpc::proxyConnection(server.Get());
    ComPtr<IOrvelResources> resources;
    check(server->GetIOrvelResources(resources.GetAddressOf()));
    ComPtr<IOrvelPortConfig> portConfig;
    check(resources->GetIOrvelPortConfig(portConfig.GetAddressOf()));
    const std::string name = portDisplayName();
    SHORT portId = 0;
    if (const HRESULT hr = portConfig->GetPortIdByPortName(Bstr(name).get(), &portId); FAILED(hr)) {
        // The dump's description says which port the server does not know.
        vemo::com::reportError("SoftwareDownload",
            name + " is not a port of the VEMO Server (its port configuration has no such name)",
            vemo::com::uuidOf<IOrvelPortConfig>(), hr);
        IErrorInfo* info = nullptr;
        ::GetErrorInfo(0, &info);
        throw _com_error(hr, info);
    }
    m_port->SetPort(portId, m_server->GetServer());
    if (!m_port->HasPhone()) {
        // The system's text, with the device and why it is gone where the
        // server's port waits for it; otherwise the missing phone is thrown
        // below as ever.
        const std::string gone = vemo::client::describeGoneDevice(portConfig.Get(), portId, name);
        if (!gone.empty()) {
            Error("SoftwareDownload::initialize - Unknown exception thrown. " + gone);
            return false;
        }
    }
    m_phone.Attach(m_port->GetPhone());
    ComPtr<IOrvelPhoneModule> module;
    check(m_phone->GetPhoneModule(pmPhoneInfo, 0, module.GetAddressOf()));
    ComPtr<IOrvelModPhoneInfo> info;
    check(module->QueryInterface(vemo::com::uuidOf<IOrvelModPhoneInfo>(), info.ReleaseAndGetVoidAddressOf()));
    BYTE model = 0;
    check(info->get_MobileModel(&model));
    m_phoneModel = model;
    SHORT instance = 0;
    ComPtr<IOrvelComponent> component;
    check(server->ComponentCreate(Bstr(kAgentClass).get(), portId, &instance, component.GetAddressOf()));
    m_instanceId = instance;
    m_agentCreated = true;
    m_component = component.Get();
    return true;
}

void SoftwareDownload::askAgentWhyItFailed()
{
    // The events carry the agent's codes only; the server's environment
    // decides the folders it read and logged in, so only the agent can say.
    ComPtr<IOrvelDownloadFailure> agent;
    if (!m_component
        || FAILED(
            m_component->QueryInterface(vemo::com::uuidOf<IOrvelDownloadFailure>(), agent.ReleaseAndGetVoidAddressOf()))
        || !agent) {
        return;
    }
    Bstr reason;
    Bstr debugLog;
    if (FAILED(agent->GetFailureReason(reason.put(), debugLog.put()))) {
        return;
    }
    const std::string report = agentFailureReport(reason.str(), debugLog.str());
    std::lock_guard lock(m_errorLock);
    m_agentReport = report;
    if (m_error && m_errorReason.empty()) {
        m_errorReason = report;
    }
}

void SoftwareDownload::detachAgent()
{
    if (m_server) {
        if (m_agentCreated) {
            // Only the agent this attach created: after a failed attach the
            // id is another request's, perhaps another client's component.
            ComPtr<IOrvelServer> server;
            server.Attach(m_server->GetServer());
            m_agentCreated = false;
            if (server) {
                check(server->ComponentRemove(m_instanceId));
            }
        }
        m_server->Disconnect();
    }
    m_port.reset();
    m_server.reset();
}

void SoftwareDownload::initialize()
{
    ClearError();
    try {
        m_nvBackupFile = std::make_unique<PhoneStorage>();
        m_serverConnection = 0;
        const bool attached = attachAgent();
        if (m_serverConnection != 0) {
            // The server's end ends this request's wait, whether or not one
            // of its agent's events has arrived.
            const std::uint64_t request = runningRequest();
            m_watchCookie = vemo::com::rpc::watchConnectionEnd(m_serverConnection, [this, request] {
                std::lock_guard lock(m_requestLock);
                endLocked(request, End::ServerGone);
            });
        }
        if (!attached) {
            return;
        }
        const auto query = [&](const IID& iid, void** out) {
            const HRESULT hr = m_component->QueryInterface(iid, out);
            if (hr != E_NOINTERFACE) {
                check(hr);
            }
        };
        query(vemo::com::uuidOf<IOrvelDownloadAgent>(), m_agent.ReleaseAndGetVoidAddressOf());
        query(vemo::com::uuidOf<IOrvelDownloadAgent2>(), m_agent2.ReleaseAndGetVoidAddressOf());
        query(vemo::com::uuidOf<IOrvelDownloadAgent3>(), m_agent3.ReleaseAndGetVoidAddressOf());
        connectToConnectionPointImpl();
        m_logErrors = true;
    } catch (const _com_error& error) {
        Error("SoftwareDownload::initialize - COM exception thrown. " + dumpComError(error));
    } catch (const std::exception& error) {
        VEMO_LOG_ERROR("SoftwareDownload::initialize: %s", error.what());
        ErrorBecause("SoftwareDownload::initialize - Unknown exception thrown.",
            portDisplayName() + ": " + error.what());
    } catch (...) {
        Error("SoftwareDownload::initialize - Unknown exception thrown.");
    }
}

void SoftwareDownload::releaseAgent()
{
    m_agent.Reset();
    m_agent2.Reset();
    m_agent3.Reset();
    m_component.Reset();
    m_phone.Reset();
}

void SoftwareDownload::uninitialize()
{
    try {
        if (m_agent) {
            check(m_agent->Abort());
        }
        disconnectFromConnectionPointImpl();
        m_configuration.Reset();
        for (auto& point : m_points) {
            point.Reset();
        }
        releaseAgent();
        detachAgent();
        closeNvBackupFile();
        m_logErrors = false;
    } catch (const _com_error& error) {
        Error("SoftwareDownload::uninitialize - COM exception thrown. " + dumpComError(error));
    } catch (...) {
        Error("SoftwareDownload::uninitialize - Unknown exception thrown.");
    }
    // Whatever failed above, nothing of this request is used again: a new
    // attach makes new links and a new agent.
    releaseAgent();
    m_configuration.Reset();
    m_agentCreated = false;
    m_port.reset();
    m_server.reset();
    closeNvBackupFile();
    m_logErrors = false;
}
