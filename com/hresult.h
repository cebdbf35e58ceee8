// HRESULT, the result of every interface call: the sign bit says failure,
// bits 16..28 the facility, the low 16 bits the code. The codes below are
// the ones the system's code tests, returns or reports, with their usual
// values, so that a code read from a log or a peer means what it meant.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

using HRESULT = std::int32_t;
using SCODE = HRESULT;

// Only the sign bit is tested, so S_FALSE and every other non-negative code count as success; code
// that needs S_OK itself compares against it.
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
// The exact opposite of SUCCEEDED: true precisely when the severity bit is set.
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// Severity lands in bit 31, facility is masked to 13 bits at 16..28 and code to 16 bits, and any
// excess is dropped silently; only the low bit of severity survives the shift, so a severity of 2
// leaves bit 31 clear. E.g. MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, 5) is 0x80070005, the
// value of E_ACCESSDENIED.
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code)
{
    return static_cast<HRESULT>((static_cast<std::uint32_t>(severity) << 31)
        | ((static_cast<std::uint32_t>(facility) & 0x1FFFu) << 16) | (static_cast<std::uint32_t>(code) & 0xFFFFu));
}
// The low 16 bits whatever the facility: for E_INVALIDARG (0x80070057) it is 0x57, the Win32
// number 87.
constexpr unsigned HRESULT_CODE(HRESULT hr)
{
    return static_cast<std::uint32_t>(hr) & 0xFFFFu;
}
constexpr unsigned HRESULT_FACILITY(HRESULT hr)
{
    // Bits 29 and 30 are masked off along with the severity, so they never show in the facility.
    return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFFu;
}
constexpr unsigned HRESULT_SEVERITY(HRESULT hr)
{
    // Shifting the unsigned form leaves 0 or 1, never a sign-extended value.
    return static_cast<std::uint32_t>(hr) >> 31;
}
// SCODE is the same type as HRESULT, so these just forward.
constexpr unsigned SCODE_CODE(SCODE sc)
{
    return HRESULT_CODE(sc);
}
constexpr unsigned SCODE_FACILITY(SCODE sc)
{
    return HRESULT_FACILITY(sc);
}

inline constexpr unsigned SEVERITY_SUCCESS = 0;
inline constexpr unsigned SEVERITY_ERROR = 1;

// Facility numbers as HRESULT_FACILITY reports them; systemMessageText tests for FACILITY_WIN32 to
// send a code on to its Win32 table.
inline constexpr unsigned FACILITY_NULL = 0;
inline constexpr unsigned FACILITY_RPC = 1;
inline constexpr unsigned FACILITY_DISPATCH = 2;
inline constexpr unsigned FACILITY_STORAGE = 3;
// Codes under FACILITY_ITF are defined by each interface for itself, so the same value may mean
// different things depending on which interface returned it.
inline constexpr unsigned FACILITY_ITF = 4;
inline constexpr unsigned FACILITY_WIN32 = 7;
inline constexpr unsigned FACILITY_WINDOWS = 8;

// The Win32 error of an unreachable machine or server.
inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

// A Win32 error number as an HRESULT (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    // The cast decides the case: 0 returns S_OK, and a number whose top bit is set, already
    // negative as an HRESULT, passes through unchanged. Any other number becomes a Win32-facility
    // failure keeping only its low 16 bits; e.g. RPC_S_SERVER_UNAVAILABLE (1722, 0x6BA) gives
    // 0x800706BA.
    return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                            : MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, error);
}

// The literals are unsigned in the headers the system was written against;
// here they are stored as the signed HRESULT they denote.
#define VEMO_HRESULT(value) static_cast<HRESULT>(static_cast<std::uint32_t>(value))

inline constexpr HRESULT S_OK = 0;
// A success code distinct from S_OK; SUCCEEDED accepts it, and systemMessageText reads it as the
// bare Win32 number 1.
inline constexpr HRESULT S_FALSE = 1;
// Same value as S_OK, so either compares equal to a plain success.
inline constexpr HRESULT NOERROR = 0;

// Generic failures in FACILITY_NULL, except the four from E_ACCESSDENIED on, which are Win32
// errors 5, 6, 14 and 87 in FACILITY_WIN32 and so equal HRESULT_FROM_WIN32 of those numbers.
inline constexpr HRESULT E_UNEXPECTED = VEMO_HRESULT(0x8000FFFFu);
inline constexpr HRESULT E_NOTIMPL = VEMO_HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = VEMO_HRESULT(0x80004002u);
inline constexpr HRESULT E_POINTER = VEMO_HRESULT(0x80004003u);
inline constexpr HRESULT E_ABORT = VEMO_HRESULT(0x80004004u);
inline constexpr HRESULT E_FAIL = VEMO_HRESULT(0x80004005u);
inline constexpr HRESULT E_ACCESSDENIED = VEMO_HRESULT(0x80070005u);
inline constexpr HRESULT E_HANDLE = VEMO_HRESULT(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = VEMO_HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = VEMO_HRESULT(0x80070057u);

// Class factory, registry and class-loading failures, all in FACILITY_ITF.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = VEMO_HRESULT(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = VEMO_HRESULT(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = VEMO_HRESULT(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = VEMO_HRESULT(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = VEMO_HRESULT(0x80040152u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = VEMO_HRESULT(0x80040154u);
inline constexpr HRESULT REGDB_E_IIDNOTREG = VEMO_HRESULT(0x80040155u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = VEMO_HRESULT(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = VEMO_HRESULT(0x800401F3u);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = VEMO_HRESULT(0x800401FDu);
inline constexpr HRESULT CO_E_DLLNOTFOUND = VEMO_HRESULT(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = VEMO_HRESULT(0x800401F9u);
// These two sit in FACILITY_WINDOWS (8), not FACILITY_ITF.
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = VEMO_HRESULT(0x80080005u);
inline constexpr HRESULT CO_E_SERVER_STOPPING = VEMO_HRESULT(0x80080008u);
// A success code despite its place among failures: its sign bit is clear, so FAILED is false for
// it.
inline constexpr HRESULT CO_S_NOTALLINTERFACES = VEMO_HRESULT(0x00080012u);
// Shares its value, 0x80040201, with CONNECT_E_ADVISELIMIT, so a switch cannot hold both as cases
// and the value alone does not tell them apart.
inline constexpr HRESULT SELFREG_E_CLASS = VEMO_HRESULT(0x80040201u);

// Failures in FACILITY_RPC (1); systemMessageText gives RPC_E_TIMEOUT the same text as Win32 error
// 1460.
inline constexpr HRESULT RPC_E_DISCONNECTED = VEMO_HRESULT(0x80010108u);
inline constexpr HRESULT RPC_E_SERVERFAULT = VEMO_HRESULT(0x80010105u);
inline constexpr HRESULT RPC_E_TIMEOUT = VEMO_HRESULT(0x8001011Fu);
inline constexpr HRESULT RPC_E_CHANGED_MODE = VEMO_HRESULT(0x80010106u);

// Failures in FACILITY_DISPATCH (2).
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = VEMO_HRESULT(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = VEMO_HRESULT(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = VEMO_HRESULT(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = VEMO_HRESULT(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = VEMO_HRESULT(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = VEMO_HRESULT(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = VEMO_HRESULT(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = VEMO_HRESULT(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = VEMO_HRESULT(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = VEMO_HRESULT(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = VEMO_HRESULT(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = VEMO_HRESULT(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = VEMO_HRESULT(0x8002000Fu);

// Failures in FACILITY_STORAGE (3); several of their texts in systemMessageText keep a %1
// placeholder for a name.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = VEMO_HRESULT(0x80030001u);
inline constexpr HRESULT STG_E_FILENOTFOUND = VEMO_HRESULT(0x80030002u);
inline constexpr HRESULT STG_E_PATHNOTFOUND = VEMO_HRESULT(0x80030003u);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = VEMO_HRESULT(0x80030004u);
inline constexpr HRESULT STG_E_ACCESSDENIED = VEMO_HRESULT(0x80030005u);
inline constexpr HRESULT STG_E_INVALIDHANDLE = VEMO_HRESULT(0x80030006u);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = VEMO_HRESULT(0x80030008u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = VEMO_HRESULT(0x80030009u);
inline constexpr HRESULT STG_E_NOMOREFILES = VEMO_HRESULT(0x80030012u);
inline constexpr HRESULT STG_E_DISKISWRITEPROTECTED = VEMO_HRESULT(0x80030013u);
inline constexpr HRESULT STG_E_SEEKERROR = VEMO_HRESULT(0x80030019u);
inline constexpr HRESULT STG_E_WRITEFAULT = VEMO_HRESULT(0x8003001Du);
inline constexpr HRESULT STG_E_READFAULT = VEMO_HRESULT(0x8003001Eu);
inline constexpr HRESULT STG_E_SHAREVIOLATION = VEMO_HRESULT(0x80030020u);
inline constexpr HRESULT STG_E_LOCKVIOLATION = VEMO_HRESULT(0x80030021u);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = VEMO_HRESULT(0x80030050u);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = VEMO_HRESULT(0x80030057u);
inline constexpr HRESULT STG_E_MEDIUMFULL = VEMO_HRESULT(0x80030070u);
inline constexpr HRESULT STG_E_PROPSETMISMATCHED = VEMO_HRESULT(0x800300F0u);
inline constexpr HRESULT STG_E_ABNORMALAPIEXIT = VEMO_HRESULT(0x800300FAu);
inline constexpr HRESULT STG_E_INVALIDHEADER = VEMO_HRESULT(0x800300FBu);
inline constexpr HRESULT STG_E_INVALIDNAME = VEMO_HRESULT(0x800300FCu);
inline constexpr HRESULT STG_E_UNKNOWN = VEMO_HRESULT(0x800300FDu);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = VEMO_HRESULT(0x800300FEu);
inline constexpr HRESULT STG_E_INVALIDFLAG = VEMO_HRESULT(0x800300FFu);
inline constexpr HRESULT STG_E_INUSE = VEMO_HRESULT(0x80030100u);
inline constexpr HRESULT STG_E_NOTCURRENT = VEMO_HRESULT(0x80030101u);
inline constexpr HRESULT STG_E_REVERTED = VEMO_HRESULT(0x80030102u);
inline constexpr HRESULT STG_E_CANTSAVE = VEMO_HRESULT(0x80030103u);
inline constexpr HRESULT STG_E_OLDFORMAT = VEMO_HRESULT(0x80030104u);
inline constexpr HRESULT STG_E_OLDDLL = VEMO_HRESULT(0x80030105u);
inline constexpr HRESULT STG_E_SHAREREQUIRED = VEMO_HRESULT(0x80030106u);
inline constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = VEMO_HRESULT(0x80030107u);
inline constexpr HRESULT STG_E_EXTANTMARSHALLINGS = VEMO_HRESULT(0x80030108u);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = VEMO_HRESULT(0x80030109u);
inline constexpr HRESULT STG_E_BADBASEADDRESS = VEMO_HRESULT(0x80030110u);
inline constexpr HRESULT STG_E_DOCFILETOOLARGE = VEMO_HRESULT(0x80030111u);
inline constexpr HRESULT STG_E_NOTSIMPLEFORMAT = VEMO_HRESULT(0x80030112u);
inline constexpr HRESULT STG_E_INCOMPLETE = VEMO_HRESULT(0x80030201u);
inline constexpr HRESULT STG_E_TERMINATED = VEMO_HRESULT(0x80030202u);
// Another success code in the storage facility; systemMessageText has no text for it, because it
// is positive but above 0xFFFF.
inline constexpr HRESULT STG_S_CONVERTED = VEMO_HRESULT(0x00030200u);

inline constexpr HRESULT CONNECT_E_NOCONNECTION = VEMO_HRESULT(0x80040200u);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = VEMO_HRESULT(0x80040201u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = VEMO_HRESULT(0x80040202u);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = VEMO_HRESULT(0x80040203u);

namespace vemo::com {

// The system's message text for an HRESULT, as the message table gives it
// (without the line end), or nullptr when the table has none.
const char* systemMessageText(HRESULT hr);

} // namespace vemo::com
