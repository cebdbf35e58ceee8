/*
 * Keeps the phone's latest version, status, state, ESN, build-id and tunnelled second-processor
 * version replies and serves them as typed properties and derived texts. PhoneResponse sorts
 * packets by their first byte and copies each reply, command byte included, into a fixed-size
 * record, so every offset constant counts from that byte. Apart from the two NV version getters,
 * which query the phone, each getter reads records_ through recordValue or recordText under
 * recordsLock_. Start and Stop both reset the records.
 */
#include "phone/COrvelModPhoneInfo.h"

#include <cstring>
#include <utility>

#include "com/out_value.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::phone {
namespace {

using protocol::loadU16;
using protocol::loadU32;

// The width follows T alone: one-byte types take the byte as is, two-byte types go through loadU16
// and wider ones through loadU32.
template <class T> T readField(const std::uint8_t* bytes)
{
    if constexpr (sizeof(T) == 1) {
        return static_cast<T>(bytes[0]);
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(loadU16(bytes));
    } else {
        return static_cast<T>(loadU32(bytes));
    }
}

// Offsets of the version record.
constexpr std::size_t kCompilationDate = 1;
// Text fields sit back to back at fixed widths: dates take 11 bytes (1 to 11, 20 to 30), times
// take 8 (12 to 19, 31 to 38) and the version directory takes 39 to 46; the firmware revision
// fills bytes 50 and 51.
constexpr std::size_t kCompilationTime = 12;
constexpr std::size_t kReleaseDate = 20;
constexpr std::size_t kReleaseTime = 31;
constexpr std::size_t kVersionDirectory = 39;
constexpr std::size_t kStationClassMark = 47;
constexpr std::size_t kCaiRevision = 48;
constexpr std::size_t kMobileModel = 49;
constexpr std::size_t kFirmwareRevision = 50;
constexpr std::size_t kSlotCycleIndex = 52;
constexpr std::size_t kVocoderMajor = 53;
constexpr std::size_t kVocoderMinor = 54;

// Offsets of the status record.
constexpr std::size_t kDemodulator = 1;
// Two-byte fields may start at odd offsets, such as kRxState at 23 and kPilotBase at 37;
// kPowerLevel at 47 is the last byte of the 48-byte record.
constexpr std::size_t kDecoder = 2;
constexpr std::size_t kInterleaver = 3;
constexpr std::size_t kStatusEsn = 4;
constexpr std::size_t kRfMode = 8;
constexpr std::size_t kAnalogMin1 = 10;
constexpr std::size_t kDigitalMin1 = 14;
constexpr std::size_t kAnalogMin2 = 18;
constexpr std::size_t kDigitalMin2 = 20;
constexpr std::size_t kRxState = 23;
constexpr std::size_t kGoodFrames = 25;
constexpr std::size_t kAnalogGood = 26;
constexpr std::size_t kAnalogBad = 28;
constexpr std::size_t kWordSync = 30;
constexpr std::size_t kEntryReason = 32;
constexpr std::size_t kCenterChannel = 34;
constexpr std::size_t kCodeChannel = 36;
constexpr std::size_t kPilotBase = 37;
constexpr std::size_t kSystemId = 39;
constexpr std::size_t kNetworkId = 41;
constexpr std::size_t kLocationArea = 43;
constexpr std::size_t kAnalogRssi = 45;
constexpr std::size_t kPowerLevel = 47;

constexpr std::size_t kVersionDirectoryWidth = 8;
// A received build id shows at most this many characters in place of the eight-byte version
// directory.
constexpr std::size_t kBuildIdShown = 31;

} // namespace

// ------------------------------------------------------------ texts

std::string minAsText(std::uint16_t min2, std::uint32_t min1)
{
    // Each decimal digit k of a coded group prints as kDigits[k], that is k + 1, with 9 printed as
    // 0.
    static constexpr char kDigits[] = "1234567890";
    if (min1 == 0) {
        return {};
    }
    // The area is the low ten bits of MIN2; MIN1 holds the exchange in bits 14 to 23, the fourth
    // digit in bits 10 to 13 and the last group in bits 0 to 9. Area 443, exchange 443, fourth 5
    // and last 12 give "(554) 554-5123".
    const unsigned area = min2 & 0x3FFu;
    const unsigned first = (min1 >> 14) & 0x3FFu;
    const unsigned fourth = (min1 >> 10) & 0xFu;
    const unsigned last = min1 & 0x3FFu;
    if (area > 999 || first > 999 || last > 999 || fourth == 0 || fourth > 10) {
        return {};
    }
    const auto group = [](unsigned v) {
        return std::string{kDigits[v / 100], kDigits[(v / 10) % 10], kDigits[v % 10]};
    };
    // The fourth digit is stored as 1 to 10, with 10 meaning 0; the check above turns away 0 and
    // anything over 10.
    const char fourthDigit = fourth == 10 ? '0' : static_cast<char>('0' + fourth);
    return "(" + group(area) + ") " + group(first) + "-" + fourthDigit + group(last);
}

std::string stateText(int number)
{
    struct Entry {
        int number;
        const char* text;
    };
    static constexpr Entry kTable[] = {
        {11100, "Entering CDMA"},
        {11101, "Sync Channel"},
        {11102, "Paging Channel"},
        {11103, "Traffic Channel Initialization"},
        {11104, "Traffic Channel"},
        {11105, "Exit"},
        {11200, "No Service (either mode)"},
        {11201, "Initialization (Analog)"},
        {11202, "Idle (Analog)"},
        {11203, "Voice Channel Initialization (Analog)"},
        {11204, "Waiting for Order (Analog)"},
        {11205, "Waiting For Answer (Analog)"},
        {11206, "Conversation (Analog)"},
        {11207, "Release (Analog)"},
        {11208, "System Access (Analog)"},
        {11300, "No Service (either mode)"},
        {11301, "Initialization (CDMA)"},
        {11302, "Idle (CDMA)"},
        {11303, "Voice Channel Initialization (CDMA)"},
        {11304, "Waiting for Order (CDMA)"},
        {11305, "Waiting for Answer (CDMA)"},
        {11306, "Conversation (CDMA)"},
        {11307, "Release (CDMA)"},
        {11308, "Update Overhead Information (CDMA)"},
        {11309, "Mobile Station Origination Attempt (CDMA)"},
        {11310, "Page Response (CDMA)"},
        {11311, "Order/Message Response (CDMA)"},
        {11312, "Registration Access (CDMA)"},
        {11313, "Message Transmission (CDMA)"},
    };
    // Linear search; an absent number gives empty text. The hundreds pick the group: 111xx for
    // digital RX process states, 112xx and 113xx for the two halves of the phone state byte.
    for (const auto& entry : kTable) {
        if (entry.number == number) {
            return std::string(entry.text).substr(0, 44);
        }
    }
    return {};
}

std::string phoneStateName(std::uint8_t state)
{
    // The high bit picks the half: 0x02 gives 11202, "Idle (Analog)", and 0x82 gives 11302, "Idle
    // (CDMA)".
    return state < 0x80 ? stateText(11200 + state) : stateText(11300 + (state - 0x80));
}

std::string rxProcessStateName(std::int16_t state)
{
    // A negative state lands below 11100, where no row exists, so its text is empty.
    return stateText(11100 + state);
}

std::string modelName(std::uint8_t model)
{
    if (model == 0) {
        return "Unrecognized";
    }
    // Placeholder names by model number; a model without a row has no
    // name. Rows are added here as models are met.
    struct Entry {
        std::uint8_t model;
        const char* name;
    };
    static constexpr Entry kTable[] = {
        {1, "Reference Board 1"},
        {2, "Reference Board 2"},
        {3, "Handset Model 3"},
        {4, "Handset Model 4"},
        {5, "Handset Model 5"},
        {14, "Handset Model 14"},
        {18, "Handset Model 18"},
        {25, "Handset Model 25"},
        {30, "Handset Model 30"},
        {40, "Handset Model 40"},
        {50, "Handset Model 50"},
        {100, "Handset Model 100"},
    };
    for (const auto& entry : kTable) {
        if (entry.model == model) {
            return std::string(entry.name).substr(0, 24);
        }
    }
    return {};
}

std::string chipRevisionName(std::uint8_t major, std::uint8_t minor)
{
    // A major byte of 0 to 15 names the revision alone; above that the
    // pair does. Placeholder names; unlisted values are "Unknown".
    struct Entry {
        unsigned key;
        const char* name;
    };
    static constexpr Entry kByMajor[] = {
        {1, "Chip Revision 1"},
        {2, "Chip Revision 2"},
        {3, "Chip Revision 3"},
        {4, "Chip Revision 4"},
        {5, "Chip Revision 5"},
        {8, "Chip Revision 8"},
    };
    static constexpr Entry kByPair[] = {
        {0x1000, "Chip Revision 16.0"},
        {0x1001, "Chip Revision 16.1"},
        {0x2000, "Chip Revision 32.0"},
        {0x2101, "Chip Revision 33.1"},
    };
    if (major <= 15) {
        for (const auto& entry : kByMajor) {
            if (entry.key == major) {
                return entry.name;
            }
        }
        return "Unknown";
    }
    // Example: major 33 and minor 1 make 0x2101, "Chip Revision 33.1"; major 16 and minor 2 make
    // 0x1002, which has no row and gives "Unknown".
    const unsigned pair = major * 256u + minor;
    for (const auto& entry : kByPair) {
        if (entry.key == pair) {
            return entry.name;
        }
    }
    return "Unknown";
}

// ------------------------------------------------------------ module

void COrvelModPhoneInfo::reset()
{
    // A fresh Records zeroes every byte record, empties the build id, clears buildIdReceived and
    // sets the ESN to 0xFFFFFFFF.
    std::lock_guard guard(recordsLock_);
    records_ = Records{};
}

HRESULT COrvelModPhoneInfo::Start()
{
    reset();
    return S_OK;
}

HRESULT COrvelModPhoneInfo::Stop()
{
    reset();
    return S_OK;
}

template <class T, class Read> HRESULT COrvelModPhoneInfo::recordValue(T* pVal, Read read)
{
    // A null out pointer is refused before locking; static_cast then fits the picked value to T,
    // so a one-byte state read into a USHORT keeps its value.
    if (pVal == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(recordsLock_);
    *pVal = static_cast<T>(read(records_));
    return S_OK;
}

template <class Make> HRESULT COrvelModPhoneInfo::recordText(BSTR* pVal, Make make)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    std::string text;
    {
        std::lock_guard guard(recordsLock_);
        // The text is built from a const view under the lock, and the BSTR copy below runs after
        // the lock is released.
        text = make(std::as_const(records_));
    }
    return com::copyText(text, pVal);
}

HRESULT COrvelModPhoneInfo::PhoneResponse(LONG PacketSize, BYTE* Data)
{
    // Null or empty packets are ignored; every path returns S_OK, unknown command codes included.
    if (Data == nullptr || PacketSize <= 0) {
        return S_OK;
    }
    const std::size_t size = static_cast<std::size_t>(PacketSize);
    std::lock_guard guard(recordsLock_);
    auto& r = records_;
    switch (Data[0]) {
    case protocol::DIAG_VERNO_F:
        // Extra bytes are ignored; a short reply zeroes the record so getters report zeros, not an
        // earlier reply's values.
        if (size >= kVersionSize) {
            std::memcpy(r.version.data(), Data, kVersionSize);
        } else {
            r.version.fill(0);
        }
        break;
    // Needs the command byte plus four ESN bytes; a shorter reply sets the ESN to 0, not back to
    // 0xFFFFFFFF.
    case protocol::DIAG_ESN_F: r.esn = size >= 5 ? loadU32(Data + 1) : 0; break;
    case protocol::DIAG_STATUS_F:
        if (size >= kStatusSize) {
            std::memcpy(r.status.data(), Data, kStatusSize);
            // A full status reply also refreshes the ESN from bytes 4 to 7; a short one zeroes the
            // status but keeps the ESN.
            r.esn = loadU32(Data + kStatusEsn);
        } else {
            r.status.fill(0);
        }
        break;
    case protocol::DIAG_NV_READ_F:
        // Only a parsed reply of exactly kPacketSize bytes, for the ESN item with a done status,
        // changes the ESN; other NV read replies change nothing.
        if (const auto nv = protocol::nv::parseReply({Data, size}, protocol::DIAG_NV_READ_F); nv
            && size == protocol::nv::kPacketSize && nv->item == protocol::nv::kEsnItem
            && nv->status == protocol::nv::kStatusDone) {
            r.esn = loadU32(nv->data.data());
        }
        break;
    case protocol::DIAG_STATE_F:
        if (size >= kStateSize) {
            std::memcpy(r.state.data(), Data, kStateSize);
        } else {
            r.state.fill(0);
        }
        break;
    case protocol::kDiagTunnel:
        // The second processor's version reply behind the tunnel prefix.
        if (size >= 4 + kVersionSize && std::memcmp(Data, kTunnelPrefix, 4) == 0 && Data[4] == protocol::DIAG_VERNO_F) {
            std::memcpy(r.mspVersion.data(), Data + 4, kVersionSize);
        }
        break;
    case protocol::DIAG_EXT_BUILD_ID_F:
        if (size >= kBuildIdHeader) {
            std::memcpy(r.buildIdHeader.data(), Data, kBuildIdHeader);
            // The text runs from byte 12 to the end: a 40-byte reply gives 28 bytes and a 13-byte
            // reply gives one. Text over kBuildIdText bytes is dropped, yet the reply still counts
            // as received.
            const std::size_t textSize = size - 12;
            r.buildId = textSize <= kBuildIdText ? std::string(reinterpret_cast<const char*>(Data + 12), textSize)
                                                 : std::string();
            r.buildIdReceived = true;
        } else {
            // The old text stays, but with the flag cleared get_VersionDirectory no longer shows
            // it.
            r.buildIdHeader.fill(0);
            r.buildIdReceived = false;
        }
        break;
    default: break;
    }
    return S_OK;
}

HRESULT COrvelModPhoneInfo::nvVersionByte(std::uint16_t item, BYTE* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = 0;
    if (!connection()) {
        return E_FAIL;
    }
    const auto request = protocol::nv::request(protocol::DIAG_NV_READ_F, item);
    Bytes reply;
    // Asks the phone directly and waits for the reply; the records are not touched, so no lock is
    // held. Any failure leaves *pVal at 0.
    const HRESULT hr = sendSync(Bytes(request.begin(), request.end()), 2000, protocol::nv::kPacketSize, reply);
    if (FAILED(hr)) {
        return hr;
    }
    // A reply too short to hold the data byte answers nothing.
    if (reply.size() < 4) {
        return E_FAIL;
    }
    *pVal = reply[3];
    return hr;
}

HRESULT COrvelModPhoneInfo::get_NvMajorVer(BYTE* pVal)
{
    return nvVersionByte(2, pVal);
}

HRESULT COrvelModPhoneInfo::get_NvMinorVer(BYTE* pVal)
{
    return nvVersionByte(3, pVal);
}

template <class T> HRESULT COrvelModPhoneInfo::statusField(std::size_t offset, T* pVal)
{
    // readField<T> sets the width, so offset plus sizeof(T) must stay within the status record's
    // 48 bytes; versionField below does the same over the 55-byte version record.
    return recordValue(pVal, [offset](const Records& r) { return readField<T>(r.status.data() + offset); });
}

template <class T> HRESULT COrvelModPhoneInfo::versionField(std::size_t offset, T* pVal)
{
    return recordValue(pVal, [offset](const Records& r) { return readField<T>(r.version.data() + offset); });
}

HRESULT COrvelModPhoneInfo::versionText(std::size_t offset, std::size_t width, BSTR* pVal)
{
    // fieldText gets the bytes at offset with a fixed width: 11 for dates and 8 for times,
    // matching the gaps between the offset constants.
    return recordText(pVal, [offset, width](const Records& r) { return fieldText(r.version.data() + offset, width); });
}

HRESULT COrvelModPhoneInfo::get_CompilationDateAsString(BSTR* pVal)
{
    return versionText(kCompilationDate, 11, pVal);
}

HRESULT COrvelModPhoneInfo::get_CompilationTimeAsString(BSTR* pVal)
{
    return versionText(kCompilationTime, 8, pVal);
}

HRESULT COrvelModPhoneInfo::get_ReleaseDateAsString(BSTR* pVal)
{
    return versionText(kReleaseDate, 11, pVal);
}

HRESULT COrvelModPhoneInfo::get_ReleaseTimeAsString(BSTR* pVal)
{
    return versionText(kReleaseTime, 8, pVal);
}

HRESULT COrvelModPhoneInfo::get_Esn(ULONG* pVal)
{
    // Holds 0xFFFFFFFF, shown as 4294967295 by get_EsnAsString, until an ESN, status or NV read
    // reply sets it.
    return recordValue(pVal, [](const Records& r) { return r.esn; });
}

HRESULT COrvelModPhoneInfo::get_EsnAsString(BSTR* pVal)
{
    return recordText(pVal, [](const Records& r) { return std::to_string(r.esn); });
}

HRESULT COrvelModPhoneInfo::get_MobileCAIRevision(BYTE* pVal)
{
    return versionField(kCaiRevision, pVal);
}

HRESULT COrvelModPhoneInfo::get_MobileFirmwareRevision(USHORT* pVal)
{
    return versionField(kFirmwareRevision, pVal);
}

HRESULT COrvelModPhoneInfo::get_MobileModel(BYTE* pVal)
{
    return versionField(kMobileModel, pVal);
}

HRESULT COrvelModPhoneInfo::get_MobileModelAsString(BSTR* pVal)
{
    return recordText(pVal, [](const Records& r) { return modelName(r.version[kMobileModel]); });
}

HRESULT COrvelModPhoneInfo::get_StationClassMark(BYTE* pVal)
{
    return versionField(kStationClassMark, pVal);
}

HRESULT COrvelModPhoneInfo::get_SlotCycleIndex(BYTE* pVal)
{
    return versionField(kSlotCycleIndex, pVal);
}

HRESULT COrvelModPhoneInfo::get_VersionDirectory(BSTR* pVal)
{
    return recordText(pVal, [](const Records& r) {
        // The build id is used only when a build-id reply has arrived and its text starts with a
        // non-NUL byte; a 40-character id shows its first 31 characters. Otherwise the eight bytes
        // at offset 39 are shown.
        if (r.buildIdReceived && !r.buildId.empty() && r.buildId[0] != '\0') {
            const std::size_t width = std::min(r.buildId.size(), kBuildIdShown);
            return fieldText(reinterpret_cast<const std::uint8_t*>(r.buildId.data()), width);
        }
        return fieldText(r.version.data() + kVersionDirectory, kVersionDirectoryWidth);
    });
}

HRESULT COrvelModPhoneInfo::get_VocoderMajorRevision(BYTE* pVal)
{
    return versionField(kVocoderMajor, pVal);
}

HRESULT COrvelModPhoneInfo::get_VocoderMinorRevision(BYTE* pVal)
{
    return versionField(kVocoderMinor, pVal);
}

HRESULT COrvelModPhoneInfo::get_MinDigitalAsString(BSTR* pVal)
{
    return recordText(pVal, [](const Records& r) {
        // MIN2 comes from bytes 20 and 21 and MIN1 from bytes 14 to 17; before any status reply
        // both are zero and the text is empty.
        return minAsText(loadU16(r.status.data() + kDigitalMin2), loadU32(r.status.data() + kDigitalMin1));
    });
}

HRESULT COrvelModPhoneInfo::get_MinAnalogAsString(BSTR* pVal)
{
    return recordText(pVal, [](const Records& r) {
        return minAsText(loadU16(r.status.data() + kAnalogMin2), loadU32(r.status.data() + kAnalogMin1));
    });
}

HRESULT COrvelModPhoneInfo::get_AnalogMIN1(ULONG* pVal)
{
    return statusField(kAnalogMin1, pVal);
}

HRESULT COrvelModPhoneInfo::get_DigitalMIN1(ULONG* pVal)
{
    return statusField(kDigitalMin1, pVal);
}

HRESULT COrvelModPhoneInfo::get_AnalogMIN2(USHORT* pVal)
{
    return statusField(kAnalogMin2, pVal);
}

HRESULT COrvelModPhoneInfo::get_DigitalMIN2(USHORT* pVal)
{
    return statusField(kDigitalMin2, pVal);
}

HRESULT COrvelModPhoneInfo::get_DemodulatorVersionID(BYTE* pVal)
{
    return statusField(kDemodulator, pVal);
}

HRESULT COrvelModPhoneInfo::get_DecoderVersionID(BYTE* pVal)
{
    return statusField(kDecoder, pVal);
}

HRESULT COrvelModPhoneInfo::get_InterleaverVersionID(BYTE* pVal)
{
    return statusField(kInterleaver, pVal);
}

HRESULT COrvelModPhoneInfo::get_CurrentRFMode(USHORT* pVal)
{
    return statusField(kRfMode, pVal);
}

HRESULT COrvelModPhoneInfo::get_DigitalRXProcessState(USHORT* pVal)
{
    return statusField(kRxState, pVal);
}

HRESULT COrvelModPhoneInfo::get_DigitalRXProcessStateAsString(BSTR* pVal)
{
    return recordText(pVal, [](const Records& r) {
        // The two bytes are read unsigned and then reinterpreted as signed, so 0xFFFF becomes -1
        // and has no name.
        return rxProcessStateName(static_cast<std::int16_t>(readField<USHORT>(r.status.data() + kRxState)));
    });
}

HRESULT COrvelModPhoneInfo::get_DigitalGoodFrames(CHAR* pVal)
{
    return statusField(kGoodFrames, pVal);
}

HRESULT COrvelModPhoneInfo::get_CountOfAnalogGoodFrames(USHORT* pVal)
{
    return statusField(kAnalogGood, pVal);
}

HRESULT COrvelModPhoneInfo::get_CountOfAnalogBadFrames(USHORT* pVal)
{
    return statusField(kAnalogBad, pVal);
}

HRESULT COrvelModPhoneInfo::get_NumberOfAnalogWordSyncSequences(USHORT* pVal)
{
    return statusField(kWordSync, pVal);
}

HRESULT COrvelModPhoneInfo::get_EntryReason(USHORT* pVal)
{
    return statusField(kEntryReason, pVal);
}

HRESULT COrvelModPhoneInfo::get_CenterFrequencyChannel(USHORT* pVal)
{
    return statusField(kCenterChannel, pVal);
}

HRESULT COrvelModPhoneInfo::get_DigitalCodeChannel(BYTE* pVal)
{
    return statusField(kCodeChannel, pVal);
}

HRESULT COrvelModPhoneInfo::get_PilotBase(USHORT* pVal)
{
    return statusField(kPilotBase, pVal);
}

HRESULT COrvelModPhoneInfo::get_SystemID(USHORT* pVal)
{
    return statusField(kSystemId, pVal);
}

HRESULT COrvelModPhoneInfo::get_NetworkID(USHORT* pVal)
{
    return statusField(kNetworkId, pVal);
}

HRESULT COrvelModPhoneInfo::get_LocationAreaID(USHORT* pVal)
{
    return statusField(kLocationArea, pVal);
}

HRESULT COrvelModPhoneInfo::get_AnalogRSSILevel(USHORT* pVal)
{
    return statusField(kAnalogRssi, pVal);
}

HRESULT COrvelModPhoneInfo::get_AnalogPowerLevelIndex(BYTE* pVal)
{
    return statusField(kPowerLevel, pVal);
}

HRESULT COrvelModPhoneInfo::get_YJMVersionAsString(BSTR* pVal)
{
    return recordText(pVal,
        [](const Records& r) { return chipRevisionName(r.version[kVocoderMajor], r.version[kVocoderMinor]); });
}

HRESULT COrvelModPhoneInfo::get_KELBState(USHORT* pVal)
{
    // Byte 0 of the state record is the command code, so the state is byte 1, which
    // get_KELBStateAsString also names.
    return recordValue(pVal, [](const Records& r) { return r.state[1]; });
}

HRESULT COrvelModPhoneInfo::get_KELBStateAsString(BSTR* pVal)
{
    return recordText(pVal, [](const Records& r) { return phoneStateName(r.state[1]); });
}

HRESULT COrvelModPhoneInfo::get_MspVersionDirectory(BSTR* pVal)
{
    // There is no build-id fallback here; the text stays zeroed until a tunnelled version reply
    // arrives.
    return recordText(pVal,
        [](const Records& r) { return fieldText(r.mspVersion.data() + kVersionDirectory, kVersionDirectoryWidth); });
}

HRESULT COrvelModPhoneInfo::get_MspMobileModel(BYTE* pVal)
{
    // Byte 49 of the tunnelled record, the same offset as the direct model byte.
    return recordValue(pVal, [](const Records& r) { return r.mspVersion[kMobileModel]; });
}

} // namespace vemo::phone
