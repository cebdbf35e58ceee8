/*
 * Builds request packets field by field, sends them synchronously over an IOrvelConnection and
 * checks the replies of both protocols. Packet gathers fields in bytes_ through chained calls and
 * marks a too-long name; oldRequest and efs2Request start packets with each protocol's header.
 * sendSync sizes the reply buffer and trims it to the reported length; oldExchange adds the older
 * protocol's command and status checks, and efs2Exchange makes up to kTries tries, checking the
 * echoed header, length, errno and an optional accept test.
 */
#include "phone/efs/efs_wire.h"

#include <algorithm>
#include <cstring>

#include "phone/efs/efs_errors.h"

namespace vemo::phone::efs {

Packet& Packet::u8(std::uint32_t value)
{
    protocol::ByteWriter(bytes_).u8(value);
    return *this;
}

Packet& Packet::u16(std::uint32_t value)
{
    protocol::ByteWriter(bytes_).u16(value);
    return *this;
}

Packet& Packet::u32(std::uint32_t value)
{
    protocol::ByteWriter(bytes_).u32(value);
    return *this;
}

Packet& Packet::bytes(std::span<const BYTE> data)
{
    protocol::ByteWriter(bytes_).bytes(data);
    return *this;
}

Packet& Packet::text(std::string_view value)
{
    // Written NUL-terminated.
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    bytes_.push_back(0);
    return *this;
}

Packet& Packet::name(std::string_view value)
{
    // The length byte cannot say more than 255: a longer name is marked
    // and refused by checkLength, never cut to another file's name.
    if (value.size() > 254) {
        nameTooLong_ = true;
    }
    // The length byte counts the NUL: "a/b" gives 4, then 'a', '/', 'b', 0.
    u8(value.size() + 1);
    return text(value);
}

HRESULT Packet::checkLength() const
{
    // A packet longer than kMaxRequest is refused with the same code.
    return nameTooLong_ || bytes_.size() > kMaxRequest ? ORVEL_E_EFS_PATH_TOO_LONG : S_OK;
}

Packet oldRequest(OldOp op)
{
    Packet packet;
    packet.u8(kOldCommand).u8(static_cast<BYTE>(op));
    return packet;
}

Packet efs2Request(efs2::Command command)
{
    Packet packet;
    packet.u8(efs2::kRequestCode).u8(efs2::kSubsystem).u16(command);
    return packet;
}

com::ComPtr<IOrvelConnection> connectionOf(IUnknown* port)
{
    com::ComPtr<IOrvelConnection> connection;
    if (port != nullptr) {
        // The QueryInterface result is dropped; a port without the interface gives an empty
        // pointer.
        port->QueryInterface(IID_IOrvelConnection, connection.ReleaseAndGetVoidAddressOf());
    }
    return connection;
}

HRESULT sendSync(IOrvelConnection* connection, const Packet& request, SHORT capacity, ULONG timeout,
    std::vector<BYTE>& reply)
{
    if (connection == nullptr) {
        return E_POINTER;
    }
    // The buffer is zero-filled to capacity, and size goes in as the capacity and comes back as
    // the reply length.
    reply.assign(static_cast<std::size_t>(capacity), 0);
    std::vector<BYTE> bytes = request.data();
    SHORT size = capacity;
    const HRESULT hr = connection->SendSync(static_cast<LONG>(bytes.size()), bytes.data(), eventPhoneRaw, 0, timeout,
        &size, reply.data());
    if (FAILED(hr)) {
        reply.clear();
        return hr;
    }
    // The port never hands back more than the capacity; a length outside
    // it is not believed.
    reply.resize(size < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(size), reply.size()));
    return hr;
}

HRESULT oldExchange(IOrvelConnection* connection, const Packet& request, ULONG timeout, std::vector<BYTE>& reply,
    bool keepStatus)
{
    if (!request.nameFits()) {
        return ORVEL_E_EFS_PATH_TOO_LONG;
    }
    const HRESULT hr = sendSync(connection, request, kOldReplyCapacity, timeout, reply);
    if (FAILED(hr)) {
        return hr;
    }
    // Byte 0 must echo the older command code; byte 2 holds the status.
    if (reply.size() < 3 || reply[0] != kOldCommand) {
        return E_FAIL;
    }
    if (!keepStatus && reply[2] != 0) {
        return mapOldStatus(reply[2]);
    }
    return S_OK;
}

bool echoesHeader(const Packet& request, std::span<const BYTE> reply)
{
    constexpr std::size_t kHeader = efs2::kHeaderSize;
    return reply.size() >= kHeader && request.size() >= kHeader
        && std::memcmp(reply.data(), request.data().data(), kHeader) == 0;
}

HRESULT efs2Exchange(IOrvelConnection* connection, const Packet& request, const Efs2Rule& rule,
    std::vector<BYTE>& reply)
{
    std::uint32_t lastErrno = 0;
    // The reply must reach at least four bytes past the errno offset so the errno can be read.
    const std::size_t need = std::max(rule.need, rule.errnoAt + 4);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (FAILED(sendSync(connection, request, rule.capacity, kRequestTimeout, reply))) {
            continue;
        }
        // A foreign or short reply (an error packet of the diagnostic task,
        // another command's answer) is a failed try and says nothing of errno.
        if (!echoesHeader(request, reply) || reply.size() < need) {
            continue;
        }
        const protocol::ByteReader fields(reply);
        lastErrno = fields.u32(rule.errnoAt);
        if (lastErrno != 0) {
            // An errno only uses up a try; the last non-zero errno read is reported after all
            // tries, and later failed sends do not clear it.
            continue;
        }
        if (rule.accept != nullptr && !rule.accept(fields)) {
            continue;
        }
        return S_OK;
    }
    // rule.failure is returned when no try produced an errno.
    return lastErrno != 0 ? mapEfs2Errno(lastErrno) : rule.failure;
}

} // namespace vemo::phone::efs
