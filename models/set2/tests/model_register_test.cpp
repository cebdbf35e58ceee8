// The complete register: the forty classes of the library's class list,
// written down here by number, name and class id, against the register the
// framework keeps and against what the module "tarrow" serves and
// registers (ProgID, version-independent ProgID, class key). A class the
// module does not serve yet is named in one failure.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "com/activation.h"
#include "com/guid.h"
#include "interfaces/orvel_tarrow.h"
#include "models/framework/model_register.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

namespace vemo::models {
namespace {

// One entry of the class list: number is the key findModelIdentity looks up, name builds the
// ProgID and the expected class description, and clsid is the braced upper-case text that
// CLSIDFromString parses and that the registry's CLSID value is compared against.
struct Row {
    int number;
    const char* name;
    const char* clsid;
};

// clang-format off
const Row kClassList[] = {
    {1, "OrvelModelMendleBisko", "{62E36B3A-EE0A-11D3-BF96-0008C78F17BD}"},
    {2, "OrvelModelMendleOlva", "{62E36B3B-EE0A-11D3-BF96-0008C78F17BD}"},
    {3, "OrvelModelMendleRuvo", "{62E36B3C-EE0A-11D3-BF96-0008C78F17BD}"},
    {4, "OrvelModelMendleGarvo", "{62E36B3D-EE0A-11D3-BF96-0008C78F17BD}"},
    {5, "OrvelModelMendleDovel", "{62E36B3E-EE0A-11D3-BF96-0008C78F17BD}"},
    {6, "OrvelModelVolbyRuvo", "{62E36B3F-EE0A-11D3-BF96-0008C78F17BD}"},
    {7, "OrvelModelVolbyOlva", "{62E36B40-EE0A-11D3-BF96-0008C78F17BD}"},
    {8, "OrvelModelOstrinOlva", "{62E36B41-EE0A-11D3-BF96-0008C78F17BD}"},
    {9, "OrvelModelOstrinRuvo", "{62E36B42-EE0A-11D3-BF96-0008C78F17BD}"},
    {10, "OrvelModelMendleCimmer", "{62E36B43-EE0A-11D3-BF96-0008C78F17BD}"},
    {11, "OrvelModelMendleEskar", "{62E36B44-EE0A-11D3-BF96-0008C78F17BD}"},
    {12, "OrvelModelMendleHulvo", "{62E36B45-EE0A-11D3-BF96-0008C78F17BD}"},
    {13, "OrvelModelZRTNerro", "{62E36B46-EE0A-11D3-BF96-0008C78F17BD}"},
    {14, "OrvelModelZRTKembo", "{62E36B47-EE0A-11D3-BF96-0008C78F17BD}"},
    {15, "OrvelModelZRTLissel", "{62E36B48-EE0A-11D3-BF96-0008C78F17BD}"},
    {16, "OrvelModelZRTMoska", "{62E36B49-EE0A-11D3-BF96-0008C78F17BD}"},
    {17, "OrvelModelZRTPomel", "{62E36B4A-EE0A-11D3-BF96-0008C78F17BD}"},
    {18, "OrvelModelZRTSefti", "{62E36B4B-EE0A-11D3-BF96-0008C78F17BD}"},
    {19, "OrvelModelTolvaneOlva", "{62E36B4C-EE0A-11D3-BF96-0008C78F17BD}"},
    {20, "OrvelModelTolvaneRuvo", "{62E36B4D-EE0A-11D3-BF96-0008C78F17BD}"},
    {21, "OrvelModelAndelOlva", "{62E36B4E-EE0A-11D3-BF96-0008C78F17BD}"},
    {22, "OrvelModelAndelRuvo", "{62E36B4F-EE0A-11D3-BF96-0008C78F17BD}"},
    {23, "OrvelModelHalvoOlva", "{62E36B50-EE0A-11D3-BF96-0008C78F17BD}"},
    {24, "OrvelModelAndelWendo", "{62E36B51-EE0A-11D3-BF96-0008C78F17BD}"},
    {25, "OrvelModelMendleFenno", "{62E36B52-EE0A-11D3-BF96-0008C78F17BD}"},
    {26, "OrvelModelMendleJorvi", "{62E36B53-EE0A-11D3-BF96-0008C78F17BD}"},
    {27, "OrvelModelGildoRuvo", "{62E36B54-EE0A-11D3-BF96-0008C78F17BD}"},
    {28, "OrvelModelGeneric", "{62E36B55-EE0A-11D3-BF96-0008C78F17BD}"},
    {29, "OrvelModelGildoOlva", "{13AEC539-1AB8-11D4-B51A-0008C7D32C94}"},
    {30, "OrvelModelBriscoOlva", "{D884FF84-2B3D-11D4-B51C-0008C7D32C94}"},
    {31, "OrvelModelBriscoRuvo", "{D884FF88-2B3D-11D4-B51C-0008C7D32C94}"},
    {32, "OrvelModelBriscoWendo", "{EE743320-2B7C-11D4-B51C-0008C7D32C94}"},
    {33, "OrvelModelFerrantRuvo", "{A8AB580E-66F7-11D4-B525-0008C7D32C94}"},
    {34, "OrvelModelRfItems", "{9BBA5C7F-6C74-11D4-B525-0008C7D32C94}"},
    {35, "OrvelModelIvrelOlva", "{48D9D77A-92F3-11D4-B527-0008C7D32C94}"},
    {36, "OrvelModelIvrelWendo", "{48D9D77C-92F3-11D4-B527-0008C7D32C94}"},
    {37, "OrvelModelHeskelRuvo", "{5CA40642-E586-11D4-B530-0008C7D32C94}"},
    {38, "OrvelModelLorvinWendo", "{AC28CACF-543F-11D5-B535-0008C7D32C94}"},
    {39, "OrvelModelJessorDallo", "{2C265259-A161-11D5-B53A-0008C7D32C94}"},
    {40, "OrvelModelNubrelDallo", "{359F24A8-08D7-4248-BA1A-5018F8118211}"},
};
// clang-format on

std::string classesValue(const std::string& key)
{
    // Reads the default (unnamed) value of a key under HKEY_CLASSES_ROOT; the two sentinel strings
    // make a failed EXPECT_EQ show whether the key or its value was absent.
    HKEY opened = nullptr;
    if (RegOpenKey(HKEY_CLASSES_ROOT, key.c_str(), &opened) != ERROR_SUCCESS) {
        return "<no key>";
    }
    // Zero-filled, so a value shorter than the buffer ends at a NUL when copied into the string.
    char buffer[1024] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LONG error = RegQueryValueEx(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    // The key is closed whether or not the query succeeded; the open-failure path returns earlier
    // without a handle.
    RegCloseKey(opened);
    return error == ERROR_SUCCESS ? std::string(buffer) : "<no value>";
}

// Upper-cases each character so that a registered CLSID such as "{62e36b3a-...}" compares equal to
// the list's "{62E36B3A-...}".
std::string upper(std::string text)
{
    for (auto& c : text) {
        // The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative
        // values, which it does not accept.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

class ModelRegisterTest : public platform::RegistryFixture { };

TEST_F(ModelRegisterTest, TheFrameworksRegisterHoldsTheFortyClasses)
{
    // Checked first, so a register with more or fewer entries than the forty rows fails before any
    // lookup.
    ASSERT_EQ(modelRegister().size(), std::size(kClassList));
    for (const auto& row : kClassList) {
        const ModelIdentity* identity = findModelIdentity(row.number);
        // ASSERT stops at the first unknown number, since identity is dereferenced just below.
        ASSERT_NE(identity, nullptr) << row.number;
        EXPECT_STREQ(identity->name, row.name);
        CLSID expected{};
        // The list's text must parse before the two ids are compared.
        ASSERT_EQ(CLSIDFromString(row.clsid, &expected), S_OK);
        EXPECT_TRUE(IsEqualGUID(identity->clsid, expected)) << row.name;
    }
}

TEST_F(ModelRegisterTest, TarrowServesAndRegistersEveryClassOfTheList)
{
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's
    // message; RTLD_LOCAL keeps the module's symbols out of the global scope.
    void* module = dlopen(TARROW_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using Register = HRESULT (*)();
    const auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
    const auto registerServer = reinterpret_cast<Register>(dlsym(module, "DllRegisterServer"));
    ASSERT_TRUE(getClassObject != nullptr && registerServer != nullptr);
    // Registration runs once, before the loop reads any key it should have written.
    ASSERT_EQ(registerServer(), S_OK);

    // Gathers " number name;" for each class the module refuses, e.g. " 40
    // OrvelModelNubrelDallo;", so a single failure at the end names them all.
    std::string missing;
    for (const auto& row : kClassList) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromString(row.clsid, &clsid), S_OK);
        com::ComPtr<IClassFactory> factory;
        // A class without a class object is recorded and its registry checks are skipped, since
        // they would only repeat the same gap.
        if (FAILED(getClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()))) {
            missing += " " + std::to_string(row.number) + " " + row.name + ";";
            continue;
        }
        // For row 1 this gives the ProgID "Tarrow.OrvelModelMendleBisko", the versioned ProgID
        // "Tarrow.OrvelModelMendleBisko.1" and the class key
        // "CLSID\{62E36B3A-EE0A-11D3-BF96-0008C78F17BD}".
        const std::string progId = std::string("Tarrow.") + row.name;
        const std::string classKey = std::string("CLSID\\") + row.clsid;
        // The class key, its ProgID and VersionIndependentProgID subkeys, the versioned ProgID's
        // CLSID and the plain ProgID's CurVer must link together both ways.
        EXPECT_EQ(classesValue(classKey), std::string(row.name) + " Class");
        EXPECT_EQ(classesValue(classKey + "\\ProgID"), progId + ".1");
        EXPECT_EQ(classesValue(classKey + "\\VersionIndependentProgID"), progId);
        EXPECT_EQ(upper(classesValue(progId + ".1\\CLSID")), row.clsid);
        EXPECT_EQ(classesValue(progId + "\\CurVer"), progId + ".1");
    }
    EXPECT_TRUE(missing.empty()) << "classes the module does not serve:" << missing;
}

} // namespace
} // namespace vemo::models
