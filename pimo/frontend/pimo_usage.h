// The text `pimo --help` prints, made from the tables the program runs on:
// the grammar's keywords with their paths and options, and the status
// table's codes with the exit status each gives. Any thread.
#pragma once

#include <string>

namespace vemo::pimo {

std::string PimoUsage();

} // namespace vemo::pimo
