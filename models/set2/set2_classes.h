// The model classes of the second set, as descriptions the model engine
// runs (models/framework/model_class.h). Constant data.
#pragma once

#include "models/framework/model_class.h"

namespace vemo::models::set2 {

// Model 01, the reference handset.
extern const ModelClass kMendleBisko;

} // namespace vemo::models::set2
