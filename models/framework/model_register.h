// The register of Tarrow's forty model classes: each class's number (its
// place in the library's class list), name, class id, the NV groups it
// aggregates (kind and the class id it creates the group from, in member
// order), its creation order where that differs, its roaming lists and
// feature bits, and the type library id its registration names. A class's
// description (model_class.h) takes its identity and construction from
// here; its behaviour comes from the class's own description. Constant data.
#pragma once

#include <span>

#include "models/framework/model_class.h"

namespace vemo::models {

inline constexpr const char* kTarrowLibrary = "{62E36B56-EE0A-11d3-BF96-0008C78F17BD}";
// Roaming lists held by the newer models' shared base rather than the class.
inline constexpr int kListsInBase = -1;

struct ModelIdentity {
    int number;
    const char* name; // "OrvelModelMendleBisko"; ProgID "Tarrow.<name>.1"
    CLSID clsid;
    std::span<const GroupMember> groups;
    std::span<const std::uint8_t> creationOrder; // empty: member order
    int roamingLists; // 0, 1, 2, 4 or kListsInBase
    FeatureBit featureA;
    FeatureBit featureB;
    const char* typeLib;
};

// The member tables of the classes that have a description, for the
// descriptions to refer to.
extern const GroupMember kMembers01[15];
extern const GroupMember kMembers02[14];
extern const GroupMember kMembers03[13];
extern const GroupMember kMembers04[16];
extern const GroupMember kMembers05[14];
extern const GroupMember kMembers06[14];
extern const GroupMember kMembers07[15];
extern const std::uint8_t kCreation07[15];
extern const GroupMember kMembers08[14];
extern const GroupMember kMembers09[13];
extern const GroupMember kMembers10[18];
extern const GroupMember kMembers11[14];
extern const GroupMember kMembers12[17];
extern const GroupMember kMembers13[12];
extern const GroupMember kMembers14[12];
extern const GroupMember kMembers15[12];
extern const GroupMember kMembers16[12];
extern const GroupMember kMembers17[12];
extern const GroupMember kMembers18[12];
extern const GroupMember kMembers19[15];
extern const GroupMember kMembers20[14];
extern const GroupMember kMembers21[17];
extern const GroupMember kMembers22[16];
extern const std::uint8_t kCreation22[16];
extern const GroupMember kMembers24[20];
extern const GroupMember kMembers27[17];
extern const std::uint8_t kCreation27[17];
extern const GroupMember kMembers29[16];
extern const GroupMember kMembers30[19];
extern const GroupMember kMembers31[19];
extern const std::uint8_t kCreation31[19];
extern const GroupMember kMembers32[23];
extern const GroupMember kMembers33[18];
extern const std::uint8_t kCreation33[18];
extern const GroupMember kMembers23[17];
extern const GroupMember kMembers25[18];
extern const GroupMember kMembers26[17];
extern const GroupMember kMembers28[1];
extern const GroupMember kMembers34[2];
extern const GroupMember kMembers35[21];
extern const GroupMember kMembers36[22];
extern const GroupMember kMembers37[20];
extern const GroupMember kMembers38[23];
extern const GroupMember kMembers39[12];
extern const GroupMember kMembers40[23];

std::span<const ModelIdentity> modelRegister();
// The class with that number (1 to 40), or null.
const ModelIdentity* findModelIdentity(int number);

} // namespace vemo::models
