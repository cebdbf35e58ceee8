// The phone a server connection is bound to, and its operations as calls
// of the phone component. Every operation throws _com_error on failure.
//
// Threads: used only by bodies running on the COM worker thread.
#pragma once

#include "com/com_ptr.h"
#include "interfaces/orvel_server.h"

// The phone component's codes for a phone in a download mode and a phone
// that is not there.
inline constexpr HRESULT VEMO_E_PHONE_IN_DOWNLOAD_MODE = static_cast<HRESULT>(0x8004202A);
inline constexpr HRESULT VEMO_E_PHONE_NOT_PRESENT = static_cast<HRESULT>(0x8004200A);

class CVEMOPhone {
public:
    // The version reply's size and the requests' time-out.
    static constexpr short kVersionReplySize = 56;
    static constexpr unsigned long kRequestTimeoutMs = 2000;

    CVEMOPhone() = default;
    virtual ~CVEMOPhone() = default;
    CVEMOPhone(const CVEMOPhone&) = delete;
    CVEMOPhone& operator=(const CVEMOPhone&) = delete;

    // Takes `phone` (a reference of its own), replacing any other; sends
    // `spc` when it is not null.
    virtual void Attach(IOrvelPhone* phone, const char* spc);
    virtual void Detach();

    // Download or stream-download mode: 0x8004202A; not ready: 0x8004200A.
    void CheckReady();
    // *responseSize: room on entry, the reply's length on return. The
    // request goes out at once; a failed exchange is explained by the
    // readiness check (so a phone that is away or in a download mode gives
    // its readiness code), which costs no round trip on the way that works.
    void SendSync(unsigned short size, const unsigned char* request, unsigned short* responseSize,
        unsigned char* response, unsigned long timeoutMs);
    // The 56-byte version reply; E_FAIL for a reply of any other size.
    void GetDiagVerno(unsigned char* buffer);
    // The byte 59 and `data`.
    void SendTmob(unsigned short length, const unsigned char* data, unsigned short* responseSize,
        unsigned char* response);
    void SendSpc(const char* spc);
    void GoOffline();
    void Reset();
    void Lock();
    void Unlock();

    IOrvelPhone* phone() const { return m_phone.Get(); }

private:
    // The bound phone; 0x8004200A when there is none.
    IOrvelPhone& present() const;

    vemo::com::ComPtr<IOrvelPhone> m_phone;
    // The phone's request interface, asked for once per phone.
    vemo::com::ComPtr<IOrvelConnection> m_connection;
};
