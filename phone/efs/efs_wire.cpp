#include "phone/efs/efs_wire.h"

#include <algorithm>
#include <cstring>

#include "phone/efs/efs_errors.h"

namespace vemo::phone::efs {

Packet& Packet::u8(std::uint32_t value)
{
    bytes_.push_back(static_cast<BYTE>(value));
    return *this;
}

Packet& Packet::u16(std::uint32_t value)
{
    bytes_.push_back(static_cast<BYTE>(value));
    bytes_.push_back(static_cast<BYTE>(value >> 8));
    return *this;
}

Packet& Packet::u32(std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        bytes_.push_back(static_cast<BYTE>(value >> shift));
    }
    return *this;
}

Packet& Packet::bytes(std::span<const BYTE> data)
{
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

Packet& Packet::text(std::string_view value)
{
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
    u8(value.size() + 1);
    return text(value);
}

HRESULT Packet::checkLength() const
{
    return nameTooLong_ || bytes_.size() > kMaxRequest ? ORVEL_E_EFS_PATH_TOO_LONG : S_OK;
}

Packet oldRequest(OldOp op)
{
    Packet packet;
    packet.u8(kOldCommand).u8(static_cast<BYTE>(op));
    return packet;
}

Packet efs2Request(Efs2Cmd command)
{
    Packet packet;
    packet.u8(0x4B).u8(0x13).u16(static_cast<std::uint16_t>(command));
    return packet;
}

std::uint32_t Reply::u8(std::size_t offset) const
{
    return has(offset, 1) ? bytes_[offset] : 0;
}

std::uint32_t Reply::u16(std::size_t offset) const
{
    return has(offset, 2) ? static_cast<std::uint32_t>(bytes_[offset] | (bytes_[offset + 1] << 8)) : 0;
}

std::uint32_t Reply::u32(std::size_t offset) const
{
    if (!has(offset, 4)) {
        return 0;
    }
    return static_cast<std::uint32_t>(bytes_[offset]) | (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8)
        | (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes_[offset + 3]) << 24);
}

std::string Reply::cString(std::size_t offset) const
{
    if (offset >= bytes_.size()) {
        return {};
    }
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = std::find(begin, bytes_.end(), BYTE{0});
    return std::string(begin, end);
}

std::span<const BYTE> Reply::from(std::size_t offset, std::size_t count) const
{
    if (offset >= bytes_.size()) {
        return {};
    }
    return bytes_.subspan(offset, std::min(count, bytes_.size() - offset));
}

com::ComPtr<IOrvelConnection> connectionOf(IUnknown* port)
{
    com::ComPtr<IOrvelConnection> connection;
    if (port != nullptr) {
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
    return reply.size() >= 4 && request.size() >= 4 && std::memcmp(reply.data(), request.data().data(), 4) == 0;
}

HRESULT efs2Exchange(IOrvelConnection* connection, const Packet& request, const Efs2Rule& rule,
    std::vector<BYTE>& reply)
{
    std::uint32_t lastErrno = 0;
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
        const Reply fields(reply);
        lastErrno = fields.u32(rule.errnoAt);
        if (lastErrno != 0) {
            continue;
        }
        if (rule.accept != nullptr && !rule.accept(fields)) {
            continue;
        }
        return S_OK;
    }
    return lastErrno != 0 ? mapEfs2Errno(lastErrno) : rule.failure;
}

} // namespace vemo::phone::efs
