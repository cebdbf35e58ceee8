// The newer-generation model classes (models 35 to 40), as descriptions
// the model engine runs on the shared base's step kinds. Constant data.
#pragma once

#include "models/framework/model_class.h"

namespace vemo::models {

extern const ModelClass kIvrelOlva; // 35
extern const ModelClass kIvrelWendo; // 36, kind 28 after 22
extern const ModelClass kHeskelRuvo; // 37, no kind 6 and no feature A
extern const ModelClass kLorvinWendo; // 38, kinds 27 and 28 with item 1015
extern const ModelClass kJessorDallo; // 39, no temporary file, no feature or voice flags
extern const ModelClass kNubrelDallo; // 40, roaming lists sent accepting code 60

} // namespace vemo::models
