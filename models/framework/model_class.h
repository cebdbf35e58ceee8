// What one phone-model class is, as constant data: its identity and
// registration, the NV groups it aggregates (kind and class id, in member
// order) with their creation, QueryInterface and release order, its
// roaming lists and feature bits, and its behaviour: the blocks of steps
// each operation type runs on load and save, the Create calls, the policy
// of the other methods, the counts it reports and its stream steps. One
// engine (COrvelModel) runs every class from its description; what differs
// between classes is a closed set of step kinds, never code per class.
// Descriptions are constant and shared by every object of the class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <type_traits>

#include "com/guid.h"

namespace vemo::models {

// The NV-group kinds: callback codes 1 to 25 and 27 to 30; kind 26 is the
// interface that has no callback code.
inline constexpr int kGroupKinds = 30;
inline constexpr int kUncodedGroupKind = 26;
// The interface id of a group kind (1 to 30).
const IID& groupKindInterface(int kind);

struct GroupMember {
    int kind;
    CLSID clsid;
};

enum class StepKind : std::uint8_t {
    // SendSPC on the service-programming module; one progress event.
    Spc,
    // The roaming list of every NAM the class keeps: RequestPRL on load,
    // SendPRL of the lists held on save; one progress event per NAM.
    Prl,
    // A group's transfer; one progress event with its failed commands.
    Group,
    // The dialing plan: RequestDialingPlan into a new stream on load (phone
    // code 67, no plan, is accepted and leaves none), SendDialingPlan of the
    // plan held on save (any result but S_OK fails); one progress event.
    DialingPlan,
    // A group's failed commands added and reported (one progress event)
    // without a transfer: the group stays as it was.
    GroupCount,
    // NV item 372 read from the phone (GetNVItem (372, 0)), one progress
    // event, then handed to the group's IOrvelNvGroup19 slot 4: VT_I2 of
    // data bytes 0 and 1 (little-endian) when the NV status is 0, else
    // VT_EMPTY. The group's own transfer is a Group step of its own.
    Item372,
    // The newer models' shared base (OrvelModelBase, model_base_steps.cpp):
    // the roaming list of NAM `group` through the base, one progress event
    // (BasePrlAccepting60: a write answered with phone code 60 passes);
    // item 372 read for kind 19 (one event), then kind 19 loaded with it
    // (its event), a plain kind-19 step on save; the voice data behind the
    // voice flags, one event whether or not a flag is set.
    BasePrl,
    BasePrlAccepting60,
    ServiceTable,
    VoiceData,
    // NV item 1015 read and handed to kind 28's slot 22 (a VT_I2 of its
    // first two bytes, VT_EMPTY for a non-zero status); no event.
    PhoneValue,
};

struct Step {
    StepKind kind;
    int group = 0; // the group's kind, for StepKind::Group; the NAM for BasePrl
};

constexpr Step groupStep(int kind)
{
    return {StepKind::Group, kind};
}

constexpr Step groupCountStep(int kind)
{
    return {StepKind::GroupCount, kind};
}

// The item-372 step for the group of `kind` (19).
constexpr Step item372Step(int kind = 19)
{
    return {StepKind::Item372, kind};
}
constexpr Step basePrlStep(int nam, bool acceptCode60 = false)
{
    return {acceptCode60 ? StepKind::BasePrlAccepting60 : StepKind::BasePrl, nam};
}
inline constexpr Step kServiceTableStep{StepKind::ServiceTable, 19};
inline constexpr Step kVoiceDataStep{StepKind::VoiceData, 0};
inline constexpr Step kPhoneValueStep{StepKind::PhoneValue, 28};
inline constexpr Step kSpcStep{StepKind::Spc};
inline constexpr Step kPrlStep{StepKind::Prl};
inline constexpr Step kDialingPlanStep{StepKind::DialingPlan};

// What a save runs for one step of a load. Kind 1 is loaded from the phone
// and never saved to it; an NV item read before a group's load is not
// written back (item 1015 is dropped, the item-372 step drops out before the
// kind-19 step that follows it, the service-table step saves kind 19 as a
// plain group); a group whose failed commands a load only counts is saved.
// Everything else saves as it loads.
constexpr bool savesStep(const Step& step)
{
    return !(step.kind == StepKind::Group && step.group == 1) && step.kind != StepKind::Item372
        && step.kind != StepKind::PhoneValue;
}
constexpr Step saveStepOf(const Step& step)
{
    if (step.kind == StepKind::GroupCount || step.kind == StepKind::ServiceTable) {
        return groupStep(step.group);
    }
    return step;
}
constexpr std::size_t savedStepCount(std::span<const Step> load)
{
    std::size_t count = 0;
    for (const auto& step : load) {
        count += savesStep(step) ? 1 : 0;
    }
    return count;
}
// The save list of a block whose save is its load by the rules above:
// constexpr auto kMainSave = saveStepsOf<kMainLoad>();
template <const auto& Load> constexpr auto saveStepsOf()
{
    std::array<Step, savedStepCount(Load)> save{};
    std::size_t next = 0;
    for (const auto& step : Load) {
        if (savesStep(step)) {
            save[next++] = saveStepOf(step);
        }
    }
    return save;
}
// The steps or kinds of `Head`, then those of `Tail`: the list of a class
// that extends another's.
template <const auto& Head, const auto& Tail> constexpr auto joined()
{
    std::array<std::remove_cvref_t<decltype(*std::begin(Head))>, std::size(Head) + std::size(Tail)> list{};
    std::size_t next = 0;
    for (const auto& item : Head) {
        list[next++] = item;
    }
    for (const auto& item : Tail) {
        list[next++] = item;
    }
    return list;
}

// The kind by which without<> drops a step: that of a Group or GroupCount
// step, 0 for every other step (the ServiceTable, PhoneValue and Item372
// steps carry a kind too but are kept whatever is dropped); a kind is
// itself.
constexpr int groupKindOf(const Step& step)
{
    return step.kind == StepKind::Group || step.kind == StepKind::GroupCount ? step.group : 0;
}
constexpr int groupKindOf(int kind)
{
    return kind;
}
template <int... Dropped> constexpr bool droppedKind(const auto& item)
{
    return ((groupKindOf(item) == Dropped) || ...);
}
template <const auto& List, int... Dropped> constexpr std::size_t keptCount()
{
    std::size_t count = 0;
    for (const auto& item : List) {
        count += droppedKind<Dropped...>(item) ? 0 : 1;
    }
    return count;
}
// The steps or kinds of `List` but those of the groups `Dropped`: the list
// of a class that lacks some of another's groups.
template <const auto& List, int... Dropped> constexpr auto without()
{
    std::array<std::remove_cvref_t<decltype(*std::begin(List))>, keptCount<List, Dropped...>()> list{};
    std::size_t next = 0;
    for (const auto& item : List) {
        if (!droppedKind<Dropped...>(item)) {
            list[next++] = item;
        }
    }
    return list;
}

// The same steps with the base's roaming lists sent accepting phone code 60.
template <std::size_t N> constexpr std::array<Step, N> acceptingCode60(std::array<Step, N> steps)
{
    for (auto& step : steps) {
        if (step.kind == StepKind::BasePrl) {
            step.kind = StepKind::BasePrlAccepting60;
        }
    }
    return steps;
}

// Operation types as bits: bit t for operType t (0 to 31).
using OperTypes = std::uint32_t;
constexpr OperTypes operTypes(std::initializer_list<int> types)
{
    OperTypes bits = 0;
    for (int type : types) {
        bits |= OperTypes{1} << type;
    }
    return bits;
}
// Every operation type, negative ones and those past 31 included.
inline constexpr OperTypes kEveryOperType = ~OperTypes{0};

constexpr bool coversOperType(OperTypes types, long operType)
{
    if (types == kEveryOperType) {
        return true;
    }
    return operType >= 0 && operType < 32 && (types & (OperTypes{1} << operType)) != 0;
}

// Callback codes as bits: bit c for code c (0 to 63).
constexpr std::uint64_t callbackCodes(std::initializer_list<int> codes)
{
    std::uint64_t bits = 0;
    for (int code : codes) {
        bits |= std::uint64_t{1} << code;
    }
    return bits;
}

struct Block {
    OperTypes runsFor; // kEveryOperType: whatever the type
    std::span<const Step> load;
    std::span<const Step> save;
    // Types the block does not run for although runsFor covers them (a
    // block for every type but 3: runsFor kEveryOperType, skippedFor 3).
    OperTypes skippedFor = 0;
};

constexpr bool runsForOperType(const Block& block, long operType)
{
    return coversOperType(block.runsFor, operType)
        && !(block.skippedFor != 0 && coversOperType(block.skippedFor, operType));
}

// What a roaming-list result means (phone_result.h gives the codes).
enum class PrlRule : std::uint8_t {
    // Code 55 is accepted; any positive result drops the NAM's list on load;
    // a code result other than 55 fails.
    Result,
    // Every positive result fails: above 0x2000 as 0x80040000 plus the low
    // word, at most 0x2000 as a non-failure thrown (which the method
    // boundary turns into E_FAIL).
    Send,
};

// The argument of a Create call.
enum class CreateArgument : std::uint8_t { FeatureA, FeatureB, Constant };

struct CreateCall {
    int group; // kind
    int slot; // vtable slot of the kind's interface
    CreateArgument argument;
    std::int32_t value = 0; // for CreateArgument::Constant
};

// Ignore: S_OK without looking at the arguments; NotImplemented: E_NOTIMPL;
// Perform: the method's work (LoadPRL, the stream transfers).
enum class MethodPolicy : std::uint8_t { Ignore, NotImplemented, Perform };

// A count per operation type 0 to 3 and for every other type.
struct CountTable {
    std::int16_t byType[4];
    std::int16_t other;
    std::int16_t of(long operType) const { return operType >= 0 && operType < 4 ? byType[operType] : other; }
};

// A feature bit the class keeps, and its value before FeatureQueryMask.
struct FeatureBit {
    bool kept = false;
    std::int32_t initial = 0;
};

// What a class uses of the newer models' shared base: its roaming lists
// (NAM 0 and 1, LoadPRL, the stream extras of type 0), kind 19 loaded last
// from a stream with the stored item 372, and optionally the temporary file
// for voice data with the two voice flags that Feature sets (0x10001
// backup, 0x10002 restore; any other feature S_OK and nothing changed).
inline constexpr long kVoiceBackupFeature = 0x10001;
inline constexpr long kVoiceRestoreFeature = 0x10002;

struct BaseUse {
    bool tempStorage = true;
    bool voiceFeatures = true;
};

// A class's description. The defaults are what most classes share; a
// class's row (model_register.h's classRow) takes its identity from the
// register and states only what differs from them.
struct ModelClass {
    // Identity and registration. The ProgIDs and the description are
    // derived from the name when the class is registered (model_factory.h).
    int number = 0; // position in the library's class list
    const char* name = nullptr; // "OrvelModelMendleBisko"
    CLSID clsid{};
    const char* typeLib = nullptr; // "{...}" as registered

    // Construction: the groups in member order, the order they are created
    // in (member indexes), the kinds QueryInterface answers, in its order.
    std::span<const GroupMember> groups = {};
    std::span<const std::uint8_t> creationOrder = {};
    std::span<const int> queryOrder = {};
    int roamingLists = 0; // 0, 1, 2 or 4
    FeatureBit featureA; // bit 2 of byte 21 of the feature query mask
    FeatureBit featureB; // bit 4 of byte 23

    // Transfers with the phone. A transfer of an operation type the class
    // does not accept fails with E_FAIL before the operation lock, without
    // an event, and so do the counts for that type.
    OperTypes acceptedOperTypes = kEveryOperType;
    // Steps that run first for every operation type: on load before the
    // blocks, on save before the offline switch.
    std::span<const Step> opening = {};
    std::span<const Block> blocks = {};
    PrlRule loadRule = PrlRule::Result;
    PrlRule saveRule = PrlRule::Send;
    CountTable loadCount = {};
    CountTable saveCount = {};
    // PhoneResponse routes callback code c to the class's group of kind c
    // (kind 26 has no code); these codes (bit c for code c) it does not
    // route although the class creates their group.
    std::uint64_t unroutedCodes = 0;

    // Create and the methods without a transfer.
    std::span<const CreateCall> create = {};
    bool createReportsErrors = false;
    MethodPolicy swVersion = MethodPolicy::Ignore;
    MethodPolicy feature = MethodPolicy::Ignore;
    // Perform: the class keeps a dialing plan (LoadDialingPlan copies one,
    // the dialing-plan step moves it, the ZRN extras write it as
    // "DialingPlan").
    MethodPolicy loadDialingPlan = MethodPolicy::Ignore;
    // Perform: the class keeps carrier branding (LoadCarrierBrandingInfo
    // copies one and hands its first 300 bytes to group 8; the ZRN extras
    // fetch group 8's block and write it as "CarrierBranding").
    MethodPolicy loadCarrierBranding = MethodPolicy::Ignore;
    // LoadPRL of a class without roaming lists is S_OK unless NotImplemented.
    MethodPolicy loadPrl = MethodPolicy::Perform;

    // Streams: Ignore makes both transfers S_OK at once (no lock, no group
    // called); else the groups in order, and the extras.
    MethodPolicy streams = MethodPolicy::Perform;
    std::span<const int> streamOrder = {};
    bool sidNidImport = false; // after LoadFromStream
    bool zrnExtras = true; // after SaveToStream of type 0
    // The order SaveToStream uses where it differs from streamOrder.
    std::span<const int> saveStreamOrder = {};
    // The ZRN extras write NV item 217 beside item 231 (per NAM with a list).
    bool zrnItem217 = true;
    // LoadFromStream leaves group 19 out of the stream order and, for
    // stream type 0 only, loads it after the order: NV item 372 from the
    // ZRN configuration storage to its slot 4 (VT_I2, or VT_EMPTY without
    // the record; no slot call when the storage cannot be attached), then
    // its LoadFromStorage with type 0. Other types leave group 19 as it was.
    bool item372Import = false;

    // The newer models' shared base; null for the older classes.
    const BaseUse* base = nullptr;
};

} // namespace vemo::models
