// The boot-loader, multi-image and CEFS downloads against a scripted
// protocol object and a fake phone: the order of the steps, their status
// codes, the hash comparison (with digests from Python's hashlib), the
// failures of each step, quiet ends and aborts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/CPhoneImage.h"
#include "com/bstr.h"
#include "com/class_factory.h"
#include "com/rpc/connection_watch.h"
#include "com/storage/structured_storage.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/tests/orvel_stubs.h"
#include "platform/time_scale.h"

namespace vemo::download {
namespace {

// Everything the phone, the protocol, the agent's seams and the sinks saw,
// in order.
class Trace {
public:
    void add(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> all() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The entries that start with `prefix`.
    std::vector<std::string> only(const std::string& prefix) const
    {
        std::vector<std::string> kept;
        for (const auto& entry : all()) {
            if (entry.rfind(prefix, 0) == 0) {
                kept.push_back(entry);
            }
        }
        return kept;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    bool has(const std::string& entry) const
    {
        const auto entries = all();
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

std::string format(const char* text, auto... values)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, text, values...);
    return buffer;
}

// The phone's record of a partition.
struct HashRecord {
    BYTE imageStatus = 0;
    WORD page = 2048;
    std::array<BYTE, 20> hash{};
};

// What the scripted protocol answers.
struct ProtocolScript {
    bool attach = true;
    bool handshake = true;
    bool family = true;
    int deviceCode = CFlashDevice::kCodeFromParameters; // or another id, or 255
    int security = 0;
    int table = 0;
    std::map<BYTE, int> openRefusal; // open mode → the phone's status
    std::map<BYTE, HashRecord> hashes; // partition → record; others give none
    int failWrite = -1; // index of the write that fails
    bool close = true;
    bool erase = true;
    enPhoneMode afterReset = modeDiagnostic;
    // How long each of the phone's answers to a mode look takes after the
    // reset (a phone that is slow to answer while it comes back).
    std::chrono::milliseconds answerAfterReset{0};
    std::function<void()> onWrite;
};

class FakePhone;

class ScriptedProtocol : public CDownloadProtocol {
public:
    ScriptedProtocol(Trace& trace, ProtocolScript& script, FakePhone& phone)
        : trace_(trace)
        , script_(script)
        , phone_(phone)
    {
        if (script.deviceCode == CFlashDevice::kCodeFromParameters) {
            const DWORD sizes[] = {0x20000, 0x20000};
            flashDevice_.SetFromParameters(0, sizes, "NAND 128MB");
        } else if (script.deviceCode != CFlashDevice::kCodeNone) {
            flashDevice_.SetFromId(static_cast<DWORD>(script.deviceCode), 2); // a part of the second table
        }
    }
    bool Attach(IOrvelPhone*, IUnknown*) override;
    bool Ping() override { return false; }
    bool Handshake(DWORD mask, BYTE low, BYTE high) override
    {
        trace_.add(format("proto handshake %u %u %u", unsigned(mask), unsigned(low), unsigned(high)));
        return script_.handshake;
    }
    bool GetFamilyModel(WORD& model) override
    {
        trace_.add("proto family");
        model = 0x1234;
        return script_.family;
    }
    bool GetInfoVersionLimit(WORD&) override { return false; }
    bool GetInfoVersion(WORD&) override { return false; }
    bool GetDownloadCounter(DWORD&) override { return false; }
    bool DownloadImage(DWORD, DWORD, CPhoneImage&) override { return false; }
    bool WriteImage(CPhoneImage& image) override
    {
        trace_.add(format("proto write %u", unsigned(image.GetSize(0))));
        if (script_.onWrite) {
            script_.onWrite();
        }
        return writes_++ != script_.failWrite;
    }
    bool Go(DWORD) override { return false; }
    CProgressCounter progress() const override { return progress_; }
    bool Reset() override;
    void PhoneResponse(LONG, const BYTE*, enEventCat, LONG, SHORT, ULONG) override { }
    bool Open(BYTE mode) override
    {
        trace_.add(format("proto open %u", unsigned(mode)));
        return true;
    }
    bool Close() override
    {
        trace_.add("proto close");
        return script_.close;
    }
    int SetSecurityMode(BYTE mode) override
    {
        trace_.add(format("proto security %u", unsigned(mode)));
        return script_.security;
    }
    int SendPartitionTable(bool overrideTable, CPhoneImage& table) override
    {
        trace_.add(format("proto table %d %u", overrideTable ? 1 : 0, unsigned(table.GetSize(0))));
        return script_.table;
    }
    bool OpenMultiImage(BYTE mode, CPhoneImage* header, int& status) override
    {
        trace_.add(header != nullptr ? format("proto open %u header %u", unsigned(mode), unsigned(header->GetSize(0)))
                                     : format("proto open %u", unsigned(mode)));
        const auto refusal = script_.openRefusal.find(mode);
        status = refusal == script_.openRefusal.end() ? 0 : refusal->second;
        return status == 0;
    }
    bool EraseFlash() override
    {
        trace_.add("proto erase");
        return script_.erase;
    }
    bool GetHashCode(BYTE partition, BYTE& image, WORD& page, std::array<BYTE, 20>& hash, DWORD& attributes) override
    {
        trace_.add(format("proto hash %u", unsigned(partition)));
        const auto found = script_.hashes.find(partition);
        if (found == script_.hashes.end()) {
            return false;
        }
        image = found->second.imageStatus;
        page = found->second.page;
        hash = found->second.hash;
        attributes = 0;
        return true;
    }

private:
    Trace& trace_;
    ProtocolScript& script_;
    FakePhone& phone_;
    int writes_ = 0;
};

// The phone's modules: service programming (SPC), diag (error log) and
// phone information (NV version).
struct PhoneModules {
    bool spc = true;
    bool clearErrors = true;
    bool nvReadable = true;
    BYTE nvMajor = 3;
    BYTE nvMinor = 1;
};

class FakeModule : public com::ComObjectRoot,
                   public stubs::StubOrvelPhoneModule,
                   public stubs::StubOrvelModPhoneInfo,
                   public IOrvelModDiag,
                   public IOrvelModServiceProgramming {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModPhoneInfo>,
        com::Entry<IOrvelModDiag>, com::Entry<IOrvelModServiceProgramming>>;
    Trace* trace = nullptr;
    PhoneModules* script = nullptr;

    HRESULT get_NvMajorVer(BYTE* value) override
    {
        *value = script->nvMajor;
        return script->nvReadable ? S_OK : E_FAIL;
    }
    HRESULT get_NvMinorVer(BYTE* value) override
    {
        *value = script->nvMinor;
        return script->nvReadable ? S_OK : E_FAIL;
    }
    HRESULT put_DiagLevel(LONG) override { return E_NOTIMPL; }
    HRESULT put_LogMask(ULONG) override { return E_NOTIMPL; }
    HRESULT ErrorRecordClear(BYTE record, LONG) override
    {
        trace->add(format("phone clear errors %u", unsigned(record)));
        return script->clearErrors ? S_OK : E_FAIL;
    }
    HRESULT PeekNv(USHORT, USHORT, BYTE*) override { return E_NOTIMPL; }
    HRESULT RequestNVItem(IUnknown*, USHORT, BYTE, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT SendSPC(IUnknown*, BSTR code, LONG) override
    {
        trace->add("phone spc " + std::string(com::bstrView(code)));
        return script->spc ? S_OK : E_FAIL;
    }
    HRESULT SendNVItem(IUnknown*, USHORT, BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT RequestPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT RequestDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetNVItem(USHORT, BYTE, BYTE*, SHORT*) override { return E_NOTIMPL; }
    HRESULT SendNVPacket(BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }
};

class FakePhone : public com::ComObjectRoot, public stubs::StubOrvelPhone, public stubs::StubOrvelConnection {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>, com::Entry<IOrvelConnection>>;
    Trace* trace = nullptr;
    PhoneModules modules;
    std::atomic<enPhoneMode> mode{modeDiagnostic};
    LONG model = 90;
    bool lockable = true;
    bool pingable = true;
    bool modeSwitch = true;
    std::atomic<int> unlocks{0};
    std::atomic<std::chrono::milliseconds> modeAnswerTakes{std::chrono::milliseconds(0)};

    // Back to a willing phone in diagnostic mode.
    void reset()
    {
        modules = {};
        mode = modeDiagnostic;
        modeAnswerTakes = std::chrono::milliseconds(0);
        model = 90;
        lockable = pingable = modeSwitch = true;
    }

    HRESULT Connect(IUnknown*, LONG* cookie) override
    {
        *cookie = 1;
        return S_OK;
    }
    HRESULT Disconnect(IUnknown*, LONG) override { return S_OK; }
    HRESULT LockPhone(enLockMode lockMode) override
    {
        trace->add(format("phone lock %d", int(lockMode)));
        return lockable ? S_OK : E_FAIL;
    }
    HRESULT UnlockPhone() override
    {
        ++unlocks;
        return S_OK;
    }
    HRESULT PingPhone(LONG) override
    {
        trace->add("phone ping");
        return pingable ? S_OK : E_FAIL;
    }
    HRESULT SetPhoneMode(enPhoneMode wanted, LONG timeout, LONG) override
    {
        trace->add(format("phone mode %d %ld", int(wanted), long(timeout)));
        if (!modeSwitch) {
            return E_FAIL;
        }
        mode = wanted;
        return S_OK;
    }
    HRESULT get_PhoneMode(enPhoneMode* value) override
    {
        std::this_thread::sleep_for(modeAnswerTakes.load());
        *value = mode;
        return S_OK;
    }
    HRESULT get_MobileModel(LONG* value) override
    {
        *value = model;
        return S_OK;
    }
    HRESULT GetPhoneModule(enPhoneModule kind, LONG, IOrvelPhoneModule** out) override
    {
        if (kind == pmEfs) {
            *out = nullptr;
            return S_OK;
        }
        com::ComPtr<com::ComObject<FakeModule>> module;
        const HRESULT hr = com::makeObject(&module);
        if (FAILED(hr)) {
            return hr;
        }
        module->trace = trace;
        module->script = &modules;
        return module->QueryInterface(IID_IOrvelPhoneModule, reinterpret_cast<void**>(out));
    }
};

bool ScriptedProtocol::Attach(IOrvelPhone*, IUnknown*)
{
    trace_.add("proto attach");
    if (script_.attach) {
        phone_.mode = modeStreamDownload;
    }
    return script_.attach;
}

bool ScriptedProtocol::Reset()
{
    trace_.add("proto reset");
    phone_.mode = script_.afterReset;
    phone_.modeAnswerTakes = script_.answerAfterReset;
    return true;
}

class FakeServer : public com::ComObjectRoot,
                   public stubs::QuietOrvelServer,
                   public stubs::StubOrvelResources,
                   public stubs::StubOrvelPortConfig {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IOrvelServerInternal>,
        com::Entry<IOrvelResources>, com::Entry<IOrvelPortConfig>>;
    com::ComPtr<IOrvelPhone> phone;
    std::vector<SHORT> started; // the operations are run by the test

    HRESULT ThreadStart(SHORT, SHORT index) override
    {
        started.push_back(index);
        return S_OK;
    }
    HRESULT GetIOrvelResources(IOrvelResources** out) override
    {
        *out = this;
        static_cast<IOrvelResources*>(this)->AddRef();
        return S_OK;
    }
    HRESULT GetPhoneByPortId(SHORT, IOrvelPhone** out) override { return phone.CopyTo(out); }
    HRESULT GetIOrvelPortConfig(IOrvelPortConfig** out) override
    {
        *out = this;
        static_cast<IOrvelPortConfig*>(this)->AddRef();
        return S_OK;
    }
    HRESULT GetPortName(SHORT, BSTR* out) override
    {
        *out = com::allocBstr("ttyTEST");
        return S_OK;
    }
};

class RecordingSink : public com::ComObjectRoot,
                      public IOrvelDownloadEvents,
                      public IOrvelDownloadEvents2,
                      public IOrvelDownloadEvents3 {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelDownloadEvents>, com::Entry<IOrvelDownloadEvents2>,
        com::Entry<IOrvelDownloadEvents3>>;
    Trace* trace = nullptr;

    HRESULT DownloadEvent(ULONG status, USHORT error, USHORT, USHORT, ULONG, BSTR) override
    {
        trace->add(format("event download %lu %u", status, unsigned(error)));
        return S_OK;
    }
    HRESULT NvBackupEvent(ULONG status, USHORT error, USHORT, USHORT, BSTR) override
    {
        trace->add(format("event nv %lu %u", status, unsigned(error)));
        return S_OK;
    }
    HRESULT DoAutoRestore() override
    {
        trace->add("event auto-restore");
        return S_OK;
    }
    HRESULT ReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
    HRESULT BootDownloadStart(BSTR flash, ULONG size) override
    {
        trace->add(format("event boot start %s %lu", std::string(com::bstrView(flash)).c_str(), size));
        return S_OK;
    }
    HRESULT BootDownloadStatus(ULONG status, ULONG detail) override
    {
        trace->add(format("event boot %lu %lu", status, detail));
        return S_OK;
    }
    HRESULT BootReportLoaderStatus(BSTR name, LONG custom, LONG local) override
    {
        trace->add(format("event boot loader %s %ld %ld", std::string(com::bstrView(name)).c_str(), custom, local));
        return S_OK;
    }
    HRESULT BootDownloadProgress(ULONG) override { return S_OK; }
    HRESULT BootDownloadComplete() override
    {
        trace->add("event boot complete");
        return S_OK;
    }
    HRESULT MIReportLoaderStatus(BSTR name, LONG custom, LONG local) override
    {
        trace->add(format("event mi loader %s %ld %ld", std::string(com::bstrView(name)).c_str(), custom, local));
        return S_OK;
    }
    HRESULT MIReportFlashStatus(BSTR flash) override
    {
        trace->add("event mi flash " + std::string(com::bstrView(flash)));
        return S_OK;
    }
    HRESULT MIStartDownload(ULONG size, ULONG type) override
    {
        trace->add(format("event mi start %lu %lu", size, type));
        return S_OK;
    }
    HRESULT MIDownloadProgress(ULONG) override { return S_OK; }
    HRESULT MIDownloadComplete() override
    {
        trace->add("event mi complete");
        return S_OK;
    }
    HRESULT MIDownloadStatus(ULONG status, ULONG detail) override
    {
        trace->add(format("event mi %lu %lu", status, detail));
        return S_OK;
    }
};

// The agent with the programmer selection and start, the streaming
// protocol and the backup replaced by scripts (its image steps).
class ImageAgent : public COrvelDownloadAgent {
public:
    ImageAgent() { SetImageDownloadSteps(std::make_unique<ScriptedSteps>(*this)); }

    Trace* trace = nullptr;
    FakePhone* phone = nullptr;
    ProtocolScript protocol;
    ProgrammerChoice programmer{"/data/prog_nand.hex", true, true, true};
    std::optional<CDownloadException> selectionFailure;
    bool programmerStarts = true;
    bool backupSucceeds = true;
    std::function<void()> operation; // runs in place of the next operation

protected:
    void RunOperation(SHORT index, const RequestParameters& parameters, const RequestSlot& slot) override
    {
        if (auto body = std::exchange(operation, nullptr)) {
            body();
            return;
        }
        COrvelDownloadAgent::RunOperation(index, parameters, slot);
    }

private:
    class ScriptedSteps : public ImageDownloadSteps {
    public:
        explicit ScriptedSteps(ImageAgent& agent)
            : ImageDownloadSteps(agent)
            , owner_(agent)
        {
        }
        ProgrammerChoice SelectProgrammer(LONG custom, DWORD model, enPhoneMode mode, LONG dload, ULONG bootMode,
            const CImageHeaderFormat* format, const std::string& file) override
        {
            owner_.trace->add(format_("select %d %u %d %d %u %d %s", custom, model, int(mode), dload, bootMode,
                format != nullptr ? format->GetKind() : -1, file.c_str()));
            if (owner_.selectionFailure) {
                throw *owner_.selectionFailure;
            }
            return owner_.programmer;
        }
        std::unique_ptr<CPhoneImage> LoadProgrammer(const std::string& path, ProgrammerEvents events, int) override
        {
            owner_.trace->add(
                format_("programmer %s %d", path.c_str(), events == ProgrammerEvents::BootLoader ? 1 : 0));
            return std::make_unique<CMemoryPhoneImage>(1);
        }
        bool StartProgrammer(CPhoneImage&, ProgrammerEvents events) override
        {
            if (!owner_.programmerStarts) {
                if (events == ProgrammerEvents::BootLoader) {
                    owner_.FireBootDownloadStatus(103, 140);
                    return false;
                }
                throw CDownloadException::Failed(140);
            }
            owner_.phone->mode = modeDownload; // the programmer runs and answers
            return true;
        }
        std::unique_ptr<CDownloadProtocol> MakeStreamingProtocol(bool multiImage) override
        {
            owner_.trace->add(multiImage ? "create multi-image" : "create standard");
            return std::make_unique<ScriptedProtocol>(*owner_.trace, owner_.protocol, *owner_.phone);
        }
        bool BackupNvItems(IStorage*, const std::string& spc) override
        {
            owner_.trace->add("backup " + spc);
            if (!owner_.backupSucceeds) {
                owner_.FireNvBackupEvent(156, 168);
            }
            return owner_.backupSucceeds;
        }

    private:
        ImageAgent& owner_;
    };

    static std::string format_(const char* text, auto... values) { return format(text, values...); }
};

// Bytes of a file of `size` bytes: a pattern that differs per `seed`.
std::vector<BYTE> patternOf(std::size_t size, BYTE seed)
{
    std::vector<BYTE> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<BYTE>(seed + i * 7);
    }
    return bytes;
}

void writeFile(const std::filesystem::path& path, const std::vector<BYTE>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// SHA-1 of each file padded with 0xFF to whole pages of its size, as
// Python's hashlib gives it (one interpreter for all); nullopt when python3
// cannot run.
using Digest = std::array<BYTE, 20>;
std::optional<std::vector<Digest>> pythonPaddedSha1(const std::vector<std::pair<std::string, unsigned>>& files)
{
    std::string command = "python3 -c \"import hashlib,sys\n"
                          "a=sys.argv[1:]\n"
                          "for f,p in zip(a[::2],a[1::2]):\n"
                          " d=open(f,'rb').read(); d+=b'\\xff'*((-len(d))%int(p))\n"
                          " print(hashlib.sha1(d).hexdigest())\"";
    for (const auto& [path, page] : files) {
        command += " '" + path + "' " + std::to_string(page);
    }
    command += " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::vector<Digest> digests;
    char text[64] = {};
    while (std::fgets(text, sizeof text, pipe) != nullptr && std::strlen(text) >= 40) {
        Digest hash{};
        for (std::size_t i = 0; i < hash.size(); ++i) {
            hash[i] = static_cast<BYTE>(std::stoul(std::string(text + 2 * i, 2), nullptr, 16));
        }
        digests.push_back(hash);
    }
    ::pclose(pipe);
    if (digests.size() != files.size()) {
        return std::nullopt;
    }
    return digests;
}

// A configuration storage whose mobile properties hold the NV version
// 3.1, or none.
com::ComPtr<IStorage> backupWithNvVersion(bool withProperties)
{
    com::ComPtr<IStorage> root;
    EXPECT_EQ(CreateStorageInMemory(STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, root.GetAddressOf()),
        S_OK);
    com::ComPtr<IStorage> configuration;
    EXPECT_EQ(root->CreateStorage("default", STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE | STGM_CREATE, 0,
                  0, configuration.GetAddressOf()),
        S_OK);
    if (withProperties) {
        CZrnPhoneStorage zrn;
        EXPECT_TRUE(zrn.Attach(configuration.Get(), false));
        backup::ZrnMobileProperties properties;
        properties.nvMajorVersion = 3;
        properties.nvMinorVersion = 1;
        EXPECT_TRUE(zrn.WriteMobileProperties(properties));
        EXPECT_TRUE(zrn.CommitAll());
    }
    return configuration;
}

// One line of Intel HEX with its checksum.
std::string hexRecord(unsigned address, unsigned type, const std::vector<BYTE>& data)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string line = format(":%02X%04X%02X", unsigned(data.size()), address, type);
    for (const BYTE byte : data) {
        line += format("%02X", unsigned(byte));
        sum += byte;
    }
    return line + format("%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

class ImageDownloadTest : public ::testing::Test {
public:
    void SetUp() override
    {
        platform::setTimeScale(0.001); // the 240 s wait takes 240 ms, its period 1 ms
        ASSERT_EQ(com::createInstance<ImageAgent>(nullptr, IID_IOrvelComponent, component.ReleaseAndGetVoidAddressOf()),
            S_OK);
        agent = static_cast<ImageAgent*>(component.Get());
        ASSERT_EQ(com::createInstance<FakeServer>(nullptr, IID_IOrvelServer, server.ReleaseAndGetVoidAddressOf()),
            S_OK);
        fakeServer = static_cast<FakeServer*>(static_cast<IOrvelServer*>(server.Get()));
        com::ComPtr<IOrvelPhone> phoneObject;
        ASSERT_EQ(com::createInstance<FakePhone>(nullptr, IID_IOrvelPhone, phoneObject.ReleaseAndGetVoidAddressOf()),
            S_OK);
        phone = static_cast<FakePhone*>(static_cast<stubs::StubOrvelPhone*>(phoneObject.Get()));
        phone->trace = &trace;
        fakeServer->phone = phoneObject;
        agent->trace = &trace;
        agent->phone = phone;
        // The programmer is a file the run checks before it touches the phone.
        programmerPath = file("prog_nand.hex", 64, 0);
        agent->programmer.path = programmerPath;
        server->AddRef(); // the put consumes the reference the server added
        ASSERT_EQ(component->put_Server(server.Get()), S_OK);
        ASSERT_EQ(component->put_PortId(1), S_OK);
        ASSERT_EQ(component->Start(), S_OK);
        ASSERT_EQ(component.As(&requests), S_OK);
        com::ComPtr<IUnknown> sinkObject;
        ASSERT_EQ(com::createInstance<RecordingSink>(nullptr, IID_IOrvelDownloadEvents,
                      sinkObject.ReleaseAndGetVoidAddressOf()),
            S_OK);
        static_cast<RecordingSink*>(static_cast<IOrvelDownloadEvents*>(sinkObject.Get()))->trace = &trace;
        com::ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(component.As(&container), S_OK);
        for (const IID* iid : {&IID_IOrvelDownloadEvents, &IID_IOrvelDownloadEvents2, &IID_IOrvelDownloadEvents3}) {
            com::ComPtr<IConnectionPoint> point;
            ASSERT_EQ(container->FindConnectionPoint(*iid, point.GetAddressOf()), S_OK);
            DWORD cookie = 0;
            ASSERT_EQ(point->Advise(sinkObject.Get(), &cookie), S_OK);
        }
    }
    void TearDown() override
    {
        component->Stop();
        platform::setTimeScale(1.0);
    }

    std::string file(const std::string& name, std::size_t size, BYTE seed)
    {
        const auto path = folder.path() / name;
        writeFile(path, patternOf(size, seed));
        return path.string();
    }

    // A full set: partition table, PBL, ZRSBL header and image, OEMSBL
    // header and image, modem and apps with headers, apps boot loader.
    struct Set {
        std::string partition, pbl, zrsbl, zrsblHeader, oemsbl, oemsblHeader, modem, modemHeader, apps, appsHeader,
            appsBl, appsBlHeader, otp;
    };
    Set makeSet()
    {
        return {file("partition.mbn", 300, 1), file("pbl.mbn", 5000, 2), file("zrsbl.mbn", 6000, 3),
            file("zrsblhd.mbn", 40, 4), file("oemsbl.mbn", 4096, 5), file("oemsblhd.mbn", 40, 6),
            file("amss.mbn", 9000, 7), file("amsshd.mbn", 40, 8), file("apps.mbn", 7000, 9), file("appshd.mbn", 40, 10),
            file("appsbl.mbn", 3000, 11), file("appsblhd.mbn", 40, 12), file("otpbl.mbn", 1000, 13)};
    }

    // Runs a multi-image request to its end on this thread.
    void runMultiImage(const Set& set, LONG bits, IStorage* storage = nullptr, LONG overrideTable = 0,
        LONG clearErrorLog = 0, bool otp = false)
    {
        const com::Bstr partition(set.partition), pbl(set.pbl), zrsbl(set.zrsbl), zrsblHeader(set.zrsblHeader),
            oemsbl(set.oemsbl), oemsblHeader(set.oemsblHeader), modem(set.modem), modemHeader(set.modemHeader),
            apps(set.apps), appsHeader(set.appsHeader), appsBl(set.appsBl), appsBlHeader(set.appsBlHeader),
            otpbl(set.otp), spc("123456");
        if (otp) {
            ASSERT_EQ(requests->OTPStartDownload(otpbl.get(), partition.get(), pbl.get(), zrsbl.get(),
                          zrsblHeader.get(), oemsbl.get(), oemsblHeader.get(), modem.get(), modemHeader.get(),
                          apps.get(), appsHeader.get(), overrideTable, 1, spc.get(), clearErrorLog, storage, 0, 0, 0, 0,
                          bits),
                S_OK);
        } else {
            ASSERT_EQ(requests->MIStartDownload2(partition.get(), pbl.get(), zrsbl.get(), zrsblHeader.get(),
                          oemsbl.get(), oemsblHeader.get(), modem.get(), modemHeader.get(), apps.get(),
                          appsHeader.get(), appsBl.get(), appsBlHeader.get(), overrideTable, 1, spc.get(),
                          clearErrorLog, storage, 0, 0, 0, 0, bits),
                S_OK);
        }
        EXPECT_EQ(component->ThreadProcedure(opMultiImage), S_OK);
    }

    com::test::TemporaryFolder folder{"vemo-image-download"};
    std::string programmerPath;
    Trace trace;
    ImageAgent* agent = nullptr;
    FakePhone* phone = nullptr;
    FakeServer* fakeServer = nullptr;
    com::ComPtr<IOrvelComponent> component;
    com::ComPtr<IOrvelServer> server;
    com::ComPtr<IOrvelDownloadAgent3> requests;
};

using Lines = std::vector<std::string>;

TEST_F(ImageDownloadTest, AMultiImageSetRunsItsStepsInTheFixedOrder)
{
    const Set set = makeSet();
    runMultiImage(set, 0x1FFF);
    // Step by step: programmer, lock, ping, SPC, download mode, programmer
    // start, streaming set-up, partition table and each image in order
    // (no hash records: every boot loader is written), reset, wait.
    EXPECT_EQ(trace.all(),
        (Lines{
            "select 0 90 3 0 0 2 " + set.modem,
            "event mi loader prog_nand.hex 0 1",
            "phone lock 1",
            "event mi 142 0",
            "phone ping",
            "event mi 154 0",
            "phone spc 123456",
            "event mi 114 0",
            "phone mode 2 6000",
            "programmer " + programmerPath + " 0",
            "create multi-image",
            "proto attach",
            "event mi 182 0",
            "proto handshake 9 3 3",
            "event mi 182 0",
            "proto family",
            "event mi flash NAND 128MB",
            "event mi 617 0",
            "proto security 1",
            "event mi 620 0",
            "event mi 622 0",
            "proto table 0 300",
            "event mi 626 0",
            "proto hash 1",
            "event mi 628 0",
            "proto open 1",
            "event mi 630 0",
            "event mi start 5000 1",
            "proto write 5000",
            "proto close",
            "event mi 636 0",
            "event mi 631 0",
            "proto hash 2",
            "event mi 638 0",
            "proto open 2",
            "event mi 640 0",
            "event mi start 40 2",
            "proto write 40",
            "proto close",
            "event mi 633 0",
            "proto open 3",
            "event mi 635 0",
            "event mi start 6000 3",
            "proto write 6000",
            "proto close",
            "event mi 641 0",
            "event mi 646 0",
            "proto hash 4",
            "event mi 643 0",
            "proto open 4 header 40",
            "event mi 645 0",
            "event mi start 4096 4",
            "proto write 4096",
            "proto close",
            "event mi 651 0",
            "event mi 656 0",
            "event mi 653 0",
            "proto open 5 header 40",
            "event mi 655 0",
            "event mi start 9000 5",
            "proto write 9000",
            "proto close",
            "event mi 703 0",
            "event mi 705 0",
            "event mi 707 0",
            "proto open 10 header 40",
            "event mi 708 0",
            "event mi start 3000 10",
            "proto write 3000",
            "proto close",
            "event mi 661 0",
            "event mi 663 0",
            "event mi 698 0",
            "proto open 6 header 40",
            "event mi 699 0",
            "event mi start 7000 6",
            "proto write 7000",
            "proto close",
            "event mi 137 0",
            "proto reset",
            "event mi 142 0",
            "event mi complete",
        }));
    EXPECT_EQ(phone->unlocks, 1);
    EXPECT_TRUE(agent->IsAborted()); // idle again
}

TEST_F(ImageDownloadTest, BootLoadersThePhoneAlreadyHoldsAreSkipped)
{
    const Set set = makeSet();
    constexpr WORD kPage = 2048;
    struct Held {
        BYTE partition;
        std::string file;
    };
    const Held held[] = {{1, set.pbl}, {2, set.zrsblHeader}, {3, set.zrsbl}, {4, set.oemsblHeader}, {5, set.oemsbl}};
    std::vector<std::pair<std::string, unsigned>> files;
    for (const auto& h : held) {
        files.emplace_back(h.file, kPage);
    }
    const auto hashes = pythonPaddedSha1(files);
    if (!hashes) {
        GTEST_SKIP() << "python3 with hashlib is needed for the reference digests";
    }
    for (std::size_t i = 0; i < std::size(held); ++i) {
        agent->protocol.hashes[held[i].partition] = {0, kPage, (*hashes)[i]};
    }
    runMultiImage(set, 0x03FF);
    // The hashed boot loaders match: 756 (PBL), 757 (ZRSBL pair), 756
    // (OEMSBL pair); modem and apps are always written.
    EXPECT_EQ(trace.only("proto write"), (Lines{"proto write 9000", "proto write 7000"}));
    EXPECT_EQ(trace.only("event mi 75"), (Lines{"event mi 756 0", "event mi 757 0", "event mi 756 0"}));
    EXPECT_EQ(trace.only("proto open"), (Lines{"proto open 5 header 40", "proto open 6 header 40"}));
    EXPECT_TRUE(trace.has("event mi complete"));
}

TEST_F(ImageDownloadTest, AHashRecordDecidesWhetherABootLoaderIsWritten)
{
    const Set set = makeSet();
    const auto hashes = pythonPaddedSha1({{set.pbl, 512}});
    if (!hashes) {
        GTEST_SKIP() << "python3 with hashlib is needed for the reference digests";
    }
    const Digest* pblHash = &hashes->front();
    std::array<BYTE, 20> other = *pblHash;
    other[0] ^= 1;
    const struct {
        const char* name;
        std::optional<HashRecord> record;
        bool written;
    } cases[] = {
        {"equal hash", HashRecord{0, 512, *pblHash}, false},
        {"other hash", HashRecord{0, 512, other}, true},
        {"hash of another page size", HashRecord{0, 2048, *pblHash}, true},
        {"partition empty", HashRecord{1, 512, *pblHash}, true},
        {"page size 0", HashRecord{0, 0, *pblHash}, true},
        {"no record", std::nullopt, true},
    };
    for (const auto& c : cases) {
        trace.clear();
        agent->protocol.hashes.clear();
        if (c.record) {
            agent->protocol.hashes[1] = *c.record;
        }
        runMultiImage(set, 0x002);
        EXPECT_EQ(trace.has("proto write 5000"), c.written) << c.name;
        EXPECT_EQ(trace.has("event mi 756 0"), !c.written) << c.name;
        EXPECT_TRUE(trace.has("event mi complete")) << c.name;
    }
}

TEST_F(ImageDownloadTest, APairIsSkippedOnlyWhenBothHashesMatchAndBothBitsAreSet)
{
    const Set set = makeSet();
    const auto hashes = pythonPaddedSha1({{set.zrsblHeader, 2048}, {set.zrsbl, 2048}});
    if (!hashes) {
        GTEST_SKIP() << "python3 with hashlib is needed for the reference digests";
    }
    agent->protocol.hashes[2] = {0, 2048, (*hashes)[0]};
    agent->protocol.hashes[3] = {0, 2048, (*hashes)[1]};
    const struct {
        LONG bits;
        Lines writes;
        bool hashesRead;
    } cases[] = {
        {0x00C, {}, true},
        {0x008, {"proto write 40"}, false},
        {0x004, {"proto write 6000"}, false},
    };
    for (const auto& c : cases) {
        trace.clear();
        runMultiImage(set, c.bits);
        EXPECT_EQ(trace.only("proto write"), c.writes) << c.bits;
        EXPECT_EQ(trace.has("proto hash 2"), c.hashesRead) << c.bits;
        EXPECT_EQ(trace.has("event mi 757 0"), c.hashesRead) << c.bits;
    }
    // A header that differs sends both.
    trace.clear();
    agent->protocol.hashes[2].hash[5] ^= 0x10;
    runMultiImage(set, 0x00C);
    EXPECT_EQ(trace.only("proto write"), (Lines{"proto write 40", "proto write 6000"}));
}

TEST_F(ImageDownloadTest, AnOtpBootLoaderTheAreaRefusesSkipsThePbl)
{
    const Set set = makeSet();
    const struct {
        int refusal;
        Lines mi;
        bool pblWritten;
    } cases[] = {
        {4, {"event mi 677 0", "event mi 679 0", "event mi 684 0"}, false},
        {2, {"event mi 677 0", "event mi 679 0", "event mi 103 683"}, false},
        {0, {"event mi 677 0", "event mi 679 0", "event mi 680 0", "event mi 626 0"}, true},
    };
    for (const auto& c : cases) {
        trace.clear();
        agent->protocol.openRefusal.clear();
        if (c.refusal != 0) {
            agent->protocol.openRefusal[7] = c.refusal;
        }
        runMultiImage(set, 0x403, nullptr, 0, 0, true);
        Lines seen;
        for (const auto& line : trace.only("event mi ")) {
            const int code = std::atoi(line.c_str() + 9);
            if ((code >= 677 && code <= 684) || code == 626 || code == 103) {
                seen.push_back(line);
            }
        }
        EXPECT_EQ(seen, c.mi) << c.refusal;
        EXPECT_EQ(trace.has("proto write 5000"), c.pblWritten) << c.refusal;
    }
}

TEST_F(ImageDownloadTest, EachFailingStepEndsWithItsDetailAndNoCompletion)
{
    const Set set = makeSet();
    const struct {
        const char* name;
        std::function<void(ImageDownloadTest&)> arrange;
        LONG bits;
        ULONG detail;
    } cases[] = {
        {"phone lock", [](ImageDownloadTest& t) { t.phone->lockable = false; }, 0x1FFF, 218},
        {"ping", [](ImageDownloadTest& t) { t.phone->pingable = false; }, 0x1FFF, 143},
        {"SPC", [](ImageDownloadTest& t) { t.phone->modules.spc = false; }, 0x1FFF, 186},
        {"download mode", [](ImageDownloadTest& t) { t.phone->modeSwitch = false; }, 0x1FFF, 115},
        {"programmer", [](ImageDownloadTest& t) { t.agent->programmerStarts = false; }, 0x1FFF, 140},
        {"selection", [](ImageDownloadTest& t) { t.agent->selectionFailure = CDownloadException::Failed(712); }, 0x1FFF,
            712},
        {"attach", [](ImageDownloadTest& t) { t.agent->protocol.attach = false; }, 0x1FFF, 138},
        {"handshake", [](ImageDownloadTest& t) { t.agent->protocol.handshake = false; }, 0x1FFF, 139},
        {"family", [](ImageDownloadTest& t) { t.agent->protocol.family = false; }, 0x1FFF, 241},
        {"no flash device", [](ImageDownloadTest& t) { t.agent->protocol.deviceCode = 255; }, 0x1FFF, 179},
        {"security refused", [](ImageDownloadTest& t) { t.agent->protocol.security = 1; }, 0x1FFF, 618},
        {"no multi-image", [](ImageDownloadTest& t) { t.agent->protocol.security = 2; }, 0x1FFF, 619},
        {"security no answer", [](ImageDownloadTest& t) { t.agent->protocol.security = 3; }, 0x1FFF, 178},
        {"table override", [](ImageDownloadTest& t) { t.agent->protocol.table = 1; }, 0x1FFF, 623},
        {"table bad", [](ImageDownloadTest& t) { t.agent->protocol.table = 2; }, 0x1FFF, 624},
        {"table erase", [](ImageDownloadTest& t) { t.agent->protocol.table = 3; }, 0x1FFF, 625},
        {"table too long", [](ImageDownloadTest& t) { t.agent->protocol.table = 256; }, 0x1FFF, 621},
        {"PBL open", [](ImageDownloadTest& t) { t.agent->protocol.openRefusal[1] = 1; }, 0x1FFF, 629},
        {"PBL write", [](ImageDownloadTest& t) { t.agent->protocol.failWrite = 0; }, 0x1FFF, 673},
        {"ZRSBL header write", [](ImageDownloadTest& t) { t.agent->protocol.failWrite = 1; }, 0x1FFF, 671},
        {"ZRSBL write", [](ImageDownloadTest& t) { t.agent->protocol.failWrite = 2; }, 0x1FFF, 669},
        {"OEMSBL write", [](ImageDownloadTest& t) { t.agent->protocol.failWrite = 3; }, 0x1FFF, 667},
        {"modem write", [](ImageDownloadTest& t) { t.agent->protocol.failWrite = 4; }, 0x1FFF, 665},
        {"apps boot loader write", [](ImageDownloadTest& t) { t.agent->protocol.failWrite = 5; }, 0x1FFF, 709},
        {"apps write", [](ImageDownloadTest& t) { t.agent->protocol.failWrite = 6; }, 0x1FFF, 700},
        {"PBL close", [](ImageDownloadTest& t) { t.agent->protocol.close = false; }, 0x1FFF, 674},
        {"modem open", [](ImageDownloadTest& t) { t.agent->protocol.openRefusal[5] = 1; }, 0x0C0, 654},
        {"apps open", [](ImageDownloadTest& t) { t.agent->protocol.openRefusal[6] = 1; }, 0x300, 702},
        {"never back", [](ImageDownloadTest& t) { t.agent->protocol.afterReset = modeDownload; }, 0, 143},
        {"error log", [](ImageDownloadTest& t) { t.phone->modules.clearErrors = false; }, 0, 221},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.clear();
        phone->reset();
        c.arrange(*this);
        const auto start = std::chrono::steady_clock::now();
        runMultiImage(set, c.bits, nullptr, 0, 1);
        const Lines failures = trace.only("event mi 103 ");
        EXPECT_EQ(failures, (Lines{format("event mi 103 %lu", c.detail)}));
        EXPECT_FALSE(trace.has("event mi complete"));
        // Bounded by the scaled 240 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(agent->IsAborted());
        agent->protocol = {};
        agent->programmerStarts = true;
        agent->selectionFailure.reset();
    }
}

// Every file the run will open is opened before the phone is touched: a
// missing one ends the run with its step's code, the phone neither locked
// nor switched, and nothing sent.
TEST_F(ImageDownloadTest, MissingFilesFailWithTheirCodesBeforeThePhoneIsTouched)
{
    Set set = makeSet();
    const struct {
        const char* name;
        std::string Set::*file;
        LONG bits;
        ULONG detail;
    } cases[] = {
        {"partition", &Set::partition, 0x001, 621},
        {"OTP boot loader", &Set::otp, 0x401, 678},
        {"PBL", &Set::pbl, 0x003, 627},
        {"ZRSBL header", &Set::zrsblHeader, 0x00D, 637},
        {"ZRSBL", &Set::zrsbl, 0x005, 632},
        {"OEMSBL", &Set::oemsbl, 0x011, 642},
        {"OEMSBL header", &Set::oemsblHeader, 0x031, 647},
        // The modem's image is opened even when only its header is sent, and
        // its header when only the image is.
        {"modem image", &Set::modem, 0x081, 652},
        {"modem header", &Set::modemHeader, 0x041, 657},
        {"apps boot loader image", &Set::appsBl, 0x1001, 704},
        {"apps boot loader header", &Set::appsBlHeader, 0x0801, 706},
        {"apps image", &Set::apps, 0x201, 662},
        {"apps header", &Set::appsHeader, 0x101, 664},
        // The last file of the set: everything before it is sent today.
        {"apps header of the whole set", &Set::appsHeader, 0x1FFF, 664},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.clear();
        phone->reset();
        Set broken = set;
        broken.*(c.file) = (folder.path() / "missing.mbn").string();
        runMultiImage(broken, c.bits, nullptr, 0, 0, (c.bits & 0x400) != 0);
        EXPECT_EQ(trace.only("event mi "),
            (Lines{"event mi loader prog_nand.hex 0 1", "event mi 103 " + std::to_string(c.detail)}));
        EXPECT_TRUE(trace.only("phone").empty());
        EXPECT_TRUE(trace.only("proto").empty());
    }
    // A folder where a file is named, and an unreadable programmer (111 for
    // the multi-image download's programmer), fail the same way.
    trace.clear();
    Set folderSet = set;
    folderSet.pbl = folder.path().string();
    runMultiImage(folderSet, 0x003);
    EXPECT_EQ(trace.only("event mi 103"), (Lines{"event mi 103 627"}));
    trace.clear();
    agent->programmer.path = (folder.path() / "no_programmer.hex").string();
    runMultiImage(set, 0x1FFF);
    EXPECT_EQ(trace.only("event mi "), (Lines{"event mi loader no_programmer.hex 0 1", "event mi 103 111"}));
    EXPECT_TRUE(trace.only("phone").empty());
    // A phone already in stream-download mode loads no programmer: none is needed.
    trace.clear();
    phone->mode = modeStreamDownload;
    runMultiImage(set, 0x001);
    EXPECT_TRUE(trace.has("event mi complete"));
    agent->programmer.path = programmerPath;
    phone->reset();

    // A 600-byte table is read but refused as too long by the protocol.
    trace.clear();
    set.partition = file("partition600.mbn", 600, 1);
    agent->protocol.table = 256;
    runMultiImage(set, 0x001);
    EXPECT_EQ(trace.only("event mi 6"), (Lines{"event mi 617 0", "event mi 620 0", "event mi 622 0"}));
    EXPECT_TRUE(trace.has("proto table 0 600"));
    EXPECT_TRUE(trace.has("event mi 103 621"));
}

TEST_F(ImageDownloadTest, HeaderOnlyBitsOpenWithTheHeaderAndWriteNothing)
{
    const Set set = makeSet();
    runMultiImage(set, 0x0A0); // OEMSBL header and modem header
    EXPECT_EQ(trace.only("proto write"), Lines{});
    EXPECT_EQ(trace.only("proto open"), (Lines{"proto open 4 header 40", "proto open 5 header 40"}));
    // The modem's size is still reported; an undecoded OEMSBL reports 0.
    EXPECT_EQ(trace.only("event mi start"), (Lines{"event mi start 0 4", "event mi start 9000 5"}));
    EXPECT_TRUE(trace.has("event mi complete"));
}

TEST_F(ImageDownloadTest, AnEmptyMaskStillLocksSetsUpResetsAndCompletes)
{
    runMultiImage(makeSet(), 0);
    EXPECT_EQ(trace.only("proto"),
        (Lines{"proto attach", "proto handshake 9 3 3", "proto family", "proto security 1", "proto reset"}));
    EXPECT_TRUE(trace.has("phone lock 1"));
    EXPECT_TRUE(trace.has("event mi complete"));
}

TEST_F(ImageDownloadTest, AFlashPartTheHelloDidNotDescribeIsReportedAsUnknown)
{
    agent->protocol.deviceCode = 2; // a known part by id, not the phone's own description
    runMultiImage(makeSet(), 0);
    EXPECT_EQ(trace.only("event mi flash"), Lines{"event mi flash Unknown"});
    EXPECT_TRUE(trace.has("event mi complete"));
}

TEST_F(ImageDownloadTest, APhoneInStreamDownloadGoesStraightToTheProtocol)
{
    phone->mode = modeStreamDownload;
    runMultiImage(makeSet(), 0x040);
    EXPECT_FALSE(trace.has("phone ping"));
    EXPECT_EQ(trace.only("phone spc"), Lines{});
    EXPECT_EQ(trace.only("programmer"), Lines{});
    EXPECT_EQ(trace.all().front(), "select 0 0 6 0 0 2 " + makeSet().modem);
    EXPECT_TRUE(trace.has("event mi complete"));
}

TEST_F(ImageDownloadTest, TheNvVersionDecidesBetweenCompletionAndAutomaticRestore)
{
    const Set set = makeSet();
    const struct {
        const char* name;
        bool properties;
        BYTE phoneMajor;
        LONG overrideTable;
        Lines ending;
    } cases[] = {
        {"same version", true, 3, 0, {"event mi complete"}},
        {"override", true, 3, 1, {"event auto-restore"}},
        {"other version", true, 4, 0, {"event auto-restore"}},
        {"unreadable backup", false, 3, 0, {"event mi 103 168"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.clear();
        phone->mode = modeDiagnostic;
        phone->modules.nvMajor = c.phoneMajor;
        const auto storage = backupWithNvVersion(c.properties);
        runMultiImage(set, 0x040, storage.Get(), c.overrideTable);
        EXPECT_EQ(trace.only("backup"), Lines{"backup 123456"}); // no SPC with a storage
        EXPECT_EQ(trace.only("phone spc"), Lines{});
        Lines ending;
        for (const auto& line : trace.all()) {
            if (line == "event mi complete" || line == "event auto-restore" || line.rfind("event mi 103", 0) == 0) {
                ending.push_back(line);
            }
        }
        EXPECT_EQ(ending, c.ending);
    }
    // A backup that fails has reported on its own event and ends quietly.
    trace.clear();
    phone->mode = modeDiagnostic;
    agent->backupSucceeds = false;
    const auto storage = backupWithNvVersion(true);
    runMultiImage(set, 0x040, storage.Get());
    EXPECT_EQ(trace.only("event mi 1"), (Lines{"event mi 142 0"}));
    EXPECT_TRUE(trace.has("event nv 156 168"));
    EXPECT_FALSE(trace.has("proto attach"));
}

TEST_F(ImageDownloadTest, AnAbortFromAnotherThreadEndsAtTheWriteWithoutAStatus)
{
    const Set set = makeSet();
    std::thread aborter;
    agent->protocol.onWrite = [&] {
        aborter = std::thread([&] { requests->Abort(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!agent->IsAborted() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    };
    agent->protocol.failWrite = 0; // the writer stops at the abort
    runMultiImage(set, 0x1FFF);
    aborter.join();
    EXPECT_EQ(trace.only("event mi 103"), Lines{});
    EXPECT_FALSE(trace.has("event mi complete"));
    EXPECT_EQ(trace.only("proto write"), Lines{"proto write 5000"});
    EXPECT_EQ(phone->unlocks, 1);
    EXPECT_TRUE(agent->IsAborted());
    // The agent takes the next request.
    trace.clear();
    agent->protocol = {};
    runMultiImage(set, 0x040);
    EXPECT_TRUE(trace.has("event mi complete"));
}

// --- CEFS

TEST_F(ImageDownloadTest, ACefsImageFollowsItsPartitionTable)
{
    const std::string cefs = file("cefs.mbn", 12000, 20);
    const std::string table = file("partition.mbn", 300, 21);
    const com::Bstr cefsName(cefs), tableName(table);
    const struct {
        const char* name;
        bool multiImage;
        int failWrite;
        Lines ending;
    } cases[] = {
        {"written", true, -1, {"event mi complete"}},
        {"not a CEFS programmer", false, -1, {"event mi 103 675"}},
        {"write fails", true, 0, {"event mi 103 695"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.clear();
        phone->mode = modeDiagnostic;
        agent->programmer.multiImage = c.multiImage;
        agent->protocol.failWrite = c.failWrite;
        ASSERT_EQ(requests->DownloadCEFS_Image2(cefsName.get(), tableName.get(), 7), S_OK);
        EXPECT_EQ(requests->DownloadCEFS_Image(cefsName.get(), tableName.get()), E_FAIL); // pending
        EXPECT_EQ(component->ThreadProcedure(opCefsImage), S_OK);
        Lines ending;
        for (const auto& line : trace.all()) {
            if (line == "event mi complete" || line.rfind("event mi 103", 0) == 0) {
                ending.push_back(line);
            }
        }
        EXPECT_EQ(ending, c.ending);
        EXPECT_FALSE(agent->cefsSlot().pending);
        if (!c.multiImage) {
            // Refused before the phone is locked or touched.
            EXPECT_EQ(trace.all(), (Lines{"select 0 90 3 7 0 2 " + cefs, "event mi 103 675"}));
        }
    }
    // The written run: no SPC, no backup; table without override; mode 9.
    trace.clear();
    phone->mode = modeDiagnostic;
    agent->programmer.multiImage = true;
    agent->protocol.failWrite = -1;
    ASSERT_EQ(requests->DownloadCEFS_Image(cefsName.get(), tableName.get()), S_OK);
    EXPECT_EQ(component->ThreadProcedure(opCefsImage), S_OK);
    EXPECT_EQ(trace.only("phone"), (Lines{"phone lock 1", "phone ping", "phone mode 2 6000"}));
    EXPECT_EQ(trace.only("event mi 6"),
        (Lines{"event mi 617 0", "event mi 620 0", "event mi 622 0", "event mi 691 0", "event mi 693 0",
            "event mi 694 0"}));
    EXPECT_EQ(trace.only("proto"),
        (Lines{"proto attach", "proto handshake 9 3 3", "proto family", "proto security 1", "proto table 0 300",
            "proto open 9", "proto write 12000", "proto close", "proto reset"}));
    EXPECT_TRUE(trace.has("event mi start 12000 9"));
    EXPECT_TRUE(trace.has("event mi complete"));
    // A missing image or table (or programmer) ends the run before the
    // phone is touched, with its step's code.
    const std::string none = (folder.path() / "none.mbn").string();
    for (const auto& [image, partition, detail] : {std::tuple{none, table, 692}, std::tuple{cefs, none, 621}}) {
        trace.clear();
        phone->mode = modeDiagnostic;
        const com::Bstr imageName(image), partitionName(partition);
        ASSERT_EQ(requests->DownloadCEFS_Image(imageName.get(), partitionName.get()), S_OK);
        EXPECT_EQ(component->ThreadProcedure(opCefsImage), S_OK);
        EXPECT_EQ(trace.only("event mi "),
            (Lines{"event mi loader prog_nand.hex 0 1", "event mi 103 " + std::to_string(detail)}));
        EXPECT_TRUE(trace.only("phone").empty());
    }
}

// --- boot loader

class BootLoaderTest : public ImageDownloadTest {
public:
    bool emptyHex = false; // only the end record: nothing to write

    std::string hexFile(const std::string& name, bool wellFormed = true)
    {
        if (emptyHex) {
            const auto path = folder.path() / name;
            std::ofstream(path) << hexRecord(0, 1, {});
            return path.string();
        }
        std::string text = hexRecord(0, 4, {0, 0});
        for (unsigned address = 0; address < 64; address += 16) {
            text += hexRecord(address, 0, patternOf(16, static_cast<BYTE>(address)));
        }
        text += wellFormed ? hexRecord(0, 1, {}) : ":10000000ZZ\n";
        const auto path = folder.path() / name;
        std::ofstream(path) << text;
        return path.string();
    }
    Lines runBoot(const std::string& fileName)
    {
        const com::Bstr name(fileName), spc("000000");
        EXPECT_EQ(requests->DownloadBootLoaderOnly(name.get(), spc.get(), 0, 0), S_OK);
        EXPECT_EQ(component->ThreadProcedure(opBootLoaderOnly), S_OK);
        EXPECT_FALSE(agent->bootLoaderSlot().pending);
        return trace.only("event");
    }
};

TEST_F(BootLoaderTest, ABootLoaderIsWrittenAndThePhoneComesBack)
{
    const std::string boot = hexFile("boot.hex");
    EXPECT_EQ(runBoot(boot),
        (Lines{"event boot 107 0", "event boot loader prog_nand.hex 0 1", "event boot 142 0", "event boot 154 0",
            "event boot 114 0", "event boot 182 0", "event boot start NAND 128MB 64", "event boot 137 0",
            "event boot 142 0", "event boot complete"}));
    EXPECT_EQ(trace.only("proto"),
        (Lines{"proto attach", "proto handshake 3 2 2", "proto open 1", "proto write 64", "proto close",
            "proto reset"}));
    EXPECT_TRUE(trace.has("select 0 90 3 0 0 2 " + boot));
    EXPECT_TRUE(trace.has("programmer " + programmerPath + " 1"));
    EXPECT_EQ(phone->unlocks, 1);
}

// The wait after the reset is bounded (30 s, scaled to 30 ms here): a phone
// whose answer comes back past the bound, in diagnostic mode, is back.
TEST_F(BootLoaderTest, APhoneThatAnswersPastTheResetBoundIsBack)
{
    agent->protocol.answerAfterReset = std::chrono::milliseconds(60);
    const Lines events = runBoot(hexFile("boot.hex"));
    EXPECT_EQ(std::count(events.begin(), events.end(), "event boot 103 143"), 0) << ::testing::PrintToString(events);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "event boot complete");
    EXPECT_EQ(events.at(events.size() - 2), "event boot 142 0");
}

TEST_F(BootLoaderTest, FailuresReportOnceOnTheBootEvents)
{
    const struct {
        const char* name;
        std::function<void(BootLoaderTest&)> arrange;
        bool wellFormed;
        bool exists;
        Lines ending; // the events from the last step on
    } cases[] = {
        {"missing file", [](BootLoaderTest&) {}, true, false, {"event boot 103 102"}},
        {"bad record", [](BootLoaderTest&) {}, false, true, {"event boot 107 0", "event boot 103 176"}},
        {"no data", [](BootLoaderTest& t) { t.emptyHex = true; }, true, true,
            {"event boot 107 0", "event boot 103 176"}},
        {"NOR in diagnostic mode", [](BootLoaderTest& t) { t.agent->programmer.nand = false; }, true, true,
            {"event boot 107 0", "event boot 103 610"}},
        {"NOR in download mode",
            [](BootLoaderTest& t) {
                t.agent->programmer.nand = false;
                t.phone->mode = modeDownload;
            },
            true, true, {"event boot 107 0", "event boot 103 609"}},
        {"unknown model", [](BootLoaderTest& t) { t.agent->selectionFailure = CDownloadException::Failed(712); }, true,
            true, {"event boot 107 0", "event download 103 712"}},
        // The programmer is opened before the phone is touched.
        {"missing programmer",
            [](BootLoaderTest& t) { t.agent->programmer.path = (t.folder.path() / "none_prog.hex").string(); }, true,
            true, {"event boot loader none_prog.hex 0 1", "event boot 103 111"}},
        {"lock", [](BootLoaderTest& t) { t.phone->lockable = false; }, true, true, {"event boot 103 218"}},
        {"SPC", [](BootLoaderTest& t) { t.phone->modules.spc = false; }, true, true,
            {"event boot 154 0", "event boot 103 186"}},
        {"not a streaming flash", [](BootLoaderTest& t) { t.agent->protocol.deviceCode = 0x89; }, true, true,
            {"event boot 182 0", "event boot 103 179", "event boot complete"}},
        {"write not acknowledged", [](BootLoaderTest& t) { t.agent->protocol.failWrite = 0; }, true, true,
            {"event boot start NAND 128MB 64", "event boot 103 219", "event boot complete"}},
        {"close", [](BootLoaderTest& t) { t.agent->protocol.close = false; }, true, true,
            {"event boot start NAND 128MB 64", "event boot 103 608", "event boot complete"}},
        {"never back", [](BootLoaderTest& t) { t.agent->protocol.afterReset = modeDownload; }, true, true,
            {"event boot 137 0", "event boot 142 0", "event boot 103 143", "event boot complete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.clear();
        phone->reset();
        agent->protocol = {};
        agent->programmer = {programmerPath, true, true, true};
        agent->selectionFailure.reset();
        emptyHex = false;
        c.arrange(*this);
        const std::string boot = c.exists ? hexFile("boot.hex", c.wellFormed) : (folder.path() / "none.hex").string();
        const Lines events = runBoot(boot);
        ASSERT_GE(events.size(), c.ending.size());
        EXPECT_EQ(Lines(events.end() - static_cast<std::ptrdiff_t>(c.ending.size()), events.end()), c.ending);
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                      [](const std::string& e) { return e.find(" 103 ") != std::string::npos; }),
            1);
        if (c.name == std::string("NOR in diagnostic mode") || c.name == std::string("NOR in download mode")) {
            EXPECT_EQ(trace.only("proto"), Lines{}); // nothing sent
            EXPECT_EQ(trace.only("phone"), Lines{});
        }
    }
}

TEST_F(BootLoaderTest, AStreamDownloadPhoneGetsNeitherPingNorSpcNorProgrammerOfItsOwn)
{
    phone->mode = modeStreamDownload;
    runBoot(hexFile("boot.hex"));
    EXPECT_EQ(trace.only("phone"), (Lines{"phone lock 1"}));
    EXPECT_TRUE(trace.has("event boot complete"));
    EXPECT_EQ(trace.only("event boot 103"), Lines{});
}

TEST_F(BootLoaderTest, TheBootLoaderBeforeAnImageErasesWhenAsked)
{
    const std::string boot = hexFile("boot.hex");
    const struct {
        bool erase;
        bool eraseWorks;
        bool result;
        Lines events;
    } cases[] = {
        {true, true, true,
            {"event boot 182 0", "event boot start NAND 128MB 64", "event boot 686 0", "event boot 687 0",
                "event boot complete"}},
        {true, false, false,
            {"event boot 182 0", "event boot start NAND 128MB 64", "event boot 686 0", "event boot 103 688",
                "event boot complete"}},
        {false, true, true, {"event boot 182 0", "event boot start NAND 128MB 64", "event boot complete"}},
    };
    for (const auto& c : cases) {
        trace.clear();
        agent->protocol.erase = c.eraseWorks;
        // The local download's road: its own events stay on DownloadEvent.
        agent->operation = [&] {
            agent->SetStatusEvent(COrvelDownloadAgent::StatusEvent::download);
            EXPECT_EQ(agent->WriteBootLoaderFile(boot, c.erase), c.result);
            EXPECT_EQ(agent->statusEvent(), COrvelDownloadAgent::StatusEvent::download);
        };
        EXPECT_EQ(component->ThreadProcedure(opLocalDownload), S_OK);
        EXPECT_EQ(trace.only("event"), c.events);
        EXPECT_FALSE(trace.has("proto reset")); // no reset before an image
        EXPECT_EQ(trace.has("proto erase"), c.erase);
    }
    trace.clear();
    agent->operation = [&] { EXPECT_FALSE(agent->WriteBootLoaderFile((folder.path() / "none.hex").string(), false)); };
    EXPECT_EQ(component->ThreadProcedure(opLocalDownload), S_OK);
    EXPECT_EQ(trace.only("event"), Lines{"event boot 103 102"});
}

// --- client-named files

// A request made while the runtime serves a call of a client running as
// another user (the access group), as the stub's dispatch marks it.
class AnotherUsersCall {
public:
    AnotherUsersCall()
        : scope_(7, caller())
    {
    }

private:
    static const com::rpc::CallerIdentity& caller()
    {
        static const com::rpc::CallerIdentity other = [] {
            com::rpc::CallerIdentity identity;
            identity.user = ::geteuid() + 1;
            identity.group = ::getegid() + 1;
            identity.process = 4242;
            identity.remote = true;
            identity.known = true;
            return identity;
        }();
        return other;
    }
    com::rpc::CallingConnectionScope scope_;
};

// The data folder with a boot loader, a link to it, a link leading out of
// the folder, and the agent's debug log in a folder of its own.
class ClientFilesTest : public BootLoaderTest {
public:
    void SetUp() override
    {
        BootLoaderTest::SetUp();
        data = folder.path() / "data";
        logs = folder.path() / "logs";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(logs);
        ::setenv("VEMO_DOWNLOAD_DATA_DIR", data.c_str(), 1);
        ::setenv("VEMO_LOG_DIR", logs.c_str(), 1);
        component->Stop();
        ASSERT_EQ(component->Start(), S_OK); // the debug log goes to the new folder
        outside = hexFile("boot.hex");
        std::filesystem::copy_file(outside, data / "boot.hex");
        std::filesystem::create_symlink("boot.hex", data / "alias.hex");
        std::filesystem::create_symlink(outside, data / "out.hex");
    }
    void TearDown() override
    {
        BootLoaderTest::TearDown();
        ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
        ::unsetenv("VEMO_LOG_DIR");
    }
    std::string debugLog() const
    {
        std::ifstream file(logs / "Dload_ttyTEST.dbg");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    void fresh()
    {
        trace.clear();
        phone->reset();
        agent->protocol = {};
        agent->programmer = {programmerPath, true, true, true};
    }

    std::filesystem::path data, logs;
    std::string outside; // a boot loader outside the data folder
};

TEST_F(ClientFilesTest, AnotherUsersBootLoaderNameStaysInTheDataFolder)
{
    const struct {
        std::string name;
        bool otherUser;
        bool written;
    } cases[] = {
        {outside, true, false}, // absolute
        {"../boot.hex", true, false}, // ".."
        {"out.hex", true, false}, // a link leading out
        {"missing.hex", true, false},
        {"alias.hex", true, true}, // a link inside
        {"boot.hex", true, true}, // relative: in the data folder
        {outside, false, true}, // the server's own user names any file
        {"boot.hex", false, true}, // ... and relative ones in the data folder too
        {"../data/boot.hex", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.otherUser ? " (another user)" : " (own user)"));
        fresh();
        const com::Bstr name(c.name), spc("000000");
        {
            std::optional<AnotherUsersCall> call;
            if (c.otherUser) {
                call.emplace();
            }
            ASSERT_EQ(requests->DownloadBootLoaderOnly(name.get(), spc.get(), 0, 0), S_OK);
        }
        // The request's caller counts, not the server thread's that runs it.
        EXPECT_EQ(component->ThreadProcedure(opBootLoaderOnly), S_OK);
        const Lines events = trace.only("event");
        if (c.written) {
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), "event boot complete");
            EXPECT_TRUE(trace.has("proto write 64"));
        } else {
            // Refused as a file that cannot be opened, before anything else.
            EXPECT_EQ(events, Lines{"event boot 103 102"});
            EXPECT_EQ(trace.only("phone"), Lines{});
        }
    }
    const std::string log = debugLog();
    EXPECT_NE(log.find(
                  "The boot loader's name is refused (a caller of another user): " + outside + " is an absolute name"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("out.hex leads out of "), std::string::npos) << log;
}

TEST_F(ClientFilesTest, AnotherUsersMultiImageAndCefsNamesStayInTheDataFolder)
{
    for (const char* name : {"amss.mbn", "amsshd.mbn", "partition.mbn", "cefs.mbn"}) {
        std::filesystem::copy_file(file(name, 500, 3), data / name);
    }
    const std::string absoluteModem = (folder.path() / "amss.mbn").string();
    Set set{};
    set.modemHeader = "amsshd.mbn";
    const struct {
        std::string modem;
        bool otherUser;
        std::string ending;
    } cases[] = {
        {absoluteModem, true, "event mi 103 652"},
        {"amss.mbn", true, "event mi complete"},
        {absoluteModem, false, "event mi complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modem + (c.otherUser ? " (another user)" : " (own user)"));
        fresh();
        set.modem = c.modem;
        {
            std::optional<AnotherUsersCall> call;
            if (c.otherUser) {
                call.emplace();
            }
            runMultiImage(set, 0x0C0);
        }
        const Lines mi = trace.only("event mi ");
        ASSERT_FALSE(mi.empty());
        EXPECT_EQ(mi.back(), c.ending);
    }
    EXPECT_NE(debugLog().find("The modem file's name is refused (a caller of another user): " + absoluteModem),
        std::string::npos);

    // The CEFS image and its partition table by the same rule.
    const struct {
        std::string cefs, table, ending;
    } cefsCases[] = {
        {(folder.path() / "cefs.mbn").string(), "partition.mbn", "event mi 103 692"},
        {"cefs.mbn", (folder.path() / "partition.mbn").string(), "event mi 103 621"},
        {"cefs.mbn", "partition.mbn", "event mi complete"},
    };
    for (const auto& c : cefsCases) {
        SCOPED_TRACE(c.cefs + " " + c.table);
        fresh();
        phone->mode = modeDiagnostic;
        const com::Bstr cefsName(c.cefs), tableName(c.table);
        {
            AnotherUsersCall call;
            ASSERT_EQ(requests->DownloadCEFS_Image(cefsName.get(), tableName.get()), S_OK);
        }
        EXPECT_EQ(component->ThreadProcedure(opCefsImage), S_OK);
        const Lines mi = trace.only("event mi ");
        ASSERT_FALSE(mi.empty());
        EXPECT_EQ(mi.back(), c.ending);
    }
}

} // namespace
} // namespace vemo::download
