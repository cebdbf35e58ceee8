// The simulated phone's embedded file system: its semantics and error
// numbers on the class itself, then the EFS2 and logging requests on the
// wire through the engine, and the control channel's store commands.
#include <functional>

#include "sim/control_interpreter.h"
#include "sim/efs2_file_system.h"
#include "sim/tests/engine_fixture.h"

namespace vemo::sim {
namespace {

using testing::EngineTest;

// Returns the string's bytes with no terminator; path() adds the NUL for wire fields.
Bytes text(std::string_view value)
{
    return Bytes(value.begin(), value.end());
}

// Returns only open's error number and drops the handle, so each successful call leaves one more
// handle open.
std::uint32_t openFile(Efs2FileSystem& efs, std::string_view path, std::uint32_t flags)
{
    std::uint32_t handle = 0;
    return efs.open(path, flags, 0666, handle);
}

// Each case runs against a fresh file system holding the folder /d and the file /d/f, and expects
// the exact error number the phone would return.
TEST(Efs2FileSystemTest, RefusalsCarryThePhonesErrorNumbers)
{
    struct Case {
        const char* name;
        std::function<std::uint32_t(Efs2FileSystem&)> operation;
        std::uint32_t error;
    };
    // 81 characters is one past the 80-character name limit. The path "/" + 64 + "/" + 64 is 130
    // characters, over the 128-character limit while each of its names stays under 80, so only the
    // path rule can refuse it.
    const std::string longName(81, 'n');
    const std::string longPath = "/" + std::string(64, 'a') + "/" + std::string(64, 'b');
    const Case cases[] = {
        {"open a missing file", [](auto& efs) { return openFile(efs, "/none", kEfsReadOnly); }, kEfsNoEntry},
        {"create in a missing folder", [](auto& efs) { return openFile(efs, "/none/f", kEfsWriteOnly | kEfsCreate); },
            kEfsNoEntry},
        {"exclusive create of a file there",
            [](auto& efs) { return openFile(efs, "/d/f", kEfsWriteOnly | kEfsCreate | kEfsExclusive); }, kEfsExists},
        {"open a folder", [](auto& efs) { return openFile(efs, "/d", kEfsReadOnly); }, kEfsIsFolder},
        {"a file as a folder", [](auto& efs) { return openFile(efs, "/d/f/x", kEfsReadOnly); }, kEfsNotFolder},
        {"make a folder that exists", [](auto& efs) { return efs.makeFolder("d", 0777); }, kEfsExists},
        {"remove a folder with entries", [](auto& efs) { return efs.removeFolder("/d"); }, kEfsNotEmpty},
        {"remove a file as a folder", [](auto& efs) { return efs.removeFolder("/d/f"); }, kEfsNotFolder},
        {"remove the root", [](auto& efs) { return efs.removeFolder("/"); }, kEfsBusy},
        {"a link where a file is", [](auto& efs) { return efs.createLink("/d/f", "/d"); }, kEfsExists},
        {"open a file as a folder",
            [](auto& efs) {
                std::uint32_t handle = 0;
                return efs.openFolder("/d/f", handle);
            },
            kEfsNotFolder},
        {"read a missing link",
            [](auto& efs) {
                std::string target;
                return efs.readLink("/d/none", target);
            },
            kEfsNoEntry},
        {"unlink a folder", [](auto& efs) { return efs.unlink("/d"); }, kEfsIsFolder},
        {"unlink a missing file", [](auto& efs) { return efs.unlink("/d/none"); }, kEfsNoEntry},
        {"read a file as a link",
            [](auto& efs) {
                std::string target;
                return efs.readLink("/d/f", target);
            },
            kEfsInvalid},
        {"a loop of links",
            [](auto& efs) {
                // Each link names the other, so resolving /a never reaches a file and open must
                // stop with kEfsLoop.
                efs.createLink("/a", "/b");
                efs.createLink("/b", "/a");
                return openFile(efs, "/a", kEfsReadOnly);
            },
            kEfsLoop},
        {"a name over 80 characters", [&](auto& efs) { return efs.makeFolder("/" + longName, 0777); }, kEfsNameTooLong},
        {"a path over 128 characters", [&](auto& efs) { return efs.makeFolder(longPath, 0777); }, kEfsNameTooLong},
        {"a folder into itself", [](auto& efs) { return efs.rename("/d", "/d/inner"); }, kEfsInvalid},
        {"a file onto a folder",
            [](auto& efs) {
                efs.makeFolder("/e", 0777);
                return efs.rename("/d/f", "/e");
            },
            kEfsIsFolder},
        {"write access to a read-only file",
            [](auto& efs) {
                // Mode 0444 removes write permission, so access with mask 2 (write) is refused.
                efs.changeMode("/d/f", 0444);
                return efs.access("/d/f", 2);
            },
            kEfsAccess},
        {"read through a write-only handle",
            [](auto& efs) {
                std::uint32_t handle = 0;
                efs.open("/d/f", kEfsWriteOnly, 0, handle);
                Bytes data;
                return efs.read(handle, 0, 4, data);
            },
            kEfsBadHandle},
        {"close an unknown handle", [](auto& efs) { return efs.close(4711); }, kEfsBadHandle},
        {"read a closed folder",
            [](auto& efs) {
                Efs2Entry entry;
                return efs.readFolder(99, 1, entry);
            },
            kEfsBadHandle},
    };
    // A fresh Efs2FileSystem per case keeps side effects such as the loop links, /e or the mode
    // change from reaching later cases.
    for (const Case& test : cases) {
        Efs2FileSystem efs;
        ASSERT_EQ(efs.makeFolder("/d", 0777), kEfsOk);
        ASSERT_EQ(efs.putFile("/d/f", text("data")), kEfsOk);
        EXPECT_EQ(test.operation(efs), test.error) << test.name;
    }
}

TEST(Efs2FileSystemTest, LinksAreFollowedAndRenamesMoveWholeFolders)
{
    Efs2FileSystem efs;
    ASSERT_EQ(efs.makeFolder("/nv", 0777), kEfsOk);
    ASSERT_EQ(efs.makeFolder("/nv/item_files", 0777), kEfsOk);
    ASSERT_EQ(efs.putFile("/nv/item_files/rf", text("calibration")), kEfsOk);
    // A link target without a leading slash is resolved from the link's own folder: /rf reaches
    // nv/item_files/rf from the root, and /nv/items reaches item_files inside /nv.
    ASSERT_EQ(efs.createLink("/rf", "nv/item_files/rf"), kEfsOk);
    ASSERT_EQ(efs.createLink("/nv/items", "item_files"), kEfsOk);

    EXPECT_EQ(efs.fileContent("/rf"), text("calibration"));
    EXPECT_EQ(efs.fileContent("/nv/items/rf"), text("calibration"));
    std::string target;
    EXPECT_EQ(efs.readLink("/rf", target), kEfsOk);
    EXPECT_EQ(target, "nv/item_files/rf");
    Efs2Stat stat;
    // stat follows the link, so it reports the target file's mode and its 11 bytes of
    // "calibration", not the link itself.
    ASSERT_EQ(efs.stat("/rf", stat), kEfsOk);
    EXPECT_EQ(stat.mode, kEfsModeFile | 0666);
    EXPECT_EQ(stat.size, 11u);

    // Renaming a folder carries its whole subtree, links included, and the old path no longer
    // resolves.
    ASSERT_EQ(efs.rename("/nv", "/saved"), kEfsOk);
    EXPECT_EQ(efs.fileContent("/saved/item_files/rf"), text("calibration"));
    EXPECT_FALSE(efs.fileContent("/nv/item_files/rf"));
    const auto entries = efs.list("/saved");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "item_files");
    EXPECT_EQ((*entries)[0].type, Efs2EntryType::Folder);
    EXPECT_EQ((*entries)[1].name, "items");
    EXPECT_EQ((*entries)[1].type, Efs2EntryType::Link);
}

// Four 512-byte blocks give 2048 bytes. Writes fill what fits and report the count, and unlinking
// the file returns every block.
TEST(Efs2FileSystemTest, AFullFileSystemWritesWhatFitsThenRefuses)
{
    Efs2Capacity capacity;
    capacity.blockSize = 512;
    capacity.totalBlocks = 4;
    Efs2FileSystem efs(capacity);
    std::uint32_t handle = 0;
    ASSERT_EQ(efs.open("/big", kEfsWriteOnly | kEfsCreate, 0666, handle), kEfsOk);
    // Traced: the first 1500 bytes fit; the second write at 1500 has 2048 - 1500 = 548 bytes left;
    // a write at 2048 finds no free block and gets kEfsNoSpace with nothing written.
    const Bytes block(1500, 0x5A);
    std::uint32_t written = 0;
    EXPECT_EQ(efs.write(handle, 0, block, written), kEfsOk);
    EXPECT_EQ(written, 1500u);
    EXPECT_EQ(efs.write(handle, 1500, block, written), kEfsOk);
    EXPECT_EQ(written, 548u); // up to the fourth block's end
    EXPECT_EQ(efs.write(handle, 2048, block, written), kEfsNoSpace);
    EXPECT_EQ(efs.usage().availableBlocks, 0u);
    EXPECT_EQ(efs.close(handle), kEfsOk);
    EXPECT_EQ(efs.unlink("/big"), kEfsOk);
    EXPECT_EQ(efs.usage().availableBlocks, 4u);
}

// File and folder handles are counted separately: kMaxOpenFiles opens of one file succeed and the
// next is refused, then the folder table still has its own kMaxOpenFolders slots.
TEST(Efs2FileSystemTest, OpenHandlesAreBounded)
{
    Efs2FileSystem efs;
    ASSERT_EQ(efs.putFile("/f", text("x")), kEfsOk);
    for (std::size_t i = 0; i < Efs2FileSystem::kMaxOpenFiles; ++i) {
        ASSERT_EQ(openFile(efs, "/f", kEfsReadOnly), kEfsOk);
    }
    EXPECT_EQ(openFile(efs, "/f", kEfsReadOnly), kEfsTooManyOpen);
    std::uint32_t folder = 0;
    for (std::size_t i = 0; i < Efs2FileSystem::kMaxOpenFolders; ++i) {
        ASSERT_EQ(efs.openFolder("/", folder), kEfsOk);
    }
    EXPECT_EQ(efs.openFolder("/", folder), kEfsTooManyOpen);
}

// --- on the wire ---------------------------------------------------------------

Bytes efsRequest(std::uint16_t command, const Bytes& fields = {})
{
    // Builds an EFS2 request: the bytes 75 and 19, the command as a little-endian u16, then the
    // fields unchanged.
    Bytes request{75, 19, static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(command >> 8)};
    request.insert(request.end(), fields.begin(), fields.end());
    return request;
}

Bytes u32(std::uint32_t value)
{
    Bytes bytes;
    appendU32(bytes, value);
    return bytes;
}

// Wire paths are NUL-terminated; an empty value gives the single byte 0.
Bytes path(std::string_view value)
{
    Bytes bytes = text(value);
    bytes.push_back(0);
    return bytes;
}

// Concatenates the parts in order, for building request fields and expected replies.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

class Efs2WireTest : public EngineTest {
protected:
    // Open is command 2 with flags, mode 0666 and the path. The 12-byte reply holds the handle at
    // 4 and the error at 8, and the handle is returned even when the expectations fail.
    std::uint32_t open(std::string_view name, std::uint32_t flags)
    {
        const Bytes reply = ask(efsRequest(2, join({u32(flags), u32(0666), path(name)})));
        EXPECT_EQ(reply.size(), 12u);
        EXPECT_EQ(getU32(reply, 8), kEfsOk);
        return getU32(reply, 4);
    }
};

TEST_F(Efs2WireTest, ReadsAndWritesAreBoundedPerExchange)
{
    engine_.withPhone([](PhoneState& phone) { phone.efs.putFile("/f", Bytes(1200, 0x11)); });
    const std::uint32_t reader = open("/f", kEfsReadOnly);
    // Read fields are handle, byte count, offset. Traced: 2000 bytes asked from offset 600 of a
    // 1200-byte file yield 516 bytes, the per-exchange cap, after a 20-byte header that echoes the
    // offset at 8, the count at 12 and the error at 16.
    const Bytes read = ask(efsRequest(4, join({u32(reader), u32(2000), u32(600)})));
    ASSERT_EQ(read.size(), 20u + 516u);
    EXPECT_EQ(getU32(read, 8), 600u);
    EXPECT_EQ(getU32(read, 12), 516u);
    EXPECT_EQ(getU32(read, 16), kEfsOk);

    const std::uint32_t writer = open("/g", kEfsWriteOnly | kEfsCreate);
    // A 600-byte write is also capped, at 512 bytes, and the reply reports the count taken.
    const Bytes write = ask(efsRequest(5, join({u32(writer), u32(0), Bytes(600, 0x22)})));
    ASSERT_EQ(write.size(), 20u);
    EXPECT_EQ(getU32(write, 12), 512u);

    // Short reads of the file, by any name it has: at most the limit, the
    // reply still a success; the third read is whole again.
    ControlInterpreter control(engine_);
    // A missing path is reported with its EFS error number, and a missing argument gets the usage
    // text.
    EXPECT_EQ(control.execute("efs-short-reads /none/f 1 1"), "ERR EFS error 2\n");
    EXPECT_EQ(control.execute("efs-short-reads /f 1"), "ERR efs-short-reads <path> <count> <max-bytes>\n");
    // /./f names the same file as /f, and the limit belongs to the file rather than the name: the
    // next two reads return 100 bytes each, still with kEfsOk, and the third is back at 516.
    EXPECT_EQ(control.execute("efs-short-reads /./f 2 100"), "OK\n");
    for (const std::uint32_t expected : {100u, 100u, 516u}) {
        const Bytes reply = ask(efsRequest(4, join({u32(reader), u32(516), u32(0)})));
        EXPECT_EQ(getU32(reply, 12), expected);
        EXPECT_EQ(getU32(reply, 16), kEfsOk);
        EXPECT_EQ(reply.size(), 20u + expected);
    }

    // One capped write of at most 100 bytes: 512 bytes at offset 512 leave the file at 612, and
    // the next 10 bytes at 612 go through whole, giving 622.
    engine_.withPhone([](PhoneState& phone) { phone.efs.limitWrites(1, 100); });
    const Bytes shortWrite = ask(efsRequest(5, join({u32(writer), u32(512), Bytes(512, 0x33)})));
    EXPECT_EQ(getU32(shortWrite, 12), 100u);
    const Bytes fullWrite = ask(efsRequest(5, join({u32(writer), u32(612), Bytes(10, 0x44)})));
    EXPECT_EQ(getU32(fullWrite, 12), 10u);
    EXPECT_EQ(engine_.withPhone([](PhoneState& phone) { return phone.efs.fileContent("/g")->size(); }), 622u);

    // An unknown handle reports 0xFFFFFFFF as the count written, with kEfsBadHandle as the error.
    const Bytes badHandle = ask(efsRequest(5, join({u32(999), u32(0), Bytes(4, 0)})));
    EXPECT_EQ(getU32(badHandle, 12), 0xFFFFFFFFu);
    EXPECT_EQ(getU32(badHandle, 16), kEfsBadHandle);
}

TEST_F(Efs2WireTest, ReplyLayoutsAndRefusals)
{
    engine_.withPhone([](PhoneState& phone) {
        phone.efs.makeFolder("/d", 0777);
        phone.efs.putFile("/d/a", text("abc"));
    });
    // Command 11 opens a folder, 12 reads its entry at a sequence number starting at 1, and 13
    // closes it. The entry reply has the type at 16, the size at 24 and the NUL-terminated name
    // from 40.
    const Bytes opened = ask(efsRequest(11, path("/d")));
    ASSERT_EQ(getU32(opened, 8), kEfsOk);
    const std::uint32_t folder = getU32(opened, 4);
    const Bytes first = ask(efsRequest(12, join({u32(folder), u32(1)})));
    EXPECT_EQ(getU32(first, 16), 0u); // a file
    EXPECT_EQ(getU32(first, 24), 3u);
    EXPECT_EQ(Bytes(first.begin() + 40, first.end()), path("a"));
    // A sequence number past the last entry still answers, with an empty name.
    const Bytes after = ask(efsRequest(12, join({u32(folder), u32(2)})));
    EXPECT_EQ(Bytes(after.begin() + 40, after.end()), path(""));
    EXPECT_EQ(getU32(ask(efsRequest(13, u32(folder))), 4), kEfsOk);

    // Command 19 with an empty path returns a 48-byte reply: the error at 4, the block size at 20
    // and the available blocks at 28 for the default file system.
    const Bytes statfs = ask(efsRequest(19, path("")));
    ASSERT_EQ(statfs.size(), 48u);
    EXPECT_EQ(getU32(statfs, 4), kEfsOk);
    EXPECT_EQ(getU32(statfs, 20), 512u); // block size
    EXPECT_EQ(getU32(statfs, 28), 65536u - 1u); // available blocks
    // Command 21 carries the device text from offset 33 up to its final NUL.
    const Bytes device = ask(efsRequest(21));
    EXPECT_EQ(std::string(device.begin() + 33, device.end() - 1), "NAND 128MiB 1,8V 8-bit");
    const Bytes name = ask(efsRequest(29, join({u32(1), u32(0), Bytes{0}})));
    EXPECT_EQ(getU32(name, 4), 1u);
    EXPECT_EQ(std::string(name.begin() + 12, name.end() - 1), "EFS2");

    // A path without its NUL and an unknown command are both refused by the whole request echoed
    // behind a one-byte code, 0x15 and 0x13 respectively.
    const Bytes unterminated = efsRequest(8, text("/d/a"));
    EXPECT_EQ(ask(unterminated), join({Bytes{0x15}, unterminated}));
    EXPECT_EQ(ask(efsRequest(99)), join({Bytes{0x13}, efsRequest(99)}));
    const Bytes missing = ask(efsRequest(8, path("/d/none")));
    EXPECT_EQ(getU32(missing, 4), kEfsNoEntry);
}

TEST_F(EngineTest, LogMasksLevelsAndEventReportsAreKept)
{
    // Log request 115, operation 1, returns a u32 last item for each of 16 equipment ids after a
    // 12-byte header, so equipment 1 sits at 16.
    const Bytes ranges = ask({115, 0, 0, 0, 1, 0, 0, 0});
    ASSERT_EQ(ranges.size(), 12u + 64u);
    EXPECT_EQ(getU32(ranges, 12 + 4), 0x8FFu); // equipment 1

    // Equipment 11 keeps 512 items (64 mask bytes): set bits 0 and 511, and
    // a byte past them that the phone does not keep.
    Bytes set = join({Bytes{115, 0, 0, 0, 3, 0, 0, 0}, u32(11), u32(0x1FF), Bytes(64, 0)});
    // Operation 3 takes the equipment, the last item and a mask from 16 with one bit per item:
    // byte 16 bit 0 is item 0, and byte 79 bit 7 is item 511. The extra 0xFF lies past the 64
    // bytes kept.
    set[16] = 0x01;
    set[16 + 63] = 0x80;
    set.push_back(0xFF);
    const Bytes setReply = ask(set);
    EXPECT_EQ(getU32(setReply, 8), 0u);
    // Operation 4 returns the mask after a 12-byte header and the 8 bytes of equipment and last
    // item, so the mask starts at 20.
    const Bytes read = ask(join({Bytes{115, 0, 0, 0, 4, 0, 0, 0}, u32(11), u32(0x1FF), Bytes(64, 0)}));
    ASSERT_EQ(read.size(), 12u + 8u + 64u);
    EXPECT_EQ(read[20], 0x01);
    EXPECT_EQ(read[20 + 63], 0x80);
    // Equipment 11 item 0 is log code 0xB000, so the bit set above enables it.
    EXPECT_TRUE(engine_.withPhone([](PhoneState& phone) { return phone.logging.enabled(0xB000); }));
    // Equipment 16 is beyond the 16 ids of the range reply and gets status 1.
    EXPECT_EQ(getU32(ask(join({Bytes{115, 0, 0, 0, 4, 0, 0, 0}, u32(16), u32(0)})), 8), 1u);

    // Request 31 sets the message level (5) and is echoed, and 96 with 1 turns event reports on
    // and answers {96, 0, 0}. Request 125 stores mask 0x1F for subsystems 21 to 22 and is echoed.
    EXPECT_EQ(ask({31, 0x05, 0x00}), (Bytes{31, 0x05, 0x00}));
    EXPECT_EQ(ask({96, 1}), (Bytes{96, 0, 0}));
    const Bytes filter{125, 4, 21, 0, 22, 0, 0, 0, 0x1F, 0, 0, 0};
    EXPECT_EQ(ask(filter), filter);
    engine_.withPhone([](PhoneState& phone) {
        EXPECT_EQ(phone.logging.messageLevel, 5);
        EXPECT_TRUE(phone.logging.eventReports);
        EXPECT_EQ(phone.logging.messageFilters.at(22), 0x1Fu);
    });
    // A range with its first id above its last is refused with 0x14.
    EXPECT_EQ(ask({125, 4, 22, 0, 21, 0, 0, 0, 0, 0, 0, 0})[0], 0x14);
}

// Control-channel commands drive the same phone state: listings end with "OK" and the count, and
// file errors carry the EFS error number, here 39 for removing a folder that still has an entry.
TEST_F(EngineTest, TheControlChannelReachesTheFileSystemAndTheLogMasks)
{
    ControlInterpreter control(engine_);
    EXPECT_EQ(control.execute("efs-mkdir /cfg"), "OK\n");
    EXPECT_EQ(control.execute("efs-put /cfg/a 010203"), "OK\n");
    EXPECT_EQ(control.execute("efs-ls /cfg"), "file 3 a\nOK 1\n");
    EXPECT_EQ(control.execute("efs-get /cfg/a"), "OK 01 02 03\n");
    EXPECT_EQ(control.execute("efs-rm /cfg"), "ERR EFS error 39\n");
    EXPECT_EQ(control.execute("efs-rm /cfg/a"), "OK\n");
    EXPECT_EQ(control.execute("efs-get /cfg/a"), "ERR no file /cfg/a\n");
    // log-mask reports the equipment's last item, 511 for equipment 11, before its mask bytes.
    EXPECT_EQ(control.execute("log-mask 11").substr(0, 12), "OK last=511 ");
    // A fresh engine starts with level 0, event reports off and no message filters.
    EXPECT_EQ(control.execute("logging"), "OK level=0 events=0 filters=0\n");
}

// Builds the engine with EfsProtocol::Old, so 0x59 requests are answered by the older file
// protocol.
class OldEfsWireTest : public EngineTest {
protected:
    static PhoneConfig config()
    {
        PhoneConfig config;
        config.efsProtocol = EfsProtocol::Old;
        return config;
    }
    OldEfsWireTest()
        : EngineTest(config())
    {
    }
};

// A request of the older protocol too short for its fields is answered
// 0x59, its operation and status 40 (bad request), as one it does not know.
TEST_F(OldEfsWireTest, ShortRequestsAreBadRequests)
{
    // Each request is one byte or more short of its operation's fields, except operation 13, which
    // does not exist; all get the same three-byte reply.
    const Bytes cases[] = {
        {0x59, 4}, // read file without its sequence
        {0x59, 5, 0}, // write file without its data length
        {0x59, 5, 0, 0, 1, 2, 3}, // write file, sequence 0, attributes cut short
        {0x59, 8, 0, 0, 0, 0, 0, 0, 0}, // set attributes, 9 of 10 bytes
        {0x59, 11, 0, 0, 0}, // iterate files without its sequence number
        {0x59, 13}, // no such operation
    };
    for (const Bytes& request : cases) {
        EXPECT_EQ(ask(request), (Bytes{0x59, request[1], 40})) << toHex(request);
    }
}

// A name field is a length byte, then the name and its NUL. A request whose
// name is missing, empty or runs past its end is a bad request (40); the
// same requests with a whole name are answered by the file system.
TEST_F(OldEfsWireTest, RequestsWithoutAWholeNameAreBadRequests)
{
    struct Case {
        const char* what;
        Bytes request;
        std::uint8_t status;
    };
    const Bytes attributes(9, 0);
    // The cases share one engine and run in order: "remove a missing file" and "read a missing
    // file" see no f (status 2), "write file" then creates f with the byte 'x', and "read the
    // written file" finds it.
    const Case cases[] = {
        {"make folder without its name", {0x59, 0}, 40},
        {"make folder, empty name", {0x59, 0, 0}, 40},
        {"make folder, name past the end", {0x59, 0, 5, 'd', 0}, 40},
        {"make folder", {0x59, 0, 2, 'd', 0}, 0},
        {"remove file without its name", {0x59, 6}, 40},
        {"remove a missing file", {0x59, 6, 2, 'f', 0}, 2},
        {"read file, sequence 0 without its name", {0x59, 4, 0}, 40},
        {"read a missing file", {0x59, 4, 0, 2, 'f', 0}, 2},
        {"write file, sequence 0 without its name", join({{0x59, 5, 0, 0}, attributes}), 40},
        {"write file", join({{0x59, 5, 0, 0}, attributes, {2, 'f', 0, 1, 0, 'x'}}), 0},
        {"read the written file", {0x59, 4, 0, 2, 'f', 0}, 0},
        {"set remote link without its name", {0x59, 9, 0, 0, 0, 0, 0, 0, 0, 0}, 40},
        {"set remote link", {0x59, 9, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'f', 0}, 0},
    };
    // Checks only the three-byte prefix: 0x59, the request's operation and the status, since
    // successful replies carry more after it.
    for (const Case& c : cases) {
        const Bytes reply = ask(c.request);
        ASSERT_GE(reply.size(), 3u) << c.what;
        EXPECT_EQ(reply[0], 0x59) << c.what;
        EXPECT_EQ(reply[1], c.request[1]) << c.what;
        EXPECT_EQ(reply[2], c.status) << c.what;
    }
}

} // namespace
} // namespace vemo::sim
