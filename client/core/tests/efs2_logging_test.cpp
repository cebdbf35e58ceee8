// The EFS2, phone-logging and message-dump methods of the command object
// without a phone: replies come from a fake server connection, so every
// hostile or odd answer a phone could give is one lambda away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "client/core/tests/fake_vemo_server.h"
#include "client/core/tests/log_lines.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the value low byte first at the given offset. It grows the vector with zeros when needed,
// so putU32(v, v.size(), x) appends.
void putU32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    if (bytes.size() < at + 4) {
        bytes.resize(at + 4, 0);
    }
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Reads four bytes low byte first. The caller must make sure four bytes exist at the offset.
std::uint32_t u32At(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
}

// An EFS2 reply: the request's header and 32-bit fields from byte 4 on.
Bytes efsReply(const Bytes& request, const std::vector<std::uint32_t>& fields)
{
    // The request must have at least four bytes, and the fields start right after its header. For
    // example, fields {7, 0} give an 12-byte reply.
    Bytes reply(request.begin(), request.begin() + 4);
    std::size_t at = 4;
    for (const std::uint32_t field : fields) {
        putU32(reply, at, field);
        at += 4;
    }
    return reply;
}

// An EFS request starts 75, 19, followed by its 16-bit command, low byte first. Anything shorter
// than four bytes is not one.
bool isEfs(const Bytes& request, std::uint16_t command)
{
    return request.size() >= 4 && request[0] == 75 && request[1] == 19 && (request[2] | request[3] << 8) == command;
}

std::size_t countEfs(const std::vector<Bytes>& requests, std::uint16_t command)
{
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const Bytes& r) { return isEfs(r, command); }));
}

// Same arrangement as the other test file. Server and log are declared first, so they outlive the
// command object.
class CommandFamilyTest : public ::testing::Test {
protected:
    CommandFamilyTest() { log.attach(diag.TextLog()); }

    FakeVemoServer server;
    LogLines log;
    Diag_FTM diag{&server, 5};
};

// --- EFS2 ---------------------------------------------------------------------

struct Listed {
    std::string path;
    unsigned kind;
    std::uint32_t size;
};
// A plain callback cannot capture, so the entries go through this global. Each test that uses it
// sets it first and resets it to nullptr afterwards.
std::vector<Listed>* g_listed = nullptr;

// Matches the callback form ConfigureEfsCallbacks takes. It keeps only the name, kind and size and
// ignores the other arguments.
unsigned char recordEntry(const char* name, uint8_t kind, uint16_t, uint8_t, uint8_t, uint32_t, uint32_t size, void*)
{
    g_listed->push_back({name, kind, size});
    return 1;
}

// A phone folder of the given entries (phone type, name); `failReads` read
// requests fail first.
std::function<std::optional<Bytes>(const Bytes&)>
folderPhone(std::vector<std::pair<std::uint32_t, std::string>> entries, int failReads = 0)
{
    // Mutable, so that failReads counts down across calls to the same answer.
    return [entries, failReads](const Bytes& request) mutable -> std::optional<Bytes> {
        if (isEfs(request, 11)) {
            return efsReply(request, {7, 0});
        }
        if (isEfs(request, 13)) {
            return efsReply(request, {0});
        }
        if (!isEfs(request, 12)) {
            return std::nullopt;
        }
        // Read requests carry a 1-based sequence number at byte 8: sequence 1 gives entries[0].
        const std::uint32_t sequence = u32At(request, 8);
        if (failReads > 0) {
            --failReads;
            // The third field, 5, is the read's error number, so these replies fail the read.
            return efsReply(request, {7, sequence, 5});
        }
        // One step past the last entry the reply carries type 0 and an empty name, which ends the
        // listing.
        const bool past = sequence > entries.size();
        Bytes reply = efsReply(request,
            {7, sequence, 0, past ? 0 : entries[sequence - 1].first, 0, 100 + sequence, 0, 0, 0x5000 + sequence});
        const std::string name = past ? "" : entries[sequence - 1].second;
        reply.insert(reply.end(), name.begin(), name.end());
        reply.push_back(0);
        return reply;
    };
}

// Phone types are mapped to kinds as follows: 0 becomes 1, 1 becomes 0, 2 stays 2, and 7 becomes
// 0. Paths are joined with one "/" between folder and name. A folder that already ends in "/", or
// a name that already starts with one, does not get a second separator.
TEST_F(CommandFamilyTest, ListingsJoinPathsAndMapEntryKinds)
{
    std::vector<Listed> listed;
    g_listed = &listed;
    // Only the third callback, the one for directory entries, is set.
    diag.ConfigureEfsCallbacks(nullptr, nullptr, recordEntry);
    server.answer = folderPhone({{0, "file"}, {1, "folder"}, {2, "link"}, {7, "/odd"}});

    ASSERT_TRUE(diag.EFS2_DIAG_ENUM_DIR(""));
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].path, "/file");
    EXPECT_EQ(listed[0].kind, 1u);
    EXPECT_EQ(listed[1].kind, 0u);
    EXPECT_EQ(listed[2].kind, 2u);
    EXPECT_EQ(listed[3].path, "/odd"); // no separator before a name that has one
    EXPECT_EQ(listed[3].kind, 0u);
    EXPECT_EQ(listed[1].size, 102u);
    // The empty path opens the root.
    EXPECT_EQ(Bytes(server.requests[0].begin() + 4, server.requests[0].end()), (Bytes{'/', 0}));
    EXPECT_TRUE(log.has(LOG_RET, " EFS DIR - '/file' 101 bytes"));

    listed.clear();
    ASSERT_TRUE(diag.EFS2_DIAG_ENUM_DIR("/d"));
    EXPECT_EQ(listed[0].path, "/d/file");
    EXPECT_EQ(listed[3].path, "/d/odd");
    listed.clear();
    ASSERT_TRUE(diag.EFS2_DIAG_ENUM_DIR("/d/"));
    EXPECT_EQ(listed[0].path, "/d/file");
    g_listed = nullptr;
}

// Five failed reads end the listing after five read requests. The folder is still closed with
// exactly one close request, and the failure is logged.
TEST_F(CommandFamilyTest, AListingThatGivesUpClosesTheFolder)
{
    server.answer = folderPhone({{0, "a"}}, 5);
    EXPECT_FALSE(diag.EFS2_DIAG_ENUM_DIR("/d"));
    EXPECT_EQ(countEfs(server.requests, 12), 5u);
    EXPECT_EQ(countEfs(server.requests, 13), 1u);
    EXPECT_TRUE(log.has(LOG_RET, "SARN_EfsDirectory( sFolderPath = /d ) - Failed"));

    // Four failures are retried through.
    server.requests.clear();
    // With four failures the fifth read succeeds and the listing completes.
    server.answer = folderPhone({{0, "a"}}, 4);
    EXPECT_TRUE(diag.EFS2_DIAG_ENUM_DIR("/d"));
}

// These five return the exchange's success and fail when the phone's error number is not 0.
// Rename, chmod and access instead write the error number out and return true whenever the phone
// answered.
TEST_F(CommandFamilyTest, SingleRequestsFailOnThePhonesErrorNumberWhereTheyHandNoneOut)
{
    struct Case {
        const char* name;
        std::function<bool(Diag_FTM&)> call;
    };
    std::uint32_t error = 0;
    char target[SARN_EFS2_STRING_SIZE];
    const Case refusing[] = {
        {"unlink", [](Diag_FTM& d) { return d.EFS2_DIAG_UNLINK("/f"); }},
        {"rmdir", [](Diag_FTM& d) { return d.EFS2_DIAG_RMDIR("/d"); }},
        {"create link", [](Diag_FTM& d) { return d.EFS2_DIAG_CREATE_LINK("/l", "/f"); }},
        {"mkdir", [](Diag_FTM& d) { return d.EFS2_DIAG_MKDIR("/d"); }},
        {"read link", [&](Diag_FTM& d) { return d.EFS2_DIAG_READ_LINK("/l", target); }},
    };
    for (const std::uint32_t phoneError : {0u, 2u}) {
        // The answer captures the loop variable by reference, so each pass sends that pass's error
        // number.
        server.answer = [&](const Bytes& r) { return efsReply(r, {phoneError}); };
        for (const Case& c : refusing) {
            EXPECT_EQ(c.call(diag), phoneError == 0) << c.name << " " << phoneError;
        }
    }
    EXPECT_TRUE(log.has(LOG_RET, "SARN_EFS2_DIAG_MKDIR() - Results mkdir_rsp.errnum = 2"));
    // A reply of the header alone holds no error number: unlink, rmdir and
    // create link take it as the exchange's success.
    server.answer = [&](const Bytes& r) { return efsReply(r, {}); };
    for (const Case& c : refusing) {
        const std::string name = c.name;
        EXPECT_EQ(c.call(diag), name == "unlink" || name == "rmdir" || name == "create link") << c.name;
    }
    // These hand the error number out and succeed whenever the phone answered.
    server.answer = [&](const Bytes& r) { return efsReply(r, {2}); };
    EXPECT_TRUE(diag.EFS2_DIAG_RENAME("/a", "/b", &error));
    EXPECT_EQ(error, 2u);
    error = 0;
    EXPECT_TRUE(diag.EFS2_DIAG_CHMOD(0644, "/a", &error));
    EXPECT_EQ(error, 2u);
    // The octal mode 0644 is 0x1A4. It is sent as A4 01, followed by two zero bytes and the path
    // with its terminating zero.
    EXPECT_EQ(server.requests.back(), (Bytes{75, 19, 18, 0, 0xA4, 1, 0, 0, '/', 'a', 0}));
    error = 0;
    EXPECT_TRUE(diag.EFS2_DIAG_ACCESS(4, "/a", &error));
    EXPECT_EQ(error, 2u);
    // A path that cannot fit the request is not sent without it.
    server.requests.clear();
    // A 5000-character path is refused before any request is made.
    const std::string huge(5000, 'p');
    EXPECT_FALSE(diag.EFS2_DIAG_UNLINK(huge.c_str()));
    EXPECT_TRUE(server.requests.empty());
}

// A 300-character text is cut to SARN_EFS2_STRING_SIZE - 1 characters plus a terminator. The
// canary bytes after the buffer must still hold '#', which proves nothing was written past the
// buffer.
TEST_F(CommandFamilyTest, TextsFromRepliesAreCutToTheDocumentedSize)
{
    const std::string longText(300, 'x');
    struct Guarded {
        char text[SARN_EFS2_STRING_SIZE];
        char canary[16];
    };
    // Puts the text at offset `at`, after the given fields, with zero padding in between.
    auto withText = [&](std::size_t at, std::vector<std::uint32_t> fields) {
        return [&, at, fields](const Bytes& r) {
            Bytes reply = efsReply(r, fields);
            reply.resize(at, 0);
            reply.insert(reply.end(), longText.begin(), longText.end());
            reply.push_back(0);
            return reply;
        };
    };
    Guarded out;
    auto check = [&](const char* name) {
        EXPECT_EQ(std::strlen(out.text), SARN_EFS2_STRING_SIZE - 1u) << name;
        for (const char c : out.canary) {
            EXPECT_EQ(c, '#') << name;
        }
    };

    // Both arrays are filled with '#', so any byte written past the text buffer changes the
    // canary.
    std::memset(&out, '#', sizeof out);
    server.answer = withText(8, {0});
    ASSERT_TRUE(diag.EFS2_DIAG_READ_LINK("/l", out.text));
    check("link target");

    std::memset(&out, '#', sizeof out);
    // Four header bytes and seven fields end at byte 32. Byte 32, left 0 by the padding, is read
    // as the type, which is why the 9 becomes 0. The name starts at byte 33.
    server.answer = withText(33, {0, 1, 2, 3, 4, 5, 6});
    std::uint8_t type = 9;
    ASSERT_TRUE(
        diag.EFS2_DIAG_DEV_INFO(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &type, out.text));
    check("device name");
    EXPECT_EQ(type, 0);

    std::memset(&out, '#', sizeof out);
    server.answer = withText(12, {EFS2_EXT_KIND_STRING, 300});
    EFS2_EXT_Kind_Enum kind = EFS2_EXT_KIND_INTEGER;
    ASSERT_TRUE(diag.EFS2_DIAG_EXTENDED_INFO(EFS2_EXT_QUERY_NAME, &kind, nullptr, out.text));
    EXPECT_EQ(kind, EFS2_EXT_KIND_STRING);
    check("extended information");

    // Kind 5 is not a valid kind, so extended information fails and logs it.
    server.answer = [](const Bytes& r) { return efsReply(r, {5, 1}); };
    EXPECT_FALSE(diag.EFS2_DIAG_EXTENDED_INFO(EFS2_EXT_QUERY_VERSION, &kind, nullptr, nullptr));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_EFS2_DIAG_EXTENDED_INFO( ) -- Error: invalid data return type"));
}

// A header and eleven fields make 48 bytes. The fourth field is not handed out: the ten outputs
// take fields 0 to 2 and 4 to 10. A reply of only three fields fails.
TEST_F(CommandFamilyTest, FileSystemStatusIsReadByItsLayout)
{
    server.answer = [](const Bytes& r) {
        Bytes reply = efsReply(r, {0, 1, 0x32736665, 0, 512, 1000, 900, 800, 16777216, 12, 4096});
        EXPECT_EQ(reply.size(), 48u);
        return reply;
    };
    std::uint32_t v[10] = {};
    ASSERT_TRUE(diag.EFS2_DIAG_STATFS("/", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]));
    const std::uint32_t expected[10] = {0, 1, 0x32736665, 512, 1000, 900, 800, 16777216, 12, 4096};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(v[i], expected[i]) << i;
    }
    server.answer = [](const Bytes& r) { return efsReply(r, {0, 1, 2}); };
    EXPECT_FALSE(diag.EFS2_DIAG_STATFS("/", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]));
}

// A phone with one stored file. Command 2 answers handle 3, and 19 answers a file-system status.
// Command 4 reads from the offset at byte 12, and command 5 writes the data that starts at byte
// 12. readReply and writeReply may change the read and write replies.
class TransferTest : public CommandFamilyTest {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemo-efs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // A phone with one file of `content`; `readReply` and `writeReply` may
    // change its answers.
    void phoneWith(Bytes content)
    {
        stored = std::move(content);
        server.answer = [this](const Bytes& r) -> std::optional<Bytes> {
            if (isEfs(r, 2)) {
                return efsReply(r, {3, 0});
            }
            if (isEfs(r, 3)) {
                return efsReply(r, {0});
            }
            if (isEfs(r, 19)) {
                return efsReply(r, {0, 1, 0, 0, 512, 1000, 900, 900, 0, 0, 0});
            }
            if (isEfs(r, 4)) {
                const std::uint32_t offset = u32At(r, 12);
                // At most 516 bytes per read. A 600-byte file reads as 516 bytes at offset 0, then
                // 84 at offset 516, then 0 at offset 600.
                const std::size_t count = offset < stored.size() ? std::min<std::size_t>(516, stored.size() - offset)
                                                                 : 0;
                Bytes reply = efsReply(r, {3, offset, static_cast<std::uint32_t>(count), 0});
                reply.insert(reply.end(), stored.begin() + offset, stored.begin() + offset + count);
                return readReply ? readReply(reply) : reply;
            }
            if (isEfs(r, 5)) {
                const std::uint32_t offset = u32At(r, 8);
                const std::size_t count = r.size() - 12;
                Bytes reply = efsReply(r, {3, offset, static_cast<std::uint32_t>(count), 0});
                return writeReply ? writeReply(reply) : reply;
            }
            return efsReply(r, {0});
        };
    }
    std::filesystem::path folder;
    Bytes stored;
    std::function<Bytes(Bytes)> readReply;
    std::function<Bytes(Bytes)> writeReply;
};

// A read whose reply claims 516 bytes but carries 100 fails and leaves an empty local file. For a
// 1024-byte source, a write whose counts exceed, undershoot or wrap what was sent fails. Each such
// write stops after five write requests and one close.
TEST_F(TransferTest, NonsenseCountsFromThePhoneFailTheTransfer)
{
    const std::string local = (folder / "out").string();
    phoneWith(Bytes(600, 0x11));
    // More bytes reported than the reply carries.
    readReply = [](Bytes reply) {
        putU32(reply, 12, 516);
        reply.resize(20 + 100);
        return reply;
    };
    EXPECT_FALSE(diag.EFS2_DIAG_READ_FILE(local.c_str(), "/f"));
    EXPECT_EQ(std::filesystem::file_size(local), 0u);

    const std::string source = (folder / "in").string();
    std::ofstream(source) << std::string(1024, 'w');
    for (const std::uint32_t reported : {600u, 0u, 0xFFFFFFFFu}) {
        server.requests.clear();
        writeReply = [reported](Bytes reply) {
            putU32(reply, 12, reported);
            return reply;
        };
        EXPECT_FALSE(diag.EFS2_DIAG_WRITE_FILE("/g", source.c_str())) << reported;
        EXPECT_EQ(countEfs(server.requests, 5), 5u) << reported;
        EXPECT_EQ(countEfs(server.requests, 3), 1u) << "the file is closed after a failed write";
    }
    EXPECT_TRUE(log.has(LOG_RET, "SARN_EfsWrite() - FAIL"));
}

// An empty local path stores the read file in the working directory under its phone name. A phone
// path that ends in "/" has no name, so the read fails.
TEST_F(TransferTest, AReadIntoAnEmptyLocalPathTakesTheFilesOwnName)
{
    phoneWith(Bytes(10, 0x22));
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    const bool read = diag.EFS2_DIAG_READ_FILE("", "/nv/item_files/rf_cal");
    // The directory is restored before any check, so a failing expectation cannot leave later
    // tests in the temporary folder.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(read);
    EXPECT_EQ(std::filesystem::file_size(folder / "rf_cal"), 10u);
    EXPECT_FALSE(diag.EFS2_DIAG_READ_FILE("", "/nv/"));
}

// The folder keeps its trailing slash, and a path without a slash has an empty folder. Traced
// lengths: "/", 60 characters and "/" make 62, so a 66-character name gives 128 and passes, while
// 67 gives 129 and fails. Under a short folder, a name may have 80 characters but not 81.
TEST(EfsNamesTest, SplitAndLegalNames)
{
    const std::tuple<const char*, const char*, const char*> splits[] = {{"/nv/item_files/rf", "/nv/item_files/", "rf"},
        {"rf", "", "rf"}, {"/", "/", ""}, {"", "", ""}};
    for (const auto& [path, folder, name] : splits) {
        std::string f;
        std::string n;
        Diag_FTM::EfsFnSplit(path, f, n);
        EXPECT_EQ(f, folder) << path;
        EXPECT_EQ(n, name) << path;
    }
    const std::string folder = "/" + std::string(60, 'f') + "/";
    EXPECT_TRUE(Diag_FTM::EfsIsLegalName(folder + std::string(66, 'a')));
    EXPECT_FALSE(Diag_FTM::EfsIsLegalName(folder + std::string(67, 'a'))) << "129 characters";
    EXPECT_TRUE(Diag_FTM::EfsIsLegalName("/d/" + std::string(80, 'a')));
    EXPECT_FALSE(Diag_FTM::EfsIsLegalName("/d/" + std::string(81, 'a')));
}

// --- phone logging ------------------------------------------------------------

// A phone whose log ranges give equipment 1 `lastItem` and whose mask of it
// is `mask`; it keeps what a set request sends.
struct MaskPhone {
    std::uint32_t lastItem = 20;
    Bytes mask = Bytes(3, 0);
    bool failRanges = false;
    // Requests that do not start with 115 are echoed. Log requests get their 8-byte header back
    // with status 0 at byte 8, and the operation is read from byte 4. Operation 1 gives a last
    // item per equipment, 16 of them from byte 12. Operation 3 keeps the mask sent from byte 16
    // and then answers as operation 4 does: equipment 1, its last item and the mask.
    std::optional<Bytes> operator()(const Bytes& r)
    {
        if (r.empty() || r[0] != 115) {
            return r;
        }
        Bytes reply(r.begin(), r.begin() + 8);
        putU32(reply, 8, 0);
        switch (u32At(r, 4)) {
        case 1:
            if (failRanges) {
                return Bytes{0x13};
            }
            for (std::uint32_t equipment = 0; equipment < 16; ++equipment) {
                putU32(reply, 12 + 4 * equipment, equipment == 1 ? lastItem : 0);
            }
            return reply;
        case 3: mask.assign(r.begin() + 16, r.end()); [[fallthrough]];
        case 4:
            putU32(reply, 12, 1);
            putU32(reply, 16, lastItem);
            reply.insert(reply.end(), mask.begin(), mask.end());
            return reply;
        }
        return reply;
    }
};

// Counts the set-mask requests, those with operation 3.
std::size_t setRequests(const std::vector<Bytes>& requests)
{
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
        [](const Bytes& r) { return r.size() >= 8 && r[0] == 115 && u32At(r, 4) == 3; }));
}

// Code 0x1005 is equipment 1 and item 5, which sets bit 5 of byte 0 (0x20). The set request is the
// 8-byte header, equipment, last item and a 3-byte mask: 19 bytes. Adding 0x1001 (bit 1) and
// 0x1010 (item 16, bit 0 of byte 2) to 0x20 gives 22 00 01.
TEST_F(CommandFamilyTest, LogCodesAreAddedToThePhonesMask)
{
    MaskPhone phone;
    // std::ref keeps a single phone object, so the mask it stores stays visible to the test.
    server.answer = std::ref(phone);
    ASSERT_TRUE(diag.DIAG_SetExtendedLogCode(1, 0x1005, 20));
    const Bytes& set = server.requests.back();
    ASSERT_EQ(set.size(), 8u + 11u);
    EXPECT_EQ(u32At(set, 8), 1u);
    EXPECT_EQ(u32At(set, 12), 20u);
    EXPECT_EQ(set[16], 0x20);
    EXPECT_FALSE(diag.DIAG_SetExtendedLogCode(1, 0x2005, 20)) << "another equipment's code";
    EXPECT_FALSE(diag.DIAG_SetExtendedLogCode(1, 0x1018, 20)) << "past the last item";

    const std::uint16_t codes[] = {0x1001, 0x1010};
    ASSERT_TRUE(diag.DIAG_AddExtendedLogCodes(1, codes, 2));
    EXPECT_EQ(phone.mask, (Bytes{0x22, 0x00, 0x01}));
    EXPECT_TRUE(diag.Listener().IsLoggingEnabled());

    // A code the phone logs already sends no set request.
    diag.DIAG_SetPhoneLoggingState(false);
    server.requests.clear();
    ASSERT_TRUE(diag.DIAG_AddExtendedLogCode(1, 0x1005));
    EXPECT_EQ(setRequests(server.requests), 0u);
    EXPECT_TRUE(diag.Listener().IsLoggingEnabled());

    ASSERT_TRUE(diag.DIAG_ClearAllLogCodes(1));
    EXPECT_EQ(phone.mask, Bytes(3, 0));
}

// Adding codes and clearing them both fail when the ranges cannot be read, and both log it. They
// fail too when the last item is too large for the mask, or when the code belongs to another
// equipment. In none of these cases is a set request sent or logging switched on.
TEST_F(CommandFamilyTest, AddingLogCodesFailsWhenTheMaskCannotBeKnown)
{
    MaskPhone phone;
    server.answer = std::ref(phone);
    phone.failRanges = true;
    EXPECT_FALSE(diag.DIAG_AddExtendedLogCode(1, 0x1001));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_DIAG_AddExtendedLogCodes() -- failed to get log range"));
    EXPECT_FALSE(diag.DIAG_ClearAllLogCodes(1));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_DIAG_ClearAllLogCodes() -- failed to get log range"));

    phone.failRanges = false;
    phone.lastItem = 4096; // would not fit a 512-byte mask
    EXPECT_FALSE(diag.DIAG_AddExtendedLogCode(1, 0x1001));
    EXPECT_FALSE(diag.DIAG_ClearAllLogCodes(1));

    phone.lastItem = 20;
    EXPECT_FALSE(diag.DIAG_AddExtendedLogCode(1, 0x2001)) << "another equipment's code";
    EXPECT_EQ(setRequests(server.requests), 0u);
    EXPECT_FALSE(diag.Listener().IsLoggingEnabled());
}

// Layout: 121, 0, the argument count and 0, eight bytes 1 to 8, the line number 0x2A (42) as 16
// bits, 21 as 16 bits, and 0x10 as 32 bits at byte 16. Then come the 32-bit arguments and two
// zero-terminated texts, first the format and then the file name.
Bytes extendedMessage(const std::string& format, const std::string& file, std::vector<std::uint32_t> arguments)
{
    Bytes packet{121, 0, static_cast<unsigned char>(arguments.size()), 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x2A, 0, 21, 0};
    putU32(packet, 16, 0x10);
    for (const std::uint32_t argument : arguments) {
        putU32(packet, packet.size(), argument);
    }
    packet.insert(packet.end(), format.begin(), format.end());
    packet.push_back(0);
    packet.insert(packet.end(), file.begin(), file.end());
    packet.push_back(0);
    return packet;
}

// A 150-character format and a 120-character file name both come out as 99 characters. Argument
// slots the packet does not fill read 0. A null output fails the parse.
TEST_F(CommandFamilyTest, ExtendedMessagesAreParsedWithinTheirPacket)
{
    const Bytes packet = extendedMessage(std::string(150, 'f'), std::string(120, 'n'), {7, 8});
    ExtendedMessage message;
    ASSERT_TRUE(diag.DIAG_ParseExtendedMessage(packet.data(), static_cast<unsigned short>(packet.size()), &message));
    EXPECT_EQ(std::string(message.sFormat), std::string(99, 'f'));
    EXPECT_EQ(std::string(message.sFileName), std::string(99, 'n'));
    EXPECT_EQ(message.iArgs[1], 8u);
    EXPECT_EQ(message.iArgs[2], 0u);
    // Cut anywhere, nothing past the cut is read (an exact-size copy lets
    // the address sanitizer see it).
    for (std::size_t size = 1; size < packet.size(); ++size) {
        const Bytes cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
        diag.DIAG_ParseExtendedMessage(cut.data(), static_cast<unsigned short>(cut.size()), &message);
    }
    EXPECT_FALSE(diag.DIAG_ParseExtendedMessage(packet.data(), static_cast<unsigned short>(packet.size()), nullptr));
}

class QueueTest : public CommandFamilyTest {
protected:
    // Switches logging on first, then hands a copy of the packet to the listener, because
    // messageReceived takes a non-const pointer.
    void queue(const Bytes& packet)
    {
        diag.Listener().SetLoggingEnabled(true);
        Bytes copy = packet;
        diag.Listener().messageReceived(static_cast<long>(copy.size()), copy.data(), 0, 0, 0, 0);
    }
    // Returns 0 when the size call fails, since its result is ignored.
    std::uint32_t queued()
    {
        std::uint32_t size = 0;
        diag.DIAG_GetPhoneLogQueueSize(&size);
        return size;
    }
};

// A buffer too small for the 20-byte packet fails, but the call still reports the size needed and
// leaves the packet queued. Once the queue is empty, the next read fails and the size call writes
// 0 and fails.
TEST_F(QueueTest, ThePhoneLogReaderHonoursItsBufferSize)
{
    const Bytes logPacket{16, 0, 20, 0, 20, 0, 0x7C, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    queue(logPacket);
    unsigned short size = 0;
    unsigned char small[8];
    EXPECT_FALSE(diag.DIAG_GetNextPhoneLog(&size, small, sizeof small));
    EXPECT_EQ(size, logPacket.size());
    EXPECT_EQ(queued(), 1u) << "a packet that does not fit stays queued";
    unsigned char buffer[SARN_MAX_PACKET_SIZE];
    ASSERT_TRUE(diag.DIAG_GetNextPhoneLog(&size, buffer, sizeof buffer));
    EXPECT_EQ(Bytes(buffer, buffer + size), logPacket);
    EXPECT_FALSE(diag.DIAG_GetNextPhoneLog(&size, buffer, sizeof buffer));
    std::uint32_t count = 7;
    EXPECT_FALSE(diag.DIAG_GetPhoneLogQueueSize(&count));
    EXPECT_EQ(count, 0u);
}

// Packets before the match are taken from the queue along with it, and arguments the message lacks
// come back 0. A match at the front leaves the two later packets queued. "Done" does not match
// "Done %d %d", and null argument outputs are accepted.
TEST_F(QueueTest, FindingADebugMessageTakesPacketsUpToTheMatch)
{
    const Bytes other = extendedMessage("Other %d", "a.c", {1});
    const Bytes logPacket{16, 0, 8, 0, 8, 0, 0x05, 0x10, 0, 0};
    const Bytes match = extendedMessage("Done %d %d", "b.c", {7, 8});
    for (const Bytes& packet : {other, logPacket, match}) {
        queue(packet);
    }
    bool found = false;
    std::uint32_t arguments[3] = {1, 1, 1};
    ASSERT_TRUE(diag.DIAG_FindDebugMessage("Done %d %d", &found, &arguments[0], &arguments[1], &arguments[2]));
    EXPECT_TRUE(found);
    EXPECT_EQ(arguments[0], 7u);
    EXPECT_EQ(arguments[1], 8u);
    EXPECT_EQ(arguments[2], 0u);
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(log.has(LOG_RET, "SARN_DIAG_FindDebugMessage() found match with arguments: 7, 8, 0"));

    for (const Bytes& packet : {match, other, logPacket}) {
        queue(packet);
    }
    ASSERT_TRUE(diag.DIAG_FindDebugMessage("Done %d %d", &found, nullptr, nullptr, nullptr));
    EXPECT_TRUE(found);
    EXPECT_EQ(queued(), 2u);
    ASSERT_TRUE(diag.DIAG_FindDebugMessage("Done", &found, nullptr, nullptr, nullptr));
    EXPECT_FALSE(found);
}

// A streaming message: 31, quantity, drop count, total, level, file, line,
// format, three codes (79 bytes).
Bytes streamingMessage(const std::string& file, const std::string& format)
{
    // Offsets follow the layout above. The file name takes 13 bytes from 12, and the line number
    // is the 16-bit value at 25, so 0x99 prints as 153. The format takes 40 bytes from 27. The
    // three codes are at 67, 71 and 75, so CODE3 prints 13.
    Bytes packet(79, 0);
    packet[0] = 31;
    packet[1] = 1;
    packet[3] = 0x44;
    packet[11] = 2;
    std::memcpy(packet.data() + 12, file.data(), std::min<std::size_t>(file.size(), 13));
    packet[25] = 0x99;
    std::memcpy(packet.data() + 27, format.data(), std::min<std::size_t>(format.size(), 40));
    putU32(packet, 67, 11);
    putU32(packet, 71, 12);
    putU32(packet, 75, 13);
    return packet;
}

// The extended message's %d is filled with its argument in decimal (0x41414141 prints as
// 1094795585), while %s and %n stay as text. The streaming message's format is printed as it is.
// The log packet prints the code from bytes 6 and 7 (0x117C) and the length from byte 2, and 96
// prints as an event. Each of the four messages gets one raw-data line, and a dump of the empty
// queue fails.
TEST_F(QueueTest, TheDumpDecodesEachKindAndNeverRunsThePhonesFormat)
{
    queue(extendedMessage("at %d %s%n%n", "evil.c", {0x41414141}));
    queue(streamingMessage("stream.c", "%s %n %x"));
    queue({16, 0, 24, 0, 24, 0, 0x7C, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x10, 3});
    queue({96, 4, 0, 1, 2});
    ASSERT_TRUE(diag.DumpAsyncMessageToTextLog(LOG_ASYNC, false, true, true));
    EXPECT_TRUE(log.has(LOG_ASYNC, "Debug Msg: 21.16 - evil.c-42\tat 1094795585 %s%n%n"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "\nFMT_STRING: %s %n %x"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "\nFILE_NAME: stream.c"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "\nLINE_NUMBER: 153"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "\nCODE3: 13"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "Log Message 0x117C detected, length 24 bytes\n\n"));
    EXPECT_TRUE(log.has(LOG_ASYNC, "\nEvent Detected."));
    EXPECT_EQ(log.starting(LOG_ASYNC, "ASYNC Raw DATA: ").size(), 4u);
    EXPECT_FALSE(diag.DumpAsyncMessageToTextLog(LOG_ASYNC, false, true, true)) << "the queue is empty";
}

// Each prefix of each message, from empty (passed as nullptr) to whole, is dumped and must
// succeed. A streaming message cut short still prints an empty file name, and the 0xEE byte prints
// as an unknown type.
TEST_F(QueueTest, EveryFixedOffsetOfADumpedMessageIsBoundedByIt)
{
    const Bytes messages[] = {
        streamingMessage("s.c", "fmt"),
        extendedMessage("x %d", "f.c", {1, 2, 3}),
        {16, 0, 24, 0, 24, 0, 0x7C, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x10, 3},
        {96, 4, 0, 1, 2},
        {0xEE},
    };
    for (const Bytes& message : messages) {
        for (std::size_t size = 0; size <= message.size(); ++size) {
            // An exact-size copy: a read past it is the address sanitizer's.
            const Bytes cut(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_TRUE(diag.AddUserAsyncLogMessageToTextLog(LOG_ASYNC, cut.empty() ? nullptr : cut.data(),
                static_cast<unsigned short>(cut.size()), true, false));
        }
    }
    EXPECT_TRUE(log.has(LOG_ASYNC, "\nFILE_NAME: "));
    EXPECT_TRUE(log.has(LOG_ASYNC, "\nWarning: Unknown Type"));
}

// The EFS file functions answer 0, the phone's error number negated, or
// the library's own answers for no usable reply and an unusable local file.
TEST(EfsFileFunctionTest, AnswersAreThePhonesErrorNumbers)
{
    FakeVemoServer server;
    // Built as the front-end build; the results checked here do not depend on that.
    Diag_FTM diag{&server, 5, SarnBuild::Frontends};
    char pattern[] = "/tmp/vemo-efs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    std::ofstream(folder / "empty.bin").close();
    std::ofstream(folder / "data.bin", std::ios::binary) << "0123456789";
    const std::string local = (folder / "data.bin").string();

    struct Case {
        const char* what;
        std::function<std::optional<Bytes>(const Bytes&)> answer;
        std::int32_t expected; // of open, close, the space query and a write
    };
    const Case cases[] = {
        {"accepted",
            [](const Bytes& r) {
                if (isEfs(r, 19)) {
                    // The available space is the block size (512) times the available block count
                    // (900): 460800.
                    return efsReply(r, {0, 1, 0, 0, 512, 1000, 900, 900});
                }
                // The write's reply: handle, offset, count, error.
                return isEfs(r, 5) ? efsReply(r, {3, 0, 10, 0}) : efsReply(r, {isEfs(r, 2) ? 3u : 0u, 0});
            },
            0},
        {"refused with 28",
            [](const Bytes& r) {
                // Open answers the handle 0xFFFFFFFF with error 28. Every other request answers 28
                // in its first field, which comes back as -28.
                return efsReply(r, {isEfs(r, 2) ? 0xFFFFFFFFu : 28u, 28});
            },
            -28},
        {"a reply without the error number", [](const Bytes& r) { return Bytes(r.begin(), r.begin() + 4); },
            Diag_FTM::kEfsNoAnswer},
        {"no reply", [](const Bytes&) { return std::nullopt; }, Diag_FTM::kEfsNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.answer = c.answer;
        std::uint32_t handle = 0;
        EXPECT_EQ(diag.EFS2FileOpen("/f", 577, 438, &handle), c.expected);
        EXPECT_EQ(diag.EFS2FileClose(3), c.expected);
        std::uint64_t available = 7;
        EXPECT_EQ(diag.StatFSAvailSpace("/f", &available), c.expected);
        EXPECT_EQ(available, c.expected == 0 ? 512u * 900u : 7u);
        if (c.expected != Diag_FTM::kEfsNoAnswer) {
            // A refused space query lets the write go on (its answer is
            // unknown); the refused open then ends it with its number.
            EXPECT_EQ(diag.PerformEFS2WriteOp("/f", local.c_str(), 0, 0), c.expected);
        }
    }
    // Local files: a missing one, a size beyond the file; an empty one is
    // written without a request.
    server.requests.clear();
    // A missing file, or an offset of 1 with a size of 11 in a 10-byte file, fails before the
    // phone is involved. An empty file answers 0 without sending any request.
    EXPECT_EQ(diag.PerformEFS2WriteOp("/f", (folder / "missing").c_str(), 0, 0), Diag_FTM::kEfsLocalFileError);
    EXPECT_EQ(diag.PerformEFS2WriteOp("/f", local.c_str(), 1, 11), Diag_FTM::kEfsLocalFileError);
    EXPECT_EQ(diag.PerformEFS2WriteOp("/f", (folder / "empty.bin").c_str(), 0, 0), 0);
    EXPECT_TRUE(server.requests.empty());
    // A read refused on its first block answers the phone's number.
    server.answer = [](const Bytes& r) { return efsReply(r, {3, 0, 0, 5}); };
    std::uint32_t size = 0;
    // The error field 5 in the first block's reply comes back as -5. A local path inside folders
    // that do not exist is a local-file error.
    EXPECT_EQ(diag.EFS2ReadEntireFile(3, &size, (folder / "read.bin").c_str()), -5);
    EXPECT_EQ(diag.EFS2ReadEntireFile(3, &size, (folder / "no" / "such" / "folder").c_str()),
        Diag_FTM::kEfsLocalFileError);
    std::filesystem::remove_all(folder);
}

// The whole-file read and write are named as each build names them in its
// text log (the front ends' names the command object's method); only the
// main build writes their result line.
TEST(EfsFileFunctionTest, EachBuildNamesTheWholeFileCallsItsOwnWay)
{
    struct Case {
        SarnBuild build;
        std::vector<std::string> lines;
        const char* absent;
    };
    // Main writes SARN_ call lines and a FAIL result for each, and no Diag_FTM:: name. Frontends
    // writes the command object's method names and no FAIL lines.
    const Case cases[] = {
        {SarnBuild::Main,
            {"SARN_EfsRead( sLocalFile = /l, sEFS_File = /r)", "SARN_EfsRead() - FAIL",
                "SARN_EfsWrite( sLocalFile = /missing/w, sEFS_File = /w)", "SARN_EfsWrite() - FAIL"},
            "Diag_FTM::"},
        {SarnBuild::Frontends,
            {"Diag_FTM::EFS2_DIAG_READ_FILE( sLocalFile = /l, sEFS_File = /r)",
                "Diag_FTM::EFS2_DIAG_WRITE_FILE( sLocalFile = /missing/w, sEFS_File = /w)"},
            "() - FAIL"},
    };
    char pattern[] = "/tmp/vemo-efs-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        FakeVemoServer server;
        // No answer at all, so both calls fail and any result line is a FAIL line.
        server.answer = [](const Bytes&) { return std::nullopt; };
        Diag_FTM diag{&server, 5, c.build};
        const std::string path = (folder / (c.build == SarnBuild::Main ? "main.txt" : "frontends.txt")).string();
        // The real text log is written to a file, with every category enabled, so the file holds
        // the exact text each build writes.
        diag.TextLog().SetFileName(path);
        diag.TextLog().SetCategoryMask(0xFFFF);
        diag.TextLog().EnableLogging(true);
        ASSERT_TRUE(diag.TextLog().StartLog());
        EXPECT_FALSE(diag.EFS2_DIAG_READ_FILE("/l", "/r"));
        EXPECT_FALSE(diag.EFS2_DIAG_WRITE_FILE("/w", "/missing/w"));
        diag.TextLog().StopLog();

        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        // Each line is searched from where the previous one was found, so the lines must also
        // appear in this order.
        for (const std::string& line : c.lines) {
            at = text.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << text;
        }
        EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
    std::filesystem::remove_all(folder);
}

} // namespace
