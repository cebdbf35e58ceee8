// The classes the module "tarrow" serves and registers: every class of both
// sets whose description is complete, in the order of the library's class
// list. Constant data.
#pragma once

#include <span>

#include "models/framework/model_class.h"

namespace vemo::models::set2 {

std::span<const ModelClass* const> tarrowClasses();

} // namespace vemo::models::set2
