// The fixture of the models' end-to-end tests in one process: the real port
// and phone components, simulated phones over pseudo-terminals with up to
// four NAMs, the stand-in groups, and a client of the phone that hands each
// reply with the model's instance id to the model's PhoneResponse, as the
// agent does. The phones' request records and NV reads are the oracle.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "com/storage/structured_storage.h"
#include "models/framework/COrvelModel.h"
#include "models/framework/model_factory.h"
#include "models/groups/nv_group_table.h"
#include "models/groups/tests/nv_store_file.h"
#include "models/groups/tests/ole_records.h"
#include "models/groups/tests/phone_rig.h"
#include "models/set1/set1_classes.h"
#include "models/set2/set2_classes.h"
#include "models/set2/tests/dialing_plan_items.h"
#include "models/set2/tests/model_fakes.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/time_scale.h"
#include "sim/prl_store.h"
#include "platform/sanitizers.h"

namespace vemo::models::test {

using namespace std::chrono_literals;
using groups::test::kInstance;
using groups::test::Rig;
using set2::kMendleBisko;

// A whole IS-683-A list of `size` bytes: its size first, its CRC last.
inline sim::Bytes roamingList(std::size_t size, std::uint8_t seed)
{
    sim::Bytes list(size);
    list[0] = static_cast<std::uint8_t>(size >> 8);
    list[1] = static_cast<std::uint8_t>(size);
    for (std::size_t i = 2; i + 2 < size; ++i) {
        list[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    const auto crc = sim::prlCrc(sim::ByteView(list.data(), size - 2));
    list[size - 2] = static_cast<std::uint8_t>(crc >> 8);
    list[size - 1] = static_cast<std::uint8_t>(crc);
    return list;
}

// ThreadSanitizer slows the code about five times; the waits are scaled in
// the same proportion there.
#if defined(VEMO_TSAN)
constexpr double kTimeScale = 0.05;
#else
constexpr double kTimeScale = 0.01;
#endif

class ModelPhoneTest : public platform::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        logDir_ = root_ / "log";
        std::filesystem::create_directories(logDir_);
        ::setenv("VEMO_LOG_DIR", logDir_.c_str(), 1);
        platform::setTimeScale(kTimeScale);
        phone::test::registerModuleClasses();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups", &key), ERROR_SUCCESS);
        const DWORD wait = 200000;
        RegSetValueEx(key, "ReplyWait", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wait), sizeof wait);
        RegCloseKey(key);
        groups_ = std::make_unique<InProcessGroups>();
    }
    void TearDown() override
    {
        source_.stop();
        target_.stop();
        groups_.reset();
        ::unsetenv("VEMO_LOG_DIR");
        platform::setTimeScale(1.0);
        RegistryFixture::TearDown();
    }
    // A phone whose store holds every item of the class's groups (and the
    // lines of `moreItems`, in the store file's text), with roaming lists
    // for `listNams` among the class's NAMs, speaking the EFS protocol `efs`.
    void startPhone(Rig& rig, unsigned seed, LONG portId, std::initializer_list<int> listNams,
        const std::string& moreItems = {}, sim::EfsProtocol efs = sim::EfsProtocol::Efs2)
    {
        std::vector<CLSID> clsids;
        for (const auto& member : model_->groups) {
            clsids.push_back(member.clsid);
        }
        auto store = sim::NvStore::parse(groups::test::nvStoreText(clsids, seed) + moreItems);
        ASSERT_TRUE(store.ok());
        sim::SimulatedPhoneOptions options;
        options.config.rebootTime = 20ms;
        // As many NAMs as the class keeps roaming lists for, two at least.
        options.config.namCount = static_cast<std::uint8_t>(std::max(2, model_->roamingLists));
        options.config.efsProtocol = efs;
        rig.start(std::move(*store), portId, std::move(options));
        rig.simulated->engine().withPhone([&](sim::PhoneState& state) {
            for (std::uint8_t nam = 0; nam < 4; ++nam) {
                state.prl.eraseList(nam);
            }
            for (const int nam : listNams) {
                state.prl.setList(static_cast<std::uint8_t>(nam), roamingList(40 + 9 * nam + seed, seed));
            }
        });
    }
    com::ComPtr<IOrvelModel> model(Rig& rig)
    {
        const ModelClass* classes[] = {model_};
        com::ComPtr<IClassFactory> factory;
        EXPECT_EQ(getModelClassObject(classes, model_->clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()),
            S_OK);
        com::ComPtr<IOrvelModel> made;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IOrvelModel, made.ReleaseAndGetVoidAddressOf()), S_OK);
        com::ComPtr<IConnectionPointContainer> container;
        made.As(&container);
        com::ComPtr<IConnectionPoint> point;
        container->FindConnectionPoint(IID_IOrvelPhoneModelEvents, point.ReleaseAndGetAddressOf());
        DWORD cookie = 0;
        point->Advise(static_cast<IOrvelPhoneModelEvents*>(sink_.Get()), &cookie);
        rig.router->model = made.Get();
        return made;
    }
    static IUnknown* phoneOf(Rig& rig) { return static_cast<IOrvelPhone3*>(rig.phoneObject.Get()); }
    static std::optional<sim::Bytes> prl(Rig& rig, int nam)
    {
        return rig.simulated->engine().withPhone([&](sim::PhoneState& state) -> std::optional<sim::Bytes> {
            const auto* list = state.prl.list(static_cast<std::uint8_t>(nam));
            return list != nullptr ? std::optional(*list) : std::nullopt;
        });
    }
    // The requests the model's transfer made, in order: "spc", "prl-read N",
    // "mode M", "prl-write N", "nv-read K" / "nv-write K" per run of NV
    // requests for the items of group kind K, and "dp-read" / "dp-write" per
    // run of them for the dialing plan's items 234 to 236, "nv-read 372" for
    // item 372.
    std::vector<std::string> transferRecord(Rig& rig, std::uint64_t after) const
    {
        std::vector<std::string> record;
        for (const auto& request : rig.simulated->engine().requests(after)) {
            const auto& bytes = request.bytes;
            if (bytes.empty()) {
                continue;
            }
            std::string entry;
            switch (bytes[0]) {
            case 0x41: entry = "spc"; break;
            case 0x49: entry = "prl-read " + std::to_string(bytes.size() > 2 ? bytes[2] : -1); break;
            case 0x48: entry = "prl-write"; break;
            case 0x29: entry = "mode " + std::to_string(bytes.size() > 1 ? bytes[1] : -1); break;
            case 0x26:
            case 0x27: {
                const int item = bytes[1] | (bytes[2] << 8);
                if (item >= kPlanItems.front() && item <= kPlanItems.back()) {
                    entry = bytes[0] == 0x26 ? "dp-read" : "dp-write";
                    break;
                }
                if (item == 372 && bytes[0] == 0x26) {
                    entry = "nv-read 372";
                    break;
                }
                if (kindOf(item) < 0) {
                    continue; // the phone component's own reads
                }
                entry = std::string(bytes[0] == 0x26 ? "nv-read " : "nv-write ") + std::to_string(kindOf(item));
                break;
            }
            default: continue;
            }
            if (record.empty() || record.back() != entry) {
                record.push_back(entry);
            }
        }
        return record;
    }
    int kindOf(int item) const
    {
        for (const auto& member : model_->groups) {
            const auto& kind = groups::groupKind(member.kind);
            if (std::find(kind.plain.begin(), kind.plain.end(), item) != kind.plain.end()
                || std::any_of(kind.indexed.begin(), kind.indexed.end(),
                    [&](const groups::IndexedItem& indexed) { return indexed.item == item; })) {
                return member.kind;
            }
        }
        return -1;
    }
    // A save ends with a reset: the phone is back once it booted and the
    // phone component sees it ready in diagnostic mode again (until then it
    // refuses a mode switch), as an agent waits for it.
    static void waitUntilReady(Rig& rig)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            enPhoneStatus status = phoneStatusNone;
            enPhoneMode mode = modeNone;
            auto* phone = static_cast<IOrvelPhone3*>(rig.phoneObject.Get());
            phone->get_PhoneStatus(&status);
            phone->get_PhoneMode(&mode);
            if (rig.simulated->engine().mode() == sim::PhoneMode::Diagnostic && status == phoneStatusReady
                && mode == modeDiagnostic) {
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "the phone did not come back after its reset";
    }
    static std::uint64_t lastRequest(Rig& rig)
    {
        const auto all = rig.simulated->engine().requests();
        return all.empty() ? 0 : all.back().sequence;
    }

    std::filesystem::path logDir_;
    std::unique_ptr<InProcessGroups> groups_;
    const ModelClass* model_ = &kMendleBisko;
    Rig source_;
    Rig target_;
    com::ComPtr<com::ComObject<EventSink>> sink_ = [] {
        com::ComPtr<com::ComObject<EventSink>> sink;
        com::makeObject<EventSink>(&sink);
        return sink;
    }();
    com::Bstr spc_{"000000"};
};

inline std::string hexOf(const std::uint8_t* bytes, std::size_t size)
{
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

} // namespace vemo::models::test
