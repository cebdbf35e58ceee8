// The EFS module against the simulated phone in both protocols: the probe,
// transfers with their block sizes, the free-space check before a write, a
// short write resumed, iteration statuses, free space over memory cards and
// RemoveTree of a nested folder.
#include <gtest/gtest.h>

#include <fstream>

#include "com/bstr.h"
#include "com/memory_stream.h"
#include "com/tests/temporary_folder.h"
#include "phone/efs/COrvelModEfs.h"
#include "phone/efs/efs_errors.h"
#include "phone/efs/tests/sim_port.h"
#include "platform/time_scale.h"

namespace vemo::phone::efs {
namespace {

using sim::Bytes;

// Byte i is (i*31 + 7) mod 256, for example 7, 38, 69 for i = 0, 1, 2. Because 31 is odd, the
// values do not repeat within 256 bytes, so a block sent or read at the wrong offset shows up as a
// mismatch.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}

// The Write is skipped for empty content. The stream position is left after the written bytes.
com::ComPtr<IStream> streamWith(const Bytes& content)
{
    com::ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()), S_OK);
    ULONG written = 0;
    if (!content.empty()) {
        EXPECT_EQ(stream->Write(content.data(), static_cast<ULONG>(content.size()), &written), S_OK);
    }
    return stream;
}

// Seeks to 0 before reading, so the result does not depend on where the module left the stream
// position. The Read result is not checked; a short read leaves zeros at the end.
Bytes contentOf(IStream* stream)
{
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    Bytes bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (!bytes.empty()) {
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    }
    return bytes;
}

// A null enumerator gives an empty list. The loop stops at the first Next that is not S_OK, and
// each BSTR is freed after it is copied.
std::vector<std::string> namesOf(IEnumOrvelNames* names)
{
    std::vector<std::string> result;
    BSTR name = nullptr;
    while (names != nullptr && names->Next(1, &name, nullptr) == S_OK) {
        result.emplace_back(com::bstrView(name));
        SysFreeString(name);
    }
    return result;
}

class EfsModuleTest : public ::testing::Test {
protected:
    // Scales platform time down a thousandfold so that waits in the module, such as the retry
    // back-off, finish quickly.
    void SetUp() override { platform::setTimeScale(0.001); }

    // Each call replaces both the port and the module. Loops that call start again therefore get a
    // fresh simulated phone and a new module.
    void start(sim::PhoneConfig config)
    {
        ASSERT_EQ(com::makeObject(&port), S_OK);
        port->start(std::move(config));
        ASSERT_EQ(com::makeObject(&module), S_OK);
        ASSERT_EQ(module->put_Port(port.Get()), S_OK);
    }
    sim::PhoneConfig config(sim::EfsProtocol protocol)
    {
        sim::PhoneConfig result;
        result.efsProtocol = protocol;
        return result;
    }
    // Requests whose first bytes are `prefix`.
    std::vector<Bytes> sent(const Bytes& prefix) const
    {
        std::vector<Bytes> result;
        for (auto& request : port->requests()) {
            if (request.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), request.begin())) {
                result.push_back(request);
            }
        }
        return result;
    }
    void put(const std::string& path, const Bytes& content)
    {
        // Writes straight into the simulated file system, sending no request through the module. 0
        // is the sim's success code.
        EXPECT_EQ(port->engine->withPhone([&](sim::PhoneState& phone) { return phone.efs.putFile(path, content); }), 0u)
            << path;
    }
    void folder(const std::string& path)
    {
        EXPECT_EQ(port->engine->withPhone([&](sim::PhoneState& phone) { return phone.efs.makeFolder(path, 0777); }), 0u)
            << path;
    }
    // The attributes, date and size the module reads for `path`.
    void expectAttributes(const char* path, EfsFileAttributes expected, ULONG expectedDate, ULONG expectedSize)
    {
        EfsFileAttributes attributes{};
        ULONG date = 0;
        ULONG size = 0;
        ASSERT_EQ(module->GetFileAttributes(com::Bstr(path).get(), &attributes, &date, &size), S_OK) << path;
        EXPECT_EQ(attributes.attribute_mask, expected.attribute_mask) << path;
        EXPECT_EQ(attributes.buffering_option, expected.buffering_option) << path;
        EXPECT_EQ(attributes.cleanup_option, expected.cleanup_option) << path;
        EXPECT_EQ(date, expectedDate) << path;
        EXPECT_EQ(size, expectedSize) << path;
    }
    std::optional<Bytes> fileOnPhone(const std::string& path)
    {
        return port->engine->withPhone([&](sim::PhoneState& phone) { return phone.efs.fileContent(path); });
    }

    com::ComPtr<com::ComObject<test::SimPort>> port;
    com::ComPtr<com::ComObject<COrvelModEfs>> module;
};

TEST_F(EfsModuleTest, TheProbeFindsTheKindAndAPhoneWithoutFileSystemRefuses)
{
    const std::pair<sim::EfsProtocol, FsKind> cases[] = {
        {sim::EfsProtocol::Efs2, FsKind::Efs2},
        {sim::EfsProtocol::Old, FsKind::Old},
        {sim::EfsProtocol::None, FsKind::None},
    };
    // start runs for each case, so each probe runs on a fresh phone and module.
    for (const auto& [protocol, kind] : cases) {
        start(config(protocol));
        EXPECT_EQ(module->kind(), kind);
        LONG supported = -1;
        EXPECT_EQ(module->get_EFS2IsSupported(&supported), S_OK);
        EXPECT_EQ(supported, kind == FsKind::Efs2 ? 1 : 0);
    }
    // No file system: create and remove report the failure, nothing is sent.
    const auto before = port->requests().size();
    EXPECT_EQ(module->CreateDir(com::Bstr("/a").get()), E_FAIL);
    EXPECT_EQ(module->RemoveFile(com::Bstr("/a").get()), E_FAIL);
    EXPECT_EQ(module->RemoveDir(com::Bstr("/a").get()), E_FAIL);
    EXPECT_EQ(port->requests().size(), before);
    auto stream = streamWith({});
    ULONG size = 0;
    EXPECT_EQ(module->ReadFile(com::Bstr("/a").get(), &size, stream.Get()), E_FAIL);
    // A null port fails and leaves the module without a file system.
    EXPECT_EQ(module->put_Port(nullptr), E_POINTER);
    LONG has = 1;
    EXPECT_EQ(module->get_HasEfs(&has), E_FAIL);
    EXPECT_EQ(has, 0);
}

TEST_F(EfsModuleTest, OlderProtocolWritesIn256ByteBlocksAndReadsBack)
{
    start(config(sim::EfsProtocol::Old));
    // 300 bytes go out as one full 256-byte block followed by a 44-byte block.
    const Bytes content = pattern(300);
    auto stream = streamWith(content);
    EXPECT_EQ(module->WriteFile(com::Bstr("/f").get(), 0, EfsFileAttributes{0x12, 3, 4}, stream.Get()), S_OK);
    const auto writes = sent({0x59, 5});
    ASSERT_EQ(writes.size(), 2u);
    // First block: sequence 0, more 1, mode, size 300, attributes, name, 256 bytes.
    EXPECT_EQ(writes[0][2], 0);
    EXPECT_EQ(writes[0][3], 1);
    // The name field for "/f" takes 4 bytes: the length byte 3, the two characters and the NUL.
    EXPECT_EQ(writes[0].size(), 2u + 2 + 9 + 4 + 2 + 256);
    // The second block has sequence 1, "more" 0 and a little-endian length of 44 (300 - 256),
    // followed by the 44 data bytes.
    EXPECT_EQ(Bytes(writes[1].begin(), writes[1].begin() + 6), (Bytes{0x59, 5, 1, 0, 44, 0}));
    EXPECT_EQ(writes[1].size(), 6u + 44);
    EXPECT_EQ(fileOnPhone("/f"), content);

    auto back = streamWith({});
    ULONG size = 0;
    ASSERT_EQ(module->ReadFile(com::Bstr("/f").get(), &size, back.Get()), S_OK);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(contentOf(back.Get()), content);
    ULONG moved = 0;
    module->get_BytesTransferred(&moved);
    // 600 is the 300 bytes written plus the 300 read, so the counter adds up across calls on the
    // same module.
    EXPECT_EQ(moved, 600u);

    EfsFileAttributes attributes{};
    ULONG date = 0;
    ASSERT_EQ(module->GetFileAttributes(com::Bstr("/f").get(), &attributes, &date, &size), S_OK);
    EXPECT_EQ(attributes.attribute_mask, 0x12);
    EXPECT_EQ(attributes.cleanup_option, 4);
    EXPECT_EQ(size, 300u);
    ULONG freeBytes = 0;
    EXPECT_EQ(module->GetFreeDiskSpace(&freeBytes), S_OK);
    // The sim's free space is not fixed here, so only "above zero" is checked.
    EXPECT_GT(freeBytes, 0u);
}

TEST_F(EfsModuleTest, Efs2ReadsInBlocksAndChecksSpaceBeforeOpening)
{
    start(config(sim::EfsProtocol::Efs2));
    const Bytes content = pattern(1024);
    folder("/data");
    put("/data/file", content);
    auto stream = streamWith({});
    ULONG size = 0;
    ASSERT_EQ(module->ReadFile(com::Bstr("/data/file").get(), &size, stream.Get()), S_OK);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(contentOf(stream.Get()), content);
    const auto reads = sent({0x4B, 0x13, 4, 0});
    // Reads go at offsets 0, 512 and 1024. The third read starts at the file's size, with bytes
    // 12-13 holding 1024 little-endian.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[2][12], 0x00);
    EXPECT_EQ(reads[2][13], 0x04); // offset 1024

    // A file larger than the free space fails before any open.
    const auto opensBefore = sent({0x4B, 0x13, 2, 0}).size();
    // 40 MiB (40 << 20 bytes) is more than the simulated free space. The open count must stay at
    // opensBefore.
    auto huge = streamWith(Bytes(40u << 20, 0));
    EXPECT_EQ(module->WriteFile(com::Bstr("/big").get(), 0, {}, huge.Get()), ORVEL_E_EFS_NO_SPACE);
    EXPECT_EQ(sent({0x4B, 0x13, 2, 0}).size(), opensBefore);
    // Not a stream at all: refused without using it.
    EXPECT_EQ(module->ReadFile(com::Bstr("/data/file").get(), &size, module->GetControllingUnknown()),
        ORVEL_E_EFS_BAD_STREAM);
}

TEST_F(EfsModuleTest, AShortEfs2WriteIsResumedFromThePhonesOffset)
{
    start(config(sim::EfsProtocol::Efs2));
    port->engine->withPhone([](sim::PhoneState& phone) {
        // The write requests below show the effect: the first request, at offset 0, had only 100
        // bytes taken.
        phone.efs.limitWrites(1, 100);
        return 0;
    });
    const Bytes content = pattern(700);
    auto stream = streamWith(content);
    ASSERT_EQ(module->WriteFile(com::Bstr("/w").get(), 0, {}, stream.Get()), S_OK);
    EXPECT_EQ(fileOnPhone("/w"), content);
    const auto writes = sent({0x4B, 0x13, 5, 0});
    ASSERT_EQ(writes.size(), 3u);
    // Resumes at the phone's offset 100 with 412 bytes, the rest of that 512-byte block. The next
    // request starts at 512, carrying the remaining 188 bytes.
    EXPECT_EQ(sim::getU32(writes[1], 8), 100u);
    EXPECT_EQ(writes[1].size(), 12u + 412);
    EXPECT_EQ(sim::getU32(writes[2], 8), 512u);
}

TEST_F(EfsModuleTest, OlderIterationAsksAgainOrFallsBackToTheSingleReply)
{
    // Each iteration mode runs on a fresh phone with the same files and folders.
    for (auto iteration : {sim::OldIteration::Entries, sim::OldIteration::AskAgain, sim::OldIteration::Unsupported}) {
        auto phoneConfig = config(sim::EfsProtocol::Old);
        phoneConfig.oldIteration = iteration;
        start(phoneConfig);
        folder("/d");
        folder("/d/sub");
        put("/d/a", {1});
        put("/d/b", {2});
        com::ComPtr<IEnumOrvelNames> names;
        ULONG count = 0;
        ASSERT_EQ(module->EnumFiles(com::Bstr("/d").get(), names.GetAddressOf(), &count), S_OK);
        // Only the two files are counted; "/d/sub" appears in EnumDirs alone.
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(namesOf(names.Get()), (std::vector<std::string>{"/d/a", "/d/b"}));
        ASSERT_EQ(module->EnumDirs(com::Bstr("/d").get(), names.ReleaseAndGetAddressOf(), &count), S_OK);
        EXPECT_EQ(namesOf(names.Get()), std::vector<std::string>{"/d/sub"});
        if (iteration == sim::OldIteration::AskAgain) {
            // Each entry was asked for twice with the same sequence.
            const auto iterations = sent({0x59, 11});
            ASSERT_GE(iterations.size(), 4u);
            EXPECT_EQ(iterations[0], iterations[1]);
        }
        if (iteration == sim::OldIteration::Unsupported) {
            // Without iteration support, the list of files comes from a single ListFiles request.
            EXPECT_EQ(sent({0x59, 3}).size(), 1u);
        }
    }
}

TEST_F(EfsModuleTest, FreeSpaceSumsMemoryCardsWithoutWrapping)
{
    struct Case {
        const char* what;
        std::vector<sim::EfsMount> mounts;
        std::uint64_t cards; // bytes the cards add
    };
    // 2^21 blocks of 512 bytes make 2^30 bytes.
    const std::uint32_t gib = 1u << 21; // 512-byte blocks in a GiB
    const Case cases[] = {
        {"no cards", {}, 0},
        {"two small cards", {{"/mmc1", 2, 512, 4096, 1000}, {"/mmc2", 3, 512, 4096, 24}}, 1024 * 512},
        {"a card on the root's file system", {{"/mmc1", 1, 512, 4096, 1000}}, 0},
        {"above 4 GiB", {{"/mmc1", 2, 512, 4 * gib, 3 * gib}, {"/mmc2", 3, 512, 4 * gib, 2 * gib}}, 5ull << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto phoneConfig = config(sim::EfsProtocol::Efs2);
        phoneConfig.efsMounts = c.mounts;
        start(phoneConfig);
        const std::uint64_t root = port->engine->withPhone([](sim::PhoneState& phone) {
            return std::uint64_t{phone.efs.usage().availableBlocks} * phone.efs.capacity().blockSize;
        });
        ULONG freeBytes = 0;
        ASSERT_EQ(module->GetFreeDiskSpace(&freeBytes), S_OK);
        // The sum is taken in 64 bits and clamped to 0xFFFFFFFF, not wrapped, so the last case
        // reads 0xFFFFFFFF.
        EXPECT_EQ(freeBytes, std::min<std::uint64_t>(root + c.cards, 0xFFFFFFFFu));
    }
}

TEST_F(EfsModuleTest, FoldersAndFilesAreMadeAndRemovedInBothProtocols)
{
    for (auto protocol : {sim::EfsProtocol::Efs2, sim::EfsProtocol::Old}) {
        start(config(protocol));
        const auto names = [this] {
            const auto root = port->engine->withPhone([](sim::PhoneState& phone) { return phone.efs.list("/"); });
            std::vector<std::string> result;
            // A failed listing counts as an empty root instead of failing the test here.
            for (const auto& entry : root.value_or(decltype(root)::value_type{})) {
                result.push_back(entry.name);
            }
            return result;
        };
        EXPECT_EQ(module->CreateDir(com::Bstr("/d").get()), S_OK);
        put("/f", {1});
        EXPECT_EQ(names(), (std::vector<std::string>{"d", "f"}));
        // Each removes only its own kind: a file is no folder, nor the reverse.
        EXPECT_NE(module->RemoveDir(com::Bstr("/f").get()), S_OK);
        EXPECT_NE(module->RemoveFile(com::Bstr("/d").get()), S_OK);
        // Removing the file first leaves "/d" empty, so RemoveDir then succeeds.
        EXPECT_EQ(module->RemoveFile(com::Bstr("/f").get()), S_OK);
        EXPECT_EQ(module->RemoveDir(com::Bstr("/d").get()), S_OK);
        EXPECT_TRUE(names().empty());
    }
}

TEST_F(EfsModuleTest, OlderAttributesAndRemoteLinksNameTheirFileAfterTheirFields)
{
    start(config(sim::EfsProtocol::Old));
    put("/f", {1, 2, 3});
    EXPECT_EQ(module->SetFileAttributes(com::Bstr("/f").get(), EfsFileAttributes{0x34, 2, 3}, 77), S_OK);
    expectAttributes("/f", EfsFileAttributes{0x34, 2, 3}, 77, 3);
    // An attribute change on a missing file must fail rather than create the file.
    EXPECT_NE(module->SetFileAttributes(com::Bstr("/missing").get(), EfsFileAttributes{}, 0), S_OK);
    EXPECT_EQ(module->SetRemoteFileLink(com::Bstr("/f").get(), 0x1000, 16), S_OK);
    // No name: refused before anything is sent.
    const auto before = port->requests().size();
    EXPECT_EQ(module->SetRemoteFileLink(com::Bstr("").get(), 0, 0), E_INVALIDARG);
    EXPECT_EQ(module->SetFileAttributes(nullptr, EfsFileAttributes{}, 0), E_INVALIDARG);
    EfsFileAttributes attributes{};
    ULONG date = 0;
    ULONG size = 0;
    EXPECT_EQ(module->GetFileAttributes(nullptr, &attributes, &date, &size), E_INVALIDARG);
    EXPECT_EQ(port->requests().size(), before);
}

TEST_F(EfsModuleTest, RemoveTreeEmptiesANestedFolderInBothProtocols)
{
    for (auto protocol : {sim::EfsProtocol::Efs2, sim::EfsProtocol::Old}) {
        start(config(protocol));
        put("/keep", {9});
        folder("/t");
        folder("/t/sub");
        folder("/t/sub/deeper");
        put("/t/a", {1});
        put("/t/sub/b", {2});
        put("/t/sub/deeper/c", {3});
        EXPECT_EQ(module->RemoveTree(com::Bstr("/t").get()), S_OK);
        // A name relative to the root lists its folders as "r/sub": used as
        // listed, not joined again.
        folder("/r");
        folder("/r/sub");
        put("/r/sub/d", {4});
        // A relative name. The removal must use the names as the listing returns them, so no
        // "r/r/..." path is built.
        EXPECT_EQ(module->RemoveTree(com::Bstr("r").get()), S_OK);
        const auto root = port->engine->withPhone([](sim::PhoneState& phone) { return phone.efs.list("/"); });
        ASSERT_TRUE(root);
        ASSERT_EQ(root->size(), 1u);
        EXPECT_EQ(root->front().name, "keep");
        LONG empty = 0;
        // "/keep" is still there, so the root is not empty.
        EXPECT_EQ(module->IsDirectoryEmpty(com::Bstr("/").get(), &empty), S_OK);
        EXPECT_EQ(empty, 0);
    }
}

TEST_F(EfsModuleTest, FailuresInTransfersRetryOrEndAsThePhoneSays)
{
    // Older protocol: a refused block fails the attempt; the partly written
    // file is removed and the whole file sent again after the back-off.
    start(config(sim::EfsProtocol::Old));
    port->engine->patch(sim::ReplyPatch{{0x59, 5}, 2, {3}, 1});
    auto stream = streamWith(pattern(300));
    ASSERT_EQ(module->WriteFile(com::Bstr("/r").get(), 0, {}, stream.Get()), S_OK);
    // Three writes: the refused first block, then both blocks of the repeat. The single RemoveFile
    // request sits between them.
    EXPECT_EQ(sent({0x59, 5}).size(), 3u);
    EXPECT_EQ(sent({0x59, 6}).size(), 1u);
    EXPECT_EQ(fileOnPhone("/r"), pattern(300));
    // Every attempt refused: the last status comes back mapped.
    port->engine->patch(sim::ReplyPatch{{0x59, 5}, 2, {9}, 5});
    // The same stream is reused. Every attempt fails, and the result must be exactly
    // mapOldStatus(9).
    EXPECT_EQ(module->WriteFile(com::Bstr("/r").get(), 0, {}, stream.Get()), mapOldStatus(9));

    // EFS2: an errno in a read reply ends the transfer at once.
    start(config(sim::EfsProtocol::Efs2));
    put("/f", pattern(2000));
    port->engine->patch(sim::ReplyPatch{{0x4B, 0x13, 4, 0}, 16, {5, 0, 0, 0}, 1});
    ULONG size = 0;
    auto back = streamWith({});
    EXPECT_EQ(module->ReadFile(com::Bstr("/f").get(), &size, back.Get()), mapEfs2Errno(5));
    // Only one read request is sent before the error ends the transfer, and a close request still
    // follows.
    EXPECT_EQ(sent({0x4B, 0x13, 4, 0}).size(), 1u);
    EXPECT_EQ(sent({0x4B, 0x13, 3, 0}).size(), 1u) << "the file is closed";
    // A write the phone keeps taking 0 bytes of is a failed transfer, not
    // a success.
    port->engine->patch(sim::ReplyPatch{{0x4B, 0x13, 5, 0}, 12, {0, 0, 0, 0}, 5});
    auto data = streamWith(pattern(10));
    // Ten bytes with each write accepting 0 must end in ORVEL_E_EFS_TRANSFER_FAILED rather than
    // looping forever or reporting S_OK.
    EXPECT_EQ(module->WriteFile(com::Bstr("/z").get(), 0, {}, data.Get()), ORVEL_E_EFS_TRANSFER_FAILED);
}

TEST_F(EfsModuleTest, OlderPhonesThatNeverFinishOrNeverAnswer)
{
    start(config(sim::EfsProtocol::Old));
    folder("/d");
    put("/d/a", {1});
    // "Ask again" without end is given up on with its own status.
    port->engine->patch(sim::ReplyPatch{{0x59, 11}, 2, {20}, 1000});
    ULONG count = 0;
    EXPECT_EQ(module->EnumFiles(com::Bstr("/d").get(), nullptr, &count), mapOldStatus(20));
    // The endless "ask again" must give up within 60 iteration requests.
    EXPECT_LE(sent({0x59, 11}).size(), 60u);
    // Removes the iteration patch, so only the dropped FreeSpace request fails below.
    port->engine->clearRules();
    // Free space that got no answer is a failure, not 0 bytes free.
    sim::FaultRule drop;
    drop.fault.kind = sim::FaultKind::Drop;
    drop.match = {0x59, 12};
    port->engine->armFault(drop);
    ULONG freeBytes = 7;
    EXPECT_EQ(module->GetFreeDiskSpace(&freeBytes), VEMO_HRESULT(0x80042005u));
    // The output is cleared from 7 to 0 even though the call fails.
    EXPECT_EQ(freeBytes, 0u);
}

TEST_F(EfsModuleTest, Efs2NamesStatAndAttributes)
{
    start(config(sim::EfsProtocol::Efs2));
    put("/top", {1, 2, 3});
    struct Case {
        const char* folder;
        const char* name;
    };
    // The folder is put in front as given: "" names begin with one "/",
    // "/" with two.
    for (const Case& c : {Case{"", "/top"}, Case{"/", "//top"}}) {
        com::ComPtr<IEnumOrvelNames> names;
        ASSERT_EQ(module->EnumFiles(com::Bstr(c.folder).get(), names.GetAddressOf(), nullptr), S_OK);
        EXPECT_EQ(namesOf(names.Get()), std::vector<std::string>{c.name});
    }
    // The first listing sent, for folder "", carries "/" and its NUL as the path.
    EXPECT_EQ(sent({0x4B, 0x13, 11, 0}).front(), (Bytes{0x4B, 0x13, 11, 0, '/', 0}));
    EFSStat stat{};
    ASSERT_EQ(module->GetFileStat(com::Bstr("/top").get(), &stat), S_OK);
    EXPECT_EQ(stat.size, 3);
    // EFS2 keeps no such attributes: every one reads as 1, and setting them
    // sends nothing.
    expectAttributes("/top", EfsFileAttributes{1, 1, 1}, static_cast<ULONG>(stat.mtime), 3);
    const auto before = port->requests().size();
    // Succeeds with no request, since EFS2 keeps no such attributes.
    EXPECT_EQ(module->SetFileAttributes(com::Bstr("/top").get(), EfsFileAttributes{1, 1, 1}, 5), S_OK);
    EXPECT_EQ(port->requests().size(), before);
    // A stat of a missing file returns its own error code rather than S_OK with zeroed fields.
    EXPECT_EQ(module->GetFileStat(com::Bstr("/none").get(), &stat), VEMO_HRESULT(0x800420CAu));
}

TEST_F(EfsModuleTest, FlashParametersAndTheFactoryImageFromThePhone)
{
    auto phoneConfig = config(sim::EfsProtocol::Efs2);
    phoneConfig.factoryPages = {Bytes(512, 0x5A), Bytes(100, 0x6B)};
    start(phoneConfig);
    LONG blocks = 0;
    INT pages = 0;
    INT pageSize = 0;
    INT maker = 0;
    INT device = 0;
    BSTR name = nullptr;
    ASSERT_EQ(module->EFS2GetNandDeviceSpecs(&blocks, &pages, &pageSize, &maker, &device, &name), S_OK);
    EXPECT_EQ(blocks, 1024);
    EXPECT_EQ(pages, 64);
    EXPECT_EQ(maker, 0xEC);
    EXPECT_EQ(com::bstrView(name), "NAND 128MiB 1,8V 8-bit");
    SysFreeString(name);
    ULONG values[7] = {};
    BSTR deviceName = nullptr;
    // All seven numeric out-pointers are required. One null gives E_POINTER even though the rest
    // are valid.
    EXPECT_EQ(module->GetFlashParameters(&values[0], &values[1], &values[2], &values[3], &values[4], &values[5],
                  nullptr, &deviceName),
        E_POINTER);
    ASSERT_EQ(module->GetFlashParameters(&values[0], &values[1], &values[2], &values[3], &values[4], &values[5],
                  &values[6], &deviceName),
        S_OK);
    EXPECT_EQ(values[3], 2112u);
    EXPECT_EQ(com::bstrView(deviceName), "NAND 128MiB 1,8V 8-bit");
    SysFreeString(deviceName);

    // The data image alone: 0 pages per block (what the C function passes)
    // dumps as a given geometry does; a count out of range is refused.
    com::test::TemporaryFolder files("vemo-efs-factory");
    // 64 and 0 must give the same 1024-byte image: page one holds 512 × 0x5A, and page two holds
    // 100 × 0x6B padded with 0xFF to 512.
    for (const INT pagesPerBlock : {64, 0}) {
        SCOPED_TRACE(pagesPerBlock);
        const auto dump = (files.path() / ("efs" + std::to_string(pagesPerBlock) + ".bin")).string();
        ASSERT_EQ(module->EFS2CreatePhoneImage(nullptr, nullptr, nullptr, com::Bstr(dump).get(), nullptr, 0,
                      pagesPerBlock, 0, 0),
            S_OK);
        std::ifstream in(dump, std::ios::binary);
        const Bytes image((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(image.size(), 1024u);
        EXPECT_EQ(image[0], 0x5A);
        EXPECT_EQ(image[512 + 99], 0x6B);
        EXPECT_EQ(image[512 + 100], 0xFF);
    }
    // -1 and 1025 are refused with E_INVALIDARG before any output file is created.
    for (const INT pagesPerBlock : {-1, 1025}) {
        const auto dump = (files.path() / "refused.bin").string();
        EXPECT_EQ(module->EFS2CreatePhoneImage(nullptr, nullptr, nullptr, com::Bstr(dump).get(), nullptr, 0,
                      pagesPerBlock, 0, 0),
            E_INVALIDARG);
        EXPECT_FALSE(std::filesystem::exists(dump));
    }
}

} // namespace
} // namespace vemo::phone::efs
