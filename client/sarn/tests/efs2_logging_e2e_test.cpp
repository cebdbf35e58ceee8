// EFS2 transfers, phone logging and log-file playback through the flat C
// interface against the simulated phone on a pseudo-terminal, opened by its
// "COMn" number as a program opens it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "client/sarn/sarn.h"
#include "client/viaserver/Sarn_ResourceManager.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/tick.h"
#include "sim/async_packets.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// What the transfer callbacks saw, for the test that runs them.
struct Progress {
    // Operation code the library passed. In these tests writes report 5 and reads report 4, the
    // same numbers efsRequests matches in a request's third byte.
    int operation;
    std::uint32_t done;
    std::uint32_t total;
};
// One directory entry as onEntry saw it. The listing test sees kind 0 for the folder, 1 for the
// plain file and 2 for the link.
struct Listed {
    std::string path;
    unsigned kind;
    std::uint32_t size;
};
// State shared between the test body and the C callbacks, which get no pointer to it: the context
// argument they receive belongs to the library and is only handed back to SARN_EFS2_DIAG_ABORT.
struct Recorder {
    std::vector<Progress> progress;
    std::vector<Listed> listed;
    // Aborts the transfer once this many bytes went through.
    std::uint32_t abortAfter = 0;
    // Runs once, after the first block.
    std::function<void()> afterFirstBlock;
    // Kept equal to the fixture's handle, and set again whenever a test opens a new port.
    SarnContextHandle handle = nullptr;
};
// Set in SetUp before the callbacks are registered and cleared in TearDown after SARN_DestroyAll.
// Both callbacks dereference it unchecked, so they must only run between those two points.
Recorder* g_recorder = nullptr;

// Records each report, runs the one-shot hook, then aborts once the running count reaches
// abortAfter. With 512-byte blocks and abortAfter 1000, the first call sees 512 and goes on, and
// the second sees 1024 and aborts; that is why the abort test expects exactly two requests.
// Returns 1 on every call, so stopping only happens through the abort call.
unsigned char onProgress(const char*, const char*, int operation, int, uint32_t done, uint32_t total, void* context)
{
    g_recorder->progress.push_back({operation, done, total});
    if (g_recorder->afterFirstBlock) {
        // std::exchange empties the hook before calling it, so it runs once even if later blocks
        // arrive while it works.
        std::exchange(g_recorder->afterFirstBlock, nullptr)();
    }
    // An abortAfter of zero turns the abort off.
    if (g_recorder->abortAfter != 0 && done >= g_recorder->abortAfter) {
        SARN_EFS2_DIAG_ABORT(context);
    }
    return 1;
}

// Keeps the path, kind and size, ignores the other fields, and returns 1 for every entry.
unsigned char onEntry(const char* path, uint8_t kind, uint16_t, uint8_t, uint8_t, uint32_t, uint32_t size, void*)
{
    g_recorder->listed.push_back({path, kind, size});
    return 1;
}

// Byte i depends only on i, so pattern(m) is the first m bytes of pattern(n) for any m below n,
// and a cut transfer can be compared with a shorter pattern. The i / 251 term shifts the values
// every 251 bytes, so the sequence does not repeat every 256: byte 251 is (1757 + 1) mod 256 =
// 222.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

// Reads the whole file as raw bytes. A file that does not exist reads as an empty vector, because
// the stream then yields no characters.
Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Creates or truncates the file and writes the bytes unchanged. An empty vector leaves an empty
// file, which the size-0 case relies on.
void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each test runs against a fresh simulated phone and one library context opened on its port.
// root_, the folder for local files, comes from RegistryFixture.
class EfsLoggingE2eTest : public vemo::platform::RegistryFixture {
protected:
    // Starts the phone, opens the port by its number, then points g_recorder at this test's
    // recorder before registering the callbacks, so no callback can see a null recorder. A failed
    // ASSERT here returns from SetUp and gtest then skips the test body.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone = std::move(*started);
        // portNumber() is narrowed to the 16-bit number SARN_OpenPhonePort takes.
        handle = SARN_OpenPhonePort(static_cast<std::uint16_t>(phone->portNumber()));
        ASSERT_NE(handle, nullptr);
        recorder.handle = handle;
        g_recorder = &recorder;
        SARN_ConfigureEfsCallbacks(handle, onProgress, onEntry);
    }
    // The library's contexts go first, while the phone and g_recorder still exist. Then the phone
    // goes, then the pointer the callbacks use, and the registry fixture last.
    void TearDown() override
    {
        SARN_DestroyAll();
        phone.reset();
        g_recorder = nullptr;
        RegistryFixture::TearDown();
    }
    vemo::sim::PhoneEngine& engine() { return phone->engine(); }
    // The phone's copy of a file, read inside withPhone. It is empty when the phone has no such
    // file, which the tests check with EXPECT_FALSE.
    std::optional<Bytes> onPhone(const std::string& path)
    {
        return engine().withPhone([&](vemo::sim::PhoneState& state) { return state.efs.fileContent(path); });
    }
    // EFS2 requests of one command the phone received.
    std::vector<Bytes> efsRequests(std::uint16_t command)
    {
        std::vector<Bytes> found;
        // Scans every request logged since the last clearRequests and keeps those whose first four
        // bytes are 75, 19, the command and 0. The command is compared with a single byte, so only
        // values below 256 can match.
        for (const auto& request : engine().requests()) {
            const Bytes& r = request.bytes;
            if (r.size() >= 4 && r[0] == 75 && r[1] == 19 && r[2] == command && r[3] == 0) {
                found.push_back(r);
            }
        }
        return found;
    }
    // Waits, on the queue's own wake-ups, until `count` packets are queued.
    bool waitForQueued(std::uint32_t count)
    {
        // The lease on the context's Diag_FTM object is held for the whole wait. The loop rechecks
        // the count after each wake-up or 50 ms, and returns false once 5000 ms have passed.
        const auto diag = Sarn_ResourceManager::LeaseDiag_FTM(handle);
        const vemo::platform::Deadline deadline{vemo::platform::Milliseconds(5000)};
        while (diag->AsyncQueue().count() < count) {
            if (deadline.expired()) {
                return false;
            }
            diag->AsyncQueue().waitForMessage(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::unique_ptr<vemo::sim::SimulatedPhone> phone;
    // Reassigned by the playback test after it reopens a port; TearDown's SARN_DestroyAll covers
    // whichever context is current.
    SarnContextHandle handle = nullptr;
    Recorder recorder;
};

// Each case gives a size with its expected write and read request counts. 1000 bytes go as 512 +
// 488, 1024 as two full blocks, and 1032 as 512 + 512 + 8. Reading 1024 bytes takes only two
// requests, while reading the empty file still takes one.
TEST_F(EfsLoggingE2eTest, FilesOfEverySizeGoBothWaysWithProgress)
{
    struct Case {
        std::size_t size;
        std::size_t writes;
        std::size_t reads;
    };
    const Case cases[] = {{0, 0, 1}, {1000, 2, 2}, {1024, 2, 2}, {1032, 3, 3}};
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(c.size);
        const Bytes content = pattern(c.size);
        writeFile(root_ / name, content);
        // Clearing the request log and the progress list for each case keeps the counts below to
        // this case alone.
        engine().clearRequests();
        recorder.progress.clear();
        if (c.size == 0) {
            // An empty file sends nothing and fails; an empty block of
            // memory sends nothing and succeeds. The phone gets its own
            // empty file for the read.
            EXPECT_FALSE(SARN_EfsWrite(handle, (root_ / name).c_str(), ("/" + name).c_str()));
            // A zero length with a null buffer is accepted.
            EXPECT_TRUE(SARN_EFS2_DIAG_WRITE_FILE_MEM(handle, "/mem", 0, nullptr));
            EXPECT_TRUE(engine().requests().empty());
            EXPECT_FALSE(onPhone("/" + name));
            EXPECT_FALSE(onPhone("/mem"));
            // The phone's empty file is placed directly, so the read half of the case still runs.
            engine().withPhone([&](vemo::sim::PhoneState& s) { s.efs.putFile("/" + name, content); });
        } else {
            ASSERT_TRUE(SARN_EfsWrite(handle, (root_ / name).c_str(), ("/" + name).c_str())) << c.size;
        }
        EXPECT_EQ(onPhone("/" + name), content) << c.size;
        // One progress report per write request, so the two counts match.
        EXPECT_EQ(efsRequests(5).size(), c.writes) << c.size;
        ASSERT_EQ(recorder.progress.size(), c.writes) << c.size;
        if (c.writes > 0) {
            EXPECT_EQ(recorder.progress.front().operation, 5);
            // The first report comes after one 512-byte block; the last gives the whole size as
            // both done and total.
            EXPECT_EQ(recorder.progress.front().done, 512u);
            EXPECT_EQ(recorder.progress.back().done, c.size);
            EXPECT_EQ(recorder.progress.back().total, c.size);
        }

        recorder.progress.clear();
        const auto back = root_ / (name + ".back");
        // The read goes to a separate local file, so it can be compared with what was sent.
        ASSERT_TRUE(SARN_EfsRead(handle, ("/" + name).c_str(), back.c_str())) << c.size;
        EXPECT_EQ(readFile(back), content) << c.size;
        EXPECT_EQ(efsRequests(4).size(), c.reads) << c.size;
        ASSERT_EQ(recorder.progress.size(), c.reads);
        EXPECT_EQ(recorder.progress.back().operation, 4);
        // For reads only the last report is checked; for the empty file that single report has
        // done 0.
        EXPECT_EQ(recorder.progress.back().done, c.size);
        // Every handle the transfers opened was closed again.
        EXPECT_EQ(engine().withPhone([](vemo::sim::PhoneState& s) { return s.efs.openFileCount(); }), 0u);
    }
}

TEST_F(EfsLoggingE2eTest, AShortWriteIsSentAgainFromWhereThePhoneStopped)
{
    // With the phone taking part of a write, the expected offsets show the resend. After the phone
    // took 100 bytes, the next request starts at 100 with a full block reaching 612, and a third
    // sends the remaining 412.
    const Bytes content = pattern(1024);
    writeFile(root_ / "in", content);
    engine().withPhone([](vemo::sim::PhoneState& s) { s.efs.limitWrites(1, 100); });
    ASSERT_TRUE(SARN_EfsWrite(handle, (root_ / "in").c_str(), "/short"));
    EXPECT_EQ(onPhone("/short"), content);
    std::vector<std::uint32_t> offsets;
    for (const Bytes& request : efsRequests(5)) {
        // The offset is read from bytes 8 to 10 of each request, little-endian. The top byte is
        // ignored, which is enough for offsets below 16 MiB.
        offsets.push_back(static_cast<std::uint32_t>(request[8] | request[9] << 8 | request[10] << 16));
    }
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 100, 612}));
}

TEST_F(EfsLoggingE2eTest, AnAbortedTransferFailsAndLeavesNoFileBehind)
{
    engine().withPhone([](vemo::sim::PhoneState& s) { s.efs.putFile("/big", pattern(3000)); });
    // Aborts at the second block of the 3000-byte file, when done reaches 1024.
    recorder.abortAfter = 1000;
    const auto local = root_ / "big";
    EXPECT_FALSE(SARN_EfsRead(handle, "/big", local.c_str()));
    // No local file exists after the aborted read.
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_EQ(efsRequests(4).size(), 2u) << "no block after the abort";

    writeFile(local, pattern(3000));
    // The same abort applies to a write: two requests are sent, and nothing is left on the phone
    // under the target name.
    EXPECT_FALSE(SARN_EfsWrite(handle, local.c_str(), "/copy"));
    EXPECT_FALSE(onPhone("/copy"));
    EXPECT_EQ(efsRequests(5).size(), 2u);
    // The next transfer starts afresh.
    recorder.abortAfter = 0;
    // Clearing abortAfter is enough for the next write to run to the end.
    EXPECT_TRUE(SARN_EfsWrite(handle, local.c_str(), "/copy"));
}

TEST_F(EfsLoggingE2eTest, AFailedReadKeepsWhatItRead)
{
    engine().withPhone([](vemo::sim::PhoneState& s) { s.efs.putFile("/f", pattern(2000)); });
    // The phone reports an error for every read from the second on.
    vemo::sim::ReplyPatch patch;
    // Matches read replies by their first four bytes and overwrites four bytes at offset 16 with
    // 5, 0, 0, 0.
    patch.match = {75, 19, 4, 0};
    patch.offset = 16;
    patch.bytes = {5, 0, 0, 0};
    patch.times = -1;
    const auto local = root_ / "part";
    // Installed from inside the first progress callback, so the first reply arrives unpatched and
    // only later ones carry the error.
    recorder.afterFirstBlock = [&] { engine().patch(patch); };
    EXPECT_FALSE(SARN_EfsRead(handle, "/f", local.c_str()));
    // The local file is kept and holds the first 516 bytes of the phone's 2000-byte file, which
    // pattern(516) gives because of pattern's prefix property.
    EXPECT_EQ(readFile(local), Bytes(pattern(516)));
    // The phone's file handle is closed even though the read failed.
    EXPECT_EQ(engine().withPhone([](vemo::sim::PhoneState& s) { return s.efs.openFileCount(); }), 0u);
}

TEST_F(EfsLoggingE2eTest, ListingsAndSingleRequests)
{
    // The second MKDIR of the same path fails because the folder now exists.
    ASSERT_TRUE(SARN_EFS2_DIAG_MKDIR(handle, "/cfg"));
    EXPECT_FALSE(SARN_EFS2_DIAG_MKDIR(handle, "/cfg")) << "it exists";
    const unsigned char data[] = {1, 2, 3};
    ASSERT_TRUE(SARN_EFS2_DIAG_WRITE_FILE_MEM(handle, "/cfg/a", sizeof data, data));
    ASSERT_TRUE(SARN_EFS2_DIAG_CREATE_LINK(handle, "/cfg/l", "/cfg/a"));
    EXPECT_FALSE(SARN_EFS2_DIAG_CREATE_LINK(handle, "/cfg/l", "/cfg/a")) << "it exists";

    // An empty path lists the root, which holds only /cfg.
    ASSERT_TRUE(SARN_EfsDirectory(handle, ""));
    ASSERT_EQ(recorder.listed.size(), 1u);
    EXPECT_EQ(recorder.listed[0].path, "/cfg");
    EXPECT_EQ(recorder.listed[0].kind, 0u);
    recorder.listed.clear();
    // The entries of /cfg arrive with the file first, then the link. The link's size is not
    // checked.
    ASSERT_TRUE(SARN_EfsDirectory(handle, "/cfg"));
    ASSERT_EQ(recorder.listed.size(), 2u);
    EXPECT_EQ(recorder.listed[0].path, "/cfg/a");
    EXPECT_EQ(recorder.listed[0].kind, 1u);
    EXPECT_EQ(recorder.listed[0].size, 3u);
    EXPECT_EQ(recorder.listed[1].kind, 2u);
    // A folder that does not exist fails the listing. No folder handle stays open on the phone
    // after any of the three listings.
    EXPECT_FALSE(SARN_EfsDirectory(handle, "/none"));
    EXPECT_EQ(engine().withPhone([](vemo::sim::PhoneState& s) { return s.efs.openFolderCount(); }), 0u);

    char target[SARN_EFS2_STRING_SIZE] = {};
    ASSERT_TRUE(SARN_EFS2_DIAG_READ_LINK(handle, "/cfg/l", target));
    EXPECT_STREQ(target, "/cfg/a");
    uint32_t error = 99;
    uint32_t mode = 0;
    uint32_t size = 0;
    // Stat of the link reports its target: the regular-file type bits 0100000 with mode 0666, and
    // the target's 3 bytes. error starts at 99 so that a reply which left it unset would show;
    // null pointers skip the outputs not wanted.
    ASSERT_TRUE(SARN_EFS2_DIAG_STAT(handle, "/cfg/l", &error, &mode, &size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(mode, 0100000u | 0666u);
    EXPECT_EQ(size, 3u);
    // After chmod to read-only, an access check for writing (mode 2) succeeds as a call but
    // reports 13, the POSIX EACCES.
    ASSERT_TRUE(SARN_EFS2_DIAG_CHMOD(handle, 0444, "/cfg/a", &error));
    ASSERT_TRUE(SARN_EFS2_DIAG_ACCESS(handle, 2, "/cfg/a", &error));
    EXPECT_EQ(error, 13u);
    // The call's result and the phone's error are separate. The second rename returns true yet
    // reports 2, the POSIX ENOENT, because /cfg/a was already renamed.
    ASSERT_TRUE(SARN_EFS2_DIAG_RENAME(handle, "/cfg/a", "/cfg/b", &error));
    EXPECT_EQ(error, 0u);
    ASSERT_TRUE(SARN_EFS2_DIAG_RENAME(handle, "/cfg/a", "/cfg/c", &error));
    EXPECT_EQ(error, 2u);

    uint32_t blockSize = 0;
    uint32_t available = 0;
    // Only the block size and the available count are asked for; every other output is passed as
    // null.
    ASSERT_TRUE(SARN_EFS2_DIAG_STATFS(handle, "/", &error, nullptr, nullptr, &blockSize, nullptr, &available, nullptr,
        nullptr, nullptr, nullptr));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(blockSize, 512u);
    EXPECT_EQ(available, 65535u);
    char device[SARN_EFS2_STRING_SIZE] = {};
    // Only the device name is asked for, into a buffer of SARN_EFS2_STRING_SIZE bytes.
    ASSERT_TRUE(
        SARN_EFS2_DIAG_DEV_INFO(handle, &error, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, device));
    EXPECT_STREQ(device, "NAND 128MiB 1,8V 8-bit");
    EFS2_EXT_Kind_Enum kind = EFS2_EXT_KIND_STRING;
    uint32_t version = 0;
    // The query reports its kind as well as its value. kind starts as STRING, so the change to
    // INTEGER is visible.
    ASSERT_TRUE(SARN_EFS2_DIAG_EXTENDED_INFO(handle, EFS2_EXT_QUERY_VERSION, &kind, &version, nullptr));
    EXPECT_EQ(kind, EFS2_EXT_KIND_INTEGER);
    EXPECT_EQ(version, 2u);

    // A file that does not exist and a non-empty folder cannot be removed. Once the file and the
    // link are gone the folder can be, and a second removal fails.
    EXPECT_FALSE(SARN_EFS2_DIAG_UNLINK(handle, "/cfg/none"));
    EXPECT_FALSE(SARN_EFS2_DIAG_RMDIR(handle, "/cfg")) << "not empty";
    EXPECT_TRUE(SARN_EFS2_DIAG_UNLINK(handle, "/cfg/b"));
    EXPECT_TRUE(SARN_EFS2_DIAG_UNLINK(handle, "/cfg/l"));
    EXPECT_TRUE(SARN_EFS2_DIAG_RMDIR(handle, "/cfg"));
    EXPECT_FALSE(SARN_EFS2_DIAG_RMDIR(handle, "/cfg"));
}

TEST_F(EfsLoggingE2eTest, LogMasksLevelsAndEventsReachThePhone)
{
    // Two codes are enabled; 0x1006, between them in number, must stay off.
    const uint16_t codes[] = {0x117C, 0x1005};
    ASSERT_TRUE(SARN_DIAG_AddExtendedLogCodes(handle, 1, codes, 2));
    EXPECT_TRUE(engine().withPhone([](vemo::sim::PhoneState& s) {
        return s.logging.enabled(0x117C) && s.logging.enabled(0x1005) && !s.logging.enabled(0x1006);
    }));
    // Read back through the mask request itself.
    unsigned char data[8 + 0x900 / 8] = {1, 0, 0, 0, 0xFF, 0x08, 0, 0};
    ASSERT_TRUE(SARN_DIAG_SetExtendedLogMask(handle, 4, data, sizeof data));
    // Code 0x117C's bit: 0x17C is 380, so byte 8 + 47 = 55, bit 380 % 8 = 4. Code 0x1005 gives
    // byte 8, bit 5.
    EXPECT_EQ(data[8 + 0x17C / 8], 1 << (0x17C % 8));
    EXPECT_EQ(data[8], 1 << 5);
    // Clearing every code turns 0x117C off again on the phone.
    ASSERT_TRUE(SARN_DIAG_ClearAllLogCodes(handle, 1));
    EXPECT_FALSE(engine().withPhone([](vemo::sim::PhoneState& s) { return s.logging.enabled(0x117C); }));

    // The message level's reply shares its code with the phone's messages.
    ASSERT_TRUE(SARN_DIAG_SetMessageLevel(handle, 3));
    ASSERT_TRUE(SARN_DIAG_SetMessageFilter(handle, 21, 0x1F));
    ASSERT_TRUE(SARN_DIAG_EventReportControl(handle, 1));
    // The expectations run inside withPhone, so they read the phone's state directly.
    engine().withPhone([](vemo::sim::PhoneState& s) {
        EXPECT_EQ(s.logging.messageLevel, 3);
        EXPECT_EQ(s.logging.messageFilters.at(21), 0x1Fu);
        EXPECT_TRUE(s.logging.eventReports);
    });
}

TEST_F(EfsLoggingE2eTest, AStreamOfLogsIsReadInOrder)
{
    // 200 packets of code 0x1005, each carrying its index as two little-endian bytes. A 0x1006
    // packet follows indices 0, 50, 100 and 150.
    constexpr std::uint16_t kCount = 200;
    ASSERT_TRUE(SARN_DIAG_SetPhoneLoggingState(handle, 1));
    for (std::uint16_t i = 0; i < kCount; ++i) {
        const Bytes payload{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        engine().emit(vemo::sim::makeLogPacket(0x1005, payload));
        if (i % 50 == 0) {
            engine().emit(vemo::sim::makeLogPacket(0x1006, {}));
        }
    }
    // One SARN_MAX_PACKET_SIZE buffer per wanted log, as one contiguous heap array.
    auto buffers = std::make_unique<unsigned char[][SARN_MAX_PACKET_SIZE]>(kCount);
    std::vector<uint16_t> sizes(kCount);
    // found goes in as the number of logs wanted and comes out as the number copied.
    uint16_t found = kCount;
    ASSERT_TRUE(SARN_DIAG_GetMultipleLogs(handle, 1, 0x1005, &found, 5000, buffers.get(), sizes.data()));
    ASSERT_EQ(found, kCount);
    for (std::uint16_t i = 0; i < kCount; ++i) {
        // Each packet's payload starts at byte 16. Indices in order show that the four 0x1006
        // packets did not disturb the 0x1005 sequence.
        EXPECT_EQ(buffers[i][16] | buffers[i][17] << 8, i);
    }

    // One at a time, as they come.
    engine().emit(vemo::sim::makeLogPacket(0x1007, Bytes{9}));
    ASSERT_TRUE(waitForQueued(1));
    unsigned char log[SARN_MAX_PACKET_SIZE];
    uint16_t size = 0;
    ASSERT_TRUE(SARN_DIAG_GetNextPhoneLog(handle, &size, log, sizeof log));
    // The log code sits at bytes 6 and 7 of the packet.
    EXPECT_EQ(log[6] | log[7] << 8, 0x1007);
    // A second call fails: nothing else is queued, including the four 0x1006 packets.
    EXPECT_FALSE(SARN_DIAG_GetNextPhoneLog(handle, &size, log, sizeof log));
}

TEST_F(EfsLoggingE2eTest, ADebugMessageIsFoundAndHostileOnesAreDumpedHarmlessly)
{
    ASSERT_TRUE(SARN_DIAG_SetPhoneLoggingState(handle, 1));
    vemo::sim::ExtendedMessage hostile;
    // Format directives with no matching arguments; the dump must print the string as text.
    hostile.format = "%s%s%n%s";
    hostile.file = "evil.c";
    hostile.arguments = {0x41414141, 0x42424242};
    vemo::sim::ExtendedMessage wanted;
    wanted.format = "Calibration done: %d of %d";
    wanted.file = "cal.c";
    wanted.arguments = {7, 9};
    engine().emit(vemo::sim::makeExtendedMessage(hostile));
    // A key message between them makes the search pass over a different message type.
    engine().emit(vemo::sim::makeKeyMessage(true, 0xE02B));
    engine().emit(vemo::sim::makeExtendedMessage(wanted));
    engine().emit(vemo::sim::makeExtendedMessage(hostile));
    // Four messages are queued: hostile, key, wanted, hostile.
    ASSERT_TRUE(waitForQueued(4));

    SarnBool found = 0;
    uint32_t arguments[3] = {};
    // The search consumes the messages up to and including the match. Of the four queued, only the
    // last hostile one is left.
    ASSERT_TRUE(SARN_DIAG_FindDebugMessage(handle, "Calibration done: %d of %d", &found, &arguments[0], &arguments[1],
        &arguments[2]));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(arguments[0], 7u);
    EXPECT_EQ(arguments[1], 9u);
    uint32_t left = 0;
    ASSERT_TRUE(SARN_DIAG_GetPhoneLogQueueSize(handle, &left));
    EXPECT_EQ(left, 1u);

    const auto path = root_ / "dump.txt";
    ASSERT_TRUE(SARN_StartLogging(handle, path.c_str()));
    // Writes the remaining queued message into the text log just opened. The log is stopped before
    // the file is read.
    ASSERT_TRUE(SARN_DumpAsyncMessageToTextLog(handle, 0x0008, 0, 1, 0));
    SARN_StopLogging(handle);
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The format appears verbatim after its file name, not expanded against the arguments.
    EXPECT_NE(text.find(",LOG_ASYNC,Debug Msg: 0.0 - evil.c-0\t%s%s%n%s"), std::string::npos) << text;
}

// A session against the phone, recorded in the text log, answers the same
// requests with the same replies when the log is played back without it.
TEST_F(EfsLoggingE2eTest, ARecordedSessionPlaysBackWithoutThePhone)
{
    // A 1100-byte file, more than two 512-byte blocks, and a 10-byte file whose size stat reports.
    engine().withPhone([](vemo::sim::PhoneState& s) {
        s.efs.makeFolder("/cfg", 0777);
        s.efs.putFile("/cfg/a", pattern(1100));
        s.efs.putFile("/cfg/b", pattern(10));
    });
    const auto log = root_ / "session.txt";
    writeFile(root_ / "up", pattern(700));
    struct Session {
        Bytes version;
        Bytes content;
        std::vector<std::string> listed;
        uint32_t size = 0;
        bool wrote = false;
        bool level = false;
    };
    // Both runs make identical calls in identical order, so each request in playback has a
    // recorded counterpart with the same bytes.
    auto run = [&](const std::string& suffix) {
        Session session;
        // A one-byte request 0 sent raw. replySize goes in as the buffer's capacity and comes out
        // as the reply's length.
        unsigned char request[] = {0x00};
        unsigned char reply[256];
        uint16_t replySize = sizeof reply;
        EXPECT_TRUE(SARN_SendSync(handle, 1, request, &replySize, reply, 1000)) << suffix;
        session.version.assign(reply, reply + replySize);
        const auto local = root_ / ("a" + suffix);
        EXPECT_TRUE(SARN_EfsRead(handle, "/cfg/a", local.c_str())) << suffix;
        session.content = readFile(local);
        recorder.listed.clear();
        EXPECT_TRUE(SARN_EfsDirectory(handle, "/cfg")) << suffix;
        for (const Listed& entry : recorder.listed) {
            session.listed.push_back(entry.path + ":" + std::to_string(entry.size));
        }
        EXPECT_TRUE(
            SARN_EFS2_DIAG_STAT(handle, "/cfg/b", nullptr, nullptr, &session.size, nullptr, nullptr, nullptr, nullptr));
        // SarnBool results are stored as bool, so the two sessions compare directly.
        session.wrote = SARN_EfsWrite(handle, (root_ / "up").c_str(), "/cfg/up");
        session.level = SARN_DIAG_SetMessageLevel(handle, 2);
        return session;
    };

    ASSERT_TRUE(SARN_StartLogging(handle, log.c_str()));
    const Session recorded = run("-live");
    SARN_ClosePhonePort(handle); // stops the log
    EXPECT_EQ(recorded.content, pattern(1100));
    EXPECT_EQ(recorded.listed.size(), 2u);
    EXPECT_TRUE(recorded.wrote);

    // Everything live is torn down: the contexts, then the phone itself, so nothing answers on any
    // simulated port.
    SARN_DestroyAll();
    phone.reset();
    // Port 97 has no simulated phone, so every reply in the second run must come from the log.
    handle = SARN_OpenPhonePort(97); // no phone on it
    ASSERT_NE(handle, nullptr);
    recorder.handle = handle;
    // The new context needs the callbacks again; they were registered on the closed one.
    SARN_ConfigureEfsCallbacks(handle, onProgress, onEntry);
    // Playback mode is switched on before the second run starts sending.
    ASSERT_TRUE(SARN_StartLogFilePlaybackMode(handle, log.c_str(), 0));
    const Session replayed = run("-replayed");
    EXPECT_EQ(replayed.version, recorded.version);
    // The version reply is 55 bytes, byte for byte as recorded.
    EXPECT_EQ(replayed.version.size(), 55u);
    EXPECT_EQ(replayed.content, recorded.content);
    EXPECT_EQ(replayed.listed, recorded.listed);
    // stat's size comes from the recording: 10, the size of /cfg/b at the time.
    EXPECT_EQ(replayed.size, 10u);
    EXPECT_TRUE(replayed.wrote);
    EXPECT_TRUE(replayed.level);
}

} // namespace
