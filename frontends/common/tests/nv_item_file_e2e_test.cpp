// The front ends' NV item file through vemo-server and simulated phones, on
// the front ends' build of the client library: a list backup decoded by
// Python's struct, its restore into an empty phone compared item by item
// through the phones' control channels, the standard-output lines, a list
// with only its heading, Stop during a restore, damaged BRT files refused
// before any write, and a short last element padded with zeros.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sarn.h>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "frontends/common/CNvItemFile.h"
#include "platform/registry/registry_store.h"
#include "protocol/byte_io.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using vemo::com::rpc::test::spawn;

using vemo::com::rpc::test::runCommand;

// Byte i is seed + 7*i, cut to 8 bits, so each item and element gets content of its own. For
// example, filled(2, 3) gives 2, 9, 16. With 128 bytes the values wrap past 255.
std::vector<std::uint8_t> filled(std::uint8_t seed, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Plain items 1, 2 and 71, the inactive item 20, the indexed item 30 with
// three elements and 31 with one.
void fillStore(vemo::sim::NvStore& store)
{
    store.setItem(1, filled(1, 128));
    store.setItem(2, filled(2, 16));
    store.setItem(71, filled(71, 128));
    // Item 20 has no value. In the backup test, the list's entry "Off;20" is the one counted as "1
    // were not initialized" and left out of the file.
    store.setInactive(20);
    store.setIndexed(30);
    for (std::uint8_t index = 0; index < 3; ++index) {
        // Each element holds 127 bytes. The backup test expects each of these elements in the file
        // as those 127 bytes followed by a zero byte.
        store.setElement(30, index, filled(static_cast<std::uint8_t>(0x30 + index), 127));
    }
    store.setIndexed(31);
    store.setElement(31, 0, filled(0x31, 127));
}

// A BRT file's bytes from signed 32-bit words and data.
struct Brt {
    // Words and data are appended in call order. The tests lay a file out as a count word, then
    // for each record an id word, a length word and that many data bytes.
    std::vector<std::uint8_t> bytes;
    Brt& word(std::int32_t value)
    {
        // A negative value is cast to its unsigned bit pattern before writing, which lets the
        // damaged-file cases write negative counts and lengths.
        vemo::protocol::ByteWriter(bytes).u32(static_cast<std::uint32_t>(value));
        return *this;
    }
    Brt& data(const std::vector<std::uint8_t>& data)
    {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
};

class NvItemFileE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings go into a store under the test's temporary folder, so the key created next, the
        // module registrations and the server's registration land there.
        vemo::com::test::useStoreIn(folder_.path());
        ::setenv("VEMO_TIME_SCALE", "0.01", 1);
        ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1);
        vemo::platform::RegistryStore::closeHives();
        // The Ports key must exist before phone() adds each simulated phone's port to it with
        // AddPort.
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
        // Each module is registered, then the server, with ASSERT so SetUp stops at the first
        // failing registration.
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
        // file_ writes its standard-output lines into this temporary file. lines() reads them back
        // and swaps in a fresh file.
        output_ = std::tmpfile();
        ASSERT_NE(output_, nullptr);
        file_.SetOutput(output_);
    }
    void TearDown() override
    {
        // The handles are closed first so the server can see its last client leave and end by
        // itself within 3 s. Only if it does not is it told to shut down, with 30 s to end.
        for (SarnContextHandle handle : handles_) {
            SARN_ClosePhonePort(handle);
        }
        const auto serverEnds = [](std::chrono::seconds bound) {
            return vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, bound);
        };
        if (!serverEnds(3s)) {
            spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
            EXPECT_TRUE(serverEnds(30s)) << "the server did not end";
        }
        // The phones are dropped only after the server has ended or was told to.
        phones_.clear();
        vemo::platform::RegistryStore::closeHives();
        // output_ stays null when SetUp failed before creating it.
        if (output_ != nullptr) {
            std::fclose(output_);
        }
        ::unsetenv("VEMO_TIME_SCALE");
        ::unsetenv("VEMO_LOG_DIR");
    }

    // Each phone gets its own control path (control-0, control-1, …, numbered by phones_' size)
    // and a fresh NvStore filled by `fill`. Failures use EXPECT because the function returns a
    // reference, so each test checks HasFailure() right after.
    vemo::sim::SimulatedPhone& phone(const std::function<void(vemo::sim::NvStore&)>& fill)
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.controlPath = folder_.path() / ("control-" + std::to_string(phones_.size()));
        options.nv = vemo::sim::NvStore();
        fill(*options.nv);
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        // The phone's port is added to the server's Ports key so the server can open it.
        EXPECT_EQ(vemo::server::PortConfigRegistry::AddPort(phones_.back()->portName()), S_OK);
        return *phones_.back();
    }

    // A server-mode handle of the phone, given to the item file.
    void use(vemo::sim::SimulatedPhone& target)
    {
        // Server mode is set before the port is opened, so the handle reaches the phone through
        // vemo-server. The handle is kept in handles_ for TearDown to close.
        SARN_SetServerMode(1);
        SarnContextHandle handle = SARN_OpenPhonePort(static_cast<std::uint16_t>(target.portNumber()));
        ASSERT_NE(handle, nullptr);
        handles_.push_back(handle);
        ASSERT_EQ(SARN_IsPhoneConnected(handle), 1);
        file_.SetHandle(handle);
    }

    // What the run wrote since the last call.
    std::string lines()
    {
        // Buffered writes are flushed before the rewind, or the read could miss them. The file is
        // then replaced, so the next call sees only later lines.
        std::fflush(output_);
        std::string text;
        char buffer[4096];
        std::rewind(output_);
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, output_)) {
            text.append(buffer, got);
        }
        std::fclose(output_);
        output_ = std::tmpfile();
        file_.SetOutput(output_);
        return text;
    }

    // The phone's item as its control channel shows it.
    static std::string shown(vemo::sim::SimulatedPhone& target, const std::string& item)
    {
        // The item name is single-quoted for the shell, so names such as "30[0]" pass unchanged.
        // The answer is the phone's text line, such as "OK 09 08 07\n".
        return runCommand(std::string(VEMO_PHONESIM_PATH) + " --control " + target.controlPath().string()
            + " control nv-read '" + item + "'");
    }

    static std::vector<std::vector<std::uint8_t>> elementWrites(vemo::sim::SimulatedPhone& target)
    {
        std::vector<std::vector<std::uint8_t>> writes;
        for (const auto& request : target.engine().requests()) {
            // Only 134-byte requests whose first byte is 0x27 are kept. The tests read the item at
            // byte 1, the element index at byte 3 and the data from byte 4.
            if (request.bytes.size() == 134 && request.bytes[0] == 0x27) {
                writes.push_back(request.bytes);
            }
        }
        return writes;
    }
    static int nvWrites(vemo::sim::SimulatedPhone& target)
    {
        int writes = 0;
        for (const auto& request : target.engine().requests()) {
            // Any non-empty request starting with 0x27 counts here, whatever its size.
            writes += !request.bytes.empty() && request.bytes[0] == 0x27 ? 1 : 0;
        }
        return writes;
    }

    std::string path(const char* name) const { return (folder_.path() / name).string(); }
    void write(const char* name, const std::vector<std::uint8_t>& bytes) const
    {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Members are destroyed in reverse order, so file_ goes first and the folder is removed last,
    // after the phones whose control paths live in it.
    vemo::com::test::TemporaryFolder folder_{"vemo-nv-item-file-e2e"};
    std::vector<std::unique_ptr<vemo::sim::SimulatedPhone>> phones_;
    std::vector<SarnContextHandle> handles_;
    std::FILE* output_ = nullptr;
    CNvItemFile file_;
};

TEST_F(NvItemFileE2eTest, BackupOfAListRestoresIntoAnEmptyPhone)
{
    // The source holds fillStore's items. The target is started next, and both are checked with
    // HasFailure() before use.
    vemo::sim::SimulatedPhone& source = phone(fillStore);
    // A phone of the same kind with nothing written: it knows its indexed
    // items, as the firmware does.
    vemo::sim::SimulatedPhone& target = phone([](vemo::sim::NvStore& store) {
        store.setIndexed(30);
        store.setIndexed(31);
    });
    ASSERT_FALSE(HasFailure());
    use(source);

    const std::string list = path("backup.csv");
    // A heading and six entries separated by ';', listing item 20 although it has no value.
    std::ofstream(list) << "Name;Id\nFirst;1\nArray;30\nOff;20\nSingle;31\nSecond;2\nBanner;71\n";
    const std::string brt = path("phone.brt");
    file_.SetFiles(list, brt);
    std::vector<std::pair<int, int>> progress;
    // Percents are the entry count over the list's 7 lines, truncated. For example, 4 of 7 is
    // 57.14, reported as 57.
    file_.SetProgressCallback([&progress](int item, int percent) { progress.emplace_back(item, percent); });
    // Backup succeeds although one listed item was not initialized. It only warns on the output.
    ASSERT_TRUE(file_.Backup()) << file_.GetLastError();
    EXPECT_TRUE(file_.IsRunning());
    EXPECT_EQ(lines(),
        "Backup mode\nWARNING: Not all listed items could be backed up! (Use -log option to see details)\n"
        "\n6 entries found in input file.\n1 were not initialized.\nIn total 5 NV items were backuped.\n");
    // Entries so far over the list's 7 lines, the heading included.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 14}, {30, 28}, {20, 42}, {31, 57}, {2, 71}, {71, 85}}));

    // The file holds exactly the answered items in list order; the
    // one-element item keeps its index byte first.
    std::string expected;
    // Two lowercase hex digits per byte, the form the layout script prints.
    const auto hexOf = [](const std::vector<std::uint8_t>& bytes) {
        std::string hex;
        char digits[3];
        for (std::uint8_t byte : bytes) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        return hex;
    };
    // Item 2 was written as 16 bytes, but the file holds it as 128, padded with zeros.
    std::vector<std::uint8_t> item2 = filled(2, 16);
    item2.resize(128);
    // Three elements, each as its 127 bytes then a zero byte, giving 3 * 128 = 384, the length in
    // the expected line.
    std::vector<std::uint8_t> item30;
    for (std::uint8_t index = 0; index < 3; ++index) {
        const auto element = filled(static_cast<std::uint8_t>(0x30 + index), 127);
        item30.insert(item30.end(), element.begin(), element.end());
        item30.push_back(0);
    }
    // Here the zero byte leads the 127 data bytes, making 128.
    std::vector<std::uint8_t> item31{0};
    const auto element31 = filled(0x31, 127);
    item31.insert(item31.end(), element31.begin(), element31.end());
    // Each line is "id length hex", in list order, with item 20 absent.
    expected += "1 128 " + hexOf(filled(1, 128)) + "\n30 384 " + hexOf(item30) + "\n31 128 " + hexOf(item31)
        + "\n2 128 " + hexOf(item2) + "\n71 128 " + hexOf(filled(71, 128)) + "\n";
    EXPECT_EQ(runCommand("/usr/bin/python3 " BRT_LAYOUT " " + brt), expected);

    // Into the empty phone: the three-element item as three element writes.
    CNvItemFile restore;
    // A second item file with its own output, so file_'s output and handle are left as they are.
    std::FILE* restoreOutput = std::tmpfile();
    restore.SetOutput(restoreOutput);
    // use() also hands the new handle to file_. The restore file takes it from handles_.back().
    use(target);
    restore.SetHandle(handles_.back());
    // With no list name, the restore reads only the BRT file.
    restore.SetFiles("", brt);
    // Requests are cleared so only the restore's writes are looked at.
    target.engine().clearRequests();
    ASSERT_TRUE(restore.Restore()) << restore.GetLastError();
    std::fclose(restoreOutput);
    std::vector<int> indexes;
    for (const auto& request : elementWrites(target)) {
        EXPECT_EQ(request[1], 30);
        indexes.push_back(request[3]);
    }
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2}));
    // The indexes 30[3] and 31[1] lie past the written elements. Comparing them too checks that
    // both phones answer alike for elements never written.
    for (const char* item : {"1", "2", "71", "30[0]", "30[1]", "30[2]", "30[3]", "31[0]", "31[1]"}) {
        EXPECT_EQ(shown(target, item), shown(source, item)) << item;
    }
}

TEST_F(NvItemFileE2eTest, StandardOutputOfACompleteRestoreAndAnEmptyList)
{
    vemo::sim::SimulatedPhone& target = phone(fillStore);
    ASSERT_FALSE(HasFailure());
    use(target);

    // A list with only its heading: a file with count 0, and success.
    const std::string list = path("heading.csv");
    std::ofstream(list) << "Name;Id\n";
    const std::string brt = path("empty.brt");
    file_.SetFiles(list, brt);
    // Even an empty list gives a successful backup.
    ASSERT_TRUE(file_.Backup()) << file_.GetLastError();
    EXPECT_EQ(lines(),
        "Backup mode\nAll listed NV items backuped.\n\n0 entries found in input file.\n"
        "0 were not initialized.\nIn total 0 NV items were backuped.\n");
    EXPECT_EQ(runCommand("/usr/bin/python3 " BRT_LAYOUT " " + brt), "");
    // Four bytes is the count word alone, holding 0.
    EXPECT_EQ(std::filesystem::file_size(brt), 4u);

    // Two records: item 1 with 3 bytes {9, 8, 7} and item 71 with 128 bytes.
    write("two.brt", Brt().word(2).word(1).word(3).data({9, 8, 7}).word(71).word(128).data(filled(5, 128)).bytes);
    file_.SetFiles("", path("two.brt"));
    ASSERT_TRUE(file_.Restore());
    EXPECT_EQ(lines(),
        "Restore mode\nAll backuped NV items were restored.\n\n2 NV items found.\n"
        "2 successfuly downloaded to mobile.\n");
    // A short item goes out padded with zeros.
    EXPECT_EQ(shown(target, "1"), "OK 09 08 07\n");
}

TEST_F(NvItemFileE2eTest, StopDuringARestoreEndsAfterTheCurrentItem)
{
    // A phone with nothing stored, so every write during the restore is the restore's own.
    vemo::sim::SimulatedPhone& target = phone([](vemo::sim::NvStore&) {});
    ASSERT_FALSE(HasFailure());
    use(target);
    write("three.brt",
        Brt()
            .word(3)
            .word(1)
            .word(128)
            .data(filled(1, 128))
            .word(2)
            .word(128)
            .data(filled(2, 128))
            .word(3)
            .word(128)
            .data(filled(3, 128))
            .bytes);
    file_.SetFiles("", path("three.brt"));
    // Stop is called from inside the progress report for item 1. The restore returns false, is no
    // longer running, and item 1 is the only write that reached the phone.
    file_.SetProgressCallback([this](int item, int) {
        if (item == 1) {
            file_.Stop();
        }
    });
    target.engine().clearRequests();
    EXPECT_FALSE(file_.Restore());
    EXPECT_FALSE(file_.IsRunning());
    EXPECT_EQ(nvWrites(target), 1);
}

TEST_F(NvItemFileE2eTest, DamagedFilesAreRefusedBeforeAnyWrite)
{
    vemo::sim::SimulatedPhone& target = phone([](vemo::sim::NvStore&) {});
    ASSERT_FALSE(HasFailure());
    use(target);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // The file claims more than it holds, or less than it needs: a count of -1, a length of -128,
    // a length of 129 over 128 bytes, a count of 2 with one record, a record cut after its id, and
    // two bytes with no whole count word.
    const Case cases[] = {
        {"negative count", Brt().word(-1).word(1).word(1).data({1}).bytes},
        {"negative length", Brt().word(1).word(1).word(-128).data(filled(1, 128)).bytes},
        {"length past the end", Brt().word(1).word(1).word(129).data(filled(1, 128)).bytes},
        {"count past the end", Brt().word(2).word(1).word(1).data({1}).bytes},
        {"cut in a record header", Brt().word(1).word(1).bytes},
        {"no count", {1, 0}},
    };
    target.engine().clearRequests();
    // The same file name is rewritten per case. Each is refused with the same error, leaving no
    // items loaded.
    for (const Case& c : cases) {
        write("damaged.brt", c.bytes);
        file_.SetFiles("", path("damaged.brt"));
        EXPECT_FALSE(file_.Restore()) << c.what;
        EXPECT_EQ(file_.GetLastError(), "NV file open error") << c.what;
        EXPECT_EQ(file_.Items().GetCount(), 0) << c.what;
    }
    // No write reached the phone across all six cases.
    EXPECT_EQ(nvWrites(target), 0);
    // The damaged cases' output is read and dropped, so the next check sees only the missing
    // file's lines.
    lines();

    // A missing file says so on standard output.
    file_.SetFiles("", path("missing.brt"));
    // The missing file is reported on the output as "Output file open error.", a different text
    // from the damaged files' error.
    EXPECT_FALSE(file_.Restore());
    EXPECT_EQ(lines(), "Restore mode\nOutput file open error.\n");
}

TEST_F(NvItemFileE2eTest, AShortLastElementIsPaddedWithZeros)
{
    vemo::sim::SimulatedPhone& target = phone([](vemo::sim::NvStore&) {});
    ASSERT_FALSE(HasFailure());
    use(target);
    // One record for item 30 with 200 bytes, more than one element holds.
    write("long.brt", Brt().word(1).word(30).word(200).data(filled(0x40, 200)).bytes);
    file_.SetFiles("", path("long.brt"));
    target.engine().clearRequests();
    ASSERT_TRUE(file_.Restore()) << file_.GetLastError();
    const auto writes = elementWrites(target);
    // 200 bytes make two element writes: 128 bytes, then 72.
    ASSERT_EQ(writes.size(), 2u);
    const auto data = filled(0x40, 200);
    // The second write carries element index 1.
    EXPECT_EQ(writes[1][3], 1);
    // Element 1 holds the data from byte 128 on (72 bytes), then zeros.
    EXPECT_TRUE(std::equal(data.begin() + 128, data.end(), writes[1].begin() + 4));
    EXPECT_TRUE(std::all_of(writes[1].begin() + 4 + 72, writes[1].end(), [](std::uint8_t byte) { return byte == 0; }));
}

} // namespace
