// The EFS wire layer on a scripted connection: length limits, the five
// tries with header and length checks, the error mapping and the request
// objects.
#include <gtest/gtest.h>

#include "com/com_error.h"
#include "phone/efs/efs2_commands.h"
#include "phone/efs/efs2_requests.h"
#include "phone/efs/efs_errors.h"
#include "phone/efs/tests/fake_connection.h"

namespace vemo::phone::efs {
namespace {

using test::Answer;
using test::efs2Reply;
using test::FakeConnection;

class EfsWireTest : public ::testing::Test {
protected:
    // Each test gets a new FakeConnection, so its script, requests and capacities start empty.
    EfsWireTest() { EXPECT_EQ(com::makeObject(&connection), S_OK); }
    // Turns a _com_error thrown by a request object into its HRESULT, and gives S_OK when the call
    // returns normally.
    HRESULT queryFailure(const std::function<void()>& query)
    {
        try {
            query();
        } catch (const _com_error& error) {
            return error.Error();
        }
        return S_OK;
    }
    com::ComPtr<com::ComObject<FakeConnection>> connection;
};

TEST_F(EfsWireTest, PathLimitsRefuseBeforeSending)
{
    const std::string path251(251, 'a');
    connection->script.push_back({S_OK, efs2Reply(10, {0})});
    EXPECT_EQ(efs2Rmdir(connection.Get(), path251), S_OK);
    ASSERT_EQ(connection->requests.size(), 1u);
    // 4 header bytes + 251 name bytes + 1 terminator = 256. The name ends in a single zero byte.
    EXPECT_EQ(connection->requests[0].size(), 256u);
    EXPECT_EQ(connection->requests[0].back(), 0);

    struct Case {
        const char* what;
        std::function<HRESULT()> call;
    };
    ULONG ignored = 0;
    // Each of these path lengths is one step too long for its command. Each call has to return
    // PATH_TOO_LONG without sending, so the request count stays at the 1 left by the rmdir above.
    const Case cases[] = {
        {"mkdir 251", [&] { return efs2Mkdir(connection.Get(), path251); }},
        {"chmod 250", [&] { return efs2Chmod(connection.Get(), std::string(250, 'b'), 0); }},
        {"open 244", [&] { return efs2Open(connection.Get(), std::string(244, 'c'), 0, 0, ignored); }},
        {"link 251", [&] { return efs2CreateLink(connection.Get(), std::string(125, 'd'), std::string(126, 'e')); }},
        {"unlink 252", [&] { return efs2Unlink(connection.Get(), std::string(252, 'f')); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), ORVEL_E_EFS_PATH_TOO_LONG) << c.what;
    }
    EXPECT_EQ(connection->requests.size(), 1u);
}

TEST_F(EfsWireTest, FiveTriesEndInTheErrnoOrTheCommandsCode)
{
    // Five replies to command 9, each carrying errno 2. All five tries are spent, and the errno
    // comes back mapped rather than the command's own code.
    connection->repeat({S_OK, efs2Reply(9, {2})}, 5);
    EXPECT_EQ(efs2Mkdir(connection.Get(), "/d"), VEMO_HRESULT(0x800420CAu));
    EXPECT_EQ(connection->requests.size(), 5u);
    // The request is the fixed two leading bytes, command 9 as a little-endian 16-bit value, the
    // two bytes 0xFF 0x01, then the path and its terminator.
    EXPECT_EQ(connection->requests[0], (std::vector<BYTE>{0x4B, 0x13, 9, 0, 0xFF, 0x01, '/', 'd', 0}));

    connection->requests.clear();
    // The script is now empty, so each try gets kTimeout. With no errno ever seen, the result is
    // the mkdir command's own code.
    EXPECT_EQ(efs2Mkdir(connection.Get(), "/d"), ORVEL_E_EFS2_MKDIR); // silence
    EXPECT_EQ(connection->requests.size(), 5u);

    // An errno reply followed by silence still reports the errno.
    connection->script = {{S_OK, efs2Reply(10, {17})}};
    EXPECT_EQ(efs2Rmdir(connection.Get(), "/d"), mapEfs2Errno(17));

    // A good try after bad ones succeeds.
    connection->script = {{test::kTimeout, {}}, {S_OK, efs2Reply(8, {2})}, {S_OK, efs2Reply(8, {0})}};
    EXPECT_EQ(efs2Unlink(connection.Get(), "/f"), S_OK);
}

TEST_F(EfsWireTest, ForeignAndShortRepliesAreFailedTries)
{
    // An error packet of the diagnostic task, another command's reply and a
    // reply cut before its errno must never read as success.
    const std::vector<BYTE> foreign[] = {
        {0x13, 0x4B, 0x13, 0x09, 0, 0, 0, 0},
        efs2Reply(10, {0}),
        {0x4B, 0x13, 9, 0, 0},
        {0x4B, 0x13},
    };
    for (const auto& reply : foreign) {
        connection->script.clear();
        connection->repeat({S_OK, reply}, 5);
        EXPECT_EQ(efs2Mkdir(connection.Get(), "/d"), ORVEL_E_EFS2_MKDIR) << reply.size();
    }
    // Open needs its errno at 8: a reply of 8 bytes with a descriptor only.
    connection->script.clear();
    // efs2Reply(2, {7}) is 4 header bytes plus one 4-byte field, 8 bytes in all.
    connection->repeat({S_OK, efs2Reply(2, {7})}, 5);
    ULONG descriptor = 0;
    EXPECT_EQ(efs2Open(connection.Get(), "/f", 0, 0x124, descriptor), ORVEL_E_EFS2_OPEN);
    // Read directory needs a non-zero handle.
    connection->repeat({S_OK, efs2Reply(12, {0, 1, 0, 0})}, 5);
    Efs2DirEntry entry;
    EXPECT_EQ(efs2ReadDir(connection.Get(), 5, 1, entry), ORVEL_E_EFS2_READDIR);
}

TEST_F(EfsWireTest, StatFsChecksTheHeaderAndMapsItsFailures)
{
    CEfs2StatFsRequest statfs;
    std::vector<BYTE> wrongHeader = efs2Reply(19, {0, 7, 0, 0, 512, 100, 60, 60, 0, 0, 0});
    // Byte 2 is the low byte of the command, so it turns 19 into 20 and fails the header check on
    // all five tries.
    wrongHeader[2] = 20;
    connection->repeat({S_OK, wrongHeader}, 5);
    EXPECT_EQ(queryFailure([&] { statfs.Query(connection.Get(), "/"); }), ORVEL_E_EFS2_FAILED);
    EXPECT_EQ(connection->requests.size(), 5u);
    // Statfs offers a 48-byte reply buffer, recorded by the fake on the first try.
    EXPECT_EQ(connection->capacities[0], 48);

    connection->repeat({S_OK, efs2Reply(19, {5})}, 5);
    EXPECT_EQ(queryFailure([&] { statfs.Query(connection.Get(), "/"); }), mapEfs2Errno(5));

    // A 252-character path is refused by a throw before anything is sent.
    EXPECT_EQ(queryFailure([&] { statfs.Query(connection.Get(), std::string(252, 'x')); }), ORVEL_E_EFS_PATH_TOO_LONG);

    // The fields after the header are read in order: errno 0, file system id 7, two zero fields,
    // block size 512, then 100, 60 (free blocks), 60 and three zeros.
    connection->script = {{S_OK, efs2Reply(19, {0, 7, 0, 0, 512, 100, 60, 60, 0, 0, 0})}};
    statfs.Query(connection.Get(), "/mmc1");
    EXPECT_EQ(statfs.FsId(), 7u);
    EXPECT_EQ(statfs.BlockSize(), 512u);
    EXPECT_EQ(statfs.AvailBlocks(), 60u);

    EXPECT_EQ(queryFailure([&] { statfs.Query(nullptr, "/"); }), E_POINTER);
}

TEST_F(EfsWireTest, DeviceInfoNameAndShortReplies)
{
    // Header plus seven 4-byte fields makes 32 bytes. The pushed byte 2 is byte 32 and is read as
    // deviceType, giving the 33-byte reply.
    std::vector<BYTE> reply = efs2Reply(21, {0, 1024, 32, 512, 528, 0xEC, 0x76});
    reply.push_back(2);
    const auto named = [&](std::string name) {
        auto r = reply;
        r.insert(r.end(), name.begin(), name.end());
        r.push_back(0);
        return r;
    };
    struct Case {
        std::vector<BYTE> reply;
        HRESULT hr;
        const char* name;
    };
    // A name with its terminator, no name bytes at all, and an empty terminated name all succeed.
    // A reply cut to 20 bytes fails with E_FAIL.
    const Case cases[] = {
        {named("NAND 64MB"), S_OK, "NAND 64MB"},
        {reply, S_OK, ""}, // 33 bytes: no name at all
        {named(""), S_OK, ""},
        {std::vector<BYTE>(reply.begin(), reply.begin() + 20), E_FAIL, ""},
    };
    for (const auto& c : cases) {
        connection->script = {{S_OK, c.reply}};
        CEfs2DevInfoRequest request;
        DevInfo info;
        const HRESULT hr = queryFailure([&] { info = request.Query(connection.Get()); });
        EXPECT_EQ(hr, c.hr) << c.reply.size();
        if (hr == S_OK) {
            EXPECT_EQ(info.deviceName, c.name);
            EXPECT_EQ(info.totalBlocks, 1024u);
            EXPECT_EQ(info.totalPageSize, 528u);
            EXPECT_EQ(info.deviceType, 2u);
        }
    }
    connection->script.clear();
    // errno 9 on every try comes back mapped, as for mkdir above.
    connection->repeat({S_OK, efs2Reply(21, {9})}, 5);
    CEfs2DevInfoRequest failing;
    EXPECT_EQ(queryFailure([&] { failing.Query(connection.Get()); }), mapEfs2Errno(9));
}

TEST_F(EfsWireTest, ExtendedInfoRepliesAreCheckedExactly)
{
    struct Case {
        std::vector<BYTE> reply;
        HRESULT hr;
    };
    // Header plus two fields is 12 bytes. The cases check that 11 and 13 bytes both fail, and so
    // does a non-zero first field, so the length has to be exactly 12.
    auto number = efs2Reply(29, {0, 0x2C});
    auto eleven = number;
    eleven.pop_back();
    auto thirteen = number;
    thirteen.push_back(0);
    const Case cases[] = {
        {number, S_OK},
        {eleven, E_FAIL},
        {thirteen, E_FAIL},
        {efs2Reply(29, {1, 0x2C}), E_FAIL},
    };
    for (const auto& c : cases) {
        connection->script = {{S_OK, c.reply}};
        CEfs2ExtInfoValueRequest request;
        ULONG value = 0;
        EXPECT_EQ(queryFailure([&] { value = request.Query(connection.Get(), "/", 1, 0); }), c.hr) << c.reply.size();
        if (c.hr == S_OK) {
            EXPECT_EQ(value, 0x2Cu);
        }
    }
    // The first case's request: the header, the arguments 1 and 0 as little-endian 32-bit values,
    // then "/" and its terminator.
    EXPECT_EQ(connection->requests[0], (std::vector<BYTE>{0x4B, 0x13, 29, 0, 1, 0, 0, 0, 0, 0, 0, 0, '/', 0}));

    auto text = efs2Reply(29, {1});
    for (char ch : std::string("NAND")) {
        text.push_back(static_cast<BYTE>(ch));
    }
    text.push_back(0);
    connection->script = {{S_OK, text}};
    CEfs2ExtInfoTextRequest textRequest;
    EXPECT_EQ(textRequest.Query(connection.Get(), "", 0, 0), "NAND");

    CEfs2ExtInfoTextRequest tooLong;
    // Unlike the EFS2 commands, a too-long path here fails with E_FAIL.
    EXPECT_EQ(queryFailure([&] { tooLong.Query(connection.Get(), std::string(254, 'p'), 0, 0); }), E_FAIL);
}

TEST_F(EfsWireTest, OlderRequestStatusAndHeader)
{
    Packet request = oldRequest(OldOp::MakeDir);
    request.name("/d");
    // The older request is the bytes 0x59, 0, 3, then the name and its terminator.
    EXPECT_EQ(request.data(), (std::vector<BYTE>{0x59, 0, 3, '/', 'd', 0}));
    struct Case {
        Answer answer;
        HRESULT hr;
    };
    // Status 7 maps the same way as mapOldStatus below: 1 gives low word 0x2065 and 10 gives
    // 0x206E, so 7 gives 0x206B. A foreign first byte or a 2-byte reply gives E_FAIL, and a
    // timeout passes through unchanged.
    const Case cases[] = {
        {{S_OK, {0x59, 0, 0}}, S_OK},
        {{S_OK, {0x59, 0, 7}}, VEMO_HRESULT(0x8004206Bu)},
        {{S_OK, {0x13, 0, 0}}, E_FAIL},
        {{S_OK, {0x59, 0}}, E_FAIL},
        {{test::kTimeout, {}}, test::kTimeout},
    };
    for (const auto& c : cases) {
        connection->script = {c.answer};
        std::vector<BYTE> reply;
        EXPECT_EQ(oldExchange(connection.Get(), request, kRequestTimeout, reply), c.hr);
    }
    EXPECT_EQ(connection->capacities.back(), kOldReplyCapacity);
    Packet tooLong = oldRequest(OldOp::RemoveFile);
    tooLong.name(std::string(255, 'n'));
    std::vector<BYTE> reply;
    EXPECT_EQ(oldExchange(connection.Get(), tooLong, kRequestTimeout, reply), ORVEL_E_EFS_PATH_TOO_LONG);
}

// The older status maps to 0x80042064 + status, so 255 gives 0x80042163. EFS2 errnos map to
// 0x800420C8 + errno, so 3 gives 0x800420CB.
TEST(EfsErrorsTest, RangesAreTheSystems)
{
    EXPECT_EQ(mapOldStatus(1), VEMO_HRESULT(0x80042065u));
    EXPECT_EQ(mapOldStatus(255), VEMO_HRESULT(0x80042163u));
    EXPECT_EQ(mapEfs2Errno(3), VEMO_HRESULT(0x800420CBu));
    EXPECT_EQ(lowWord(mapOldStatus(10)), 0x206E);
}

} // namespace
} // namespace vemo::phone::efs
