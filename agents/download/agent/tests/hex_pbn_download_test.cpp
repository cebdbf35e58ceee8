// The hex image and PBN/MBN image downloads against fake protocols, fake
// flash steps and a fake phone: the events of each road in their order, the
// failure details of every step, the quiet ends that now report (103, 219),
// the phone-info reads that report (103, 166), the unreadable backup that
// reports (103, 168), the boot loader before the image, the automatic
// restore decision, the bundle's data partition and final reset, and the
// download counter file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/CDownloadException.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/efscfg/CEfsConfigFile.h"
#include "agents/download/image/CDrelHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CIntelHexFormat.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/operations/CImageScrambler.h"
#include "com/bstr.h"
#include "com/class_factory.h"
#include "com/storage/structured_storage.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/tests/orvel_stubs.h"
#include "platform/time_scale.h"

namespace vemo::download {
namespace {

// Everything the fakes do, set by a case before the run.
struct Config {
    // phone
    enPhoneMode mode = modeDiagnostic;
    // What the phone object's own get_MobileModel answers, apart from the phone-info module's
    // model below.
    LONG phoneObjectModel = 7;
    // The phone-info module's model; a value other than the image's 7 gives the 103/191 mismatch.
    BYTE phoneModel = 7;
    // Read for the model 13 hardware rule: 11 with a CN3X or cn4x file is refused with 103/236,
    // while 12 passes.
    BYTE vocoder = 12;
    // The phone's NV version, compared with a backup's stored version to decide the automatic
    // restore.
    BYTE nvMajor = 3, nvMinor = 4;
    bool phoneBack = true; // the phone answers in diagnostic mode after a reset
    std::set<std::string> failing; // names of calls that fail, e.g. "PingPhone", "K.Open", "S.Close"
    // programmer and protocols
    bool nand = false;
    // Makes SelectProgrammer return its path with ".missing" added, which names no file.
    bool missingProgrammer = false;
    // The family the protocol reports; 0 lets a 0x22 image through, while 0x55 is refused with
    // 103/190.
    WORD family = 0;
    // What GetDownloadCounter reports; the image and the counter file get this value plus one, or
    // 0 at the top two values.
    DWORD counter = 0;
    // Chooses how the handshake sets the flash device: by the name "Fake NAND", or by the numbers
    // 4 and 2.
    bool flashDeviceNamed = true;
    // Leaves the flash device unset after the handshake, which ends the download with 103/179.
    bool noFlashDevice = false;
    // Makes the image write abort the agent from another thread and then fail.
    bool abortInWrite = false;
    // request
    std::string bootLoader;
    // When set, Run calls EraseFlashBeforeDownload(1).
    bool erase = false;
};

// What the fakes saw.
struct Record {
    // Guards events and calls; every accessor here and in the fixture takes it.
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> calls;
    std::string counterFile; // "$SYS_RMT.COUNT" at the image write; "-" when absent
    unsigned counterMode = 0; // its permission bits
    std::thread aborter; // the thread that aborts during a write
    DWORD extension = 0; // the image's extension word at the write
    std::vector<BYTE> written; // the first bytes of the image written
    void event(const std::string& text)
    {
        std::lock_guard lock(mutex);
        events.push_back(text);
    }
    void call(const std::string& text)
    {
        std::lock_guard lock(mutex);
        calls.push_back(text);
    }
    // True only when a whole recorded call equals the text.
    bool called(const std::string& text)
    {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), text) != calls.end();
    }
};

// Gives "-" for a file that cannot be opened, so an absent counter file is recorded as "-".
std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream file(path);
    if (!file) {
        return "-";
    }
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Stands for both download protocols, told apart by the name "K" or "S". Every call is recorded as
// the name, a dot and the call with its arguments. A call fails only when Config::failing holds
// the name, a dot and the call's first word.
class FakeProtocol : public CDownloadProtocol {
public:
    FakeProtocol(std::string name, Config& config, Record& record)
        : name_(std::move(name))
        , config_(config)
        , record_(record)
    {
    }

    bool Attach(IOrvelPhone*, IUnknown*) override { return step("Attach"); }
    bool Ping() override { return step("Ping"); }
    // The handshake's arguments go into the record, as in "S.Handshake 1 2 2". On success it sets
    // up the flash device, unless the case says there is none.
    bool Handshake(DWORD mask, BYTE low, BYTE high) override
    {
        if (!step("Handshake " + std::to_string(mask) + " " + std::to_string(low) + " " + std::to_string(high))) {
            return false;
        }
        if (!config_.noFlashDevice) {
            // Two blocks of 64 KiB; the device's name comes back as the text of event 242.
            const DWORD sizes[] = {0x10000, 0x10000};
            if (config_.flashDeviceNamed) {
                flashDevice_.SetFromParameters(0, sizes, "Fake NAND");
            } else {
                // The first number reappears as the address of event 209 in the NAND test.
                flashDevice_.SetFromId(4, 2);
            }
        }
        return true;
    }
    bool GetFamilyModel(WORD& model) override
    {
        // The answer is set even when the step then fails.
        model = config_.family;
        return step("GetFamilyModel");
    }
    bool GetInfoVersionLimit(WORD&) override { return false; }
    bool GetInfoVersion(WORD&) override { return false; }
    bool GetDownloadCounter(DWORD& counter) override
    {
        counter = config_.counter;
        return step("GetDownloadCounter");
    }
    // Records address and size in hex; for example, "DownloadImage 0 2000" is the 8 KiB DREL image
    // written from 0.
    bool DownloadImage(DWORD address, DWORD size, CPhoneImage& image) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "DownloadImage %X %X", static_cast<unsigned>(address),
            static_cast<unsigned>(size));
        return write(text, image);
    }
    // The PBN road writes the whole image through this call instead of DownloadImage.
    bool WriteImage(CPhoneImage& image) override { return write("WriteImage", image); }
    bool Go(DWORD address) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "Go %X", static_cast<unsigned>(address));
        return step(text);
    }
    CProgressCounter progress() const override { return progress_; }
    // The phone's mode changes before the step is recorded. Even a failing reset leaves the phone
    // in diagnostic mode, or in no mode when phoneBack is false.
    bool Reset() override
    {
        if (config_.phoneBack) {
            config_.mode = modeDiagnostic; // the phone restarts in diagnostic mode
        } else {
            config_.mode = modeNone;
        }
        return step("Reset");
    }
    void PhoneResponse(LONG, const BYTE*, enEventCat, LONG, SHORT, ULONG) override { }
    bool Open(BYTE mode) override { return step("Open " + std::to_string(mode)); }
    bool Close() override { return step("Close"); }
    int SetSecurityMode(BYTE) override { return 1; }
    int SendPartitionTable(bool, CPhoneImage&) override { return 1; }
    // Always fails, with status 256.
    bool OpenMultiImage(BYTE, CPhoneImage*, int& status) override
    {
        status = 256;
        return false;
    }
    bool EraseFlash() override { return false; }
    bool GetHashCode(BYTE, BYTE&, WORD&, std::array<BYTE, 20>&, DWORD&) override { return false; }

private:
    // The failure check uses the text before the first space, so "S.Handshake 1 2 2" fails when
    // failing holds "S.Handshake".
    bool step(const std::string& call)
    {
        record_.call(name_ + "." + call);
        const std::string bare = call.substr(0, call.find(' '));
        return config_.failing.count(name_ + "." + bare) == 0;
    }
    // Snapshots what the image write sees before the write is recorded: the counter file's content
    // and permission bits, the header format's extension word, and the first 64 bytes at the
    // image's first start.
    bool write(const std::string& call, CPhoneImage& image)
    {
        {
            const auto counter = agent_->OperationTempFolder() / "$SYS_RMT.COUNT";
            record_.counterFile = contentOf(counter);
            struct stat info { };
            // Keeps only the permission bits; 0 when the file is absent.
            record_.counterMode = ::stat(counter.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
            if (const auto* format = image.GetHeaderSelector().GetFormat()) {
                record_.extension = format->GetExtension(image);
            }
            record_.written.resize(64);
            // Read at the image's own first start, so these bytes show the image as handed to the
            // write, after any unscrambling.
            image.Read(image.GetStart(0), record_.written.data(), 64, 0);
        }
        // The loop waits until the agent sees the abort, so the write fails only after Abort has
        // taken effect; the call is still recorded.
        if (config_.abortInWrite) {
            // Another thread aborts; the write sees it at its next packet.
            record_.aborter = std::thread([agent = agent_] { agent->Abort(); });
            while (!agent_->IsAborted()) {
                std::this_thread::yield();
            }
            step(call);
            return false;
        }
        return step(call);
    }

    std::string name_;
    Config& config_;
    Record& record_;
};

// The agent's image steps with everything but the programmer's loading
// replaced.
class FakeSteps : public ImageDownloadSteps {
public:
    // The programmer path is the NPRG.hex that SetUp writes.
    FakeSteps(Config& config, Record& record, COrvelDownloadAgent& agent, std::string programmer)
        : ImageDownloadSteps(agent)
        , config_(config)
        , record_(record)
        , programmer_(std::move(programmer))
    {
    }
    // Kelb gets the name "K" and streaming gets "S"; the name prefixes their recorded calls and
    // their failing names.
    std::unique_ptr<CDownloadProtocol> MakeKelbProtocol() override
    {
        return std::make_unique<FakeProtocol>("K", config_, record_);
    }
    std::unique_ptr<CDownloadProtocol> MakeStreamingProtocol(bool) override
    {
        return std::make_unique<FakeProtocol>("S", config_, record_);
    }
    // Runs only when the phone is in download mode. In any other mode it returns true silently,
    // which is why a phone already in stream download mode shows no programmer events.
    bool StartProgrammer(CPhoneImage& image, ProgrammerEvents) override
    {
        if (config_.mode != modeDownload) {
            return true;
        }
        char text[64];
        // Records the image's first start and size; "StartProgrammer 20000 12C" is the 300 bytes
        // that SetUp places at 0x20000.
        std::snprintf(text, sizeof text, "StartProgrammer %X %X", static_cast<unsigned>(image.GetStart(0)),
            static_cast<unsigned>(image.GetSize(0)));
        record_.call(text);
        // Events 142 and 182 come before the result, so a failing start shows them followed by
        // 103/219.
        agent_.FireDownloadEvent(142, 0, 0xFFFF);
        agent_.FireDownloadEvent(182, 0, 0);
        if (config_.failing.count("StartProgrammer")) {
            agent_.FireDownloadEvent(103, 219, 0xFFFF);
            return false;
        }
        agent_.FireDownloadEvent(215, 0, 0xFFFF);
        return true;
    }
    // Records the model, the mode and the boot mode type as numbers, then the image file's name,
    // as in "Select 7 3 0 bundle.hxb". A phone already in a download mode is asked with model 0.
    ProgrammerChoice SelectProgrammer(LONG, DWORD model, enPhoneMode mode, LONG, ULONG bootModeType,
        const CImageHeaderFormat*, const std::string& imageFile) override
    {
        record_.call("Select " + std::to_string(model) + " " + std::to_string(mode) + " " + std::to_string(bootModeType)
            + " " + std::filesystem::path(imageFile).filename().string());
        if (config_.failing.count("Select")) {
            // Thrown as a download exception; the failure table expects it to be reported as
            // 103/712.
            throw CDownloadException::Failed(712);
        }
        ProgrammerChoice choice;
        choice.path = config_.missingProgrammer ? programmer_ + ".missing" : programmer_;
        choice.nand = config_.nand;
        return choice;
    }
    // Records the file name, with " erase" when erasing was requested. A failure reports B103/688
    // itself and returns false.
    bool WriteBootLoaderFile(const std::string& path, bool erase) override
    {
        record_.call("BootLoader " + std::filesystem::path(path).filename().string() + (erase ? " erase" : ""));
        if (config_.failing.count("BootLoader")) {
            agent_.FireBootDownloadStatus(103, 688);
            return false;
        }
        return true;
    }
    // Records the SPC; a failure reports N156/168 itself.
    bool BackupNvItems(IStorage*, const std::string& spc) override
    {
        record_.call("Backup " + spc);
        if (config_.failing.count("Backup")) {
            agent_.FireNvBackupEvent(156, 168);
            return false;
        }
        return true;
    }
    // Clean and LoadEfs are only recorded; failing them gives 103/243 and 103/239 in the bundle
    // test.
    bool CleanDataPartition() override
    {
        record_.call("Clean");
        return config_.failing.count("Clean") == 0;
    }
    bool LoadEfsFilesToDataPartition() override
    {
        record_.call("LoadEfs");
        return config_.failing.count("LoadEfs") == 0;
    }

private:
    Config& config_;
    Record& record_;
    std::string programmer_;
};

// --- the fake phone and its modules

class FakeModules : public com::ComObjectRoot,
                    public stubs::StubOrvelPhoneModule,
                    public stubs::StubOrvelModPhoneInfo,
                    public IOrvelModDiag,
                    public IOrvelModServiceProgramming {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModPhoneInfo>,
        com::Entry<IOrvelModDiag>, com::Entry<IOrvelModServiceProgramming>>;
    // Set by FakePhone::GetPhoneModule on each module object it creates.
    Config* config = nullptr;
    Record* record = nullptr;

    // Returns E_FAIL without touching out when the call's name is listed; otherwise it writes the
    // case's value.
    HRESULT read(const char* name, BYTE value, BYTE* out)
    {
        if (config->failing.count(name)) {
            return E_FAIL;
        }
        *out = value;
        return S_OK;
    }
    HRESULT get_MobileModel(BYTE* value) override { return read("Info.MobileModel", config->phoneModel, value); }
    HRESULT get_VocoderMajorRevision(BYTE* value) override { return read("Info.Vocoder", config->vocoder, value); }
    HRESULT get_NvMajorVer(BYTE* value) override { return read("Info.NvMajor", config->nvMajor, value); }
    HRESULT get_NvMinorVer(BYTE* value) override { return read("Info.NvMinor", config->nvMinor, value); }
    // A fixed answer that no case changes.
    HRESULT get_Esn(ULONG* value) override
    {
        *value = 0x1234;
        return S_OK;
    }
    // IOrvelModDiag
    HRESULT put_DiagLevel(LONG) override { return E_NOTIMPL; }
    HRESULT put_LogMask(ULONG) override { return E_NOTIMPL; }
    // Recorded with the record number; a failure gives 103/221 in the failure table.
    HRESULT ErrorRecordClear(BYTE recordNumber, LONG) override
    {
        record->call("ErrorRecordClear " + std::to_string(recordNumber));
        return config->failing.count("ErrorRecordClear") ? E_FAIL : S_OK;
    }
    HRESULT PeekNv(USHORT, USHORT, BYTE*) override { return E_NOTIMPL; }
    // IOrvelModServiceProgramming
    HRESULT SendSPC(IUnknown*, BSTR code, LONG) override
    {
        record->call("SendSPC " + std::string(com::bstrView(code)));
        return config->failing.count("SendSPC") ? E_FAIL : S_OK;
    }
    HRESULT RequestNVItem(IUnknown*, USHORT, BYTE, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT SendNVItem(IUnknown*, USHORT, BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT RequestPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT RequestDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetNVItem(USHORT, BYTE, BYTE*, SHORT*) override { return E_NOTIMPL; }
    HRESULT SendNVPacket(BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }
};

class FakePhone : public com::ComObjectRoot,
                  public stubs::StubOrvelPhone,
                  public stubs::StubOrvelConnection,
                  public stubs::StubOrvelResources,
                  public stubs::StubOrvelPortConfig {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>, com::Entry<IOrvelConnection>,
        com::Entry<IOrvelResources>, com::Entry<IOrvelPortConfig>>;
    Config* config = nullptr;
    Record* record = nullptr;
    std::atomic<bool> ready{false}; // Start has finished: modes are the case's

    bool fails(const char* name) { return config->failing.count(name) != 0; }
    // Records the lock mode, "LockPhone 1" on every road here.
    HRESULT LockPhone(enLockMode mode) override
    {
        record->call("LockPhone " + std::to_string(mode));
        return fails("LockPhone") ? E_FAIL : S_OK;
    }
    HRESULT UnlockPhone() override
    {
        record->call("UnlockPhone");
        return S_OK;
    }
    HRESULT PingPhone(LONG) override
    {
        record->call("PingPhone");
        return fails("PingPhone") ? E_FAIL : S_OK;
    }
    // Before ready, the mode reads as modeNone and never fails, so Start sees no case setting.
    // After ready, the case's mode or failure applies.
    HRESULT get_PhoneMode(enPhoneMode* value) override
    {
        if (ready && fails("PhoneMode")) {
            return E_FAIL;
        }
        *value = ready ? config->mode : modeNone;
        return S_OK;
    }
    // A reset ends in diagnostic mode, or in no mode when phoneBack is false; any other mode is
    // taken as set. The reset fails under its own name, "SetPhoneMode.Reset", so the switch to
    // download mode and the final reset can fail separately.
    HRESULT SetPhoneMode(enPhoneMode mode, LONG timeout, LONG) override
    {
        record->call("SetPhoneMode " + std::to_string(mode) + " " + std::to_string(timeout));
        if (fails(mode == modeReset ? "SetPhoneMode.Reset" : "SetPhoneMode")) {
            return E_FAIL;
        }
        config->mode = mode == modeReset ? (config->phoneBack ? modeDiagnostic : modeNone) : mode;
        return S_OK;
    }
    HRESULT get_MobileModel(LONG* value) override
    {
        if (fails("Phone.MobileModel")) {
            return E_FAIL;
        }
        *value = config->phoneObjectModel;
        return S_OK;
    }
    // Each call makes a new module object that shares the case's config and record. Only the
    // phone-info module fails under "Info", and only after ready.
    HRESULT GetPhoneModule(enPhoneModule kind, LONG, IOrvelPhoneModule** out) override
    {
        if (ready && kind == pmPhoneInfo && fails("Info")) {
            return E_FAIL;
        }
        com::ComPtr<IOrvelPhoneModule> module;
        HRESULT hr = com::createInstance<FakeModules>(nullptr, IID_IOrvelPhoneModule,
            module.ReleaseAndGetVoidAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        auto* modules = static_cast<FakeModules*>(module.Get());
        modules->config = config;
        modules->record = record;
        *out = module.Detach();
        return S_OK;
    }
    // IOrvelConnection
    HRESULT Connect(IUnknown*, LONG* cookie) override
    {
        *cookie = 1;
        return S_OK;
    }
    HRESULT Disconnect(IUnknown*, LONG) override { return S_OK; }
    // IOrvelResources, IOrvelPortConfig
    HRESULT GetPhoneByPortId(SHORT, IOrvelPhone** out) override
    {
        *out = this;
        static_cast<IOrvelPhone*>(this)->AddRef();
        return S_OK;
    }
    HRESULT GetIOrvelPortConfig(IOrvelPortConfig** out) override
    {
        *out = this;
        static_cast<IOrvelPortConfig*>(this)->AddRef();
        return S_OK;
    }
    HRESULT GetPortName(SHORT, BSTR* out) override
    {
        *out = com::allocBstr("ttyIMAGE");
        return S_OK;
    }
};

// Gives the agent its resources, which Run sets to the fake phone.
class FakeServer : public com::ComObjectRoot, public stubs::StubOrvelServer {
public:
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IOrvelServerInternal>>;
    com::ComPtr<IOrvelResources> resources;
    HRESULT GetIOrvelResources(IOrvelResources** out) override { return resources.CopyTo(out); }
};

// Turns each callback into a short event text in the record: "status/error" for download events,
// "N" before backup events, "B" before boot loader status, plus "AutoRestore" and "Loader name
// local".
class RecordingSink : public com::ComObjectRoot, public IOrvelDownloadEvents, public IOrvelDownloadEvents2 {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelDownloadEvents>, com::Entry<IOrvelDownloadEvents2>>;
    Record* record = nullptr;
    struct Detail {
        USHORT percent, block;
        ULONG address;
        std::string text;
    };
    std::map<ULONG, Detail> details; // the last DownloadEvent of each status (error 0) or of 103 + error

    // Keying 103 by 100000 plus the error keeps each failure apart; for example, 103/191 lands at
    // details[100191].
    HRESULT DownloadEvent(ULONG status, USHORT error, USHORT percent, USHORT block, ULONG address, BSTR text) override
    {
        record->event(std::to_string(status) + "/" + std::to_string(error));
        details[status == 103 ? 100000 + error : status] = {percent, block, address, std::string(com::bstrView(text))};
        return S_OK;
    }
    HRESULT NvBackupEvent(ULONG status, USHORT error, USHORT, USHORT, BSTR) override
    {
        record->event("N" + std::to_string(status) + "/" + std::to_string(error));
        return S_OK;
    }
    HRESULT DoAutoRestore() override
    {
        record->event("AutoRestore");
        return S_OK;
    }
    HRESULT ReportLoaderStatus(BSTR name, LONG, LONG local) override
    {
        record->event("Loader " + std::string(com::bstrView(name)) + " " + std::to_string(local));
        return S_OK;
    }
    HRESULT BootDownloadStart(BSTR, ULONG) override { return S_OK; }
    HRESULT BootDownloadStatus(ULONG status, ULONG detail) override
    {
        record->event("B" + std::to_string(status) + "/" + std::to_string(detail));
        return S_OK;
    }
    HRESULT BootReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
    HRESULT BootDownloadProgress(ULONG) override { return S_OK; }
    HRESULT BootDownloadComplete() override { return S_OK; }
};

// --- images

void Put(CPhoneImage& image, DWORD address, const std::string& bytes)
{
    image.Write(address, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
}

void Put16(CPhoneImage& image, DWORD address, WORD value)
{
    // Low byte first; family 0x22 at 36 becomes the bytes 22 00.
    const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
    image.Write(address, bytes, 2, 0);
}

void WriteHex(CMemoryPhoneImage& image, const std::filesystem::path& path)
{
    // Written in the image's own format, which is Intel hex for every image made by NewImage.
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(image.GetFormat()->Write(image, file));
    std::fclose(file);
}

std::unique_ptr<CMemoryPhoneImage> NewImage(DWORD kib = 1024)
{
    // The size is in KiB, 1 MiB by default.
    return std::make_unique<CMemoryPhoneImage>(kib, std::make_unique<CIntelHexFormat>());
}

// A kind 2 image: DREL header with model, family and header version, 8 KiB
// of payload and a stamped information block.
std::unique_ptr<CMemoryPhoneImage> DrelImage(WORD model, WORD family, WORD version)
{
    // The payload bytes follow i*7+3, so neighbouring bytes always differ and a shifted write
    // would show in the written bytes.
    auto image = NewImage();
    std::string payload(8192, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 7 + 3);
    }
    Put(*image, 0, payload);
    // Header fields at fixed offsets: the "DREL" mark at 32, then family, model and header version
    // as 16-bit values at 36, 38 and 40, and 1 at 42.
    Put(*image, 32, "DREL");
    Put16(*image, 36, family);
    Put16(*image, 38, model);
    Put16(*image, 40, version);
    Put16(*image, 42, 1);
    // Version 3 and later also get four zero bytes at 80; those are the versions that read a
    // download counter in the counter test.
    if (version >= 3) {
        image->Write(80, "\0\0\0\0", 4, 0);
    }
    auto& header = image->GetHeaderSelector();
    // The selector must see kind 2 before the digest is stamped. The digest covers the image as it
    // stands, so any later write makes the check fail.
    EXPECT_EQ(header.Select(), 2);
    header.StampDigest(0x1234);
    return image;
}

// A kind 1 image: the banner naming `model`, up to its information block.
std::unique_ptr<CMemoryPhoneImage> BannerImage(BYTE model)
{
    // A 2 MiB image that starts at 0x40000 and is filled up to 0xFC000, so its download covers
    // 0xFC000 - 0x40000 = 0xBC000 bytes, as the Kelb call shows.
    auto image = NewImage(2048);
    image->SetStart(0x40000, 0);
    Put(*image, 0x40000, std::string(0x100, 'x'));
    // The banner ends with the model as one byte; the selector takes it as kind 1.
    Put(*image, 0x40010, std::string("Copyright (c) Tessovar All Rights Reserved.abc") + static_cast<char>(model));
    Put(*image, 0xFC000 - 16, std::string(16, 'y'));
    auto& header = image->GetHeaderSelector();
    EXPECT_EQ(header.Select(), 1);
    header.StampDigest(0x4321);
    return image;
}

// --- the fixture

// Runs the test's road as the local download's operation.
class TestAgent : public COrvelDownloadAgent {
public:
    std::function<bool(COrvelDownloadAgent&)> road;
    std::function<void(COrvelDownloadAgent&)> before;
    bool result = false;

protected:
    // Runs before, then the road, and keeps the road's result for Run; the request arguments are
    // not used.
    void RunOperation(SHORT, const RequestParameters&, const RequestSlot&) override
    {
        if (before) {
            before(*this);
        }
        result = road(*this);
    }
};

// Builds an in-memory backup whose "default" storage holds the given NV major and minor version.
// With no version, the mobile properties are never written, which the restore test expects to end
// in 103/168.
com::ComPtr<IStorage> backupWithVersion(std::optional<std::pair<BYTE, BYTE>> version)
{
    com::ComPtr<IStorage> root;
    EXPECT_EQ(CreateStorageInMemory(STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, root.GetAddressOf()),
        S_OK);
    com::ComPtr<IStorage> configuration;
    EXPECT_EQ(root->CreateStorage("default", STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE | STGM_CREATE, 0,
                  0, configuration.GetAddressOf()),
        S_OK);
    if (version) {
        CZrnPhoneStorage zrn;
        EXPECT_TRUE(zrn.Attach(configuration.Get(), false));
        backup::ZrnMobileProperties properties;
        properties.nvMajorVersion = version->first;
        properties.nvMinorVersion = version->second;
        EXPECT_TRUE(zrn.WriteMobileProperties(properties));
        EXPECT_TRUE(zrn.CommitAll());
    }
    return configuration;
}

class ImageDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform::setTimeScale(0.0001); } // 240 s become 24 ms

    void SetUp() override
    {
        // Logs and state go under the test's temporary folder.
        setenv("VEMO_LOG_DIR", folder.path().c_str(), 1);
        setenv("VEMO_STATE_DIR", (folder.path() / "state").c_str(), 1);
        // The programmer is 300 bytes of 'P' at 0x20000, entered there and written as NPRG.hex,
        // the name that the Loader event reports.
        auto programmer = NewImage(64);
        programmer->SetStart(0x20000, 0);
        Put(*programmer, 0x20000, std::string(300, 'P'));
        programmer->SetEntry(0x20000);
        programmerPath = folder.path() / "NPRG.hex";
        WriteHex(*programmer, programmerPath);
    }

    // Runs `road` on the agent's operation thread (ThreadProcedure) and
    // returns its result.
    bool Run(std::function<bool(COrvelDownloadAgent&)> road)
    {
        // A new agent for each run, so only the fixture's Config and Record carry over between
        // runs.
        com::ComPtr<IOrvelComponent> component;
        EXPECT_EQ(com::createInstance<TestAgent>(nullptr, IID_IOrvelComponent, component.ReleaseAndGetVoidAddressOf()),
            S_OK);
        auto* agent = static_cast<TestAgent*>(component.Get());
        com::ComPtr<IOrvelServer> server;
        EXPECT_EQ(com::createInstance<FakeServer>(nullptr, IID_IOrvelServer, server.ReleaseAndGetVoidAddressOf()),
            S_OK);
        com::ComPtr<IOrvelPhone> phoneObject;
        EXPECT_EQ(com::createInstance<FakePhone>(nullptr, IID_IOrvelPhone, phoneObject.ReleaseAndGetVoidAddressOf()),
            S_OK);
        // The fake phone shares this fixture's config and record, and the server hands it out as
        // its resources.
        auto* phone = static_cast<FakePhone*>(phoneObject.Get());
        phone->config = &config;
        phone->record = &record;
        phoneObject.As(&static_cast<FakeServer*>(server.Get())->resources);
        server->AddRef();
        EXPECT_EQ(component->put_Server(server.Get()), S_OK);
        EXPECT_EQ(component->Start(), S_OK);
        // Raised only after Start, so Start reads no case mode and no case failure.
        phone->ready = true;

        com::ComPtr<IOrvelDownloadEvents> sinkObject;
        EXPECT_EQ(com::createInstance<RecordingSink>(nullptr, IID_IOrvelDownloadEvents,
                      sinkObject.ReleaseAndGetVoidAddressOf()),
            S_OK);
        sink = static_cast<RecordingSink*>(sinkObject.Get());
        sink->record = &record;
        com::ComPtr<IConnectionPointContainer> container;
        component.As(&container);
        // The sink is advised on both event interfaces, so download, backup, restore, loader and
        // boot loader events all reach the record.
        for (const IID* iid : {&IID_IOrvelDownloadEvents, &IID_IOrvelDownloadEvents2}) {
            com::ComPtr<IConnectionPoint> point;
            EXPECT_EQ(container->FindConnectionPoint(*iid, point.GetAddressOf()), S_OK);
            DWORD cookie = 0;
            EXPECT_EQ(point->Advise(sinkObject.Get(), &cookie), S_OK);
        }

        // Steps, boot loader request and erase request are all set before the operation runs.
        agent->SetImageDownloadSteps(std::make_unique<FakeSteps>(config, record, *agent, programmerPath.string()));
        if (!config.bootLoader.empty()) {
            com::Bstr name(config.bootLoader);
            agent->DownloadBootLoaderBeforeImage(name.get());
        }
        if (config.erase) {
            agent->EraseFlashBeforeDownload(1);
        }
        agent->road = std::move(road);
        agent->before = before;
        // Runs the local download on this thread and returns when the road does; the result is
        // read before Stop.
        component->ThreadProcedure(opLocalDownload);
        const bool result = agent->result;
        component->Stop();
        // keep holds the agent after Run returns, while the test still reads sink.
        keep = component;
        return result;
    }

    // The hex road with this fixture's request.
    bool RunHex(const std::filesystem::path& image, bool bundle = false, IStorage* storage = nullptr,
        bool overrideModelCheck = false, bool clearErrorLog = false, bool skipReset = false,
        CEfsConfigFile* efs = nullptr)
    {
        // Every hex road names bundle.hxb as its first file and sends "000000" as the SPC. The
        // lambda captures by reference, which holds because Run returns before RunHex does.
        return Run([&](COrvelDownloadAgent& agent) {
            return agent.HexImageDownload((folder.path() / "bundle.hxb").string(), image.string(), bootLoaderPath,
                bundle, "000000", clearErrorLog, storage, overrideModelCheck, skipReset, 0, 0, efs);
        });
    }
    bool RunPbn(const std::filesystem::path& image, bool bundle = false, IStorage* storage = nullptr,
        bool skipReset = false)
    {
        // The PBN road passes the image file itself, so Select sees its name.
        return Run([&](COrvelDownloadAgent& agent) {
            return agent.PbnMbnImageDownload(image.string(), bundle, "000000", false, storage, false, skipReset, 0, 0,
                bootLoaderPath, nullptr);
        });
    }

    // Written under the given name, since the hardware rule looks at the file's name.
    std::filesystem::path HexFile(CMemoryPhoneImage& image, const char* name = "image.hex")
    {
        const auto path = folder.path() / name;
        WriteHex(image, path);
        return path;
    }

    std::vector<std::string> events()
    {
        std::lock_guard lock(record.mutex);
        return record.events;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(record.mutex);
        return record.calls;
    }

    com::test::TemporaryFolder folder{"vemo-image-download"};
    std::filesystem::path programmerPath;
    std::string bootLoaderPath;
    std::function<void(COrvelDownloadAgent&)> before;
    Config config;
    Record record;
    RecordingSink* sink = nullptr;
    com::ComPtr<IOrvelComponent> keep;
};

using Events = std::vector<std::string>;

// The events of a hex download of a kind 2 image by a NOR programmer with
// the phone in diagnostic mode, no storage, up to the image write.
const Events kHexHead = {"107/0", "106/0", "222/0", "109/0", "Loader NPRG.hex 1", "142/0", "154/0", "114/0", "142/0",
    "182/0", "215/0", "182/0", "182/0"};

// Appends tail to the copy of head and returns it.
Events Join(Events head, const Events& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A kind 2 image on a phone in diagnostic mode. The agent locks, pings, sends the SPC, switches to
// download mode and starts the programmer. It then writes the 8 KiB from 0 over streaming, resets
// and unlocks. Event 242 carries the flash device's name with percent 0, while 113 carries percent
// 0xFFFF.
TEST_F(ImageDownloadTest, AHexImageOfKindTwoGoesOverStreamingAfterTheProgrammer)
{
    auto image = DrelImage(7, 0, 2);
    EXPECT_TRUE(RunHex(HexFile(*image)));
    EXPECT_EQ(events(), Join(kHexHead, {"242/0", "142/0", "113/0"}));
    EXPECT_EQ(calls(),
        (std::vector<std::string>{"Select 7 3 0 bundle.hxb", "LockPhone 1", "PingPhone", "SendSPC 000000",
            "SetPhoneMode 2 6000", "StartProgrammer 20000 12C", "S.Attach", "S.Handshake 1 2 2", "S.GetFamilyModel",
            "S.DownloadImage 0 2000", "S.Reset", "UnlockPhone"}));
    EXPECT_EQ(sink->details[242].text, "Fake NAND");
    EXPECT_EQ(sink->details[242].percent, 0);
    EXPECT_EQ(sink->details[182].percent, 0);
    EXPECT_EQ(sink->details[113].percent, 0xFFFF);
}

// A kind 1 image reports 108 where kind 2 reports 109 and goes over Kelb. With a NAND programmer
// the write sits between Open 2 and Close. The device set from numbers shows 4 as the address of
// 209.
TEST_F(ImageDownloadTest, AHexImageOfKindOneGoesOverKelbAndANandProgrammerOpensAndCloses)
{
    auto image = BannerImage(7);
    config.nand = true;
    config.flashDeviceNamed = false;
    EXPECT_TRUE(RunHex(HexFile(*image)));
    EXPECT_EQ(events(),
        (Events{"107/0", "106/0", "222/0", "108/0", "Loader NPRG.hex 1", "142/0", "154/0", "114/0", "142/0", "182/0",
            "215/0", "182/0", "182/0", "209/0", "142/0", "113/0"}));
    EXPECT_EQ(sink->details[209].address, 4u);
    EXPECT_EQ(sink->details[209].percent, 0);
    const auto seen = calls();
    // Only the last eight calls: the protocol part and the unlock.
    const std::vector<std::string> tail(seen.end() - 8, seen.end());
    EXPECT_EQ(tail,
        (std::vector<std::string>{"K.Attach", "K.Handshake 3 2 2", "K.GetFamilyModel", "K.Open 2",
            "K.DownloadImage 40000 BC000", "K.Close", "K.Reset", "UnlockPhone"}));
}

// One failing call and the events that follow it, for the hex road.
struct FailureCase {
    const char* name;
    std::function<void(Config&)> setup;
    Events tail; // the events after the common head of length `head`
    // How many of kHexHead's events come before the failure: 3 for a failed mode read, up to all
    // 13 for failures after the head.
    std::size_t head;
};

// Each case breaks one step of the hex road and expects the common events up to that step, the
// step's own detail once, and false. The phone is unlocked exactly when it was locked, whatever
// failed.
TEST_F(ImageDownloadTest, EachFailingStepOfTheHexRoadReportsItsDetailOnce)
{
    // fail("X") gives a setup that adds X to the failing calls.
    const auto fail = [](const char* call) { return [call](Config& c) { c.failing.insert(call); }; };
    const FailureCase cases[] = {
        {"mode unreadable", fail("PhoneMode"), {"103/110"}, 3},
        {"phone model unreadable", fail("Phone.MobileModel"), {"103/110"}, 3},
        {"no programmer", fail("Select"), {"103/712"}, 4},
        {"lock", fail("LockPhone"), {"103/218"}, 5},
        {"ping", fail("PingPhone"), {"142/0", "103/143"}, 5},
        {"no phone-info module", fail("Info"), {"142/0", "103/166"}, 5},
        {"phone-info model read", fail("Info.MobileModel"), {"142/0", "103/166"}, 5},
        {"model mismatch", [](Config& c) { c.phoneModel = 9; }, {"142/0", "103/191"}, 5},
        {"spc", fail("SendSPC"), {"103/186"}, 7},
        {"download mode", fail("SetPhoneMode"), {"103/115"}, 8},
        {"programmer file", [](Config& c) { c.missingProgrammer = true; }, {"Loader NPRG.hex.missing 1", "103/111"}, 4},
        {"programmer start", fail("StartProgrammer"), {"142/0", "182/0", "103/219"}, 8},
        {"streaming attach", fail("S.Attach"), {"103/138"}, 11},
        {"streaming handshake", fail("S.Handshake"), {"182/0", "103/139"}, 11},
        {"family read", fail("S.GetFamilyModel"), {"103/241"}, 13},
        {"family mismatch", [](Config& c) { c.family = 0x55; }, {"103/190"}, 13},
        {"no flash device", [](Config& c) { c.noFlashDevice = true; }, {"103/179"}, 13},
        {"image write", fail("S.DownloadImage"), {"242/0", "103/219"}, 13},
        {"open",
            [](Config& c) {
                c.nand = true;
                c.failing.insert("S.Open");
            },
            {"242/0", "103/607"}, 13},
        {"close",
            [](Config& c) {
                c.nand = true;
                c.failing.insert("S.Close");
            },
            {"242/0", "103/608"}, 13},
        {"phone not back", [](Config& c) { c.phoneBack = false; }, {"242/0", "142/0", "103/143"}, 13},
        {"error log", [](Config& c) { c.failing.insert("ErrorRecordClear"); }, {"242/0", "142/0", "103/221"}, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Config and record are reset for each case, because all cases share the fixture.
        config = Config{};
        record.events.clear();
        record.calls.clear();
        c.setup(config);
        auto image = DrelImage(7, 0x22, 2);
        // The image's family is 0x22; a phone family of 0 skips the check.
        EXPECT_FALSE(RunHex(HexFile(*image), false, nullptr, false, /*clearErrorLog*/ true));
        const Events head(kHexHead.begin(), kHexHead.begin() + static_cast<long>(c.head));
        EXPECT_EQ(events(), Join(head, c.tail));
        // A failed lock counts as no lock, so no unlock is expected then.
        const bool locked = record.called("LockPhone 1") && config.failing.count("LockPhone") == 0;
        EXPECT_EQ(record.called("UnlockPhone"), locked) << "a locked phone is unlocked";
    }
}

// When the NAND write fails, the download is closed before the phone is unlocked, and 103/219 ends
// the events.
TEST_F(ImageDownloadTest, AFailedImageWriteClosesTheNandDownloaderFirst)
{
    auto image = DrelImage(7, 0, 2);
    config.nand = true;
    config.failing.insert("S.DownloadImage");
    EXPECT_FALSE(RunHex(HexFile(*image)));
    const auto seen = calls();
    EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()),
        (std::vector<std::string>{"S.Open 2", "S.DownloadImage 0 2000", "S.Close", "UnlockPhone"}));
    EXPECT_EQ(events().back(), "103/219");
}

// A mismatch's detail holds the phone's value in block and the image's in address: model 9 against
// 7, and family 0x55 against 0x22.
TEST_F(ImageDownloadTest, MismatchesCarryThePhoneAndImageValues)
{
    auto image = DrelImage(7, 0x22, 2);
    config.phoneModel = 9;
    EXPECT_FALSE(RunHex(HexFile(*image)));
    EXPECT_EQ(sink->details[100191].block, 9);
    EXPECT_EQ(sink->details[100191].address, 7u);

    // Overridden, the model and family checks give way; the hardware check stays.
    config = Config{};
    config.phoneModel = 9;
    config.family = 0x55;
    record.events.clear();
    // With the override, both the model and the family mismatch pass.
    EXPECT_TRUE(RunHex(HexFile(*image), false, nullptr, /*override*/ true));

    config = Config{};
    config.family = 0x55;
    record.events.clear();
    EXPECT_FALSE(RunHex(HexFile(*image)));
    EXPECT_EQ(events().back(), "103/190");
    EXPECT_EQ(sink->details[100190].block, 0x55);
    EXPECT_EQ(sink->details[100190].address, 0x22u);

    // The hardware rule for model 13 and CN3 images, and its vocoder read.
    const struct {
        const char* file;
        BYTE vocoder;
        bool vocoderFails;
        const char* last;
    } hardware[] = {
        {"CN3X.hex", 11, false, "103/236"},
        {"cn4x.hex", 11, false, "103/236"},
        {"CN3X.hex", 12, false, "113/0"},
        {"CN2X.hex", 11, false, "113/0"},
        {"CN3X.hex", 12, true, "103/166"},
    };
    // On a model 13 phone with the override, a CN3X.hex or cn4x.hex file with vocoder 11 ends in
    // 103/236. Vocoder 12, or a CN2X.hex file, passes to 113/0. An unreadable vocoder ends in
    // 103/166.
    for (const auto& c : hardware) {
        SCOPED_TRACE(c.file);
        config = Config{};
        config.phoneModel = 13;
        config.vocoder = c.vocoder;
        if (c.vocoderFails) {
            config.failing.insert("Info.Vocoder");
        }
        record.events.clear();
        // Only the last event is checked here, not the result.
        RunHex(HexFile(*image, c.file), false, nullptr, /*override*/ true);
        EXPECT_EQ(events().back(), c.last);
    }
}

// Each bad file ends the road before the phone is touched, with no call recorded. A missing file
// stops at 103/102, unreadable hex at 103/176 after 107, and an image without an extended address
// record at 103/177 after 107 and 106. A changed image stops at 103/223 after 222.
TEST_F(ImageDownloadTest, BadImageFilesEndBeforeThePhoneIsTouched)
{
    // Missing, not HEX, no extended address record (an empty image), wrong digest.
    std::ofstream(folder.path() / "garbage.hex") << ":10000000ZZ\n";
    std::ofstream(folder.path() / "plain.hex") << ":0400000001020304F2\n:00000001FF\n";
    auto image = DrelImage(7, 0, 2);
    // Written after StampDigest, so the digest no longer fits.
    Put(*image, 4000, "changed after the stamp");
    const auto tampered = HexFile(*image, "tampered.hex");
    const struct {
        std::filesystem::path path;
        Events events;
    } cases[] = {
        {folder.path() / "missing.hex", {"103/102"}},
        {folder.path() / "garbage.hex", {"107/0", "103/176"}},
        {folder.path() / "plain.hex", {"107/0", "106/0", "103/177"}},
        {tampered, {"107/0", "106/0", "222/0", "103/223"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename());
        record.events.clear();
        record.calls.clear();
        EXPECT_FALSE(RunHex(c.path));
        EXPECT_EQ(events(), c.events);
        EXPECT_TRUE(calls().empty());
    }
}

// The image is scrambled with 3 after its digest. Still, the bytes seen at the write equal the
// plain ones read before scrambling.
TEST_F(ImageDownloadTest, AScrambledImageIsWrittenUnscrambled)
{
    auto image = DrelImage(7, 0, 2);
    std::vector<BYTE> plain(64);
    image->Read(0, plain.data(), 64, 0);
    CImageScrambler().ScrambleWith(3, *image);
    EXPECT_TRUE(RunHex(HexFile(*image)));
    EXPECT_EQ(record.written, plain);
}

// A phone already in stream download or download mode gets no ping, no SPC and no model check, and
// Select is asked with model 0. Only in download mode does the fake programmer start, so stream
// download mode lacks its events.
TEST_F(ImageDownloadTest, APhoneInDownloadModeSkipsChecksSpcAndProgrammer)
{
    for (const enPhoneMode mode : {modeStreamDownload, modeDownload}) {
        config = Config{};
        config.mode = mode;
        config.phoneModel = 99; // no model check is made
        record.events.clear();
        record.calls.clear();
        auto image = DrelImage(7, 0, 2);
        EXPECT_TRUE(RunHex(HexFile(*image)));
        if (mode == modeStreamDownload) {
            EXPECT_EQ(events(),
                (Events{"107/0", "106/0", "222/0", "109/0", "Loader NPRG.hex 1", "182/0", "182/0", "242/0", "142/0",
                    "113/0"}));
        } else {
            EXPECT_TRUE(record.called("StartProgrammer 20000 12C"));
        }
        EXPECT_FALSE(record.called("PingPhone"));
        EXPECT_FALSE(record.called("SendSPC 000000"));
        EXPECT_EQ(calls().front(), "Select 0 " + std::to_string(mode) + " 0 bundle.hxb");
    }
}

// The boot loader goes only with a NAND programmer, and the bundle's boot loader is chosen over a
// requested one. A NOR programmer refuses with B103/610, or B103/690 when erasing. An erase
// without any boot loader refuses with B103/689. These failures follow the first 11 head events,
// after the programmer has started, and the image is never attached.
TEST_F(ImageDownloadTest, TheBootLoaderBeforeTheImageNeedsANandProgrammer)
{
    const struct {
        const char* name;
        bool nand;
        bool erase;
        std::string requestBootLoader; // DownloadBootLoaderBeforeImage
        std::string bundleBootLoader; // the bundle's BOOT_LOADER.hex
        Events tail;
        const char* written; // the boot-loader call, or null
        bool result;
    } cases[] = {
        {"nand, bundle's", true, false, "", "BOOT_LOADER.hex", {"242/0", "142/0", "113/0"},
            "BootLoader BOOT_LOADER.hex", true},
        {"nand, requested", true, false, "bl.hex", "", {"242/0", "142/0", "113/0"}, "BootLoader bl.hex", true},
        {"bundle's wins", true, false, "bl.hex", "BOOT_LOADER.hex", {"242/0", "142/0", "113/0"},
            "BootLoader BOOT_LOADER.hex", true},
        {"nand, erase", true, true, "bl.hex", "", {"242/0", "142/0", "113/0"}, "BootLoader bl.hex erase", true},
        {"nor", false, false, "", "BOOT_LOADER.hex", {"B103/610"}, nullptr, false},
        {"nor, erase", false, true, "bl.hex", "", {"B103/690"}, nullptr, false},
        {"erase without boot loader", true, true, "", "", {"B103/689"}, nullptr, false},
    };
    // The boot loaders are files: they are opened before the phone is touched.
    const auto real = [&](const std::string& name) {
        // An empty name means no boot loader; any other name becomes a file holding one Intel hex
        // end-of-file record.
        if (name.empty()) {
            return std::string();
        }
        const auto path = folder.path() / name;
        std::ofstream(path) << ":00000001FF\n";
        return path.string();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config = Config{};
        config.nand = c.nand;
        config.erase = c.erase;
        config.bootLoader = real(c.requestBootLoader);
        bootLoaderPath = real(c.bundleBootLoader);
        record.events.clear();
        record.calls.clear();
        auto image = DrelImage(7, 0, 2);
        EXPECT_EQ(RunHex(HexFile(*image)), c.result);
        EXPECT_EQ(events(),
            c.result ? Join(kHexHead, c.tail) : Join(Events(kHexHead.begin(), kHexHead.begin() + 11), c.tail));
        const bool wrote = c.written != nullptr && record.called(c.written);
        EXPECT_EQ(wrote, c.written != nullptr);
        EXPECT_EQ(record.called("S.Attach"), c.result) << "the image is written only after the boot loader";
    }
    // A failing boot-loader write has reported itself.
    config = Config{};
    config.nand = true;
    config.failing.insert("BootLoader");
    bootLoaderPath = real("BOOT_LOADER.hex");
    record.events.clear();
    auto image = DrelImage(7, 0, 2);
    EXPECT_FALSE(RunHex(HexFile(*image)));
    EXPECT_EQ(events().back(), "B103/688");
    // A boot loader that cannot be opened fails before the phone is locked
    // or switched, as its write would have failed.
    config = Config{};
    config.nand = true;
    // This boot loader file does not exist. The road fails after five head events with B103/102,
    // and no call starts with LockPhone or BootLoader.
    bootLoaderPath = (folder.path() / "none.hex").string();
    record.events.clear();
    record.calls.clear();
    EXPECT_FALSE(RunHex(HexFile(*image)));
    EXPECT_EQ(events(), Join(Events(kHexHead.begin(), kHexHead.begin() + 5), {"B103/102"}));
    for (const auto& call : calls()) {
        // rfind with position 0 returns 0 only when the call starts with the text.
        EXPECT_NE(call.rfind("LockPhone", 0), 0u) << call;
        EXPECT_NE(call.rfind("BootLoader", 0), 0u) << call;
    }
}

// With a backup storage, Backup is called with the SPC in place of SendSPC, and event 154 drops
// out of the head. The stored NV version, compared with the phone's 3.4, decides the end: the same
// version ends in 113/0, and any other asks for AutoRestore, except with an image of model 255.
// Missing stored properties end in 103/168, and an unreadable phone version in 103/166.
TEST_F(ImageDownloadTest, AStorageIsBackedUpAndDecidesTheAutomaticRestore)
{
    const struct {
        const char* name;
        std::optional<std::pair<BYTE, BYTE>> stored;
        WORD imageModel;
        const char* failing;
        Events tail;
        bool result;
    } cases[] = {
        {"same version", std::pair<BYTE, BYTE>{3, 4}, 7, nullptr, {"113/0"}, true},
        {"other major", std::pair<BYTE, BYTE>{2, 4}, 7, nullptr, {"AutoRestore"}, true},
        {"other minor", std::pair<BYTE, BYTE>{3, 5}, 7, nullptr, {"AutoRestore"}, true},
        {"any-model image", std::pair<BYTE, BYTE>{2, 4}, 255, nullptr, {"113/0"}, true},
        {"never read properties", std::nullopt, 7, nullptr, {"103/168"}, false},
        {"nv version unreadable", std::pair<BYTE, BYTE>{3, 4}, 7, "Info.NvMinor", {"103/166"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config = Config{};
        if (c.failing != nullptr) {
            config.failing.insert(c.failing);
        }
        record.events.clear();
        record.calls.clear();
        auto storage = backupWithVersion(c.stored);
        auto image = DrelImage(c.imageModel, 0, 2);
        EXPECT_EQ(RunHex(HexFile(*image), false, storage.Get()), c.result);
        EXPECT_TRUE(record.called("Backup 000000"));
        EXPECT_FALSE(record.called("SendSPC 000000"));
        const Events head = {"107/0", "106/0", "222/0", "109/0", "Loader NPRG.hex 1", "142/0", "114/0", "142/0",
            "182/0", "215/0", "182/0", "182/0", "242/0", "142/0"};
        EXPECT_EQ(events(), Join(head, c.tail));
    }
    // A failed backup has reported itself.
    config = Config{};
    // A failing backup reports N156/168 itself.
    config.failing.insert("Backup");
    record.events.clear();
    auto storage = backupWithVersion(std::pair<BYTE, BYTE>{3, 4});
    auto image = DrelImage(7, 0, 2);
    EXPECT_FALSE(RunHex(HexFile(*image), false, storage.Get()));
    EXPECT_EQ(events().back(), "N156/168");
}

// A bundle cleans and loads the data partition after the image, then resets the phone, reported as
// 137 then 142, unless the reset is skipped. A failed clean ends with 103/243, a failed load with
// 103/239, and a failed reset with 103/141 after 137.
TEST_F(ImageDownloadTest, ABundleBuildsTheDataPartitionAndResetsThePhone)
{
    const struct {
        const char* name;
        bool skipReset;
        const char* failing;
        Events tail;
    } cases[] = {
        {"reset", false, nullptr, {"137/0", "142/0", "113/0"}},
        {"skip reset", true, nullptr, {"113/0"}},
        {"clean fails", false, "Clean", {"103/243"}},
        {"load fails", false, "LoadEfs", {"103/239"}},
        {"reset fails", false, "SetPhoneMode.Reset", {"137/0", "103/141"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config = Config{};
        if (c.failing != nullptr) {
            config.failing.insert(c.failing);
        }
        record.events.clear();
        record.calls.clear();
        auto image = DrelImage(7, 0, 2);
        CEfsConfigFile efs;
        // Only the events are checked here, not the result.
        RunHex(HexFile(*image), /*bundle*/ true, nullptr, false, false, c.skipReset, &efs);
        EXPECT_EQ(events(), Join(kHexHead, Join({"242/0", "142/0"}, c.tail)));
    }
    // A plain hex file neither builds the data partition nor resets.
    config = Config{};
    record.calls.clear();
    auto image = DrelImage(7, 0, 2);
    // A plain hex run neither calls Clean nor sends the reset mode switch checked here.
    EXPECT_TRUE(RunHex(HexFile(*image)));
    EXPECT_FALSE(record.called("Clean"));
    EXPECT_FALSE(record.called("SetPhoneMode 5 6000"));
}

// With a version 3 header, the phone's counter plus one goes into the image's extension word. It
// also goes into $SYS_RMT.COUNT as eight uppercase hex digits; the file has mode 0600 and becomes
// the EFS list's single file entry. 0xFFFFFFFD gives FFFFFFFE, but 0xFFFFFFFE and 0xFFFFFFFF both
// give 00000000.
TEST_F(ImageDownloadTest, TheDownloadCounterGoesIntoTheImageAndTheCounterFile)
{
    const struct {
        DWORD phone;
        const char* file;
        DWORD count;
    } cases[] = {
        {0xABC, "00000ABD", 0xABD},
        {0, "00000001", 1},
        {0xFFFFFFFD, "FFFFFFFE", 0xFFFFFFFE},
        {0xFFFFFFFE, "00000000", 0},
        {0xFFFFFFFF, "00000000", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        config = Config{};
        config.counter = c.phone;
        record.calls.clear();
        auto image = DrelImage(7, 0, 3);
        CEfsConfigFile efs;
        // A bundle with the reset skipped; the EFS config is passed in so the added entry can be
        // inspected.
        EXPECT_TRUE(RunHex(HexFile(*image), true, nullptr, false, false, true, &efs));
        EXPECT_TRUE(record.called("S.GetDownloadCounter"));
        EXPECT_EQ(record.counterFile, c.file);
        EXPECT_EQ(record.counterMode, 0600u);
        EXPECT_EQ(record.extension, c.count);
        ASSERT_EQ(efs.fileEntries.size(), 1u);
        EXPECT_EQ(efs.fileEntries[0]->isFile, 1u);
        EXPECT_EQ(efs.fileEntries[0]->localName, "$SYS_RMT.COUNT");
        EXPECT_EQ(efs.fileEntries[0]->efsPath, "$SYS_RMT.COUNT");
        EXPECT_EQ(efs.fileEntries[0]->writeMode, 1);
        EXPECT_EQ(efs.fileEntries[0]->attribute_mask, 0);
        EXPECT_EQ(efs.fileEntries[0]->cleanup_option, 0xFF);
    }
    // Header version 2 has no counter; a counter that cannot be read fails.
    config = Config{};
    record.calls.clear();
    // A version 2 header reads no counter and leaves no counter file, which is recorded as "-".
    auto old = DrelImage(7, 0, 2);
    EXPECT_TRUE(RunHex(HexFile(*old)));
    EXPECT_FALSE(record.called("S.GetDownloadCounter"));
    EXPECT_EQ(record.counterFile, "-");
    // With version 3 and a failing counter read, the road ends in 103/241.
    config.failing.insert("S.GetDownloadCounter");
    record.events.clear();
    auto image = DrelImage(7, 0, 3);
    EXPECT_FALSE(RunHex(HexFile(*image)));
    EXPECT_EQ(events().back(), "103/241");
}

// Each remote entry of a bundle must be a file in the operation's temporary folder. A missing one
// reports 102/0 rather than a 103 failure, and an empty one reports 103/603. Both fail the road
// right after 222.
TEST_F(ImageDownloadTest, RemoteFilesOfABundleGoIntoTheImage)
{
    const struct {
        const char* name;
        std::string content; // null: the file is missing
        bool present;
        Events tail;
    } cases[] = {
        {"missing", "", false, {"102/0"}},
        {"empty", "", true, {"103/603"}},
    };
    auto image = DrelImage(7, 0, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record.events.clear();
        CEfsConfigFile efs;
        auto entry = std::make_unique<CEfsConfigEntry>();
        entry->isFile = 1;
        entry->localName = "remote.bin";
        entry->efsPath = "remote.bin";
        efs.remoteEntries.push_back(std::move(entry));
        // before runs ahead of the road, so the file is in place when the road looks for it; it is
        // written only when the case has one.
        before = [&](COrvelDownloadAgent& agent) {
            if (c.present) {
                std::ofstream(agent.OperationTempFolder() / "remote.bin") << c.content;
            }
        };
        EXPECT_FALSE(RunHex(HexFile(*image), true, nullptr, false, false, false, &efs));
        EXPECT_EQ(events(), Join({"107/0", "106/0", "222/0"}, c.tail));
    }
}

// An abort during the write ends the road with false but with no failure event after 242, and the
// phone is still unlocked last.
TEST_F(ImageDownloadTest, AnAbortDuringTheImageWriteEndsQuietly)
{
    config.abortInWrite = true;
    auto image = DrelImage(7, 0, 2);
    EXPECT_FALSE(RunHex(HexFile(*image)));
    ASSERT_TRUE(record.aborter.joinable());
    record.aborter.join(); // Abort returned: the operation has ended
    EXPECT_EQ(events(), Join(kHexHead, {"242/0"}));
    EXPECT_EQ(calls().back(), "UnlockPhone");
}

// --- PBN/MBN

std::filesystem::path RawFile(const std::filesystem::path& path, WORD model)
{
    // The first 8 KiB of a DREL image, written as raw bytes with no hex records.
    auto image = DrelImage(model, 0, 2);
    std::vector<char> bytes(8192);
    image->Read(0, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A PBN file reports 685 in place of the hex road's first events and goes whole to the phone
// through WriteImage.
TEST_F(ImageDownloadTest, APbnImageGoesWholeOverStreaming)
{
    const auto file = RawFile(folder.path() / "image.pbn", 7);
    EXPECT_TRUE(RunPbn(file));
    EXPECT_EQ(events(),
        (Events{"685/0", "Loader NPRG.hex 1", "142/0", "154/0", "114/0", "142/0", "182/0", "215/0", "182/0", "242/0",
            "142/0", "113/0"}));
    const auto seen = calls();
    EXPECT_EQ(seen.front(), "Select 7 3 0 image.pbn");
    EXPECT_EQ(std::vector<std::string>(seen.end() - 5, seen.end()),
        (std::vector<std::string>{"S.Attach", "S.Handshake 1 2 2", "S.WriteImage", "S.Reset", "UnlockPhone"}));
}

// Each case changes one thing on the PBN road; Open 2 is called exactly when the programmer is
// NAND. A missing file ends right after 685 with 103/102. A phone in stream download mode skips
// the programmer. A boot loader request with a NOR programmer ends in B103/610.
TEST_F(ImageDownloadTest, PbnCases)
{
    const struct {
        const char* name;
        std::function<void(Config&)> setup;
        bool missingFile;
        Events events;
        bool result;
    } cases[] = {
        {"missing file", [](Config&) {}, true, {"685/0", "103/102"}, false},
        {"stream download mode", [](Config& c) { c.mode = modeStreamDownload; }, false,
            {"685/0", "Loader NPRG.hex 1", "182/0", "242/0", "142/0", "113/0"}, true},
        {"nand", [](Config& c) { c.nand = true; }, false,
            {"685/0", "Loader NPRG.hex 1", "142/0", "154/0", "114/0", "142/0", "182/0", "215/0", "182/0", "242/0",
                "142/0", "113/0"},
            true},
        {"phone-info model", [](Config& c) { c.failing.insert("Info.MobileModel"); }, false,
            {"685/0", "Loader NPRG.hex 1", "142/0", "103/166"}, false},
        {"write", [](Config& c) { c.failing.insert("S.WriteImage"); }, false,
            {"685/0", "Loader NPRG.hex 1", "142/0", "154/0", "114/0", "142/0", "182/0", "215/0", "182/0", "242/0",
                "103/219"},
            false},
        {"programmer start", [](Config& c) { c.failing.insert("StartProgrammer"); }, false,
            {"685/0", "Loader NPRG.hex 1", "142/0", "154/0", "114/0", "142/0", "182/0", "103/219"}, false},
        {"boot loader on nor", [](Config& c) { c.bootLoader = "bl.hex"; }, false,
            {"685/0", "Loader NPRG.hex 1", "142/0", "154/0", "114/0", "142/0", "182/0", "215/0", "B103/610"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config = Config{};
        c.setup(config);
        record.events.clear();
        record.calls.clear();
        // The missing file is named none.mbn and is never written.
        const auto file = c.missingFile ? folder.path() / "none.mbn" : RawFile(folder.path() / "image.mbn", 7);
        EXPECT_EQ(RunPbn(file), c.result);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(record.called("S.Open 2"), config.nand);
    }
}

// The stored version 1.1 differs from the phone's 3.4, so a model 7 image ends in AutoRestore
// while a model 255 image ends in 113/0.
TEST_F(ImageDownloadTest, APbnImageOfAnyModelNeverAsksForARestore)
{
    for (const WORD model : {WORD{7}, WORD{255}}) {
        config = Config{};
        record.events.clear();
        auto storage = backupWithVersion(std::pair<BYTE, BYTE>{1, 1});
        const auto file = RawFile(folder.path() / "image.pbn", model);
        EXPECT_TRUE(RunPbn(file, false, storage.Get()));
        EXPECT_EQ(events().back(), model == 255 ? "113/0" : "AutoRestore");
    }
}

} // namespace
} // namespace vemo::download
