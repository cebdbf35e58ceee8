// The module "tarrow": the phone-model classes whose descriptions are
// complete, handed out by class id and registered.
#include "com/class_factory.h"
#include "models/framework/model_factory.h"
#include "models/framework/newer_models.h"
#include "models/set1/set1_classes.h"
#include "models/set2/set2_classes.h"

namespace {

using namespace vemo::models;

// In the order of the library's class list.
const ModelClass* const kClasses[] = {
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

// The class id is looked up among kClasses only, so a class must be in that table before this
// module can hand out a factory for it.
VEMO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return vemo::models::getModelClassObject(kClasses, clsid, iid, out);
}

// The answer comes from currentModule's state; kClasses takes no part in it.
VEMO_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return vemo::com::currentModule().canUnloadNow();
}

// Registers each entry of kClasses together with this module's own file path, taken from
// currentModulePath at call time.
VEMO_COM_EXPORT HRESULT DllRegisterServer()
{
    return vemo::models::registerModelClasses(kClasses, vemo::com::currentModulePath());
}

// Unregisters the same table that registration and DllGetClassObject use, so adding or removing an
// entry in kClasses changes all three together.
VEMO_COM_EXPORT HRESULT DllUnregisterServer()
{
    return vemo::models::unregisterModelClasses(kClasses);
}
