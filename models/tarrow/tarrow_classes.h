// The classes the module "tarrow" serves and registers: every class of both
// sets (and the framework's newer models) whose description is complete, in
// the order of the library's class list. Kept above both sets, so that
// neither set reaches the other. Constant data.
#pragma once

#include <span>

#include "models/framework/model_class.h"

namespace vemo::models {

std::span<const ModelClass* const> tarrowClasses();

} // namespace vemo::models
