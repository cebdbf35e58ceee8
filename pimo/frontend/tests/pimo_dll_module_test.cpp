// The engine-driving module "PIMO_DLL" in process, over a fake engine: each
// command's texts, timers and engine calls as "PIMO_DLG" receives them (a
// recording module of that name), the silent failures, the connection's
// cases (the scan, an explicit port, a port text too long, the neighbour
// ports held), and the code a failed step leaves for the program's exit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/pimo_commands.h"
#include "pimo/frontend/tests/fake_engine.h"
#include "pimo/frontend/tests/private_session.h"
#include "platform/event.h"
#include "platform/serial/port_map.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/time_scale.h"

namespace vemo::pimo {
namespace {

using test::FakeEngine;

// Stands in for "PIMO_DLG": records what the engine-driving module sends.
class Recorder : public CModuleBaseNew {
public:
    Recorder()
        : CModuleBaseNew("PIMO_DLG")
    {
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    platform::Event runEnded{platform::Event::Reset::Auto};

protected:
    bool OnInit() override
    {
        const auto record = [this](const std::string& what) {
            std::lock_guard lock(mutex_);
            seen_.push_back(what);
            return true;
        };
        AddMessageHandler(CMD__MESSAGE, [record](CModuleMessageNew& m) { return record(m.m_strParam1); });
        AddMessageHandler(CMD__SET_TIMER,
            [record](CModuleMessageNew& m) { return record("SET_TIMER " + m.m_strParam1); });
        AddMessageHandler(CMD__KILL_TIMER, [record](CModuleMessageNew&) { return record("KILL_TIMER"); });
        AddMessageHandler(CMD__SET_CLOSE, [record](CModuleMessageNew&) { return record("SET_CLOSE"); });
        AddMessageHandler(PIMO_RUN_END, [this](CModuleMessageNew&) {
            runEnded.set();
            return true;
        });
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

struct Command {
    CModuleMessageNew::Accessor type;
    std::vector<std::string> fields;
};

class PimoDllModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = makePrivateSession("vemo-pimo-dll-");
        platform::setTimeScale(0.01);
        FakeEngine::get().reset();
        collection_ = CModuleCollectionNew::Create((folder_ / "logs").string(), ".");
        engine_ = new CPimoDllModule(CPimoDllModule::kName, FakeEngine::api());
        recorder_ = new Recorder();
        ASSERT_TRUE(collection_->AddModule(engine_));
        ASSERT_TRUE(collection_->AddModule(recorder_));
        ASSERT_TRUE(collection_->Startup());
    }
    void TearDown() override
    {
        stop();
        std::filesystem::remove_all(folder_);
    }

    // Posts the commands as the dialog module does, then waits until the
    // module has carried them all out; what "PIMO_DLG" received.
    std::vector<std::string> run(const std::vector<Command>& commands)
    {
        const std::size_t before = recorder_->seen().size();
        for (const auto& command : commands) {
            CModuleMessageNew message(command.type);
            std::string* fields[] = {&message.m_strParam1, &message.m_strParam2, &message.m_strParam3,
                &message.m_strParam4};
            for (std::size_t i = 0; i < command.fields.size(); ++i) {
                *fields[i] = command.fields[i];
            }
            collection_->PostMessage("PIMO_DLG", CPimoDllModule::kName, message);
        }
        CModuleMessageNew end(PIMO_RUN_END);
        collection_->PostMessage("PIMO_DLG", CPimoDllModule::kName, end);
        EXPECT_TRUE(recorder_->runEnded.wait(std::chrono::seconds(20)));
        const auto seen = recorder_->seen();
        return {seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()};
    }

    // The engine closes on its module's thread (with its pauses) before the
    // modules end, as the program's end does.
    void stop()
    {
        if (collection_ && engine_ && engine_->m_bEngineOpen.load()) {
            EXPECT_TRUE(engine_->CloseEngineForExit(std::chrono::seconds(20)));
        }
        collection_.reset();
        engine_ = nullptr;
    }

    std::filesystem::path folder_;
    std::unique_ptr<CModuleCollectionNew> collection_;
    CPimoDllModule* engine_ = nullptr;
    Recorder* recorder_ = nullptr;
};

using Lines = std::vector<std::string>;

// Each operation's announcement, timer frame and outcome text, on success
// and on failure; the engine call it makes.
TEST_F(PimoDllModuleTest, EachCommandPostsItsTextsInTheFrame)
{
    struct Case {
        const char* name;
        Command command;
        const char* failing; // the engine operation made to fail, or null
        int status;
        Lines replies;
        Lines calls;
    };
    const std::string ok = "0, No Error";
    // clang-format off
    const std::vector<Case> cases = {
        // First: the array steps are gated by a failed conversion (below).
        {"array to phone", {CMD__ARRAY2MOBILE, {}}, "ArrayToMobile", -530,
            {"Downloading NV to mobile ...", "SET_TIMER 500", "KILL_TIMER",
             "Downloading NV to mobile: CURRUPTED, last Msg: -530, Cant write NV Item"},
            {"ArrayToMobile()"}},
        {"array to pm file", {CMD__ARRAY2PIMO, {"out/a.pm"}}, nullptr, 0,
            {"Writing array to file: a.pm ...", "Writing array to file: SUCCESFULL, last Msg: " + ok},
            {"ArrayToPimoFile(out/a.pm)"}},
        {"pm file to array", {CMD__PIMO2ARRAY, {"a.pm"}}, "PimoFileToArray", -232,
            {"Writing file to array: a.pm ...", "Writing file to array: CURRUPTED, last Msg: -232, Cant read PIMO file"},
            {"PimoFileToArray(a.pm)"}},
        {"convert", {CMD__CONVERT, {"in/plain.ini", "dir/product.py", ""}}, nullptr, 0,
            {"Converting file: plain.ini ...", "Using script file: product.py", "SET_TIMER 500", "KILL_TIMER",
             "Converting: SUCCESFULL, last Msg: " + ok},
            {"ConvertPlainIni(in/plain.ini,dir/product.py)"}},
        {"convert, capitals", {CMD__CONVERT, {"PLAIN.INI", "P.PY", ""}}, nullptr, 0,
            {"Converting file: PLAIN.INI ...", "Using script file: P.PY", "SET_TIMER 500", "KILL_TIMER",
             "Converting: SUCCESFULL, last Msg: " + ok},
            {"ConvertPlainIni(PLAIN.INI,P.PY)"}},
        {"convert, no extension", {CMD__CONVERT, {"plain", "p.py", ""}}, nullptr, 0,
            {"Converting file: plain ...", "Using script file: p.py", "SET_TIMER 500", "KILL_TIMER",
             "Converting: CURRUPTED, you choose wrong file"},
            {}},
        {"convert, script .txt", {CMD__CONVERT, {"plain.ini", "p.txt", ""}}, nullptr, 0,
            {"Converting file: plain.ini ...", "Using script file: p.txt", "SET_TIMER 500", "KILL_TIMER",
             "Converting: CURRUPTED, you choose wrong file"},
            {}},
        {"convert, NV zip fails", {CMD__CONVERT, {"plain.ini", "nv.zip", "unpack"}}, "ConvertNvZip", -236,
            {"Converting file: plain.ini ...", "Using script file: nv.zip", "SET_TIMER 500", "KILL_TIMER",
             "Converting NVZip: CURRUPTED, last Msg: -236, Cant read ZIP file"},
            {"ConvertNvZip(plain.ini,nv.zip,unpack)"}},
        {"convert, NV zip", {CMD__CONVERT, {"plain.ini", "nv.zip", ""}}, nullptr, 0,
            {"Converting file: plain.ini ...", "Using script file: nv.zip", "SET_TIMER 500", "KILL_TIMER",
             "Converting: SUCCESFULL, last Msg: " + ok},
            {"ConvertNvZip(plain.ini,nv.zip,)"}},
        {"convert, script fails", {CMD__CONVERT, {"plain.ini", "p.py", ""}}, "ConvertPlainIni", -234,
            {"Converting file: plain.ini ...", "Using script file: p.py", "SET_TIMER 500", "KILL_TIMER",
             "Converting: CURRUPTED, last Msg: -234, Loading PythonScript failed"},
            {"ConvertPlainIni(plain.ini,p.py)"}},
        {"upload", {CMD__UPLOAD_CONTENTINI, {"plain.ini", "p.py", "c.ini", ""}}, nullptr, 0,
            {"Uploading mobile content to file: c.ini using file: plain.ini ...", "Using script file: p.py",
             "SET_TIMER 500", "KILL_TIMER", "Uploading: SUCCESFULL, last Msg: " + ok},
            {"UploadContentIni(plain.ini,p.py,c.ini)"}},
        {"upload, NV zip", {CMD__UPLOAD_CONTENTINI, {"plain.ini", "nv.zzcs", "c.ini", "u"}}, "UploadNvZip", -233,
            {"Uploading mobile content to file: c.ini using file: plain.ini ...", "Using script file: nv.zzcs",
             "SET_TIMER 500", "KILL_TIMER", "Uploading: CURRUPTED, last Msg: -233, Cant create NVContentIni file"},
            {"UploadNvZip(plain.ini,nv.zzcs,u,c.ini)"}},
        {"EFS", {CMD__EFSDOWN_PHONE, {"efs.zip", "unpack"}}, nullptr, 0,
            {"Downloadig EFS: efs.zip ...", "1234 kbytes free EFS", "SET_TIMER 500", "KILL_TIMER",
             "Downloadig EFS: SUCCESFULL, last Msg: " + ok, "1234 kbytes free EFS"},
            {"DownloadEfs(efs.zip,unpack)"}},
        {"EFS, not a zip", {CMD__EFSDOWN_PHONE, {"efs.tar", ""}}, nullptr, 0,
            {"Downloadig EFS: efs.tar ...", "1234 kbytes free EFS", "SET_TIMER 500", "KILL_TIMER",
             "Downloadig EFS: CURRUPTED, you choose wrong file"},
            {}},
        {"EFS fails", {CMD__EFSDOWN_PHONE, {"efs.zzefs", ""}}, "DownloadEfs", -550,
            {"Downloadig EFS: efs.zzefs ...", "1234 kbytes free EFS", "SET_TIMER 500", "KILL_TIMER",
             "Downloadig EFS: CURRUPTED, last Msg: -550, Error during write EFS file to phone",
             "1234 kbytes free EFS"},
            {"DownloadEfs(efs.zzefs,)"}},
        {"CEFS", {CMD__CEFSDOWN_PHONE, {"img.mbn", "part.mbn", "LIST", "246810"}}, nullptr, 0,
            {"Downloadig CEFS: img.mbn ...", "SET_TIMER 500", "KILL_TIMER",
             "Downloading CEFS: SUCCESFULL, last Msg: " + ok},
            {"DownloadCefs(img.mbn,part.mbn,1,246810)"}},
        {"CEFS fails", {CMD__CEFSDOWN_PHONE, {"img.mbn", "part.mbn", "", ""}}, "DownloadCefs", -560,
            {"Downloadig CEFS: img.mbn ...", "SET_TIMER 500", "KILL_TIMER",
             "Downloading CEFS: CURRUPTED, last Msg: -560, Error during CEFS download"},
            {"DownloadCefs(img.mbn,part.mbn,0,)"}},
        // A failed step never reads "No Error": without a status it shows
        // the table code the run ends with.
        {"CEFS fails without a status", {CMD__CEFSDOWN_PHONE, {"img.mbn", "", "", ""}}, "DownloadCefs", 0,
            {"Downloadig CEFS: img.mbn ...", "SET_TIMER 500", "KILL_TIMER",
             "Downloading CEFS: CURRUPTED, last Msg: -560, Error during CEFS download"},
            {"DownloadCefs(img.mbn,,0,)"}},
        {"restart fails without a status", {CMD__RESTART, {"WAIT"}}, "RestartPhone", 0,
            {"Reseting phone ...", "SET_TIMER 500", "KILL_TIMER",
             "Restart phone: CURRUPTED, last Msg: -501, Phone connection status: FAIL"},
            {"RestartPhone(1)"}},
        {"emergency CEFS", {CMD__CEFSEMERG, {"img.mbn", "part.mbn", "4"}}, nullptr, 0,
            {"Downloadig CEFS: img.mbn ...", "SET_TIMER 200", "KILL_TIMER",
             "Downloading CEFS: SUCCESFULL, last Msg: " + ok},
            {"Open(4,1)", "DownloadCefsEmergency(img.mbn,part.mbn)", "RestartPhone(1)"}},
        {"restart", {CMD__RESTART, {"WAIT"}}, nullptr, 0,
            {"Reseting phone ...", "SET_TIMER 500", "KILL_TIMER", "Phone connected"},
            {"RestartPhone(1)"}},
        {"restart fails", {CMD__RESTART, {""}}, "RestartPhone", -501,
            {"Reseting phone ...", "SET_TIMER 500", "KILL_TIMER",
             "Restart phone: CURRUPTED, last Msg: -501, Phone connection status: FAIL"},
            {"RestartPhone(0)"}},
        {"ZRN", {CMD__RESTORE_ZRN, {"b/x.zrn", "SKIP", "000000"}}, nullptr, 0,
            {"Restoring NV Items from ZRN file: x.zrn ...", "SET_TIMER 500", "KILL_TIMER",
             "Restoring NV Items from ZRN file: SUCCESFULL, last Msg: " + ok},
            {"RestoreZrn(b/x.zrn,1,000000)"}},
        {"BRT fails", {CMD__RESTORE_BRT, {"list.brt", "000000"}}, "RestoreBrt", -562,
            {"Restoring NV Items from BRT file: list.brt ...", "SET_TIMER 500", "KILL_TIMER",
             "Restoring NV Items from BRT file: CURRUPTED, last Msg: -562, Error during restore BRT"},
            {"RestoreBrt(list.brt,000000)"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine::get().reset();
        if (c.failing) {
            FakeEngine::get().fail(c.failing, c.status);
        }
        EXPECT_EQ(run({c.command}), c.replies);
        EXPECT_EQ(FakeEngine::get().calls(), c.calls);
        EXPECT_FALSE(engine_->m_bBusy.load());
    }
    // The emergency download opened the engine without the phone check.
    EXPECT_TRUE(engine_->m_bEngineOpen.load());
}

// The results gate the NV array download and the pm file write: after a
// failed conversion or pm read they fail without a word or an engine call.
TEST_F(PimoDllModuleTest, ArrayStepsAfterAFailedSourceFailSilently)
{
    FakeEngine::get().fail("ConvertPlainIni", -413);
    const auto replies = run(
        {{CMD__CONVERT, {"plain.ini", "p.py"}}, {CMD__ARRAY2MOBILE, {}}, {CMD__ARRAY2PIMO, {"a.pm"}}});
    EXPECT_EQ(replies.back(), "Converting: CURRUPTED, last Msg: -413, Error during Python executing");
    EXPECT_EQ(FakeEngine::get().calls(), Lines{"ConvertPlainIni(plain.ini,p.py)"});
    EXPECT_EQ(engine_->m_nArrayToMobileResult.load(), -1);
    EXPECT_EQ(engine_->m_nArrayToPimoResult.load(), -1);

    FakeEngine::get().reset();
    FakeEngine::get().fail("PimoFileToArray", -232);
    run({{CMD__CONVERT, {"plain.ini", "p.py"}}, {CMD__PIMO2ARRAY, {"a.pm"}}});
    EXPECT_EQ(run({{CMD__ARRAY2MOBILE, {}}}), Lines{});
    EXPECT_EQ(FakeEngine::get().calls(), (Lines{"ConvertPlainIni(plain.ini,p.py)", "PimoFileToArray(a.pm)"}));
}

// The first failed step of a run keeps its code even when a later step
// (the restart) resets the engine's status; a step that sets no status
// takes the table's code for its file; a new run forgets it.
TEST_F(PimoDllModuleTest, TheRunKeepsItsFirstFailureCode)
{
    FakeEngine::get().fail("ArrayToMobile", -533);
    run({{CMD__ARRAY2MOBILE, {}}, {CMD__RESTART, {"WAIT"}}});
    EXPECT_EQ(engine_->LastStatusCode(), 0);
    EXPECT_EQ(engine_->RunFailureCode(), -533);

    engine_->StartRun();
    EXPECT_EQ(engine_->RunFailureCode(), 0);
    FakeEngine::get().reset();
    run({{CMD__CONVERT, {"plain.txt", "p.py"}}, {CMD__RESTART, {"WAIT"}}});
    EXPECT_EQ(engine_->RunFailureCode(), -235);

    engine_->StartRun();
    FakeEngine::get().fail("DownloadEfs", 0); // a guard: no status
    run({{CMD__EFSDOWN_PHONE, {"e.zip", ""}}});
    EXPECT_EQ(engine_->RunFailureCode(), -550);
}

TEST_F(PimoDllModuleTest, ConnectionOnAGivenPort)
{
    // Before any scan the neighbours are "0": no port is held.
    EXPECT_EQ(run({{CMD__AUTO_CONNECT, {"5", "0", "0"}}}), Lines{});
    EXPECT_EQ(engine_->m_nConnectState.load(), 1);
    EXPECT_TRUE(engine_->m_bEngineOpen.load());
    EXPECT_EQ(engine_->Port(), "5");
    EXPECT_EQ(FakeEngine::get().calls(), Lines{"Open(5,0)"});

    // A new connection closes the open engine first; a phone that does not
    // answer fails it with the status read before the engine goes.
    FakeEngine::get().reset();
    FakeEngine::get().fail("Open", -501);
    run({{CMD__AUTO_CONNECT, {"6", "0", "0"}}});
    EXPECT_EQ(engine_->m_nConnectState.load(), -1);
    EXPECT_FALSE(engine_->m_bEngineOpen.load());
    EXPECT_EQ(FakeEngine::get().calls(), (Lines{"Close()", "Open(6,0)", "Close()"}));
    EXPECT_EQ(engine_->RunFailureCode(), -501);

    // A port text that does not fit the port buffer opens no engine.
    engine_->StartRun();
    FakeEngine::get().reset();
    run({{CMD__AUTO_CONNECT, {"1234567890123456", "0", "0"}}});
    EXPECT_EQ(engine_->m_nConnectState.load(), -1);
    EXPECT_EQ(FakeEngine::get().calls(), Lines{});
    EXPECT_EQ(engine_->RunFailureCode(), -302);
}

// "auto": each scanned phone's diagnostics port in turn until one opens; a
// phone that opens but reports a status ends the search; none is -501.
TEST_F(PimoDllModuleTest, AutoConnectionTriesTheScannedPhones)
{
    const auto scanning = [](std::vector<BYTE> bytes) {
        return [bytes](BYTE* buffer, int* phones, int* size) {
            std::copy(bytes.begin(), bytes.end(), buffer);
            *phones = static_cast<int>(bytes.size() / 3);
            *size = static_cast<int>(bytes.size());
            return true;
        };
    };
    engine_->m_ScanPorts = scanning({});
    run({{CMD__AUTO_CONNECT, {"auto"}}});
    EXPECT_EQ(engine_->m_nConnectState.load(), -1);
    EXPECT_EQ(FakeEngine::get().calls(), Lines{});
    EXPECT_EQ(engine_->RunFailureCode(), -501);

    engine_->StartRun();
    engine_->m_ScanPorts = scanning({0, 11, 0, 0, 12, 0});
    FakeEngine::get().reset();
    FakeEngine::get().setStatus(-500);
    run({{CMD__AUTO_CONNECT, {"auto"}}});
    // The first phone opens with a status: no further phone is tried.
    EXPECT_EQ(FakeEngine::get().calls(), (Lines{"Open(11,0)", "Close()"}));
    EXPECT_EQ(engine_->m_nConnectState.load(), -1);
    EXPECT_EQ(engine_->RunFailureCode(), -500);

    // The first phone does not open: the second is tried and connected.
    FakeEngine::get().reset();
    FakeEngine::get().failOpenOn("11");
    run({{CMD__AUTO_CONNECT, {"auto"}}});
    EXPECT_EQ(FakeEngine::get().calls(), (Lines{"Open(11,0)", "Close()", "Open(12,0)"}));
    EXPECT_EQ(engine_->m_nConnectState.load(), 1);
    EXPECT_EQ(engine_->Port(), "12");
}

// The neighbour ports are held exclusively while the engine is open, and
// let go when it closes; a lower neighbour that cannot be held fails the
// connection after its ten tries.
TEST_F(PimoDllModuleTest, NeighbourPortsAreHeldWhileConnected)
{
    auto lower = platform::PseudoTerminal::open();
    ASSERT_TRUE(lower.ok()) << lower.error().message();
    auto number = platform::PortMap::registerDevice(lower->slavePath());
    ASSERT_TRUE(number.ok()) << number.error().message();

    run({{CMD__AUTO_CONNECT, {"5", std::to_string(*number), "0"}}});
    ASSERT_EQ(engine_->m_nConnectState.load(), 1);
    platform::SerialDevice other;
    EXPECT_FALSE(other.hold(lower->slavePath()).ok()) << "the lower neighbour is not held";

    run({{CMD__CLOSELIB, {}}});
    EXPECT_TRUE(engine_->m_bLibClosed.load());
    EXPECT_FALSE(engine_->m_bEngineOpen.load());
    EXPECT_EQ(engine_->m_nConnectState.load(), 0);
    EXPECT_TRUE(other.hold(lower->slavePath()).ok()) << "the lower neighbour is still held";

    // Now held here: the module's ten tries fail.
    FakeEngine::get().reset();
    run({{CMD__AUTO_CONNECT, {"5", std::to_string(*number), "0"}}});
    EXPECT_EQ(engine_->m_nConnectState.load(), -1);
    EXPECT_EQ(FakeEngine::get().calls(), (Lines{"Open(5,0)", "Close()"}));
}

} // namespace
} // namespace vemo::pimo
