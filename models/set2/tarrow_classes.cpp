/*
 * Gathers the model classes of both sets, and the six from newer_models.h, into one constant table
 * of 40 pointers and hands it out read-only through tarrowClasses.
 */
#include "models/set2/tarrow_classes.h"

#include "models/framework/newer_models.h"
#include "models/set1/set1_classes.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

// The numbered models sit at their number minus one: model 02 is entry 1, model 23 entry 22, the
// generic model 28 entry 27. The table matches tarrow_module.cpp's own copy, entry for entry.
constexpr const ModelClass* kClasses[] = {
    &kMendleBisko,
    &kMendleOlva,
    &kMendleRuvo,
    &kMendleGarvo,
    &kMendleDovel,
    &kVolbyRuvo,
    &kVolbyOlva,
    &kOstrinOlva,
    &kOstrinRuvo,
    &kMendleCimmer,
    &kMendleEskar,
    &kMendleHulvo,
    &kZrtNerro,
    &kZrtKembo,
    &kZrtLissel,
    &kZrtMoska,
    &kZrtPomel,
    &kZrtSefti,
    &set1::kTolvaneOlva,
    &set1::kTolvaneRuvo,
    &set1::kAndelOlva,
    &set1::kAndelRuvo,
    &kHalvoOlva,
    &set1::kAndelWendo,
    &kMendleFenno,
    &kMendleJorvi,
    &set1::kGildoRuvo,
    &kGeneric,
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

std::span<const ModelClass* const> tarrowClasses()
{
    // The static array converts to a span over all its entries, so the span stays valid.
    return kClasses;
}

} // namespace vemo::models::set2
