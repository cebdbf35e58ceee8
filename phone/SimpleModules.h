// The diag, display, keys and statistics modules: small request builders
// over the port, and the two values (banner, antenna-aiming RSSI) kept
// from the phone's raw replies. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "com/guid.h"
#include "com/registration.h"
#include "phone/PhoneModule.h"
#include "protocol/diag_commands.h"

namespace vemo::phone {

inline constexpr CLSID CLSID_OrvelModDiag = com::makeGuid("73E704AB-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelModDisplay = com::makeGuid("73E704AA-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelModKeys = com::makeGuid("73E704AC-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelModStats = com::makeGuid("73E704AD-EED3-11D3-A096-00805F9B0C38");

// Success codes and errors of the modules.
inline constexpr HRESULT ORVEL_S_NV_PEEK_DONE = 0x00042047;
inline constexpr HRESULT ORVEL_E_NV_PEEK_FAILED = static_cast<HRESULT>(0x80042048);
inline constexpr HRESULT ORVEL_E_NV_PEEK_SECURITY = static_cast<HRESULT>(0x80042049);

class COrvelModDiag : public CPhoneModule<IOrvelModDiag, pmDiag> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModDiag, "Tessovar.OrvelPhoneModDiag.1",
        "Tessovar.OrvelPhoneModDiag", "OrvelModDiag Class", "Free"};

    HRESULT put_DiagLevel(LONG newVal) override;
    HRESULT put_LogMask(ULONG mask) override;
    HRESULT ErrorRecordClear(BYTE record, LONG useTunnelingDiag) override;
    // Reads in pieces of at most 32 bytes; a short or refused piece stops
    // the read with an error and leaves what was copied.
    HRESULT PeekNv(USHORT length, USHORT address, BYTE* buffer) override;
};

class COrvelModDisplay : public CPhoneModule<IOrvelModDisplay, pmDisplay> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModDisplay, "Tessovar.OrvelPhoneModDisplay.1",
        "Tessovar.OrvelPhoneModDisplay", "OrvelModDisplay Class", "Free"};

    HRESULT PhoneResponse(LONG PacketSize, BYTE* Data) override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT get_Banner(BSTR* pVal) override;
    HRESULT put_Banner(BSTR newVal) override;

private:
    std::mutex bannerLock_;
    com::Bstr banner_;
};

class COrvelModKeys : public CPhoneModule<IOrvelModKeys, pmKeys> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModKeys, "Tessovar.OrvelPhoneModKeys.1",
        "Tessovar.OrvelPhoneModKeys", "OrvelModKeys Class", "Free"};

    static constexpr std::size_t kMaxDigits = 32;

    // A number longer than the request's 32 digits is refused (E_INVALIDARG).
    HRESULT Dial(IUnknown* pUnknown, BSTR PhoneNumber, SHORT ServiceOption) override;
    HRESULT PressKey(LONG) override { return S_OK; }
    HRESULT PressNumberKey(LONG) override { return S_OK; }
    HRESULT PressSendKey() override { return S_OK; }
    HRESULT PressEndKey() override { return S_OK; }
    HRESULT HangUp(IUnknown* pUnknown) override;
};

class COrvelModStats : public CPhoneModule<IOrvelModStats, pmStats> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModStats, "Tessovar.OrvelModStats.1",
        "Tessovar.OrvelModStats", "OrvelModStats Class", "Free"};

    HRESULT PhoneResponse(LONG PacketSize, BYTE* Data) override;
    HRESULT RequestTAGraph(IUnknown*) override { return send({protocol::DIAG_TAGRAPH_F}); }
    HRESULT RequestStatus(IUnknown*) override { return send({protocol::DIAG_STATE_F}); }
    HRESULT RequestAntennaAimingRSSI(IUnknown*) override { return send({protocol::DIAG_GET_RSSI_F}); }
    HRESULT get_AntennaAimingRSSI(USHORT* pVal) override;

private:
    std::atomic<USHORT> rssi_{0};
};

} // namespace vemo::phone
