// The model classes of the first set, as descriptions the model engine
// runs (models/framework/model_class.h). Constant data.
#pragma once

#include "models/framework/model_class.h"

namespace vemo::models::set1 {

// Model 34: the RF-calibration groups 17 and 20, operation type 3 only.
extern const ModelClass kRfItems;
// Models 19 to 22, the Tolvane and Andel reference boards: groups 11 to 13
// declared only, the SPC for every type but 3, the RF-calibration block;
// the Andel boards with groups 19 and 20 and the item-372 step and import.
extern const ModelClass kTolvaneOlva;
extern const ModelClass kTolvaneRuvo;
extern const ModelClass kAndelOlva;
extern const ModelClass kAndelRuvo;

} // namespace vemo::models::set1
