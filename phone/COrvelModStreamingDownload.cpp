/*
 * Turns each streaming-download request into one packet built in a stack buffer and sends it
 * through the port's connection interface without waiting for a reply. put_Port queries the new
 * port for IOrvelPort and IOrvelConnection, gives the port to the base module, and swaps both
 * pointers in under linkLock_. sendPacket copies the connection out under that lock and sends with
 * the lock released. Every public request goes through sendBuilt, which hands a ByteWriter to a
 * builder from protocol/streaming.h. The write and table paths check the length and the pointer
 * before anything is built.
 */
#include "phone/COrvelModStreamingDownload.h"

namespace vemo::phone {

HRESULT COrvelModStreamingDownload::put_Port(IOrvelPort* newVal)
{
    com::ComPtr<IOrvelPort> port;
    com::ComPtr<IOrvelConnection> link;
    if (newVal != nullptr) {
        HRESULT hr = newVal->QueryInterface(IID_IOrvelPort, port.ReleaseAndGetVoidAddressOf());
        // E_NOINTERFACE is not an error: the module then ends up bound to no port, just as with a
        // null newVal.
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

HRESULT COrvelModStreamingDownload::sendPacket(std::span<const BYTE> packet)
{
    com::ComPtr<IOrvelConnection> link;
    {
        std::lock_guard guard(linkLock_);
        // The connection is copied under the lock and used outside it, so a concurrent put_Port
        // can replace link_ without the Send losing its object.
        link = link_;
    }
    if (!link) {
        return E_POINTER;
    }
    const HRESULT hr = link->Send(static_cast<LONG>(packet.size()), const_cast<BYTE*>(packet.data()),
        eventStreamDownload, 0, 0, 0);
    // Any success code from Send, such as S_FALSE, is reported to the caller as S_OK.
    return FAILED(hr) ? hr : S_OK;
}

template <class Build> HRESULT COrvelModStreamingDownload::sendBuilt(Build build)
{
    streaming::Packet packet;
    protocol::ByteWriter out(packet);
    build(out);
    return sendPacket(out.written());
}

HRESULT COrvelModStreamingDownload::sendCode(streaming::Code code)
{
    return sendBuilt([&](protocol::ByteWriter& out) { streaming::code(out, code); });
}

HRESULT COrvelModStreamingDownload::sendCodeAndByte(streaming::Code code, BYTE value)
{
    return sendBuilt([&](protocol::ByteWriter& out) { streaming::codeAndByte(out, code, value); });
}

HRESULT COrvelModStreamingDownload::Hello(BYTE FeatureMask, BYTE minVersion, BYTE maxVersion)
{
    return sendBuilt([&](protocol::ByteWriter& out) { streaming::hello(out, FeatureMask, minVersion, maxVersion); });
}

HRESULT COrvelModStreamingDownload::Read(ULONG address, USHORT length)
{
    return sendBuilt([&](protocol::ByteWriter& out) { streaming::read(out, address, length); });
}

HRESULT COrvelModStreamingDownload::sendWrite(streaming::Code code, ULONG address, USHORT length, const BYTE* data)
{
    // The length is checked before the pointer, so an oversized write fails with E_FAIL even when
    // data is null.
    if (length > kMaxWriteData) {
        return E_FAIL;
    }
    if (data == nullptr && length != 0) {
        return E_POINTER;
    }
    return sendBuilt([&](protocol::ByteWriter& out) { streaming::write(out, code, address, std::span(data, length)); });
}

HRESULT COrvelModStreamingDownload::SimpleWrite(ULONG address, USHORT length, BYTE* Data)
{
    return sendWrite(streaming::kSimpleWrite, address, length, Data);
}

HRESULT COrvelModStreamingDownload::StreamWrite(ULONG address, USHORT length, BYTE* Data)
{
    return sendWrite(streaming::kStreamWrite, address, length, Data);
}

HRESULT COrvelModStreamingDownload::UnlockSecurity(BYTE* password)
{
    if (password == nullptr) {
        return E_POINTER;
    }
    // The password is read as exactly 8 bytes, and the caller must supply that many.
    return sendBuilt([&](protocol::ByteWriter& out) { streaming::unlock(out, std::span<const BYTE, 8>(password, 8)); });
}

HRESULT COrvelModStreamingDownload::sendTable(streaming::Code code, BYTE first, USHORT length, const BYTE* data)
{
    // Unlike sendWrite, a null table is refused even at length zero, and the pointer check comes
    // before the size check.
    if (data == nullptr) {
        return E_POINTER;
    }
    if (length > kMaxTableData) {
        return E_FAIL;
    }
    return sendBuilt([&](protocol::ByteWriter& out) { streaming::table(out, code, first, std::span(data, length)); });
}

HRESULT COrvelModStreamingDownload::MIPartition(BYTE override, USHORT length, BYTE* Data)
{
    return sendTable(streaming::kPartitionTable, override, length, Data);
}

HRESULT COrvelModStreamingDownload::MIOpen(BYTE mode, USHORT length, BYTE* Data)
{
    return sendTable(streaming::kOpenMultiImage, mode, length, Data);
}

} // namespace vemo::phone
