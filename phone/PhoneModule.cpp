/*
 * Holds the helpers every phone module shares: putting the tunnel prefix on a request, trimming a
 * text field from a reply, and the module base's port handling. The port pointer is kept under its
 * own mutex. Each request first copies the pointer out, then asks that copy for IOrvelConnection,
 * so a concurrent put_Port does not change the port a request already holds. Synchronous requests
 * size the reply buffer before sending and shrink it afterwards to the count the port reports.
 */
#include "phone/PhoneModule.h"

#include <algorithm>
#include <limits>

#include "com/out_value.h"

namespace vemo::phone {

// The request is taken by value, so the prefix goes in front of the caller's copy: {0x2B, 5}
// becomes the four prefix bytes followed by 0x2B, 5.
Bytes tunnelled(Bytes request, bool tunnel)
{
    if (tunnel) {
        request.insert(request.begin(), std::begin(kTunnelPrefix), std::end(kTunnelPrefix));
    }
    return request;
}

std::string fieldText(const std::uint8_t* field, std::size_t width)
{
    std::size_t length = 0;
    while (length < width && field[length] != 0) {
        ++length;
    }
    // Blanks are trimmed only after the NUL cut, so blanks just before a NUL are also dropped; an
    // all-blank field gives an empty string.
    while (length > 0 && field[length - 1] == ' ') {
        --length;
    }
    return std::string(reinterpret_cast<const char*>(field), length);
}

HRESULT CPhoneModuleBase::PhoneResponse(LONG, BYTE*)
{
    return S_OK;
}

HRESULT CPhoneModuleBase::get_ModuleType(enPhoneModule* pVal)
{
    return com::copyOut(type_, pVal);
}

HRESULT CPhoneModuleBase::put_Port(IOrvelPort* newVal)
{
    std::lock_guard guard(portLock_);
    port_ = newVal;
    return S_OK;
}

com::ComPtr<IOrvelPort> CPhoneModuleBase::port()
{
    std::lock_guard guard(portLock_);
    return port_;
}

com::ComPtr<IOrvelConnection> CPhoneModuleBase::connection()
{
    com::ComPtr<IOrvelConnection> result;
    // A port without IOrvelConnection leaves result null, which send and sendSync report as
    // E_FAIL.
    if (auto bound = port()) {
        bound.As(&result);
    }
    return result;
}

HRESULT CPhoneModuleBase::send(const Bytes& request)
{
    auto link = connection();
    if (!link) {
        return E_FAIL;
    }
    return link->Send(static_cast<LONG>(request.size()), const_cast<BYTE*>(request.data()), eventPhoneRaw, 0, -1, 0);
}

HRESULT CPhoneModuleBase::sendSync(const Bytes& request, ULONG timeout, std::size_t room, Bytes& reply, enEventCat cat)
{
    reply.clear();
    auto link = connection();
    if (!link) {
        return E_FAIL;
    }
    // The port takes the room as a SHORT, so a larger room is capped at 32767 before the buffer is
    // sized.
    room = std::min<std::size_t>(room, std::numeric_limits<SHORT>::max());
    reply.assign(room, 0);
    SHORT size = static_cast<SHORT>(room);
    const HRESULT hr = link->SendSync(static_cast<LONG>(request.size()), const_cast<BYTE*>(request.data()), cat, 0,
        timeout, &size, reply.data());
    // A negative size counts as nothing and a size above room is cut to room, so reply never holds
    // bytes beyond the buffer; the HRESULT is returned whatever the size.
    reply.resize(std::clamp<std::size_t>(size < 0 ? 0 : static_cast<std::size_t>(size), 0, room));
    return hr;
}

} // namespace vemo::phone
