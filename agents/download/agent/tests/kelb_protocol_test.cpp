// The Kelb protocol on a scripted software-download module whose replies go
// back through the agent's reply routing, and the programmer choice and
// loading: replies of every shape (cut at the reply buffer), the port giving
// a request up, sends that fail, an abort, the parameter reply, and which
// programmer file a download takes; an abort ends the waits of both
// protocols (Kelb and the programmer's streaming) at once.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>

#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/CKelbProtocol.h"
#include "agents/download/agent/tests/agent_phone_fixture.h"
#include "agents/download/agent/tests/operation_body_agent.h"
#include "agents/download/agent/tests/streaming_fake_phone.h"
#include "agents/download/image/CDrelHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/CPhoneProperties.h"

namespace vemo::download::test {
namespace {

// The agent's instance id; run() binds the Kelb protocol to the same value.
constexpr SHORT kInstance = 9;

using ScriptAgent = OperationBodyAgent;

// What the module does with one request: the reply routed to the agent
// (none: nothing comes back), the event type it comes with (7: the port
// gave the request up), and the send's result.
struct Answer {
    std::optional<std::vector<BYTE>> reply;
    LONG eventType = 0;
    HRESULT sent = S_OK;
};

// A software-download module that answers each request from `script` instead of a phone. Each Send
// method maps to one request code: 0x01 write, 0x04 erase, 0x05 go, 0x07 parameters, 0x0F 32-bit
// write, and so on.
class ScriptedKelbModule : public com::ComObjectRoot,
                           public IOrvelModSoftwareDownload,
                           public stubs::StubOrvelPhoneModule {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelModSoftwareDownload>, com::Entry<IOrvelPhoneModule>>;

    // By default every request is acknowledged with the single byte 0x02.
    std::function<Answer(BYTE code)> script = [](BYTE) { return Answer{std::vector<BYTE>{0x02}}; };
    // The agent that replies are routed to; the fixture sets it before any request is sent.
    IOrvelConnectionEvents* agent = nullptr;
    std::vector<BYTE> codes; // the request codes, in order
    // Each request's data size, kept in step with codes; it is 0 for requests without data.
    std::vector<USHORT> sizes;

    HRESULT SendWriteCmd(ULONG, USHORT size, BYTE*, USHORT id) override { return request(0x01, id, size); }
    HRESULT SendEraseCmd(ULONG, ULONG, USHORT id) override { return request(0x04, id); }
    HRESULT SendParamRequestCmd(USHORT id) override { return request(0x07, id); }
    HRESULT SendPingCmd(USHORT id) override { return request(0x06, id); }
    HRESULT SendGoCmd(USHORT, USHORT, USHORT id) override { return request(0x05, id); }
    HRESULT SendResetCmd(USHORT id) override { return request(0x0A, id); }
    HRESULT SendUnlockCmd(BYTE*, USHORT id) override { return request(0x0B, id); }
    HRESULT SendVersionRequestCmd(USHORT id) override { return request(0x0C, id); }
    HRESULT SendPowerDownCmd(USHORT id) override { return request(0x0E, id); }
    HRESULT SendWriteCmd32(ULONG, USHORT size, BYTE*, USHORT id) override { return request(0x0F, id, size); }
    // The module's largest plain write.
    HRESULT get_MaxWriteSize(SHORT* size) override
    {
        *size = 1018;
        return S_OK;
    }
    // The module's largest 32-bit write. For version 5 the block is the smaller of this and the
    // phone's own limit.
    HRESULT get_MaxWrite32Size(SHORT* size) override
    {
        *size = 1017;
        return S_OK;
    }

private:
    // Records the request and asks the script for an answer. When the send succeeds and a reply is
    // given, the reply is routed to the agent through Event as an eventDownload carrying the
    // request's id. This happens before the send returns, while the protocol's send call is still
    // on the stack.
    HRESULT request(BYTE code, USHORT id, USHORT size = 0)
    {
        codes.push_back(code);
        sizes.push_back(size);
        Answer answer = script(code);
        if (SUCCEEDED(answer.sent) && answer.reply) {
            std::vector<BYTE> data = *answer.reply;
            // An empty reply is passed as a null pointer with length 0.
            agent->Event(static_cast<LONG>(data.size()), data.empty() ? nullptr : data.data(), eventDownload,
                answer.eventType, static_cast<SHORT>(id), 0);
        }
        return answer.sent;
    }
};

// A phone that hands out the scripted module for the software-download slot and keeps whatever
// mode was last set. It starts in download mode.
class KelbPhone : public com::ComObjectRoot, public stubs::StubOrvelPhone {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>>;
    com::ComPtr<IOrvelPhoneModule> module;
    enPhoneMode mode = modeDownload;
    HRESULT SetPhoneMode(enPhoneMode newMode, LONG, LONG) override
    {
        mode = newMode;
        return S_OK;
    }
    HRESULT get_PhoneMode(enPhoneMode* out) override
    {
        *out = mode;
        return S_OK;
    }
    HRESULT GetPhoneModule(enPhoneModule which, LONG, IOrvelPhoneModule** out) override
    {
        // Any other module, or no module set, fails with E_FAIL.
        return which == pmSoftwareDownload && module ? module.CopyTo(out) : E_FAIL;
    }
};

// Creates a COM object and adopts its reference, so the returned ComPtr owns it. EXPECT is used
// rather than ASSERT because the function returns a value.
template <class T> com::ComPtr<com::ComObject<T>> makeObject()
{
    com::ComObject<T>* object = nullptr;
    EXPECT_EQ(com::detail::constructObject(&object), S_OK);
    return com::ComPtr<com::ComObject<T>>::adopt(object);
}

class KelbProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setTimeScale(0.001); // the 15 s wait becomes 15 ms, the 2 s pause 2 ms
        ASSERT_EQ(com::createInstance<ScriptAgent>(nullptr, IID_IOrvelComponent,
                      component.ReleaseAndGetVoidAddressOf()),
            S_OK);
        agent = static_cast<ScriptAgent*>(component.Get());
        ASSERT_EQ(component->put_InstanceId(kInstance), S_OK);
        // Module, phone and recorder are wired before any run. The module's replies go to the
        // agent, the phone serves the module, and the recorder receives the agent's download
        // events.
        module = makeObject<ScriptedKelbModule>();
        module->agent = static_cast<IOrvelConnectionEvents*>(agent);
        phone = makeObject<KelbPhone>();
        phone->module = static_cast<IOrvelPhoneModule*>(module.Get());
        recorder = makeObject<AgentEventRecorder>();
        com::ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(component.As(&container), S_OK);
        com::ComPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(IID_IOrvelDownloadEvents, point.ReleaseAndGetAddressOf()), S_OK);
        DWORD cookie = 0;
        // Advising the recorder here makes every DownloadEvent the protocol raises appear in
        // downloadEvents().
        ASSERT_EQ(point->Advise(static_cast<IOrvelDownloadEvents*>(recorder.Get()), &cookie), S_OK);
    }
    // Restores the full time scale so later tests are not shortened.
    void TearDown() override { platform::setTimeScale(1.0); }

    // Runs `body` as the agent's operation with an attached Kelb protocol.
    void run(std::function<void(CKelbProtocol&)> body)
    {
        // The body becomes the operation, which ThreadProcedure then runs on the calling thread.
        // The protocol is installed and released around each run, so no state carries over between
        // cases.
        agent->body = [&] {
            auto* kelb = static_cast<CKelbProtocol*>(agent->SetActiveProtocol(std::make_unique<CKelbProtocol>()));
            kelb->Bind(agent, &agent->debugLog(), kInstance);
            ASSERT_TRUE(kelb->Attach(static_cast<IOrvelPhone*>(phone.Get()), nullptr));
            body(*kelb);
            agent->ClearActiveProtocol();
        };
        component->ThreadProcedure(opMultiImage);
    }
    std::vector<std::pair<ULONG, ULONG>> downloadEvents()
    {
        std::vector<std::pair<ULONG, ULONG>> found;
        for (const auto& event : recorder->events()) {
            if (event.name == "DownloadEvent") {
                found.emplace_back(event.values[0], event.values[1]);
            }
        }
        return found;
    }

    com::ComPtr<IOrvelComponent> component;
    ScriptAgent* agent = nullptr;
    com::ComPtr<com::ComObject<ScriptedKelbModule>> module;
    com::ComPtr<com::ComObject<KelbPhone>> phone;
    com::ComPtr<com::ComObject<AgentEventRecorder>> recorder;
};

TEST_F(KelbProtocolTest, PingJudgesEachShapeOfReply)
{
    // Each case scripts one reply shape. Only 0x02 on an ordinary event counts as an
    // acknowledgement, even 5000 bytes of it cut at the reply buffer. A refusal with or without
    // its reason, another code, an empty reply, a give-up event (type 7), silence and a failed
    // send all count as none.
    const struct {
        const char* what;
        Answer answer;
        bool acknowledged;
    } cases[] = {
        {"acknowledge", {std::vector<BYTE>{0x02}}, true},
        {"acknowledge longer than the reply buffer", {std::vector<BYTE>(5000, 0x02)}, true},
        {"refusal", {std::vector<BYTE>{0x03, 0x00, 0x05}}, false},
        {"refusal without its reason", {std::vector<BYTE>{0x03}}, false},
        {"another reply", {std::vector<BYTE>{0x13, 0x06}}, false},
        {"an empty reply", {std::vector<BYTE>{}}, false},
        {"the port gave it up", {std::vector<BYTE>{0x06}, 7}, false},
        {"no answer", {std::nullopt}, false},
        {"the send failed", {std::vector<BYTE>{0x02}, 0, E_FAIL}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        module->script = [&](BYTE) { return c.answer; };
        // Starts at the opposite of the expected result, so a Ping that never assigned it would
        // fail the check.
        bool acknowledged = !c.acknowledged;
        run([&](CKelbProtocol& kelb) { acknowledged = kelb.Ping(); });
        EXPECT_EQ(acknowledged, c.acknowledged);
        EXPECT_TRUE(downloadEvents().empty()) << "a ping counts no progress";
    }
}

TEST_F(KelbProtocolTest, ParameterReplySetsVersionBlockSizeAndFamilyModel)
{
    // The reply is 0x08, the version, a zero byte, the largest write big-endian in bytes 3 and 4
    // (0x0400 = 1024, 0x012C = 300), and the model in byte 5. Version 5 gets 32-bit blocks of 1017
    // unless the phone's limit is lower. Version 4, or no parameter reply at all, gets plain
    // blocks of 512.
    const struct {
        const char* what;
        std::vector<BYTE> reply;
        bool handshake;
        BYTE version;
        DWORD block;
        bool wide;
        WORD model;
    } cases[] = {
        {"version 5, largest write 1024", {0x08, 5, 0, 0x04, 0x00, 0x5E, 0, 0}, true, 5, 1017, true, 0x5E},
        {"version 5, largest write 300", {0x08, 5, 0, 0x01, 0x2C, 0x21, 0, 0}, true, 5, 300, true, 0x21},
        {"version 5 naming no largest write", {0x08, 5}, true, 5, 1017, true, 0},
        {"version 4", {0x08, 4, 0, 0x04, 0x00, 0x30, 0, 0}, true, 4, 512, false, 0x30},
        {"not a parameter reply", {0x02}, false, 0, 512, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so the final check sees this case's requests only.
        module->codes.clear();
        module->script = [&](BYTE) { return Answer{c.reply}; };
        run([&](CKelbProtocol& kelb) {
            // The family model asks for the parameters itself.
            WORD model = 0xFFFF;
            EXPECT_EQ(kelb.GetFamilyModel(model), c.handshake);
            EXPECT_EQ(kelb.protocolVersion(), c.version);
            if (c.handshake) {
                EXPECT_EQ(model, c.model);
            }
            // Starts at the opposite value, so the check proves that BlockSize set it.
            bool wide = !c.wide;
            EXPECT_EQ(kelb.BlockSize(wide), c.block);
            EXPECT_EQ(wide, c.wide);
        });
        // GetFamilyModel sent exactly one request, the parameter request 0x07.
        EXPECT_EQ(module->codes, std::vector<BYTE>{0x07});
    }
}

TEST_F(KelbProtocolTest, WritesGiveUpAfterTheCappedTriesAndTellIt)
{
    CMemoryPhoneImage image(64);
    // 600 zero bytes are more than one 512-byte block, so only the first block is tried before
    // giving up.
    const BYTE data[600] = {};
    image.Write(0x1000, data, sizeof data, 0);
    const struct {
        const char* what;
        Answer answer;
    } cases[] = {
        {"every send fails", {std::vector<BYTE>{0x02}, 0, E_FAIL}},
        {"the port gives every write up", {std::vector<BYTE>{0x01}, 7}},
        {"every write is refused with reason 5", {std::vector<BYTE>{0x03, 0x00, 0x05}}},
        {"nothing ever answers", {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        module->codes.clear();
        recorder->clear();
        // Only plain writes get the failing answer; every other request is acknowledged.
        module->script = [&](BYTE code) { return code == 0x01 ? c.answer : Answer{std::vector<BYTE>{0x02}}; };
        bool written = true;
        run([&](CKelbProtocol& kelb) { written = kelb.WriteRange(0x1000, 600, image); });
        EXPECT_FALSE(written);
        EXPECT_EQ(module->codes, std::vector<BYTE>(CKelbProtocol::kMaxTries, 0x01)) << "the first block, capped";
        const auto told = downloadEvents();
        ASSERT_FALSE(told.empty());
        // Whichever way the write failed, the last event is status 117 with detail 219.
        EXPECT_EQ(told.back(), (std::pair<ULONG, ULONG>{117, 219}));
    }
}

TEST_F(KelbProtocolTest, AnAbortEndsTheResendsQuietly)
{
    CMemoryPhoneImage image(64);
    const BYTE data[16] = {1, 2, 3};
    image.Write(0x2000, data, sizeof data, 0);
    int writesSeen = 0;
    module->script = [&](BYTE code) {
        if (code == 0x07) {
            // A version-4 parameter reply, so blocks are 512 and the 16 bytes go out as one write.
            return Answer{std::vector<BYTE>{0x08, 4, 0, 0x02, 0x00, 1, 0, 0}};
        }
        // The third write, which is the second resend of the refused block, aborts the operation.
        if (code == 0x01 && ++writesSeen == 3) {
            agent->Abort(); // on the operation's own thread: returns at once
        }
        // Every write is refused with reason 2, so the block is resent until the abort stops it.
        return Answer{code == 0x01 ? std::vector<BYTE>{0x03, 0x00, 0x02} : std::vector<BYTE>{0x02}};
    };
    bool written = true;
    run([&](CKelbProtocol& kelb) {
        ASSERT_TRUE(kelb.Handshake(0, 2, 2));
        written = kelb.DownloadImage(0x2000, 16, image);
    });
    EXPECT_FALSE(written);
    // Exactly three writes, so nothing was sent after the abort.
    EXPECT_EQ(writesSeen, 3);
    // Refusal events may appear, but the abort is never reported with detail 219.
    for (const auto& [status, error] : downloadEvents()) {
        EXPECT_NE(error, 219u) << "an abort is not told as a failed write";
    }
}

// A flash programmer that hears the hello, the open and the erase and
// answers none of them; `heard` runs for each.
class SilentProgrammer : public FakeStreamingPhone {
public:
    // Hello, open and erase report through `heard` and return S_OK without a reply. The streaming
    // protocol's wait for an answer then runs until its time-out or an abort.
    SilentProgrammer(CStreamingProtocol& protocol, std::function<void()> heard)
        : FakeStreamingPhone(protocol)
        , heard_(std::move(heard))
    {
    }
    HRESULT Hello(BYTE, BYTE, BYTE) override { return hear(); }
    HRESULT DownloaderOpen(BYTE) override { return hear(); }
    HRESULT EraseFlash() override { return hear(); }

private:
    HRESULT hear()
    {
        heard_();
        return S_OK;
    }
    std::function<void()> heard_;
};

// An abort (its client has gone, the server stops) ends a wait for the
// phone at once, not at the wait's time-out or after the request's last
// try: a programmer's hello takes three tries of 3 s, a Kelb
// acknowledgement 15 s, an erase 120 s, all of which the next operation on
// the port would otherwise wait out.
TEST_F(KelbProtocolTest, AnAbortEndsEveryWaitForThePhoneAtOnce)
{
    // Each case starts one wait against a silent counterpart. The Kelb cases send to the scripted
    // module; the streaming cases send to SilentProgrammer.
    const struct {
        const char* name;
        std::function<bool(CKelbProtocol&, CStreamingProtocol&)> wait;
    } cases[] = {
        {"Kelb parameter request", [](CKelbProtocol& kelb, CStreamingProtocol&) { return kelb.Handshake(0, 2, 2); }},
        {"Kelb acknowledgement", [](CKelbProtocol& kelb, CStreamingProtocol&) { return kelb.Ping(); }},
        {"programmer hello",
            [](CKelbProtocol&, CStreamingProtocol& streaming) { return streaming.Handshake(0, 2, 3); }},
        {"programmer open", [](CKelbProtocol&, CStreamingProtocol& streaming) { return streaming.Open(2); }},
        {"flash erase", [](CKelbProtocol&, CStreamingProtocol& streaming) { return streaming.EraseFlash(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mutex and condition variable are created per case, so the test thread learns when
        // this case's first request has been sent.
        std::mutex mutex;
        std::condition_variable changed;
        int heard = 0;
        const auto hear = [&] {
            {
                std::lock_guard lock(mutex);
                ++heard;
            }
            changed.notify_all();
        };
        // The module hears every Kelb request and answers none: Answer{} has no reply and a
        // successful send.
        module->script = [&](BYTE) {
            hear();
            return Answer{}; // no reply
        };
        // The full time scale means an unaborted wait would last its real length (15 s or more),
        // which the 2 s limit below would catch.
        platform::setTimeScale(1.0); // the protocols' own waits
        bool answered = true;
        // The operation runs on its own thread, so this thread can abort it while it waits.
        auto operation = std::async(std::launch::async, [&] {
            run([&](CKelbProtocol& kelb) {
                CStreamingProtocol streaming;
                streaming.Bind(agent, &agent->debugLog(), kInstance);
                SilentProgrammer programmer(streaming, hear);
                answered = c.wait(kelb, streaming);
            });
        });
        {
            std::unique_lock lock(mutex);
            // Waits up to 10 s for the first request, so the abort lands during the wait and not
            // before it.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard > 0; }));
        }
        const auto abortedAt = std::chrono::steady_clock::now();
        EXPECT_EQ(agent->Abort(), S_OK); // returns once the operation has ended
        // Abort returns only after the operation has ended, so this span covers the whole
        // unwinding of the wait.
        const auto took = std::chrono::steady_clock::now() - abortedAt;
        operation.get();
        // Back to the fixture's scale for the next case and the other tests.
        platform::setTimeScale(0.001);
        EXPECT_FALSE(answered);
        EXPECT_LT(took, std::chrono::seconds(2));
        // heard is read under the mutex because the operation thread wrote it.
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard, 1) << "a request was sent again after the abort";
    }
}

TEST(KelbProgrammerRunningTest, OnlyAPhoneDescribedLayoutAtVersionFourShowsARunningProgrammer)
{
    CFlashDevice none;
    CFlashDevice known;
    // The known part is set from an id, and the call must return 0.
    ASSERT_EQ(known.SetFromId(0, 1), 0u);
    CFlashDevice described;
    const DWORD sizes[] = {0x20000, 0x20000};
    // A layout described by parameters: two sectors of 128 KiB.
    described.SetFromParameters(0, sizes, "described");
    const struct {
        const char* what;
        BYTE version;
        const CFlashDevice& device;
        bool running;
    } cases[] = {
        {"no flash", 5, none, false},
        {"a known part named by a boot loader", 5, known, false},
        {"a described layout, version 3", 3, described, false},
        {"a described layout, version 4", 4, described, true},
        {"a described layout, version 5", 5, described, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KelbProgrammerRunning(c.version, c.device), c.running) << c.what;
    }
}

// The programmer choice and loading, with the agent's data folder and an
// image folder of their own.
class ProgrammerFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's with a unique name and creates the folder, so each test works
        // in a fresh root.
        char pattern[] = "/tmp/vemo-programmer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "images");
        ::setenv("VEMO_DOWNLOAD_DATA_DIR", (root / "data").c_str(), 1);
        ASSERT_EQ(com::createInstance<ScriptAgent>(nullptr, IID_IOrvelComponent,
                      component.ReleaseAndGetVoidAddressOf()),
            S_OK);
        agent = static_cast<ScriptAgent*>(component.Get());
        recorder = makeObject<AgentEventRecorder>();
        com::ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(component.As(&container), S_OK);
        // The recorder listens on both event interfaces, so events raised on either one land in a
        // single list.
        for (const IID* iid : {&IID_IOrvelDownloadEvents, &IID_IOrvelDownloadEvents2}) {
            com::ComPtr<IConnectionPoint> point;
            ASSERT_EQ(container->FindConnectionPoint(*iid, point.ReleaseAndGetAddressOf()), S_OK);
            DWORD cookie = 0;
            ASSERT_EQ(point->Advise(static_cast<IOrvelDownloadEvents*>(recorder.Get()), &cookie), S_OK);
        }
    }
    void TearDown() override
    {
        ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
        std::error_code ignored;
        // Errors are ignored, so a partly removed folder does not fail the test.
        std::filesystem::remove_all(root, ignored);
    }
    // Creates or overwrites a file with the given text; only the file's existence matters to the
    // selection cases.
    static void touch(const std::filesystem::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

    std::filesystem::path root;
    com::ComPtr<IOrvelComponent> component;
    ScriptAgent* agent = nullptr;
    com::ComPtr<com::ComObject<AgentEventRecorder>> recorder;
};

TEST_F(ProgrammerFileTest, SelectionPrefersTheCustomFileThenTheImagesFolderThenTheDataFolder)
{
    CDrelHeaderFormat format;
    // In download mode the chip-type table answers by index: index 16 is a
    // NAND programmer for multi-image downloads.
    bool nand = false;
    bool multi = false;
    // The table's answer for download mode and index 16. Its flags are the ones every selection
    // case must report.
    const std::string table = CPhoneProperties::GetProgrammerFile(false, false, 0, modeDownload, 16, nand, multi, 0);
    ASSERT_TRUE(nand && multi);
    // The default file's name, which counts as the custom file when it is found beside the image.
    const std::string fallback = CPhoneProperties::GetDefaultProgrammerFile();
    const auto images = root / "images";
    const auto data = root / "data";
    const std::string imageFile = (images / "modem.mbn").string();

    // With custom set, the default file beside the image wins. Failing that, the table's file
    // beside the image is taken. Otherwise the data folder's table file is returned, even when it
    // does not exist.
    const struct {
        const char* what;
        LONG custom;
        std::vector<std::filesystem::path> present;
        std::filesystem::path expected;
        bool notCustom;
    } cases[] = {
        {"the custom file beside the image wins", 1, {images / fallback, images / table, data / table},
            images / fallback, false},
        {"no custom file: the table's beside the image", 1, {images / table, data / table}, images / table, true},
        {"custom not asked for", 0, {images / fallback, data / table}, data / table, true},
        {"only in the data folder", 0, {data / table}, data / table, true},
        {"nowhere: the data folder's, opened later", 0, {}, data / table, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are emptied before each case, so only the files it lists exist.
        for (const auto& folder : {images, data}) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                std::filesystem::remove_all(entry.path());
            }
        }
        for (const auto& file : c.present) {
            touch(file);
        }
        bool n = false;
        bool m = false;
        // Starts at the opposite value, so the check proves the call set it.
        bool notCustom = !c.notCustom;
        EXPECT_EQ(agent->SelectProgrammerFile(c.custom, 0, modeDownload, 16, 0, &format, imageFile, n, m, notCustom),
            c.expected);
        EXPECT_EQ(notCustom, c.notCustom);
        EXPECT_TRUE(n && m) << "the table's flags whatever file is taken";
    }
    // A folder that bears the custom file's name is no custom file.
    std::filesystem::create_directories(images / fallback);
    bool n = false;
    bool m = false;
    bool notCustom = false;
    EXPECT_EQ(agent->SelectProgrammerFile(1, 0, modeDownload, 16, 0, &format, imageFile, n, m, notCustom),
        data / table);
    EXPECT_TRUE(notCustom);
}

TEST_F(ProgrammerFileTest, SelectionFailuresCarryTheirDetails)
{
    // Checks that a thrown CDownloadException has status 103 and returns its detail. It returns 0
    // when nothing is thrown, so a missing throw fails the comparison.
    const auto detailOf = [&](auto&& select) -> DWORD {
        try {
            select();
        } catch (const CDownloadException& exception) {
            EXPECT_EQ(exception.status, 103u);
            return exception.detail;
        }
        return 0;
    };
    bool n = false;
    bool m = false;
    bool c = false;
    const CImageHeaderFormat* noFormat = nullptr;
    // A null header format is refused with detail 110.
    EXPECT_EQ(detailOf([&] { agent->SelectProgrammerFile(0, 0, modeDownload, 1, 0, noFormat, "x/y", n, m, c); }), 110u);
    // Outside download mode with a boot mode type, a model the table lacks.
    CDrelHeaderFormat format;
    EXPECT_EQ(detailOf([&] { agent->SelectProgrammerFile(0, 1, modeDiagnostic, 0, 1, &format, "x/y", n, m, c); }),
        712u);
    // A selector without a format names no programmer.
    CMemoryPhoneImage image(4);
    EXPECT_EQ(detailOf([&] {
        agent->SelectProgrammerFile(0, 0, modeDownload, 1, 0, &image.GetHeaderSelector(), "x/y", n, m, c);
    }),
        712u);
}

TEST_F(ProgrammerFileTest, LoadingReportsEachFailureInTheCallersStyle)
{
    const auto good = root / "good.hex";
    // A well-formed file: a start-address record, an extended address record placing the data at
    // 0xA0000, four data bytes and an end record.
    touch(good, ":04000005000123458E\n:02000004000AF0\n:0400000001020304F2\n:00000001FF\n");
    const auto bad = root / "bad.hex";
    touch(bad, ":02000004000AF0\n:0400000001020304F3\n:00000001FF\n"); // wrong checksum
    const auto missing = root / "missing.hex";
    using Events = COrvelDownloadAgent::ProgrammerEvents;
    // With MultiImage every failure is thrown. With BootLoader and Download it is raised as one
    // event of the named kind, with status 103, and no image is returned. A missing file gives 110
    // for kind 1 and 111 for kind 2, except that the boot-loader form gives 111 for both. A bad
    // HEX file gives 230.
    const struct {
        const char* what;
        std::filesystem::path file;
        Events events;
        int kind;
        DWORD detail; // 0: loaded
        const char* event;
    } cases[] = {
        {"loaded", good, Events::MultiImage, 2, 0, nullptr},
        {"missing, Intel programmer", missing, Events::MultiImage, 1, 110, nullptr},
        {"missing, ARM programmer", missing, Events::MultiImage, 2, 111, nullptr},
        {"not HEX", bad, Events::MultiImage, 2, 230, nullptr},
        {"missing, boot loader", missing, Events::BootLoader, 1, 111, "BootDownloadStatus"},
        {"not HEX, boot loader", bad, Events::BootLoader, 2, 230, "BootDownloadStatus"},
        {"missing, image download, Intel", missing, Events::Download, 1, 110, "DownloadEvent"},
        {"missing, image download, ARM", missing, Events::Download, 2, 111, "DownloadEvent"},
        {"not HEX, image download", bad, Events::Download, 2, 230, "DownloadEvent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->clear();
        std::unique_ptr<CPhoneImage> image;
        // Stays 0 when nothing was thrown.
        DWORD thrown = 0;
        try {
            image = agent->LoadProgrammerImage(c.file, c.events, c.kind);
        } catch (const CDownloadException& exception) {
            thrown = exception.detail;
        }
        if (c.detail == 0) {
            ASSERT_NE(image, nullptr);
            // The start comes from the data's address and the entry from the start-address record.
            EXPECT_EQ(image->GetStart(0), 0xA0000u);
            EXPECT_EQ(image->GetEntry(), 0x00012345u);
            BYTE bytes[4] = {};
            image->Read(0xA0000, bytes, 4, 0);
            EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 4), (std::vector<BYTE>{1, 2, 3, 4}));
        } else if (c.event == nullptr) {
            EXPECT_EQ(thrown, c.detail);
        } else {
            EXPECT_EQ(image, nullptr);
            const auto events = recorder->events();
            // Exactly one event was raised for the failure.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].name, c.event);
            EXPECT_EQ(events[0].values[0], 103u);
            EXPECT_EQ(events[0].values[1], c.detail);
        }
    }
}

} // namespace
} // namespace vemo::download::test
