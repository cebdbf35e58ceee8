/*
 * Sorts a phone result by its sign and low word, returning S_OK together with the phone code it
 * accepted, if any.
 */
#include "models/framework/phone_result.h"

namespace vemo::models {

PhoneResult mapPhoneResult(HRESULT result, bool acceptCode60)
{
    if (result < 0) {
        return {result, std::nullopt};
    }
    const unsigned low = static_cast<unsigned>(result) & 0xFFFFu;
    if (result == 0 || low <= kPhoneCodeBase) {
        return {S_OK, std::nullopt};
    }
    const unsigned code = low - kPhoneCodeBase;
    if (code == kPhoneCodeNoRoamingList || (acceptCode60 && code == kPhoneCodeAcceptedWrite)) {
        return {S_OK, code};
    }
    // For example, low word 0x2010 gives code 16 and the failure 0x80042010.
    return {static_cast<HRESULT>(0x80040000u | low), std::nullopt};
}

} // namespace vemo::models
