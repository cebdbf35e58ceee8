// Bases for the tests' fakes of the server's interfaces: every method of
// each interface answers E_NOTIMPL, so a fake overrides only what the code
// under test uses.
#pragma once

#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_shared.h"

namespace vemo::stubs {

// Each method is marked override, so a signature that drifts from the generated interface stops
// the build here instead of leaving that method unimplemented; the twenty-one methods here plus
// IUnknown's three make the 24 the registration test expects for this interface.
struct StubOrvelResources : IOrvelResources {
    // Out parameters are never written: a caller that ignores the failure and reads one sees
    // whatever it put there before the call.
    HRESULT GetCategoryCount(enComponentCat, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetActivePhoneCount(SHORT*) override { return E_NOTIMPL; }
    // Neither the enumerator nor the count is set on failure; a fake that lists phones must
    // override this and fill both.
    HRESULT GetPhones(IEnumOrvelPhones**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPorts(IEnumOrvelPorts**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetComponents(enComponentCat, IEnumOrvelComponents**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetHandles(enComponentCat, IEnumOrvelHandles**, SHORT*) override { return E_NOTIMPL; }
    // The handle-based lookups here and the port-id lookups below fail alike, so code under test
    // that mixes the two needs each one it calls overridden.
    HRESULT GetPhone(SHORT, IOrvelPhone**) override { return E_NOTIMPL; }
    HRESULT GetPort(SHORT, IOrvelPort**) override { return E_NOTIMPL; }
    HRESULT GetComponent(SHORT, IOrvelComponent**) override { return E_NOTIMPL; }
    HRESULT GetIOrvelPortConfig(IOrvelPortConfig**) override { return E_NOTIMPL; }
    HRESULT GetPhoneHandleByPortId(SHORT, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPortHandleByPortId(SHORT, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPortId(SHORT, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetClassId(SHORT, GUID*) override { return E_NOTIMPL; }
    HRESULT GetClassName(SHORT, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetCategory(SHORT, enComponentCat*) override { return E_NOTIMPL; }
    HRESULT GetEsnByPortId(SHORT, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetPhoneByPortId(SHORT, IOrvelPhone**) override { return E_NOTIMPL; }
    HRESULT GetPortByPortId(SHORT, IOrvelPort**) override { return E_NOTIMPL; }
    HRESULT GetPortIdFromEsn(ULONG, SHORT*) override { return E_NOTIMPL; }
    // Remove takes two SHORTs here, unlike IOrvelPortConfig's one; both stubs refuse it.
    HRESULT Remove(SHORT, SHORT) override { return E_NOTIMPL; }
};

// Twenty-six methods, which with IUnknown's three give the 29 the registration test expects for
// IOrvelPortConfig.
struct StubOrvelPortConfig : IOrvelPortConfig {
    // Add leaves its SHORT out parameter unset, so a fake that adds ports must fill it itself.
    HRESULT Add(BSTR, BSTR, LONG, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPortIds(IEnumOrvelHandles**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPortNames(enPortStateType, IEnumOrvelNames**) override { return E_NOTIMPL; }
    HRESULT GetPortClassName(SHORT, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPortLabel(SHORT, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPortName(SHORT, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPortRate(SHORT, LONG*) override { return E_NOTIMPL; }
    HRESULT GetPortIdByPortName(BSTR, SHORT*) override { return E_NOTIMPL; }
    HRESULT Remove(SHORT) override { return E_NOTIMPL; }
    HRESULT Enable(SHORT) override { return E_NOTIMPL; }
    HRESULT Disable(SHORT) override { return E_NOTIMPL; }
    HRESULT SetPortRate(SHORT, LONG) override { return E_NOTIMPL; }
    HRESULT SetPortLabel(SHORT, BSTR) override { return E_NOTIMPL; }
    // Starting and stopping fail like the rest; a test that runs a port through code calling these
    // must override both.
    HRESULT StartPort(SHORT) override { return E_NOTIMPL; }
    HRESULT StopPort(SHORT) override { return E_NOTIMPL; }
    HRESULT get_Count(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_status(SHORT, enPortConfigStatus*) override { return E_NOTIMPL; }
    // Property accessors come in get_/put_ pairs; overriding only the getter leaves the setter
    // refusing, so a fake that stores a value should override both halves.
    HRESULT get_CTSRTSFlowControl(SHORT, LONG*) override { return E_NOTIMPL; }
    HRESULT put_CTSRTSFlowControl(SHORT, LONG) override { return E_NOTIMPL; }
    HRESULT get_MobileDetection(SHORT, mobileDetect*) override { return E_NOTIMPL; }
    HRESULT put_MobileDetection(SHORT, mobileDetect) override { return E_NOTIMPL; }
    HRESULT get_TraceCategory(SHORT, LONG*) override { return E_NOTIMPL; }
    HRESULT put_TraceCategory(SHORT, LONG) override { return E_NOTIMPL; }
    HRESULT get_PortShutdownOption(SHORT, portShutdown*) override { return E_NOTIMPL; }
    HRESULT put_PortShutdownOption(SHORT, portShutdown) override { return E_NOTIMPL; }
    HRESULT SendStreamCloseLog(SHORT) override { return E_NOTIMPL; }
};

// Over IOrvelPhone or an interface derived from it.
template <class Phone = IOrvelPhone> struct StubOrvelPhoneOf : Phone {
    // Each method overrides one of Phone's, so Phone must declare all of them as virtual or this
    // does not compile; methods a derived interface adds stay unimplemented here and the fake
    // supplies them.
    HRESULT ConnectToPort(IOrvelComponent*) override { return E_NOTIMPL; }
    HRESULT DisconnectFromPort() override { return E_NOTIMPL; }
    HRESULT GetPhoneModule(enPhoneModule, LONG, IOrvelPhoneModule**) override { return E_NOTIMPL; }
    HRESULT GetPhoneModuleFromClassId(GUID, IOrvelPhoneModule**) override { return E_NOTIMPL; }
    // Both ESN forms refuse, so a fake that reports an ESN overrides the number and its text
    // separately.
    HRESULT get_Esn(ULONG*) override { return E_NOTIMPL; }
    HRESULT get_EsnAsString(BSTR*) override { return E_NOTIMPL; }
    // get_MspStatus and get_MspMode below return the same types as get_PhoneStatus and
    // get_PhoneMode; each is a separate slot and is stubbed on its own.
    HRESULT get_PhoneStatus(enPhoneStatus*) override { return E_NOTIMPL; }
    HRESULT get_Port(IOrvelPort**) override { return E_NOTIMPL; }
    HRESULT LockPhone(enLockMode) override { return E_NOTIMPL; }
    HRESULT UnlockPhone() override { return E_NOTIMPL; }
    HRESULT get_IsPhoneLocked(LONG*) override { return E_NOTIMPL; }
    HRESULT PingPhone(LONG) override { return E_NOTIMPL; }
    // SetPhoneMode and put_PhoneMode both refuse; a fake that switches modes overrides whichever
    // the code under test calls.
    HRESULT SetPhoneMode(enPhoneMode, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT get_PhoneMode(enPhoneMode*) override { return E_NOTIMPL; }
    HRESULT put_PhoneMode(enPhoneMode) override { return E_NOTIMPL; }
    // get_FeatureQueryMask hands out a BYTE pointer and get_FeatureMask fills a caller's buffer;
    // neither is touched here.
    HRESULT get_FeatureQueryMask(BYTE**) override { return E_NOTIMPL; }
    HRESULT get_FeatureQueryMaskSize(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_FeatureMask(SHORT, BYTE*, SHORT*) override { return E_NOTIMPL; }
    HRESULT get_MobileModel(LONG*) override { return E_NOTIMPL; }
    HRESULT get_MspStatus(enPhoneStatus*) override { return E_NOTIMPL; }
    HRESULT get_MspMode(enPhoneMode*) override { return E_NOTIMPL; }
};

using StubOrvelPhone = StubOrvelPhoneOf<>;

// The five methods EchoConnection in the shared test fills in, all refused here; SendSync leaves
// *responseSize and the response bytes as the caller set them.
struct StubOrvelConnection : IOrvelConnection {
    HRESULT Connect(IUnknown*, LONG*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IUnknown*, LONG) override { return E_NOTIMPL; }
    HRESULT Send(LONG, BYTE*, enEventCat, LONG, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT SendSync(LONG, BYTE*, enEventCat, LONG, ULONG, SHORT*, BYTE*) override { return E_NOTIMPL; }
    HRESULT TestConnection(LONG) override { return E_NOTIMPL; }
};

// put_Port refuses too, so a module fake that must accept its port overrides it.
struct StubOrvelPhoneModule : IOrvelPhoneModule {
    HRESULT PhoneResponse(LONG, BYTE*) override { return E_NOTIMPL; }
    HRESULT Start() override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT get_ModuleType(enPhoneModule*) override { return E_NOTIMPL; }
    HRESULT put_Port(IOrvelPort*) override { return E_NOTIMPL; }
};

// Getters only, each refusing; a fake overrides just the fields the code under test reads.
struct StubOrvelModPhoneInfo : IOrvelModPhoneInfo {
    HRESULT get_NvMajorVer(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_NvMinorVer(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_CompilationDateAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_CompilationTimeAsString(BSTR*) override { return E_NOTIMPL; }
    // Several values come twice, as a number and as text (Esn, MobileModel, the MIN pairs); each
    // form is a separate override.
    HRESULT get_Esn(ULONG*) override { return E_NOTIMPL; }
    HRESULT get_EsnAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_MobileCAIRevision(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_MobileFirmwareRevision(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_MobileModel(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_MobileModelAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ReleaseDateAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ReleaseTimeAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_StationClassMark(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_SlotCycleIndex(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_VersionDirectory(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_VocoderMajorRevision(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_VocoderMinorRevision(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_MinDigitalAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_MinAnalogAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_AnalogMIN1(ULONG*) override { return E_NOTIMPL; }
    HRESULT get_DigitalMIN1(ULONG*) override { return E_NOTIMPL; }
    HRESULT get_AnalogMIN2(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_DigitalMIN2(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_DemodulatorVersionID(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_DecoderVersionID(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_InterleaverVersionID(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_CurrentRFMode(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_DigitalRXProcessState(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_DigitalRXProcessStateAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_DigitalGoodFrames(CHAR*) override { return E_NOTIMPL; }
    HRESULT get_CountOfAnalogGoodFrames(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountOfAnalogBadFrames(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_NumberOfAnalogWordSyncSequences(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_EntryReason(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_CenterFrequencyChannel(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_DigitalCodeChannel(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_PilotBase(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_SystemID(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_NetworkID(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_LocationAreaID(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_AnalogRSSILevel(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_AnalogPowerLevelIndex(BYTE*) override { return E_NOTIMPL; }
    HRESULT get_YJMVersionAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_KELBState(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_KELBStateAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_MspVersionDirectory(BSTR*) override { return E_NOTIMPL; }
    // The Msp getters at the end mirror get_VersionDirectory and get_MobileModel and are stubbed
    // separately.
    HRESULT get_MspMobileModel(BYTE*) override { return E_NOTIMPL; }
};

// The server and its internal interface, as a component sees them.
struct StubOrvelServer : IOrvelServer, IOrvelServerInternal {
    // One struct serves both interfaces, so a pointer to it converts to either; the methods of the
    // two are listed together without marking which interface declares each.
    HRESULT WaitForServerRunning(INT) override { return E_NOTIMPL; }
    HRESULT ClientRegister(BSTR, BSTR, LONG, LONG, SHORT*) override { return E_NOTIMPL; }
    HRESULT ClientUnregister(SHORT) override { return E_NOTIMPL; }
    // ComponentCreate leaves both out parameters unset, handle and interface alike.
    HRESULT ComponentCreate(BSTR, SHORT, SHORT*, IOrvelComponent**) override { return E_NOTIMPL; }
    HRESULT ComponentRemove(SHORT) override { return E_NOTIMPL; }
    HRESULT RequestServerShutdown() override { return E_NOTIMPL; }
    HRESULT SendTextMessage(BSTR) override { return E_NOTIMPL; }
    // GetIOrvelResources refuses here and in QuietOrvelServer, so a test whose component looks up
    // resources overrides it.
    HRESULT GetIOrvelResources(IOrvelResources**) override { return E_NOTIMPL; }
    HRESULT get_ListClients(IOrvelListClients**) override { return E_NOTIMPL; }
    HRESULT get_ListKeys(IOrvelListKeys**) override { return E_NOTIMPL; }
    HRESULT get_ListScriptObjects(IOrvelListScriptObjects**) override { return E_NOTIMPL; }
    HRESULT get_Object(SHORT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Path(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Phone(SHORT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_ServerStatus(enServerStatus*) override { return E_NOTIMPL; }
    HRESULT ConfigurationLoad() override { return E_NOTIMPL; }
    HRESULT ConfigurationSave() override { return E_NOTIMPL; }
    HRESULT RequestEvent(enServerEvent, SHORT, SHORT) override { return E_NOTIMPL; }
    // ThreadStart keeps refusing in QuietOrvelServer too; a fake that must start threads overrides
    // it itself.
    HRESULT ThreadStart(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT TimerStart(SHORT, LONG, IOrvelComponent*) override { return E_NOTIMPL; }
    HRESULT TimerStop(SHORT, IOrvelComponent*) override { return E_NOTIMPL; }
    HRESULT put_bPhoneEventsEnabled(LONG) override { return E_NOTIMPL; }
};

// A server whose housekeeping calls (configuration, server events, timers,
// the phone-events switch) succeed and do nothing: what a component under
// test needs besides the fake's own threads and resources.
struct QuietOrvelServer : StubOrvelServer {
    // Six overrides; every other method still answers E_NOTIMPL from StubOrvelServer.
    HRESULT ConfigurationLoad() override { return S_OK; }
    HRESULT ConfigurationSave() override { return S_OK; }
    // The request is accepted and dropped: no server event is ever delivered back.
    HRESULT RequestEvent(enServerEvent, SHORT, SHORT) override { return S_OK; }
    // No timer is started, so a component that waits for a tick never gets one; TimerStop succeeds
    // even for a timer never started.
    HRESULT TimerStart(SHORT, LONG, IOrvelComponent*) override { return S_OK; }
    HRESULT TimerStop(SHORT, IOrvelComponent*) override { return S_OK; }
    // The flag is accepted and not kept.
    HRESULT put_bPhoneEventsEnabled(LONG) override { return S_OK; }
};

} // namespace vemo::stubs
