// The NV backup and the restore on the real port and phone components with
// the simulated phone: a backup of a few thousand NV items into a ZRN file
// that python3-olefile decodes by the layouts alone into exactly the pairs
// the phone answers, the HDR password items, and the restore of that file
// into a blank phone by the ESN rule.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "agents/download/agent/tests/agent_phone_fixture.h"
#include "agents/download/agent/tests/nv_list_pairs.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/operations/CNvBackupList.h"
#include "client/viaserver/PhoneStorage.h"
#include "phone/COrvelModServiceProgramming.h"
#include "com/storage/tests/test_support.h"
#include "platform/registry/registry.h"

namespace vemo::download::test {
namespace {

constexpr WORD kFamily = kNvTestFamily;
constexpr std::uint32_t kPhoneEsn = 0x8F0A1B2C;
constexpr WORD kWdc = 197;
constexpr WORD kLoadDate = 572;

using Pairs = std::vector<std::pair<WORD, BYTE>>;

// The phone's store from the family's list: items written, read-only,
// inactive, unknown to the phone or never defined, by their number. A blank
// store has the same items with zero data.
sim::NvStore phoneStore(const Pairs& pairs, bool blank)
{
    auto store = sim::NvStore::defaults(kPhoneEsn);
    for (auto [item, index] : pairs) {
        if (item == kRoamingListItem || item == 0) {
            continue;
        }
        std::vector<BYTE> bytes{static_cast<BYTE>(item), static_cast<BYTE>(item >> 8), index, 0xA5};
        if (blank) {
            bytes.assign(1, 0);
        }
        // Indexed where the phone component sends an index.
        const bool indexed = phone::nvIndexLimit(item).has_value();
        // The WDC and the load date are written like any item.
        switch (item == kWdc || item == kLoadDate ? 0 : item % 5) {
        case 0:
        case 1: indexed ? store.setElement(item, index, bytes) : store.setItem(item, bytes); break;
        case 2: indexed ? store.setElement(item, index, bytes, true) : store.setItem(item, bytes, true); break;
        case 3: store.setInactive(item); break;
        default:
            if (item % 10 == 4) {
                store.setUnsupported(item);
            }
            break;
        }
    }
    return store;
}

// "item <item> <index>" -> the hex of the 128 data bytes the phone answers
// with status 0, as the decoder prints them.
std::map<std::string, std::string> answeredPairs(const sim::NvStore& store, const Pairs& pairs)
{
    std::map<std::string, std::string> answered;
    for (auto [item, index] : pairs) {
        if (item == kRoamingListItem) {
            continue;
        }
        sim::NvRecord data{};
        const auto status = store.isIndexed(item) ? store.readElement(item, index, data) : store.read(item, data);
        if (status != 0) {
            continue;
        }
        std::string hex;
        char digits[3];
        for (BYTE byte : data) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        answered["item " + std::to_string(item) + " " + std::to_string(index)] = hex;
    }
    return answered;
}

std::vector<std::string> decode(const std::filesystem::path& file)
{
    const auto script = std::string(VEMO_VIASERVER_TEST_DIR) + "/zrn_layout.py";
    const auto result = storage::testing::run({storage::testing::python(), script, file.string()});
    EXPECT_EQ(result.status, 0) << result.output.substr(0, 2000);
    std::vector<std::string> lines;
    std::istringstream text(result.output);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

sim::Bytes roamingList(BYTE seed)
{
    sim::Bytes list{0, 0, 0x12, seed, 0x56, 0x78, 0x9A, 0xBC};
    const auto size = static_cast<std::uint16_t>(list.size() + 2);
    list[0] = static_cast<BYTE>(size >> 8);
    list[1] = static_cast<BYTE>(size);
    const auto crc = sim::prlCrc(list);
    list.push_back(static_cast<BYTE>(crc >> 8));
    list.push_back(static_cast<BYTE>(crc));
    return list;
}

// The item records olefile finds in the file, as "item <item> <index>" ->
// the hex of their data; a line that departs from the layouts fails.
std::map<std::string, std::string> decodedItems(const std::vector<std::string>& lines)
{
    std::map<std::string, std::string> items;
    for (const auto& line : lines) {
        EXPECT_NE(line.rfind("error", 0), 0u) << line;
        if (line.rfind("item ", 0) == 0) {
            std::istringstream fields(line);
            std::string word, item, index, length, hex;
            fields >> word >> item >> index >> length >> hex;
            EXPECT_EQ(length, "134") << line;
            items["item " + item + " " + index] = hex;
        }
    }
    return items;
}

class AgentNvTest : public AgentPhoneFixture<> {
protected:
    void configurePhone(sim::SimulatedPhoneOptions& options) override
    {
        options.config.version.model = static_cast<std::uint8_t>(kFamily);
        options.config.rebootTime = std::chrono::milliseconds(50);
        options.nv = phoneStore(listPairs(true), false);
    }

    void SetUp() override
    {
        AgentPhoneFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        engine().withPhone([](sim::PhoneState& state) {
            state.prl.setList(0, roamingList(0x34));
            state.efs.makeFolder("/cert", 0755);
            state.efs.putFile("/cert/root.der", sim::Bytes{0x30, 0x82, 0x01, 0x0A});
            state.efs.makeFolder("/pdp_profiles", 0755);
            state.efs.putFile("/pdp_profiles/config", sim::Bytes{3, 1});
            state.efs.putFile("/pdp_profiles/profile1", sim::Bytes{'a', 'p', 'n'});
            return 0;
        });
    }
    void TearDown() override
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValue(key, "Backup HDR PW Items");
            RegCloseKey(key);
        }
        AgentPhoneFixture::TearDown();
    }

    static constexpr const char* kSettingsKey = "Software\\Tessovar\\Vemo Software Download\\Settings";
    std::vector<AgentEvent> lastEvents; // of the operation runToEnd waited for

    // The last NvBackupEvent of the operation once it has ended.
    std::vector<ULONG> runToEnd(std::initializer_list<ULONG> endings)
    {
        const auto end = recorder->waitFor([&](const AgentEvent& event) {
            return event.name == "NvBackupEvent"
                && std::find(endings.begin(), endings.end(), event.values[0]) != endings.end();
        });
        EXPECT_TRUE(waitForIdle());
        server->join();
        lastEvents = recorder->events();
        recorder->clear();
        return end.name == "<none>" ? std::vector<ULONG>{} : std::vector<ULONG>{end.values[0], end.values[1]};
    }

    std::vector<ULONG> backupInto(const std::filesystem::path& file)
    {
        PhoneStorage zrn;
        EXPECT_TRUE(zrn.OpenForWrite(file.c_str(), kFamily));
        const auto configuration = zrn.GetConfigurationStorage();
        const com::Bstr spc("000000");
        EXPECT_EQ(requests->StartBackupFromPhone(configuration.Get(), spc.get()), S_OK);
        const auto end = runToEnd({155, 156});
        EXPECT_TRUE(zrn.Close(true));
        return end;
    }

    std::vector<ULONG> restoreFrom(const std::filesystem::path& file, LONG skipReset, LONG allowMismatch)
    {
        PhoneStorage zrn;
        EXPECT_TRUE(zrn.OpenForRead(file.c_str(), kFamily));
        const auto configuration = zrn.GetConfigurationStorage();
        const com::Bstr spc("000000");
        EXPECT_EQ(requests->StartRestoreToPhone(configuration.Get(), spc.get(), 0, skipReset, allowMismatch), S_OK);
        const auto end = runToEnd({148, 149});
        zrn.Close(false);
        return end;
    }

    // The stored ESN, as if another phone had made the backup.
    void setStoredEsn(const std::filesystem::path& file, DWORD esn)
    {
        PhoneStorage zrn;
        ASSERT_TRUE(zrn.OpenFile(file.c_str()));
        ASSERT_TRUE(zrn.SelectConfiguration(kFamily));
        backup::ZrnMobileProperties properties;
        ASSERT_TRUE(zrn.ReadMobileProperties(properties));
        properties.esn = esn;
        ASSERT_TRUE(zrn.WriteMobileProperties(properties));
        ASSERT_TRUE(zrn.Close(true));
    }

    sim::NvStore phoneNv()
    {
        return engine().withPhone([](sim::PhoneState& state) { return state.nv; });
    }
};

TEST_F(AgentNvTest, BackupDecodesIntoExactlyTheAnsweredPairsAndRestoresByTheEsnRule)
{
    const auto pairs = listPairs(false);
    const auto original = phoneNv();
    const auto file = root_ / "data" / "phone.zrn";
    EXPECT_EQ(backupInto(file), (std::vector<ULONG>{155, 0}));

    // What olefile finds, by the layouts alone.
    const auto lines = decode(file);
    const auto items = decodedItems(lines);
    std::set<std::string> efsBackup;
    int roaming = 0;
    for (const auto& line : lines) {
        if (line.rfind("efsbackup ", 0) == 0) {
            std::istringstream fields(line);
            std::string word, stream, mask, buffering, cleanup, date, path;
            fields >> word >> stream >> mask >> buffering >> cleanup >> date >> path;
            efsBackup.insert(path);
        } else if (line.rfind("roaming ", 0) == 0) {
            ++roaming;
        }
    }
    const auto expected = answeredPairs(original, pairs);
    EXPECT_GT(expected.size(), 300u);
    EXPECT_EQ(items.size(), expected.size());
    for (const auto& [pair, hex] : expected) {
        const auto found = items.find(pair);
        EXPECT_TRUE(found != items.end() && found->second == hex)
            << pair << (found == items.end() ? " missing" : " stored " + found->second + " answered " + hex);
    }
    const bool listsRoaming = std::any_of(pairs.begin(), pairs.end(),
        [](auto pair) { return pair.first == kRoamingListItem; });
    EXPECT_EQ(roaming, listsRoaming ? 1 : 0);
    EXPECT_EQ(efsBackup.size(), 3u) << "cert/root.der, pdp_profiles/config and pdp_profiles/profile1";

    // Another phone's backup with calibration items is refused before the
    // phone goes offline; allowed, every record goes into a blank phone.
    setStoredEsn(file, 0x01020304);
    const bool calibrated = std::any_of(expected.begin(), expected.end(), [](const auto& entry) {
        std::istringstream fields(entry.first);
        std::string word;
        WORD item = 0;
        fields >> word >> item;
        return CNvBackupList::IsCalibrationItem(item);
    });
    ASSERT_TRUE(calibrated) << "the family's list begins with its calibration table";
    EXPECT_EQ(restoreFrom(file, 1, 0), (std::vector<ULONG>{149, 213}));
    EXPECT_TRUE(waitForPhoneMode(modeDiagnostic)) << "the refused restore left the phone online";

    engine().withPhone([&](sim::PhoneState& state) {
        auto blank = phoneStore(listPairs(true), true);
        state.nv = std::move(blank);
        return 0;
    });
    EXPECT_EQ(restoreFrom(file, 1, 1), (std::vector<ULONG>{148, 0}));
    const auto restored = phoneNv();
    std::set<WORD> differing;
    int same = 0;
    for (auto [item, index] : pairs) {
        if (item == kRoamingListItem) {
            continue;
        }
        sim::NvRecord before{};
        sim::NvRecord after{};
        const auto status = original.isIndexed(item) ? original.readElement(item, index, before)
                                                     : original.read(item, before);
        if (status != 0) {
            continue;
        }
        restored.isIndexed(item) ? restored.readElement(item, index, after) : restored.read(item, after);
        if (before != after) {
            differing.insert(item);
        } else {
            ++same;
        }
    }
    EXPECT_GT(same, 300) << "the blank phone got the records back";
    // What may differ: the load date, the read-only items, and the items
    // the restore converts for this phone's feature mask.
    for (WORD item : differing) {
        const bool readOnly = item % 5 == 2 && item != kWdc && item != kLoadDate;
        const bool converted = item == 11 || item == 13 || item == 38 || item == 255 || item == 258 || item == 259;
        EXPECT_TRUE(item == kLoadDate || readOnly || converted) << "item " << item << " was not restored";
    }
    EXPECT_EQ(differing.count(kWdc), 0u) << "allowed, the WDC is restored too";

    // Without its calibration items the other phone's backup is restored
    // without the override, all but the WDC.
    {
        PhoneStorage zrn;
        ASSERT_TRUE(zrn.OpenFile(file.c_str()));
        ASSERT_TRUE(zrn.SelectConfiguration(kFamily));
        CZrnPhoneStorage accessor;
        ASSERT_TRUE(accessor.Attach(zrn.GetConfigurationStorage().Get(), false));
        WORD item = 0;
        std::vector<WORD> calibration;
        for (DWORD position = 0; accessor.GetItemNumber(position, &item); ++position) {
            if (CNvBackupList::IsCalibrationItem(item)) {
                calibration.push_back(item);
            }
        }
        for (WORD stored : calibration) {
            ASSERT_TRUE(accessor.DeleteItem(stored));
        }
        accessor.Detach(true);
        ASSERT_TRUE(zrn.Close(true));
    }
    engine().withPhone([&](sim::PhoneState& state) {
        state.nv = phoneStore(listPairs(true), true);
        return 0;
    });
    EXPECT_EQ(restoreFrom(file, 1, 0), (std::vector<ULONG>{148, 0}));
    const auto withoutWdc = phoneNv();
    int restoredAgain = 0;
    bool wdcSeen = false;
    for (auto [item, index] : pairs) {
        sim::NvRecord before{};
        sim::NvRecord after{};
        if (item == kRoamingListItem || CNvBackupList::IsCalibrationItem(item) || item == kLoadDate
            || (original.isIndexed(item) ? original.readElement(item, index, before) : original.read(item, before))
                != 0) {
            continue;
        }
        withoutWdc.isIndexed(item) ? withoutWdc.readElement(item, index, after) : withoutWdc.read(item, after);
        if (item == kWdc) {
            wdcSeen = true;
            EXPECT_NE(before, after) << "the WDC of another phone is not restored";
        } else if (before == after) {
            ++restoredAgain;
        }
    }
    EXPECT_GT(restoredAgain, 300);
    EXPECT_TRUE(wdcSeen) << "the family's list reads the WDC";
}

TEST_F(AgentNvTest, HdrPasswordItemsAreReadOnlyWithTheSetting)
{
    const auto without = listPairs(false);
    const auto with = listPairs(true);
    std::set<WORD> password;
    for (auto pair : with) {
        if (std::find(without.begin(), without.end(), pair) == without.end()) {
            password.insert(pair.first);
        }
    }
    ASSERT_FALSE(password.empty());
    for (WORD item : password) {
        engine().forceNvStatus(item, 2); // NV_BADCMD_S
    }
    engine().clearRequests();
    EXPECT_EQ(backupInto(root_ / "data" / "plain.zrn"), (std::vector<ULONG>{155, 0}));
    for (const auto& request : engine().requests()) {
        if (request.bytes.size() >= 3 && request.bytes[0] == 0x26) {
            const WORD item = static_cast<WORD>(request.bytes[1] | request.bytes[2] << 8);
            EXPECT_EQ(password.count(item), 0u) << "item " << item << " was asked without the setting";
        }
    }

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const DWORD on = 1;
    ASSERT_EQ(RegSetValueEx(key, "Backup HDR PW Items", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(backupInto(root_ / "data" / "hdr.zrn"), (std::vector<ULONG>{156, 169}));
}

// The phone stops answering at the 200th read: the port gives the request
// up, the backup ends with (156, 143) and the file keeps what came before.
TEST_F(AgentNvTest, APhoneThatFallsSilentKeepsTheEarlierRecords)
{
    const auto pairs = listPairs(false, false);
    ASSERT_GT(pairs.size(), 200u);
    auto request = [](std::pair<WORD, BYTE> pair) {
        return sim::Bytes{0x26, static_cast<BYTE>(pair.first), static_cast<BYTE>(pair.first >> 8),
            static_cast<BYTE>(phone::nvIndexLimit(pair.first) ? pair.second : 0)};
    };
    const auto silent = request(pairs[199]);
    for (std::size_t i = 0; i < 199; ++i) {
        ASSERT_NE(request(pairs[i]), silent) << "the 200th request is the first of its kind";
    }
    const auto original = phoneNv();
    engine().armFault(sim::FaultRule{sim::Fault{sim::FaultKind::Drop}, silent, -1});
    const auto file = root_ / "data" / "cut.zrn";
    EXPECT_EQ(backupInto(file), (std::vector<ULONG>{156, 143}));

    const auto lines = decode(file);
    const Pairs before(pairs.begin(), pairs.begin() + 199);
    EXPECT_EQ(decodedItems(lines), answeredPairs(original, before));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) {
                      return line.rfind("mobile ", 0) == 0 || line.rfind("featuremask ", 0) == 0;
                  }),
        2);
}

// The phone refuses the roaming list's write (its answer 3): the restore
// says so with (188, 233) and goes on to the NV records.
TEST_F(AgentNvTest, ARefusedRoamingListIsSkipped)
{
    const auto file = root_ / "data" / "phone.zrn";
    ASSERT_EQ(backupInto(file), (std::vector<ULONG>{155, 0}));
    engine().script(sim::ScriptedReply{{0x48}, {{0x48, 3, 0, 0}}, std::chrono::milliseconds(0), -1});
    EXPECT_EQ(restoreFrom(file, 1, 0), (std::vector<ULONG>{148, 0}));
    std::vector<std::pair<ULONG, ULONG>> roaming;
    bool recordsWritten = false;
    for (const auto& event : lastEvents) {
        if (event.name == "NvBackupEvent" && event.values[0] == 188) {
            roaming.emplace_back(event.values[0], event.values[1]);
        }
        recordsWritten = recordsWritten
            || (event.name == "NvBackupEvent" && event.values[0] == 153 && event.values[2] == 100);
    }
    EXPECT_EQ(roaming, (std::vector<std::pair<ULONG, ULONG>>{{188, 0}, {188, 233}}));
    EXPECT_TRUE(recordsWritten) << "the NV writes ran to 100 percent";
}

TEST_F(AgentNvTest, RestoreResetsAndWaitsForThePhone)
{
    const auto file = root_ / "data" / "phone.zrn";
    EXPECT_EQ(backupInto(file), (std::vector<ULONG>{155, 0}));
    platform::setTimeScale(0.2); // the phone needs its reboot and a detection within the wait
    EXPECT_EQ(restoreFrom(file, 0, 0), (std::vector<ULONG>{148, 0}));
    EXPECT_TRUE(waitForPhoneMode(modeDiagnostic));
}

// Another client resets the phone (as a restore ends) and a backup starts
// while the phone reboots: the backup waits for the port to find the phone
// again, where it read modeNone and ended at once with (156, 185).
TEST_F(AgentNvTest, ABackupStartedWhileThePhoneRebootsFromAnotherClientsResetWaitsForIt)
{
    // The wait for the detection (20 s) and the reset's pause (1 s) on the
    // scale; the phone is back within the run's status probes (400 ms
    // apart), long after the pause.
    platform::setTimeScale(0.2);
    engine().withPhone([](sim::PhoneState& state) {
        state.config.rebootTime = 700ms;
        return 0;
    });
    ASSERT_EQ(phone->SetPhoneMode(modeReset, 6000, 0), S_OK);
    enPhoneMode mode = modeDiagnostic;
    ASSERT_EQ(phone->get_PhoneMode(&mode), S_OK);
    ASSERT_EQ(mode, modeNone) << "the phone was back before the backup started";
    EXPECT_EQ(backupInto(root_ / "data" / "after-reset.zrn"), (std::vector<ULONG>{155, 0}));
}

} // namespace
} // namespace vemo::download::test
