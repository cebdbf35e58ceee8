// The EFS transfer storage between simulated phones (their engines in
// process behind the real EFS module) and compound files on disk, which
// python3-olefile reads: a voice-data tree backed up and restored onto a
// second phone, the read retries (failed and short reads), the
// missing-path answers, and the
// voice-data rule of a restore from a crafted backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>

#include "agents/download/backup/efs_file_record.h"
#include "com/memory_stream.h"
#include "com/tests/temporary_folder.h"
#include "models/framework/CEfsTransferStorage.h"
#include "phone/efs/tests/sim_efs_phone.h"
#include "platform/time_scale.h"
#include "sim/bytes.h"
#include "sim/control_interpreter.h"

namespace vemo::models {
namespace {

using phone::efs::test::Phone;
using sim::Bytes;
using Tree = std::map<std::string, Bytes>;

constexpr DWORD kCreateFile = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

void fill(Phone& phone, const Tree& files, const std::vector<std::string>& folders)
{
    phone.withFiles([&](sim::Efs2FileSystem& efs) {
        for (const auto& folder : folders) {
            EXPECT_EQ(efs.makeFolder(folder, 0777), 0u) << folder;
        }
        for (const auto& [path, content] : files) {
            EXPECT_EQ(efs.putFile(path, content), 0u) << path;
        }
        return 0;
    });
}

std::optional<Bytes> fileOf(Phone& phone, const std::string& path)
{
    return phone.withFiles([&](sim::Efs2FileSystem& efs) { return efs.fileContent(path); });
}

// Sets the attributes an older-protocol phone reports for a file.
void markFile(Phone& phone, const std::string& path, WORD mask)
{
    phone.port->engine->withPhone([&](sim::PhoneState& state) {
        state.oldAttributes[path].mask = mask;
        return 0;
    });
}

// Every "EFS_Dir" entry of `storage` (a path of storage names inside the
// file) as olefile sees it: "<stream> <mask> <date> <path> <data hex>".
std::string oleListing(const std::filesystem::path& file, const std::string& storage)
{
    const char* configured = std::getenv("VEMO_TEST_PYTHON");
    const std::string command = std::string(configured && *configured ? configured : "/usr/bin/python3")
        + " -c \"import olefile,struct,sys\n"
          "f=olefile.OleFileIO(sys.argv[1]); base=[p for p in sys.argv[2].split('/') if p]\n"
          "for e in sorted(f.listdir()):\n"
          "  if e[:-1]==base+['EFS_Dir']:\n"
          "    d=f.openstream(e).read(); c=f.openstream(base+['EFS_Data',e[-1]]).read()\n"
          "    m,b,k,t=struct.unpack('<HBBI',d[:8])\n"
          "    print(e[-1],m,t,d[8:].decode('latin-1'),c.hex())\" '"
        + file.string() + "' '" + storage + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string listing;
    char line[4096];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        listing += line;
    }
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << "python3-olefile is needed: " << listing;
    return listing;
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (const auto byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

class EfsTransferStorageTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setTimeScale(0.001); }
    void TearDown() override { platform::setTimeScale(1.0); }

    com::ComPtr<IStorage> createFile(const std::string& name)
    {
        com::ComPtr<IStorage> storage;
        EXPECT_EQ(StgCreateDocfile((folder.path() / name).c_str(), kCreateFile, 0, storage.GetAddressOf()), S_OK);
        return storage;
    }
    com::ComPtr<IStorage> openFile(const std::string& name)
    {
        com::ComPtr<IStorage> storage;
        EXPECT_EQ(StgOpenStorage((folder.path() / name).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                      nullptr, 0, storage.GetAddressOf()),
            S_OK);
        return storage;
    }

    com::test::TemporaryFolder folder{"vemo-efs-transfer"};
    const Tree voice{{"/uivrState.dat", Bytes{7, 7}}, {"/VoiceDB/a", Bytes(600, 0xA1)}, {"/VoiceDB/b", Bytes{0xB2}},
        {"/VoiceDB/sub/c", Bytes(300, 0xC3)}};
};

TEST_F(EfsTransferStorageTest, VoiceTreeBacksUpDepthFirstAndRestoresOntoAPhoneWithMarkedFiles)
{
    Phone source(sim::EfsProtocol::Old);
    fill(source, voice, {"/VoiceDB", "/VoiceDB/sub"});
    markFile(source, "VoiceDB/b", 0x0003);
    markFile(source, "VoiceDB/skipped", 0x001F);
    fill(source, {{"/VoiceDB/skipped", Bytes{1}}}, {});
    {
        auto file = createFile("voice.stg");
        CEfsTransferStorage transfer;
        ASSERT_EQ(transfer.Create(file.Get()), S_OK);
        EXPECT_EQ(transfer.BackupFileIfEfs("uivrState.dat", source.efs()), S_OK);
        EXPECT_EQ(transfer.BackupDirectory("VoiceDB", source.efs()), S_OK);
        // A copy of the whole parent holds the same entries.
        auto copy = createFile("copy.stg");
        EXPECT_EQ(transfer.CopyTo(copy.Get()), S_OK);
        EXPECT_EQ(transfer.CopyTo(nullptr), E_POINTER);
        CEfsTransferStorage reread;
        EXPECT_EQ(reread.Open(copy.Get()), S_FALSE);
        EXPECT_EQ(reread.files(), transfer.files());
        ASSERT_EQ(file->Commit(0), S_OK);
    }
    // "uivrState.dat" first, then the sub-folder's file before the folder's
    // own; the file marked 31 is not kept.
    const std::string listing = oleListing(folder.path() / "voice.stg", "");
    EXPECT_EQ(listing,
        "00000000 0 0 uivrState.dat 0707\n"
        "00000001 0 0 VoiceDB/sub/c "
            + hex(voice.at("/VoiceDB/sub/c"))
            + "\n"
              "00000002 0 0 VoiceDB/a "
            + hex(voice.at("/VoiceDB/a"))
            + "\n"
              "00000003 3 0 VoiceDB/b b2\n")
        << listing;

    // The second phone holds a file marked for removal and one that is not.
    Phone target(sim::EfsProtocol::Old);
    fill(target, {{"/VoiceDB/stale", Bytes{5}}, {"/VoiceDB/kept", Bytes{6}}}, {"/VoiceDB"});
    markFile(target, "VoiceDB/stale", 0x00FF);
    auto file = openFile("voice.stg");
    CEfsTransferStorage restore;
    EXPECT_EQ(restore.Open(file.Get()), S_FALSE);
    EXPECT_EQ(restore.files().size(), 4u);
    EXPECT_EQ(restore.RemoveMarkedFiles("VoiceDB", target.efs()), S_OK);
    EXPECT_EQ(restore.RestoreAll(target.efs()), S_OK);
    for (const auto& [path, content] : voice) {
        EXPECT_EQ(fileOf(target, path), content) << path;
    }
    EXPECT_FALSE(fileOf(target, "/VoiceDB/stale"));
    EXPECT_EQ(fileOf(target, "/VoiceDB/kept"), Bytes{6});
    // The attributes went back with the files.
    target.port->engine->withPhone([&](sim::PhoneState& state) {
        EXPECT_EQ(state.oldAttributes["VoiceDB/b"].mask, 0x0003);
        return 0;
    });
}

TEST_F(EfsTransferStorageTest, ReadFailuresReachTheRetriesAndAMissingPathIsCode108)
{
    // An EFS2 phone whose file opens fail (errno 5) for three whole reads,
    // each of which the EFS module tries five times itself.
    Phone source(sim::EfsProtocol::Efs2);
    fill(source, {{"/VoiceDB/a", Bytes{1, 2, 3}}}, {"/VoiceDB"});
    source.port->engine->patch(sim::ReplyPatch{Bytes{0x4B, 0x13, 0x02, 0x00}, 8, Bytes{5, 0, 0, 0}, 15});
    auto file = createFile("retry.stg");
    CEfsTransferStorage transfer;
    ASSERT_EQ(transfer.Create(file.Get()), S_OK);
    EXPECT_EQ(transfer.BackupFile("/VoiceDB/a", source.efs()), S_OK);
    ASSERT_EQ(transfer.files().count("/VoiceDB/a"), 1u);
    const auto opens = [&] {
        std::size_t count = 0;
        for (const auto& request : source.port->engine->requests()) {
            count += request.bytes.size() > 4 && request.bytes[0] == 0x4B && request.bytes[1] == 0x13
                && request.bytes[2] == 0x02 && request.bytes[3] == 0x00;
        }
        return count;
    };
    EXPECT_EQ(opens(), 16u); // three reads of five failed opens, then the good one
    // Five failed reads: the file is skipped and the backup goes on.
    source.port->engine->patch(sim::ReplyPatch{Bytes{0x4B, 0x13, 0x02, 0x00}, 8, Bytes{5, 0, 0, 0}, 25});
    fill(source, {{"/VoiceDB/b", Bytes{4}}}, {});
    EXPECT_EQ(transfer.BackupFile("/VoiceDB/b", source.efs()), S_OK);
    EXPECT_EQ(transfer.files().count("/VoiceDB/b"), 0u);
    ASSERT_EQ(file->Commit(0), S_OK);
    file.Reset();
    const std::string listing = oleListing(folder.path() / "retry.stg", "");
    EXPECT_EQ(listing.rfind("00000000 1 ", 0), 0u) << listing;
    EXPECT_NE(listing.find(" /VoiceDB/a 010203\n"), std::string::npos) << listing;

    // A folder the older phone does not have: phone code 108 (status 8;
    // the simulated phone says 2, "not found", unless told otherwise).
    Phone old(sim::EfsProtocol::Old);
    old.port->engine->patch(sim::ReplyPatch{Bytes{0x59}, 2, Bytes{8}, -1});
    CEfsTransferStorage other;
    auto memory = createFile("missing.stg");
    ASSERT_EQ(other.Create(memory.Get()), S_OK);
    EXPECT_EQ(other.RemoveMarkedFiles("VoiceDB", old.efs()), S_OK);
    EXPECT_EQ(static_cast<unsigned>(other.BackupDirectory("VoiceDB", old.efs())) & 0xFFFFu, 0x206Cu);
    EXPECT_TRUE(other.files().empty());
    // A phone without a file system: nothing to do.
    Phone none(sim::EfsProtocol::None);
    EXPECT_EQ(other.BackupDirectory("VoiceDB", none.efs()), S_OK);
    EXPECT_EQ(other.RemoveMarkedFiles("VoiceDB", none.efs()), S_OK);
    EXPECT_EQ(other.RestoreAll(none.efs()), S_OK);
    EXPECT_THROW(other.Create(nullptr), _com_error);
}

// Reads of the file the EFS module began: EFS2 opens, or older-protocol
// reads of the first block.
std::size_t readsBegun(Phone& phone, sim::EfsProtocol protocol, std::uint64_t after)
{
    const Bytes start = protocol == sim::EfsProtocol::Efs2 ? Bytes{0x4B, 0x13, 0x02, 0x00} : Bytes{0x59, 0x04, 0x00};
    std::size_t count = 0;
    for (const auto& request : phone.port->engine->requests()) {
        count += request.sequence > after && request.bytes.size() > start.size()
            && std::equal(start.begin(), start.end(), request.bytes.begin());
    }
    return count;
}

std::uint64_t lastSequence(Phone& phone)
{
    const auto requests = phone.port->engine->requests();
    return requests.empty() ? 0 : requests.back().sequence;
}

// A phone that answers a read short (fewer bytes than the file holds, the
// reply still a success) in either protocol: each such read is a failed
// try, paused after as the scaled schedule says; three are followed by a
// whole read that is kept, five skip the file.
TEST_F(EfsTransferStorageTest, ShortReadsAreFailedTriesAndTheWholeFileIsKept)
{
    constexpr double kScale = 0.005;
    platform::setTimeScale(kScale);
    const auto pauses = [](int failures) {
        std::chrono::milliseconds total{0};
        for (int i = 0, pause = 1000; i < failures; ++i, pause *= 2) {
            total += std::chrono::milliseconds(static_cast<int>(pause * kScale));
        }
        return total;
    };
    Bytes content(1300);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    for (const auto protocol : {sim::EfsProtocol::Efs2, sim::EfsProtocol::Old}) {
        SCOPED_TRACE(protocol == sim::EfsProtocol::Efs2 ? "EFS2" : "older protocol");
        Phone source(protocol);
        fill(source, {{"/VoiceDB/a", content}, {"/VoiceDB/b", Bytes(40, 0xB4)}}, {"/VoiceDB"});
        sim::ControlInterpreter control(*source.port->engine);
        ASSERT_EQ(control.execute("efs-short-reads VoiceDB/a 3 100"), "OK\n");
        ASSERT_EQ(control.execute("efs-short-reads /VoiceDB/b 5 39"), "OK\n");
        const std::string name = std::string("short-") + (protocol == sim::EfsProtocol::Efs2 ? "efs2" : "old");
        {
            auto file = createFile(name + ".stg");
            CEfsTransferStorage transfer;
            ASSERT_EQ(transfer.Create(file.Get()), S_OK);

            auto before = lastSequence(source);
            auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(transfer.BackupFile("VoiceDB/a", source.efs()), S_OK);
            auto took = std::chrono::steady_clock::now() - started;
            EXPECT_EQ(readsBegun(source, protocol, before), 4u); // three short, then the whole one
            EXPECT_GE(took, pauses(3));
            EXPECT_LT(took, std::chrono::seconds(7)); // the unscaled pauses would take 7 s
            EXPECT_EQ(transfer.files().count("VoiceDB/a"), 1u);

            // Five short reads: the file is skipped, the backup goes on.
            before = lastSequence(source);
            started = std::chrono::steady_clock::now();
            EXPECT_EQ(transfer.BackupFile("/VoiceDB/b", source.efs()), S_OK);
            took = std::chrono::steady_clock::now() - started;
            EXPECT_EQ(readsBegun(source, protocol, before), 5u);
            EXPECT_GE(took, pauses(5));
            EXPECT_EQ(transfer.files().count("/VoiceDB/b"), 0u);
            ASSERT_EQ(file->Commit(0), S_OK);
        }
        // The kept file is the phone's whole file, as the control channel
        // shows it.
        const std::string shown = control.execute("efs-get VoiceDB/a");
        ASSERT_EQ(shown.rfind("OK ", 0), 0u) << shown;
        std::string phoneHex;
        for (const char c : shown.substr(3)) {
            if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
                phoneHex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        EXPECT_EQ(phoneHex, hex(content));
        // olefile finds that file whole, and only it.
        const std::string listing = oleListing(folder.path() / (name + ".stg"), "");
        const std::string entry = " VoiceDB/a " + phoneHex + "\n";
        EXPECT_EQ(listing.rfind("00000000 ", 0), 0u) << listing;
        ASSERT_GE(listing.size(), entry.size());
        EXPECT_EQ(listing.substr(listing.size() - entry.size()), entry) << listing;
        EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1) << listing;
    }
}

// A transfer storage as a crafted backup would hold it, written with the
// record routine and the project's storages.
void addEntry(IStorage* parent, std::uint32_t number, const std::string& path, const Bytes& content)
{
    com::ComPtr<IStorage> dir;
    com::ComPtr<IStorage> data;
    if (FAILED(parent->OpenStorage("EFS_Dir", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
            dir.GetAddressOf()))) {
        ASSERT_EQ(parent->CreateStorage("EFS_Dir", kCreateFile, 0, 0, dir.GetAddressOf()), S_OK);
        ASSERT_EQ(parent->CreateStorage("EFS_Data", kCreateFile, 0, 0, data.GetAddressOf()), S_OK);
    } else {
        ASSERT_EQ(parent->OpenStorage("EFS_Data", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                      data.GetAddressOf()),
            S_OK);
    }
    char name[16];
    std::snprintf(name, sizeof name, "%08X", number);
    com::ComPtr<IStream> record;
    ASSERT_EQ(dir->CreateStream(name, kCreateFile, 0, 0, record.GetAddressOf()), S_OK);
    ASSERT_EQ(backup::writeEfsFileRecord(record.Get(), backup::EfsFileHeader{1, 1, 1, 0}, path), S_OK);
    com::ComPtr<IStream> bytes;
    ASSERT_EQ(data->CreateStream(name, kCreateFile, 0, 0, bytes.GetAddressOf()), S_OK);
    ULONG written = 0;
    ASSERT_EQ(bytes->Write(content.data(), static_cast<ULONG>(content.size()), &written), S_OK);
}

TEST_F(EfsTransferStorageTest, ARestoreWritesOnlyTheVoiceDataOfACraftedBackup)
{
    struct Case {
        const char* path;
        bool restored;
    };
    const Case cases[] = {
        {"VoiceDB/a", true},
        {"uivrState.dat", true},
        {"../x", false},
        {"/other/file", false},
        {"VoiceDB/../../y", false},
        {"/VoiceDB/./z", false},
        {"VoiceDBx/w", false},
    };
    {
        auto file = createFile("crafted.stg");
        std::uint32_t number = 0;
        for (const auto& row : cases) {
            const Bytes content{static_cast<std::uint8_t>(number + 1)};
            addEntry(file.Get(), number++, row.path, content);
        }
        ASSERT_EQ(file->Commit(0), S_OK);
    }
    // The crafted names are really in the file.
    const std::string listing = oleListing(folder.path() / "crafted.stg", "");
    for (const auto& row : cases) {
        EXPECT_NE(listing.find(std::string(" ") + row.path + " "), std::string::npos) << row.path;
    }

    Phone target(sim::EfsProtocol::Efs2);
    fill(target, {}, {"/VoiceDB"});
    const auto before = target.port->engine->requests().size();
    auto file = openFile("crafted.stg");
    CEfsTransferStorage restore;
    EXPECT_EQ(restore.Open(file.Get()), S_FALSE);
    EXPECT_EQ(restore.RestoreAll(target.efs()), E_FAIL); // some entries were skipped
    EXPECT_EQ(fileOf(target, "/VoiceDB/a"), Bytes{1});
    EXPECT_EQ(fileOf(target, "/uivrState.dat"), Bytes{2});
    // Only the two voice-data paths were named in a request to the phone.
    std::vector<std::string> named;
    const auto requests = target.port->engine->requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        const auto& bytes = requests[i].bytes;
        const std::string text(bytes.begin(), bytes.end());
        for (const auto& row : cases) {
            if (text.find(row.path) != std::string::npos && !row.restored) {
                named.push_back(row.path);
            }
        }
    }
    EXPECT_TRUE(named.empty()) << named.front();
    for (const auto& row : cases) {
        EXPECT_EQ(isVoiceDataPath(row.path), row.restored) << row.path;
    }
    EXPECT_FALSE(isVoiceDataPath("VoiceDB/"));
    EXPECT_FALSE(isVoiceDataPath("VoiceDB//a"));
    EXPECT_TRUE(isVoiceDataPath("/VoiceDB/sub/c"));
}

TEST_F(EfsTransferStorageTest, AFileLargerThanAPhoneTakesRefusesTheRestoreBeforeAnyWrite)
{
    com::ComPtr<IStorage> storage;
    com::ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.GetAddressOf()), S_OK);
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.Get(), kCreateFile, 0, storage.GetAddressOf()), S_OK);
    addEntry(storage.Get(), 0, "VoiceDB/a", Bytes{1});
    addEntry(storage.Get(), 1, "VoiceDB/big", Bytes(kMaxRestoredFile + 1, 0));
    // A stream not named by a file number is no entry.
    com::ComPtr<IStorage> dir;
    ASSERT_EQ(storage->OpenStorage("EFS_Dir", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  dir.GetAddressOf()),
        S_OK);
    com::ComPtr<IStream> odd;
    ASSERT_EQ(dir->CreateStream("Odd", kCreateFile, 0, 0, odd.GetAddressOf()), S_OK);
    odd.Reset();
    dir.Reset();

    Phone target(sim::EfsProtocol::Efs2);
    CEfsTransferStorage restore;
    EXPECT_EQ(restore.Open(storage.Get()), S_FALSE);
    EXPECT_EQ(restore.files().size(), 2u);
    EXPECT_EQ(restore.RestoreAll(target.efs()), E_FAIL);
    EXPECT_FALSE(fileOf(target, "/VoiceDB/a"));
}

} // namespace
} // namespace vemo::models
