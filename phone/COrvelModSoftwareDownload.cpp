/*
 * Encodes download-protocol commands (write, 32-bit write, erase, go, unlock and one-byte
 * requests) into packets with big-endian fields. Each packet goes to the connection as a download
 * event tagged with the agent's instance id. Both writes go through sendWrite, which bounds the
 * data by the command's limit before building the packet on the stack. No method waits for an
 * answer.
 */
#include "phone/COrvelModSoftwareDownload.h"

#include <array>
#include <cstring>

#include "com/out_value.h"
#include "protocol/kelb.h"

namespace vemo::phone {

namespace {

namespace kelb = protocol::kelb;

// Appends the low `bytes` bytes of `value`, most significant first.
BYTE* putBigEndian(BYTE* out, ULONG value, unsigned bytes)
{
    // i counts down from bytes − 1 to 0, so value 0x012345 with 3 bytes gives 01 23 45, and any
    // higher bytes of value are dropped. The return value points past the last byte, so calls can
    // be chained.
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
    // eventType travels with the download event, and only erase sets it, to kEraseWait. The
    // callback code is always 0.
    return link->Send(static_cast<LONG>(packet.size()), const_cast<BYTE*>(packet.data()), eventDownload, eventType,
        static_cast<SHORT>(agentInstanceId), 0);
}

HRESULT COrvelModSoftwareDownload::sendWrite(BYTE code, ULONG location, unsigned addressBytes, USHORT size,
    const BYTE* data, USHORT agentInstanceId)
{
    // 32-bit writes have their own size limit; every other code uses kMaxWriteSize.
    const USHORT limit = static_cast<USHORT>(code == kelb::kWrite32 ? kMaxWrite32Size : kMaxWriteSize);
    // A zero-size write may pass no data, but any larger write needs it.
    if (size > limit || (size != 0 && data == nullptr)) {
        return E_FAIL;
    }
    // kPacketRoom must hold the command, up to four address bytes, two size bytes and the data,
    // and only the filled part is sent.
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
    // The plain write uses a three-byte address.
    return sendWrite(kelb::kWrite, location, 3, size, Data, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendWriteCmd32(ULONG location, USHORT size, BYTE* Data, USHORT agentInstanceId)
{
    return sendWrite(kelb::kWrite32, location, 4, size, Data, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendEraseCmd(ULONG location, ULONG size, USHORT agentInstanceId)
{
    std::array<BYTE, 7> packet{kelb::kErase};
    // The packet holds the command, then a three-byte location, then a three-byte size.
    putBigEndian(putBigEndian(packet.data() + 1, location, 3), size, 3);
    return sendPacket(packet, kEraseWait, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendGoCmd(USHORT segment, USHORT offset, USHORT agentInstanceId)
{
    std::array<BYTE, 5> packet{kelb::kGo};
    // The segment comes before the offset, two bytes each.
    putBigEndian(putBigEndian(packet.data() + 1, segment, 2), offset, 2);
    return sendPacket(packet, 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendUnlockCmd(BYTE* password, USHORT agentInstanceId)
{
    if (password == nullptr) {
        return E_POINTER;
    }
    std::array<BYTE, 9> packet{kelb::kUnlock};
    // password must hold eight bytes.
    std::memcpy(packet.data() + 1, password, 8);
    return sendPacket(packet, 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendParamRequestCmd(USHORT agentInstanceId)
{
    // One-byte commands are sent straight from the kelb constants, without a buffer.
    return sendPacket(std::span<const BYTE>(&kelb::kParameterRequest, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendPingCmd(USHORT agentInstanceId)
{
    return sendPacket(std::span<const BYTE>(&kelb::kNop, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendResetCmd(USHORT agentInstanceId)
{
    return sendPacket(std::span<const BYTE>(&kelb::kReset, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendVersionRequestCmd(USHORT agentInstanceId)
{
    return sendPacket(std::span<const BYTE>(&kelb::kVersion, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::SendPowerDownCmd(USHORT agentInstanceId)
{
    return sendPacket(std::span<const BYTE>(&kelb::kPowerDown, 1), 0, agentInstanceId);
}

HRESULT COrvelModSoftwareDownload::get_MaxWriteSize(SHORT* pVal)
{
    return com::copyOut(kMaxWriteSize, pVal);
}

HRESULT COrvelModSoftwareDownload::get_MaxWrite32Size(SHORT* pVal)
{
    return com::copyOut(kMaxWrite32Size, pVal);
}

} // namespace vemo::phone
