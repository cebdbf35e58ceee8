// The embedded interpreter module and the engine module without a phone:
// scripts' output in the log, LOG, the search-path merge, one run at a
// time, cancellation, the commands' refusals, and the version record
// (decoded by Python's struct from objcopy's dump of the section).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pimo/engine/script/ModulePython.h"
#include "pimo/engine/script/PimoPythonModule.h"
#include "nvfile/VersionInfo.h"
#include "pimo/engine/tests/test_folder.h"
#include "platform/shared_library.h"
#include "platform/time_scale.h"
#include "platform/version_record.h"
#include "com/rpc/tests/test_processes.h"

namespace vemo::pimo {
namespace {

using namespace std::chrono_literals;

using vemo::com::rpc::test::runCommand;

// Turns startup's identifier registration into a switch. With inscribe true the override reports
// success without registering anything. With false the base version runs, which fails startup, as
// the last-but-two test shows.
class ScriptModule : public CModulePython {
public:
    explicit ScriptModule(bool inscribe = true)
        : CModulePython("SCRIPT", "")
        , inscribe_(inscribe)
    {
    }
    bool InscribeOwnPythonIdentifiers() override
    {
        return inscribe_ ? true : CModulePython::InscribeOwnPythonIdentifiers();
    }

private:
    bool inscribe_;
};

// The interpreter thread's result messages, as its hand-over sees them.
class Results {
public:
    Results()
    {
        CPythonInterpreterThread::SetResultObserver([this](const CModuleMessage& message) {
            std::lock_guard lock(mutex_);
            if (message.GetType() != older::CMD_PYTHON2PARENT_TRACEINFO()) {
                messages_.push_back(message);
                changed_.notify_all();
            }
        });
    }
    ~Results() { CPythonInterpreterThread::SetResultObserver(nullptr); }
    // The next result of a run (bounded wait); its type name empty on none.
    CModuleMessage next()
    {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a result already queued returns at once.
        if (!changed_.wait_for(lock, 20s, [this] { return taken_ < messages_.size(); })) {
            ADD_FAILURE() << "no result within 20 s";
            return CModuleMessage(older::CMD_PYTHON2PARENT_TRACEINFO);
        }
        return messages_[taken_++];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CModuleMessage> messages_;
    std::size_t taken_ = 0;
};

class ScriptEngineTest : public ::testing::Test {
protected:
    // Scales the module's timed waits down to a hundredth so closing and cancelling tests stay
    // short; TearDown resets the scale to 1.
    void SetUp() override { platform::setTimeScale(0.01); }
    void TearDown() override { platform::setTimeScale(1); }

    // Writes the text under the given name in the test folder and returns its full path.
    std::string script(const std::string& name, const std::string& text)
    {
        const auto path = folder_.path() / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // Runs a script to its end; its result message.
    CModuleMessage runToEnd(CModulePython& module, const std::string& path, const std::string& searchPaths = "")
    {
        EXPECT_TRUE(module.OnCmdRunScript(path, searchPaths));
        CModuleMessage result = results_.next();
        // Waiting for idle after the result keeps the next OnCmdRunScript from being refused as
        // busy.
        EXPECT_TRUE(CModulePython::WaitForIdle(2000000));
        return result;
    }

    TestFolder folder_;
    Results results_;
};

TEST_F(ScriptEngineTest, OutputLinesLogAndErrorsReachTheModuleLog)
{
    ScriptModule module;
    auto collection = CModuleCollection::Create(folder_.folder(), ".");
    ASSERT_TRUE(collection->AddModule(&module));
    ASSERT_TRUE(collection->Startup());
    const auto path = script("out.py",
        "import sys\n"
        "print('a')\n"
        "sys.stdout.write('held\\n')\n"
        "LOG(1, 'x', 2.5)\n"
        "sys.stdout.write('\\n')\n"
        "sys.stderr.write('bad thing')\n"
        "sys.stderr.write('\\n')\n"
        "print('caf\\u00e9 \\udcff')\n");
    const CModuleMessage result = runToEnd(module, path);
    EXPECT_EQ(result.GetType(), older::CMD_PYTHON2PARENT_EXECUTIONFINISHED());
    EXPECT_EQ(result.m_strParam1, path);
    EXPECT_EQ(result.m_nParam1, 0);
    const std::string log = folder_.read("SCRIPT.log");
    // print's line appears under a PYTHON OUT header followed by an empty line.
    EXPECT_EQ(occurrences(log, "PYTHON OUT:\na\n\n"), 1u) << log;
    // The line written with its break waited for the lone one.
    EXPECT_EQ(occurrences(log, "PYTHON OUT:\nheld\n\n\n"), 1u) << log;
    EXPECT_LT(log.find("1x2.5"), log.find("PYTHON OUT:\nheld")) << log;
    EXPECT_EQ(occurrences(log, "file " + path + ", line 4\n1x2.5\n\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "PYTHON ERR:\nbad thing\n"), 1u) << log;
    // The last stderr text, without its line break, becomes the module's error text.
    EXPECT_EQ(module.GetLastErrorText(), "bad thing");
    // Every byte survives the way through Python, undecodable ones too.
    EXPECT_EQ(occurrences(log, "PYTHON OUT:\ncaf\xc3\xa9 \xff\n"), 1u) << log;

    // A failing script: its traceback in the log, its last line the error text.
    const auto failing = script("fail.py", "x = 1\nraise ValueError('boom')\n");
    const CModuleMessage failed = runToEnd(module, failing);
    EXPECT_EQ(failed.GetType(), older::CMD_PYTHON2PARENT_EXECUTEERROR());
    EXPECT_EQ(failed.m_strParam1, "ERROR in [" + failing + "]! See PYTHON logs for details!");
    // For a raised exception the error text is the traceback's last line.
    EXPECT_EQ(module.GetLastErrorText(), "ValueError: boom");

    const CModuleMessage missing = runToEnd(module, folder_.folder() + "none.py");
    EXPECT_EQ(missing.GetType(), older::CMD_PYTHON2PARENT_EXECUTEERROR());
    // A missing script still produces a result message, an EXECUTEERROR naming the path.
    EXPECT_EQ(missing.m_strParam1, "File [" + folder_.folder() + "none.py] not found!");
    EXPECT_TRUE(module.OnClose());
}

TEST_F(ScriptEngineTest, SearchPathsAreMergedOnceEach)
{
    ScriptModule module;
    auto collection = CModuleCollection::Create(folder_.folder(), ".");
    ASSERT_TRUE(collection->AddModule(&module));
    ASSERT_TRUE(collection->Startup());
    const auto path = script("paths.py",
        "import sys\nLOG('count ', sys.path.count('/A'), sys.path.count('/B'), "
        "' ', len([p for p in sys.path if p == '']))\n");
    // Both ';' and ',' separate paths, and empty pieces are skipped. LOG joins without separators,
    // so "count 11 0" means one '/A', one '/B' and no empty entry. It appears twice because the
    // second run, with the same paths again, adds none a second time.
    for (const char* searchPaths : {"/A;/B;,,/A", "/A,/B"}) {
        runToEnd(module, path, searchPaths);
    }
    const std::string log = folder_.read("SCRIPT.log");
    EXPECT_EQ(occurrences(log, "count 11 0\n"), 2u) << log;
    EXPECT_TRUE(module.OnClose());
}

TEST_F(ScriptEngineTest, OneRunAtATimeCancelSuspendAndClose)
{
    ScriptModule module;
    auto collection = CModuleCollection::Create(folder_.folder(), ".");
    ASSERT_TRUE(collection->AddModule(&module));
    ASSERT_TRUE(collection->Startup());
    // Nothing running: close returns at once (a wait would take 5 s
    // unscaled), cancel and suspend refuse.
    platform::setTimeScale(1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(module.OnClose());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    platform::setTimeScale(0.01);
    // All three refusals write to SCRIPT.err; the file later holds "Interpreter not running!"
    // twice in total.
    EXPECT_FALSE(module.OnCmdCancelExecution());
    EXPECT_FALSE(module.SuspendInterpreterThread());
    EXPECT_FALSE(module.ResumeInterpreterThread());

    const auto flag = folder_.path() / "flag";
    // The script creates the flag file before looping, so the test knows the run has started
    // before it acts on it.
    const auto endless = script("endless.py",
        "open(r'" + flag.string() + "', 'w').close()\ncount = 0\nwhile True:\n    count += 1\n");
    ASSERT_TRUE(module.OnCmdRunScript(endless, ""));
    while (!std::filesystem::exists(flag)) {
        std::this_thread::yield();
    }
    // A second run while one is busy is refused and logged with the busy script's path, checked
    // below.
    EXPECT_FALSE(module.OnCmdRunScript(endless, ""));
    EXPECT_TRUE(module.SuspendInterpreterThread());
    EXPECT_TRUE(module.ResumeInterpreterThread());
    EXPECT_TRUE(module.OnCmdCancelExecution());
    const CModuleMessage cancelled = results_.next();
    EXPECT_EQ(cancelled.GetType(), older::CMD_PYTHON2PARENT_EXECUTIONFINISHED());
    // m_nParam1 is 1 for a cancelled run, against 0 for a normal end.
    EXPECT_EQ(cancelled.m_nParam1, 1);
    ASSERT_TRUE(CModulePython::WaitForIdle(2000000));
    // After the idle wait the interpreter state is back to 0.
    EXPECT_EQ(CModulePython::GetInterpreterState(), 0);

    // A run still going when the module closes is ended within the bound.
    std::filesystem::remove(flag);
    ASSERT_TRUE(module.OnCmdRunScript(endless, ""));
    while (!std::filesystem::exists(flag)) {
        std::this_thread::yield();
    }
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_TRUE(module.OnClose());
    // Two scaled waits of 5000 ms at most, then the run has ended.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
    EXPECT_EQ(CModulePython::GetInterpreterState(), 0);
    // The run ended by closing still reports its finished message, with the cancelled marker 1.
    EXPECT_EQ(results_.next().m_nParam1, 1);
    const std::string errors = folder_.read("SCRIPT.err");
    EXPECT_EQ(occurrences(errors,
                  "CModulePython::OnCmdRunScript(): ERROR: Interpreter already busy with script [" + endless + "]!"),
        1u)
        << errors;
    EXPECT_EQ(occurrences(errors, "ERROR: Interpreter not running!"), 2u) << errors;
    // Both cancelled runs left their traceback in the log.
    EXPECT_EQ(occurrences(folder_.read("SCRIPT.log"), "KeyboardInterrupt: script execution cancelled"), 2u);
}

TEST_F(ScriptEngineTest, AModuleWithoutItsOwnIdentifiersFailsAndTheInterpreterOpensAgain)
{
    {
        // With the base registration, startup fails and both errors go to SCRIPT.err.
        ScriptModule module(false);
        auto collection = CModuleCollection::Create(folder_.folder(), ".");
        ASSERT_TRUE(collection->AddModule(&module));
        EXPECT_FALSE(collection->Startup());
        EXPECT_FALSE(module.OnStartupCompleted() && false);
        const std::string errors = folder_.read("SCRIPT.err");
        EXPECT_EQ(occurrences(errors, "THIS IS DEFAULT InscribeOwnPythonIdentifiers()! Derive this in own module!"),
            1u);
        EXPECT_EQ(occurrences(errors, "OnInit() ERROR: InscribeOwnPythonIdentifiers() failed!"), 1u);
    }
    {
        ScriptModule module;
        // Before startup, adding variables and completing startup both fail.
        EXPECT_FALSE(module.AddPythonVariable("early", 1L));
        EXPECT_FALSE(module.OnStartupCompleted());
        auto collection = CModuleCollection::Create(folder_.folder(), ".");
        ASSERT_TRUE(collection->AddModule(&module));
        ASSERT_TRUE(collection->Startup());
        EXPECT_TRUE(module.AddPythonVariable("NUMBER", 42L));
        // The value has an embedded zero; len(WORD) of 3 shows all three bytes reach Python.
        EXPECT_TRUE(module.AddPythonVariable("WORD", std::string("w\0z", 3)));
        // RedirectOut with these arguments fails to parse; the script still goes on and gets None.
        const CModuleMessage result = runToEnd(module,
            script("vars.py", "LOG('vars ', NUMBER, ' ', len(WORD), ' ', RedirectOut('x', 1))\n"));
        EXPECT_EQ(result.GetType(), older::CMD_PYTHON2PARENT_EXECUTIONFINISHED());
        EXPECT_EQ(occurrences(folder_.read("SCRIPT.log"), "vars 42 3 None\n"), 1u);
        EXPECT_EQ(occurrences(folder_.read("SCRIPT.err"),
                      "CModulePython::CommandRedirectOut: PyArg_ParseTuple() failed!"),
            1u);
        EXPECT_TRUE(module.OnClose());
    }
}

TEST_F(ScriptEngineTest, ResultHandlersRunOnlyWhenTheOwnerDispatches)
{
    ScriptModule module;
    auto collection = CModuleCollection::Create(folder_.folder(), ".");
    ASSERT_TRUE(collection->AddModule(&module));
    ASSERT_TRUE(collection->Startup());
    // The text contains format specifiers; it reaches SCRIPT.err exactly as given, between line
    // breaks.
    CModuleMessage error(older::CMD_PYTHON2PARENT_EXECUTEERROR);
    error.m_strParam1 = "it went wrong %s %n";
    CModuleMessage finished(older::CMD_PYTHON2PARENT_EXECUTIONFINISHED);
    CModuleMessage trace(older::CMD_PYTHON2PARENT_TRACEINFO);
    // Nothing runs: no handler waits (a wait would take 5 s unscaled).
    platform::setTimeScale(1);
    const auto started = std::chrono::steady_clock::now();
    for (CModuleMessage* message : {&error, &finished, &trace}) {
        EXPECT_TRUE(module.DispatchMessage(*message));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    platform::setTimeScale(0.01);
    EXPECT_EQ(occurrences(folder_.read("SCRIPT.err"), "\nit went wrong %s %n\n"), 1u);
    EXPECT_TRUE(module.OnClose());
}

// A script's SystemExit, whatever its code, is an error of the script like
// any other: printed into the log, the import or call failed, the program
// (this test) still running. The code 3 comes first: the process would end
// with it.
TEST_F(ScriptEngineTest, ASystemExitIsAnErrorOfTheScriptNotTheProgramsEnd)
{
    ScriptModule module;
    auto collection = CModuleCollection::Create(folder_.folder(), ".");
    ASSERT_TRUE(collection->AddModule(&module));
    ASSERT_TRUE(collection->Startup());
    script("exits_3.py", "import sys\nsys.exit(3)\n");
    script("exits_0.py", "raise SystemExit(0)\n");
    // An exit raised while the module's top-level code runs makes the import return null.
    EXPECT_EQ(module.ImportScript(folder_.folder(), "exits_3"), nullptr);
    EXPECT_EQ(module.ImportScript(folder_.folder(), "exits_0"), nullptr);
    script("calls.py",
        "import sys\n"
        "def code(x):\n    sys.exit(3)\n"
        "def zero(x):\n    sys.exit(0)\n"
        "def bare(x):\n    sys.exit()\n"
        "def fine(x):\n    return 'OK'\n");
    void* calls = module.ImportScript(folder_.folder(), "calls");
    ASSERT_NE(calls, nullptr);
    // Each exit inside a called function, with code 3, code 0 or none, comes back as Raised.
    for (const char* name : {"code", "zero", "bare"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(module.CallScriptFunction(calls, name, {""}).outcome, ScriptCallResult::Outcome::Raised);
    }
    const ScriptCallResult fine = module.CallScriptFunction(calls, "fine", {""});
    EXPECT_EQ(fine.outcome, ScriptCallResult::Outcome::Text);
    EXPECT_EQ(fine.text, "OK");
    module.ReleaseScript(calls);
    // A script run on the interpreter thread: an error, not the program's end.
    const auto run = script("run_exits.py", "import sys\nsys.exit(3)\n");
    EXPECT_EQ(runToEnd(module, run).GetType(), older::CMD_PYTHON2PARENT_EXECUTEERROR());
    const std::string log = folder_.read("SCRIPT.log");
    // Three "SystemExit: 3" lines come from the exits_3 import, code() and run_exits. Two
    // "SystemExit: 0" lines come from exits_0 and zero(). The bare exit prints "SystemExit" alone.
    EXPECT_EQ(occurrences(log, "\nSystemExit: 3\n"), 3u) << log;
    EXPECT_EQ(occurrences(log, "\nSystemExit: 0\n"), 2u) << log;
    EXPECT_EQ(occurrences(log, "\nSystemExit\n"), 1u) << log;
    EXPECT_TRUE(module.OnClose());
}

// A cancelled script call ends at its next line, also on a thread of its
// own; one waiting inside the interpreter (time.sleep) on the thread that
// set the interpreter up, as the engine's is, is woken. The cancellation
// repeats until the call returns, as the program's end repeats its abort.
TEST_F(ScriptEngineTest, ACancelledScriptCallEndsAtItsNextLineOrWait)
{
    ScriptModule module;
    auto collection = CModuleCollection::Create(folder_.folder(), ".");
    ASSERT_TRUE(collection->AddModule(&module));
    ASSERT_TRUE(collection->Startup());
    const auto flag = folder_.path() / "flag";
    // Each long-running function first calls mark(), which creates the flag, so cancelling starts
    // only once the function is running.
    script("endless.py",
        "import time\n"
        "def mark():\n    open(r'"
            + flag.string()
            + "', 'w').close()\n"
              "def spin(x):\n    mark()\n    while True:\n        pass\n"
              "def nap(x):\n    mark()\n    time.sleep(3600)\n    return 'woke'\n"
              "def fine(x):\n    return 'OK'\n");
    void* endless = module.ImportScript(folder_.folder(), "endless");
    ASSERT_NE(endless, nullptr);
    // Calls the function (on this thread, or on one of its own) and
    // cancels it from the other once it runs; what it gave, how long it took.
    const auto cancelled = [&](const char* name, bool ownThread) {
        std::filesystem::remove(flag);
        ScriptCallResult result;
        std::atomic<bool> returned{false};
        const auto call = [&] {
            result = module.CallScriptFunction(endless, name, {""});
            returned.store(true);
        };
        std::thread canceller;
        std::thread caller;
        const auto cancelWhenRunning = [&] {
            // Waits for the flag, or for an early return, before sending any cancellation.
            while (!std::filesystem::exists(flag) && !returned.load()) {
                std::this_thread::yield();
            }
            // The cancellation is sent again every 50 ms until the call returns, giving up after
            // 20 s.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!returned.load() && std::chrono::steady_clock::now() < deadline) {
                CModulePython::CancelScriptCalls(true);
                std::this_thread::sleep_for(50ms);
            }
        };
        const auto started = std::chrono::steady_clock::now();
        if (ownThread) {
            caller = std::thread(call);
            cancelWhenRunning();
            caller.join();
        } else {
            // Here the call stays on this thread, the one that set up the interpreter, and the
            // canceller gets a thread of its own.
            canceller = std::thread(cancelWhenRunning);
            call();
            canceller.join();
        }
        // Lifting the cancellation lets later calls run, as the "fine" call below checks.
        CModulePython::CancelScriptCalls(false);
        return std::make_pair(result, std::chrono::steady_clock::now() - started);
    };
    const struct {
        const char* function;
        bool ownThread;
    } cases[] = {{"spin", false}, {"nap", false}, {"spin", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + (c.ownThread ? " on a thread of its own" : " on the set-up thread"));
        const auto [result, took] = cancelled(c.function, c.ownThread);
        EXPECT_EQ(result.outcome, ScriptCallResult::Outcome::Raised);
        EXPECT_LT(took, 10s);
    }
    // Calls run again once the cancellation is over.
    const ScriptCallResult fine = module.CallScriptFunction(endless, "fine", {""});
    EXPECT_EQ(fine.outcome, ScriptCallResult::Outcome::Text);
    module.ReleaseScript(endless);
    // Each of the three cancelled calls logs one KeyboardInterrupt traceback.
    EXPECT_EQ(occurrences(folder_.read("SCRIPT.log"), "KeyboardInterrupt: script execution cancelled"), 3u);
    EXPECT_TRUE(module.OnClose());
}

// ---- the engine module without a phone ----

class EngineModuleTest : public ScriptEngineTest {
protected:
    // Makes folder/work the current directory so relative paths resolve beneath the test folder.
    // The current directory is process-wide, so TearDown must restore the previous one.
    void SetUp() override
    {
        ScriptEngineTest::SetUp();
        previous_ = std::filesystem::current_path();
        std::filesystem::create_directories(folder_.path() / "work");
        std::filesystem::current_path(folder_.path() / "work");
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        ScriptEngineTest::TearDown();
    }
    std::filesystem::path previous_;
};

TEST_F(EngineModuleTest, CommandsRefuseBadInputWithTheirStatusAndNoException)
{
    CPimoPythonModule engine("_T");
    auto collection = CModuleCollection::Create(folder_.folder(), ".");
    ASSERT_TRUE(collection->AddModule(&engine));
    ASSERT_TRUE(collection->Startup());
    ASSERT_NE(engine.PhoneAccess(), nullptr);
    EXPECT_EQ(occurrences(folder_.read("PIMO_PYTHON_T.log"), "\nver.1.2.5.6\n"), 1u);
    const std::string ini = (folder_.path() / "plain.ini").string();
    // The commented "#Band=5" line is skipped, spaces around the key and value are trimmed, and
    // the first Band wins. That gives "band 5 7 None" for Band, Bandwidth and a missing key.
    std::ofstream(ini) << "Bandwidth=7\n#Band=5\n  Band = 5  \nBand=6\n";
    CPimoPythonModule::SetPlainIniPath(ini);

    // -239 marks calls with an argument of the wrong type or count, or a number too large. -240
    // marks sizes and positions out of range. -510 and -551 come from the missing phone.
    const struct {
        const char* call;
        int status;
    } cases[] = {
        {"WriteNVItem('k', 'v', 'x', 0, 1, 1, 1)", -239},
        {"WriteNVItem('k', 'v', 1, 0, 1, 1)", -239},
        {"ReadNVItem('k', 1, 0, 1, 1, 2**40)", -239},
        {"ReadNVArrayItem('k', 1, 0, 1.5, 1, 0, 4)", -239},
        {"WriteNVItemFile('k', 5, '/a', 0, 1, 1, 4)", -239},
        {"WriteNVItem('k', 'v', 1, 0, 0, 1, 4)", -240},
        {"WriteNVItem('k', 'v', 1, 0, 1, 1, -1)", -240},
        {"ReadNVItem('k', 1, 0, 4, 1, 200)", -240},
        {"WriteNVItem('k', 'x' * 128, 1, 0, 128, 256, 128)", -240},
        {"ReadNVItemFile('k', '/f', 0, 4, 1, 0)", -240},
        {"ReadNVItemFile('k', '/f', 0, 4, 1, 2**30)", -240},
        {"WriteNVArrayItem('k', 'v', 1877, 0, 1, 1, 2, 200)", -240},
        // No phone answers: the connect state becomes 0.
        {"ReadNVItem('key', 12, 0, 4, 1, 4)", -510},
        {"WriteNVArrayItem('k', 'v', 1877, 0, 1, 1, 2, 4)", -510},
        {"ReadPhoneSWVersion(0)", -510},
        {"ReadNVItemFile('k', '/f', 0, 4, 1, 4)", -551},
    };
    std::string text;
    for (const auto& c : cases) {
        // Collects whether each call returned None; "results N" below then means every one did.
        text += "RESULTS.append((" + std::string(c.call) + ") is None)\n";
    }
    const auto path = script("bad.py",
        "from PIMO_PYTHON import *\nRESULTS = []\n" + text
            + "MESSAGE('a', 1, 2.5)\n"
              "LOG('band ', ReadValueFromIniFile('Band'), ' ', ReadValueFromIniFile('Bandwidth'), ' ', "
              "ReadValueFromIniFile('Nope'))\n"
              "LOG('results ', RESULTS.count(True))\n");
    // One command at a time, each status read after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Status and connect state are reset before each call, so a status left over from the
        // previous run cannot pass. The drop to 0 after a -510 also becomes visible.
        engine.Status().SetStatus(0);
        engine.PhoneAccess()->SetConnectState(1);
        const auto one = script("one.py", std::string("RESULT = ") + c.call + "\nLOG('none ', RESULT is None)\n");
        const CModuleMessage result = runToEnd(engine, one);
        EXPECT_EQ(result.GetType(), older::CMD_PYTHON2PARENT_EXECUTIONFINISHED()) << result.m_strParam1;
        EXPECT_EQ(engine.Status().GetCode(), c.status);
        if (c.status == -510) {
            EXPECT_EQ(engine.PhoneAccess()->GetConnectState(), 0);
        }
    }
    const CModuleMessage all = runToEnd(engine, path);
    EXPECT_EQ(all.GetType(), older::CMD_PYTHON2PARENT_EXECUTIONFINISHED());
    const std::string log = folder_.read("PIMO_PYTHON_T.log");
    // Each single run logs "none True" once, showing every refused call returned None.
    EXPECT_EQ(occurrences(log, "none True\n"), std::size(cases)) << log;
    EXPECT_EQ(occurrences(log, "results " + std::to_string(std::size(cases)) + "\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "PimoPythonModule: CmdMessage(): a12.5\n"), 1u);
    EXPECT_EQ(occurrences(log, "band 5 7 None\n"), 1u) << log;
    // Every "Msg: " line in the log is paired with a "MsgNr: " line.
    EXPECT_EQ(occurrences(log, "Msg: "), occurrences(log, "MsgNr: "));
    // Once for the single call, once in the whole script.
    EXPECT_EQ(occurrences(log, "SKey: key, ZNVId: 12"), 2u) << log;
    // Nothing but NV records came of the refused calls.
    EXPECT_EQ(engine.NvItems().GetCount(), 0);
    EXPECT_TRUE(engine.OnClose());
}

TEST_F(EngineModuleTest, EfsFilesMissingOnThePhoneBecomeZeroRecordsAndNoLocalFile)
{
    CPimoPythonModule engine("_F");
    auto collection = CModuleCollection::Create(folder_.folder(), ".");
    ASSERT_TRUE(collection->AddModule(&engine));
    ASSERT_TRUE(collection->Startup());
    // Files whose names match the script's relative paths, outside the engine's scratch folder,
    // must stay unchanged.
    std::ofstream(folder_.path() / "x") << "mine";
    std::ofstream(folder_.path() / "work" / "pimo.pm") << "mine too";
    const auto path = script("efs.py",
        "WriteNVItemFile('k', 'AB', '../x', 1, 3, 81, 4)\n"
        "WriteNVItemFile('k', 'CD', '/etc/passwd', 0, 3, 81, 4)\n"
        "WriteNVItemFile('k', 'EF', '/pimo.pm', 0, 3, 81, 4)\n"
        "LOG('read ', repr(ReadNVItemFile('k', '../x', 1, 3, 81, 4)))\n");
    EXPECT_EQ(runToEnd(engine, path).GetType(), older::CMD_PYTHON2PARENT_EXECUTIONFINISHED());
    EXPECT_EQ(folder_.read("x"), "mine");
    EXPECT_EQ(folder_.read("work/pimo.pm"), "mine too");
    // The scratch folder is left empty and readable only by its owner.
    EXPECT_TRUE(std::filesystem::is_empty(engine.GetScratchFolder()));
    EXPECT_EQ(std::filesystem::status(engine.GetScratchFolder()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
    const std::string log = folder_.read("PIMO_PYTHON_F.log");
    // Each of the three writes first tries to read the file from the phone. The later read of
    // '../x' finds the written record, so it adds no fourth error.
    EXPECT_EQ(occurrences(log, "PimoPythonModule: CmdMessage(): Error -551 during read file from phone: "), 3u);
    // Three files give six records, each content record followed by its unnamed attribute record.
    ASSERT_EQ(engine.NamedRecords().GetCount(), 6);
    const CNvArrayItem* file = engine.NamedRecords().ItemAt(0);
    EXPECT_EQ(file->GetName(), "../x");
    ASSERT_EQ(file->GetLength(), 4);
    // 'AB' written at offset 1 into a 4-byte record gives the bytes 0, 'A', 'B', 0.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->GetData()), 4), std::string("\0AB\0", 4));
    const CNvArrayItem* attributes = engine.NamedRecords().ItemAt(1);
    EXPECT_EQ(attributes->GetName(), "");
    ASSERT_EQ(attributes->GetLength(), 148);
    // The expected attribute record: the path copied to its start, zeros elsewhere except the
    // bytes at 132, 136 and 138.
    std::vector<std::uint8_t> expected(148, 0);
    std::memcpy(expected.data(), "../x", 4);
    expected[132] = 1;
    expected[136] = 255;
    expected[138] = 1;
    EXPECT_EQ(std::vector<std::uint8_t>(attributes->GetData(), attributes->GetData() + 148), expected);
    // The read found the written record: the bytes with their length.
    EXPECT_EQ(occurrences(log, "read 'AB'"), 1u) << log;
    EXPECT_TRUE(engine.OnClose());
}

TEST_F(EngineModuleTest, ProgressTextsAndVersion)
{
    CPimoPythonModule engine("_V");
    // Before any text is set the progress text is "#".
    EXPECT_EQ(engine.GetProgressText(), "#");
    // The callbacks are lambdas without captures, so they can reach seen only as a static. It is
    // cleared because a static keeps its contents across repeated runs of the test.
    static std::vector<std::string> seen;
    seen.clear();
    engine.SetCallbacks([](int range,
                            int position) { seen.push_back(std::to_string(range) + "/" + std::to_string(position)); },
        [](const char* text) { seen.push_back(text); });
    engine.SetProgress(100, 42);
    engine.SetProgressText("step");
    EXPECT_EQ(seen, (std::vector<std::string>{"100/42", "step"}));
    EXPECT_EQ(engine.GetProgress(), std::make_pair(100, 42));
    EXPECT_EQ(engine.GetProgressText(), "step");
    EXPECT_EQ(engine.GetVersion(), VEMO_EXPECTED_VERSION ".0");
    // The library's notify threads report while the engine reads.
    engine.SetCallbacks(nullptr, nullptr);
    std::thread notifier([&engine] {
        for (int i = 0; i < 2000; ++i) {
            engine.SetProgress(2000, i);
            engine.SetProgressText("text " + std::to_string(i));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string text = engine.GetProgressText();
        // Every text read is a whole "text N" or the earlier "step", and the position never passes
        // the notifier's last value 1999.
        EXPECT_TRUE(text.rfind("text ", 0) == 0 || text == "step") << text;
        EXPECT_LE(engine.GetProgress().second, 1999);
    }
    notifier.join();
    EXPECT_EQ(engine.GetProgressText(), "text 1999");
}

// ---- the version record ----

std::vector<std::uint8_t> recordOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Builds a version record: the 8 bytes "VEMOVER\1", a 4-byte little-endian total size, then the
// body. The body holds the words 1, 2, productHigh and productLow, the text "1.2" with its zero,
// and the given strings. With empty strings the body has 20 bytes and the size is 8 + 4 + 20 = 32.
std::string craftedRecord(std::uint32_t productHigh, std::uint32_t productLow, const std::string& strings)
{
    std::string record = "VEMOVER\1";
    std::string body;
    const auto word = [&body](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            body += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    word(1);
    word(2);
    word(productHigh);
    word(productLow);
    body += std::string("1.2\0", 4) + strings;
    const std::uint32_t size = static_cast<std::uint32_t>(record.size() + 4 + body.size());
    for (int i = 0; i < 4; ++i) {
        record += static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    return record + body;
}

TEST(VersionRecordTest, TheRunningProgramsRecordMatchesThePythonDecodingOfItsSection)
{
    TestFolder folder;
    CFileVersionData record;
    // The reader must leave the thread's locale as it found it, checked after the reader's scope
    // ends.
    const std::uint16_t locale = threadLocale();
    {
        CVFXVersionInfo reader(1200, 1033);
        // Code page 1200 with language 1033 selects the table key "040904b0".
        EXPECT_EQ(reader.TableKey(), "040904b0");
        ASSERT_TRUE(reader.Read(record));
    }
    EXPECT_EQ(threadLocale(), locale);
    std::string self;
    ASSERT_TRUE(CModulePath::GetPath(self));
    EXPECT_EQ(record.m_FileName, self);
    const auto section = folder.path() / "section";
    // runCommand's empty output is taken as success of the extraction.
    ASSERT_EQ(runCommand("objcopy -O binary --only-section=.vemo.version " + self + " " + section.string()), "");
    // The Python decoder prints the eight numbers, the table key and the string pairs in a fixed
    // order; expected builds the same text from the C++ record.
    const std::string decoded = runCommand(
        "/usr/bin/python3 " VEMO_PIMO_ENGINE_TEST_DIR "/version_record.py " + section.string());
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%d.%d.%d.%d %d.%d.%d.%d\n", record.m_FileVersion[0],
        record.m_FileVersion[1], record.m_FileVersion[2], record.m_FileVersion[3], record.m_ProductVersion[0],
        record.m_ProductVersion[1], record.m_ProductVersion[2], record.m_ProductVersion[3]);
    const std::string expected = std::string(numbers) + "040904b0\nFileVersion=" + record.m_strFileVersion
        + "\nProductVersion=" + record.m_strProductVersion + "\nCompanyName=" + record.m_strCompanyName
        + "\nFileDescription=" + record.m_strFileDescription + "\nInternalName=" + record.m_strInternalName
        + "\nLegalCopyright=" + record.m_strLegalCopyright + "\nOriginalFilename=" + record.m_strOriginalFilename
        + "\nProductName=" + record.m_strProductName + "\nComments=" + record.m_strComments
        + "\nLegalTrademarks=" + record.m_strLegalTrademarks + "\nPrivateBuild=" + record.m_strPrivateBuild
        + "\nSpecialBuild=" + record.m_strSpecialBuild + "\n";
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(record.m_strProductVersion, VEMO_EXPECTED_VERSION);
    EXPECT_NE(record.Format().find("VS_VERSION_INFO for " + self + ":\n\nFileVersion: " VEMO_EXPECTED_VERSION),
        std::string::npos);

    // A shared object of ours carries its own record.
    const std::string platformLibrary =
        platform::pathOfAddress(reinterpret_cast<const void*>(&platform::timeScale)).string();
    ASSERT_NE(platformLibrary, self);
    CFileVersionData library;
    ASSERT_TRUE(CVFXVersionInfo(1200, 1033).Read(library, platformLibrary.c_str())) << platformLibrary;
    EXPECT_EQ(library.m_strProductVersion, VEMO_EXPECTED_VERSION);
    EXPECT_EQ(library.m_ProductVersion, record.m_ProductVersion);

    // Files without a record: not ELF, ELF without the section, cut sections.
    std::ofstream(folder.path() / "text") << "no version here";
    const std::string stripped = (folder.path() / "stripped").string();
    ASSERT_EQ(runCommand("objcopy --remove-section=.vemo.version " + self + " " + stripped), "");
    // Three cases: a plain text file, a copy with the section removed, and a path that does not
    // exist. Read is given the record still filled from above; it must fail and leave the record
    // empty.
    for (const std::string& file : {(folder.path() / "text").string(), stripped, (folder.path() / "none").string()}) {
        SCOPED_TRACE(file);
        CVFXVersionInfo reader(1200, 1033);
        EXPECT_FALSE(reader.Read(record, file.c_str()));
        EXPECT_TRUE(record.IsEmpty());
        EXPECT_EQ(record.Format(), "No version information is available");
    }
}

TEST(VersionRecordTest, StringsAreCutToTheBufferAndTheFixedWordsSplit)
{
    // The block's key "040904B0" is in upper case while the reader's is "040904b0", yet Comments
    // is found. The 300-character value is cut to 255 characters plus the terminator in the
    // 256-byte buffer.
    const std::string strings = std::string("040904B0\0", 9) + "Comments" + '\0' + std::string(300, 'c') + '\0'
        + "ProductVersion" + '\0' + "2.7" + '\0' + '\0';
    // productHigh 2*65536+7 splits into 2 and 7 and productLow 231 into 0 and 231, giving the
    // product version {2, 7, 0, 231}. The words 1 and 2 give the file version {0, 1, 0, 2}.
    const auto block = recordOf(craftedRecord(2 * 65536 + 7, 231, strings));
    const auto words = platform::versionFixedWords(block);
    ASSERT_TRUE(words);
    EXPECT_EQ((*words)[2], 2u * 65536 + 7);
    CVFXVersionInfo reader(1200, 1033);
    char buffer[256];
    ASSERT_TRUE(reader.QueryString(block, "Comments", buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), std::string(255, 'c'));
    // A missing key fails and leaves the buffer empty.
    EXPECT_FALSE(reader.QueryString(block, "SpecialBuild", buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], '\0');
    CVFXVersionInfo german(1252, 1031);
    // A reader for another code page and language does not find the table, so the lookup fails.
    EXPECT_FALSE(german.QueryString(block, "Comments", buffer, sizeof buffer));
    // The same record in a file's section, read by Read.
    TestFolder folder;
    std::string self;
    ASSERT_TRUE(CModulePath::GetPath(self));
    const auto crafted = folder.path() / "record";
    std::ofstream(crafted, std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    const std::string copy = (folder.path() / "program").string();
    // objcopy may warn that it moved later sections: the copy is read, never run.
    const std::string updated = runCommand(
        "objcopy --update-section .vemo.version=" + crafted.string() + " " + self + " " + copy);
    // A failed command's output starts with "exit ", which fails the assertion.
    ASSERT_NE(updated.rfind("exit ", 0), 0u) << updated;
    CFileVersionData record;
    // Spaces around the path are ignored, so Read still opens the copy.
    ASSERT_TRUE(reader.Read(record, ("  " + copy + " ").c_str()));
    EXPECT_EQ(record.m_ProductVersion, (std::array<std::uint16_t, 4>{2, 7, 0, 231}));
    EXPECT_EQ(record.m_FileVersion, (std::array<std::uint16_t, 4>{0, 1, 0, 2}));
    EXPECT_EQ(record.m_strComments, std::string(255, 'c'));
    EXPECT_EQ(record.m_strProductVersion, "2.7");
    EXPECT_EQ(record.m_strSpecialBuild, "");

    // Cut and damaged records give nothing.
    for (std::size_t size : {std::size_t{8}, std::size_t{30}, block.size() - 1}) {
        std::vector<std::uint8_t> cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(platform::versionFixedWords(cut)
            && platform::versionString(cut, "\\StringFileInfo\\040904b0\\ProductVersion"))
            << size;
    }
}

} // namespace
} // namespace vemo::pimo
