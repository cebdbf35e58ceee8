// Connected clients: Connect and Disconnect with the client table, the
// broadcast of event packets, and the stream-close log record.
#include <ctime>

#include "component/CTraceLog.h"
#include "port/COrvelSerialPort.h"
#include "protocol/diag_commands.h"

namespace vemo::port {

HRESULT COrvelSerialPort::Connect(IUnknown* pClient, LONG* pCookie)
{
    if (pCookie == nullptr) {
        return E_POINTER;
    }
    DWORD cookie = 0;
    if (pClient == nullptr || FAILED(connectionEvents_.Advise(pClient, &cookie))) {
        return E_FAIL;
    }
    auto forwarder = std::make_shared<component::CEventForwarder>(pClient);
    std::lock_guard report(reportLock_);
    std::size_t clients;
    {
        std::lock_guard table(clientsLock_);
        clients_[static_cast<LONG>(cookie)] = std::move(forwarder);
        clients = clients_.size();
    }
    if (clients == 1) {
        // The next detection run reports the phone to this first client;
        // a run under way when it came is repeated (see detectPhone).
        ++firstClients_;
        {
            com::ObjectLock guard(*this);
            status_ = phoneStatusNone;
            mode_ = modeNone;
            leftDiagnostic_ = false;
        }
        if (open_.load()) {
            // The client learns the phone from the next run's report.
            markFirstDetection(false);
        }
    }
    *pCookie = static_cast<LONG>(cookie);
    return S_OK;
}

HRESULT COrvelSerialPort::Disconnect(IUnknown*, LONG Cookie)
{
    std::shared_ptr<component::CEventForwarder> forwarder;
    {
        std::lock_guard table(clientsLock_);
        const auto found = clients_.find(Cookie);
        if (found != clients_.end()) {
            forwarder = std::move(found->second);
            clients_.erase(found);
        }
    }
    if (forwarder) {
        // Outside the table's lock: the stop may wait for a slow client.
        forwarder->Stop();
    }
    return connectionEvents_.Unadvise(static_cast<DWORD>(Cookie));
}

HRESULT COrvelSerialPort::TestConnection(LONG)
{
    return S_OK;
}

HRESULT COrvelSerialPort::BroadcastPacket(component::EventPacket packet)
{
    std::lock_guard table(clientsLock_);
    if (clients_.empty()) {
        return E_FAIL;
    }
    for (auto& [cookie, forwarder] : clients_) {
        forwarder->Post(packet);
    }
    return S_OK;
}

void COrvelSerialPort::flushClients()
{
    std::vector<std::shared_ptr<component::CEventForwarder>> forwarders;
    {
        std::lock_guard table(clientsLock_);
        for (const auto& [cookie, forwarder] : clients_) {
            forwarders.push_back(forwarder);
        }
    }
    for (const auto& forwarder : forwarders) {
        forwarder->Flush(component::CEventForwarder::kStopWait);
    }
}

HRESULT COrvelSerialPort::SendStreamCloseLog()
{
    COMPONENT_TRACE("%s: Close Log Stream\n", component::timeStamp());
    // The phone's time: 1/800 s units since 6 January 1980, both ends in
    // local time, shifted into the upper 48 bits.
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    constexpr std::int64_t kPhoneEpoch = 315964800; // 1980-01-06 00:00:00
    const std::int64_t seconds = static_cast<std::int64_t>(now) + local.tm_gmtoff - kPhoneEpoch;
    const std::uint64_t stamp = static_cast<std::uint64_t>(seconds * 800) << 16;
    component::EventPacket record;
    record.data = {protocol::kDiagLogPacket, 0x00, 12, 0, 12, 0, 0xFF, 0xFF};
    for (int i = 0; i < 8; ++i) {
        record.data.push_back(static_cast<std::uint8_t>(stamp >> (8 * i)));
    }
    record.cat = eventPhoneRaw;
    BroadcastPacket(std::move(record));
    return S_OK;
}

} // namespace vemo::port
