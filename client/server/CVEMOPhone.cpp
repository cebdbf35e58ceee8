/*
 * Wraps the phone a connection is bound to, together with its IOrvelConnection request interface,
 * which Attach sets up. Every operation reports failure by throwing _com_error. SendSync is the
 * raw exchange, and GetDiagVerno and SendTmob build their requests and send them through it. When
 * a step fails, CheckReady is run so that a missing phone or one in download mode gives its own
 * code.
 */
#include "client/server/CVEMOPhone.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "com/bstr.h"
#include "com/com_error.h"
#include "interfaces/orvel_modules.h"

using vemo::com::check;

void CVEMOPhone::Attach(IOrvelPhone* phone, const char* spc)
{
    // The old connection is dropped before the phone changes, so m_connection never belongs to a
    // previous phone.
    m_connection.Reset();
    m_phone = phone;
    if (m_phone) {
        // If the phone lacks the connection interface, m_connection stays null and SendSync later
        // throws.
        m_phone.As(&m_connection);
    }
    if (spc != nullptr) {
        SendSpc(spc);
    }
}

void CVEMOPhone::Detach()
{
    m_connection.Reset();
    m_phone.Reset();
}

IOrvelPhone& CVEMOPhone::present() const
{
    if (!m_phone) {
        _com_issue_error(VEMO_E_PHONE_NOT_PRESENT);
    }
    return *m_phone.Get();
}

void CVEMOPhone::CheckReady()
{
    IOrvelPhone& bound = present();
    enPhoneMode mode = modeNone;
    check(bound.get_PhoneMode(&mode));
    if (mode == modeDownload || mode == modeStreamDownload) {
        _com_issue_error(VEMO_E_PHONE_IN_DOWNLOAD_MODE);
    }
    enPhoneStatus status = phoneStatusNone;
    check(bound.get_PhoneStatus(&status));
    if (status != phoneStatusReady) {
        _com_issue_error(VEMO_E_PHONE_NOT_PRESENT);
    }
}

void CVEMOPhone::SendSync(unsigned short size, const unsigned char* request, unsigned short* responseSize,
    unsigned char* response, unsigned long timeoutMs)
{
    if (request == nullptr || responseSize == nullptr || response == nullptr) {
        _com_issue_error(E_POINTER);
    }
    if (!m_connection) {
        // CheckReady throws the readiness code first; only a ready phone without the interface
        // gives E_NOINTERFACE.
        CheckReady();
        _com_issue_error(E_NOINTERFACE);
    }
    // The interface counts the room in a signed 16-bit value.
    SHORT room = static_cast<SHORT>(std::min<unsigned>(*responseSize, 0x7FFF));
    // Room above 0x7FFF is clamped, so 40000 is sent as 32767.
    const HRESULT hr = m_connection->SendSync(size, const_cast<unsigned char*>(request), eventPhoneRaw, 0,
        static_cast<ULONG>(timeoutMs), &room, response);
    if (FAILED(hr)) {
        *responseSize = 0;
        // A phone that is away or in download mode replaces hr with its readiness code.
        CheckReady();
        _com_issue_error(hr);
    }
    *responseSize = static_cast<unsigned short>(std::max<SHORT>(room, 0));
}

void CVEMOPhone::GetDiagVerno(unsigned char* buffer)
{
    if (buffer == nullptr) {
        _com_issue_error(E_POINTER);
    }
    CheckReady();
    // Zeroing the buffer first means any bytes the reply does not fill stay 0.
    std::memset(buffer, 0, kVersionReplySize);
    const unsigned char request = 0;
    unsigned short size = kVersionReplySize;
    SendSync(1, &request, &size, buffer, kRequestTimeoutMs);
    if (size != kVersionReplySize) {
        _com_issue_error(E_FAIL);
    }
}

void CVEMOPhone::SendTmob(unsigned short length, const unsigned char* data, unsigned short* responseSize,
    unsigned char* response)
{
    // 0xFFFF is refused because length + 1 would be 65536, which wraps to 0 in the unsigned short
    // size.
    if (length == 0xFFFF || (length != 0 && data == nullptr)) {
        _com_issue_error(E_INVALIDARG);
    }
    CheckReady();
    std::vector<unsigned char> request(length + 1u);
    // For example, 3 bytes of data make the 4-byte request 59, d0, d1, d2.
    request[0] = 59;
    if (length != 0) {
        std::memcpy(request.data() + 1, data, length);
    }
    SendSync(static_cast<unsigned short>(request.size()), request.data(), responseSize, response, kRequestTimeoutMs);
}

void CVEMOPhone::SendSpc(const char* spc)
{
    IOrvelPhone& bound = present();
    if (spc == nullptr) {
        _com_issue_error(E_POINTER);
    }
    vemo::com::ComPtr<IOrvelPhoneModule> module;
    // The phone's service-programming module, at index 0, carries the code.
    check(bound.GetPhoneModule(pmServiceProgramming, 0, module.GetAddressOf()));
    vemo::com::ComPtr<IOrvelModServiceProgramming> programming;
    check(module.As(&programming));
    vemo::com::Bstr code{std::string_view(spc)};
    check(programming->SendSPC(nullptr, code.get(), 0));
}

void CVEMOPhone::GoOffline()
{
    check(present().put_PhoneMode(modeDiagnosticOffline));
}

void CVEMOPhone::Reset()
{
    check(present().put_PhoneMode(modeReset));
}

void CVEMOPhone::Lock()
{
    check(present().LockPhone(lockModeFail));
}

void CVEMOPhone::Unlock()
{
    check(present().UnlockPhone());
}
