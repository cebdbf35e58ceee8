// The model classes of the second set, as descriptions the model engine
// runs (models/framework/model_class.h). Constant data.
#pragma once

#include "models/framework/model_class.h"

namespace vemo::models::set2 {

// Model 01, the reference handset.
extern const ModelClass kMendleBisko;
// Model 02: no roaming lists.
extern const ModelClass kMendleOlva;
// Models 03, 04, 05 and 11: the strict roaming-list send rule.
extern const ModelClass kMendleRuvo;
extern const ModelClass kMendleGarvo;
extern const ModelClass kMendleDovel;
extern const ModelClass kMendleEskar;
// Model 28, the generic model: one group, no blocks.
extern const ModelClass kGeneric;

} // namespace vemo::models::set2
