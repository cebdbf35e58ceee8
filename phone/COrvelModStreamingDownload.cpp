#include "phone/COrvelModStreamingDownload.h"

#include <cstring>

namespace vemo::phone {
namespace {

void putU32(BYTE* at, ULONG value)
{
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
    at[2] = static_cast<BYTE>(value >> 16);
    at[3] = static_cast<BYTE>(value >> 24);
}

} // namespace

HRESULT COrvelModStreamingDownload::put_Port(IOrvelPort* newVal)
{
    com::ComPtr<IOrvelPort> port;
    com::ComPtr<IOrvelConnection> link;
    if (newVal != nullptr) {
        HRESULT hr = newVal->QueryInterface(IID_IOrvelPort, port.ReleaseAndGetVoidAddressOf());
        if (FAILED(hr) && hr != E_NOINTERFACE) {
            return hr;
        }
        if (port) {
            hr = port->QueryInterface(IID_IOrvelConnection, link.ReleaseAndGetVoidAddressOf());
            if (FAILED(hr) && hr != E_NOINTERFACE) {
                return hr;
            }
        }
    }
    CPhoneModuleBase::put_Port(port.Get());
    std::lock_guard guard(linkLock_);
    linkPort_ = std::move(port);
    link_ = std::move(link);
    return S_OK;
}

HRESULT COrvelModStreamingDownload::sendPacket(const BYTE* packet, std::size_t length)
{
    com::ComPtr<IOrvelConnection> link;
    {
        std::lock_guard guard(linkLock_);
        link = link_;
    }
    if (!link) {
        return E_POINTER;
    }
    const HRESULT hr =
        link->Send(static_cast<LONG>(length), const_cast<BYTE*>(packet), eventStreamDownload, 0, 0, 0);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT COrvelModStreamingDownload::sendCodeAndByte(BYTE code, BYTE value)
{
    const BYTE packet[2] = {code, value};
    return sendPacket(packet, sizeof packet);
}

HRESULT COrvelModStreamingDownload::Hello(BYTE FeatureMask, BYTE minVersion, BYTE maxVersion)
{
    packet_[0] = 0x01;
    std::memcpy(packet_ + 1, kHostText, kHostTextLength);
    packet_[33] = maxVersion;
    packet_[34] = minVersion;
    packet_[35] = static_cast<BYTE>(FeatureMask | 0x01);
    return sendPacket(packet_, 36);
}

HRESULT COrvelModStreamingDownload::Read(ULONG address, USHORT length)
{
    packet_[0] = 0x03;
    putU32(packet_ + 1, address);
    packet_[5] = static_cast<BYTE>(length);
    packet_[6] = static_cast<BYTE>(length >> 8);
    return sendPacket(packet_, 7);
}

HRESULT COrvelModStreamingDownload::sendWrite(BYTE code, ULONG address, USHORT length, const BYTE* data)
{
    if (length > kMaxWriteData) {
        return E_FAIL;
    }
    if (data == nullptr && length != 0) {
        return E_POINTER;
    }
    packet_[0] = code;
    putU32(packet_ + 1, address);
    if (length != 0) {
        std::memcpy(packet_ + 5, data, length);
    }
    return sendPacket(packet_, std::size_t(length) + 5);
}

HRESULT COrvelModStreamingDownload::SimpleWrite(ULONG address, USHORT length, BYTE* Data)
{
    return sendWrite(0x05, address, length, Data);
}

HRESULT COrvelModStreamingDownload::StreamWrite(ULONG address, USHORT length, BYTE* Data)
{
    return sendWrite(0x07, address, length, Data);
}

HRESULT COrvelModStreamingDownload::UnlockSecurity(BYTE* password)
{
    if (password == nullptr) {
        return E_POINTER;
    }
    BYTE packet[9] = {0x0F};
    std::memcpy(packet + 1, password, 8);
    return sendPacket(packet, sizeof packet);
}

HRESULT COrvelModStreamingDownload::sendTable(BYTE code, BYTE first, USHORT length, const BYTE* data)
{
    if (data == nullptr) {
        return E_POINTER;
    }
    if (length > kMaxTableData) {
        return E_FAIL;
    }
    BYTE packet[kMaxTableData + 2];
    packet[0] = code;
    packet[1] = first;
    std::memcpy(packet + 2, data, length);
    return sendPacket(packet, std::size_t(length) + 2);
}

HRESULT COrvelModStreamingDownload::MIPartition(BYTE override, USHORT length, BYTE* Data)
{
    return sendTable(0x19, override, length, Data);
}

HRESULT COrvelModStreamingDownload::MIOpen(BYTE mode, USHORT length, BYTE* Data)
{
    return sendTable(0x1B, mode, length, Data);
}

} // namespace vemo::phone
