// The engine module's script commands through vemo-server and a simulated
// phone: a script fills the NV array from the phone's items, array element
// and EFS file; the records and the returned texts are compared with the
// phone's store, and the phone's request record shows one fetch per item.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sarn.h>

#include "pimo/engine/script/PimoPythonModule.h"
#include "pimo/engine/script/tests/engine_e2e_fixture.h"
#include "pimo/engine/tests/test_folder.h"

namespace vemo::pimo {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Adds two things to the shared phone fixture: an observer of the interpreter's run results and
// the engine module under test. engine_ and collection_ are created inside each test, which
// chooses its own log suffix and phone.
class ScriptCommandsE2eTest : public EngineE2eFixture {
protected:
    void SetUp() override
    {
        EngineE2eFixture::SetUp();
        // The observer is called from the interpreter's side. Trace messages are dropped, so
        // results_ holds only run outcomes; notify_all wakes runToEnd's bounded wait.
        CPythonInterpreterThread::SetResultObserver([this](const CModuleMessage& message) {
            std::lock_guard lock(mutex_);
            if (message.GetType() != older::CMD_PYTHON2PARENT_TRACEINFO()) {
                results_.push_back(message);
                changed_.notify_all();
            }
        });
    }
    void TearDown() override
    {
        // The observer is cleared first, so a result posted while the engine closes no longer
        // reaches this fixture's members.
        CPythonInterpreterThread::SetResultObserver(nullptr);
        // engine_ is still null when a test stops at an assertion before creating it.
        if (engine_) {
            engine_->OnClose();
            engine_.reset();
        }
        EngineE2eFixture::TearDown();
    }

    // Writes the text to script.py in the fixture folder and starts it. It then waits up to 120 s
    // for the first non-trace result and takes the last one collected. On a timeout it returns a
    // TRACEINFO message, which the caller's type check then rejects. The results are cleared so
    // the next run starts from an empty list.
    CModuleMessage runToEnd(const std::string& text)
    {
        const auto path = folder_.path() / "script.py";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the run is started.
        std::ofstream(path) << text;
        EXPECT_TRUE(engine_->OnCmdRunScript(path.string(), ""));
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, 120s, [this] { return !results_.empty(); }));
        CModuleMessage result = results_.empty() ? CModuleMessage(older::CMD_PYTHON2PARENT_TRACEINFO) : results_.back();
        results_.clear();
        // The lock is released before the idle wait because the observer takes the same mutex;
        // holding it would block a message arriving meanwhile.
        lock.unlock();
        EXPECT_TRUE(CModulePython::WaitForIdle(1000000));
        return result;
    }

    // The collection writes its module logs here; the tests read PIMO_PYTHON_<suffix>.log from it.
    TestFolder logs_;
    std::unique_ptr<CPimoPythonModule> engine_;
    std::unique_ptr<CModuleCollection> collection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Non-trace messages in arrival order, guarded by mutex_.
    std::vector<CModuleMessage> results_;
};

TEST_F(ScriptCommandsE2eTest, AScriptFillsTheNvArrayFromThePhone)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    // Puts the 9-byte file /cfg/band.bin into the phone's EFS before the engine connects. A
    // returned 0 is taken as success for the folder and the open.
    target.engine().withPhone([](sim::PhoneState& state) {
        std::uint32_t handle = 0;
        ASSERT_EQ(state.efs.makeFolder("/cfg", 0755), 0u);
        ASSERT_EQ(state.efs.open("/cfg/band.bin", 0101, 0644, handle), 0u);
        std::uint32_t written = 0;
        const std::string bytes = "BAND-DATA";
        state.efs.write(handle, 0, sim::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
            written);
        state.efs.close(handle);
    });
    // The "_E" suffix gives the log file name PIMO_PYTHON_E.log that is read below.
    engine_ = std::make_unique<CPimoPythonModule>("_E");
    collection_ = CModuleCollection::Create(logs_.folder(), ".");
    ASSERT_TRUE(collection_->AddModule(engine_.get()));
    ASSERT_TRUE(collection_->Startup());
    ASSERT_TRUE(engine_->OnCmdConnect(std::to_string(target.portNumber()), false));
    // Connecting produces its own requests; clearing the record here leaves only the script's
    // traffic for the counts below.
    target.engine().clearRequests();

    // The checks below show what each call stores. Value '65' at offset 0 and '66' at offset 1
    // become the bytes 65 and 66 of item 10. 'ABCDEF' for item 20 ends as the five bytes "ABCD\0".
    // Array item 1877 gets a record keyed by its index.
    const CModuleMessage result = runToEnd("from PIMO_PYTHON import *\n"
                                           "WriteNVItem('first', '65', 10, 0, 1, 1, 16)\n"
                                           "WriteNVItem('second', '66', 10, 1, 1, 1, 16)\n"
                                           "LOG('item11 ', ReadNVItem('k', 11, 2, 1, 1, 8))\n"
                                           "WriteNVItem('inactive', 'ABCDEF', 20, 0, 4, 256, 4)\n"
                                           "WriteNVArrayItem('arr', '9', 1877, 1, 1, 1, 2, 16)\n"
                                           "LOG('elem ', ReadNVArrayItem('arr', 1877, 1, 1, 1, 2, 16))\n"
                                           "LOG('version ', ReadPhoneSWVersion(0))\n"
                                           "LOG('file ', ReadNVItemFile('f', '/cfg/band.bin', 0, 10, 257, 12))\n");
    // Streaming m_strParam1 shows the script's error text if the run did not finish.
    EXPECT_EQ(result.GetType(), older::CMD_PYTHON2PARENT_EXECUTIONFINISHED()) << result.m_strParam1;
    EXPECT_EQ(engine_->Status().GetCode(), 0);

    // One fetch of item 10 for its two fields; item 20 written back once.
    int reads10 = 0, writes20 = 0, arrayReads = 0;
    // Each request is matched by its leading bytes, with the item id in little-endian order. For
    // 1877 (0x755) the two id bytes are 85 and 7, and the array index 2 sits in the fourth byte.
    for (const auto& request : target.engine().requests()) {
        // The third byte 0 is the high byte of id 10; without it, other items whose low byte is 10
        // would also be counted.
        if (request.bytes.size() >= 3 && request.bytes[0] == 0x26 && request.bytes[1] == 10 && request.bytes[2] == 0) {
            ++reads10;
        }
        if (request.bytes.size() >= 3 && request.bytes[0] == 0x27 && request.bytes[1] == 20) {
            ++writes20;
        }
        if (request.bytes.size() >= 4 && request.bytes[0] == 0x26 && request.bytes[1] == (1877 & 0xFF)
            && request.bytes[2] == (1877 >> 8)) {
            ++arrayReads;
            EXPECT_EQ(request.bytes[3], 2);
        }
    }
    EXPECT_EQ(reads10, 1);
    EXPECT_EQ(writes20, 1);
    EXPECT_EQ(arrayReads, 1);

    // Bytes 2 to 15 must equal filled(10, 16), so only the two offsets the script wrote differ
    // from that pattern.
    const auto item10 = filled(10, 16);
    CNvArrayItem* record = engine_->NvItems().ItemById(10);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->GetLength(), 16);
    EXPECT_EQ(record->GetData()[0], 65);
    EXPECT_EQ(record->GetData()[1], 66);
    EXPECT_TRUE(std::equal(item10.begin() + 2, item10.end(), record->GetData() + 2));
    CNvArrayItem* inactive = engine_->NvItems().ItemById(20);
    ASSERT_NE(inactive, nullptr);
    ASSERT_EQ(inactive->GetLength(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inactive->GetData()), 5), std::string("ABCD\0", 5));

    // The array element's record is found by name, not by id. Its first byte is the index, then
    // the written 9. After that come bytes 1 to 14 of filled(0x42, 127).
    CNvArrayItem* element = engine_->NamedRecords().ItemByName("ARRAY#1877#2#");
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->GetLength(), 16);
    EXPECT_EQ(element->GetData()[0], 2); // the index byte first
    EXPECT_EQ(element->GetData()[1], 9);
    const auto elementBytes = filled(0x42, 127);
    EXPECT_TRUE(std::equal(elementBytes.begin() + 1, elementBytes.begin() + 15, element->GetData() + 2));

    // Reading an EFS file adds two adjacent named records: the content padded with zeros to the
    // size argument 12, then an unnamed 148-byte record.
    const int fileIndex = engine_->NamedRecords().IndexOfName("/cfg/band.bin");
    ASSERT_GE(fileIndex, 0);
    const CNvArrayItem* file = engine_->NamedRecords().ItemAt(fileIndex);
    ASSERT_EQ(file->GetLength(), 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->GetData()), 12), std::string("BAND-DATA\0\0\0", 12));
    const CNvArrayItem* attributes = engine_->NamedRecords().ItemAt(fileIndex + 1);
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->GetLength(), 148);
    EXPECT_EQ(attributes->GetName(), "");

    // The texts the script logged are the phone's bytes as struct reads them.
    const std::string log = logs_.read("PIMO_PYTHON_E.log");
    EXPECT_EQ(occurrences(log, "item11 " + fromPhone(target, "nv-read 11", "<B", 2)), 1u) << log;
    EXPECT_EQ(occurrences(log, "elem 9\n"), 1u) << log;
    // The element's record: its index byte, then the phone's element bytes.
    EXPECT_EQ(fromPhone(target, "nv-read 1877[2]", "<B", 1), std::to_string(element->GetData()[2]) + "\n");
    EXPECT_EQ(occurrences(log, "version " + fromPhone(target, "nv-read 2808", "12s", 0)), 1u) << log;
    EXPECT_EQ(occurrences(log, "file " + fromPhone(target, "efs-get /cfg/band.bin", "9s", 0)), 1u) << log;
    // Item 10's record past the two written bytes is the phone's item.
    std::string recordBytes;
    // Joins bytes 2 to 15 as space-separated decimals, the form the "<14B" reading at offset 2
    // prints.
    for (int i = 2; i < 16; ++i) {
        recordBytes += (i > 2 ? " " : "") + std::to_string(record->GetData()[i]);
    }
    EXPECT_EQ(fromPhone(target, "nv-read 10", "<14B", 2), recordBytes + "\n");

    // A refusing phone: status 7 gives -517 and the item stays out; a file
    // missing on the phone becomes a zero record, its folders are made.
    target.engine().forceNvStatus(13, 7);
    // The second script runs on the same connection; item 13 is refused, and the EFS path does not
    // exist on the phone.
    runToEnd("LOG('refused ', ReadNVItem('k13', 13, 0, 1, 1, 4))\n"
             "WriteNVItemFile('f', 'AB', '/new/sub/x.bin', 0, 3, 256, 6)\n");
    EXPECT_EQ(engine_->Status().GetCode(), -517);
    EXPECT_EQ(engine_->NvItems().ItemById(13), nullptr);
    const int missingIndex = engine_->NamedRecords().IndexOfName("/new/sub/x.bin");
    ASSERT_GE(missingIndex, 0);
    const CNvArrayItem* missing = engine_->NamedRecords().ItemAt(missingIndex);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(missing->GetData()), 6), std::string("AB\0\0\0\0", 6));
    // Here too the unnamed 148-byte record directly follows the file's record.
    EXPECT_EQ(engine_->NamedRecords().ItemAt(missingIndex + 1)->GetLength(), 148);
    const std::string afterLog = logs_.read("PIMO_PYTHON_E.log");
    EXPECT_EQ(occurrences(afterLog, "refused None\n"), 1u);
    // The failed read's log line names the script's key and the item id.
    EXPECT_EQ(occurrences(afterLog, "SKey: k13, ZNVId: 13"), 1u) << afterLog;
    EXPECT_EQ(occurrences(afterLog, "Error -551 during read file from phone: /new/sub/x.bin, "), 1u);
    // stat returning 0 for /new/sub shows the write created the missing parent folders on the
    // phone.
    target.engine().withPhone([](sim::PhoneState& state) {
        sim::Efs2Stat stat{};
        EXPECT_EQ(state.efs.stat("/new/sub", stat), 0u);
    });

    // The phone gone: the next fetch fails with -510 and connect state 0.
    engine_->OnCmdDisconnect();
    runToEnd("LOG('gone ', ReadNVItem('k', 12, 0, 1, 1, 4))\n");
    EXPECT_EQ(engine_->Status().GetCode(), -510);
    // After the failed fetch the connect state is 0, not the connected value set by OnCmdConnect.
    EXPECT_EQ(engine_->PhoneAccess()->GetConnectState(), 0);
}

TEST_F(ScriptCommandsE2eTest, RestartWaitsForThePhoneAndBrtRestoresIntoASecondPhone)
{
    sim::SimulatedPhone& source = phone();
    // A second simulated phone, distinct from source, that receives the restores.
    sim::SimulatedPhone& target = phone(true);
    ASSERT_FALSE(HasFailure());
    // The "_R" suffix selects the log PIMO_PYTHON_R.log that is checked at the end.
    engine_ = std::make_unique<CPimoPythonModule>("_R");
    collection_ = CModuleCollection::Create(logs_.folder(), ".");
    ASSERT_TRUE(collection_->AddModule(engine_.get()));
    ASSERT_TRUE(collection_->Startup());
    ASSERT_TRUE(engine_->OnCmdConnect(std::to_string(source.portNumber()), false));

    std::string version;
    // The call returns 1 and fills version with the phone's software text.
    ASSERT_EQ(engine_->ReadPhoneSwVersion(version), 1);
    EXPECT_EQ(version, "VEMO-SW 7.31");
    // Cleared so that only the restart's requests are counted: two whose first byte is 0x29.
    source.engine().clearRequests();
    ASSERT_TRUE(engine_->RestartPhone(true));
    // After a successful restart the progress text is still the waiting message.
    EXPECT_EQ(engine_->GetProgressText(), "Trying to communicate ...");
    int controls = 0;
    for (const auto& request : source.engine().requests()) {
        controls += !request.bytes.empty() && request.bytes[0] == 0x29;
    }
    EXPECT_EQ(controls, 2);
    EXPECT_TRUE(engine_->PhoneAccess()->IsPhoneConnected());
    // The abort flag ends the wait at once.
    engine_->Abort(true);
    EXPECT_FALSE(engine_->RestartPhone(true));
    engine_->Abort(false);

    const std::string zrn = (folder_.path() / "backup.zrn").string();
    // Both backups are taken from source; the folder is switched to target before restoring.
    ASSERT_TRUE(engine_->PhoneAccess()->BackupZrn(zrn.c_str(), "000000"));
    const std::string brt = (folder_.path() / "backup.brt").string();
    ASSERT_EQ(engine_->PhoneAccess()->BackupBrtAll(brt, 2808, "000000"), 1);
    ASSERT_TRUE(engine_->OnCmdDisconnect());
    ASSERT_TRUE(engine_->OnCmdConnect(std::to_string(target.portNumber()), false));
    ASSERT_TRUE(engine_->_RestoreBRT(brt, "000000"));
    // A completed BRT restore leaves the progress at 100 of 100.
    EXPECT_EQ(engine_->GetProgress(), std::make_pair(100, 100));
    // Returns a function reading one item's raw bytes from a phone, or an empty vector when the
    // read status is not kNvDone. The emptiness checks below keep two failed reads from counting
    // as equal.
    const auto stored = [](std::uint16_t item) {
        return [item](sim::SimulatedPhone& phone) {
            return phone.engine().withPhone([item](sim::PhoneState& state) {
                sim::NvRecord record;
                return state.nv.read(item, record) == sim::kNvDone
                    ? std::vector<std::uint8_t>(record.begin(), record.end())
                    : std::vector<std::uint8_t>();
            });
        };
    };
    for (const std::uint16_t item : {10, 11, 2808}) {
        EXPECT_EQ(stored(item)(target), stored(item)(source)) << item;
        EXPECT_FALSE(stored(item)(target).empty()) << item;
    }
    // The ZRN file's items written into the second phone once more.
    target.engine().withPhone([](sim::PhoneState& state) { state.nv = sim::NvStore(); });
    ASSERT_TRUE(engine_->_RestoreZRN(zrn, true, "000000"));
    for (const std::uint16_t item : {10, 11, 2808}) {
        EXPECT_EQ(stored(item)(target), stored(item)(source)) << item;
        EXPECT_FALSE(stored(item)(target).empty()) << item;
    }
    // A BRT file that does not exist makes the restore fail with status -562.
    EXPECT_FALSE(engine_->_RestoreBRT((folder_.path() / "none.brt").string(), ""));
    EXPECT_EQ(engine_->Status().GetCode(), -562);
    const std::string log = logs_.read("PIMO_PYTHON_R.log");
    EXPECT_EQ(occurrences(log, "PimoPythonModule: _RestoreBRT(): DONE"), 1u);
    EXPECT_EQ(occurrences(log, "PimoPythonModule: Restart phone(): DONE"), 1u);
    // The code "000000" given to the backups and restores never appears in the log.
    EXPECT_EQ(occurrences(log, "000000"), 0u);
}

TEST_F(ScriptCommandsE2eTest, RestartGivesUpOnAPhoneThatDoesNotReturn)
{
    // A phone whose restart takes an hour, so the engine's wait must end first.
    sim::SimulatedPhone& target = phone(false, std::chrono::hours(1));
    ASSERT_FALSE(HasFailure());
    engine_ = std::make_unique<CPimoPythonModule>("_N");
    collection_ = CModuleCollection::Create(logs_.folder(), ".");
    ASSERT_TRUE(collection_->AddModule(engine_.get()));
    ASSERT_TRUE(collection_->Startup());
    // The attach variant: the engine uses a handle the caller opened.
    SARN_SetServerMode(1);
    SarnContextHandle handle = SARN_OpenPhonePort(static_cast<std::uint16_t>(target.portNumber()));
    ASSERT_NE(handle, nullptr);
    // The custom deleter closes the port when the test returns. That happens after OnClose and
    // reset at the end, so the engine never holds a closed handle.
    const auto closeHandle = std::unique_ptr<void, void (*)(void*)>(handle, [](void* h) { SARN_ClosePhonePort(h); });
    ASSERT_TRUE(engine_->OnCmdConnect(handle, false));
    EXPECT_TRUE(engine_->PhoneAccess()->IsAttached());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine_->RestartPhone(true));
    // Giving up must happen well within the phone's hour; 60 s bounds the engine's own wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    // A failed restart logs no DONE line.
    EXPECT_EQ(occurrences(logs_.read("PIMO_PYTHON_N.log"), "PimoPythonModule: Restart phone(): DONE"), 0u);
    engine_->OnClose();
    engine_.reset();
}

} // namespace
} // namespace vemo::pimo
