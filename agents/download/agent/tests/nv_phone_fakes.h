// A phone for the backup and restore tests without a port: the phone
// object, its phone-information, service-programming and EFS modules and an
// EFS backup class, over one shared state. NV requests are answered at once
// on the agent's sink from an NV store with the simulated phone's rules, as
// the port tags them; knobs make the phone refuse, fall silent or give up.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/backup/CEfsBackupStorage.h"
#include "com/bstr.h"
#include "com/class_factory.h"
#include "com/memory_stream.h"
#include "component/first_detection.h"
#include "interfaces/tests/orvel_stubs.h"
#include "sim/nv_store.h"

namespace vemo::download::test {

// A component failure of the phone with its error number.
inline HRESULT componentError(WORD number)
{
    return static_cast<HRESULT>(0x80040000u | (0x2000u + number));
}

// A mutex that a copy of its owner does not share.
struct OwnMutex : std::mutex {
    // Copy construction and copy assignment leave the new object with its own unlocked mutex, so a
    // struct holding one, such as PhoneState, can still be copied even though std::mutex itself
    // cannot be.
    OwnMutex() = default;
    OwnMutex(const OwnMutex&) { }
    OwnMutex& operator=(const OwnMutex&) { return *this; }
};

// One state shared through a shared_ptr by the phone, every module it hands out and the EFS backup
// objects. The fields are either knobs a test sets before a call or records the fakes append to,
// and most reads and writes take `mutex`.
struct PhoneState {
    OwnMutex mutex;
    sim::NvStore nv;
    ULONG esn = 0x1234ABCD;
    // 206 is the same family number the NV list tests build their backup list for (kNvTestFamily).
    BYTE model = 206;
    // The mode get_PhoneMode reports once no detection or absence is pending. SetPhoneMode stores
    // any mode other than a reset here, and a reset stores modeDiagnostic.
    enPhoneMode mode = modeDiagnostic;
    // Checked after the answer delay, so a failing read still takes `answerTakes`.
    bool modeFails = false;
    bool pingFails = false;
    bool lockFails = false;
    // SendSPC fails while this is set, even when given the accepted code "000000".
    bool spcFails = false;
    bool maskFails = false;
    // Despite the name, this makes every SetPhoneMode other than a reset fail, not only the switch
    // to offline.
    bool offlineFails = false;
    bool resetFails = false;
    // Reads of the mode after the reset that still show no phone (-1: for ever).
    int absentAfterReset = 2;
    // Loaded from absentAfterReset by a reset. get_PhoneMode answers modeNone while it is nonzero
    // and only counts positive values down, so -1 never runs out. With the default of 2, the reads
    // after a reset give none, none, then modeDiagnostic.
    int absentLeft = 0;
    // How long each answer to a mode read takes after the reset (a phone
    // slow to answer while it comes back).
    std::chrono::milliseconds answerAfterReset{0};
    // Copied from answerAfterReset by a reset. get_PhoneMode reads it under the lock but sleeps
    // outside it, so other calls on the state are not held up by the delay.
    std::chrono::milliseconds answerTakes{0};
    // Applied in answer() after the NV store has been read or written, so the store still changes
    // and only the reported status differs.
    std::map<WORD, WORD> forcedStatus; // NV status answered for an item
    // Requests are numbered across reads and writes alike, starting at 1, so the default 0 never
    // matches. The chosen request gets an event with no data and the value 7 in place of a reply.
    int timeOutAtRequest = 0; // the n-th NV request (1-based) is given up by the port
    // The call still returns S_OK but no event is sent. This is checked before timeOutAtRequest,
    // so if both name the same request, silence wins.
    int silentAtRequest = 0; // the n-th NV request gets no answer
    // Only byte 0 of the reply changes, to 0x13 instead of 0x26 or 0x27; the item, data and status
    // stay as they would be.
    int otherReplyAtRequest = 0; // the n-th NV request is answered by another command
    // answer() copies it under the lock and calls it outside, so the callback may lock the state
    // and change knobs for this same request without deadlocking.
    std::function<void(int)> onRequest; // called with the request's number
    int requests = 0;
    // Every read is recorded, including ones whose answer is later withheld or timed out.
    std::vector<WORD> readItems; // NV reads as asked
    // Each write is recorded as the 128 bytes at the caller's pointer, whatever the item is.
    std::vector<std::pair<WORD, std::vector<BYTE>>> writes; // NV writes as sent
    std::map<DWORD, std::vector<BYTE>> prl; // roaming lists by NAM
    // Checked before prlFails: a NAM in both sets is refused with error 60. Neither a refused nor
    // a failed send is added to prlSent or changes `prl`.
    std::set<DWORD> prlRefused; // SendPRL answers component error 60
    std::set<DWORD> prlFails; // SendPRL fails otherwise
    std::vector<DWORD> prlSent;
    std::optional<std::vector<BYTE>> dialingPlan;
    // Stays empty until SendDialingPlan is called, then holds the stream's whole content.
    std::optional<std::vector<BYTE>> dialingPlanSent;
    // Keyed by the name exactly as passed; a second write under the same name replaces the first.
    std::map<std::string, std::vector<BYTE>> efsFiles; // written by CreateDirAndWriteFile
    // When empty, FakeEfs::ReadFile answers component error 108 and FakeEfsBackup stores 7
    // instead.
    std::optional<BYTE> phonePdpVersion;
    // The exception is thrown while `mutex` is held; the lock_guard releases it as the stack
    // unwinds.
    bool efsReadThrows = false; // reading a file fails with an exception that is no COM error
    // A folder is recorded before the missing-folder check, so folders that fail are listed too.
    std::vector<std::string> backedUp; // folders the EFS backup object was asked for
    std::vector<std::string> restored; // folders it restored
    std::set<std::string> missingFolders;
    // Each SetPhoneMode call adds "reset", "offline" or "other" before any failure check, so
    // failed changes are listed too.
    std::vector<std::string> modeChanges;
    // Answers of the wait for the port's first detection that say it has
    // not ended (-1: it never does); the mode reads modeNone meanwhile.
    int detectionLeft = 0;
    // Counts every WaitForFirstDetection call, whatever it answered.
    int detectionWaits = 0;
    std::function<void()> onDetectionWait;
    // get_FeatureMask copies out exactly these 54 bytes and refuses any other requested size.
    BYTE featureMask[54] = {};
    CHAR dip[2] = {0x10, 0x22};
    // Each SetDipSwitches call appends the two bytes as four uppercase hex digits; for example
    // {0x10, 0x22} becomes "1022".
    std::vector<std::string> dipWrites;
    // Set by Connect and cleared by Disconnect. answer() sends every NV reply through it, so NV
    // requests expect Connect to have run first.
    com::ComPtr<IOrvelConnectionEvents> sink;
};

// The state the EFS backup objects of this process share.
inline std::shared_ptr<PhoneState>& efsBackupState()
{
    // One pointer for the whole process. FakeEfsBackup is made through the class factory and has
    // no state field of its own, so a test assigns this before the backup calls run.
    static std::shared_ptr<PhoneState> state;
    return state;
}

// Rewinds the stream and reads 4096-byte chunks until a read returns no bytes or fails. The result
// is empty for a null pointer or an object that is not an IStream, and the stream is left at its
// end.
inline std::vector<BYTE> streamBytes(IUnknown* unknown)
{
    com::ComPtr<IStream> stream;
    std::vector<BYTE> bytes;
    if (!unknown || FAILED(unknown->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf()))) {
        return bytes;
    }
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    BYTE buffer[4096];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) {
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    return bytes;
}

// Writes at the stream's current position and does not rewind. Callers that read the bytes back,
// such as NewStream and FakeEfs::ReadFile, seek to the start themselves.
inline void putBytes(IUnknown* unknown, const std::vector<BYTE>& bytes)
{
    com::ComPtr<IStream> stream;
    if (unknown && SUCCEEDED(unknown->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf()))) {
        ULONG written = 0;
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    }
}

// Fixed identity answers. Only the ESN and the model number come from the shared state; the NV
// version 3.9, the version directory and the model text are constants.
class FakePhoneInfo : public com::ComObjectRoot,
                      public stubs::StubOrvelPhoneModule,
                      public stubs::StubOrvelModPhoneInfo {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModPhoneInfo>>;
    // Assigned by FakeNvPhone::make right after the object is created, before the module is handed
    // out.
    std::shared_ptr<PhoneState> state;
    HRESULT get_Esn(ULONG* value) override
    {
        *value = state->esn;
        return S_OK;
    }
    HRESULT get_MobileModel(BYTE* value) override
    {
        *value = state->model;
        return S_OK;
    }
    HRESULT get_NvMajorVer(BYTE* value) override
    {
        *value = 3;
        return S_OK;
    }
    HRESULT get_NvMinorVer(BYTE* value) override
    {
        *value = 9;
        return S_OK;
    }
    HRESULT get_VersionDirectory(BSTR* value) override
    {
        *value = com::allocBstr("VEMOSIM-1.0.3");
        return S_OK;
    }
    HRESULT get_MobileModelAsString(BSTR* value) override
    {
        *value = com::allocBstr("206");
        return S_OK;
    }
};

// NV reads and writes go to the simulated NV store under the lock. answer() then sends the reply
// on the agent's sink before the request call returns, so the agent sees the answer synchronously.
class FakeServiceProgramming : public com::ComObjectRoot,
                               public stubs::StubOrvelPhoneModule,
                               public IOrvelModServiceProgramming {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModServiceProgramming>>;
    std::shared_ptr<PhoneState> state;

    HRESULT RequestNVItem(IUnknown*, USHORT item, BYTE index, SHORT requester, ULONG code) override
    {
        sim::NvRecord data{};
        std::uint16_t status = 0;
        {
            std::lock_guard lock(state->mutex);
            state->readItems.push_back(item);
            // Indexed items are read one element at `index`; any other item is read whole and
            // `index` is ignored. The store's status becomes the reply's status unless it is
            // forced.
            status = state->nv.isIndexed(item) ? state->nv.readElement(item, index, data) : state->nv.read(item, data);
        }
        return answer(0x26, item, data.data(), status, requester, code);
    }
    HRESULT SendNVItem(IUnknown*, USHORT item, BYTE* data, SHORT requester, ULONG code) override
    {
        std::uint16_t status = 0;
        {
            std::lock_guard lock(state->mutex);
            state->writes.emplace_back(item, std::vector<BYTE>(data, data + 128));
            // The reply echoes the caller's 128 bytes, not what the store kept.
            status = state->nv.write(item, sim::ByteView(data, 128));
        }
        return answer(0x27, item, data, status, requester, code);
    }
    HRESULT SendSPC(IUnknown*, BSTR spc, LONG) override
    {
        return state->spcFails || com::bstrView(spc) != "000000" ? E_FAIL : S_OK;
    }
    // The signed index is widened to DWORD to look up the NAM. When no list is stored there, the
    // code is returned and the stream is left untouched.
    HRESULT RequestPRL(SHORT index, IUnknown* stream) override
    {
        std::lock_guard lock(state->mutex);
        const auto found = state->prl.find(static_cast<DWORD>(index));
        if (found == state->prl.end()) {
            return 0x00042037; // the phone has no list there
        }
        putBytes(stream, found->second);
        return S_OK;
    }
    HRESULT SendPRL(SHORT index, IUnknown* stream) override
    {
        std::lock_guard lock(state->mutex);
        if (state->prlRefused.count(static_cast<DWORD>(index)) != 0) {
            return componentError(60);
        }
        if (state->prlFails.count(static_cast<DWORD>(index)) != 0) {
            return componentError(12);
        }
        state->prlSent.push_back(static_cast<DWORD>(index));
        // Replaces any list stored for the NAM, so a later RequestPRL returns exactly what was
        // sent.
        state->prl[static_cast<DWORD>(index)] = streamBytes(stream);
        return S_OK;
    }
    HRESULT RequestDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendDialingPlan(IUnknown* stream) override
    {
        std::lock_guard lock(state->mutex);
        state->dialingPlanSent = streamBytes(stream);
        return S_OK;
    }
    HRESULT GetNVItem(USHORT, BYTE, BYTE*, SHORT*) override { return E_NOTIMPL; }
    HRESULT SendNVPacket(BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }

private:
    // Builds a 133-byte reply: byte 0 is the command, bytes 1–2 the item low byte first, bytes
    // 3–130 the 128 data bytes, and bytes 131–132 the status low byte first. For item 0x01A4,
    // bytes 1–2 are 0xA4, 0x01. The caller's requester and code go back with the event.
    HRESULT answer(BYTE command, USHORT item, const BYTE* data, std::uint16_t status, SHORT requester, ULONG code)
    {
        int number = 0;
        std::function<void(int)> onRequest;
        {
            std::lock_guard lock(state->mutex);
            // The number is taken under the lock, so concurrent requests each get a distinct
            // number.
            number = ++state->requests;
            onRequest = state->onRequest;
            if (auto forced = state->forcedStatus.find(item); forced != state->forcedStatus.end()) {
                status = forced->second;
            }
        }
        if (onRequest) {
            onRequest(number);
        }
        if (number == state->silentAtRequest) {
            return S_OK;
        }
        if (number == state->timeOutAtRequest) {
            // The "given up" report: length 0, no data and the value 7 in the slot where a normal
            // reply carries 0.
            state->sink->Event(0, nullptr, eventPhoneRaw, 7, requester, code);
            return S_OK;
        }
        BYTE reply[133] = {};
        reply[0] = number == state->otherReplyAtRequest ? BYTE{0x13} : command;
        reply[1] = static_cast<BYTE>(item);
        reply[2] = static_cast<BYTE>(item >> 8);
        std::memcpy(reply + 3, data, 128);
        reply[131] = static_cast<BYTE>(status);
        reply[132] = static_cast<BYTE>(status >> 8);
        state->sink->Event(sizeof reply, reply, eventPhoneRaw, 0, requester, code);
        return S_OK;
    }
};

// Only ReadFile and CreateDirAndWriteFile act on the state; every other EFS operation answers
// E_NOTIMPL, while the phone still reports that it has an EFS.
class FakeEfs : public com::ComObjectRoot, public stubs::StubOrvelPhoneModule, public IOrvelModEfs {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModEfs>>;
    std::shared_ptr<PhoneState> state;
    HRESULT get_HasEfs(LONG* has) override
    {
        *has = 1;
        return S_OK;
    }
    HRESULT ReadFile(BSTR name, ULONG* size, IUnknown* stream) override
    {
        std::lock_guard lock(state->mutex);
        if (state->efsReadThrows) {
            throw std::length_error("stream too long");
        }
        // Only the one file "pdp_profiles/config" exists, and only while a PDP version is set.
        if (com::bstrView(name) != "pdp_profiles/config" || !state->phonePdpVersion) {
            return componentError(108);
        }
        // The file is two bytes, the version then 0x55. The stream is rewound afterwards so the
        // caller reads from its first byte.
        putBytes(stream, {*state->phonePdpVersion, 0x55});
        com::ComPtr<IStream> target;
        stream->QueryInterface(IID_IStream, target.ReleaseAndGetVoidAddressOf());
        LARGE_INTEGER zero{};
        target->Seek(zero, STREAM_SEEK_SET, nullptr);
        *size = 2;
        return S_OK;
    }
    HRESULT CreateDirAndWriteFile(BSTR name, BYTE, EfsFileAttributes, IUnknown* stream) override
    {
        std::lock_guard lock(state->mutex);
        state->efsFiles[std::string(com::bstrView(name))] = streamBytes(stream);
        return S_OK;
    }
    HRESULT CreateDir(BSTR) override { return E_NOTIMPL; }
    HRESULT RemoveDir(BSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFile(BSTR) override { return E_NOTIMPL; }
    HRESULT RemoveTree(BSTR) override { return E_NOTIMPL; }
    HRESULT EnumDirs(BSTR, IEnumOrvelNames**, ULONG*) override { return E_NOTIMPL; }
    HRESULT EnumFiles(BSTR, IEnumOrvelNames**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetFileAttributes(BSTR, EfsFileAttributes*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetFileAttributes(BSTR, EfsFileAttributes, ULONG) override { return E_NOTIMPL; }
    HRESULT SetRemoteFileLink(BSTR, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT WriteFile(BSTR, BYTE, EfsFileAttributes, IUnknown*) override { return E_NOTIMPL; }
    HRESULT IsDirectoryEmpty(BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT GetFreeDiskSpace(ULONG*) override { return E_NOTIMPL; }
};

// The EFS backup class: a folder's backup stores "<folder>/config" holding
// the phone's PDP version (or 7) in the EFS backup storage.
class FakeEfsBackup : public com::ComObjectRoot, public IOrvelEFSBackup {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelEFSBackup>>;
    // Identifies the fake by CLSID_OrvelEFSBackup with the ProgIDs "Test.EFSBackup.1" and
    // "Test.EFSBackup" and the "Free" threading model.
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelEFSBackup, "Test.EFSBackup.1", "Test.EFSBackup",
        "EFS backup of the tests", "Free"};
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    // Records the folder, then answers error 108 for missing folders. It needs a non-null phone
    // and a storage that exposes IStorage. It then adds one file, "<folder>/config", holding a
    // single byte to the EFS backup storage in that configuration.
    HRESULT BackupEfsDirectory(BSTR name, IUnknown* storage, IUnknown* phone) override
    {
        auto state = efsBackupState();
        const std::string folder(com::bstrView(name));
        std::lock_guard lock(state->mutex);
        state->backedUp.push_back(folder);
        if (state->missingFolders.count(folder) != 0) {
            return componentError(108);
        }
        com::ComPtr<IStorage> configuration;
        if (!phone || FAILED(storage->QueryInterface(IID_IStorage, configuration.ReleaseAndGetVoidAddressOf()))) {
            return E_INVALIDARG;
        }
        CEfsBackupStorage backup;
        // An existing backup in the storage is opened first; a new one is created only when that
        // fails, and if both fail the call returns E_FAIL.
        if (!backup.Open(configuration.Get()) && !backup.Create(configuration.Get())) {
            return E_FAIL;
        }
        // For example, with no PDP version set, "<folder>/config" holds the single byte 7.
        const auto content = NewStream({state->phonePdpVersion.value_or(7)});
        return backup.AddFile((folder + "/config").c_str(), content.Get(), 0xFF, 1, 0, 0) ? S_OK : E_FAIL;
    }
    HRESULT RestoreEfsFiles(IUnknown*, IUnknown*) override { return E_NOTIMPL; }
    // Records the folder and always succeeds; the storage and phone arguments are ignored.
    HRESULT RestoreEfsDirectory(BSTR name, IUnknown*, IUnknown*) override
    {
        auto state = efsBackupState();
        std::lock_guard lock(state->mutex);
        state->restored.emplace_back(com::bstrView(name));
        return S_OK;
    }

    // The stream is backed by an HGLOBAL that is freed with the stream. It is rewound after the
    // write so a reader starts at the first byte.
    static com::ComPtr<IStream> NewStream(const std::vector<BYTE>& bytes)
    {
        com::ComPtr<IStream> stream;
        CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
        putBytes(stream.Get(), bytes);
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        return stream;
    }
};

// The root object handed to the agent. Every module it creates gets this object's state pointer,
// so the knobs and records are common to the phone and all its modules.
class FakeNvPhone : public com::ComObjectRoot,
                    public stubs::StubOrvelPhoneOf<IOrvelPhone2>,
                    public stubs::StubOrvelConnection,
                    public component::IOrvelFirstDetection {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>, com::Entry<IOrvelPhone2>,
        com::Entry<IOrvelConnection>, com::Entry<component::IOrvelFirstDetection>>;
    std::shared_ptr<PhoneState> state;

    // The timeout is ignored. The pending count drops by one per call but never below zero, and
    // the wait ends when it reaches 0. With detectionLeft 2, the first wait answers S_FALSE and
    // the second S_OK; with -1, it is S_FALSE for ever.
    HRESULT WaitForFirstDetection(ULONG) override
    {
        std::function<void()> onWait;
        bool ended;
        {
            std::lock_guard lock(state->mutex);
            ++state->detectionWaits;
            if (state->detectionLeft > 0) {
                --state->detectionLeft;
            }
            ended = state->detectionLeft == 0;
            onWait = state->onDetectionWait;
        }
        if (onWait) {
            onWait();
        }
        return ended ? S_OK : S_FALSE;
    }

    // The cookie is always 7. The events interface is stored in the shared state so the
    // service-programming module can raise NV replies on it.
    HRESULT Connect(IUnknown* sink, LONG* cookie) override
    {
        *cookie = 7;
        return sink->QueryInterface(IID_IOrvelConnectionEvents, state->sink.ReleaseAndGetVoidAddressOf());
    }
    HRESULT Disconnect(IUnknown*, LONG) override
    {
        state->sink.Reset();
        return S_OK;
    }
    // Each call creates a fresh module object. Only phone information, service programming and EFS
    // exist; any other module is E_INVALIDARG.
    HRESULT GetPhoneModule(enPhoneModule module, LONG, IOrvelPhoneModule** out) override
    {
        switch (module) {
        case pmPhoneInfo: return make<FakePhoneInfo>(out);
        case pmServiceProgramming: return make<FakeServiceProgramming>(out);
        case pmEfs: return make<FakeEfs>(out);
        default: return E_INVALIDARG;
        }
    }
    // Checks in order: the answer delay, then modeFails, then a pending first detection, then the
    // post-reset absence count, then the stored mode. Because the detection check comes first,
    // absence reads are not used up while detection is pending.
    HRESULT get_PhoneMode(enPhoneMode* value) override
    {
        std::chrono::milliseconds takes{0};
        {
            std::lock_guard lock(state->mutex);
            takes = state->answerTakes;
        }
        std::this_thread::sleep_for(takes);
        std::lock_guard lock(state->mutex);
        if (state->modeFails) {
            return E_FAIL;
        }
        if (state->detectionLeft != 0) {
            *value = modeNone;
            return S_OK;
        }
        if (state->absentLeft != 0) {
            if (state->absentLeft > 0) {
                --state->absentLeft;
            }
            *value = modeNone;
            return S_OK;
        }
        *value = state->mode;
        return S_OK;
    }
    // A reset does not store modeReset. It stores modeDiagnostic and arms the absence count and
    // the answer delay, so the phone looks gone for absentAfterReset reads and then comes back in
    // diagnostic mode.
    HRESULT SetPhoneMode(enPhoneMode mode, LONG, LONG) override
    {
        std::lock_guard lock(state->mutex);
        state->modeChanges.push_back(mode == modeReset ? "reset" : mode == modeDiagnosticOffline ? "offline" : "other");
        if (mode == modeReset) {
            if (state->resetFails) {
                return E_FAIL;
            }
            state->absentLeft = state->absentAfterReset;
            state->answerTakes = state->answerAfterReset;
            state->mode = modeDiagnostic;
            return S_OK;
        }
        if (state->offlineFails) {
            return E_FAIL;
        }
        state->mode = mode;
        return S_OK;
    }
    HRESULT PingPhone(LONG) override { return state->pingFails ? E_FAIL : S_OK; }
    HRESULT LockPhone(enLockMode) override { return state->lockFails ? E_FAIL : S_OK; }
    HRESULT UnlockPhone() override { return S_OK; }
    // The caller must ask for exactly 54 bytes. The status is written only on success.
    HRESULT get_FeatureMask(SHORT size, BYTE* mask, SHORT* status) override
    {
        if (state->maskFails || size != 54) {
            return E_FAIL;
        }
        std::memcpy(mask, state->featureMask, 54);
        *status = 0;
        return S_OK;
    }
    HRESULT GetDipSwitches(CHAR* bits) override
    {
        std::lock_guard lock(state->mutex);
        bits[0] = state->dip[0];
        bits[1] = state->dip[1];
        return S_OK;
    }
    // Stores the two bytes and logs them in hex. snprintf needs five bytes, so the 8-byte buffer
    // fits.
    HRESULT SetDipSwitches(CHAR* bits) override
    {
        std::lock_guard lock(state->mutex);
        state->dip[0] = bits[0];
        state->dip[1] = bits[1];
        char text[8];
        std::snprintf(text, sizeof text, "%02X%02X", static_cast<BYTE>(bits[0]), static_cast<BYTE>(bits[1]));
        state->dipWrites.emplace_back(text);
        return S_OK;
    }
    HRESULT PutDynFeature(ULONG*, INT, CHAR*) override { return E_NOTIMPL; }
    HRESULT GetDynFeature(ULONG*, INT, CHAR*) override { return E_NOTIMPL; }
    HRESULT DFItemQuery(SHORT*, CHAR*, BYTE*) override { return E_NOTIMPL; }
    HRESULT DFItemVerify(BYTE, BYTE, BYTE, SHORT*, CHAR*, BYTE*) override { return E_NOTIMPL; }
    HRESULT DFItemWrite(SHORT, CHAR*, BYTE*) override { return E_NOTIMPL; }

private:
    // Creates the module with no outer object and downcasts the IOrvelPhoneModule pointer to the
    // concrete type to give it the state. Detach passes the single reference to the caller.
    template <class Module> HRESULT make(IOrvelPhoneModule** out)
    {
        com::ComPtr<IOrvelPhoneModule> module;
        HRESULT hr = com::createInstance<Module>(nullptr, IID_IOrvelPhoneModule, module.ReleaseAndGetVoidAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        static_cast<Module*>(module.Get())->state = state;
        *out = module.Detach();
        return S_OK;
    }
};

} // namespace vemo::download::test
