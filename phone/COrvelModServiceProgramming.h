// The service-programming module: single NV items (asynchronous and
// synchronous reads and writes, raw NV packets), the service programming
// code, the preferred roaming list in 120-byte chunks and the dialing plan
// (NV items 234, 235 and 236). Every member runs on its caller's thread;
// the synchronous ones block it for their time-outs. Transfers keep their
// buffers on the call's stack, so several may run through one module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "com/guid.h"
#include "com/registration.h"
#include "phone/COrvelPhone.h"
#include "phone/PhoneModule.h"

namespace vemo::phone {

inline constexpr HRESULT ORVEL_E_SPC_REJECTED = static_cast<HRESULT>(0x80042018);
inline constexpr HRESULT ORVEL_E_SPC_BAD_MODE = static_cast<HRESULT>(0x80042019);
inline constexpr HRESULT ORVEL_E_PRL_NO_REPLY = static_cast<HRESULT>(0x80042035);
inline constexpr HRESULT ORVEL_E_PRL_READ_FAILED = static_cast<HRESULT>(0x80042036);
inline constexpr HRESULT ORVEL_S_PRL_NOT_SUPPORTED = 0x00042037;
inline constexpr HRESULT ORVEL_E_PRL_TOO_MANY_TRIES = static_cast<HRESULT>(0x80042038);
inline constexpr HRESULT ORVEL_E_PRL_INVALID_FILE = static_cast<HRESULT>(0x80042039);
inline constexpr HRESULT ORVEL_E_PRL_INCOMPLETE = static_cast<HRESULT>(0x8004203A);
inline constexpr HRESULT ORVEL_E_PRL_DONE_EARLY = static_cast<HRESULT>(0x8004203B);
inline constexpr HRESULT ORVEL_E_PRL_REJECTED = static_cast<HRESULT>(0x8004203C);
inline constexpr HRESULT ORVEL_E_DIALPLAN_READ_FAILED = static_cast<HRESULT>(0x80042041);
inline constexpr HRESULT ORVEL_S_DIALPLAN_NOT_SUPPORTED = 0x00042043;
inline constexpr HRESULT ORVEL_E_DIALPLAN_NO_REPLY = static_cast<HRESULT>(0x80042044);
inline constexpr HRESULT ORVEL_E_DIALPLAN_INVALID_FILE = static_cast<HRESULT>(0x80042045);
inline constexpr HRESULT ORVEL_E_DIALPLAN_WRITE_FAILED = static_cast<HRESULT>(0x80042046);

// The roaming-list format a phone keeps, as the probe finds it.
enum class PhonePrlFormat { Compact = 1, Is683A = 2, None = 3 };

// The largest index byte an indexed NV item accepts, or nothing for an item
// read with all data bytes zero.
std::optional<unsigned> nvIndexLimit(USHORT item);

// The 133-byte NV read request of `item`; nothing when `index` is above the
// item's limit.
std::optional<Bytes> nvReadRequest(USHORT item, std::uint8_t index);

// The outcome of a roaming-list write the phone called complete (list
// status 1), by its NV status: 0 (stored), 6 and 8 S_OK; any other E_FAIL.
HRESULT prlWriteOutcome(std::uint16_t nvStatus);

class COrvelModServiceProgramming : public CPhoneModule<IOrvelModServiceProgramming, pmServiceProgramming> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModServiceProgramming, "Ketran.OrvelModServiceProgramming.1",
        "Ketran.OrvelModServiceProgramming", "OrvelModServiceProgramming Class", "Free"};

    static constexpr std::size_t kChunk = 120;
    static constexpr int kMaxTries = 2;

    HRESULT RequestNVItem(IUnknown* pUnknown, USHORT NVItem, BYTE newVal, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;
    // Judged by the reply's command and flag, read into room for any reply.
    // The code never reaches a trace or log.
    HRESULT SendSPC(IUnknown* pUnknown, BSTR SecurityCode, LONG useTunnelingDiag) override;
    HRESULT SendNVItem(IUnknown* pUnknown, USHORT NVItem, BYTE* Data, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;
    // Writes the list only when all of it arrived; out-of-step replies three
    // times running, and a list longer than any roaming list (65535 bytes),
    // are ORVEL_E_PRL_READ_FAILED.
    HRESULT RequestPRL(SHORT Index, IUnknown* PrlStream) override;
    // Sends a private copy (converted when the phone keeps the other
    // format); the caller's stream is only read.
    HRESULT SendPRL(SHORT Index, IUnknown* PrlStream) override;
    // The file is written only when every item was read.
    HRESULT RequestDialingPlan(IUnknown* prlUnkStream) override;
    HRESULT SendDialingPlan(IUnknown* prlUnkStream) override;
    HRESULT GetNVItem(USHORT NVItem, BYTE parameter, BYTE* nvItemData, SHORT* nvStatus) override;
    HRESULT SendNVPacket(BYTE* pPkt, SHORT RequesterInstanceId, ULONG RequesterCallbackCode) override;

    // 1 compact, 2 IS-683-A, 3 no roaming-list transfer; a failed call fails.
    HRESULT ProbePrlFormat(PhonePrlFormat& format);

private:
    // The caller's stream of a roaming-list send or a dialing-plan transfer:
    // E_FAIL without a connection, else as streamOf finds it.
    HRESULT connectedStream(IUnknown* unknown, com::ComPtr<IStream>& stream);
    HRESULT sendFor(const Bytes& request, SHORT instance, ULONG callback);
    // One synchronous NV read or write; `status` is the reply's status.
    HRESULT nvExchange(const Bytes& request, ULONG timeout, Bytes& reply, std::uint16_t& status);
    // The format a roaming-list transfer uses: S_OK with it, E_FAIL when the
    // probe failed, ORVEL_S_PRL_NOT_SUPPORTED when the phone moves none.
    HRESULT prlTransferFormat(PhonePrlFormat& format);
};

} // namespace vemo::phone
