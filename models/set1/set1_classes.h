// The model classes of the first set, as descriptions the model engine
// runs (models/framework/model_class.h). Constant data.
#pragma once

#include "models/framework/model_class.h"

namespace vemo::models::set1 {

// Model 34: the RF-calibration groups 17 and 20, operation type 3 only.
extern const ModelClass kRfItems;

} // namespace vemo::models::set1
