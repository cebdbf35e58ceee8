// The NV backup and the restore on the agent's own thread procedure, with a
// phone that answers NV requests from an NV store at once: what lands in the
// configuration storage, what is written back into the phone, and every
// failure's event.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/tests/agent_phone_fixture.h"
#include "agents/download/agent/tests/nv_list_pairs.h"
#include "agents/download/agent/tests/nv_phone_fakes.h"
#include "agents/download/backup/CEfsBackupStorage.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/operations/CNvBackupList.h"
#include "com/activation.h"
#include "com/class_factory.h"
#include "com/memory_stream.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/time_scale.h"

namespace vemo::download::test {
namespace {

// An event as the client sees it: (status, error) and, for 256, the text.
struct Seen {
    ULONG status;
    ULONG error;
    std::string text;
    // The defaulted comparison makes EXPECT_EQ on whole vectors of events compare status, error
    // and text together, so a text that differs fails a test just as a status that differs does.
    bool operator==(const Seen&) const = default;
};
// gtest prints a failing Seen through this, e.g. (156,143), or (149,256,<text>) when text is set;
// an empty text is left out, so events without one print as two numbers.
std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << "(" << seen.status << "," << seen.error << (seen.text.empty() ? "" : "," + seen.text) << ")";
}

// Event sink advised on the agent's connection point. The agent calls it from its own thread while
// the test reads it from the test thread, so every access to the two vectors is made under mutex.
class Recorder : public com::ComObjectRoot, public IOrvelDownloadEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelDownloadEvents>>;
    std::mutex mutex;
    std::vector<Seen> seen;
    // Holds only the nonzero percent reports of statuses 153 and 167. seen() drains the event list
    // but never this one, so it grows across every operation of a test.
    std::vector<std::pair<ULONG, USHORT>> progress; // status, percent
    // Keeps status and error only; the remaining arguments, the BSTR among them, are dropped, so
    // these events always have an empty text.
    HRESULT DownloadEvent(ULONG status, USHORT error, USHORT, USHORT, ULONG, BSTR) override
    {
        std::lock_guard lock(mutex);
        seen.push_back({status, error, {}});
        return S_OK;
    }
    HRESULT NvBackupEvent(ULONG status, USHORT error, USHORT percent, USHORT, BSTR text) override
    {
        std::lock_guard lock(mutex);
        // A 153 or 167 report at percent 0 is kept as an ordinary event. That is why kRestoreStart
        // ends with {153,0} and the backup sequences hold {167,0}, while every later percent step
        // goes to progress.
        if ((status == 153 || status == 167) && percent != 0) {
            progress.emplace_back(status, percent);
        } else {
            seen.push_back({status, error, std::string(com::bstrView(text))});
        }
        return S_OK;
    }
    // Both remaining callbacks accept and do nothing, so the automatic restore case checks only
    // the event the agent raises.
    HRESULT DoAutoRestore() override { return S_OK; }
    HRESULT ReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
};

using Pair = std::pair<WORD, WORD>;
using Records = std::map<Pair, std::vector<BYTE>>;

constexpr WORD kFamily = kNvTestFamily;

// Each call makes a fresh in-memory compound storage. The failure check is EXPECT rather than
// ASSERT because gtest's ASSERT macros can only be used in functions returning void.
com::ComPtr<IStorage> newStorage()
{
    com::ComPtr<IStorage> storage;
    EXPECT_EQ(CreateStorageInMemory(STGM_READWRITE | STGM_SHARE_EXCLUSIVE, storage.ReleaseAndGetAddressOf()), S_OK);
    return storage;
}

// Every record of the storage, read by the accessor.
Records recordsOf(IStorage* storage)
{
    Records records;
    // Every record is collected into a map keyed by (item, index), so comparing with answered()
    // ignores the order in which the storage keeps its items.
    CZrnPhoneStorage zrn;
    zrn.Attach(storage, true);
    WORD item = 0;
    // Walks item numbers by position until GetItemNumber returns false, so an empty storage gives
    // an empty map.
    for (DWORD position = 0; zrn.GetItemNumber(position, &item); ++position) {
        BYTE data[128];
        WORD status = 0;
        WORD index = 0;
        // Within each item, ReadItemAt walks its records until one cannot be read; a record that
        // fails ends that item's walk.
        for (DWORD at = 0; zrn.ReadItemAt(at, item, data, &status, &index); ++at) {
            // Each record is taken as its full 128 bytes and its stored status is dropped, so
            // comparisons see data only; a second record with the same (item, index) would
            // overwrite the first.
            records[{item, index}] = std::vector<BYTE>(data, data + 128);
        }
    }
    return records;
}

// For each test, builds an agent wired to a fake server whose phone answers from one shared
// PhoneState, plus a Recorder advised on the agent's events. The same PhoneState is handed to the
// EFS backup fake through efsBackupState(), so NV, EFS, DIP switch and mode effects can all be
// checked in one place.
class NvBackupTest : public platform::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        // Time is scaled to a thousandth, so the agent's waits and timeouts pass in milliseconds;
        // tests that need more room raise it, and TearDown puts it back to 1.0.
        platform::setTimeScale(0.001);
        state = std::make_shared<PhoneState>();
        efsBackupState() = state;
        // FakeEfsBackup is registered under CLSID_OrvelEFSBackup before the agent is created or
        // started, and registration_ is kept so TearDown can revoke it.
        ASSERT_EQ(CoRegisterClassObject(CLSID_OrvelEFSBackup, &com::classFactory<FakeEfsBackup>, CLSCTX_INPROC_SERVER,
                      REGCLS_MULTIPLEUSE, &registration_),
            S_OK);
        ASSERT_EQ(com::createInstance<COrvelDownloadAgent>(nullptr, IID_IOrvelComponent,
                      component.ReleaseAndGetVoidAddressOf()),
            S_OK);
        ASSERT_EQ(com::createInstance<FakeAgentServer>(nullptr, IID_IOrvelServer, server.ReleaseAndGetVoidAddressOf()),
            S_OK);
        // The cast runs through IOrvelServer to the fake so its fields can be set. The agent
        // pointer, port id 3 and port name are all filled in before put_Server and Start.
        fakeServer = static_cast<FakeAgentServer*>(static_cast<IOrvelServer*>(server.Get()));
        fakeServer->agent = component.Get();
        fakeServer->portId = 3;
        fakeServer->portName = "COM4";
        ASSERT_EQ(com::createInstance<FakeNvPhone>(nullptr, IID_IOrvelPhone,
                      fakeServer->phone.ReleaseAndGetVoidAddressOf()),
            S_OK);
        // The casts follow the fake phone's bases one at a time, from the stored interface pointer
        // down to FakeNvPhone, whose state is then replaced by the fixture's shared one.
        static_cast<FakeNvPhone*>(static_cast<stubs::StubOrvelPhoneOf<IOrvelPhone2>*>(
                                      static_cast<IOrvelPhone2*>(static_cast<IOrvelPhone*>(fakeServer->phone.Get()))))
            ->state = state;
        server->AddRef();
        ASSERT_EQ(component->put_Server(server.Get()), S_OK);
        ASSERT_EQ(component->put_PortId(3), S_OK);
        ASSERT_EQ(component->Start(), S_OK);
        // requests is the agent's IOrvelDownloadAgent3 interface; the tests start backups,
        // restores and aborts through it.
        ASSERT_EQ(component.As(&requests), S_OK);
        ASSERT_EQ(com::createInstance<Recorder>(nullptr, IID_IOrvelDownloadEvents, sink.ReleaseAndGetVoidAddressOf()),
            S_OK);
        recorder = static_cast<Recorder*>(sink.Get());
        com::ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(component.As(&container), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IID_IOrvelDownloadEvents, point.ReleaseAndGetAddressOf()), S_OK);
        // cookie_ keeps the advise registration so TearDown can unadvise the recorder.
        ASSERT_EQ(point->Advise(sink.Get(), &cookie_), S_OK);
    }
    // Every step is guarded because a failed ASSERT in SetUp can leave later members unset. The
    // recorder is unadvised first, then the agent is stopped and detached from the server, and the
    // server's worker is joined before the class object is revoked and the shared state dropped.
    void TearDown() override
    {
        if (point) {
            point->Unadvise(cookie_);
        }
        if (component) {
            component->Stop();
            component->put_Server(nullptr);
        }
        if (fakeServer) {
            fakeServer->join();
        }
        CoRevokeClassObject(registration_);
        efsBackupState().reset();
        platform::setTimeScale(1.0);
        RegistryFixture::TearDown();
    }

    // Writing 1 makes the next backup ask for the HDR password items too, as
    // HdrPasswordItemsAreAskedOnlyWithTheSetting shows.
    void setHdrSetting(DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tessovar\\Vemo Software Download\\Settings", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, "Backup HDR PW Items", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                      sizeof value),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Fills the phone's store from the family's list: items by their number
    // written, inactive, read-only, unknown to the phone or never defined.
    void fillPhone(const std::vector<std::pair<WORD, BYTE>>& pairs)
    {
        // Counts how often each item appears: an item listed more than once is stored as indexed
        // elements, and one listed once as a plain item.
        std::map<WORD, int> counts;
        for (auto [item, index] : pairs) {
            ++counts[item];
        }
        for (auto [item, index] : pairs) {
            // The roaming list item is skipped here, in answered() and in the asked list, because
            // the backup sends no NV read for it.
            if (item == kRoamingListItem) {
                continue;
            }
            // Each record holds the item number (low byte first), the index and a marker byte, so
            // every stored record differs and a mix-up between pairs shows up in the comparison.
            const std::vector<BYTE> bytes{static_cast<BYTE>(item), static_cast<BYTE>(item >> 8), index, 0xA5};
            const bool indexed = counts[item] > 1;
            // The item number modulo 5 picks the case, so every kind occurs across a list of
            // hundreds: remainders 0 and 1 are written, 2 is written read-only, 3 is inactive, and
            // 4 is left undefined unless the last decimal digit is 4. E.g. item 14 becomes
            // unsupported, while item 9 is never defined.
            switch (item % 5) {
            case 0:
            case 1: indexed ? state->nv.setElement(item, index, bytes) : state->nv.setItem(item, bytes); break;
            case 2:
                indexed ? state->nv.setElement(item, index, bytes, true) : state->nv.setItem(item, bytes, true);
                break;
            case 3: state->nv.setInactive(item); break;
            default:
                if (item % 10 == 4) {
                    state->nv.setUnsupported(item);
                }
                break;
            }
        }
    }

    // What the phone answers with status 0 for each pair, as the backup
    // must store it; `requests` limits it to the first so many requests.
    Records answered(const std::vector<std::pair<WORD, BYTE>>& pairs, int requests = 1 << 30)
    {
        Records records;
        int sent = 0;
        for (auto [item, index] : pairs) {
            if (item == kRoamingListItem) {
                continue;
            }
            // Counts only pairs that are not roaming lists and stops after exactly `requests` of
            // them: with 100, pairs 1 to 100 are replayed and the 101st breaks. The default 1 <<
            // 30 sets no limit.
            if (++sent > requests) {
                break;
            }
            sim::NvRecord data{};
            const auto status = state->nv.isIndexed(item) ? state->nv.readElement(item, index, data)
                                                          : state->nv.read(item, data);
            if (status == 0) {
                // The NvRecord is taken whole, just as recordsOf takes the 128 bytes of each
                // record, so the two maps are compared byte for byte.
                records[{item, index}] = std::vector<BYTE>(data.begin(), data.end());
            }
        }
        return records;
    }

    // A phone as new, still connected to the agent.
    void resetPhone()
    {
        // Every phone field goes back to its default except the sink, which the connection to the
        // agent needs. The object itself is assigned in place, so both fakes keep pointing at it.
        auto sink = state->sink;
        *state = PhoneState{};
        state->sink = sink;
    }

    // Waits on the fake server's join before reading events, and returns only this operation's
    // events, because seen() empties the list.
    std::vector<Seen> backup(IStorage* storage, const char* spc = "000000")
    {
        const com::Bstr code(spc);
        EXPECT_EQ(requests->StartBackupFromPhone(storage, code.get()), S_OK);
        fakeServer->join();
        return seen();
    }
    // The helper takes skipReset, allowMismatch, autoRestore, while StartRestoreToPhone takes
    // autoRestore first; the case tables pass values in the helper's order.
    std::vector<Seen> restore(IStorage* storage, LONG skipReset = 0, LONG allowMismatch = 0, LONG autoRestore = 0)
    {
        const com::Bstr code("000000");
        EXPECT_EQ(requests->StartRestoreToPhone(storage, code.get(), autoRestore, skipReset, allowMismatch), S_OK);
        fakeServer->join();
        return seen();
    }
    std::vector<Seen> seen()
    {
        std::lock_guard lock(recorder->mutex);
        // std::exchange hands the events over and leaves an empty vector, under the recorder's
        // lock, so each call returns only what arrived since the last.
        return std::exchange(recorder->seen, {});
    }

    // Shared with both fakes, which is why resetPhone assigns into it rather than making a new
    // one.
    std::shared_ptr<PhoneState> state;
    com::ComPtr<IOrvelComponent> component;
    com::ComPtr<IOrvelServer> server;
    // Non-owning; server holds the reference that keeps the fake alive, as sink does for recorder.
    FakeAgentServer* fakeServer = nullptr;
    com::ComPtr<IOrvelDownloadAgent3> requests;
    com::ComPtr<IOrvelDownloadEvents> sink;
    Recorder* recorder = nullptr;
    com::ComPtr<IConnectionPoint> point;

private:
    DWORD registration_ = 0;
    DWORD cookie_ = 0;
};

TEST_F(NvBackupTest, BackupStoresExactlyTheAnsweredPairsWithTheMobileProperties)
{
    // The false argument leaves out the HDR password items. The 500 bound keeps the test from
    // passing on a near-empty list.
    const auto pairs = listPairs(false);
    ASSERT_GT(pairs.size(), 500u);
    fillPhone(pairs);
    // A roaming list in slot 0 and one nonzero mask byte make their storing visible below.
    state->prl[0] = {0x00, 0x10, 0xAB, 0xCD};
    state->featureMask[3] = 0x40;
    const auto storage = newStorage();

    // The whole sequence must match, with no failure event. The 167 percent steps go to progress
    // and are checked further down.
    EXPECT_EQ(backup(storage.Get()),
        (std::vector<Seen>{{142, 0, {}}, {154, 0, {}}, {212, 0, {}}, {167, 0, {}}, {605, 0, {}}, {613, 0, {}},
            {155, 0, {}}}));
    const auto expected = answered(pairs);
    // More than 100 answered records make sure the test does not compare two small or empty maps.
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(recordsOf(storage.Get()), expected);
    // Every pair but the roaming lists was asked for once, in list order.
    std::vector<WORD> asked;
    for (auto [item, index] : pairs) {
        if (item != kRoamingListItem) {
            asked.push_back(item);
        }
    }
    // readItems logs each request in order, so this also shows that nothing was asked twice and
    // nothing was skipped.
    EXPECT_EQ(state->readItems, asked);
    {
        std::lock_guard lock(recorder->mutex);
        ASSERT_FALSE(recorder->progress.empty());
        // The last percent report of the NV read must be 100.
        EXPECT_EQ(recorder->progress.back(), std::make_pair(ULONG{167}, USHORT{100}));
    }

    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(storage.Get(), true));
    backup::ZrnMobileProperties properties;
    ASSERT_TRUE(zrn.ReadMobileProperties(properties));
    EXPECT_EQ(properties.esn, 0x1234ABCDu);
    EXPECT_EQ(properties.mobileModel, kFamily);
    EXPECT_EQ(properties.nvMajorVersion, 3);
    EXPECT_EQ(properties.nvMinorVersion, 9);
    EXPECT_EQ(properties.versionDirectory, "VEMOSIM-1.0.3");
    EXPECT_EQ(properties.writerText, "Vemo Software Download 2.7.0.231");
    std::vector<BYTE> mask;
    // Reads 54 bytes, the length GetFeatureMaskLength reports in the reply-failure test, and
    // compares them with the phone's mask.
    ASSERT_TRUE(zrn.ReadFeatureMask(mask, 54));
    EXPECT_EQ(mask, std::vector<BYTE>(state->featureMask, state->featureMask + 54));
    // The lists the phone has are stored, those it lacks are not.
    const bool listed = std::any_of(pairs.begin(), pairs.end(), [](auto p) { return p.first == kRoamingListItem; });
    // listed is true only if the family list names the roaming list item; then exactly one list,
    // the one in prl[0], must be stored.
    EXPECT_EQ(zrn.CountRoamingLists(), listed ? 1 : 0);
    // The EFS folders went into the same storage, and the DIP switch bit
    // was set for the backup and taken back.
    EXPECT_EQ(state->backedUp, (std::vector<std::string>{"cert", "pdp_profiles"}));
    EXPECT_EQ(state->dipWrites, (std::vector<std::string>{"1023", "1022"}));
    CEfsBackupStorage efs;
    // Opening the EFS part of the same storage succeeds only if the backup created it there.
    EXPECT_TRUE(efs.Open(storage.Get()));
}

TEST_F(NvBackupTest, BackupStepFailuresRaiseTheirEvent)
{
    // Each case breaks one step. The expected list ends with event 156 and that step's error,
    // after the events of the steps that went through, so the prefix shows how far the backup got:
    // mode, then ping, SPC, mask and storage.
    const struct {
        const char* name;
        std::function<void(PhoneState&)> set;
        std::vector<Seen> expected;
        bool nullStorage = false;
    } cases[] = {
        {"mode unreadable", [](PhoneState& s) { s.modeFails = true; }, {{156, 184, {}}}},
        {"download mode", [](PhoneState& s) { s.mode = modeDownload; }, {{156, 185, {}}}},
        {"no ping", [](PhoneState& s) { s.pingFails = true; }, {{142, 0, {}}, {156, 143, {}}}},
        {"spc refused", [](PhoneState& s) { s.spcFails = true; }, {{142, 0, {}}, {154, 0, {}}, {156, 186, {}}}},
        {"no mask", [](PhoneState& s) { s.maskFails = true; },
            {{142, 0, {}}, {154, 0, {}}, {212, 0, {}}, {156, 189, {}}}},
        {"null storage", [](PhoneState&) {}, {{142, 0, {}}, {154, 0, {}}, {212, 0, {}}, {156, 168, {}}}, true},
    };
    for (const auto& c : cases) {
        PhoneState& s = *state;
        // The flags are cleared by hand rather than by resetPhone, so the ESN, the store and the
        // rest carry over from case to case.
        s.modeFails = s.pingFails = s.spcFails = s.maskFails = false;
        s.mode = modeDiagnostic;
        c.set(s);
        const auto storage = newStorage();
        // The null-storage case hands nullptr to the agent, yet afterwards still reads the fresh
        // storage to show it stayed empty.
        EXPECT_EQ(backup(c.nullStorage ? nullptr : storage.Get()), c.expected) << c.name;
        EXPECT_TRUE(recordsOf(storage.Get()).empty()) << c.name;
    }
}

TEST_F(NvBackupTest, BackupReplyFailuresKeepWhatWasReadBefore)
{
    const auto pairs = listPairs(false);
    fillPhone(pairs);
    const struct {
        const char* name;
        // A pointer to a PhoneState member, so one table drives three different failure knobs.
        int PhoneState::*knob;
        ULONG error;
    } cases[] = {
        {"port gave up", &PhoneState::timeOutAtRequest, 143},
        {"no answer", &PhoneState::silentAtRequest, 143},
        {"another reply", &PhoneState::otherReplyAtRequest, 169},
    };
    for (const auto& c : cases) {
        state->timeOutAtRequest = state->silentAtRequest = state->otherReplyAtRequest = 0;
        // The request count is zeroed so the knob is counted from the start of this case's backup.
        state->requests = 0;
        (*state).*c.knob = 200;
        const auto storage = newStorage();
        EXPECT_EQ(backup(storage.Get()),
            (std::vector<Seen>{{142, 0, {}}, {154, 0, {}}, {212, 0, {}}, {167, 0, {}}, {156, c.error, {}}}))
            << c.name;
        EXPECT_EQ(recordsOf(storage.Get()), answered(pairs, 199)) << c.name;
        CZrnPhoneStorage zrn;
        zrn.Attach(storage.Get(), true);
        backup::ZrnMobileProperties properties;
        // The mobile properties and the 54-byte mask are still in the storage after the failure;
        // their events 212 come before the NV reads' 167.
        EXPECT_TRUE(zrn.ReadMobileProperties(properties)) << c.name;
        EXPECT_EQ(zrn.GetFeatureMaskLength(), 54) << c.name;
        // After a failed NV read no EFS folder is backed up.
        EXPECT_TRUE(state->backedUp.empty()) << c.name;
        EXPECT_EQ(state->dipWrites.size() % 2, 0u) << c.name << ": the DIP switches are always put back";
    }
}

TEST_F(NvBackupTest, AbortEndsTheBackupQuietlyAndCommitsWhatWasRead)
{
    const auto pairs = listPairs(false);
    fillPhone(pairs);
    // onRequest runs with each request's number. Aborting during the 100th still lets that request
    // be answered, so exactly 100 answered records are committed.
    state->onRequest = [this](int number) {
        if (number == 100) {
            requests->Abort();
        }
    };
    const auto storage = newStorage();
    // No 155 and no 156 follow: the abort ends the backup without the event that ends a full
    // backup and without a failure event.
    EXPECT_EQ(backup(storage.Get()), (std::vector<Seen>{{142, 0, {}}, {154, 0, {}}, {212, 0, {}}, {167, 0, {}}}));
    EXPECT_EQ(state->requests, 100);
    EXPECT_EQ(recordsOf(storage.Get()), answered(pairs, 100));
}

// A port that has not yet detected its phone shows no mode: the operation
// waits for that detection before it reads the mode (here the backup finds
// its diagnostic phone after three unfinished waits), and an abort ends a
// wait whose detection never ends at once, with nothing sent or reported.
TEST_F(NvBackupTest, AnOperationWaitsForThePortsFirstDetectionAndAnAbortEndsTheWait)
{
    fillPhone(listPairs(false));
    // Three unfinished waits before the detection, matched by detectionWaits below.
    state->detectionLeft = 3;
    const auto found = backup(newStorage().Get());
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back(), (Seen{155, 0, {}}));
    EXPECT_EQ(state->detectionWaits, 3);

    // On the system's own time scale the wait would last 20 s.
    platform::setTimeScale(1.0);
    resetPhone();
    // -1 keeps the detection from ever finishing, so only the abort raised from inside the wait
    // callback can end it.
    state->detectionLeft = -1;
    state->onDetectionWait = [this] { requests->Abort(); };
    const auto started = std::chrono::steady_clock::now();
    // An empty event list, no request and no mode change show that the abort came before the mode
    // was read.
    EXPECT_EQ(backup(newStorage().Get()), std::vector<Seen>{});
    // 5 s, a quarter of the unscaled wait, tells an abort that ended the wait apart from one that
    // ran the wait out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(state->requests, 0);
    EXPECT_TRUE(state->modeChanges.empty());
}

TEST_F(NvBackupTest, HdrPasswordItemsAreAskedOnlyWithTheSetting)
{
    const auto without = listPairs(false);
    const auto with = listPairs(true);
    ASSERT_GT(with.size(), without.size());
    std::set<WORD> extra;
    // extra gathers the items of pairs found only in the HDR list.
    for (auto pair : with) {
        if (std::find(without.begin(), without.end(), pair) == without.end()) {
            extra.insert(pair.first);
        }
    }
    ASSERT_FALSE(extra.empty());
    fillPhone(with);
    for (WORD item : extra) {
        state->forcedStatus[item] = 2; // NV_BADCMD_S
    }

    // Without the setting none of the extra items is read, so their forced status is never
    // returned and the backup completes.
    auto storage = newStorage();
    EXPECT_EQ(backup(storage.Get()).back(), (Seen{155, 0, {}}));
    for (WORD item : state->readItems) {
        EXPECT_EQ(extra.count(item), 0u) << item;
    }

    // With the setting on, the extra items are asked, the forced status comes back, and the backup
    // fails with error 169.
    setHdrSetting(1);
    storage = newStorage();
    EXPECT_EQ(backup(storage.Get()).back(), (Seen{156, 169, {}}));
}

TEST_F(NvBackupTest, EfsFailuresAreOnlyLogged)
{
    // cert is missing in the phone, yet the backup completes and both folders are still attempted,
    // in order.
    state->missingFolders = {"cert"};
    auto storage = newStorage();
    EXPECT_EQ(backup(storage.Get()).back(), (Seen{155, 0, {}}));
    EXPECT_EQ(state->backedUp, (std::vector<std::string>{"cert", "pdp_profiles"}));
}

// --- restore

constexpr ULONG kStoredEsn = 0x0BADCAFE;

// Each flag drops one part of the configuration; pdpVersion set to nullopt leaves out the whole
// EFS backup part, not only the PDP file.
struct Crafted {
    bool calibration = true;
    bool featureMask = true;
    bool dialingPlan = true;
    std::optional<BYTE> pdpVersion = BYTE{3};
};

// A configuration written by another phone: WDC, the load date, an indexed
// item, an item the phone refuses, a calibration item, two roaming lists,
// an EFS file and the dialing plan.
com::ComPtr<IStorage> craftedStorage(const Crafted& what)
{
    auto storage = newStorage();
    CZrnPhoneStorage zrn;
    EXPECT_TRUE(zrn.Attach(storage.Get(), false));
    backup::ZrnMobileProperties properties;
    // The restore's ESN rule compares kStoredEsn with the phone's ESN; each test sets state->esn
    // to match it or not.
    properties.esn = kStoredEsn;
    properties.mobileModel = kFamily;
    properties.versionDirectory = "OLD";
    properties.writerText = kAgentVersionText;
    EXPECT_TRUE(zrn.WriteMobileProperties(properties));
    if (what.featureMask) {
        // Only the first three bytes are nonzero; the other 51 are zero.
        BYTE mask[54] = {1, 2, 3};
        EXPECT_TRUE(zrn.WriteFeatureMask(mask, sizeof mask));
    }
    // Each record is 128 bytes of fill with the index in byte 0, so a written element can be told
    // apart by data[0] and data[1].
    auto record = [&](WORD item, WORD index, BYTE fill) {
        BYTE data[128];
        std::fill(std::begin(data), std::end(data), fill);
        data[0] = static_cast<BYTE>(index);
        WORD status = 0;
        EXPECT_TRUE(zrn.WriteItem(item, data, &status, index));
    };
    // The records are written here in a different order from the one the restore sends:
    // RestoreFollowsTheEsnRule expects 0, 10, 10, 71, 72, 197, 197, 572.
    record(197, 0, 0x11);
    record(197, 1, 0x12);
    record(572, 0, 0x22);
    record(10, 0, 0x33);
    record(10, 1, 0x34);
    record(71, 0, 0x44);
    record(0, 0, 0x55); // read-only in the phone
    if (what.calibration) {
        record(72, 0, 0x66);
    }
    // One roaming list each for NAM 0 and NAM 1. The first byte is the NAM, so the phone's prl[1]
    // can be checked after a restore.
    for (DWORD nam : {0u, 1u}) {
        const auto list = FakeEfsBackup::NewStream({BYTE(nam), 0x10, 0x20});
        EXPECT_TRUE(zrn.WriteRoamingList(list.Get(), nam));
    }
    const auto file = FakeEfsBackup::NewStream({'h', 'i'});
    EXPECT_TRUE(zrn.AddEfsFile(file.Get(), "nv/item_files/x"));
    if (what.dialingPlan) {
        const auto plan = FakeEfsBackup::NewStream({9, 8, 7});
        EXPECT_TRUE(zrn.WriteDialingPlan(plan.Get()));
    }
    if (what.pdpVersion) {
        CEfsBackupStorage efs;
        EXPECT_TRUE(efs.Create(storage.Get()));
        const auto config = FakeEfsBackup::NewStream({*what.pdpVersion});
        // The PDP config file holds one byte, compared with the phone's phonePdpVersion: equal
        // gives 614, and 4 against 3 gives 615 in RestoreEndings.
        EXPECT_TRUE(efs.AddFile("pdp_profiles/config", config.Get(), 0xFF, 1, 0, 0));
    }
    // The storage is returned only after Detach(true).
    zrn.Detach(true);
    return storage;
}

// Item numbers of the phone's writes, in write order, with duplicates kept for indexed elements.
std::vector<WORD> writtenItems(const PhoneState& state)
{
    std::vector<WORD> items;
    for (const auto& [item, data] : state.writes) {
        items.push_back(item);
    }
    return items;
}

// Events every restore in these tests raises before its NV writes: a 188 for each of the two
// roaming lists and the first 153 report at percent 0.
const std::vector<Seen> kRestoreStart{{142, 0, {}}, {150, 0, {}}, {154, 0, {}}, {212, 0, {}}, {188, 0, {}},
    {188, 0, {}}, {600, 0, {}}, {153, 0, {}}};
std::vector<Seen> restoreEvents(std::vector<Seen> tail)
{
    auto all = kRestoreStart;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

TEST_F(NvBackupTest, RestoreFollowsTheEsnRule)
{
    // Item 0 is read-only in the phone for every case, yet it still shows among the written items.
    state->nv.setItem(0, std::vector<BYTE>{0x2C}, true);
    const struct {
        const char* name;
        ULONG phoneEsn;
        bool calibration;
        bool featureMask;
        LONG allow;
        ULONG failure; // 0: completes
        bool wdc; // NV_WDC_I written
    } cases[] = {
        {"same phone", kStoredEsn, true, true, 0, 0, true},
        {"phone ESN 0", 0, true, true, 0, 0, true},
        {"other phone, calibrated", 0x1234ABCD, true, true, 0, 213, false},
        {"other phone, calibrated, allowed", 0x1234ABCD, true, true, 1, 0, true},
        {"other phone, plain", 0x1234ABCD, false, true, 0, 0, false},
        {"other phone, no mask", 0x1234ABCD, false, false, 0, 214, false},
    };
    for (const auto& c : cases) {
        // Only writes and modeChanges are cleared, so the phone's store keeps what earlier cases
        // wrote.
        state->writes.clear();
        state->modeChanges.clear();
        state->esn = c.phoneEsn;
        Crafted what;
        what.calibration = c.calibration;
        what.featureMask = c.featureMask;
        const auto storage = craftedStorage(what);
        // skipReset is 1 throughout, so no case waits for the phone after a reset.
        const auto events = restore(storage.Get(), 1, c.allow);
        if (c.failure != 0) {
            // A refused restore raises 142 and then 149 with the reason; nothing is written and no
            // mode changes.
            EXPECT_EQ(events, (std::vector<Seen>{{142, 0, {}}, {149, c.failure, {}}})) << c.name;
            EXPECT_TRUE(state->modeChanges.empty()) << c.name << ": the phone stays online";
            EXPECT_TRUE(state->writes.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(events.back(), (Seen{148, 0, {}})) << c.name;
        // Item order: e.g. "other phone, plain" has no calibration and no WDC, so it expects 0,
        // 10, 10, 71, 572, while "same phone" adds 72 and 197 twice.
        std::vector<WORD> expected = {0, 10, 10, 71};
        if (c.calibration) {
            expected.push_back(72);
        }
        if (c.wdc) {
            expected.push_back(197);
            expected.push_back(197);
        }
        expected.push_back(572);
        EXPECT_EQ(writtenItems(*state), expected) << c.name;
    }
}

TEST_F(NvBackupTest, RestoreWritesEverythingInStorageOrderAndResets)
{
    state->nv.setItem(0, std::vector<BYTE>{0x2C}, true);
    // Item 10 becomes indexed, so both stored elements land and readElement(10, 1) below finds the
    // second.
    state->nv.setIndexed(10);
    state->esn = kStoredEsn;
    state->phonePdpVersion = 3;
    platform::setTimeScale(0.01); // room for the wait after the reset
    const auto storage = craftedStorage({});
    // before and after bracket the restore in whole seconds for the load-date check.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    EXPECT_EQ(restore(storage.Get()),
        restoreEvents({{606, 0, {}}, {614, 0, {}}, {137, 0, {}}, {142, 0, {}}, {148, 0, {}}}));
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    EXPECT_EQ(state->prlSent, (std::vector<DWORD>{0, 1}));
    EXPECT_EQ(state->prl[1], (std::vector<BYTE>{1, 0x10, 0x20}));
    EXPECT_EQ(state->efsFiles, (std::map<std::string, std::vector<BYTE>>{{"nv/item_files/x", {'h', 'i'}}}));
    EXPECT_EQ(state->dialingPlanSent, (std::vector<BYTE>{9, 8, 7}));
    EXPECT_EQ(state->restored, (std::vector<std::string>{"cert", "pdp_profiles"}));
    EXPECT_EQ(state->modeChanges, (std::vector<std::string>{"offline", "reset"}));
    // The records go as stored, but the load date carries the restore's time.
    ASSERT_EQ(state->writes.size(), 8u);
    for (const auto& [item, data] : state->writes) {
        if (item == 572) {
            // The first four bytes form a little-endian seconds count; data[3] is widened before
            // the 24-bit shift so a high bit cannot overflow int. Byte 4 keeps the stored fill
            // 0x22, so only the stamp was replaced.
            const std::uint32_t stamp = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24;
            EXPECT_GE(stamp, before);
            EXPECT_LE(stamp, after);
            EXPECT_EQ(data[4], 0x22);
        } else if (item == 10) {
            // Byte 0 is the index and byte 1 the fill, so element 0 carries 0x33 and element 1
            // carries 0x34.
            EXPECT_EQ(data[1], data[0] == 0 ? 0x33 : 0x34);
        }
    }
    // The phone took the writes, the read-only item excepted.
    sim::NvRecord element{};
    EXPECT_EQ(state->nv.readElement(10, 1, element), 0);
    EXPECT_EQ(element[1], 0x34);
    std::lock_guard lock(recorder->mutex);
    ASSERT_FALSE(recorder->progress.empty());
    EXPECT_EQ(recorder->progress.back(), std::make_pair(ULONG{153}, USHORT{100}));
}

TEST_F(NvBackupTest, RestoreEndings)
{
    const struct {
        const char* name;
        std::function<void(PhoneState&)> set;
        Crafted what;
        // skipReset and autoRestore go to restore() in these positions, with allowMismatch fixed
        // at 0.
        LONG skipReset;
        LONG autoRestore;
        std::vector<Seen> expected;
    } cases[] = {
        {"skip reset, PDP versions differ", [](PhoneState& s) { s.phonePdpVersion = 4; }, {}, 1, 0,
            restoreEvents({{606, 0, {}}, {615, 0, {}}, {148, 0, {}}})},
        // The phone cannot tell its version: the profiles are restored.
        {"phone PDP version unreadable",
            [](PhoneState& s) {
                s.phonePdpVersion = 4;
                s.efsReadThrows = true;
            },
            {}, 1, 0, restoreEvents({{606, 0, {}}, {614, 0, {}}, {148, 0, {}}})},
        {"no PDP backup, no dialing plan", [](PhoneState&) {}, {true, true, false, std::nullopt}, 1, 0,
            restoreEvents({{606, 0, {}}, {148, 0, {}}})},
        {"automatic restore", [](PhoneState&) {}, {}, 1, 1, restoreEvents({{606, 0, {}}, {614, 0, {}}, {113, 0, {}}})},
        {"phone never returns", [](PhoneState& s) { s.absentAfterReset = -1; }, {}, 0, 0,
            restoreEvents({{606, 0, {}}, {614, 0, {}}, {137, 0, {}}, {142, 0, {}}, {149, 143, {}}})},
        // Bounded by 30 s (scaled to 300 ms): an answer that comes back past
        // the bound, with the phone there, counts.
        {"phone slow to answer after the reset",
            [](PhoneState& s) {
                s.absentAfterReset = 0;
                s.answerAfterReset = std::chrono::milliseconds(400);
            },
            {}, 0, 0, restoreEvents({{606, 0, {}}, {614, 0, {}}, {137, 0, {}}, {142, 0, {}}, {148, 0, {}}})},
        {"reset refused", [](PhoneState& s) { s.resetFails = true; }, {}, 0, 0,
            restoreEvents({{606, 0, {}}, {614, 0, {}}, {137, 0, {}}, {149, 141, {}}})},
        {"read-only answers", [](PhoneState& s) { s.forcedStatus[71] = 7; }, {}, 1, 0,
            restoreEvents({{606, 0, {}}, {614, 0, {}}, {148, 0, {}}})},
        {"write failed", [](PhoneState& s) { s.forcedStatus[71] = 4; }, {}, 1, 0, restoreEvents({{149, 169, {}}})},
        {"status without a name", [](PhoneState& s) { s.forcedStatus[71] = 40; }, {}, 1, 0,
            restoreEvents({{149, 169, {}}})},
        {"port gave up", [](PhoneState& s) { s.timeOutAtRequest = 3; }, {}, 1, 0, restoreEvents({{149, 143, {}}})},
        {"no answer", [](PhoneState& s) { s.silentAtRequest = 3; }, {}, 1, 0, restoreEvents({{149, 143, {}}})},
        {"another reply", [](PhoneState& s) { s.otherReplyAtRequest = 3; }, {}, 1, 0, restoreEvents({{149, 169, {}}})},
    };
    for (const auto& c : cases) {
        // Each case starts from a new phone with the stored ESN, so only its own knob differs.
        resetPhone();
        state->esn = kStoredEsn;
        c.set(*state);
        const auto storage = craftedStorage(c.what);
        // The wait for the phone after a reset gets room on a loaded machine.
        platform::setTimeScale(c.skipReset ? 0.001 : 0.01);
        EXPECT_EQ(restore(storage.Get(), c.skipReset, 0, c.autoRestore), c.expected) << c.name;
    }
}

TEST_F(NvBackupTest, RestoreStepFailures)
{
    const struct {
        const char* name;
        std::function<void(PhoneState&)> set;
        std::vector<Seen> expected;
    } cases[] = {
        {"mode unreadable", [](PhoneState& s) { s.modeFails = true; }, {{149, 184, {}}}},
        {"download mode", [](PhoneState& s) { s.mode = modeDownload; }, {{149, 185, {}}}},
        {"no ping", [](PhoneState& s) { s.pingFails = true; }, {{142, 0, {}}, {149, 143, {}}}},
        {"lock refused", [](PhoneState& s) { s.lockFails = true; }, {{142, 0, {}}, {149, 218, {}}}},
        {"offline refused", [](PhoneState& s) { s.offlineFails = true; }, {{142, 0, {}}, {150, 0, {}}, {149, 151, {}}}},
        {"spc refused", [](PhoneState& s) { s.spcFails = true; },
            {{142, 0, {}}, {150, 0, {}}, {154, 0, {}}, {149, 186, {}}}},
        {"no mask", [](PhoneState& s) { s.maskFails = true; },
            {{142, 0, {}}, {150, 0, {}}, {154, 0, {}}, {212, 0, {}}, {149, 189, {}}}},
        {"roaming list refused", [](PhoneState& s) { s.prlRefused = {0}; },
            {{142, 0, {}}, {150, 0, {}}, {154, 0, {}}, {212, 0, {}}, {188, 0, {}}, {188, 233, {}}, {188, 0, {}},
                {600, 0, {}}, {153, 0, {}}, {606, 0, {}}, {614, 0, {}}, {148, 0, {}}}},
        {"roaming list failed", [](PhoneState& s) { s.prlFails = {1}; },
            {{142, 0, {}}, {150, 0, {}}, {154, 0, {}}, {212, 0, {}}, {188, 0, {}}, {188, 0, {}}, {149, 211, {}}}},
    };
    for (const auto& c : cases) {
        resetPhone();
        state->esn = kStoredEsn;
        c.set(*state);
        const auto storage = craftedStorage({});
        // skipReset is 1 in every case.
        EXPECT_EQ(restore(storage.Get(), 1), c.expected) << c.name;
    }
    // No configuration, so no NV item: refused before the phone is asked.
    EXPECT_EQ(restore(nullptr, 1), (std::vector<Seen>{{149, 168, {}}}));
}

// A crafted storage: an EFS entry whose path length runs past 259 bytes, a
// record cut short. Neither is read, and the phone gets nothing of them.
TEST_F(NvBackupTest, ACraftedStorageIsRefusedCleanly)
{
    state->esn = kStoredEsn;
    auto storage = craftedStorage({});
    {
        com::ComPtr<IStorage> files;
        // EFS_00000000 is created with STGM_CREATE, so it replaces the entry craftedStorage added
        // under EFS_FILES.
        ASSERT_EQ(storage->OpenStorage("EFS_FILES", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                      files.ReleaseAndGetAddressOf()),
            S_OK);
        com::ComPtr<IStream> entry;
        ASSERT_EQ(files->CreateStream("EFS_00000000", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                      entry.ReleaseAndGetAddressOf()),
            S_OK);
        std::vector<BYTE> bytes{0x2C, 0x01}; // 300
        // Length field 0x012C = 300, then 300 path bytes and 4 more: 306 bytes in all.
        bytes.resize(2 + 300 + 4, 'a');
        ULONG written = 0;
        ASSERT_EQ(entry->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
        entry.Reset();
        ASSERT_EQ(files->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_EQ(restore(storage.Get(), 1),
        (std::vector<Seen>{{142, 0, {}}, {150, 0, {}}, {154, 0, {}}, {212, 0, {}}, {188, 0, {}}, {188, 0, {}},
            {600, 0, {}}, {149, 256, {}}}));
    EXPECT_TRUE(state->efsFiles.empty());
    EXPECT_TRUE(state->writes.empty());

    storage = craftedStorage({});
    {
        com::ComPtr<IStorage> item;
        ASSERT_EQ(storage->OpenStorage("00000010", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                      item.ReleaseAndGetAddressOf()),
            S_OK);
        com::ComPtr<IStream> record;
        ASSERT_EQ(item->OpenStream("00000000", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      record.ReleaseAndGetAddressOf()),
            S_OK);
        // Item 10's first record is cut from 128 to 100 bytes.
        ASSERT_EQ(record->SetSize(com::ulargeInteger(100)), S_OK);
        record.Reset();
        ASSERT_EQ(item->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_EQ(restore(storage.Get(), 1).back(), (Seen{148, 0, {}}));
    // The item's records end at the cut one; the other items still go.
    const auto written = writtenItems(*state);
    EXPECT_EQ(std::count(written.begin(), written.end(), WORD{10}), 0);
    EXPECT_EQ(std::count(written.begin(), written.end(), WORD{71}), 1);
}

} // namespace
} // namespace vemo::download::test

namespace vemo::download::test {
namespace {

// The ESN check reads the phone-information module the agent takes at its
// start, also when it has no debug log.
TEST_F(NvBackupTest, RestoreDoesNotNeedTheDebugLog)
{
    // A plain file where the log folder would go, so no log directory can be made under it.
    const auto notAFolder = root_ / "log-file";
    std::ofstream(notAFolder) << "x";
    // The variable is set only around Start, so only the restarted agent sees it.
    ASSERT_EQ(component->Stop(), S_OK);
    ::setenv("VEMO_LOG_DIR", notAFolder.c_str(), 1);
    const HRESULT started = component->Start();
    ::unsetenv("VEMO_LOG_DIR");
    ASSERT_EQ(started, S_OK);
    state->esn = 0x1234ABCD;
    const auto storage = craftedStorage({});
    // A calibrated backup from another phone still gives 213, which shows the ESN check ran
    // without the log.
    EXPECT_EQ(restore(storage.Get(), 1).back(), (Seen{149, 213, {}})) << "another phone's calibrated backup";
    state->esn = kStoredEsn;
    EXPECT_EQ(restore(storage.Get(), 1).back(), (Seen{148, 0, {}}));
}

} // namespace
} // namespace vemo::download::test
