#include "phone/SimpleModules.h"

#include <algorithm>
#include <cstring>

namespace vemo::phone {

// ------------------------------------------------------------ diag

HRESULT COrvelModDiag::put_DiagLevel(LONG)
{
    // The message level goes out as 0 whatever was asked.
    return send({0x1F, 0x00, 0x00});
}

HRESULT COrvelModDiag::put_LogMask(ULONG mask)
{
    return send({0x0F, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8),
        static_cast<std::uint8_t>(mask >> 16), static_cast<std::uint8_t>(mask >> 24)});
}

HRESULT COrvelModDiag::ErrorRecordClear(BYTE record, LONG useTunnelingDiag)
{
    Bytes reply;
    return sendSync(tunnelled({0x2B, record}, useTunnelingDiag != 0), 500, 500, reply);
}

HRESULT COrvelModDiag::PeekNv(USHORT length, USHORT address, BYTE* buffer)
{
    if (!connection()) {
        return E_FAIL;
    }
    if (length != 0 && buffer == nullptr) {
        return E_POINTER;
    }
    std::size_t copied = 0;
    while (length != 0) {
        const USHORT piece = std::min<USHORT>(length, 32);
        Bytes reply;
        const HRESULT hr = sendSync({0x11, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                                        static_cast<std::uint8_t>(piece)},
            2000, 36, reply);
        if (FAILED(hr) || reply.empty() || reply[0] != 0x11) {
            return !reply.empty() && reply[0] == 0x47 ? ORVEL_E_NV_PEEK_SECURITY : ORVEL_E_NV_PEEK_FAILED;
        }
        // A reply too short for the piece it answers carries no data we
        // can trust.
        if (reply.size() < 4u + piece) {
            return ORVEL_E_NV_PEEK_FAILED;
        }
        std::memcpy(buffer + copied, reply.data() + 4, piece);
        copied += piece;
        address = static_cast<USHORT>(address + piece);
        length = static_cast<USHORT>(length - piece);
    }
    return ORVEL_S_NV_PEEK_DONE;
}

// ------------------------------------------------------------ display

HRESULT COrvelModDisplay::PhoneResponse(LONG PacketSize, BYTE* Data)
{
    if (Data == nullptr || PacketSize != 133 || Data[0] != 0x26 || Data[1] != 71 || Data[2] != 0 || Data[131] != 0
        || Data[132] != 0) {
        return S_OK;
    }
    com::Bstr banner(fieldText(Data + 3, 12));
    std::lock_guard guard(bannerLock_);
    banner_ = std::move(banner);
    return S_OK;
}

HRESULT COrvelModDisplay::Start()
{
    std::lock_guard guard(bannerLock_);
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
    if (digits.size() > kMaxDigits) {
        return E_INVALIDARG;
    }
    Bytes request(36, 0);
    request[0] = 0x35;
    request[1] = static_cast<std::uint8_t>(digits.size());
    std::memcpy(request.data() + 2, digits.data(), digits.size());
    request[34] = static_cast<std::uint8_t>(ServiceOption);
    request[35] = static_cast<std::uint8_t>(static_cast<USHORT>(ServiceOption) >> 8);
    return send(request);
}

HRESULT COrvelModKeys::HangUp(IUnknown*)
{
    return send({0x36});
}

// ------------------------------------------------------------ statistics

HRESULT COrvelModStats::PhoneResponse(LONG PacketSize, BYTE* Data)
{
    if (Data != nullptr && PacketSize >= 3 && Data[0] == 0x45) {
        rssi_ = static_cast<USHORT>(Data[1] | (Data[2] << 8));
    }
    return S_OK;
}

HRESULT COrvelModStats::get_AntennaAimingRSSI(USHORT* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = rssi_.load();
    return S_OK;
}

} // namespace vemo::phone
