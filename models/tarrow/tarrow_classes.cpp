/*
 * Collects, in one constant array of pointers, the class descriptions the module "tarrow" serves
 * and registers, drawn from set1, set2 and the framework's newer models in the numbered order of
 * the class list; tarrowClasses hands that array out as a span, which DllGetClassObject,
 * DllRegisterServer and DllUnregisterServer in tarrow_module.cpp each pass on to the framework.
 */
#include "models/tarrow/tarrow_classes.h"

#include "models/framework/newer_models.h"
#include "models/set1/set1_classes.h"
#include "models/set2/set2_classes.h"

namespace vemo::models {
namespace {

// Index i holds class number i+1 of the list, so the two sets interleave: for example, index 18 is
// set1::kTolvaneOlva, number 19, right after set2::kZrtSefti, number 18.
constexpr const ModelClass* kClasses[] = {
    &set2::kMendleBisko,
    &set2::kMendleOlva,
    &set2::kMendleRuvo,
    &set2::kMendleGarvo,
    &set2::kMendleDovel,
    &set2::kVolbyRuvo,
    &set2::kVolbyOlva,
    &set2::kOstrinOlva,
    &set2::kOstrinRuvo,
    &set2::kMendleCimmer,
    &set2::kMendleEskar,
    &set2::kMendleHulvo,
    &set2::kZrtNerro,
    &set2::kZrtKembo,
    &set2::kZrtLissel,
    &set2::kZrtMoska,
    &set2::kZrtPomel,
    &set2::kZrtSefti,
    &set1::kTolvaneOlva,
    &set1::kTolvaneRuvo,
    &set1::kAndelOlva,
    &set1::kAndelRuvo,
    &set2::kHalvoOlva,
    &set1::kAndelWendo,
    &set2::kMendleFenno,
    &set2::kMendleJorvi,
    &set1::kGildoRuvo,
    &set2::kGeneric,
    &set1::kGildoOlva,
    &set1::kBriscoOlva,
    &set1::kBriscoRuvo,
    &set1::kBriscoWendo,
    &set1::kFerrantRuvo,
    &set1::kRfItems,
    &kIvrelOlva,
    &kIvrelWendo,
    &kHeskelRuvo,
    &kLorvinWendo,
    &kJessorDallo,
    &kNubrelDallo,
};

} // namespace

// The span views the static array directly, so its 40 pointers live for the whole program and
// callers cannot change them.
std::span<const ModelClass* const> tarrowClasses()
{
    return kClasses;
}

} // namespace vemo::models
