// The phone-information module: the last version, status, state, ESN and
// build-id answers of the phone, offered as read-only properties, and the
// texts derived from them (telephone numbers, state names, model and chip
// names). The records are replaced by PhoneResponse on the port's
// forwarder thread and read by the getters on their callers' threads, so
// both sides take the records' lock; a getter never sees half a record.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "com/guid.h"
#include "com/registration.h"
#include "phone/PhoneModule.h"

namespace vemo::phone {

inline constexpr CLSID CLSID_OrvelModPhoneInfo = com::makeGuid("73E704A9-EED3-11D3-A096-00805F9B0C38");

// Texts derived from the records (pure functions, tested on their own).
// "(555) 555-1234" from MIN2 and MIN1, or empty text for a MIN that does
// not decode.
std::string minAsText(std::uint16_t min2, std::uint32_t min1);
// The model-name table: "Unrecognized" for 0, empty text without an entry.
std::string modelName(std::uint8_t model);
// The chip revision named by the vocoder revision bytes, or "Unknown".
std::string chipRevisionName(std::uint8_t major, std::uint8_t minor);
// The state-name table by string number, empty text without an entry.
std::string stateText(int number);
// The phone state byte's name.
std::string phoneStateName(std::uint8_t state);
// The digital RX process state's name.
std::string rxProcessStateName(std::int16_t state);

class COrvelModPhoneInfo : public CPhoneModule<IOrvelModPhoneInfo, pmPhoneInfo> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModPhoneInfo, "Tessovar.OrvelPhoneModPhoneInfo.1",
        "Tessovar.OrvelPhoneModPhoneInfo", "OrvelModPhoneInfo Class", "Free"};

    static constexpr std::size_t kVersionSize = 55;
    static constexpr std::size_t kStatusSize = 48;
    static constexpr std::size_t kStateSize = 4;
    static constexpr std::size_t kBuildIdHeader = 13;
    static constexpr std::size_t kBuildIdText = 64;

    // IOrvelPhoneModule
    HRESULT PhoneResponse(LONG PacketSize, BYTE* Data) override;
    HRESULT Start() override;
    HRESULT Stop() override;

    // IOrvelModPhoneInfo
    HRESULT get_NvMajorVer(BYTE* pVal) override;
    HRESULT get_NvMinorVer(BYTE* pVal) override;
    HRESULT get_CompilationDateAsString(BSTR* pVal) override;
    HRESULT get_CompilationTimeAsString(BSTR* pVal) override;
    HRESULT get_Esn(ULONG* pVal) override;
    HRESULT get_EsnAsString(BSTR* pVal) override;
    HRESULT get_MobileCAIRevision(BYTE* pVal) override;
    HRESULT get_MobileFirmwareRevision(USHORT* pVal) override;
    HRESULT get_MobileModel(BYTE* pVal) override;
    HRESULT get_MobileModelAsString(BSTR* pVal) override;
    HRESULT get_ReleaseDateAsString(BSTR* pVal) override;
    HRESULT get_ReleaseTimeAsString(BSTR* pVal) override;
    HRESULT get_StationClassMark(BYTE* pVal) override;
    HRESULT get_SlotCycleIndex(BYTE* pVal) override;
    HRESULT get_VersionDirectory(BSTR* pVal) override;
    HRESULT get_VocoderMajorRevision(BYTE* pVal) override;
    HRESULT get_VocoderMinorRevision(BYTE* pVal) override;
    HRESULT get_MinDigitalAsString(BSTR* pVal) override;
    HRESULT get_MinAnalogAsString(BSTR* pVal) override;
    HRESULT get_AnalogMIN1(ULONG* pVal) override;
    HRESULT get_DigitalMIN1(ULONG* pVal) override;
    HRESULT get_AnalogMIN2(USHORT* pVal) override;
    HRESULT get_DigitalMIN2(USHORT* pVal) override;
    HRESULT get_DemodulatorVersionID(BYTE* pVal) override;
    HRESULT get_DecoderVersionID(BYTE* pVal) override;
    HRESULT get_InterleaverVersionID(BYTE* pVal) override;
    HRESULT get_CurrentRFMode(USHORT* pVal) override;
    HRESULT get_DigitalRXProcessState(USHORT* pVal) override;
    HRESULT get_DigitalRXProcessStateAsString(BSTR* pVal) override;
    HRESULT get_DigitalGoodFrames(CHAR* pVal) override;
    HRESULT get_CountOfAnalogGoodFrames(USHORT* pVal) override;
    HRESULT get_CountOfAnalogBadFrames(USHORT* pVal) override;
    HRESULT get_NumberOfAnalogWordSyncSequences(USHORT* pVal) override;
    HRESULT get_EntryReason(USHORT* pVal) override;
    HRESULT get_CenterFrequencyChannel(USHORT* pVal) override;
    HRESULT get_DigitalCodeChannel(BYTE* pVal) override;
    HRESULT get_PilotBase(USHORT* pVal) override;
    HRESULT get_SystemID(USHORT* pVal) override;
    HRESULT get_NetworkID(USHORT* pVal) override;
    HRESULT get_LocationAreaID(USHORT* pVal) override;
    HRESULT get_AnalogRSSILevel(USHORT* pVal) override;
    HRESULT get_AnalogPowerLevelIndex(BYTE* pVal) override;
    HRESULT get_YJMVersionAsString(BSTR* pVal) override;
    HRESULT get_KELBState(USHORT* pVal) override;
    HRESULT get_KELBStateAsString(BSTR* pVal) override;
    HRESULT get_MspVersionDirectory(BSTR* pVal) override;
    HRESULT get_MspMobileModel(BYTE* pVal) override;

private:
    struct Records {
        std::array<std::uint8_t, kVersionSize> version{};
        std::array<std::uint8_t, kVersionSize> mspVersion{};
        std::array<std::uint8_t, kStatusSize> status{};
        std::array<std::uint8_t, kStateSize> state{};
        std::array<std::uint8_t, kBuildIdHeader> buildIdHeader{};
        std::string buildId;
        bool buildIdReceived = false;
        std::uint32_t esn = 0xFFFFFFFFu;
    };

    void reset();
    // A value picked from the records by `read`, under their lock.
    template <class T, class Read> HRESULT recordValue(T* pVal, Read read);
    // A text made from the records by `make`, under their lock.
    template <class Make> HRESULT recordText(BSTR* pVal, Make make);
    HRESULT nvVersionByte(std::uint16_t item, BYTE* pVal);
    template <class T> HRESULT statusField(std::size_t offset, T* pVal);
    template <class T> HRESULT versionField(std::size_t offset, T* pVal);
    HRESULT versionText(std::size_t offset, std::size_t width, BSTR* pVal);

    std::mutex recordsLock_;
    Records records_;
};

} // namespace vemo::phone
