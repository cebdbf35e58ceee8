/*
 * Builds the requests of the diag, display, keys and statistics modules and keeps the two values
 * read back. Requests go out through the base's send or sendSync. The display and statistics
 * modules learn their values only from raw replies handed to PhoneResponse: the banner under a
 * mutex, the RSSI in an atomic. PeekNv is the one exchange of several steps, reading memory in
 * pieces.
 */
#include "phone/SimpleModules.h"

#include <algorithm>
#include <cstring>

#include "com/out_value.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::phone {

// ------------------------------------------------------------ diag

HRESULT COrvelModDiag::put_DiagLevel(LONG)
{
    // The message level goes out as 0 whatever was asked.
    return send({protocol::DIAG_MSG_F, 0x00, 0x00});
}

HRESULT COrvelModDiag::put_LogMask(ULONG mask)
{
    Bytes request;
    protocol::ByteWriter(request).u8(protocol::DIAG_LOGMASK_F).u32(mask);
    return send(request);
}

HRESULT COrvelModDiag::ErrorRecordClear(BYTE record, LONG useTunnelingDiag)
{
    Bytes reply;
    // The timeout and the reply room are both 500; the reply is dropped and only the HRESULT is
    // returned.
    return sendSync(tunnelled({0x2B, record}, useTunnelingDiag != 0), 500, 500, reply);
}

HRESULT COrvelModDiag::PeekNv(USHORT length, USHORT address, BYTE* buffer)
{
    // Checked first, so an unbound module fails with E_FAIL rather than a peek error, even for a
    // length of zero; with a connection, a length of zero sends nothing and returns
    // ORVEL_S_NV_PEEK_DONE.
    if (!connection()) {
        return E_FAIL;
    }
    if (length != 0 && buffer == nullptr) {
        return E_POINTER;
    }
    std::size_t copied = 0;
    while (length != 0) {
        // Example: a length of 70 at address 0x100 is read as pieces of 32, 32 and 6, at 0x100,
        // 0x120 and 0x140.
        const USHORT piece = std::min<USHORT>(length, 32);
        Bytes reply;
        Bytes request;
        protocol::ByteWriter(request).u8(protocol::DIAG_NV_PEEK_F).u16(address).u8(piece);
        // A room of 36 fits four header bytes plus a full 32-byte piece.
        const HRESULT hr = sendSync(request, 2000, 36, reply);
        if (FAILED(hr) || reply.empty() || reply[0] != protocol::DIAG_NV_PEEK_F) {
            // A security-mode refusal gets its own error. Any other failure, an empty reply or a
            // reply to another command is a plain peek failure; pieces already copied stay in
            // buffer.
            return !reply.empty() && reply[0] == protocol::DIAG_BAD_SECURITY_MODE_F ? ORVEL_E_NV_PEEK_SECURITY
                                                                                    : ORVEL_E_NV_PEEK_FAILED;
        }
        // A reply too short for the piece it answers carries no data we
        // can trust.
        if (reply.size() < 4u + piece) {
            return ORVEL_E_NV_PEEK_FAILED;
        }
        std::memcpy(buffer + copied, reply.data() + 4, piece);
        copied += piece;
        // The address wraps at 16 bits, so a read running past 0xFFFF continues from 0.
        address = static_cast<USHORT>(address + piece);
        length = static_cast<USHORT>(length - piece);
    }
    return ORVEL_S_NV_PEEK_DONE;
}

// ------------------------------------------------------------ display

HRESULT COrvelModDisplay::PhoneResponse(LONG PacketSize, BYTE* Data)
{
    // Only a packet of exactly the NV packet size is parsed as an NV read reply; any other packet
    // gives no reply and is ignored.
    const auto reply = Data != nullptr && PacketSize == protocol::nv::kPacketSize
        ? protocol::nv::parseReply({Data, protocol::nv::kPacketSize}, protocol::DIAG_NV_READ_F)
        : std::nullopt;
    if (!reply || reply->item != protocol::nv::kBannerItem || reply->status != protocol::nv::kStatusDone) {
        return S_OK;
    }
    // The banner is the first 12 bytes of the item's data. The BSTR is built before the lock is
    // taken, so the lock covers only the swap.
    com::Bstr banner(fieldText(reply->data.data(), 12));
    std::lock_guard guard(bannerLock_);
    banner_ = std::move(banner);
    return S_OK;
}

HRESULT COrvelModDisplay::Start()
{
    std::lock_guard guard(bannerLock_);
    // Start and Stop both clear the banner, so a banner read before a restart does not remain
    // afterwards.
    banner_ = com::Bstr("");
    return S_OK;
}

HRESULT COrvelModDisplay::Stop()
{
    return Start();
}

HRESULT COrvelModDisplay::get_Banner(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(bannerLock_);
    return banner_.CopyTo(pVal);
}

HRESULT COrvelModDisplay::put_Banner(BSTR)
{
    return E_NOTIMPL;
}

// ------------------------------------------------------------ keys

HRESULT COrvelModKeys::Dial(IUnknown*, BSTR PhoneNumber, SHORT ServiceOption)
{
    const std::string_view digits = com::bstrView(PhoneNumber);
    // The request has one length byte and a 32-digit field; a shorter number is padded with zeros
    // to the full field, so the service option always sits at the same place.
    if (digits.size() > kMaxDigits) {
        return E_INVALIDARG;
    }
    Bytes request;
    protocol::ByteWriter(request)
        .u8(protocol::DIAG_ORIG_F)
        .u8(static_cast<std::uint32_t>(digits.size()))
        .chars(digits)
        .fill(0, kMaxDigits - digits.size())
        .u16(static_cast<USHORT>(ServiceOption));
    return send(request);
}

HRESULT COrvelModKeys::HangUp(IUnknown*)
{
    return send({protocol::DIAG_END_F});
}

// ------------------------------------------------------------ statistics

HRESULT COrvelModStats::PhoneResponse(LONG PacketSize, BYTE* Data)
{
    // Any reply of at least three bytes that starts with the RSSI command updates the value, read
    // as 16 bits from the two bytes after the command byte.
    if (Data != nullptr && PacketSize >= 3 && Data[0] == protocol::DIAG_GET_RSSI_F) {
        rssi_ = protocol::loadU16(Data + 1);
    }
    return S_OK;
}

HRESULT COrvelModStats::get_AntennaAimingRSSI(USHORT* pVal)
{
    // Gives 0 until such a reply has arrived, and the last value seen after that.
    return com::copyOut(rssi_.load(), pVal);
}

} // namespace vemo::phone
