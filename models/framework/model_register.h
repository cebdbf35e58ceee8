// The register of Tarrow's forty model classes: each class's number (its
// place in the library's class list), name, class id, the NV groups it
// aggregates (kind and the class id it creates the group from, in member
// order), its creation order where that differs, its roaming lists and
// feature bits, and the type library id its registration names. A class's
// description (model_class.h) takes its identity and construction from
// here; its behaviour comes from the class's own description. Constant data.
#pragma once

#include <iterator>
#include <span>
#include <stdexcept>

#include "models/framework/model_class.h"
#include "models/framework/model_members.h"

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

// The forty classes in the order of the library's class list.
// clang-format off
inline constexpr ModelIdentity kModelRegister[] = {
    {1, "OrvelModelMendleBisko", com::makeGuid("62E36B3A-EE0A-11D3-BF96-0008C78F17BD"), kMembers01, {}, 2, {true, 0}, {}, kTarrowLibrary},
    {2, "OrvelModelMendleOlva", com::makeGuid("62E36B3B-EE0A-11D3-BF96-0008C78F17BD"), kMembers02, {}, 0, {}, {}, kTarrowLibrary},
    {3, "OrvelModelMendleRuvo", com::makeGuid("62E36B3C-EE0A-11D3-BF96-0008C78F17BD"), kMembers03, {}, 2, {}, {}, kTarrowLibrary},
    {4, "OrvelModelMendleGarvo", com::makeGuid("62E36B3D-EE0A-11D3-BF96-0008C78F17BD"), kMembers04, {}, 2, {}, {}, kTarrowLibrary},
    {5, "OrvelModelMendleDovel", com::makeGuid("62E36B3E-EE0A-11D3-BF96-0008C78F17BD"), kMembers05, {}, 2, {}, {}, kTarrowLibrary},
    {6, "OrvelModelVolbyRuvo", com::makeGuid("62E36B3F-EE0A-11D3-BF96-0008C78F17BD"), kMembers06, {}, 2, {}, {true, 1}, kTarrowLibrary},
    {7, "OrvelModelVolbyOlva", com::makeGuid("62E36B40-EE0A-11D3-BF96-0008C78F17BD"), kMembers07, kCreation07, 4, {true, 0}, {true, 1}, kTarrowLibrary},
    {8, "OrvelModelOstrinOlva", com::makeGuid("62E36B41-EE0A-11D3-BF96-0008C78F17BD"), kMembers08, {}, 0, {}, {}, kTarrowLibrary},
    {9, "OrvelModelOstrinRuvo", com::makeGuid("62E36B42-EE0A-11D3-BF96-0008C78F17BD"), kMembers09, {}, 2, {}, {}, kTarrowLibrary},
    {10, "OrvelModelMendleCimmer", com::makeGuid("62E36B43-EE0A-11D3-BF96-0008C78F17BD"), kMembers10, {}, 2, {true, 0}, {}, kTarrowLibrary},
    {11, "OrvelModelMendleEskar", com::makeGuid("62E36B44-EE0A-11D3-BF96-0008C78F17BD"), kMembers11, {}, 2, {}, {}, kTarrowLibrary},
    {12, "OrvelModelMendleHulvo", com::makeGuid("62E36B45-EE0A-11D3-BF96-0008C78F17BD"), kMembers12, {}, 2, {}, {}, kTarrowLibrary},
    {13, "OrvelModelZRTNerro", com::makeGuid("62E36B46-EE0A-11D3-BF96-0008C78F17BD"), kMembers13, {}, 1, {}, {}, kTarrowLibrary},
    {14, "OrvelModelZRTKembo", com::makeGuid("62E36B47-EE0A-11D3-BF96-0008C78F17BD"), kMembers14, {}, 0, {}, {}, kTarrowLibrary},
    {15, "OrvelModelZRTLissel", com::makeGuid("62E36B48-EE0A-11D3-BF96-0008C78F17BD"), kMembers15, {}, 1, {}, {}, kTarrowLibrary},
    {16, "OrvelModelZRTMoska", com::makeGuid("62E36B49-EE0A-11D3-BF96-0008C78F17BD"), kMembers16, {}, 0, {}, {}, kTarrowLibrary},
    {17, "OrvelModelZRTPomel", com::makeGuid("62E36B4A-EE0A-11D3-BF96-0008C78F17BD"), kMembers17, {}, 0, {}, {}, kTarrowLibrary},
    {18, "OrvelModelZRTSefti", com::makeGuid("62E36B4B-EE0A-11D3-BF96-0008C78F17BD"), kMembers18, {}, 1, {}, {}, kTarrowLibrary},
    {19, "OrvelModelTolvaneOlva", com::makeGuid("62E36B4C-EE0A-11D3-BF96-0008C78F17BD"), kMembers19, {}, 2, {true, 0}, {}, kTarrowLibrary},
    {20, "OrvelModelTolvaneRuvo", com::makeGuid("62E36B4D-EE0A-11D3-BF96-0008C78F17BD"), kMembers20, {}, 2, {}, {}, kTarrowLibrary},
    {21, "OrvelModelAndelOlva", com::makeGuid("62E36B4E-EE0A-11D3-BF96-0008C78F17BD"), kMembers21, {}, 2, {true, 0}, {true, 0}, kTarrowLibrary},
    {22, "OrvelModelAndelRuvo", com::makeGuid("62E36B4F-EE0A-11D3-BF96-0008C78F17BD"), kMembers22, kCreation22, 2, {}, {true, 0}, kTarrowLibrary},
    {23, "OrvelModelHalvoOlva", com::makeGuid("62E36B50-EE0A-11D3-BF96-0008C78F17BD"), kMembers23, {}, 2, {true, 0}, {}, kTarrowLibrary},
    {24, "OrvelModelAndelWendo", com::makeGuid("62E36B51-EE0A-11D3-BF96-0008C78F17BD"), kMembers24, {}, 2, {true, 0}, {}, kTarrowLibrary},
    {25, "OrvelModelMendleFenno", com::makeGuid("62E36B52-EE0A-11D3-BF96-0008C78F17BD"), kMembers25, {}, 2, {true, 0}, {}, kTarrowLibrary},
    {26, "OrvelModelMendleJorvi", com::makeGuid("62E36B53-EE0A-11D3-BF96-0008C78F17BD"), kMembers26, {}, 2, {true, 0}, {}, kTarrowLibrary},
    {27, "OrvelModelGildoRuvo", com::makeGuid("62E36B54-EE0A-11D3-BF96-0008C78F17BD"), kMembers27, kCreation27, 2, {}, {true, 0}, kTarrowLibrary},
    {28, "OrvelModelGeneric", com::makeGuid("62E36B55-EE0A-11D3-BF96-0008C78F17BD"), kMembers28, {}, 0, {}, {}, kTarrowLibrary},
    {29, "OrvelModelGildoOlva", com::makeGuid("13AEC539-1AB8-11D4-B51A-0008C7D32C94"), kMembers29, {}, 2, {true, 0}, {}, "{259C7FB2-B602-11D2-A03D-00805FC13D37}"},
    {30, "OrvelModelBriscoOlva", com::makeGuid("D884FF84-2B3D-11D4-B51C-0008C7D32C94"), kMembers30, {}, 2, {true, 0}, {true, 0}, "{259C7FB2-B602-11D2-A03D-00805FC13D37}"},
    {31, "OrvelModelBriscoRuvo", com::makeGuid("D884FF88-2B3D-11D4-B51C-0008C7D32C94"), kMembers31, kCreation31, 2, {}, {true, 0}, kTarrowLibrary},
    {32, "OrvelModelBriscoWendo", com::makeGuid("EE743320-2B7C-11D4-B51C-0008C7D32C94"), kMembers32, {}, 2, {true, 0}, {true, 0}, kTarrowLibrary},
    {33, "OrvelModelFerrantRuvo", com::makeGuid("A8AB580E-66F7-11D4-B525-0008C7D32C94"), kMembers33, kCreation33, 2, {}, {true, 0}, kTarrowLibrary},
    {34, "OrvelModelRfItems", com::makeGuid("9BBA5C7F-6C74-11D4-B525-0008C7D32C94"), kMembers34, {}, 0, {}, {}, kTarrowLibrary},
    {35, "OrvelModelIvrelOlva", com::makeGuid("48D9D77A-92F3-11D4-B527-0008C7D32C94"), kMembers35, {}, -1, {true, 0}, {true, 0}, kTarrowLibrary},
    {36, "OrvelModelIvrelWendo", com::makeGuid("48D9D77C-92F3-11D4-B527-0008C7D32C94"), kMembers36, {}, -1, {true, 0}, {true, 0}, kTarrowLibrary},
    {37, "OrvelModelHeskelRuvo", com::makeGuid("5CA40642-E586-11D4-B530-0008C7D32C94"), kMembers37, {}, -1, {}, {true, 0}, kTarrowLibrary},
    {38, "OrvelModelLorvinWendo", com::makeGuid("AC28CACF-543F-11D5-B535-0008C7D32C94"), kMembers38, {}, -1, {true, 0}, {true, 0}, kTarrowLibrary},
    {39, "OrvelModelJessorDallo", com::makeGuid("2C265259-A161-11D5-B53A-0008C7D32C94"), kMembers39, {}, -1, {}, {}, kTarrowLibrary},
    {40, "OrvelModelNubrelDallo", com::makeGuid("359F24A8-08D7-4248-BA1A-5018F8118211"), kMembers40, {}, -1, {true, 0}, {true, 0}, kTarrowLibrary},
};
// clang-format on
static_assert(std::size(kModelRegister) == 40);

constexpr std::span<const ModelIdentity> modelRegister()
{
    return kModelRegister;
}

// The class with that number (1 to 40), or null.
constexpr const ModelIdentity* findModelIdentity(int number)
{
    for (const auto& identity : kModelRegister) {
        if (identity.number == number) {
            return &identity;
        }
    }
    return nullptr;
}

// `description` with the identity and construction of class `number` from
// the register (name, class id, type library, groups, creation order,
// roaming lists, feature bits): how a class that shares another's
// behaviour is written. A number outside the register does not compile.
constexpr ModelClass withIdentity(ModelClass description, int number)
{
    // A search of its own rather than findModelIdentity(): a compiler that
    // instruments addresses (AddressSanitizer) cannot compare the address of
    // a register row with null in a constant expression.
    for (const auto& identity : kModelRegister) {
        if (identity.number != number) {
            continue;
        }
        description.number = identity.number;
        description.name = identity.name;
        description.clsid = identity.clsid;
        description.typeLib = identity.typeLib;
        description.groups = identity.groups;
        description.creationOrder = identity.creationOrder;
        description.roamingLists = identity.roamingLists;
        description.featureA = identity.featureA;
        description.featureB = identity.featureB;
        return description;
    }
    throw std::invalid_argument("no model class of that number");
}

// The row of class `number`: its identity from the register, everything
// else the defaults most classes share (model_class.h). A class's
// description starts from its row and states only what differs.
constexpr ModelClass classRow(int number)
{
    return withIdentity(ModelClass{}, number);
}

} // namespace vemo::models
