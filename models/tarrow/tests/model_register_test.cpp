// The forty classes of the library's class list, written down here from
// the classes' own tables (number, name, class id, ProgIDs, description,
// type library, the steps of each block on load and save, the counts),
// against the register the framework keeps, the description of each class
// the module serves, and what the module "tarrow" serves and registers. A
// class the module does not serve yet is named in one failure.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "com/activation.h"
#include "com/guid.h"
#include "interfaces/orvel_tarrow.h"
#include "models/framework/model_factory.h"
#include "models/framework/model_register.h"
#include "models/tarrow/tarrow_classes.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

namespace vemo::models {
namespace {

// Marks a type the class refuses, in both count arrays. The row test expects a type to be accepted
// exactly when its load count differs from this value, so a real count of -1 cannot be written
// here.
constexpr int kRefused = -1; // the class does not accept the operation type
// The type library that most rows carry. The row test compares it by strcmp with the class's
// typeLib, and the module test compares it with the CLSID's TypeLib value, so its exact text,
// letter case included, is what both must produce.
constexpr const char* kLibrary = "{62E36B56-EE0A-11d3-BF96-0008C78F17BD}";
// The second type library, carried only by rows 29 and 30. As with kLibrary, its text is compared
// exactly as written.
constexpr const char* kOtherLibrary = "{259C7FB2-B602-11D2-A03D-00805FC13D37}";

// One class as the tests expect it. The row test checks every field against tarrowClasses() and
// registrationStrings. The register tests check the number, name, clsid, ProgIDs, description and
// typeLib against modelRegister() and against what the module writes to the registry.
struct ClassRow {
    // Counted from 1: the row test reads the class at index number - 1 of tarrowClasses() and
    // expects model.number to equal it. findModelIdentity is looked up with this value too.
    int number;
    // Compared by strcmp with both the class's name and the identity's name. It is also used as
    // the test parameter's name, so it must stay made of letters and digits.
    const char* name;
    // Braced id text. It is parsed with CLSIDFromString, compared exactly with com::formatGuid's
    // text, and compared with the upper-cased ProgID\CLSID registry value, so it has to be written
    // in upper case.
    const char* clsid;
    // The versioned ProgID, ending ".1" in every row. It must come from registrationStrings, sit
    // as the CLSID's ProgID value, and be named by CurVer under the version-independent ProgID.
    const char* progId;
    // Must come from registrationStrings and be the CLSID's VersionIndependentProgID value. Its
    // own CurVer subkey must name progId.
    const char* versionIndependentProgId;
    // Must come from registrationStrings and be the default value of both the CLSID key and the
    // versioned ProgID key.
    const char* description;
    const char* typeLib;
    // "first: <steps>" where the class sends steps before everything, then
    // each block as "<operation types>: <load steps> / <save steps>",
    // joined by " | ". Steps: spc, prl (the roaming lists), dp (the dialing
    // plan), a group's kind, #8 (group 8's failed commands counted, the
    // group not loaded), nv372 (item 372 read for the kind-19 step after
    // it), P0 and P1 (the roaming list of a NAM through the newer models'
    // base; +60: code 60 accepted), 372 (item 372, then kind 19), 1015 (item
    // 1015 for kind 28), V (the voice data).
    const char* steps;
    // For operation types 0, 1, 2, 3 and any other.
    int loadCounts[5];
    // Uses the same five slots as loadCounts, so slot 4 is checked with operation type 7. Both
    // arrays hold kRefused for exactly the types the class refuses, and counts are compared only
    // for accepted types. They are stated values, not worked out from the steps: row 1 expects 18
    // loads for type 0, though its type-0 blocks list 17 steps.
    int saveCounts[5];
};

// Names a failing row in the test's output.
void PrintTo(const ClassRow& row, std::ostream* out)
{
    *out << row.number << " " << row.name;
}

// clang-format off
const ClassRow kClassList[] = {
    {1, "OrvelModelMendleBisko", "{62E36B3A-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleBisko.1",
        "Tarrow.OrvelModelMendleBisko", "OrvelModelMendleBisko Class", kLibrary,
        "0 1: spc prl 1 3 4 5 6 15 7 8 9 2 14 / spc prl 3 4 5 6 15 7 8 9 2 14 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {18, 15, 1, 0, 0}, {19, 16, 3, 2, 2}},
    {2, "OrvelModelMendleOlva", "{62E36B3B-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleOlva.1",
        "Tarrow.OrvelModelMendleOlva", "OrvelModelMendleOlva Class", kLibrary,
        "0 1: spc 1 3 4 5 6 7 8 9 2 14 / spc 3 4 5 6 7 8 9 2 14 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {15, 12, 1, 0, 0}, {16, 13, 3, 2, 2}},
    {3, "OrvelModelMendleRuvo", "{62E36B3C-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleRuvo.1",
        "Tarrow.OrvelModelMendleRuvo", "OrvelModelMendleRuvo Class", kLibrary,
        "0 1: spc prl 1 3 4 5 7 8 9 2 14 / spc prl 3 4 5 7 8 9 2 14 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {16, 13, 1, 0, 0}, {17, 14, 3, 2, 2}},
    {4, "OrvelModelMendleGarvo", "{62E36B3D-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleGarvo.1",
        "Tarrow.OrvelModelMendleGarvo", "OrvelModelMendleGarvo Class", kLibrary,
        "0 1: spc prl 1 3 4 5 6 15 7 8 9 2 14 16 / spc prl 3 4 5 6 15 7 8 9 2 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {19, 16, 1, 0, 0}, {20, 17, 3, 2, 2}},
    {5, "OrvelModelMendleDovel", "{62E36B3E-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleDovel.1",
        "Tarrow.OrvelModelMendleDovel", "OrvelModelMendleDovel Class", kLibrary,
        "0 1: spc prl 1 3 4 5 7 8 9 2 14 16 / spc prl 3 4 5 7 8 9 2 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {17, 14, 1, 0, 0}, {18, 15, 3, 2, 2}},
    {6, "OrvelModelVolbyRuvo", "{62E36B3F-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelVolbyRuvo.1",
        "Tarrow.OrvelModelVolbyRuvo", "OrvelModelVolbyRuvo Class", kLibrary,
        "0 1: spc prl 1 3 4 5 7 8 9 2 14 16 / spc prl 3 4 5 7 8 9 2 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {17, 14, 1, 0, 0}, {18, 15, 3, 2, 2}},
    {7, "OrvelModelVolbyOlva", "{62E36B40-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelVolbyOlva.1",
        "Tarrow.OrvelModelVolbyOlva", "OrvelModelVolbyOlva Class", kLibrary,
        "0 1: spc prl 1 3 4 5 6 15 7 8 9 2 14 / spc prl 3 4 5 6 15 7 8 9 2 14 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {20, 17, 1, 0, 0}, {21, 18, 3, 2, 2}},
    {8, "OrvelModelOstrinOlva", "{62E36B41-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelOstrinOlva.1",
        "Tarrow.OrvelModelOstrinOlva", "OrvelModelOstrinOlva Class", kLibrary,
        "first: spc | 0 1: 1 4 5 6 7 8 9 2 14 16 / 4 5 6 7 8 9 2 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {15, 12, 2, 1, 1}, {16, 13, 4, 3, 3}},
    {9, "OrvelModelOstrinRuvo", "{62E36B42-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelOstrinRuvo.1",
        "Tarrow.OrvelModelOstrinRuvo", "OrvelModelOstrinRuvo Class", kLibrary,
        "first: spc | 0 1: prl 1 4 5 7 8 9 2 14 16 / prl 4 5 7 8 9 2 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {16, 13, 2, 1, 1}, {17, 14, 4, 3, 3}},
    {10, "OrvelModelMendleCimmer", "{62E36B43-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleCimmer.1",
        "Tarrow.OrvelModelMendleCimmer", "OrvelModelMendleCimmer Class", kLibrary,
        "0 1: spc prl 1 3 4 5 6 15 7 8 9 2 14 16 18 / spc prl 3 4 5 6 15 7 8 9 2 14 16 18 | 0 1 2: 10 / 10"
        " | 0: 11 12 13 / 11 12 13 | 3: 17 / 17",
        {20, 17, 1, 1, 0}, {21, 18, 3, 3, 2}},
    {11, "OrvelModelMendleEskar", "{62E36B44-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleEskar.1",
        "Tarrow.OrvelModelMendleEskar", "OrvelModelMendleEskar Class", kLibrary,
        "0 1: spc prl 1 3 4 5 7 8 9 2 14 16 / spc prl 3 4 5 7 8 9 2 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {17, 14, 1, 0, 0}, {18, 15, 3, 2, 2}},
    {12, "OrvelModelMendleHulvo", "{62E36B45-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleHulvo.1",
        "Tarrow.OrvelModelMendleHulvo", "OrvelModelMendleHulvo Class", kLibrary,
        "0 1: spc prl 1 3 4 5 6 15 7 8 9 2 14 16 / spc prl 3 4 5 6 15 7 8 9 2 14 16 | 0 1 2: 10 / 10"
        " | 0: 11 12 13 / 11 12 13 | 3: 17 / 17",
        {20, 17, 3, 2, 2}, {18, 18, 5, 4, 4}},
    {13, "OrvelModelZRTNerro", "{62E36B46-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelZRTNerro.1",
        "Tarrow.OrvelModelZRTNerro", "OrvelModelZRTNerro Class", kLibrary,
        "0 1: spc prl dp 1 2 4 5 7 8 14 16 / spc prl dp 2 4 5 7 8 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {15, 12, 1, 0, 0}, {16, 13, 3, 2, 2}},
    {14, "OrvelModelZRTKembo", "{62E36B47-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelZRTKembo.1",
        "Tarrow.OrvelModelZRTKembo", "OrvelModelZRTKembo Class", kLibrary,
        "0 1: spc dp 1 2 4 5 7 8 14 16 / spc dp 2 4 5 7 8 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {14, 11, 1, 0, 0}, {15, 12, 3, 2, 2}},
    {15, "OrvelModelZRTLissel", "{62E36B48-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelZRTLissel.1",
        "Tarrow.OrvelModelZRTLissel", "OrvelModelZRTLissel Class", kLibrary,
        "0 1: spc prl dp 1 2 4 5 7 8 14 16 / spc prl dp 2 4 5 7 8 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {15, 12, 1, 0, 0}, {16, 13, 3, 2, 2}},
    {16, "OrvelModelZRTMoska", "{62E36B49-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelZRTMoska.1",
        "Tarrow.OrvelModelZRTMoska", "OrvelModelZRTMoska Class", kLibrary,
        "0 1: spc dp 1 2 4 5 7 8 14 16 / spc dp 2 4 5 7 8 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {14, 11, 1, 0, 0}, {15, 12, 3, 2, 2}},
    {17, "OrvelModelZRTPomel", "{62E36B4A-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelZRTPomel.1",
        "Tarrow.OrvelModelZRTPomel", "OrvelModelZRTPomel Class", kLibrary,
        "0 1: spc dp 1 2 4 5 7 8 14 16 / spc dp 2 4 5 7 8 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {14, 11, 1, 0, 0}, {15, 12, 3, 2, 2}},
    {18, "OrvelModelZRTSefti", "{62E36B4B-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelZRTSefti.1",
        "Tarrow.OrvelModelZRTSefti", "OrvelModelZRTSefti Class", kLibrary,
        "0 1: spc prl dp 1 2 4 5 7 8 14 16 / spc prl dp 2 4 5 7 8 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {15, 12, 1, 0, 0}, {16, 13, 3, 2, 2}},
    {19, "OrvelModelTolvaneOlva", "{62E36B4C-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelTolvaneOlva.1",
        "Tarrow.OrvelModelTolvaneOlva", "OrvelModelTolvaneOlva Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 2 14 4 5 6 3 7 8 9 15 16 21 / prl 2 14 4 5 6 3 7 8 9 15 16 21"
        " | 0 1 2: 10 / 10 | 3: 17 / 17",
        {18, 18, 2, 2, 1}, {20, 20, 5, 4, 4}},
    {20, "OrvelModelTolvaneRuvo", "{62E36B4D-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelTolvaneRuvo.1",
        "Tarrow.OrvelModelTolvaneRuvo", "OrvelModelTolvaneRuvo Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 2 14 4 5 3 7 8 9 15 16 21 / prl 2 14 4 5 3 7 8 9 15 16 21"
        " | 0 1 2: 10 / 10 | 3: 17 / 17",
        {16, 16, 3, 2, 2}, {15, 15, 5, 4, 4}},
    {21, "OrvelModelAndelOlva", "{62E36B4E-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelAndelOlva.1",
        "Tarrow.OrvelModelAndelOlva", "OrvelModelAndelOlva Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 2 14 4 5 6 3 7 8 9 15 16 nv372 19 21 / prl 2 14 4 5 6 3 7 8 9 15 16 19 21"
        " | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {20, 20, 3, 3, 2}, {20, 20, 5, 5, 4}},
    // Group 8 counted on load, saved on save (the classes leave open whether
    // it is also loaded; it is not).
    {22, "OrvelModelAndelRuvo", "{62E36B4F-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelAndelRuvo.1",
        "Tarrow.OrvelModelAndelRuvo", "OrvelModelAndelRuvo Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 2 14 4 5 3 7 #8 9 15 16 nv372 19 21 / prl 2 14 4 5 3 7 8 9 15 16 19 21"
        " | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {19, 19, 3, 3, 2}, {19, 19, 5, 5, 4}},
    {23, "OrvelModelHalvoOlva", "{62E36B50-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelHalvoOlva.1",
        "Tarrow.OrvelModelHalvoOlva", "OrvelModelHalvoOlva Class", kLibrary,
        "0 1: spc prl 1 3 4 5 6 15 7 8 9 2 14 16 / spc prl 3 4 5 6 15 7 8 9 2 14 16 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13",
        {19, 16, 1, 0, 0}, {20, 17, 3, 2, 2}},
    {24, "OrvelModelAndelWendo", "{62E36B51-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelAndelWendo.1",
        "Tarrow.OrvelModelAndelWendo", "OrvelModelAndelWendo Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 3 4 5 6 15 7 8 9 2 14 16 nv372 19 21 / prl 3 4 5 6 15 7 8 9 2 14 16 19 21"
        " | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13 | 3: 17 20 / 17 20",
        {22, 19, 3, 3, 2}, {23, 20, 5, 5, 4}},
    {25, "OrvelModelMendleFenno", "{62E36B52-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleFenno.1",
        "Tarrow.OrvelModelMendleFenno", "OrvelModelMendleFenno Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 3 4 5 6 15 7 8 9 2 14 16 18 / prl 3 4 5 6 15 7 8 9 2 14 16 18"
        " | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13 | 3: 17 / 17",
        {20, 17, 3, 2, 2}, {21, 18, 5, 4, 4}},
    {26, "OrvelModelMendleJorvi", "{62E36B53-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelMendleJorvi.1",
        "Tarrow.OrvelModelMendleJorvi", "OrvelModelMendleJorvi Class", kLibrary,
        "0 1: spc prl 1 3 4 5 6 15 7 8 9 2 14 16 18 / spc prl 3 4 5 6 15 7 8 9 2 14 16 18 | 0 1 2: 10 / 10"
        " | 0: 11 12 13 / 11 12 13",
        {20, 17, 1, 0, 0}, {21, 18, 3, 2, 2}},
    {27, "OrvelModelGildoRuvo", "{62E36B54-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelGildoRuvo.1",
        "Tarrow.OrvelModelGildoRuvo", "OrvelModelGildoRuvo Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 2 14 4 5 6 15 3 7 8 9 16 21 nv372 19 / prl 2 14 4 5 6 15 3 7 8 9 16 21 19"
        " | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {20, 20, 3, 3, 2}, {20, 20, 5, 5, 4}},
    // No blocks: every type loads the SPC and group 18 and saves group 18
    // alone.
    {28, "OrvelModelGeneric", "{62E36B55-EE0A-11D3-BF96-0008C78F17BD}", "Tarrow.OrvelModelGeneric.1",
        "Tarrow.OrvelModelGeneric", "OrvelModelGeneric Class", kLibrary,
        "all: spc 18 / 18",
        {2, 2, 2, 2, 2}, {4, 4, 4, 4, 4}},
    {29, "OrvelModelGildoOlva", "{13AEC539-1AB8-11D4-B51A-0008C7D32C94}", "Tarrow.OrvelModelGildoOlva.1",
        "Tarrow.OrvelModelGildoOlva", "OrvelModelGildoOlva Class", kOtherLibrary,
        "all but 3: spc / spc | 0 1: prl 1 2 14 4 5 6 3 7 8 9 15 16 21 nv372 19 / prl 2 14 4 5 6 3 7 8 9 15 16 21 19"
        " | 0 1 2: 10 / 10 | 3: 17 / 17",
        {20, 20, 2, 2, 1}, {21, 21, 5, 4, 4}},
    {30, "OrvelModelBriscoOlva", "{D884FF84-2B3D-11D4-B51C-0008C7D32C94}", "Tarrow.OrvelModelBriscoOlva.1",
        "Tarrow.OrvelModelBriscoOlva", "OrvelModelBriscoOlva Class", kOtherLibrary,
        "all but 3: spc / spc | 0 1: prl 1 2 14 4 5 6 3 7 8 9 15 16 nv372 19 22 23 24"
        " / prl 2 14 4 5 6 3 7 8 9 15 16 19 22 23 24 | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {22, 22, 3, 3, 2}, {22, 22, 5, 5, 4}},
    {31, "OrvelModelBriscoRuvo", "{D884FF88-2B3D-11D4-B51C-0008C7D32C94}", "Tarrow.OrvelModelBriscoRuvo.1",
        "Tarrow.OrvelModelBriscoRuvo", "OrvelModelBriscoRuvo Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 2 14 4 5 3 7 #8 9 15 16 nv372 19 21 22 23 24"
        " / prl 2 14 4 5 3 7 8 9 15 16 19 21 22 23 24 | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {22, 22, 3, 3, 2}, {22, 22, 5, 5, 4}},
    {32, "OrvelModelBriscoWendo", "{EE743320-2B7C-11D4-B51C-0008C7D32C94}", "Tarrow.OrvelModelBriscoWendo.1",
        "Tarrow.OrvelModelBriscoWendo", "OrvelModelBriscoWendo Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 3 4 5 6 15 7 8 9 2 14 16 nv372 19 21 22 23 24"
        " / prl 3 4 5 6 15 7 8 9 2 14 16 19 21 22 23 24 | 0 1 2: 10 / 10 | 0: 11 12 13 / 11 12 13 | 3: 17 20 / 17 20",
        {25, 22, 3, 3, 2}, {26, 23, 5, 5, 4}},
    {33, "OrvelModelFerrantRuvo", "{A8AB580E-66F7-11D4-B525-0008C7D32C94}", "Tarrow.OrvelModelFerrantRuvo.1",
        "Tarrow.OrvelModelFerrantRuvo", "OrvelModelFerrantRuvo Class", kLibrary,
        "all but 3: spc / spc | 0 1: prl 1 2 14 4 5 3 7 #8 9 15 16 nv372 19 21 22 25"
        " / prl 2 14 4 5 3 7 8 9 15 16 19 21 22 25 | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {20, 20, 3, 3, 2}, {20, 20, 5, 5, 4}},
    {34, "OrvelModelRfItems", "{9BBA5C7F-6C74-11D4-B525-0008C7D32C94}", "Tarrow.OrvelModelRfItems.1",
        "Tarrow.OrvelModelRfItems", "OrvelModelRfItems Class", kLibrary,
        "3: 17 20 / 17 20",
        {kRefused, kRefused, kRefused, 3, kRefused}, {kRefused, kRefused, kRefused, 5, kRefused}},
    {35, "OrvelModelIvrelOlva", "{48D9D77A-92F3-11D4-B527-0008C7D32C94}", "Tarrow.OrvelModelIvrelOlva.1",
        "Tarrow.OrvelModelIvrelOlva", "OrvelModelIvrelOlva Class", kLibrary,
        "all but 3: spc / spc | 0 1: P0 P1 1 2 14 4 5 6 3 7 8 9 15 16 372 21 23 24 25 22 V"
        " / P0 P1 2 14 4 5 6 3 7 8 9 15 16 19 21 23 24 25 22 V | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {24, 24, 3, 3, 2}, {24, 24, 5, 5, 4}},
    {36, "OrvelModelIvrelWendo", "{48D9D77C-92F3-11D4-B527-0008C7D32C94}", "Tarrow.OrvelModelIvrelWendo.1",
        "Tarrow.OrvelModelIvrelWendo", "OrvelModelIvrelWendo Class", kLibrary,
        "all but 3: spc / spc | 0 1: P0 P1 1 2 14 4 5 6 3 7 8 9 15 16 372 21 23 24 25 22 28 V"
        " / P0 P1 2 14 4 5 6 3 7 8 9 15 16 19 21 23 24 25 22 28 V | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {25, 25, 3, 3, 2}, {25, 25, 5, 5, 4}},
    {37, "OrvelModelHeskelRuvo", "{5CA40642-E586-11D4-B530-0008C7D32C94}", "Tarrow.OrvelModelHeskelRuvo.1",
        "Tarrow.OrvelModelHeskelRuvo", "OrvelModelHeskelRuvo Class", kLibrary,
        "all but 3: spc / spc | 0 1: P0 P1 1 2 14 4 5 3 7 8 9 15 16 372 21 22 23 24 25 V"
        " / P0 P1 2 14 4 5 3 7 8 9 15 16 19 21 22 23 24 25 V | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {24, 24, 3, 3, 2}, {24, 24, 5, 5, 4}},
    {38, "OrvelModelLorvinWendo", "{AC28CACF-543F-11D5-B535-0008C7D32C94}", "Tarrow.OrvelModelLorvinWendo.1",
        "Tarrow.OrvelModelLorvinWendo", "OrvelModelLorvinWendo Class", kLibrary,
        "all but 3: spc / spc | 0 1: P0 P1 1 2 14 4 5 6 3 7 8 9 15 16 372 21 23 24 25 22 27 1015 28 V"
        " / P0 P1 2 14 4 5 6 3 7 8 9 15 16 19 21 23 24 25 22 27 28 V | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {25, 25, 3, 3, 2}, {25, 25, 5, 5, 4}},
    {39, "OrvelModelJessorDallo", "{2C265259-A161-11D5-B53A-0008C7D32C94}", "Tarrow.OrvelModelJessorDallo.1",
        "Tarrow.OrvelModelJessorDallo", "OrvelModelJessorDallo Class", kLibrary,
        "all but 3: spc / spc | 0 1: P0 3 7 27 14 1015 28 16 29 30 15 25 / P0 3 7 27 14 28 16 29 30 15 25"
        " | 3: 17 / 17",
        {12, 12, 0, 2, 0}, {14, 14, 0, 4, 0}},
    {40, "OrvelModelNubrelDallo", "{359F24A8-08D7-4248-BA1A-5018F8118211}", "Tarrow.OrvelModelNubrelDallo.1",
        "Tarrow.OrvelModelNubrelDallo", "OrvelModelNubrelDallo Class", kLibrary,
        "all but 3: spc / spc | 0 1: P0 P1 1 2 14 4 5 3 7 8 9 15 16 372 21 23 24 25 22 28 27 29 V"
        " / P0+60 P1+60 2 14 4 5 3 7 8 9 15 16 19 21 23 24 25 22 28 27 29 V | 0 1 2: 10 / 10 | 3: 17 20 / 17 20",
        {27, 27, 0, 3, 0}, {27, 27, 0, 5, 0}},
};
// clang-format on

std::string stepText(const Step& step)
{
    // The group number as text, printed by Group, GroupCount and both base-PRL kinds. For the
    // base-PRL kinds it gives "P0" and "P1".
    const std::string kind = std::to_string(step.group);
    // Each case yields one token of the notation described over the steps field. A step whose kind
    // or group differs from the table therefore changes the compared string.
    switch (step.kind) {
    case StepKind::Spc: return "spc";
    case StepKind::Prl: return "prl";
    case StepKind::DialingPlan: return "dp";
    case StepKind::Group: return kind;
    case StepKind::GroupCount: return "#" + kind;
    // Item372 and ServiceTable print differently ("nv372" against "372"), so rows such as 21 and
    // 35 tell the two uses of item 372 apart.
    case StepKind::Item372: return "nv372";
    case StepKind::BasePrl: return "P" + kind;
    case StepKind::BasePrlAccepting60: return "P" + kind + "+60";
    case StepKind::ServiceTable: return "372";
    case StepKind::VoiceData: return "V";
    case StepKind::PhoneValue: return "1015";
    }
    // Reached only for a kind outside the listed cases. The "?" then shows up in the compared text
    // instead of ending the test.
    return "?";
}

// Joins a step list with single spaces. An empty list gives an empty string, so a block with no
// save steps would print as "<types>: <load> / ".
std::string stepsText(std::span<const Step> steps)
{
    std::string text;
    for (const auto& step : steps) {
        // Adds the separator only once text is non-empty, so the result never starts with a space.
        text += (text.empty() ? "" : " ") + stepText(step);
    }
    return text;
}

// Lists the set bits of a mask as decimal numbers from low to high. For example, a mask of 0b111
// gives "0 1 2", and OperTypes{1} << 3 alone gives "3".
std::string typesText(OperTypes types)
{
    std::string text;
    // Only bits 0 to 31 are looked at.
    for (int type = 0; type < 32; ++type) {
        if ((types & (OperTypes{1} << type)) != 0) {
            text += (text.empty() ? "" : " ") + std::to_string(type);
        }
    }
    return text;
}

// The class's steps in the table's notation.
std::string blocksText(const ModelClass& model)
{
    // Parts are collected first and joined afterwards, so " | " separates them whether or not a
    // "first:" part leads.
    std::vector<std::string> parts;
    // Only classes that send steps before every block (rows 8 and 9) print a "first:" part.
    if (!model.opening.empty()) {
        parts.push_back("first: " + stepsText(model.opening));
    }
    for (const auto& block : model.blocks) {
        std::string types = typesText(block.runsFor);
        // A block that runs for every type is printed by what it skips. Row 28's block skips
        // nothing and prints "all"; the "spc / spc" block of rows such as 19 skips type 3 and
        // prints "all but 3". Any other block lists its types, for example "0 1 2".
        if (block.runsFor == kEveryOperType) {
            types = block.skippedFor == 0 ? "all" : "all but " + typesText(block.skippedFor);
        }
        // The load and save lists sit on either side of " / ", matching the row's "<load> /
        // <save>" notation.
        parts.push_back(types + ": " + stepsText(block.load) + " / " + stepsText(block.save));
    }
    std::string text;
    for (const auto& part : parts) {
        // An empty class (no opening, no blocks) gives an empty string.
        text += (text.empty() ? "" : " | ") + part;
    }
    return text;
}

// Parameterized over kClassList; each row becomes one test, named by its class.
class ModelClassRowTest : public ::testing::TestWithParam<ClassRow> { };

// Each class the module serves, at its place in the list: identity from
// the register, the strings its registration derives from its name, its
// steps per block (the save lists among them) and its counts.
TEST_P(ModelClassRowTest, TheDescriptionIsTheClasssTable)
{
    const ClassRow& row = GetParam();
    // Fetched once per row; the rows index into this same list.
    const auto classes = tarrowClasses();
    // Stops the row before it indexes past the end. A module describing fewer classes fails here
    // for every row beyond its count.
    ASSERT_LE(row.number, static_cast<int>(classes.size()));
    // Relies on the list being ordered by number, which the next line confirms.
    const ModelClass& model = *classes[row.number - 1];
    EXPECT_EQ(model.number, row.number);
    EXPECT_STREQ(model.name, row.name);
    // The id is compared as text, so the braces, hyphens and letter case of formatGuid's output
    // must match the row.
    EXPECT_EQ(com::formatGuid(model.clsid), row.clsid);
    EXPECT_STREQ(model.typeLib, row.typeLib);

    // The ProgIDs and description derived from the class. The module test later expects the
    // registry to hold these same strings.
    const auto strings = registrationStrings(model);
    EXPECT_EQ(strings.progId, row.progId);
    EXPECT_EQ(strings.versionIndependentProgId, row.versionIndependentProgId);
    EXPECT_EQ(strings.description, row.description);

    // The whole step description is compared as one string, so a failure prints the expected and
    // the produced notation side by side.
    EXPECT_EQ(blocksText(model), row.steps);

    // Types 0 to 3 match slots 0 to 3. Type 7 stands for slot 4, "any other".
    const long types[] = {0, 1, 2, 3, 7};
    for (std::size_t t = 0; t < std::size(types); ++t) {
        // Every failure inside the loop names the type it was checking.
        SCOPED_TRACE("operation type " + std::to_string(types[t]));
        const bool accepted = coversOperType(model.acceptedOperTypes, types[t]);
        // Checks acceptance in both directions: a refused type with a count, or an accepted type
        // marked kRefused, fails. Row 34 accepts type 3 alone.
        EXPECT_EQ(accepted, row.loadCounts[t] != kRefused);
        // Counts are read only for accepted types.
        if (accepted) {
            EXPECT_EQ(model.loadCount.of(types[t]), row.loadCounts[t]);
            EXPECT_EQ(model.saveCount.of(types[t]), row.saveCounts[t]);
        }
    }
}

// Names each instance after its class, so a failure reads for example
// EveryClass/ModelClassRowTest.TheDescriptionIsTheClasssTable/OrvelModelGeneric.
INSTANTIATE_TEST_SUITE_P(EveryClass, ModelClassRowTest, ::testing::ValuesIn(kClassList),
    [](const ::testing::TestParamInfo<ClassRow>& info) { return std::string(info.param.name); });

// Reads the default value of a key under HKEY_CLASSES_ROOT. A missing key or value comes back as
// "<no key>" or "<no value>", so it shows up as a mismatch in the failing expectation and the test
// goes on.
std::string classesValue(const std::string& key)
{
    HKEY opened = nullptr;
    if (RegOpenKey(HKEY_CLASSES_ROOT, key.c_str(), &opened) != ERROR_SUCCESS) {
        return "<no key>";
    }
    // Zero-filled, and its size is passed in so the query writes at most 1024 bytes.
    char buffer[1024] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    // The null value name asks for the key's default value.
    const LONG error = RegQueryValueEx(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    // The key is closed before either result is returned.
    RegCloseKey(opened);
    return error == ERROR_SUCCESS ? std::string(buffer) : "<no value>";
}

// Upper-cases ASCII letters. Each char goes through unsigned char first because std::toupper is
// undefined for negative values other than EOF.
std::string upper(std::string text)
{
    for (auto& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Uses the platform registry fixture as it stands; the class adds nothing to it.
class ModelRegisterTest : public platform::RegistryFixture { };

TEST_F(ModelRegisterTest, TheFrameworksRegisterHoldsTheFortyClasses)
{
    // An ASSERT, so a register of the wrong size ends the test before the per-row lookups.
    ASSERT_EQ(modelRegister().size(), std::size(kClassList));
    EXPECT_EQ(tarrowClasses().size(), std::size(kClassList));
    for (const auto& row : kClassList) {
        // Looked up by number; each row's name and id must then match.
        const ModelIdentity* identity = findModelIdentity(row.number);
        ASSERT_NE(identity, nullptr) << row.number;
        EXPECT_STREQ(identity->name, row.name);
        CLSID expected{};
        // Parses the row's text into a binary id.
        ASSERT_EQ(CLSIDFromString(row.clsid, &expected), S_OK);
        // Compares binary ids, so here, unlike in the row test, letter case plays no part.
        EXPECT_TRUE(IsEqualGUID(identity->clsid, expected)) << row.name;
    }
}

TEST_F(ModelRegisterTest, TarrowServesAndRegistersEveryClassOfTheList)
{
    // RTLD_NOW resolves every symbol at load, so an unresolved one makes dlopen fail here with
    // dlerror's message. RTLD_LOCAL keeps the module's symbols out of lookups made for other
    // libraries.
    void* module = dlopen(TARROW_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using Register = HRESULT (*)();
    // The COM server entry points are looked up by name; both must be exported.
    const auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
    const auto registerServer = reinterpret_cast<Register>(dlsym(module, "DllRegisterServer"));
    ASSERT_TRUE(getClassObject != nullptr && registerServer != nullptr);
    // Registers once, for all classes, before any class is checked.
    ASSERT_EQ(registerServer(), S_OK);

    // Collects "number name;" for each class the module does not serve, so one failure at the end
    // names them all.
    std::string missing;
    for (const auto& row : kClassList) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromString(row.clsid, &clsid), S_OK);
        com::ComPtr<IClassFactory> factory;
        // A class counts as served when the module hands out a class factory for its id.
        if (FAILED(getClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()))) {
            missing += " " + std::to_string(row.number) + " " + row.name + ";";
            // An unserved class gets no registry checks.
            continue;
        }
        const std::string progId = row.progId;
        const std::string versionIndependent = row.versionIndependentProgId;
        // The class's key is "CLSID\" followed by the braced id, exactly as the row writes it.
        const std::string classKey = std::string("CLSID\\") + row.clsid;
        // The description is the default value of the CLSID key.
        EXPECT_EQ(classesValue(classKey), row.description);
        EXPECT_EQ(classesValue(classKey + "\\ProgID"), progId);
        EXPECT_EQ(classesValue(classKey + "\\VersionIndependentProgID"), versionIndependent);
        // The TypeLib value must equal the row's library text exactly.
        EXPECT_EQ(classesValue(classKey + "\\TypeLib"), row.typeLib);
        // The CLSID value under the ProgID is upper-cased first, so it matches however the module
        // writes its letters.
        EXPECT_EQ(upper(classesValue(progId + "\\CLSID")), row.clsid);
        // The versioned ProgID key's default value is the description as well.
        EXPECT_EQ(classesValue(progId), row.description);
        // CurVer under the version-independent ProgID must name the versioned one.
        EXPECT_EQ(classesValue(versionIndependent + "\\CurVer"), progId);
    }
    // Passes only when every class of the list is served.
    EXPECT_TRUE(missing.empty()) << "classes the module does not serve:" << missing;
}

} // namespace
} // namespace vemo::models
