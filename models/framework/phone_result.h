// How the phone models turn the results of the phone component's
// roaming-list transfers into their own: a failure stays itself, zero and
// positive results are success unless their low word carries a phone code
// (above 0x2000). Code 55 (the phone holds no roaming list for that NAM) is
// accepted; so is 60 where the caller asks for it; any other code becomes
// the failure 0x80040000 | (0x2000 + code). Pure functions.
#pragma once

#include <optional>

#include "com/hresult.h"

namespace vemo::models {

inline constexpr unsigned kPhoneCodeBase = 0x2000;
inline constexpr unsigned kPhoneCodeNoRoamingList = 55;
inline constexpr unsigned kPhoneCodeAcceptedWrite = 60;
// The phone holds no dialing plan.
inline constexpr unsigned kPhoneCodeNoDialingPlan = 67;

struct PhoneResult {
    HRESULT hr = S_OK;
    // The phone code that was accepted, when there was one.
    std::optional<unsigned> acceptedCode;
};

PhoneResult mapPhoneResult(HRESULT result, bool acceptCode60 = false);

} // namespace vemo::models
