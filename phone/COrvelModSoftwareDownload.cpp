#include "phone/COrvelModSoftwareDownload.h"

#include <array>
#include <cstring>

namespace vemo::phone {

namespace {

// Request codes of the Kelb protocol.
constexpr BYTE kWrite = 0x01;
constexpr BYTE kErase = 0x04;
constexpr BYTE kGo = 0x05;
constexpr BYTE kNop = 0x06;
constexpr BYTE kParameters = 0x07;
constexpr BYTE kReset = 0x0A;
constexpr BYTE kUnlock = 0x0B;
constexpr BYTE kVersion = 0x0C;
constexpr BYTE kPowerDown = 0x0E;
constexpr BYTE kWrite32 = 0x0F;

// Appends the low `bytes` bytes of `value`, most significant first.
BYTE* putBigEndian(BYTE* out, ULONG value, unsigned bytes)
{
    for (unsigned i = bytes; i-- > 0;) {
        *out++ = static_cast<BYTE>(value >> (8 * i));
    }
    return out;
}

} // namespace

HRESULT COrvelModSoftwareDownload::sendPacket(std::span<const BYTE> packet, LONG eventType, USHORT agentInstanceId)
{
    auto link = connection();
    if (!link) {
        return E_FAIL;
    }
    return link->Send(static_cast<LONG>(packet.size()), const_cast<BYTE*>(packet.data()), eventDownload, eventType,
        static_cast<SHORT>(agentInstanceId), 0);
}

HRESULT COrvelModSoftwareDownload::sendWrite(BYTE code, ULONG location, unsigned addressBytes, USHORT size,
    const BYTE* data, USHORT agentInstanceId)
{
    const USHORT limit = static_cast<USHORT>(code == kWrite32 ? kMaxWrite32Size : kMaxWriteSize);
    if (size > limit || (size != 0 && data == nullptr)) {
        return E_FAIL;
    }
    std::array<BYTE, kPacketRoom> packet;
    BYTE* out = packet.data();
    *out++ = code;
    out = putBigEndian(out, location, addressBytes);
    out = putBigEndian(out, size, 2);
    if (size != 0) {
        std::memcpy(out, data, size);
        out += size;
    }
    return sendPacket({packet.data(), static_cast<std::size_t>(out - packet.data())}, 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendWriteCmd(ULONG location, USHORT size, BYTE* Data, USHORT agentInstanceId)
{
    return sendWrite(kWrite, location, 3, size, Data, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendWriteCmd32(ULONG location, USHORT size, BYTE* Data, USHORT agentInstanceId)
{
    return sendWrite(kWrite32, location, 4, size, Data, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendEraseCmd(ULONG location, ULONG size, USHORT agentInstanceId)
{
    std::array<BYTE, 7> packet{kErase};
    putBigEndian(putBigEndian(packet.data() + 1, location, 3), size, 3);
    return sendPacket(packet, kEraseWait, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendGoCmd(USHORT segment, USHORT offset, USHORT agentInstanceId)
{
    std::array<BYTE, 5> packet{kGo};
    putBigEndian(putBigEndian(packet.data() + 1, segment, 2), offset, 2);
    return sendPacket(packet, 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendUnlockCmd(BYTE* password, USHORT agentInstanceId)
{
    if (password == nullptr) {
        return E_POINTER;
    }
    std::array<BYTE, 9> packet{kUnlock};
    std::memcpy(packet.data() + 1, password, 8);
    return sendPacket(packet, 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendParamRequestCmd(USHORT agentInstanceId)
{
    return sendPacket(std::span<const BYTE>(&kParameters, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendPingCmd(USHORT agentInstanceId)
{
    return sendPacket(std::span<const BYTE>(&kNop, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendResetCmd(USHORT agentInstanceId)
{
    return sendPacket(std::span<const BYTE>(&kReset, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendVersionRequestCmd(USHORT agentInstanceId)
{
    return sendPacket(std::span<const BYTE>(&kVersion, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendPowerDownCmd(USHORT agentInstanceId)
{
    return sendPacket(std::span<const BYTE>(&kPowerDown, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::get_MaxWriteSize(SHORT* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = kMaxWriteSize;
    return S_OK;
}

HRESULT COrvelModSoftwareDownload::get_MaxWrite32Size(SHORT* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = kMaxWrite32Size;
    return S_OK;
}

} // namespace vemo::phone
