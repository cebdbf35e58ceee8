// The software-download module: builds each request of the Kelb
// flash-programmer protocol that the phone's boot loader speaks in download
// mode and hands it to the port asynchronously (Cat eventDownload), tagged
// with the requesting agent's instance id so that the reply, or the port's
// report that it gave the request up, reaches that agent. The module keeps
// no reply: PhoneResponse ignores everything. Each request is built on the
// caller's stack, so concurrent callers do not share a buffer; the port
// copies the packet when it queues it.
#pragma once

#include <cstdint>
#include <span>

#include "com/guid.h"
#include "com/registration.h"
#include "phone/COrvelPhone.h"
#include "phone/PhoneModule.h"

namespace vemo::phone {

class COrvelModSoftwareDownload : public CPhoneModule<IOrvelModSoftwareDownload, pmSoftwareDownload> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModSoftwareDownload, "Tessovar.OrvelPhoneModDownload.1",
        "Tessovar.OrvelPhoneModDownload", "OrvelModSoftwareDownload Class", "Free"};

    // The room of one request packet, and what a write can carry in it.
    static constexpr std::size_t kPacketRoom = 1024;
    static constexpr SHORT kMaxWriteSize = 1018;
    static constexpr SHORT kMaxWrite32Size = 1017;
    // The wait of the port for an erase's reply, per try (ms).
    static constexpr LONG kEraseWait = 17000;

    // Writes of more than the largest size, and a null Data with a size,
    // are refused with E_FAIL before anything is sent.
    HRESULT SendWriteCmd(ULONG location, USHORT size, BYTE* Data, USHORT agentInstanceId) override;
    HRESULT SendEraseCmd(ULONG location, ULONG size, USHORT agentInstanceId) override;
    HRESULT SendParamRequestCmd(USHORT agentInstanceId) override;
    HRESULT SendPingCmd(USHORT agentInstanceId) override;
    HRESULT SendGoCmd(USHORT segment, USHORT offset, USHORT agentInstanceId) override;
    HRESULT SendResetCmd(USHORT agentInstanceId) override;
    // A null password is refused with E_POINTER.
    HRESULT SendUnlockCmd(BYTE* password, USHORT agentInstanceId) override;
    HRESULT SendVersionRequestCmd(USHORT agentInstanceId) override;
    HRESULT SendPowerDownCmd(USHORT agentInstanceId) override;
    HRESULT SendWriteCmd32(ULONG location, USHORT size, BYTE* Data, USHORT agentInstanceId) override;
    HRESULT get_MaxWriteSize(SHORT* pVal) override;
    HRESULT get_MaxWrite32Size(SHORT* pVal) override;

private:
    HRESULT sendPacket(std::span<const BYTE> packet, LONG eventType, USHORT agentInstanceId);
    HRESULT sendWrite(BYTE code, ULONG location, unsigned addressBytes, USHORT size, const BYTE* data,
        USHORT agentInstanceId);
};

} // namespace vemo::phone
