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
// Models 24, 27, 29 to 33: the tri-mode boards (24, 32) with the extended
// and the RF-calibration block, the Gildo boards (27, 29), the Brisco and
// Ferrant boards (30, 31, 33) with groups 22 to 25.
extern const ModelClass kAndelWendo;
extern const ModelClass kGildoRuvo;
extern const ModelClass kGildoOlva;
extern const ModelClass kBriscoOlva;
extern const ModelClass kBriscoRuvo;
extern const ModelClass kBriscoWendo;
extern const ModelClass kFerrantRuvo;

} // namespace vemo::models::set1
