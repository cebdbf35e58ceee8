/*
 * Builds a known full backup and checks it back. writeFullBackup writes the constants below
 * through PhoneStorage, CZrnPhoneStorage and CEfsBackupStorage. expectFullBackup reads them back
 * through the same accessors and compares. fullBackupManifest renders the same constants as sorted
 * text lines. writeHostileFile writes a full backup, then reopens the compound file with raw
 * structured-storage calls to plant one fault per HostileKind. All four functions share the
 * constants, so changing one value changes what every check expects.
 */
#include "client/viaserver/tests/zrn_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "agents/download/backup/CEfsBackupStorage.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/backup/tests/backup_test_support.h"
#include "client/viaserver/PhoneStorage.h"

namespace vemo::backup::testing {

using com::ComPtr;

namespace {

// One NV record: its item number, its record index within the item, and the seed of its 128-byte
// pattern.
struct Record {
    WORD item;
    WORD index;
    unsigned seed;
};
// Items 71 and 57 have several records each and item 1000 has one, for seven records in all;
// CountRecords is checked against that total.
const std::vector<Record> kRecords{{71, 0, 1}, {71, 1, 2}, {57, 0, 3}, {57, 1, 4}, {57, 2, 5}, {57, 3, 6},
    {1000, 0, 7}};
// The manifest hard-codes the third and fourth fields as "2 7", so they must change together with
// this line.
const ZrnMobileProperties kProperties{0xA1B2C3D4, kFullBackupModel, 2, 7, "VER/DIR", "Vemo 0.1"};
const Bytes kFeatureMask = pattern(54, 8);
// Roaming lists are keyed by NAM 0 and 1; the 5000-byte list gives a much larger stream than the
// others.
const std::vector<std::pair<DWORD, Bytes>> kRoamingLists{{0, pattern(5000, 9)}, {1, pattern(40, 10)}};
const Bytes kDialingPlan = pattern(100, 11);
const Bytes kCarrierBranding = pattern(10, 12);
// The second EFS file is empty, so a zero-length stream is written and read back too.
const std::vector<std::pair<std::string, Bytes>> kEfsFiles{{"/nv/item_files/a", pattern(300, 13)}, {"/b", {}}};
struct BackupFile {
    std::string path;
    WORD mask;
    BYTE buffering;
    BYTE cleanup;
    DWORD date;
    Bytes content;
};
// Each field goes to AddFile and to the manifest; expectFullBackup reads back only the content,
// mask and date.
const std::vector<BackupFile> kBackupFiles{{"pdp_profiles/config", 0x01FF, 1, 0, 0x5F5E1000, pattern(64, 14)},
    {"cert/root.pem", 0x0124, 0, 2, 7, pattern(2000, 15)}};

// Lowercase, two characters per byte, high nibble first: byte 0x3A gives "3a". Empty input gives
// an empty string.
std::string hex(const Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

std::string format(const char* pattern, unsigned value)
{
    char text[32];
    // snprintf truncates anything longer than 31 characters; the patterns used here need at most
    // 8.
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// In transacted mode, changes stay pending until Commit is called.
constexpr DWORD kOpenFile = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// Opens the full backup's configuration storage for planting a fault.
struct PlantedFile {
    // Opens the root, then the model storage named by decimalName(kFullBackupModel), then its
    // "default" configuration.
    explicit PlantedFile(const std::string& path)
    {
        EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kOpenFile, nullptr, 0, root.GetAddressOf()), S_OK);
        model = openStorage(root.Get(), decimalName(kFullBackupModel));
        configuration = openStorage(model.Get(), "default");
    }
    // Commits innermost first, because a transacted child publishes only into its parent; the root
    // commit, which comes last, is what reaches the file.
    void commit()
    {
        EXPECT_EQ(configuration->Commit(STGC_DEFAULT), S_OK);
        EXPECT_EQ(model->Commit(STGC_DEFAULT), S_OK);
        EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    ComPtr<IStorage> root;
    ComPtr<IStorage> model;
    ComPtr<IStorage> configuration;
};

} // namespace

void writeFullBackup(const std::string& path)
{
    PhoneStorage file;
    // The file is created and closed empty, then reopened for writing with the model and the
    // "default" configuration.
    ASSERT_TRUE(file.CreateFile(path.c_str()));
    ASSERT_TRUE(file.Close(true));
    ASSERT_TRUE(file.OpenForWrite(path.c_str(), kFullBackupModel, "default"));
    {
        // The block ends the accessor's lifetime before the EFS backup storage is created in the
        // same configuration.
        CZrnPhoneStorage zrn;
        ASSERT_TRUE(zrn.Attach(file.GetConfigurationStorage().Get(), false));
        ASSERT_TRUE(zrn.WriteMobileProperties(kProperties));
        ASSERT_TRUE(zrn.WriteFeatureMask(kFeatureMask.data(), static_cast<WORD>(kFeatureMask.size())));
        for (const auto& record : kRecords) {
            WORD status = 0;
            ASSERT_TRUE(zrn.WriteItem(record.item, pattern(128, record.seed).data(), &status, record.index));
        }
        for (const auto& [nam, bytes] : kRoamingLists) {
            ASSERT_TRUE(zrn.WriteRoamingList(memoryStream(bytes).Get(), nam));
        }
        ASSERT_TRUE(zrn.WriteDialingPlan(memoryStream(kDialingPlan).Get()));
        ASSERT_TRUE(zrn.WriteCarrierBranding(memoryStream(kCarrierBranding).Get()));
        for (const auto& [efsPath, bytes] : kEfsFiles) {
            ASSERT_TRUE(zrn.AddEfsFile(memoryStream(bytes).Get(), efsPath.c_str()));
        }
        // Without CommitAll, the ZRN writes are not committed before the accessor leaves scope.
        ASSERT_TRUE(zrn.CommitAll());
    }
    {
        CEfsBackupStorage backup;
        ASSERT_TRUE(backup.Create(file.GetConfigurationStorage().Get()));
        for (const auto& entry : kBackupFiles) {
            ASSERT_TRUE(backup.AddFile(entry.path.c_str(), memoryStream(entry.content).Get(), entry.mask,
                entry.buffering, entry.cleanup, entry.date));
        }
    }
    // A failed ASSERT returns from this helper only, so a caller keeps running unless it checks
    // for a fatal failure.
    ASSERT_TRUE(file.Close(true));
}

void expectFullBackup(IStorage* configuration)
{
    CZrnPhoneStorage zrn;
    // Attached with true, as the restore path in the benchmark is.
    ASSERT_TRUE(zrn.Attach(configuration, true));
    ZrnMobileProperties properties;
    ASSERT_TRUE(zrn.ReadMobileProperties(properties));
    EXPECT_EQ(properties.esn, kProperties.esn);
    EXPECT_EQ(properties.mobileModel, kProperties.mobileModel);
    EXPECT_EQ(properties.versionDirectory, kProperties.versionDirectory);
    EXPECT_EQ(properties.writerText, kProperties.writerText);
    std::vector<BYTE> mask;
    // 54 is the expected mask length, the same as kFeatureMask's size.
    ASSERT_TRUE(zrn.ReadFeatureMask(mask, 54));
    EXPECT_EQ(mask, kFeatureMask);

    EXPECT_EQ(zrn.CountRecords(), static_cast<int>(kRecords.size()));
    for (const auto& record : kRecords) {
        BYTE data[128];
        WORD status = 0;
        ASSERT_TRUE(zrn.ReadItem(record.item, data, &status, record.index)) << record.item << "/" << record.index;
        // Every record is expected back with status 134, the same value fullBackupManifest writes
        // for each item line.
        EXPECT_EQ(status, 134);
        EXPECT_EQ(Bytes(data, data + 128), pattern(128, record.seed));
    }
    ASSERT_EQ(zrn.CountRoamingLists(), static_cast<int>(kRoamingLists.size()));
    for (const auto& [nam, bytes] : kRoamingLists) {
        auto stream = memoryStream();
        ASSERT_TRUE(zrn.ReadRoamingList(stream.Get(), nam));
        EXPECT_EQ(streamBytes(stream.Get()), bytes);
    }
    auto stream = memoryStream();
    ASSERT_TRUE(zrn.ReadDialingPlan(stream.Get()));
    EXPECT_EQ(streamBytes(stream.Get()), kDialingPlan);
    stream = memoryStream();
    ASSERT_TRUE(zrn.ReadCarrierBranding(stream.Get()));
    EXPECT_EQ(streamBytes(stream.Get()), kCarrierBranding);
    ASSERT_EQ(zrn.CountEfsFiles(), static_cast<int>(kEfsFiles.size()));
    for (const auto& [efsPath, bytes] : kEfsFiles) {
        stream = memoryStream();
        ASSERT_TRUE(zrn.FindEfsFile(stream.Get(), efsPath.c_str()));
        EXPECT_EQ(streamBytes(stream.Get()), bytes);
    }
    zrn.Detach(true);

    CEfsBackupStorage backup;
    ASSERT_TRUE(backup.Open(configuration));
    // Entries are read by position, in the order they were added; buffering and cleanup are passed
    // as nullptr, so they are not compared.
    for (DWORD entry = 0; entry < kBackupFiles.size(); ++entry) {
        std::string path;
        ASSERT_TRUE(backup.GetFileName(entry, path));
        EXPECT_EQ(path, kBackupFiles[entry].path);
        stream = memoryStream();
        WORD mask16 = 0;
        DWORD date = 0;
        ASSERT_TRUE(backup.GetFile(path.c_str(), stream.Get(), &mask16, nullptr, nullptr, &date));
        EXPECT_EQ(streamBytes(stream.Get()), kBackupFiles[entry].content);
        EXPECT_EQ(mask16, kBackupFiles[entry].mask);
        EXPECT_EQ(date, kBackupFiles[entry].date);
    }
}

std::vector<std::string> fullBackupManifest()
{
    const std::string config = decimalName(kFullBackupModel) + "/default";
    std::vector<std::string> lines{"version 1 0 0", "configuration " + config};
    for (const auto& record : kRecords) {
        lines.push_back("item " + std::to_string(record.item) + " " + std::to_string(record.index) + " 134 "
            + hex(pattern(128, record.seed)));
    }
    // The ESN becomes eight lowercase hex digits (0xA1B2C3D4 gives "a1b2c3d4"); the text fields
    // are hex-encoded bytes.
    lines.push_back("mobile " + format("%08x", kProperties.esn) + " " + std::to_string(kProperties.mobileModel)
        + " 2 7 " + hex(textBytes(kProperties.versionDirectory)) + " " + hex(textBytes(kProperties.writerText)));
    lines.push_back("featuremask 54 " + hex(kFeatureMask));
    for (const auto& [nam, bytes] : kRoamingLists) {
        lines.push_back("roaming " + std::to_string(nam) + " " + hex(bytes));
    }
    lines.push_back("dialingplan " + hex(kDialingPlan));
    lines.push_back("carrierbranding " + hex(kCarrierBranding));
    for (std::size_t entry = 0; entry < kEfsFiles.size(); ++entry) {
        lines.push_back("efsfile " + std::to_string(entry) + " " + hex(textBytes(kEfsFiles[entry].first)) + " "
            + hex(kEfsFiles[entry].second));
    }
    for (std::size_t entry = 0; entry < kBackupFiles.size(); ++entry) {
        const auto& file = kBackupFiles[entry];
        // The index is eight uppercase hex digits (1 gives "00000001"); the mask is unpadded
        // lowercase (0x01FF gives "1ff").
        lines.push_back("efsbackup " + format("%08X", static_cast<unsigned>(entry)) + " " + format("%x", file.mask)
            + " " + std::to_string(file.buffering) + " " + std::to_string(file.cleanup) + " "
            + std::to_string(file.date) + " " + hex(textBytes(file.path)) + " " + hex(file.content));
    }
    // Sorting means the order in which lines are pushed does not affect a comparison with the
    // result.
    std::sort(lines.begin(), lines.end());
    return lines;
}

const std::vector<HostileFile>& hostileFiles()
{
    // Built once, on the first call; each kind is paired with its name.
    static const std::vector<HostileFile> files{
        {HostileKind::OverlongEfsPath, "overlong-efs-path"},
        {HostileKind::ShortRecord, "short-record"},
        {HostileKind::LongRecord, "long-record"},
        {HostileKind::MissingVersion, "missing-version"},
        {HostileKind::ShortVersion, "short-version"},
        {HostileKind::OverlongBackupPath, "overlong-backup-path"},
        {HostileKind::CutMobileProperties, "cut-mobile-properties"},
        {HostileKind::CutFeatureMask, "cut-feature-mask"},
    };
    return files;
}

void writeHostileFile(const std::string& path, HostileKind kind)
{
    // Each kind starts from a valid full backup, so it differs from that backup by one planted
    // fault.
    writeFullBackup(path);
    PlantedFile file(path);
    switch (kind) {
    case HostileKind::OverlongEfsPath: {
        auto efs = openStorage(file.configuration.Get(), "EFS_FILES");
        Bytes entry = pattern(400, 1);
        // The remaining 398 bytes keep the pattern, so the prefix claims a 300-byte path in the
        // first EFS_FILES entry.
        entry[0] = 44; // 300, little-endian
        entry[1] = 1;
        putStream(efs.Get(), "EFS_00000000", entry);
        EXPECT_EQ(efs->Commit(STGC_DEFAULT), S_OK);
        break;
    }
    case HostileKind::ShortRecord:
    case HostileKind::LongRecord: {
        // Record 0 of item 71 was written as 128 bytes; it is cut to 100 or grown to 200, and the
        // added bytes are 0x55.
        auto item = openStorage(file.configuration.Get(), "00000071");
        Bytes record = getStream(item.Get(), "00000000");
        record.resize(kind == HostileKind::ShortRecord ? 100 : 200, 0x55);
        putStream(item.Get(), "00000000", record);
        EXPECT_EQ(item->Commit(STGC_DEFAULT), S_OK);
        break;
    }
    case HostileKind::MissingVersion: EXPECT_EQ(file.root->DestroyElement("File_Version"), S_OK); break;
    // A four-byte stream replaces the version written by CreateFile.
    case HostileKind::ShortVersion: putStream(file.root.Get(), "File_Version", {1, 0, 0, 0}); break;
    case HostileKind::OverlongBackupPath: {
        ComPtr<IStorage> backup;
        ComPtr<IStorage> directory;
        // If an ASSERT fails here, the function returns before file.commit().
        ASSERT_EQ(file.configuration->OpenStorage("EFS_Backup", nullptr, kOpenElement, nullptr, 0,
                      backup.GetAddressOf()),
            S_OK);
        ASSERT_EQ(backup->OpenStorage("EFS_Dir", nullptr, kOpenElement, nullptr, 0, directory.GetAddressOf()), S_OK);
        // Eight zero bytes come first, then a 400-byte path of 'L' with no terminator.
        Bytes entry(8, 0);
        const Bytes longPath(400, 'L');
        entry.insert(entry.end(), longPath.begin(), longPath.end());
        putStream(directory.Get(), "00000000", entry);
        break;
    }
    case HostileKind::CutMobileProperties: {
        Bytes properties = getStream(file.configuration.Get(), "Mobile_Property_Info");
        // Drops the last three bytes; the stream must hold at least three.
        properties.resize(properties.size() - 3);
        putStream(file.configuration.Get(), "Mobile_Property_Info", properties);
        break;
    }
    // Five bytes replace the 54-byte mask.
    case HostileKind::CutFeatureMask: putStream(file.configuration.Get(), "Feature_Mask", {0xFF, 0xFF, 1, 2, 3}); break;
    }
    // Commits for every kind, including those that touched only the root or the configuration.
    file.commit();
}

} // namespace vemo::backup::testing
